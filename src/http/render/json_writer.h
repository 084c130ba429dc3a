// A JSON document written value by value, encoded exactly as EncodeJSON
// encodes: for the client API's answers, which installed clients poll, where
// building a document tree first would cost an allocation per value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tidewell::http {

class JSONWriter {
 public:
  // Room for a release document, so that its text is allocated once.
  JSONWriter() { out_.reserve(1024); }

  JSONWriter& BeginObject() { return open('{'); }
  JSONWriter& EndObject() { return close('}'); }
  JSONWriter& BeginArray() { return open('['); }
  JSONWriter& EndArray() { return close(']'); }
  // The name of the object member whose value comes next.
  JSONWriter& Key(std::string_view name);
  JSONWriter& String(std::string_view value);
  JSONWriter& Int(std::int64_t value);
  JSONWriter& Null();

  // The document followed by "\n", as EncodeJSON ends it; the writer is empty afterwards.
  [[nodiscard]] std::string Finish();

 private:
  // Writes the comma that separates this value (or member) from the one before.
  void separate();
  JSONWriter& open(char bracket);
  JSONWriter& close(char bracket);

  std::string out_;
  bool first_ = true;      // no value yet in the innermost object or array
  bool afterKey_ = false;  // the next value is a member's
};

}  // namespace tidewell::http
