// Request routing by method and path pattern, with per-tree and per-route
// middleware and mounted sub-trees.
//
// Patterns start with '/'. A segment "{name}" matches one path segment (possibly
// empty) and is read back with Request::Param(name); a final "/*" matches the
// rest of the path, read back as Param("*"). At each segment a literal beats a
// parameter, which beats a catch-all. Routing reads Request::RoutePath (Path
// when it is empty), so middleware can rewrite what is routed without touching
// the request's own path.
//
// A Router is a handle: copies share the same route tree. Build it at start-up;
// it is read-only (and safe to share between requests) afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/handler.h"

namespace tidewell::web {

// A registered route: its method ("" for every method) and its whole pattern.
struct Route {
  std::string Method;
  std::string Pattern;
  bool operator==(const Route&) const = default;
};

// A registered route and its number, which Request::RouteID holds for the
// requests it answers. Numbers are unique within the process.
struct NumberedRoute {
  Route Registered;
  std::uint32_t ID = 0;
};

class Router {
 public:
  Router();

  // Tree middleware: wraps every request that enters this tree, before its
  // route is resolved (so also its 404 and 405 answers), in the order added,
  // the first outermost. On a With or Group view it is route middleware instead,
  // wrapping the routes registered through the view from then on.
  void Use(Middleware middleware);

  // A view of the same tree whose routes get middlewares (after the view's own),
  // run only when one of those routes matches.
  [[nodiscard]] Router With(std::vector<Middleware> middlewares) const;
  template <typename... M>
  [[nodiscard]] Router With(M... middlewares) const {
    return With(std::vector<Middleware>{Middleware(std::move(middlewares))...});
  }

  // Calls fn with a fresh With() view, so that middleware it adds with Use
  // applies only to the routes registered inside fn.
  void Group(const std::function<void(Router&)>& fn) const;

  // Registers handler for one of the nine standard methods (GET, HEAD, POST,
  // PUT, PATCH, DELETE, CONNECT, OPTIONS, TRACE) on pattern; a GET route does not
  // answer HEAD. Registering the same method and pattern again replaces the
  // handler. Throws std::invalid_argument on a bad pattern or an unknown method.
  void Method(std::string_view method, std::string_view pattern, Handler handler) const;
  void Get(std::string_view pattern, Handler handler) const;
  void Post(std::string_view pattern, Handler handler) const;
  // handler for every standard method.
  void Handle(std::string_view pattern, Handler handler) const;

  // Answers prefix, prefix + "/" and everything below it with sub (every
  // method), which sees RoutePath without the prefix ("/" for the prefix
  // itself) and Param("*") cleared; RoutePath is restored after it returns.
  void Mount(std::string_view prefix, Handler sub) const;
  // As above for a router, which inherits this router's NotFound handler
  // unless it has its own.
  void Mount(std::string_view prefix, const std::shared_ptr<Router>& sub) const;

  // Every route of this tree in registration order (a route registered again
  // once): those of a mounted router where it was mounted, under its prefix
  // (its "/" as the prefix itself); a mounted handler as one route
  // "<prefix>/*" for every method.
  [[nodiscard]] std::vector<Route> Routes() const;
  // The same with the routes' numbers; a mounted router's own mount points
  // have none (its routes answer), a mounted handler has one.
  [[nodiscard]] std::vector<NumberedRoute> NumberedRoutes() const;

  // Replaces the answer when no route matches the path (default: NotFound in
  // text_error.h).
  void NotFound(Handler handler);

  // Routes one request: no route for the path answers 404 through the NotFound
  // handler; a path whose routes lack the method answers 405 with an Allow line
  // per method the path accepts (registration order) and an empty body; a
  // method outside the standard nine answers 405 without Allow.
  void operator()(Response& w, Request& r) const;
  // The router as a Handler that keeps its tree alive.
  [[nodiscard]] Handler AsHandler() const;

 private:
  struct Tree;
  explicit Router(std::shared_ptr<Tree> tree, std::vector<Middleware> routeMiddleware);
  [[nodiscard]] Handler wrap(Handler handler) const;
  void add(std::string_view method, std::string_view pattern, Handler handler, std::uint32_t id) const;
  // Registers sub's entries under number id (0: none).
  void mount(std::string_view prefix, Handler sub, std::uint32_t id) const;

  std::shared_ptr<Tree> tree_;
  bool view_ = false;
  std::vector<Middleware> routeMiddleware_;
};

}  // namespace tidewell::web
