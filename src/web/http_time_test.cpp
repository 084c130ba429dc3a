/*
 * Checks that times are written in UTC with fractions dropped, and that the three date forms are
 * read back while texts close to them are refused.
 */
#include "web/http_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tidewell::web {
namespace {

const base::Time kNov10 = base::Time{} + std::chrono::seconds{1257894000};  // Tue, 10 Nov 2009 23:00:00 UTC

TEST(HTTPTime, FormatsWholeSecondsInUTC) {
  EXPECT_EQ(FormatHTTPTime(kNov10), "Tue, 10 Nov 2009 23:00:00 GMT");
  // The 999 milliseconds are cut off, not rounded up to 23:00:01.
  EXPECT_EQ(FormatHTTPTime(kNov10 + std::chrono::milliseconds{999}), "Tue, 10 Nov 2009 23:00:00 GMT");
  EXPECT_EQ(FormatHTTPTime(base::Time{}), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(HTTPTime, ParsesTheThreeForms) {
  struct Case {
    std::string_view text;
    std::optional<base::Time> want;
  };
  // The rejected texts include a zone other than GMT, a day that does not exist, hour 24, a
  // trailing blank, a one-digit day where two digits are required, and text that is no date at
  // all.
  const Case cases[] = {
      {"Tue, 10 Nov 2009 23:00:00 GMT", kNov10},
      {"tue, 10 nov 2009 23:00:00 GMT", kNov10},
      {"Tuesday, 10-Nov-09 23:00:00 GMT", kNov10},
      {"Tue Nov 10 23:00:00 2009", kNov10},
      {"Sun Nov  6 08:49:37 1994", base::Time{} + std::chrono::seconds{784111777}},
      {"Sunday, 06-Nov-94 08:49:37 GMT", base::Time{} + std::chrono::seconds{784111777}},
      {"Tue, 10 Nov 2009 23:00:00 UTC", std::nullopt},
      {"Tue, 31 Feb 2009 23:00:00 GMT", std::nullopt},
      {"Tue, 10 Nov 2009 24:00:00 GMT", std::nullopt},
      {"Tue, 10 Nov 2009 23:00:00 GMT ", std::nullopt},
      {"Tue, 1 Nov 2009 23:00:00 GMT", std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(ParseHTTPTime(c.text), c.want);
  }
}

}  // namespace
}  // namespace tidewell::web
