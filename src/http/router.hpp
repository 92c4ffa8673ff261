// The request router: routes by method and path pattern, mounted sub-routers, "{name}"
// parameters and "/*" catch-alls, with middleware around every request.
//
// Matching prefers, at each path segment, a literal segment over a parameter, then a mounted
// sub-router, then a catch-all. A path that reaches a route without a handler for its method
// is answered 405 (so OPTIONS preflights get 405); an unknown path is answered 404 with the
// plain text "404 page not found". A sub-router mounted at "/g" sees the rest of the path;
// its route "/" answers both "/g" and "/g/".
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/types.hpp"

namespace tessarine::http {

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Middleware runs in the order added, around every request this router dispatches.
  void Use(Middleware middleware);

  void Handle(std::string_view method, std::string_view pattern, Endpoint endpoint);
  void Get(std::string_view pattern, Endpoint e) { Handle("GET", pattern, std::move(e)); }
  void Post(std::string_view pattern, Endpoint e) { Handle("POST", pattern, std::move(e)); }
  void Delete(std::string_view pattern, Endpoint e) { Handle("DELETE", pattern, std::move(e)); }

  // Hands every request under `prefix` (any method) to `sub`.
  void Mount(std::string_view prefix, std::shared_ptr<Router> sub);
  // Creates a sub-router, lets `build` register its routes, mounts it at `prefix`.
  template <class Fn>
  void Route(std::string_view prefix, Fn&& build) {
    auto sub = std::make_shared<Router>();
    build(*sub);
    Mount(prefix, std::move(sub));
  }

  // Dispatches a request (middleware first). Thread-safe once routes are registered.
  void Serve(Request& req, Response& res) const;

  // How the route `req` reaches takes its body, from the request's head: its endpoint's
  // limit, and whether its check admits the request. A path without a route (answered
  // 404/405) takes the default limit. Middleware does not run. The endpoint found is kept in
  // `req` (routeFound), so that Serve does not look for it again. Thread-safe once routes
  // are registered.
  BodyRule BodyRuleFor(const Request& req) const;

 private:
  struct Node;
  // Puts `prefix` before the route of every endpoint of this router (Mount does).
  void prefixRoutes(std::string_view prefix);
  void dispatch(Request& req, Response& res, std::string_view path) const;
  // The endpoint of `req` at `path` (below this router), its path parameters appended to
  // `params`; nullptr when there is none.
  const Endpoint* find(const Request& req, std::string_view path,
                       std::vector<std::pair<std::string, std::string>>& params) const;

  std::unique_ptr<Node> root_;
  std::vector<Middleware> middleware_;
  // chain_[k] runs middleware k with chain_[k + 1] as its next step; the last dispatches.
  // Built by Use, so serving a request builds nothing.
  std::vector<Handler> chain_;
};

}  // namespace tessarine::http
