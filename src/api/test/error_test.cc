#include "api/error.h"

#include <gtest/gtest.h>

#include <utility>

#include "net/http_client.h"

namespace api {
namespace {

base::Error APIError(int status, std::string code, std::string field, std::string message) {
  return base::Error::Make<Error>(status, std::move(code), std::move(field), std::move(message));
}

TEST(ErrorTest, TextIsTheMessageOrTheStatus) {
  EXPECT_EQ(APIError(502, "", "", "").Text(), "HTTP 502");
  EXPECT_EQ(APIError(400, "validation", "name", "name too long").Text(), "name too long");

  // Still found, with its fields, below a wrapping step.
  base::Error wrapped = base::Error::Wrap("load devices", APIError(403, "forbidden", "", "no"));
  EXPECT_EQ(wrapped.Text(), "load devices: no");
  const Error* e = wrapped.As<Error>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->status, 403);
  EXPECT_EQ(e->code, "forbidden");
  EXPECT_EQ(e->message, "no");
}

TEST(FormatAPIErrorTest, MapsCodesAndFieldsToTheUserTexts) {
  struct Case {
    int status;
    std::string code, field, message;
    std::string want;
  };
  const Case cases[] = {
      {409, "setup_done", "", "already", "관리자 초기 설정이 이미 완료되었습니다."},
      {400, "validation", "password", "bad", "비밀번호는 8자 이상 72바이트 이하여야 합니다."},
      {400, "validation", "username", "",
       "사용자 이름은 3~32자 영문 소문자/숫자/_/-/.만 가능합니다."},
      {409, "invite_used", "code", "used", "이미 사용된 초대 코드입니다."},
      {429, "rate_limited", "", "", "시도 횟수가 너무 많습니다. 잠시 후 다시 시도하세요."},
      {400, "invalid_invite", "", "", "초대 코드가 올바르지 않거나 만료되었습니다."},
      {409, "username_taken", "username", "", "이미 사용 중인 사용자 이름입니다."},
      {401, "invalid_credentials", "", "nope", "사용자 이름 또는 비밀번호가 올바르지 않습니다."},
      // Validation of another field, unknown codes and no code: the server's text when it is
      // Korean, else a sentence naming the status.
      {400, "validation", "invite_code", "초대 코드를 입력하세요.", "초대 코드를 입력하세요."},
      {400, "validation", "invite_code", "invite code is required",
       "서버가 요청을 처리하지 못했습니다 (HTTP 400)."},
      {400, "validation", "", "", "서버가 요청을 처리하지 못했습니다 (HTTP 400)."},
      {418, "teapot", "", "short and stout", "서버가 요청을 처리하지 못했습니다 (HTTP 418)."},
      {500, "", "", "", "서버가 요청을 처리하지 못했습니다 (HTTP 500)."},
      // Codes are compared exactly.
      {409, "Setup_Done", "", "", "서버가 요청을 처리하지 못했습니다 (HTTP 409)."},
      {400, "validation", "Password", "", "서버가 요청을 처리하지 못했습니다 (HTTP 400)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code + "/" + c.field);
    EXPECT_EQ(FormatAPIError(APIError(c.status, c.code, c.field, c.message)), c.want);
    EXPECT_EQ(FormatAPIError(
                  base::Error::Wrap("sign in", APIError(c.status, c.code, c.field, c.message))),
              c.want);
  }
}

TEST(FormatAPIErrorTest, TooManyAttemptsSaysHowLongToWait) {
  struct Case {
    int seconds;
    std::string want;
  };
  const Case cases[] = {
      {0, "시도 횟수가 너무 많습니다. 잠시 후 다시 시도하세요."},
      {1, "시도 횟수가 너무 많습니다. 1초 후 다시 시도하세요."},
      {59, "시도 횟수가 너무 많습니다. 59초 후 다시 시도하세요."},
      {60, "시도 횟수가 너무 많습니다. 1분 후 다시 시도하세요."},
      {61, "시도 횟수가 너무 많습니다. 2분 후 다시 시도하세요."},
      {900, "시도 횟수가 너무 많습니다. 15분 후 다시 시도하세요."},
      {3600, "시도 횟수가 너무 많습니다. 1시간 후 다시 시도하세요."},
      {3661, "시도 횟수가 너무 많습니다. 1시간 2분 후 다시 시도하세요."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(FormatAPIError(base::Error::Make<Error>(429, "rate_limited", "", "", c.seconds)),
              c.want);
  }
}

// What failed before an answer came, or in reading it, is one fixed sentence; the URL and the
// cause stay out of it.
TEST(FormatAPIErrorTest, OtherErrorsAreOneSentenceWithoutTheirCause) {
  const std::pair<base::Error, std::string> cases[] = {
      {base::Error::Wrap("POST http://127.0.0.1:18082/api/auth/login",
                         base::Error::New("Failed to connect to 127.0.0.1 port 18082")),
       "서버에 연결할 수 없습니다. 잠시 후 다시 시도하세요."},
      {base::Error::Wrap("GET http://h/api", net::kTimedOut),
       "서버가 응답하지 않습니다. 잠시 후 다시 시도하세요."},
      {base::Error::Wrap("GET http://h/api", net::kDeadlineExceeded),
       "서버가 응답하지 않습니다. 잠시 후 다시 시도하세요."},
      {base::Error::Wrap("GET http://h/api", net::kCanceled), "요청이 취소되었습니다."},
      {base::Error::Wrap("list devices",
                         base::Error::Wrap(kDecodeStep, base::Error::New("not an object"))),
       "서버의 응답을 처리하지 못했습니다."},
  };
  for (const auto& [err, want] : cases) {
    SCOPED_TRACE(err.Text());
    EXPECT_EQ(FormatAPIError(err), want);
  }
  EXPECT_EQ(FormatAPIError(base::Error()), "");
}

}  // namespace
}  // namespace api
