/*
 * Finds the handler for a request in a tree of path segments and runs it, or answers 404 or 405.
 * Registering checks the pattern, wraps the handler in the view's route middleware and stores it
 * as an Endpoint at a Node, while Listing records it for Routes(). A request enters through
 * Tree::Entry, the tree middleware wrapped around Tree::route, which searches from Root. A mounted
 * router is a handler that shortens RoutePath and enters the sub-tree's Entry. Copies and views of
 * a Router share one Tree and change it without a lock, so registration must end before requests
 * are served.
 */
#include "web/router.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/container/small_vector.hpp>
#include <map>
#include <stdexcept>
#include <string>

#include "web/text_error.h"

namespace tidewell::web {
namespace {

constexpr std::array<std::string_view, 9> kMethods = {"GET",    "HEAD",    "POST",    "PUT",  "PATCH",
                                                      "DELETE", "CONNECT", "OPTIONS", "TRACE"};

bool standardMethod(std::string_view method) {
  return std::find(kMethods.begin(), kMethods.end(), method) != kMethods.end();
}

// A handler registered for one method ("" for every method) at a node.
struct Endpoint {
  std::string Method;
  Handler Run;
  std::vector<std::string> ParamKeys;  // names of the captured values, in path order
  std::uint32_t ID = 0;                // 0: a mounted router's entry, whose own routes answer
};

std::uint32_t nextRouteID() {
  // Counting starts at 1, which leaves 0 free to mean no route.
  static std::atomic<std::uint32_t> last{0};
  return ++last;
}

using Endpoints = std::vector<Endpoint>;

// Parameter names are kept in the Endpoint and not here, so "/a/{x}" and "/a/{y}/b" share one
// Param child.
struct Node {
  // std::less<> lets a string_view be looked up without building a string.
  std::map<std::string, std::unique_ptr<Node>, std::less<>> Literals;
  std::unique_ptr<Node> Param;
  Endpoints Here;      // routes ending at this node
  Endpoints CatchAll;  // routes ending in "/*" below this node
};

// An exact method wins wherever it stands in the list; the "" entry is only the fallback. The
// pointer is good until the list next changes.
const Endpoint* pick(const Endpoints& eps, std::string_view method) {
  const Endpoint* any = nullptr;
  for (const Endpoint& e : eps) {
    if (e.Method == method) return &e;
    if (e.Method.empty()) any = &e;
  }
  return any;
}

// Called only after pick() found nothing, so no "" entry can end up in allowed.
void noteAllowed(const Endpoints& eps, std::vector<std::string_view>& allowed) {
  for (const Endpoint& e : eps) {
    if (std::find(allowed.begin(), allowed.end(), e.Method) == allowed.end()) allowed.push_back(e.Method);
  }
}

void put(Endpoints& eps, Endpoint ep) {
  if (ep.Method.empty()) eps.clear();  // every method, so it replaces them all
  for (Endpoint& e : eps) {
    if (e.Method == ep.Method) {
      // Replacing in place keeps the registration order that the Allow lines follow.
      e = std::move(ep);
      return;
    }
  }
  eps.push_back(std::move(ep));
}

// Held on the stack for the depth of any route, so that routing allocates only
// the values it hands to the request.
using Segments = boost::container::small_vector<std::string_view, 16>;

// The path must start with '/', which is dropped. "/" gives one empty segment and "/a/" gives "a"
// and "", so the result is never empty, as restFrom() and add() rely on. The segments are views,
// so the path's storage must outlive them.
Segments splitPath(std::string_view path) {
  Segments segs;
  path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    segs.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segs;
}

// Segments i and after with their slashes: the rest of the path they were split from.
std::string_view restFrom(const Segments& segs, std::size_t i) {
  // The segments are views into one string, so the last one's end is the path's end. For
  // "/static/css/app.css" and i = 1 the result is "css/app.css".
  const char* end = segs.back().data() + segs.back().size();
  return {segs[i].data(), static_cast<std::size_t>(end - segs[i].data())};
}

struct Match {
  const Endpoint* Hit = nullptr;
  // In path order, matching the Endpoint's ParamKeys one to one.
  boost::container::small_vector<std::string_view, 4> Values;
  std::vector<std::string_view> Allowed;  // methods of routes whose path matched
};

// Depth-first search, literals before parameters before catch-alls, going back
// when a branch ends without a route for the method.
bool find(const Node& n, const Segments& segs, std::size_t i, std::string_view method, Match& m) {
  if (i == segs.size()) {
    // Hit is set to null again by each failed attempt, so it is meaningful only when find()
    // returns true.
    if ((m.Hit = pick(n.Here, method))) return true;
    noteAllowed(n.Here, m.Allowed);
    return false;
  }
  // A failed literal branch falls through to the parameter. With routes "/a/b/d" and "/a/{x}/c",
  // the path "/a/b/c" goes down "b", finds no "c" there and comes back to x = "b". The recursion
  // follows existing nodes only, so long request paths do not deepen it.
  if (auto it = n.Literals.find(segs[i]); it != n.Literals.end() && find(*it->second, segs, i + 1, method, m)) {
    return true;
  }
  if (n.Param) {
    m.Values.emplace_back(segs[i]);
    if (find(*n.Param, segs, i + 1, method, m)) return true;
    // Takes back the value of the failed branch; otherwise later values would be paired with the
    // wrong names.
    m.Values.pop_back();
  }
  if ((m.Hit = pick(n.CatchAll, method))) {
    m.Values.push_back(restFrom(segs, i));
    return true;
  }
  noteAllowed(n.CatchAll, m.Allowed);
  return false;
}

void methodNotAllowed(Response& w, const std::vector<std::string_view>& allowed) {
  // With an empty list only the status is set.
  for (std::string_view method : allowed) w.Header().Add("Allow", method);
  w.WriteHeader(405);
}

}  // namespace

struct Router::Tree {
  // A registered route, or a mounted router (Sub) under the prefix Pattern.
  struct Listed {
    Route Registered;
    // Holds the tree itself, so routes added to the sub-router after mounting are listed too.
    std::shared_ptr<const Tree> Sub;
    std::uint32_t ID = 0;
  };

