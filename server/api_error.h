// A failure to be answered with an HTTP status and the error body {"error", "code", "field"}.
#pragma once

#include <string>

#include "base/error.h"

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
};

inline base::Error MakeApiError(int status, std::string code, std::string message,
                                std::string field = "") {
  return base::Error::Make<ApiError>(status, std::move(code), std::move(message), std::move(field));
}

}  // namespace server
