// HTTP header fields: an ordered list of (name, value) lines with
// case-insensitive names; a name may repeat (Vary, Allow, Set-Cookie).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidewell::web {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of name, or "" when absent.
  [[nodiscard]] std::string_view Get(std::string_view name) const;
  [[nodiscard]] bool Has(std::string_view name) const;
  // Every value of name, in order.
  [[nodiscard]] std::vector<std::string_view> Values(std::string_view name) const;

  // Replaces every line of name with one line.
  void Set(std::string_view name, std::string_view value);
  // Adds a further line.
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  // Makes room for n lines without reallocating.
  void Reserve(std::size_t n) { fields_.reserve(n); }

  [[nodiscard]] const std::vector<Field>& Fields() const { return fields_; }
  [[nodiscard]] bool Empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace tidewell::web
