// The error of a REST answer whose status is not 2xx, and the Korean text shown for any error
// the REST client returns.
#pragma once

#include <string>

#include "base/error.h"

namespace api {

namespace internal {
// Gives Error its error text through a differently named hook, so that Error itself can keep a
// data member called Message.
class ErrorText : public base::ErrorDetail {
 public:
  std::string Message() const final { return text(); }

 protected:
  virtual std::string text() const = 0;
};
}  // namespace internal

// A typed detail: find it with err.As<api::Error>() anywhere in the chain.
class Error : public internal::ErrorText {
 public:
  Error(int status, std::string code, std::string field, std::string message)
      : status(status),
        code(std::move(code)),
        field(std::move(field)),
        message(std::move(message)) {}

  int status = 0;
  std::string code;     // "code" of the error body, may be empty
  std::string field;    // "field" of the error body, may be empty
  std::string message;  // "error" of the error body, may be empty

 protected:
  // Message when non-empty, else "HTTP <status>".
  std::string text() const override;
};

// The text to show the user: a fixed Korean sentence for the error codes the client knows, the
// server's own message or "HTTP <status>" for other API errors, and the error's own text for
// everything else (transport failures included). Empty for the empty error.
std::string FormatAPIError(const base::Error& err);

}  // namespace api
