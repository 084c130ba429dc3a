// The templates shipped in web/templates load and render their pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "http/render/page_data.h"
#include "http/render/renderer.h"
#include "support/log_capture.h"
#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

using Json = nlohmann::ordered_json;

// TW_SOURCE_DIR has to be defined by the build as a string. The tests read the templates from the
// source tree, so an edit there is what gets tested.
const std::filesystem::path kTemplates = std::filesystem::path(TW_SOURCE_DIR) / "web" / "templates";

using testing::BodyOf;

// Rendering fails on any name the templates use and the data lacks, so a new marker on the home
// page needs its value here or in PageData. Links is set on top of the fields that come from the
// page.
Json homeData(PageData page) {
  const std::vector<PageLink> links = {
      {"Health check", "/healthz", "JSON readiness endpoint covering both the HTTP server and SQLite connectivity."},
      {"Admin login", "/admin/login", "Server-rendered login form for the protected admin workspace."},
      {"Client API", "/api/v1", "Versioned JSON API entrypoint."},
  };
  Json data = ToJSON(page);
  data["Links"] = ToJSON(links);
  return data;
}

// Leaves user, flash and CSRF token at their defaults, which gives the signed-out page; the test
// for a signed-in user fills them in.
PageData homePage() {
  PageData page;
  page.Title = "Client Update API Ready";
  page.Eyebrow = "Usable Product Flow";
  page.Heading = "Tidewell";
  page.Description = "Protected admin flows now connect all the way through.";
  page.BaseURL = "http://localhost:8080/";
  return page;
}

TEST(SiteTemplates, RenderTheHomePage) {
  auto renderer = NewRenderer(kTemplates);
  ASSERT_TRUE(renderer) << renderer.error().Message();
  const testing::LogCapture log;
  web::Response w;
  renderPageStatus(w, testing::MakeRequest("GET", "/"), log.Logger(), *renderer, "home", 200, homeData(homePage()));
  const std::string body = BodyOf(w);
  // Stops here on a failed render, since the 500 answer would make every search below fail too.
  ASSERT_EQ(w.Status(), 200) << body;
  EXPECT_EQ(w.Header().Get("Content-Type"), "text/html; charset=utf-8");
  for (const std::string want :
       {"<title>Client Update API Ready</title>", "Usable Product Flow", "<h1>Tidewell</h1>",
        "Protected admin flows now connect all the way through.", "http://localhost:8080/", "href=\"/healthz\"",
        "Health check", "href=\"/admin/login\"", "href=\"/admin/api-keys\"", "href=\"/static/app.css\""}) {
    EXPECT_NE(body.find(want), std::string::npos) << want;
  }
  EXPECT_EQ(body.find("Sign out"), std::string::npos);
  // The closing quote is left out so that "flash flash--success" would match as well.
  EXPECT_EQ(body.find("class=\"flash"), std::string::npos);
}

TEST(SiteTemplates, ShowTheSignedInUserAndTheFlash) {
  auto renderer = NewRenderer(kTemplates);
  ASSERT_TRUE(renderer) << renderer.error().Message();
  PageData page = homePage();
  page.CSRFToken = "csrf-token-value";
  db::User user;
  user.ID = 1;
  user.Email = "ops@example.com";
  // Present only so that the last check can show that the hash does not reach the page.
  user.PasswordHash = "$2b$12$secret";
  user.Role = {db::UserRole::Admin};
  user.IsActive = true;
  page.CurrentUser = user;
  // The kind becomes part of the class, so "success" is expected as flash--success.
  page.Flash = FlashMessage{"success", "Project created."};
  const testing::LogCapture log;
  web::Response w;
  renderPageStatus(w, testing::MakeRequest("GET", "/"), log.Logger(), *renderer, "home", 200, homeData(page));
  const std::string body = BodyOf(w);
  ASSERT_EQ(w.Status(), 200) << body;
  for (const std::string want :
       {"ops@example.com", "action=\"/admin/logout\"", "name=\"csrf_token\" value=\"csrf-token-value\"", "Sign out",
        "class=\"flash flash--success\"", "Project created."}) {
    EXPECT_NE(body.find(want), std::string::npos) << want;
  }
  EXPECT_EQ(body.find("$2b$"), std::string::npos);
}

// The content security policy allows scripts and styles from files of this server only.
TEST(SiteTemplates, HoldNoInlineScriptOrStyle) {
  // Walks all files in the tree whatever their extension, so layouts and partials are checked
  // along with pages.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kTemplates)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    // An empty file inserts nothing and sets the stream's fail bit, but str() still returns an
    // empty string, which passes.
    text << in.rdbuf();
    const std::string content = text.str();
    SCOPED_TRACE(entry.path().string());
    // A script element must load a file: <script src=...></script> and nothing inside.
    EXPECT_FALSE(std::regex_search(
        content, std::regex("<script(?![^>]*\\ssrc=\"/static/[^\"]+\"[^>]*></script>)", std::regex::icase)));
    // The whitespace and the letters required around "on" catch " onclick=" but not "action=". The
    // match on style= has no such guard and also hits longer names ending in it.
    EXPECT_FALSE(std::regex_search(content, std::regex("<style|style=|\\son[a-z]+=", std::regex::icase)));
  }
}

}  // namespace
}  // namespace tidewell::http
