// A failure to be answered with an HTTP status and the error body {"error", "code", "field"}.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "texts.h"

namespace server {

class ApiError : public base::ErrorDetail {
 public:
  ApiError(int status, std::string code, std::string message, std::string field = "")
      : status(status),
        code(std::move(code)),
        message(std::move(message)),
        field(std::move(field)) {}
  std::string Message() const override { return message; }

  int status;
  std::string code;
  std::string message;
  std::string field;
  int retry_after = 0;  // seconds, sent as "Retry-After" when set
};

inline base::Error MakeApiError(int status, std::string code, std::string message,
                                std::string field = "") {
  return base::Error::Make<ApiError>(status, std::move(code), std::move(message), std::move(field));
}

// 429 "rate_limited", to be tried again after wait_ns.
inline base::Error RateLimitedError(int64_t wait_ns) {
  ApiError e(429, "rate_limited", text::kTooManyAttempts);
  e.retry_after = static_cast<int>(std::max<int64_t>(1, (wait_ns + 999'999'999) / 1'000'000'000));
  return base::Error::Make<ApiError>(e);
}

}  // namespace server
