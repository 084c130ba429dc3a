/*
 * Runs a table of documents through JSONWriter and through EncodeJSON and compares the two texts.
 * Each case holds the writer calls and the equivalent tree, so a new case needs both, with members
 * in the same order.
 */
#include "http/render/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "http/render/json_encode.h"

namespace tidewell::http {
namespace {

using Json = nlohmann::ordered_json;

// Each document written with the writer must be byte for byte what EncodeJSON
// makes of the same tree.
TEST(JSONWriter, WritesWhatEncodeJSONEncodes) {
  // A hex escape takes in every hex digit after it, so the space before "caf" is needed: without
  // it c, a and f would join the escape. The last byte is not valid UTF-8, which both encoders
  // must treat alike.
  const std::string awkward = "quote \" back \\ <tag> & \n\t\x01 \xe2\x80\xa8 caf\xc3\xa9 bad \xff";
  struct Case {
    const char* label;
    std::function<void(JSONWriter&)> write;
    Json tree;
  };
  const Case cases[] = {
      {"empty object", [](JSONWriter& w) { w.BeginObject().EndObject(); }, Json::object()},
      {"empty array", [](JSONWriter& w) { w.BeginArray().EndArray(); }, Json::array()},
      {"members in order",
       [&](JSONWriter& w) {
         w.BeginObject().Key("z").Int(1).Key("a").String(awkward).Key(awkward).Int(-7).EndObject();
       },
       Json{{"z", 1}, {"a", awkward}, {awkward, -7}}},
      {"integer limits",
       [](JSONWriter& w) {
         w.BeginArray()
             .Int(0)
             .Int(std::numeric_limits<std::int64_t>::min())
             .Int(std::numeric_limits<std::int64_t>::max())
             .EndArray();
       },
       Json::array({0, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()})},
      {"null member and element",
       [](JSONWriter& w) {
         w.BeginObject().Key("next").Null().Key("list").BeginArray().Null().Int(2).EndArray().EndObject();
       },
       Json{{"next", nullptr}, {"list", Json::array({nullptr, 2})}}},
      {"nesting",
       [](JSONWriter& w) {
         w.BeginObject().Key("list").BeginArray();
         w.BeginObject().Key("id").Int(1).EndObject();
         // Empty containers between siblings show that closing one restores the comma even though
         // nothing was written inside it.
         w.BeginObject().EndObject();
         w.BeginArray().EndArray();
         w.EndArray().Key("after").BeginObject().Key("x").String("").EndObject().EndObject();
       },
       Json{{"list", Json::array({Json{{"id", 1}}, Json::object(), Json::array()})}, {"after", Json{{"x", ""}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    JSONWriter writer;
    c.write(writer);
    const auto want = EncodeJSON(c.tree);
    // ASSERT_TRUE leaves the test before want is dereferenced without a value; a mere text
    // mismatch lets the remaining cases run.
    ASSERT_TRUE(want) << want.error().Message();
    EXPECT_EQ(writer.Finish(), *want);
  }
}

}  // namespace
}  // namespace tidewell::http
