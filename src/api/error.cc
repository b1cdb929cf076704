#include "api/error.h"

#include <string_view>

namespace api {

std::string Error::Message() const {
  if (!message.empty()) return message;
  return "HTTP " + std::to_string(status);
}

std::string FormatAPIError(const base::Error& err) {
  if (!err) return {};
  const Error* e = err.As<Error>();
  if (e == nullptr) return err.Text();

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
  for (const Known& k : kKnown) {
    if (e->code == k.code && (k.field.empty() || e->field == k.field)) return std::string(k.text);
  }
  return e->message.empty() ? "HTTP " + std::to_string(e->status) : e->message;
}

}  // namespace api
