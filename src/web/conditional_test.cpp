/*
 * Runs AnswerNotModified over a table of methods and If-None-Match fields, with a fresh request
 * and response for each row. It checks the returned flag and the Etag header in all rows, and the
 * status, body and remaining headers where a 304 is expected.
 */
#include "web/conditional.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/web_fixture.h"

namespace tidewell::web {
namespace {

using testing::MakeRequest;

// The quotes belong to the tag, which is why the bare r1-abc row does not match.
constexpr std::string_view kTag = R"("r1-abc")";

TEST(AnswerNotModifiedTest, MatchesIfNoneMatchListsWeakly) {
  const struct {
    std::string method;
    std::vector<std::string> fields;  // If-None-Match fields of the request
    bool notModified;
  } cases[] = {
      {"GET", {}, false},
      {"GET", {R"("r1-abc")"}, true},
      {"HEAD", {R"("r1-abc")"}, true},
      {"GET", {R"(W/"r1-abc")"}, true},  // If-None-Match compares weakly
      {"GET", {"*"}, true},
      {"GET", {R"("old", "r1-abc")"}, true},
      {"GET", {R"("old")", R"("r1-abc")"}, true},  // a second field counts too
      {"GET", {R"("old",,"other")"}, false},
      {"GET", {R"("r1-ab")"}, false},
      {"GET", {"r1-abc"}, false},  // not an entity tag
      {"POST", {R"("r1-abc")"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + (c.fields.empty() ? "-" : c.fields.back()));
    Request r = MakeRequest(c.method, "/doc");
    // Add keeps the values as separate fields, which the row with two fields relies on.
    for (const std::string& field : c.fields) r.Header.Add("If-None-Match", field);
    Response w;
    w.Header().Set("Content-Type", "application/json");
    w.Header().Set("Cache-Control", "no-store");
    EXPECT_EQ(AnswerNotModified(w, r, kTag), c.notModified);
    EXPECT_EQ(w.Header().Get("Etag"), kTag);
    if (c.notModified) {
      EXPECT_EQ(w.Status(), 304);
      EXPECT_TRUE(w.Body().empty());
      EXPECT_EQ(w.Header().Get("Content-Type"), "");
      // Headers unrelated to the content must survive the 304.
      EXPECT_EQ(w.Header().Get("Cache-Control"), "no-store");
    }
  }
}

}  // namespace
}  // namespace tidewell::web
