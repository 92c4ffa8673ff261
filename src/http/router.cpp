// Router: a segment trie per router, with backtracking from literals to parameters, mounts
// and catch-alls.
#include "http/router.hpp"

#include <boost/container/small_vector.hpp>
#include <stdexcept>

#include "core/util.hpp"

namespace tessarine::http {

// The path consumed so far leads to this node, which may carry handlers, a mount and children all
// at once; walk ranks them. A non-empty handlers map makes it an endpoint, whatever the methods in
// it. All patterns with a parameter at this place share the one param child.
struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> param;
  std::string paramName;
  std::unique_ptr<Node> catchAll;
  std::map<std::string, Endpoint, std::less<>> handlers;  // by method
  std::shared_ptr<Router> mount;
};

namespace {

// Held inline: splitting a request's path allocates nothing for usual depths.
using Segments = boost::container::small_vector<std::string_view, 12>;

// "/a/b/" -> {"a", "b", ""}; "/" -> {""}; "" -> {""}.
Segments segments(std::string_view path) {
  // Only one leading slash is dropped and later empty segments survive, so "/g/" gives {"g", ""}
  // and differs from "/g". The views point into path, whose characters must outlive the result.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  Segments out;
  for (size_t start = 0;;) {
    size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

struct Match {
  enum Kind { kNone, kEndpoint, kMount } kind = kNone;
  // Untyped because Node is private to Router and cannot be named here; dispatch and find cast it
  // back.
  const void* node = nullptr;  // Router::Node*
  std::string rest;            // for kMount: the path the sub-router sees
  std::vector<std::pair<std::string, std::string>> params;
};

void notFound(Response& res) {
  res.status = 404;
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  res.body = "404 page not found\n";
}

}  // namespace

Router::Router() : root_(std::make_unique<Node>()) {}
Router::~Router() = default;

void Router::Use(Middleware middleware) {
  middleware_.push_back(std::move(middleware));
  // The steps refer to this router (which never moves: it cannot be copied or moved).
  chain_.assign(middleware_.size() + 1, Handler());
  // rq.path is read when this step runs, so a path changed by middleware is the one that gets
  // routed.
  chain_.back() = [this](Request& rq, Response& rs) { dispatch(rq, rs, rq.path); };
  for (size_t k = 0; k < middleware_.size(); ++k) {
    chain_[k] = [this, k](Request& rq, Response& rs) { middleware_[k](rq, rs, chain_[k + 1]); };
  }
}

namespace {
// Follows the pattern down from node, creating what is missing, and returns the node where it ends
// for Handle or Mount to fill. A node without handlers or a mount matches nothing by itself.
template <class NodeT>
NodeT* insert(NodeT* node, std::string_view pattern) {
  auto segs = segments(pattern);
  for (size_t i = 0; i < segs.size(); ++i) {
    std::string_view seg = segs[i];
    // A "*" is a catch-all only as the last segment; earlier in a pattern it is stored as a
    // literal.
    if (seg == "*" && i + 1 == segs.size()) {
      if (!node->catchAll) node->catchAll = std::make_unique<NodeT>();
      return node->catchAll.get();
    }
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
      std::string name(seg.substr(1, seg.size() - 2));
      if (!node->param) {
        node->param = std::make_unique<NodeT>();
        node->paramName = name;
      } else if (node->paramName != name) {
        // With one param child per node, "/{id}/a" followed by "/{key}/b" is refused, as walk
        // could report only one of the two names.
        throw std::logic_error("router: conflicting parameter names at " + std::string(pattern));
      }
      node = node->param.get();
      continue;
    }
    auto it = node->literals.find(seg);
    if (it == node->literals.end()) {
      it = node->literals.emplace(std::string(seg), std::make_unique<NodeT>()).first;
    }
    node = it->second.get();
  }
  return node;
}
}  // namespace

void Router::Handle(std::string_view method, std::string_view pattern, Endpoint endpoint) {
  Node* node = insert(root_.get(), pattern);
  endpoint.route = std::string(pattern);
  // Registering the same method and pattern again replaces the earlier endpoint.
  node->handlers.insert_or_assign(std::string(method), std::move(endpoint));
}

void Router::Mount(std::string_view prefix, std::shared_ptr<Router> sub) {
  Node* node = insert(root_.get(), prefix);
  if (node->mount) throw std::logic_error("router: two mounts at " + std::string(prefix));
  // Done after the check for a second mount, so a refused sub-router keeps its route names. Routes
  // added to sub later would still match, but without the prefix in their names.
  sub->prefixRoutes(prefix);
  node->mount = std::move(sub);
}

void Router::prefixRoutes(std::string_view prefix) {
  std::string p(prefix);
  if (!p.empty() && p.back() == '/') p.pop_back();
  // Every endpoint below, through the mounts under this router too: they were mounted
  // (and given their own prefixes) before this one is.
  auto visit = [&p](auto& self, Node* node) -> void {
    // Under the prefix "/{id}", the route "/" becomes "/{id}" and "/content" becomes
    // "/{id}/content".
    for (auto& [method, e] : node->handlers) e.route = e.route == "/" ? p : p + e.route;
    for (auto& [seg, child] : node->literals) self(self, child.get());
    if (node->param) self(self, node->param.get());
    if (node->catchAll) self(self, node->catchAll.get());
    if (node->mount) node->mount->prefixRoutes(p);
  };
  visit(visit, root_.get());
}

namespace {

// Matches the segments from i on, depth first and without looking at the method: a node holding
// only other methods' handlers still ends the search, which is how dispatch comes to answer 405.
// When it returns false, params is as it was before the call.
template <class NodeT>
bool walk(const NodeT* node, const Segments& segs, size_t i, Match& m) {
  if (i == segs.size()) {
    if (!node->handlers.empty()) {
      m.kind = Match::kEndpoint;
      m.node = node;
      return true;
    }
    if (node->mount) {
      m.kind = Match::kMount;
      m.node = node;
      m.rest = "/";
      return true;
    }
    if (node->catchAll && !node->catchAll->handlers.empty()) {
      m.kind = Match::kEndpoint;
      m.node = node->catchAll.get();
      return true;
    }
    return false;
  }
  std::string_view seg = segs[i];
  // A dead end below the literal falls back to the choices after it: with "/list/all" and "/{id}",
  // the path "/list" finds no handlers on the literal node and then matches id=list.
  if (auto it = node->literals.find(seg); it != node->literals.end()) {
    if (walk(it->second.get(), segs, i + 1, m)) return true;
  }
  if (node->param && !seg.empty()) {
    m.params.emplace_back(node->paramName, std::string(seg));
    if (walk(node->param.get(), segs, i + 1, m)) return true;
    m.params.pop_back();
  }
  // A mount is final: the sub-router is not asked whether it knows the path, so a miss inside it
  // does not come back to a catch-all higher up. With a mount at "/view/api", "/view/api/app/init"
  // arrives here with i = 2 and rest becomes "/app/init".
  if (node->mount) {
    m.kind = Match::kMount;
    m.node = node;
    m.rest.clear();
    for (size_t k = i; k < segs.size(); ++k) {
      m.rest += '/';
      m.rest += segs[k];
    }
    return true;
  }
  if (node->catchAll && !node->catchAll->handlers.empty()) {
    m.kind = Match::kEndpoint;
    m.node = node->catchAll.get();
    return true;
  }
  return false;
}

}  // namespace

void Router::dispatch(Request& req, Response& res, std::string_view path) const {
  // The route the head check found (BodyRuleFor, on this router, for this very request).
  if (req.routeFound && req.routeFound->router == this && path.data() == req.path.data() &&
      req.routeFound->path == req.path && req.routeFound->method == req.method) {
    // Moved out and cleared before the handler runs, so the found route is used once.
    const Request::RouteFound found = std::move(*req.routeFound);
    req.routeFound.reset();
    for (const auto& p : found.params) req.params.push_back(p);
    req.route = found.endpoint->route;
    found.endpoint->handler(req, res);
    return;
  }
  Match m;
  if (!walk(root_.get(), segments(path), 0, m)) {
    notFound(res);
    return;
  }
  const Node* node = static_cast<const Node*>(m.node);
  for (auto& p : m.params) req.params.push_back(std::move(p));
  if (m.kind == Match::kMount) {
    // The sub-router appends its parameters after this level's. Its path is m.rest, not req.path,
    // so the shortcut above does not apply there.
    node->mount->dispatch(req, res, m.rest);
    return;
  }
  auto it = node->handlers.find(req.method);
  if (it == node->handlers.end()) {
    res.status = 405;
    return;
  }
  req.route = it->second.route;
  it->second.handler(req, res);
}

// Has to match exactly as dispatch does, since dispatch uses the result in place of its own walk.
// params may have grown even when the result is nullptr.
const Endpoint* Router::find(const Request& req, std::string_view path,
                             std::vector<std::pair<std::string, std::string>>& params) const {
  Match m;
  if (!walk(root_.get(), segments(path), 0, m)) return nullptr;
  const Node* node = static_cast<const Node*>(m.node);
  for (auto& p : m.params) params.push_back(std::move(p));
  if (m.kind == Match::kMount) return node->mount->find(req, m.rest, params);
  auto it = node->handlers.find(req.method);
  return it == node->handlers.end() ? nullptr : &it->second;
}

BodyRule Router::BodyRuleFor(const Request& req) const {
  std::vector<std::pair<std::string, std::string>> params;
  const Endpoint* e = find(req, req.path, params);
  if (e == nullptr) return {};
  // Kept for the dispatch of this request, which then walks the routes no more.
  req.routeFound = Request::RouteFound{this, req.method, req.path, e, std::move(params)};
  // Without an admits check the body is read. The parameters found are in routeFound at this point
  // and have not been added to req.params.
  return BodyRule{.limit = e->bodyLimit, .read = !e->admits || e->admits(req)};
}

void Router::Serve(Request& req, Response& res) const {
  // The chain is empty until Use is first called.
  if (chain_.empty()) return dispatch(req, res, req.path);
  chain_.front()(req, res);
}

}  // namespace tessarine::http