  Node Root;
  std::vector<Middleware> Middlewares;
  Handler NotFound;  // empty: the plain-text 404
  Handler Entry;     // Middlewares around route()
  std::vector<Listed> Listing;

  // Gives a tree without middleware a callable Entry.
  Tree() { rebuild(); }

  // A route registered again keeps its place and takes the new number.
  void note(Route route, std::uint32_t id, std::shared_ptr<const Tree> sub = nullptr) {
    for (Listed& l : Listing) {
      if (l.Registered == route && l.Sub == sub) {
        l.ID = id;
        return;
      }
    }
    Listing.push_back({std::move(route), std::move(sub), id});
  }

  void list(std::string_view prefix, std::vector<NumberedRoute>& out) const {
    for (const Listed& l : Listing) {
      if (l.Sub) {
        // Prefixes add up on the way down: "/api" and then "/v1" make "/api/v1".
        l.Sub->list(std::string(prefix) + l.Registered.Pattern, out);
        continue;
      }
      const std::string& pattern = l.Registered.Pattern;
      out.push_back({{l.Registered.Method,
                      prefix.empty() || pattern != "/" ? std::string(prefix) + pattern : std::string(prefix)},
                     l.ID});
    }
  }

  void rebuild() {
    // Entry points back at this object, so a Tree must stay where it was created.
    Handler h = [this](Response& w, Request& r) { route(w, r); };
    // Wrapping from last to first puts the first one added outermost. Each rebuild calls every
    // middleware again, so a middleware must be able to wrap more than once.
    for (auto it = Middlewares.rbegin(); it != Middlewares.rend(); ++it) h = (*it)(std::move(h));
    Entry = std::move(h);
  }

