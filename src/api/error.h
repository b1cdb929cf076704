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
  Error(int status, std::string code, std::string field, std::string message)
      : status(status),
        code(std::move(code)),
        field(std::move(field)),
        message(std::move(message)) {}

  // message when non-empty, else "HTTP <status>".
  std::string Message() const override;

  int status = 0;
  std::string code;     // "code" of the error body, may be empty
  std::string field;    // "field" of the error body, may be empty
  std::string message;  // "error" of the error body, may be empty
};

// The text to show the user: a fixed Korean sentence for the error codes the client knows, the
// server's own message or "HTTP <status>" for other API errors, and the error's own text for
// everything else (transport failures included). Empty for the empty error.
std::string FormatAPIError(const base::Error& err);

}  // namespace api
