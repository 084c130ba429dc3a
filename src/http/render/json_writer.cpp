/*
 * Appends JSON text straight to one string, with two flags to place the commas. Keys, values and
 * opening brackets pass through separate() first; closing brackets do not. Callers must pair
 * brackets and keys themselves, as nothing checks them.
 */
#include "http/render/json_writer.h"

#include <charconv>
#include <utility>

#include "http/render/json_encode.h"

namespace tidewell::http {

void JSONWriter::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_) out_ += ',';
  first_ = false;
}

JSONWriter& JSONWriter::open(char bracket) {
  separate();
  out_ += bracket;
  first_ = true;
  return *this;
}

JSONWriter& JSONWriter::close(char bracket) {
  out_ += bracket;
  // The closed container is itself a value of the one around it, so a following sibling gets its
  // comma, as in [[],1].
  first_ = false;
  return *this;
}

JSONWriter& JSONWriter::Key(std::string_view name) {
  separate();
  AppendJSONString(out_, name);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

JSONWriter& JSONWriter::String(std::string_view value) {
  separate();
  AppendJSONString(out_, value);
  return *this;
}

JSONWriter& JSONWriter::Int(std::int64_t value) {
  separate();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
  return *this;
}

JSONWriter& JSONWriter::Null() {
  separate();
  out_ += "null";
  return *this;
}

std::string JSONWriter::Finish() {
  out_ += '\n';
  first_ = true;
  afterKey_ = false;
  return std::exchange(out_, {});
}

}  // namespace tidewell::http
