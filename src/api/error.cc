#include "api/error.h"

#include <string_view>

#include "base/log.h"
#include "net/http_client.h"

namespace api {
namespace {

constexpr char kUnreachable[] = "서버에 연결할 수 없습니다. 잠시 후 다시 시도하세요.";
constexpr char kNoAnswer[] = "서버가 응답하지 않습니다. 잠시 후 다시 시도하세요.";
constexpr char kCanceled[] = "요청이 취소되었습니다.";
constexpr char kBadAnswer[] = "서버의 응답을 처리하지 못했습니다.";

// A message of the server's own is shown only when it is written for the user: in Korean.
bool HasHangul(std::string_view text) {
  // Every Hangul syllable and jamo in UTF-8 starts with 0xE1 (jamo), 0xE3 (compatibility jamo)
  // or 0xEA..0xED (syllables).
  for (unsigned char c : text) {
    if (c == 0xE1 || c == 0xE3 || (c >= 0xEA && c <= 0xED)) return true;
  }
  return false;
}

bool DecodeFailed(const base::Error& err) {
  for (base::Error e = err; e; e = e.Cause()) {
    if (e.Message() == kDecodeStep) return true;
  }
  return false;
}

std::string ForAPIError(const Error& e) {
  struct Known {
    std::string_view code;
    std::string_view field;  // empty: any field
    std::string_view text;
  };
  static constexpr Known kKnown[] = {
      {"setup_done", "", "관리자 초기 설정이 이미 완료되었습니다."},
      {"validation", "password", "비밀번호는 8자 이상 72바이트 이하여야 합니다."},
      {"validation", "username", "사용자 이름은 3~32자 영문 소문자/숫자/_/-/.만 가능합니다."},
      {"invite_used", "", "이미 사용된 초대 코드입니다."},
      {"rate_limited", "", "시도 횟수가 너무 많습니다. 잠시 후 다시 시도하세요."},
      {"invalid_invite", "", "초대 코드가 올바르지 않거나 만료되었습니다."},
      {"username_taken", "", "이미 사용 중인 사용자 이름입니다."},
      {"invalid_credentials", "", "사용자 이름 또는 비밀번호가 올바르지 않습니다."},
  };
  if (e.code == "rate_limited" && e.retry_after_s > 0) {
    return "시도 횟수가 너무 많습니다. " + WaitText(e.retry_after_s) + " 후 다시 시도하세요.";
  }
  for (const Known& k : kKnown) {
    if (e.code == k.code && (k.field.empty() || e.field == k.field)) return std::string(k.text);
  }
  if (HasHangul(e.message)) return e.message;
  return "서버가 요청을 처리하지 못했습니다 (HTTP " + std::to_string(e.status) + ").";
}

}  // namespace

std::string Error::Message() const {
  if (!message.empty()) return message;
  return "HTTP " + std::to_string(status);
}

std::string WaitText(int seconds) {
  if (seconds < 1) seconds = 1;
  if (seconds < 60) return std::to_string(seconds) + "초";
  // Rounded up: the user who waits as told is let in.
  const int minutes = (seconds + 59) / 60;
  if (minutes < 60) return std::to_string(minutes) + "분";
  const int hours = minutes / 60, rest = minutes % 60;
  return std::to_string(hours) + "시간" + (rest > 0 ? " " + std::to_string(rest) + "분" : "");
}

std::string FormatAPIError(const base::Error& err) {
  if (!err) return {};
  std::string text;
  if (const Error* e = err.As<Error>()) {
    text = ForAPIError(*e);
  } else if (err.Is(net::kDeadlineExceeded) || err.Is(net::kTimedOut)) {
    text = kNoAnswer;
  } else if (err.Is(net::kCanceled)) {
    text = kCanceled;
  } else if (DecodeFailed(err)) {
    text = kBadAnswer;
  } else {
    text = kUnreachable;
  }
  // The sentence leaves the cause out; the log keeps it.
  base::LogWarn("request failed", {{"shown", text}, {"err", err}});
  return text;
}

}  // namespace api
