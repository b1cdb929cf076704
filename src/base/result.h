// A value or an error, never both: what an operation that can fail returns. An operation that
// hands back what it got so far together with the failure returns a record of its own.
//
// Its rules hold in every build, release included: a Result made from the empty error, or the
// value read from a Result that holds an error, aborts the program with a message naming the
// misuse and the error's text, as going on would hand out a value that is not there.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/error.h"

namespace base {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}     // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {  // NOLINT
    if (!error_) [[unlikely]] {
      internal::Misuse("base::Result made from the empty error (a failure must say what failed)",
                       error_);
    }
  }

  Result(const Sentinel& sentinel) : Result(Error(sentinel)) {}  // NOLINT

  bool ok() const { return !error_; }
  const Error& error() const { return error_; }
  bool has_value() const { return value_.has_value(); }

  T& value() & { return Checked("value()"); }
  const T& value() const& { return Checked("value()"); }
  T&& value() && { return std::move(Checked("value()")); }
  T value_or(T fallback) const { return value_ ? *value_ : std::move(fallback); }

  T* operator->() { return &Checked("operator->"); }
  const T* operator->() const { return &Checked("operator->"); }
  T& operator*() & { return Checked("operator*"); }
  const T& operator*() const& { return Checked("operator*"); }

 private:
  T& Checked(const char* accessor) {
    if (!value_) [[unlikely]] {
      MisusedOnError(accessor);
    }
    return *value_;
  }
  const T& Checked(const char* accessor) const {
    if (!value_) [[unlikely]] {
      MisusedOnError(accessor);
    }
    return *value_;
  }
  [[noreturn]] void MisusedOnError(const char* accessor) const {
    internal::Misuse(std::string(accessor) + " of a base::Result that holds an error", error_);
  }

  std::optional<T> value_;
  Error error_;
};

}  // namespace base
