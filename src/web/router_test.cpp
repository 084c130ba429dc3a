/*
 * Sends requests through whole Router trees and checks status, body, headers and what the request
 * carries afterwards. Handlers from named() write which route ran and with which parameters, and
 * middleware from tracing() records the order in which the layers were entered. Most tests build
 * one router and run a table of requests against it, clearing the shared trace before each case
 * where there is one.
 */
#include "web/router.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/web_fixture.h"
#include "web/text_error.h"

namespace tidewell::web {
namespace {

using testing::BodyOf;
using testing::MakeRequest;

// A handler that answers its name and the parameters it sees.
Handler named(std::string name) {
  // The parameters come out in the fixed order below, whatever their order in the path. "*" is
  // printed even when empty, so expected bodies end in " *=" unless a catch-all captured
  // something; the others are skipped when empty.
  return [name = std::move(name)](Response& w, Request& r) {
    std::string out = name;
    for (const char* key : {"projectID", "tagID", "x", "*"}) {
      if (!r.Param(key).empty() || key == std::string_view("*")) {
        out += std::string(" ") + key + "=" + std::string(r.Param(key));
      }
    }
    w.Write(out);
  };
}

// Middleware that appends its label to a trace when it runs.
Middleware tracing(std::vector<std::string>& trace, std::string label) {
  // The trace is held by reference and must outlive the router. The label is copied into the inner
  // handler, not moved, because each Use() rebuilds the chain and calls the earlier middleware
  // again.
  return [&trace, label = std::move(label)](Handler next) -> Handler {
    return [&trace, label, next = std::move(next)](Response& w, Request& r) {
      // Recorded before next runs, so the trace reads from the outermost layer inwards.
      trace.push_back(label);
      next(w, r);
    };
  };
}

// Each call gets a fresh request, which is gone afterwards; tests that look at the request later
// call the router themselves.
Response serve(const Router& router, std::string_view method, std::string_view target) {
  Request r = MakeRequest(method, target);
  Response w;
  router(w, r);
  return w;
}

TEST(Router, NotFoundIsPlainText) {
  Router router;
  router.Get("/", named("home"));
  Response w = serve(router, "GET", "/missing");
  EXPECT_EQ(w.Status(), 404);
  EXPECT_EQ(BodyOf(w), "404 page not found\n");
  EXPECT_EQ(w.Header().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.Header().Get("X-Content-Type-Options"), "nosniff");
}

TEST(Router, MethodNotAllowedListsTheMethodsOfThePath) {
  Router router;
  // POST is registered before GET on purpose, so that the expected Allow order can only come from
  // registration and not from sorting.
  router.Post("/projects", named("create"));
  router.Get("/projects", named("list"));
  router.Get("/projects/{projectID}", named("detail"));

  struct Case {
    std::string_view method, path;
    std::vector<std::string_view> allow;
  };
  const Case cases[] = {
      {"DELETE", "/projects", {"POST", "GET"}},
      {"HEAD", "/projects", {"POST", "GET"}},  // a GET route does not answer HEAD
      {"HEAD", "/projects/7", {"GET"}},
      {"FOO", "/projects", {}},  // unknown methods are refused before routing
      {"get", "/projects", {}},  // method names are case-sensitive
      {"FOO", "/missing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path));
    Response w = serve(router, c.method, c.path);
    EXPECT_EQ(w.Status(), 405);
    // The cases with an unknown method expect no Allow line at all, even on a path that has
    // routes.
    EXPECT_EQ(w.Header().Values("Allow"), c.allow);
    EXPECT_EQ(BodyOf(w), "");
  }
}

TEST(Router, ParametersAndCatchAll) {
  Router router;
  router.Get("/", named("home"));
  router.Get("/projects", named("projects"));
  router.Get("/projects/new", named("new"));
  router.Get("/projects/{projectID}", named("project"));
  router.Post("/projects/{projectID}/tags/{tagID}/detach", named("detach"));
  router.Get("/a/{x}/c", named("param-c"));
  // Together with the route above this makes "/a/b/c" a case for going back: the literal "b" has
  // only "d" below it, so the search returns and captures x = "b".
  router.Get("/a/b/d", named("literal-d"));
  // Registered for every method, which lets the PUT case match. "/static/" leaves an empty rest,
  // while "/static" has no segment for the catch-all.
  router.Handle("/static/*", named("static"));

  struct Case {
    std::string_view method, path;
    int status;
    std::string body;
  };
  // "/projects/" reaches the parameter route with an empty projectID, which named() does not
  // print.
  const Case cases[] = {
      {"GET", "/", 200, "home *="},
      {"GET", "/projects", 200, "projects *="},
      {"GET", "/projects/new", 200, "new *="},  // a literal beats a parameter
      {"GET", "/projects/42", 200, "project projectID=42 *="},
      {"GET", "/projects/", 200, "project *="},  // an empty segment is an empty parameter
      {"GET", "/projects/42/extra", 404, "404 page not found\n"},
      {"POST", "/projects/3/tags/9/detach", 200, "detach projectID=3 tagID=9 *="},
      {"GET", "/a/b/c", 200, "param-c x=b *="},  // the literal branch fails, the parameter one matches
      {"GET", "/a/b/d", 200, "literal-d *="},
      {"GET", "/static/css/app.css", 200, "static *=css/app.css"},
      {"PUT", "/static/", 200, "static *="},
      {"GET", "/static", 404, "404 page not found\n"},
      {"GET", "/Projects", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path));
    Response w = serve(router, c.method, c.path);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(BodyOf(w), c.body);
  }
}

TEST(Router, RoutesTheRoutePathNotThePath) {
  Router router;
  router.Use([](Handler next) -> Handler {
    return [next = std::move(next)](Response& w, Request& r) {
      // The size check keeps "/" whole. Without this rewrite "/projects/" would have an empty
      // second segment and match nothing here.
      if (r.RoutePath.size() > 1 && r.RoutePath.ends_with('/')) r.RoutePath.pop_back();
      next(w, r);
    };
  });
  // Answers with Path, so the body shows that the slash is still there after routing used the
  // shortened RoutePath.
  router.Get("/projects", [](Response& w, Request& r) { w.Write(r.Path); });
  Response w = serve(router, "GET", "/projects/");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(BodyOf(w), "/projects/");
}

// Prefixes match whole segments, so "/administrator" must not enter the tree mounted at "/admin".
TEST(Router, MountedTreeAnswersItsPrefixAndBelow) {
  std::vector<std::string> trace;
  auto admin = std::make_shared<Router>();
  admin->Use(tracing(trace, "admin"));
  // Writes the RoutePath the sub-tree sees, which is "/" for both "/admin" and "/admin/".
  admin->Get("/", [](Response& w, Request& r) { w.Write("admin home " + r.RoutePath); });
  admin->Get("/login", named("login"));

  auto v1 = std::make_shared<Router>();
  v1->Get("/", named("index"));
  v1->Get("/projects/{projectID}", named("project"));
  // Has no "/" route of its own, so "/api" and "/api/" enter this tree and still end as 404.
  auto api = std::make_shared<Router>();
  // Two mounts in a row: for "/api/v1/projects/5" the root hands on "/v1/projects/5" and this one
  // "/projects/5".
  api->Mount("/v1", v1);

  Router root;
  root.Get("/", named("home"));
  root.Mount("/admin", admin);
  root.Mount("/api", api);

  struct Case {
    std::string_view path;
    int status;
    std::string body;
    bool enteredAdmin;
  };
  const Case cases[] = {
      {"/admin", 200, "admin home /", true},
      {"/admin/", 200, "admin home /", true},
      {"/admin/login", 200, "login *=", true},
      {"/admin/nope", 404, "404 page not found\n", true},  // the sub-tree's 404 runs its middleware
      {"/administrator", 404, "404 page not found\n", false},
      {"/api", 404, "404 page not found\n", false},
      {"/api/", 404, "404 page not found\n", false},
      {"/api/v1", 200, "index *=", false},
      {"/api/v1/", 200, "index *=", false},
      {"/api/v1/projects/5", 200, "project projectID=5 *=", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    trace.clear();
    // Built here and not through serve(), because RoutePath is checked after the call.
    Request r = MakeRequest("GET", c.path);
    Response w;
    root(w, r);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(BodyOf(w), c.body);
    // Only admin has a tracing middleware, so a non-empty trace means its tree was entered.
    EXPECT_EQ(!trace.empty(), c.enteredAdmin);
    EXPECT_EQ(r.RoutePath, c.path);  // restored after the sub-tree
  }
}

TEST(Router, MiddlewareScopeAndOrder) {
  std::vector<std::string> trace;
  Router router;
  router.Use(tracing(trace, "tree1"));
  router.Use(tracing(trace, "tree2"));
  router.Get("/open", [&](Response& w, Request&) {
    trace.push_back("open");
    w.Write("ok");
  });
  // The first argument is the outer layer, so "route1" comes before "route2".
  router.With(tracing(trace, "route1"), tracing(trace, "route2")).Get("/guarded", [&](Response& w, Request&) {
    trace.push_back("guarded");
    w.Write("ok");
  });
  router.Group([&](Router& g) {
    g.Use(tracing(trace, "group"));
    // Starts from the group's own list and adds to it, which gives "group" and then "inner" for
    // this route alone.
    g.With(tracing(trace, "inner")).Post("/grouped", [&](Response& w, Request&) {
      trace.push_back("grouped");
      w.Write("ok");
    });
  });

  struct Case {
    std::string_view method, path;
    int status;
    std::vector<std::string> trace;
  };
  const Case cases[] = {
      {"GET", "/open", 200, {"tree1", "tree2", "open"}},
      {"GET", "/guarded", 200, {"tree1", "tree2", "route1", "route2", "guarded"}},
      {"POST", "/grouped", 200, {"tree1", "tree2", "group", "inner", "grouped"}},
      // Tree middleware runs for 404 and 405 too; route and group middleware do not.
      {"GET", "/missing", 404, {"tree1", "tree2"}},
      {"GET", "/grouped", 405, {"tree1", "tree2"}},
      {"BREW", "/open", 405, {"tree1", "tree2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path));
    trace.clear();
    Response w = serve(router, c.method, c.path);
    EXPECT_EQ(w.Status(), c.status);
    // Compares the whole sequence, so an extra, missing or misplaced layer fails. GET on
    // "/grouped" finds the path but not the method, and so stops after the tree layers.
    EXPECT_EQ(trace, c.trace);
  }
}

TEST(Router, MiddlewareAddedAfterRoutesStillWrapsTheTree) {
  std::vector<std::string> trace;
  Router router;
  router.Get("/x", named("x"));
  // Taken before Use(), to show that an existing handler picks up middleware added afterwards.
  Handler asHandler = router.AsHandler();
  router.Use(tracing(trace, "late"));
  Request r = MakeRequest("GET", "/x");
  Response w;
  asHandler(w, r);
  EXPECT_EQ(trace, std::vector<std::string>{"late"});
}

TEST(Router, MountedRouterInheritsCustomNotFound) {
  Router root;
  // Set before the mount below, since the handler is copied into the sub-router at that moment.
  root.NotFound([](Response& w, Request&) {
    w.WriteHeader(404);
    w.Write("custom");
  });
  auto sub = std::make_shared<Router>();
  sub->Get("/", named("sub"));
  root.Mount("/sub", sub);
  EXPECT_EQ(BodyOf(serve(root, "GET", "/nothing")), "custom");
  // The sub-router never set a handler, so this answer can only be the inherited one.
  EXPECT_EQ(BodyOf(serve(root, "GET", "/sub/nothing")), "custom");
}

// A handler's own not-found answer (an unknown id) is the tree's, like a path
// that matches no route; a tree without one keeps the plain text.
TEST(Router, HandlersNotFoundIsTheTreesNotFound) {
  // Calls the free function and not the Router method; which answer it gives depends on the tree
  // that dispatched the request.
  const Handler missingRecord = [](Response& w, Request& r) { NotFound(w, r); };
  Router root;
  root.Get("/plain/{x}", missingRecord);
  auto sub = std::make_shared<Router>();
  // Only the sub-tree has a custom answer, so the two trees must differ for the same handler.
  sub->NotFound([](Response& w, Request&) {
    w.WriteHeader(404);
    w.Write("custom");
  });
  sub->Get("/records/{x}", missingRecord);
  root.Mount("/sub", sub);
  EXPECT_EQ(BodyOf(serve(root, "GET", "/sub/records/7")), "custom");
  EXPECT_EQ(BodyOf(serve(root, "GET", "/sub/nothing")), "custom");
  // The root has no handler of its own, and mounting a router that has one must not change that.
  EXPECT_EQ(BodyOf(serve(root, "GET", "/plain/7")), "404 page not found\n");
  EXPECT_EQ(BodyOf(serve(root, "GET", "/nothing")), "404 page not found\n");
}

TEST(Router, ReRegisteringReplacesTheHandler) {
  Router router;
  router.Get("/x", named("first"));
  router.Get("/x", named("second"));
  EXPECT_EQ(BodyOf(serve(router, "GET", "/x")), "second *=");
  // GET appears once, so the second registration took the first one's place and was not added
  // beside it.
  EXPECT_EQ(serve(router, "POST", "/x").Header().Values("Allow"), std::vector<std::string_view>{"GET"});
}

// What a test that must see every route of a table reads.
TEST(Router, ListsEveryRouteUnderItsWholePattern) {
  std::vector<std::string> trace;
  Router root;
  root.Get("/", named("home"));
  root.Handle("/static/*", named("static"));
  auto admin = std::make_shared<Router>();
  admin->Get("/", named("admin"));
  // Registered through a view, which writes to the same tree, so it is listed like the others.
  admin->With(tracing(trace, "view")).Post("/items/{id}", named("item"));
  admin->Get("/login", named("first"));
  // Keeps the place of the first registration and adds no second line.
  admin->Get("/login", named("again"));
  root.Mount("/admin", admin);
  auto v1 = std::make_shared<Router>();
  v1->Get("/", named("index"));
  v1->Method("DELETE", "/things/{id}", named("delete"));
  auto api = std::make_shared<Router>();
  // The closing slash is trimmed in the listing, so the "/" route of v1 shows as "/api/v1" and not
  // "/api/v1/".
  api->Mount("/v1/", v1);
  // A plain handler has no routes to list, so it shows as a single entry for every method.
  api->Mount("/legacy", named("legacy"));
  root.Mount("/api", api);
  // Comes after the mounts, and so must be listed after everything they contain.
  root.Post("/late", named("late"));
  EXPECT_EQ(root.Routes(), (std::vector<Route>{
                               {"GET", "/"},
                               {"", "/static/*"},
                               {"GET", "/admin"},
                               {"POST", "/admin/items/{id}"},
                               {"GET", "/admin/login"},
                               {"GET", "/api/v1"},
                               {"DELETE", "/api/v1/things/{id}"},
                               {"", "/api/legacy/*"},
                               {"POST", "/late"},
                           }));
}

// The number a request carries names the route that answered it in the
// listing, whatever mounts lie between.
TEST(Router, NumbersTheRouteThatAnsweredEachRequest) {
  Router root;
  root.Get("/", named("home"));
  root.Handle("/static/*", named("static"));
  auto admin = std::make_shared<Router>();
  admin->Get("/", named("admin"));
  admin->Get("/items/{id}", named("item"));
  // Takes over the listing with a new number, which requests must then carry in place of the first
  // one.
  admin->Get("/items/{id}", named("item again"));
  root.Mount("/admin", admin);
  // Registers several entries that share one number, so "/legacy" and "/legacy/old/page" name the
  // same route.
  root.Mount("/legacy", named("legacy"));

  std::map<std::string, std::uint32_t> ids;
  for (const NumberedRoute& route : root.NumberedRoutes()) {
    // The mount point of admin has no number, but it is not listed itself; what is listed here
    // must have one.
    EXPECT_NE(route.ID, 0u) << route.Registered.Pattern;
    ids[route.Registered.Method + " " + route.Registered.Pattern] = route.ID;
  }
  // The root's "/", the static catch-all, admin's two routes and the legacy mount. The repeated
  // item route must not add a sixth.
  ASSERT_EQ(ids.size(), 5u);

  const struct {
    std::string_view method;
    std::string_view target;
    std::string route;  // "" for none
  } cases[] = {
      {"GET", "/", "GET /"},
      {"POST", "/static/app.css", " /static/*"},
      {"GET", "/admin", "GET /admin"},
      {"GET", "/admin/", "GET /admin"},
      {"GET", "/admin/items/7", "GET /admin/items/{id}"},
      {"GET", "/legacy", " /legacy/*"},
      {"GET", "/legacy/old/page", " /legacy/*"},
      {"GET", "/admin/missing", ""},
      {"POST", "/admin/items/7", ""},
      {"GET", "/nowhere", ""},
      {"BREW", "/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    Request r = MakeRequest(c.method, c.target);
    Response w;
    root(w, r);
    // Requests that end in 404 or 405 keep 0, even when they got as far as the admin tree, because
    // the entry of a mounted router sets no number.
    EXPECT_EQ(r.RouteID, c.route.empty() ? 0u : ids.at(c.route));
  }
}

TEST(Router, RejectsBadPatterns) {
  Router router;
  // In order: an empty pattern, no leading slash, a star before the end, a star inside a segment,
  // an empty name, an unclosed brace, a parameter filling only part of its segment, and a repeated
  // name.
  for (std::string_view pattern : {"", "projects", "/a/*/b", "/a*", "/{}", "/{id", "/x{id}", "/{a}/{a}"}) {
    SCOPED_TRACE(std::string(pattern));
    EXPECT_THROW(router.Get(pattern, named("x")), std::invalid_argument);
  }
  // The pattern is valid here, so the method alone causes the exception.
  EXPECT_THROW(router.Method("BREW", "/x", named("x")), std::invalid_argument);
}

}  // namespace
}  // namespace tidewell::web
