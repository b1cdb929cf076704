// The error of a REST answer whose status is not 2xx, and the Korean text shown for any error
// the REST client returns.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace api {

// A typed detail: find it with err.As<api::Error>() anywhere in the chain.
class Error : public base::ErrorDetail {
 public:
  Error(int status, std::string code, std::string field, std::string message, int retry_after_s = 0)
      : status(status),
        code(std::move(code)),
        field(std::move(field)),
        message(std::move(message)),
        retry_after_s(retry_after_s) {}

  // message when non-empty, else "HTTP <status>".
  std::string Message() const override;

  int status = 0;
  std::string code;       // "code" of the error body, may be empty
  std::string field;      // "field" of the error body, may be empty
  std::string message;    // "error" of the error body, may be empty
  int retry_after_s = 0;  // the answer's Retry-After in seconds; 0 when it named none
};

// The step that wraps an answer that does not decode: "decode response: cause".
inline constexpr char kDecodeStep[] = "decode response";

// The text to show the user, always one short Korean sentence: a fixed one for the error codes
// the client knows (a refusal for too many attempts says how long to wait), the server's own
// message when it is Korean, else one naming the status; transport failures and answers that do
// not decode get fixed sentences too. The error itself goes to the log whenever the sentence
// leaves out its cause. Empty for the empty error.
std::string FormatAPIError(const base::Error& err);

// "30초", "2분", "1시간 5분": a wait of that many seconds (at least 1) as the user reads it.
std::string WaitText(int seconds);

}  // namespace api
