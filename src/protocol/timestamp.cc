#include <chrono>
#include <cstdio>
#include <limits>

#include "protocol/messages.h"

namespace protocol {
namespace {

// Seconds from 0001-01-01T00:00:00Z to 1970-01-01T00:00:00Z.
constexpr int64_t kUnixToInternal = 62135596800;
constexpr int64_t kNanosPerSecond = 1000000000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int DaysIn(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

base::Error BadTime(std::string_view text, const char* why) {
  return base::Error::New("parsing time \"" + std::string(text) + "\": " + why);
}

}  // namespace

base::Result<Timestamp> Timestamp::Parse(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!Digits(s, 0, 4, &year) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, &month) ||
      s[7] != '-' || !Digits(s, 8, 2, &day) || s[10] != 'T' || !Digits(s, 11, 2, &hour) ||
      s[13] != ':' || !Digits(s, 14, 2, &minute) || s[16] != ':' || !Digits(s, 17, 2, &second)) {
    return BadTime(s, "not an RFC 3339 date and time");
  }
  if (month < 1 || month > 12) return BadTime(s, "month out of range");
  if (day < 1 || day > DaysIn(year, month)) return BadTime(s, "day out of range");
  if (hour > 23) return BadTime(s, "hour out of range");
  if (minute > 59) return BadTime(s, "minute out of range");
  if (second > 59) return BadTime(s, "second out of range");

  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const size_t start = pos;
    int32_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past nanoseconds are dropped.
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return BadTime(s, "missing fraction digits");
  }

  int offset = 0;
  const std::string_view zone = s.substr(pos);
  if (zone == "Z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    int oh, om;
    if (!Digits(zone, 1, 2, &oh) || !Digits(zone, 4, 2, &om)) {
      return BadTime(s, "bad zone offset");
    }
    if (oh > 23 || om > 59) return BadTime(s, "zone offset out of range");
    offset = (oh * 60 + om) * (zone[0] == '-' ? -1 : 1);
  } else {
    return BadTime(s, "bad zone offset");
  }

  const int64_t local =
      DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return FromUnix(local - int64_t{offset} * 60, nanos, offset);
}

Timestamp Timestamp::Now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return FromUnixNanos(static_cast<int64_t>(ns));
}

Timestamp Timestamp::FromUnixNanos(int64_t unix_nanos, int offset_minutes) {
  const int64_t sec = FloorDiv(unix_nanos, kNanosPerSecond);
  return FromUnix(sec, static_cast<int32_t>(unix_nanos - sec * kNanosPerSecond), offset_minutes);
}

Timestamp Timestamp::FromUnix(int64_t unix_seconds, int32_t nanos, int offset_minutes) {
  Timestamp t;
  const int64_t carry = FloorDiv(nanos, kNanosPerSecond);
  t.seconds_ = unix_seconds + carry + kUnixToInternal;
  t.nanos_ = static_cast<int32_t>(nanos - carry * kNanosPerSecond);
  t.offset_minutes_ = offset_minutes;
  return t;
}

int64_t Timestamp::UnixSeconds() const { return seconds_ - kUnixToInternal; }

int64_t Timestamp::UnixNanos() const {
  const int64_t sec = UnixSeconds();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (sec > (kMax - nanos_) / kNanosPerSecond) return kMax;
  if (sec < kMin / kNanosPerSecond + 1) return kMin;
  return sec * kNanosPerSecond + nanos_;
}

int64_t Timestamp::UnixMillis() const { return UnixSeconds() * 1000 + nanos_ / 1000000; }

std::string Timestamp::Format() const {
  const int64_t local = UnixSeconds() + int64_t{offset_minutes_} * 60;
  const int64_t days = FloorDiv(local, 86400);
  const int64_t secs = local - days * 86400;
  const Civil c = CivilFromDays(days);
  char buf[80];
  int n =
      std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d",
                    static_cast<long long>(c.year), c.month, c.day, static_cast<int>(secs / 3600),
                    static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  std::string out(buf, static_cast<size_t>(n));
  if (nanos_ != 0) {
    n = std::snprintf(buf, sizeof buf, ".%09d", nanos_);
    std::string frac(buf, static_cast<size_t>(n));
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (offset_minutes_ == 0) {
    out += 'Z';
  } else {
    const int abs = offset_minutes_ < 0 ? -offset_minutes_ : offset_minutes_;
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_minutes_ < 0 ? '-' : '+', abs / 60,
                      abs % 60);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace protocol
