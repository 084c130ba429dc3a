// Statement arguments and scan destinations of the SQL layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.h"

namespace tidewell::db {

// One positional `?` argument: NULL, an integer, a real or text. Text given as
// a view is copied into the statement when bound, so the view only needs to
// outlive the call that takes it.
class Arg {
 public:
  using Value = std::variant<std::monostate, std::int64_t, double, std::string_view, std::string>;

  Arg(std::nullopt_t) {}
  Arg(int v) : value_(std::int64_t{v}) {}
  Arg(long v) : value_(std::int64_t{v}) {}
  Arg(long long v) : value_(std::int64_t{v}) {}
  Arg(unsigned v) : value_(std::int64_t{v}) {}
  // Stored as 1 or 0.
  Arg(bool v) : value_(std::int64_t{v ? 1 : 0}) {}
  Arg(double v) : value_(v) {}
  Arg(std::string_view v) : value_(v) {}
  Arg(const std::string& v) : value_(std::string_view(v)) {}
  Arg(const char* v) : value_(std::string_view(v)) {}
  // Bound as its timestamp text ("2025-03-01T09:05:07Z").
  Arg(base::Time t);
  // NULL when absent.
  template <typename T>
  Arg(const std::optional<T>& v) : Arg(v ? Arg(*v) : Arg(std::nullopt)) {}

  [[nodiscard]] const Value& value() const { return value_; }

 private:
  Value value_;
};

// Where Scan stores one column. NULL fits only the optional kinds; text
// converts to a number only when it is one.
class Dest {
 public:
  using Target = std::variant<std::int64_t*, int*, double*, std::string*, std::optional<std::string>*,
                              std::optional<std::int64_t>*>;

  Dest(std::int64_t* p) : target_(p) {}
  Dest(int* p) : target_(p) {}
  Dest(double* p) : target_(p) {}
  Dest(std::string* p) : target_(p) {}
  Dest(std::optional<std::string>* p) : target_(p) {}
  Dest(std::optional<std::int64_t>* p) : target_(p) {}

  [[nodiscard]] const Target& target() const { return target_; }

 private:
  Target target_;
};

}  // namespace tidewell::db
