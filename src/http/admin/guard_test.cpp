// The session guard and the role check stand in front of every admin route
// that the route table registers, sign-in aside: the list comes from the
// table itself, so a route registered outside the guard fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/admin_app.h"
#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

using testing::AdminApp;
using testing::BodyOf;

// The admin routes that anyone may reach.
const std::vector<web::Route> kOpenAdminRoutes = {{"GET", "/admin/login"}, {"POST", "/admin/login"}};
// The guarded routes that every signed-in operator reaches, whatever the role.
const std::vector<web::Route> kOwnAccountRoutes = {{"GET", "/admin/account"}, {"POST", "/admin/account"}};

bool underAdmin(const web::Route& route) { return route.Pattern == "/admin" || route.Pattern.starts_with("/admin/"); }

// Every admin route of app's table but the open ones, each parameter filled with 1.
std::vector<web::Route> guardedRoutes(const AdminApp& app) {
  std::vector<web::Route> guarded;
  for (const web::Route& route : app.Routes()) {
    if (!underAdmin(route) || std::ranges::find(kOpenAdminRoutes, route) != kOpenAdminRoutes.end()) continue;
    guarded.push_back({route.Method, std::regex_replace(route.Pattern, std::regex(R"(\{[^}/]+\})"), "1")});
  }
  return guarded;
}

// The route's request with the jar's cookies; unsafe methods carry the CSRF token.
web::Response send(AdminApp& app, const web::Route& route) {
  if (route.Method == "GET" || route.Method.empty()) return app.Get(route.Pattern);
  return app.Do(route.Method, route.Pattern, "csrf_token=" + testing::FormEscape(app.CSRFToken()));
}

TEST(AdminGuard, TheOpenRoutesAreTheSignInPair) {
  const AdminApp app;
  std::vector<web::Route> open;
  for (const web::Route& route : app.Routes()) {
    if (underAdmin(route) && std::ranges::find(kOpenAdminRoutes, route) != kOpenAdminRoutes.end()) {
      open.push_back(route);
    }
  }
  EXPECT_EQ(open, kOpenAdminRoutes);
  EXPECT_FALSE(guardedRoutes(app).empty());
}

TEST(AdminGuard, SendsABrowserWithoutASessionToSignIn) {
  AdminApp app;
  app.Get("/admin/login");  // for the CSRF cookie
  for (const web::Route& route : guardedRoutes(app)) {
    SCOPED_TRACE(route.Method + " " + route.Pattern);
    const web::Response w = send(app, route);
    EXPECT_EQ(w.Status(), 303);
    EXPECT_TRUE(std::string(w.Header().Get("Location")).starts_with("/admin/login"));
  }
}

TEST(AdminGuard, RefusesOperatorsBelowAdmin) {
  AdminApp app;
  app.SignIn("editor@example.com", db::UserRole::Editor);
  for (const web::Route& route : guardedRoutes(app)) {
    if (std::ranges::find(kOwnAccountRoutes, route) != kOwnAccountRoutes.end()) continue;
    SCOPED_TRACE(route.Method + " " + route.Pattern);
    const web::Response w = send(app, route);
    EXPECT_EQ(w.Status(), 403);
    EXPECT_EQ(BodyOf(w), "forbidden\n");
  }
}

TEST(AdminGuard, LetsEveryRoleReachItsOwnAccountButOnlyAdminsSeeUsers) {
  for (const char* role : {db::UserRole::Viewer, db::UserRole::Editor, db::UserRole::Admin}) {
    SCOPED_TRACE(role);
    AdminApp app;
    app.SignIn("someone@example.com", role);
    const web::Response page = app.Get("/admin/account");
    ASSERT_EQ(page.Status(), 200) << BodyOf(page);
    EXPECT_NE(BodyOf(page).find(R"(href="/admin/account")"), std::string::npos);
    EXPECT_EQ(BodyOf(page).find(R"(href="/admin/users")") != std::string::npos, role == db::UserRole::Admin);
    // The form itself answers, not the role check.
    EXPECT_EQ(app.Post("/admin/account", {}).Status(), 400);
  }
}

}  // namespace
}  // namespace tidewell::http
