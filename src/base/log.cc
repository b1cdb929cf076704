#include "base/log.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <utility>

#include "base/mutex.h"
#include "base/quote.h"
#include "base/strings.h"

namespace base {
namespace {

std::atomic<int> g_level{static_cast<int>(LogLevel::kInfo)};

// The installed sink and the calls of it under way, so that replacing it can wait for them.
// Calls are counted per generation of the sink (two suffice, as replacements are serialised).
// No reference-counted pointers here: logging must keep working where the process has run out
// of descriptors, and sanitizer checks of virtual calls need one.
struct SinkState {
  Mutex set_mu;  // serialises replacements
  Mutex mu ACQUIRED_AFTER(set_mu);
  CondVar idle;
  LogSink fn GUARDED_BY(mu);
  uint64_t generation GUARDED_BY(mu) = 0;
  int calls[2] GUARDED_BY(mu) = {0, 0};
};
SinkState& Sinks() {
  static auto* s = new SinkState;
  return *s;
}

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kWarn:
      return "WARN";
    case LogLevel::kError:
      return "ERROR";
  }
  return "INFO";
}

void AppendValue(std::string& line, const std::string& v) {
  if (NeedsQuote(v)) {
    line += Quote(v);
  } else {
    line += v;
  }
}

}  // namespace

LogAttr::LogAttr(std::string_view key, double value) : key_(key) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", value);
  value_ = buf;
}

void SetLogLevel(LogLevel level) { g_level.store(static_cast<int>(level)); }

bool ParseLogLevel(std::string_view text, LogLevel* level) {
  const std::string t = ToLowerAscii(text);
  if (t == "debug")
    *level = LogLevel::kDebug;
  else if (t == "info")
    *level = LogLevel::kInfo;
  else if (t == "warn" || t == "warning")
    *level = LogLevel::kWarn;
  else if (t == "error")
    *level = LogLevel::kError;
  else
    return false;
  return true;
}

std::string FormatLogLine(LogLevel level, std::string_view message,
                          std::initializer_list<LogAttr> attrs) {
  return FormatLogLine(level, message, std::span<const LogAttr>(attrs.begin(), attrs.size()));
}

std::string FormatLogLine(LogLevel level, std::string_view message,
                          std::span<const LogAttr> attrs) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = stamp;
  line += ' ';
  line += LevelName(level);
  line += ' ';
  line += message;
  for (const LogAttr& a : attrs) {
    line += ' ';
    line += a.key();
    line += '=';
    AppendValue(line, a.value());
  }
  return line;
}

void Log(LogLevel level, std::string_view message, std::initializer_list<LogAttr> attrs) {
  Log(level, message, std::span<const LogAttr>(attrs.begin(), attrs.size()));
}

void Log(LogLevel level, std::string_view message, std::span<const LogAttr> attrs) {
  if (static_cast<int>(level) < g_level.load()) return;
  const std::string line = FormatLogLine(level, message, attrs);
  SinkState& state = Sinks();
  LogSink sink;
  int slot = 0;
  {
    MutexLock lock(state.mu);
    sink = state.fn;
    slot = static_cast<int>(state.generation & 1);
    if (sink) ++state.calls[slot];
  }
  if (!sink) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return;
  }
  sink(line);
  sink = nullptr;
  {
    MutexLock lock(state.mu);
    --state.calls[slot];
  }
  state.idle.NotifyAll();
}

LogSink SetLogSink(LogSink sink) {
  SinkState& state = Sinks();
  MutexLock serial(state.set_mu);
  MutexLock lock(state.mu);
  LogSink old = std::exchange(state.fn, std::move(sink));
  const int slot = static_cast<int>(state.generation & 1);
  ++state.generation;
  // Whoever installed the old sink may free what it refers to once this returns.
  state.idle.Wait(lock, [&]() REQUIRES(state.mu) { return state.calls[slot] == 0; });
  return old;
}

}  // namespace base
