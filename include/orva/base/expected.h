// A value or an error, never both and never neither: the return type of every operation that
// yields a value.
#pragma once

#include <optional>
#include <utility>

#include "orva/base/error.h"

namespace orva {

namespace detail {
// Reading the value of a failed result is a programming error; it stops the process with the
// result's error on standard error, in every build, rather than reading garbage.
[[noreturn]] void failedResultAccess(const Error& err) noexcept;
}  // namespace detail

template <typename T>
class [[nodiscard]] Expected {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor): a value converts, as with absl::StatusOr.
  Expected(T value) : value_(std::move(value)) {}
  // An empty error would leave the result with neither; it becomes an error saying so.
  // NOLINTNEXTLINE(google-explicit-constructor)
  Expected(Error err)
      : err_(err ? std::move(err) : Error::New("internal: result without value or error")) {}

  bool ok() const noexcept { return value_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  const Error& error() const& noexcept { return err_; }

  T& value() & {
    if (!ok()) detail::failedResultAccess(err_);
    return *value_;
  }
  const T& value() const& {
    if (!ok()) detail::failedResultAccess(err_);
    return *value_;
  }
  T&& value() && {
    if (!ok()) detail::failedResultAccess(err_);
    return std::move(*value_);
  }
  T value_or(T fallback) const& { return ok() ? *value_ : std::move(fallback); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::optional<T> value_;
  Error err_;
};

}  // namespace orva
