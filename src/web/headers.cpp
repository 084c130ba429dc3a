/*
 * Keeps header lines in one vector, searched from the front with names compared regardless of
 * case. Both public setters wrap their arguments as HeaderText and meet in one private routine;
 * lookups return views into the stored lines, which a later change can invalidate.
 */
#include "web/headers.h"

#include <algorithm>

#include "base/text.h"

namespace tidewell::web {

std::string_view Headers::Get(std::string_view name) const {
  for (const Field& f : fields_) {
    if (base::EqualFold(f.first, name)) return f.second;
  }
  return {};
}

// Tells a line with an empty value from an absent one, which Get answers alike.
bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return base::EqualFold(f.first, name); });
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const Field& f : fields_) {
    if (base::EqualFold(f.first, name)) out.emplace_back(f.second);
  }
  return out;
}

void Headers::Set(std::string_view name, std::string_view value) { set(HeaderText(name), HeaderText(value)); }

void Headers::SetConstant(ConstantText name, ConstantText value) { set(HeaderText(name), HeaderText(value)); }

void Headers::set(HeaderText name, HeaderText value) {
  // Stays valid for the second search below, since name is moved from only on the path that
  // returns.
  const std::string_view key = name;
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return base::EqualFold(f.first, key); });
  if (it == fields_.end()) {
    fields_.emplace_back(std::move(name), std::move(value));
    return;
  }
  it->second = std::move(value);
  // Only matches after the first go: A:1, B:2, a:3 set to A:9 becomes A:9, B:2.
  fields_.erase(
      std::remove_if(std::next(it), fields_.end(), [&](const Field& f) { return base::EqualFold(f.first, key); }),
      fields_.end());
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(HeaderText(name), HeaderText(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return base::EqualFold(f.first, name); });
}

}  // namespace tidewell::web
