/*
 * Table-driven checks of what Redirect leaves in a Response, plus a few lookups of status texts.
 * Each redirect case builds its own request and Response, calls Redirect once and compares status,
 * Location, Content-Type and body, so no state passes from one case to the next.
 */
#include "web/redirect.h"

#include <gtest/gtest.h>

#include <string>

#include "support/web_fixture.h"
#include "web/status_text.h"

namespace tidewell::web {
namespace {

using testing::BodyOf;
using testing::MakeRequest;

// Resolution works on path segments: "c" against "/a/b" replaces the last segment and gives
// "/a/c", while "/a/b/" keeps b and gives "/a/b/c". An empty url yields the directory "/a/". A url
// with a host keeps its dot segments. The table also pins the two escapings apart: the header gets
// %c3%a9 where the link keeps the raw bytes, and & and < are escaped in the link only.
TEST(Redirect, ResolvesAndEscapes) {
  struct Case {
    std::string_view requestPath, url;
    int status;
    std::string location, body;
  };
  const Case cases[] = {
      {"/a/b", "c", 303, "/a/c", "<a href=\"/a/c\">See Other</a>.\n\n"},
      {"/a/b/", "c", 302, "/a/b/c", "<a href=\"/a/b/c\">Found</a>.\n\n"},
      {"/a/b/c", "../x", 301, "/a/x", "<a href=\"/a/x\">Moved Permanently</a>.\n\n"},
      {"/a", "/x/../y/", 307, "/y/", "<a href=\"/y/\">Temporary Redirect</a>.\n\n"},
      {"/a/b", "sub/?status=project-created", 308, "/a/sub/?status=project-created",
       "<a href=\"/a/sub/?status=project-created\">Permanent Redirect</a>.\n\n"},
      {"/admin/login", "/admin?x=1&y=<2>", 303, "/admin?x=1&y=<2>",
       "<a href=\"/admin?x=1&amp;y=&lt;2&gt;\">See Other</a>.\n\n"},
      {"/a/b", "", 303, "/a/", "<a href=\"/a/\">See Other</a>.\n\n"},
      {"/", "http://example.com/a/../b", 302, "http://example.com/a/../b",
       "<a href=\"http://example.com/a/../b\">Found</a>.\n\n"},
      {"/a/b", "//example.com/x", 302, "//example.com/x", "<a href=\"//example.com/x\">Found</a>.\n\n"},
      {"/a/b", "%zz/../x", 302, "%zz/../x", "<a href=\"%zz/../x\">Found</a>.\n\n"},  // not a URL: left as it is
      {"/", "/caf\xc3\xa9", 303, "/caf%c3%a9", "<a href=\"/caf\xc3\xa9\">See Other</a>.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.requestPath) + " -> " + std::string(c.url));
    Request r = MakeRequest("GET", c.requestPath);
    Response w;
    Redirect(w, r, c.url, c.status);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(w.Header().Get("Location"), c.location);
    EXPECT_EQ(w.Header().Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(BodyOf(w), c.body);
  }
}

TEST(Redirect, BodyOnlyForGetWithoutPresetType) {
  struct Case {
    std::string_view method;
    std::string_view presetType;
    std::string_view wantType;
    bool wantBody;
  };
  const Case cases[] = {
      {"GET", "", "text/html; charset=utf-8", true},
      {"HEAD", "", "text/html; charset=utf-8", false},
      {"POST", "", "", false},
      {"GET", "application/json", "application/json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.presetType));
    Request r = MakeRequest(c.method, "/admin/projects");
    Response w;
    // An empty presetType means that no header is set at all, which is the case where Redirect
    // picks the type itself.
    if (!c.presetType.empty()) w.Header().Set("Content-Type", c.presetType);
    Redirect(w, r, "/admin/projects/1?status=project-created", 303);
    EXPECT_EQ(w.Status(), 303);
    EXPECT_EQ(w.Header().Get("Location"), "/admin/projects/1?status=project-created");
    EXPECT_EQ(w.Header().Get("Content-Type"), c.wantType);
    EXPECT_EQ(!BodyOf(w).empty(), c.wantBody);
  }
}

// An unknown code must give an empty text, because FormatAnswerHead takes that as the sign to
// write "status code 299" in place of a reason.
TEST(StatusText, KnownAndUnknownCodes) {
  EXPECT_EQ(StatusText(200), "OK");
  EXPECT_EQ(StatusText(416), "Requested Range Not Satisfiable");
  EXPECT_EQ(StatusText(511), "Network Authentication Required");
  EXPECT_EQ(StatusText(299), "");
  EXPECT_EQ(StatusText(0), "");
}

}  // namespace
}  // namespace tidewell::web
