// Reading the API key form: id lists, expiry texts and service error messages.
#include "http/admin/api_key_form.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/timestamp.h"
#include "support/readers.h"
#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

using namespace std::chrono;

// A POST whose form is already parsed, as apiKeyFormDataFromRequest expects. A body that does not
// parse throws, because gtest's ASSERT macros cannot be used in a function that returns a value.
web::Request formPost(std::string target, std::string body) {
  web::Request r = testing::MakeRequest("POST", target);
  r.Header.Set("Content-Type", "application/x-www-form-urlencoded");
  // Taken before the body is moved into the reader, which may leave the string empty.
  r.ContentLength = static_cast<std::int64_t>(body.size());
  r.SetBody(std::make_unique<testing::StringReader>(std::move(body)));
  if (!r.ParseForm()) throw std::runtime_error("parse form");
  return r;
}

TEST(APIKeyFormInput, ReadsTheFieldsAsSubmitted) {
  // In form encoding '+' is a space and %09 a tab, so nearly every text field arrives padded.
  // project_id comes as 3, blank and " 3 " in the body and 9 in the query, which must give 3, 3,
  // 9.
  web::Request r = formPost("/admin/api-keys?project_id=9",
                            "name=+Updater+&description=%09notes+&scope_mode=+Project_Allow_List+"
                            "&expires_at=+2030-01-31+&can_download=on&can_upload=&can_delete=0"
                            "&project_id=3&project_id=&project_id=+3+&tag_id=5");
  const APIKeyFormData in = apiKeyFormDataFromRequest(r, "/admin/api-keys", "Create API key");
  EXPECT_EQ(in.Error, "");
  EXPECT_EQ(in.Action, "/admin/api-keys");
  EXPECT_EQ(in.SubmitLabel, "Create API key");
  EXPECT_EQ(in.Name, "Updater");
  EXPECT_EQ(in.Description, "notes");
  EXPECT_EQ(in.ScopeMode.Value, "Project_Allow_List") << "case is the service's to judge";
  EXPECT_EQ(in.ExpiresAt, "2030-01-31");
  EXPECT_TRUE(in.CanDownload);
  EXPECT_FALSE(in.CanUpload);
  EXPECT_TRUE(in.CanDelete) << "any non-empty value counts";
  EXPECT_FALSE(in.CanManageProjects);
  // Repeats stay for the service to drop; query values come after the body's.
  EXPECT_EQ(in.SelectedProjectIDs, (std::vector<std::int64_t>{3, 3, 9}));
  EXPECT_EQ(in.SelectedTagIDs, (std::vector<std::int64_t>{5}));
}

TEST(APIKeyFormInput, FirstProblemWins) {
  struct Case {
    const char* body;
    const char* message;
  };
  // The second row is wrong in all three ways at once, which shows that projects are judged before
  // tags and the name.
  for (const Case& c : {
           Case{"name=K&project_id=x", "Choose only valid projects."},
           Case{"name=&project_id=0&tag_id=x", "Choose only valid projects."},
           Case{"name=K&tag_id=-1", "Choose only valid tags."},
           Case{"name=+&project_id=1", "API key name is required."},
       }) {
    SCOPED_TRACE(c.body);
    web::Request r = formPost("/admin/api-keys", c.body);
    EXPECT_EQ(apiKeyFormDataFromRequest(r, "/a", "S").Error, c.message);
  }
}

TEST(ParseMultiIDList, KeepsOrderAndRepeatsAndRefusesTheWholeListOnOneBadValue) {
  // Covers what is let through: blanks are dropped, spaces trimmed, a leading '+' accepted, and
  // the repeated 3 kept.
  EXPECT_EQ(parseMultiIDList({"3", "", " ", "3", " 12 ", "+4"}).value(), (std::vector<std::int64_t>{3, 3, 12, 4}));
  EXPECT_TRUE(parseMultiIDList({}).value().empty());
  // 9223372036854775808 is one more than the largest signed 64-bit integer. Every bad value
  // follows a good 1, so returning only the ids read so far would be caught.
  for (const char* bad : {"0", "-2", "x", "1.5", "0x10", "9223372036854775808", "+", "3 4"}) {
    SCOPED_TRACE(bad);
    auto got = parseMultiIDList({"1", bad});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "invalid id");
  }
}

TEST(ParseAPIKeyExpiration, AcceptsBlankDatesAndRFC3339) {
  struct Case {
    const char* text;
    std::optional<base::Time> want;
  };
  const base::Time jan31 = base::Time(sys_days{2030y / January / 31});
  // The offsets are worked out to UTC: 12:30 at +02:00 is 10:30, and 19:00 at -05:00 on the 30th
  // is midnight on the 31st, the same instant as the bare date.
  for (const Case& c : {
           Case{"", std::nullopt},
           Case{"  ", std::nullopt},
           Case{"2030-01-31", jan31},
           Case{" 2030-01-31 ", jan31},
           Case{"2030-01-31T00:00:00Z", jan31},
           Case{"2030-01-31T12:30:00+02:00", jan31 + 10h + 30min},
           Case{"2030-01-30T19:00:00-05:00", jan31},
           Case{"2030-01-31T00:00:00.5Z", jan31 + 500ms},
       }) {
    SCOPED_TRACE(c.text);
    auto got = parseAPIKeyExpiration(c.text);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  // Near misses of the two accepted forms: a month of one digit, a day that does not exist, a time
  // without a zone, a space where the T belongs, and a date with a trailing letter.
  for (const char* bad : {"31/01/2030", "2030-1-31", "2030-02-30", "2030-01-31T00:00:00", "2030-01-31 00:00:00Z",
                          "tomorrow", "2030-01-31x"}) {
    SCOPED_TRACE(bad);
    auto got = parseAPIKeyExpiration(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "invalid expiration");
  }
}

TEST(FormatOptionalTimestamp, WritesUTCSecondsOrNothing) {
  EXPECT_EQ(formatOptionalTimestamp(std::nullopt), "");
  // 1500 ms past midnight prints as second 01: the fraction is dropped, not rounded up to 02.
  EXPECT_EQ(formatOptionalTimestamp(base::Time(sys_days{2030y / January / 31}) + 1500ms), "2030-01-31T00:00:01Z");
}

TEST(APIKeyUserError, NamesTheFormProblemOrNothing) {
  struct Case {
    base::Error err;
    const char* message;
  };
  // The foreign key row is wrapped twice and partly in capitals, so it passes only if the search
  // covers the whole chain and ignores case. The locked database is no fault of the form and must
  // give "", which tells the caller to treat it as a server error.
  for (const Case& c : {
           Case{base::Error("api key name is required"), "API key name is required."},
           Case{base::Error("api key scope mode is required"), "Choose one scope mode."},
           Case{base::Error("select at least one permission"), "Select at least one permission."},
           Case{base::Wrap("create api key",
                           base::Wrap("insert api key tag access", base::Error("FOREIGN KEY constraint failed"))),
                "One of the selected projects or tags no longer exists."},
           Case{base::Error("  API KEY NAME IS REQUIRED  "), "API key name is required."},
           Case{base::Error("create api key: database is locked"), ""},
       }) {
    SCOPED_TRACE(c.err.Message());
    EXPECT_EQ(apiKeyUserError(c.err), c.message);
  }
}

}  // namespace
}  // namespace tidewell::http