  void route(Response& w, Request& r) const {
    // Set before dispatch so that a handler calling web::NotFound, like the fallback below, gets
    // this tree's answer.
    if (NotFound) r.SetValue(TreeNotFound{&NotFound});
    // Comes before the search, so an unknown method gets 405 even on a path without routes, and an
    // empty method cannot match the "" entries.
    if (!standardMethod(r.Method)) {
      methodNotAllowed(w, {});
      return;
    }
    std::string_view path = r.RoutePath.empty() ? std::string_view(r.Path) : std::string_view(r.RoutePath);
    if (path.empty()) path = "/";
    Match m;
    // splitPath() needs the leading '/'. A target such as "*" skips the search and ends as a 404.
    if (path.front() == '/' && find(Root, splitPath(path), 0, r.Method, m)) {
      for (std::size_t k = 0; k < m.Hit->ParamKeys.size() && k < m.Values.size(); ++k) {
        // The values are views into the request's path, which a mounted handler replaces, so each
        // is passed on as its own string.
        r.SetParam(m.Hit->ParamKeys[k], std::string(m.Values[k]));
      }
      // A mounted router's entry leaves the number for the sub-tree's route to set.
      if (m.Hit->ID != 0) r.RouteID = m.Hit->ID;
      m.Hit->Run(w, r);
      return;
    }
    if (!m.Allowed.empty()) {
      methodNotAllowed(w, m.Allowed);
    } else {
      web::NotFound(w, r);
    }
  }
};

Router::Router() : tree_(std::make_shared<Tree>()) {}

Router::Router(std::shared_ptr<Tree> tree, std::vector<Middleware> routeMiddleware)
    : tree_(std::move(tree)), view_(true), routeMiddleware_(std::move(routeMiddleware)) {}

void Router::Use(Middleware middleware) {
  // On a view the middleware reaches only routes added later through it, since add() wraps a
  // handler once, when it is registered.
  if (view_) {
    routeMiddleware_.push_back(std::move(middleware));
    return;
  }
  tree_->Middlewares.push_back(std::move(middleware));
  // Entry was built from the earlier list and would otherwise miss the new middleware.
  tree_->rebuild();
}

Router Router::With(std::vector<Middleware> middlewares) const {
  // Works on a copy, so the view it was called on keeps its own list.
  std::vector<Middleware> all = routeMiddleware_;
  for (Middleware& m : middlewares) all.push_back(std::move(m));
  return Router(tree_, std::move(all));
}

void Router::Group(const std::function<void(Router&)>& fn) const {
  Router view = With(std::vector<Middleware>{});
  fn(view);
}

Handler Router::wrap(Handler handler) const {
  for (auto it = routeMiddleware_.rbegin(); it != routeMiddleware_.rend(); ++it) handler = (*it)(std::move(handler));
  return handler;
}

// If a later segment is bad, nodes already created stay in the tree, but without an endpoint they
// match nothing.
void Router::add(std::string_view method, std::string_view pattern, Handler handler, std::uint32_t id) const {
  if (pattern.empty() || pattern.front() != '/') {
    throw std::invalid_argument("route pattern must start with '/': " + std::string(pattern));
  }
  Endpoint ep{std::string(method), wrap(std::move(handler)), {}, id};
  Segments segs = splitPath(pattern);
  const bool catchAll = segs.back() == "*";
  if (catchAll) segs.pop_back();
  Node* n = &tree_->Root;
  for (std::string_view seg : segs) {
    if (seg.find('*') != std::string_view::npos) {
      throw std::invalid_argument("'*' must be the last segment of a route pattern: " + std::string(pattern));
    }
    if (seg.starts_with('{')) {
      // Fewer than three characters means there is no name between the braces.
      if (seg.size() < 3 || !seg.ends_with('}') ||
          seg.substr(1, seg.size() - 2).find_first_of("{}/") != std::string_view::npos) {
        throw std::invalid_argument("bad parameter in route pattern: " + std::string(pattern));
      }
      std::string key(seg.substr(1, seg.size() - 2));
      if (std::find(ep.ParamKeys.begin(), ep.ParamKeys.end(), key) != ep.ParamKeys.end()) {
        throw std::invalid_argument("repeated parameter in route pattern: " + std::string(pattern));
      }
      ep.ParamKeys.push_back(std::move(key));
      if (!n->Param) n->Param = std::make_unique<Node>();
      n = n->Param.get();
      continue;
    }
    if (seg.find_first_of("{}") != std::string_view::npos) {
      throw std::invalid_argument("a parameter must fill its whole segment: " + std::string(pattern));
    }
    auto it = n->Literals.find(seg);
    if (it == n->Literals.end()) it = n->Literals.emplace(std::string(seg), std::make_unique<Node>()).first;
    n = it->second.get();
  }
  if (catchAll) {
    // Comes last, as find() also adds the rest of the path after the other values.
    ep.ParamKeys.emplace_back("*");
    put(n->CatchAll, std::move(ep));
  } else {
    put(n->Here, std::move(ep));
  }
}

void Router::Method(std::string_view method, std::string_view pattern, Handler handler) const {
  if (!standardMethod(method)) throw std::invalid_argument("unknown HTTP method: " + std::string(method));
  const std::uint32_t id = nextRouteID();
  // Must come before note(), so that a pattern that throws is never listed.
  add(method, pattern, std::move(handler), id);
  tree_->note({std::string(method), std::string(pattern)}, id);
}

void Router::Get(std::string_view pattern, Handler handler) const { Method("GET", pattern, std::move(handler)); }
void Router::Post(std::string_view pattern, Handler handler) const { Method("POST", pattern, std::move(handler)); }
void Router::Handle(std::string_view pattern, Handler handler) const {
  const std::uint32_t id = nextRouteID();
  add("", pattern, std::move(handler), id);
  tree_->note({"", std::string(pattern)}, id);
}

void Router::Mount(std::string_view prefix, Handler sub) const {
  const std::uint32_t id = nextRouteID();
  mount(prefix, std::move(sub), id);
  std::string base(prefix);
  if (!base.ends_with('/')) base += '/';
  tree_->note({"", base + "*"}, id);
}

// The three entries of a mounted handler share the number of its one listing.
void Router::mount(std::string_view prefix, Handler sub, std::uint32_t id) const {
  // Runs sub on the part below the prefix: for "/admin/login" mounted at "/admin", "*" holds
  // "login" and RoutePath becomes "/login".
  Handler enter = [sub = std::move(sub)](Response& w, Request& r) {
    std::string saved = std::move(r.RoutePath);
    const std::string_view rest = r.Param("*");
    r.RoutePath.clear();
    r.RoutePath.reserve(rest.size() + 1);
    r.RoutePath.append("/").append(rest);
    // Needed for nested mounts. With "/api/v1" the outer mount captures "v1"; if that stayed, the
    // inner entry for the bare "/v1", which captures nothing, would build "/v1" again and not "/".
    // It follows the append because rest is a view of the value.
    r.SetParam("*", "");
    sub(w, r);
    r.RoutePath = std::move(saved);
  };
  std::string base(prefix);
  if (!base.ends_with('/')) {
    add("", base, enter, id);
    base += '/';
    // As a literal empty segment this also beats a parameter registered right below the prefix,
    // which the catch-all would not.
    add("", base, enter, id);
  }
  add("", base + "*", std::move(enter), id);
}

void Router::Mount(std::string_view prefix, const std::shared_ptr<Router>& sub) const {
  // Copied once, at mount time, into the tree that all handles of sub share.
  if (!sub->tree_->NotFound && tree_->NotFound) sub->tree_->NotFound = tree_->NotFound;
  mount(prefix, sub->AsHandler(), 0);
  // Sub-patterns bring their own leading '/', so "/v1/" is listed as "/v1".
  std::string base(prefix);
  while (base.ends_with('/')) base.pop_back();
  tree_->note({"", std::move(base)}, 0, sub->tree_);
}

std::vector<NumberedRoute> Router::NumberedRoutes() const {
  std::vector<NumberedRoute> out;
  tree_->list("", out);
  return out;
}

std::vector<Route> Router::Routes() const {
  std::vector<Route> out;
  for (NumberedRoute& numbered : NumberedRoutes()) out.push_back(std::move(numbered.Registered));
  return out;
}

void Router::NotFound(Handler handler) { tree_->NotFound = std::move(handler); }

void Router::operator()(Response& w, Request& r) const { tree_->Entry(w, r); }

Handler Router::AsHandler() const {
  // Captures the tree and not the Router, and reads Entry on each call, so middleware added later
  // applies here too.
  return [tree = tree_](Response& w, Request& r) { tree->Entry(w, r); };
}

}  // namespace tidewell::web
