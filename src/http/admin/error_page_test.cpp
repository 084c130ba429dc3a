// The admin tree's not-found and CSRF refusals: a page for browsers, the
// plain text for every other client.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/admin_app.h"
#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

using testing::AdminApp;
using testing::BodyOf;

constexpr const char* kBrowser = "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,*/*;q=0.8";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every header but the ones that describe the body.
std::set<std::pair<std::string, std::string>> headersBesideTheBody(const web::Response& w) {
  // A set, so neither the order nor the repetition of equal fields counts. Set-Cookie is left out
  // along with the two body headers, so a cookie that differs between page and plain text goes
  // unnoticed by this comparison.
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : w.Header().Fields()) {
    if (name != "Content-Type" && name != "Content-Length" && name != "Set-Cookie") {
      out.emplace(std::string(name), std::string(value));
    }
  }
  return out;
}

TEST(AdminRefusals, ArePagesOnlyForBrowsers) {
  AdminApp app;
  // With a session, the guarded routes answer with their own refusal instead of a 303 to the
  // sign-in page.
  app.SignIn();
  struct Refusal {
    const char* what;
    const char* method;
    const char* target;
    int status;
    const char* text;
    const char* heading;
  };
  // The request body is "name=x" without a csrf_token, so both POST rows end in 403. The one with
  // the key id "key" also pins the order of checks: the token is refused before the malformed id
  // can lead to a 404.
  const Refusal refusals[] = {
      {"no such admin path", "GET", "/admin/nothing/here", 404, "404 page not found\n", "Page not found"},
      {"no such key", "GET", "/admin/api-keys/999", 404, "404 page not found\n", "Page not found"},
      {"post to a bad key id", "POST", "/admin/api-keys/key/activate", 403, "csrf validation failed\n",
       "This form has expired"},
      {"post without token", "POST", "/admin/projects", 403, "csrf validation failed\n", "This form has expired"},
  };
  struct Accept {
    const char* value;  // nullptr: no header
    bool page;
  };
  const Accept accepts[] = {{kBrowser, true}, {"*/*", false}, {nullptr, false}, {"application/json", false}};

  for (const Refusal& r : refusals) {
    // The plain-text answer of a client that sends no Accept is the reference.
    const web::Response plain = app.Do(r.method, r.target, "name=x");
    for (const Accept& a : accepts) {
      SCOPED_TRACE(std::string(r.what) + ", Accept " + (a.value ? a.value : "(none)"));
      web::Headers extra;
      // A null value leaves the header out altogether, which is a different case from sending an
      // empty one.
      if (a.value) extra.Set("Accept", a.value);
      const web::Response w = app.Do(r.method, r.target, "name=x", "application/x-www-form-urlencoded", extra);
      EXPECT_EQ(w.Status(), r.status);
      const std::string body = BodyOf(w);
      if (a.page) {
        EXPECT_EQ(w.Header().Get("Content-Type"), "text/html; charset=utf-8");
        EXPECT_TRUE(has(body, std::string("<h1>") + r.heading + "</h1>")) << body;
        EXPECT_TRUE(has(body, "href=\"/admin\">Go to the dashboard"));
        EXPECT_EQ(headersBesideTheBody(w), headersBesideTheBody(plain));
      } else {
        EXPECT_EQ(body, r.text);
        EXPECT_EQ(w.Header().Get("Content-Type"), "text/plain; charset=utf-8");
        // Stricter than the page branch: the complete header list must match, Content-Length and
        // Set-Cookie included.
        EXPECT_EQ(w.Header().Fields(), plain.Header().Fields());
      }
      EXPECT_EQ(w.Header().Get("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(w.Header().Get("X-Frame-Options"), "DENY");
      EXPECT_EQ(w.Header().Get("Cache-Control"), "no-store, private, max-age=0");
    }
  }
}

// No SignIn here: an unknown admin path still answers 404 rather than redirecting to sign-in, and
// the page's link leads to the sign-in form instead of the dashboard.
TEST(AdminRefusals, OfferSignInToABrowserWithoutASession) {
  AdminApp app;
  web::Headers extra;
  extra.Set("Accept", kBrowser);
  const web::Response w = app.Do("GET", "/admin/missing", {}, "application/x-www-form-urlencoded", extra);
  EXPECT_EQ(w.Status(), 404);
  EXPECT_TRUE(has(BodyOf(w), "href=\"/admin/login\">Sign in"));
}

// The same Accept value that earns a page under /admin changes nothing outside it.
TEST(PublicNotFound, StaysPlainTextForBrowsers) {
  AdminApp app;
  web::Headers extra;
  extra.Set("Accept", kBrowser);
  const web::Response w = app.Do("GET", "/nothing", {}, "application/x-www-form-urlencoded", extra);
  EXPECT_EQ(w.Status(), 404);
  EXPECT_EQ(BodyOf(w), "404 page not found\n");
}

}  // namespace
}  // namespace tidewell::http
