/*
 * Compares the JSON of pages, users and links as dumped text, so that member order is tested along
 * with the values.
 */
#include "http/render/page_data.h"

#include <gtest/gtest.h>

namespace tidewell::http {
namespace {

using namespace std::chrono;

TEST(PageDataJSON, KeepsDeclaredOrderAndNullsWhatIsAbsent) {
  PageData page;
  page.Title = "T";
  page.BaseURL = "http://x/";
  EXPECT_EQ(ToJSON(page).dump(),
            R"({"Title":"T","Eyebrow":"","Heading":"","Description":"","BaseURL":"http://x/","CSRFToken":"",)"
            R"("CurrentUser":null,"Flash":null,"Section":""})");
}

TEST(PageDataJSON, ShowsTheUserWithoutThePasswordHash) {
  PageData page;
  db::User user;
  user.ID = 7;
  user.Email = "ops@example.com";
  user.PasswordHash = "$2b$12$abcdefghijklmnopqrstuv";
  user.Role = {db::UserRole::Editor};
  user.IsActive = true;
  user.CreatedAt = base::Time(sys_days{2026y / January / 2} + 3h + 4min + 5s);
  // 1500 ms after 03:04:05 is 03:04:06.5, and the expected text ends in 06Z: the fraction is
  // dropped, not rounded up.
  user.UpdatedAt = user.CreatedAt + 1500ms;
  page.CurrentUser = user;
  page.Flash = FlashMessage{"error", "Project name is required."};
  const nlohmann::ordered_json j = ToJSON(page);
  EXPECT_EQ(j["CurrentUser"].dump(),
            R"({"ID":7,"Email":"ops@example.com","Role":"editor","IsActive":true,)"
            R"("CreatedAt":"2026-01-02T03:04:05Z","UpdatedAt":"2026-01-02T03:04:06Z","LastLoginAt":null,)"
            R"("IsAdmin":false})");
  EXPECT_EQ(j["Flash"].dump(), R"({"Kind":"error","Message":"Project name is required."})");
  // Searches the whole page rather than the user object, so a hash that turned up under another
  // member would fail too.
  EXPECT_EQ(j.dump().find("$2b$"), std::string::npos);

  // The page holds its own copy of the user, made before this change, so the user is converted
  // directly here.
  user.LastLoginAt = user.CreatedAt;
  EXPECT_EQ(ToJSON(user)["LastLoginAt"], "2026-01-02T03:04:05Z");
}

TEST(PageLinkJSON, ListsLinksInOrder) {
  EXPECT_EQ(ToJSON(std::vector<PageLink>{{"Health check", "/healthz", "d1"}, {"Tags", "/admin/tags", "d2"}}).dump(),
            R"([{"Label":"Health check","Href":"/healthz","Description":"d1"},)"
            R"({"Label":"Tags","Href":"/admin/tags","Description":"d2"}])");
  EXPECT_EQ(ToJSON(std::vector<PageLink>{}).dump(), "[]");
}

}  // namespace
}  // namespace tidewell::http
