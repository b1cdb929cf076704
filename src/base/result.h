// A value or an error, never both: what an operation that can fail returns. An operation that
// hands back what it got so far together with the failure returns a record of its own.
#pragma once

#include <cassert>
#include <optional>
#include <utility>

#include "base/error.h"

namespace base {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}                       // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) { assert(error_); }  // NOLINT

  bool ok() const { return !error_; }
  const Error& error() const { return error_; }
  bool has_value() const { return value_.has_value(); }

  T& value() & {
    assert(value_);
    return *value_;
  }
  const T& value() const& {
    assert(value_);
    return *value_;
  }
  T&& value() && {
    assert(value_);
    return std::move(*value_);
  }
  T value_or(T fallback) const { return value_ ? *value_ : std::move(fallback); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace base
