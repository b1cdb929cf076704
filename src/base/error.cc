#include "base/error.h"

#include <cstdio>
#include <cstdlib>

namespace base {

void Sentinel::EmptySentinel() { internal::Misuse("base::Sentinel without a text", Error()); }

Error::Error(const Sentinel& sentinel) {
  auto node = std::make_shared<Node>();
  node->message = sentinel.message();
  node->sentinel = &sentinel;
  node_ = std::move(node);
}

Error Error::New(std::string message) {
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  return Error(std::move(node));
}

Error Error::Wrap(std::string step, Error cause) {
  auto node = std::make_shared<Node>();
  node->message = std::move(step);
  node->cause = std::move(cause.node_);
  return Error(std::move(node));
}

Error Error::Annotate(Error cause, std::string note) {
  auto node = std::make_shared<Node>();
  node->message = std::move(note);
  node->cause = std::move(cause.node_);
  node->note = node->cause != nullptr;
  return Error(std::move(node));
}

Error Error::FromDetail(std::shared_ptr<const ErrorDetail> detail, Error cause) {
  if (!detail) [[unlikely]]
    internal::Misuse("base::Error::FromDetail without a detail", cause);
  auto node = std::make_shared<Node>();
  node->detail = std::move(detail);
  node->cause = std::move(cause.node_);
  return Error(std::move(node));
}

std::string Error::Message() const {
  if (!node_) return {};
  return node_->detail ? node_->detail->Message() : node_->message;
}

std::string Error::Text() const {
  if (!node_) return {};
  std::string own = node_->detail ? node_->detail->Message() : node_->message;
  if (!node_->cause) return own;
  std::string rest = Cause().Text();
  return node_->note ? rest + ": " + own : own + ": " + rest;
}

Error Error::Cause() const { return node_ ? Error(node_->cause) : Error(); }

bool Error::Is(const Sentinel& target) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n->sentinel == &target) return true;
  }
  return false;
}

bool Error::Is(const Error& target) const {
  if (!target.node_) return !node_;
  // An error made from a sentinel stands for the sentinel: every error made from it is it.
  if (target.node_->sentinel != nullptr && !target.node_->cause) {
    return Is(*target.node_->sentinel);
  }
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

namespace internal {

void Misuse(std::string_view what, const Error& err) {
  // Plain stdio, not the log: the log may be what misused the error, and this must get out
  // before the abort whatever state the program is in.
  const std::string text = err ? err.Text() : "(the empty error)";
  std::fprintf(stderr, "fatal: %.*s; the error: %s\n", static_cast<int>(what.size()), what.data(),
               text.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace internal

}  // namespace base
