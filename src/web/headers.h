// HTTP header fields: an ordered list of (name, value) lines with
// case-insensitive names; a name may repeat (Vary, Allow, Set-Cookie).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidewell::web {

// Text known at compile time (a literal or a constexpr string_view), so that a
// field can borrow it instead of copying it.
class ConstantText {
 public:
  consteval ConstantText(const char* text) : text_(text) {}
  consteval ConstantText(std::string_view text) : text_(text) {}

  [[nodiscard]] constexpr std::string_view View() const { return text_; }

 private:
  std::string_view text_;
};

// A field's name or value: its own copy, or borrowed constant text. The constant
// headers set on every answer then cost no allocation.
class HeaderText {
 public:
  HeaderText(std::string_view text) : owned_(text) {}
  HeaderText(ConstantText text) : borrowed_(text.View().data()), borrowedSize_(text.View().size()) {}

  [[nodiscard]] std::string_view View() const {
    return borrowed_ != nullptr ? std::string_view(borrowed_, borrowedSize_) : std::string_view(owned_);
  }
  operator std::string_view() const { return View(); }
  [[nodiscard]] std::size_t size() const { return View().size(); }
  [[nodiscard]] bool empty() const { return View().empty(); }

  friend bool operator==(const HeaderText& a, const HeaderText& b) { return a.View() == b.View(); }
  friend bool operator==(const HeaderText& a, std::string_view b) { return a.View() == b; }

 private:
  std::string owned_;
  const char* borrowed_ = nullptr;
  std::size_t borrowedSize_ = 0;
};

class Headers {
 public:
  using Field = std::pair<HeaderText, HeaderText>;

  // The first value of name, or "" when absent.
  [[nodiscard]] std::string_view Get(std::string_view name) const;
  [[nodiscard]] bool Has(std::string_view name) const;
  // Every value of name, in order.
  [[nodiscard]] std::vector<std::string_view> Values(std::string_view name) const;

  // Replaces every line of name with one line.
  void Set(std::string_view name, std::string_view value);
  // The same for a constant line, which is not copied.
  void SetConstant(ConstantText name, ConstantText value);
  // Adds a further line.
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  // Makes room for n lines without reallocating.
  void Reserve(std::size_t n) { fields_.reserve(n); }

  [[nodiscard]] const std::vector<Field>& Fields() const { return fields_; }
  [[nodiscard]] bool Empty() const { return fields_.empty(); }

 private:
  void set(HeaderText name, HeaderText value);

  std::vector<Field> fields_;
};

}  // namespace tidewell::web
