// What every check of the core and of the file layer returns: a value, or a refusal with its
// reason in words. The reason travels from where the fault is found up to the one front end
// that words it (the command line, the page); the dialog asks only whether it failed.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

// A refusal, with what stood in the way ("wrong length: 12 bytes, ...").
struct Refusal {
  std::string reason;
};

inline Refusal Refuse(std::string reason) { return Refusal{std::move(reason)}; }

// A value of T, or a refusal. Reads as std::optional does (`if (!r)`, `*r`, `r->`), and a
// refusal's reason is `r.reason()`. [[nodiscard]]: a check nobody reads is a fault.
template <typename T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}                    // NOLINT: a value is a success
  Result(Refusal refusal) : reason_(std::move(refusal.reason)) {}  // NOLINT

  explicit operator bool() const { return value_.has_value(); }
  bool has_value() const { return value_.has_value(); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T value_or(T other) const { return value_ ? *value_ : std::move(other); }

  // A value equals only that value; two refusals are equal when they say the same.
  friend bool operator==(const Result& a, const T& b) { return a.value_ && *a.value_ == b; }
  friend bool operator==(const Result& a, const Result& b) {
    return a.value_ == b.value_ && a.reason_ == b.reason_;
  }

  // Only for a refusal: the reason in words, and the refusal itself to pass up.
  const std::string& reason() const { return reason_; }
  Refusal refusal() const { return Refusal{reason_}; }

 private:
  std::optional<T> value_;
  std::string reason_;
};

// Success with no value, or a refusal. `return {};` is success.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Refusal refusal) : failed_(true), reason_(std::move(refusal.reason)) {}  // NOLINT

  explicit operator bool() const { return !failed_; }
  const std::string& reason() const { return reason_; }
  Refusal refusal() const { return Refusal{reason_}; }

 private:
  bool failed_ = false;
  std::string reason_;
};
