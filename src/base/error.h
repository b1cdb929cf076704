// Errors are plain values: a message, an optional typed detail and the wrapped cause. A wrapped
// error reads "step: cause", and callers look for a particular error anywhere in the chain with
// Is (a Sentinel, matched by identity) or As (a typed detail such as an HTTP status), never by
// its text.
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

// A distinguished error that callers test for with Error::Is, however deeply it is wrapped. Each
// is a constant declared once, in the header of the package that returns it:
//
//   inline constexpr base::Sentinel kDeadlineExceeded{"deadline exceeded"};
//
// A sentinel is built at compile time and never destroyed, so it is safe at namespace scope and
// lives as long as the process. Its address is its identity: it cannot be copied, and an error of
// the same text made with Error::New is not it.
class Sentinel {
 public:
  explicit constexpr Sentinel(const char* message) : message_(message) {
    // In a constant initialisation this call does not compile: a sentinel always has a text.
    if (message == nullptr || *message == '\0') EmptySentinel();
  }
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;

  constexpr const char* message() const { return message_; }

 private:
  [[noreturn]] static void EmptySentinel();

  const char* message_;
};

class [[nodiscard]] Error {
 public:
  // The empty error: no failure.
  Error() = default;
  // The sentinel as an error: returned, wrapped or annotated like any other, and still found by
  // Is(sentinel).
  Error(const Sentinel& sentinel);  // NOLINT: implicit by design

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

  // True when the sentinel is this error or any cause of it.
  bool Is(const Sentinel& target) const;
  // True when target, an error handed out before (the same value again, or a sentinel), is this
  // error or any cause of it. The empty error is only the empty error.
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
    const Sentinel* sentinel = nullptr;  // the sentinel this link is, if any
    bool note = false;                   // the text follows the cause's instead of preceding it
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
inline constexpr Sentinel kEndOfStream{"EOF"};

}  // namespace base
