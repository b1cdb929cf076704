// Errors are plain values: a message, an optional typed detail and the wrapped cause. A wrapped
// error reads "step: cause", and callers look for a particular error anywhere in the chain with
// Is (identity of a sentinel) or As (a typed detail such as an HTTP status).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace base {

// A typed error detail. Derive from it to carry fields that callers inspect with Error::As.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
  // The text of this link alone, without its cause.
  virtual std::string Message() const = 0;
};

class [[nodiscard]] Error {
 public:
  // The empty error: no failure.
  Error() = default;

  static Error New(std::string message);
  // "step: cause". Wrapping the empty error gives an error with the step's text alone.
  static Error Wrap(std::string step, Error cause);
  // "cause: note", for a distinguished error followed by particulars; Is still finds the cause.
  static Error Annotate(Error cause, std::string note);
  // An error carrying a typed detail, optionally wrapping a cause.
  static Error FromDetail(std::shared_ptr<const ErrorDetail> detail, Error cause = Error());
  template <typename D, typename... Args>
  static Error Make(Args&&... args) {
    return FromDetail(std::make_shared<const D>(std::forward<Args>(args)...));
  }

  // True when this holds a failure, so `if (err)` reads as "if it failed".
  explicit operator bool() const { return node_ != nullptr; }

  // The whole chain's text: "outer: inner: root".
  std::string Text() const;
  // This link's own message, without the cause.
  std::string Message() const;
  // The wrapped cause; empty at the root.
  Error Cause() const;

  // True when target (a sentinel created once with New) is this error or any cause of it.
  bool Is(const Error& target) const;

  // The first typed detail of type D in the chain, or nullptr.
  template <typename D>
  const D* As() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (auto* d = dynamic_cast<const D*>(n->detail.get())) return d;
    }
    return nullptr;
  }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const ErrorDetail> detail;
    std::shared_ptr<const Node> cause;
    bool note = false;  // the text follows the cause's instead of preceding it
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  std::shared_ptr<const Node> node_;
};

namespace internal {
// Writes "<what>" and the error's text to stderr and aborts. Misuses of Error and Result end the
// program in every build, release included: going on would hand out a value that is not there.
[[noreturn]] void Misuse(std::string_view what, const Error& err);
}  // namespace internal

// The end of a byte stream. Readers return it (possibly wrapped) when no more data will come.
const Error& EndOfStream();
inline bool IsEndOfStream(const Error& err) { return err.Is(EndOfStream()); }

}  // namespace base
