// Router matching: literals, parameters, mounts, catch-alls, 404 and 405.
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tessarine::http {
namespace {

// Builds a handler that answers with its name and then each path parameter in order, such as "get
// workbookId=w1". One body comparison thus checks both the route chosen and its parameters, and a
// parameter added twice would show.
Handler tag(std::string name) {
  return [name](Request& req, Response& res) {
    res.body = name;
    for (auto& [k, v] : req.params) res.body += " " + k + "=" + v;
  };
}

Request at(const char* method, const char* path) {
  Request req;
  req.method = method;
  req.path = path;
  return req;
}

// The routes overlap on purpose: the root catch-all competes with everything, "/view/api" carries
// both a literal child and a mount, and the workbook router has the literals "create" and "list"
// beside a parameter. Mounts nest three deep, so prefixes and parameters pass through several
// routers.
std::unique_ptr<Router> sample() {
  auto r = std::make_unique<Router>();
  r->Get("/", tag("index"));
  r->Get("/*", tag("static"));
  r->Post("/view/api/logout", tag("logout"));
  r->Route("/view/api", [](Router& api) {
    api.Get("/app/init", tag("init"));
    api.Route("/workbook", [](Router& wb) {
      wb.Post("/create", tag("create"));
      wb.Get("/list/team/{teamId}", tag("teamlist"));
      wb.Route("/{workbookId}", [](Router& one) {
        one.Get("/", tag("get"));
        one.Delete("/", tag("delete"));
        one.Get("/content", tag("content"));
      });
    });
  });
  return r;
}

// The neighbouring cases show where the search may fall back. "/view" exists only as a step
// towards longer routes, so the root catch-all answers it; "/view/api/nothing" has entered the
// mount and stays a 404. GET on "/view/api/workbook/create" is a 405, since the literal wins over
// the parameter even without a handler for the method.
TEST(RouterTest, Table) {
  auto r = sample();
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/", 200, "index"},
      {"GET", "/workbook/abc", 200, "static"},
      {"GET", "/assets/x.js", 200, "static"},
      {"GET", "/view", 200, "static"},
      {"POST", "/", 405, ""},
      {"POST", "/view/api/logout", 200, "logout"},
      {"GET", "/view/api/logout", 405, ""},
      {"GET", "/view/api/app/init", 200, "init"},
      {"OPTIONS", "/view/api/app/init", 405, ""},
      {"GET", "/view/api/nothing", 404, "404 page not found\n"},
      {"GET", "/view/api", 404, "404 page not found\n"},
      {"POST", "/view/api/workbook/create", 200, "create"},
      {"GET", "/view/api/workbook/create", 405, ""},
      {"GET", "/view/api/workbook/w1/content/", 404, "404 page not found\n"},
      {"GET", "/view/api/workbook/w1", 200, "get workbookId=w1"},
      {"GET", "/view/api/workbook/w1/", 200, "get workbookId=w1"},
      {"DELETE", "/view/api/workbook/w1", 200, "delete workbookId=w1"},
      {"GET", "/view/api/workbook/w1/content", 200, "content workbookId=w1"},
      {"POST", "/view/api/workbook/w1/content", 405, ""},
      {"GET", "/view/api/workbook/list/team/t9", 200, "teamlist teamId=t9"},
      {"GET", "/view/api/workbook/w1/nothing", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    // Served alone, and after the head check, which hands the route it found to the dispatch:
    // the same answer, path parameters once.
    for (bool headChecked : {false, true}) {
      Request req = at(c.method, c.path);
      // Called only for the route it leaves in req; the body rule itself is not looked at.
      if (headChecked) r->BodyRuleFor(req);
      Response res;
      r->Serve(req, res);
      EXPECT_EQ(res.status, c.status) << c.method << " " << c.path << " " << headChecked;
      EXPECT_EQ(res.body, c.body) << c.method << " " << c.path << " " << headChecked;
    }
  }
}

// A route handed over by the head check is used only for the request it was found for, by the
// router that found it.
TEST(RouterTest, AHandedOverRouteServesOnlyItsOwnRequest) {
  // Three ways for the kept route not to fit: another path, another method, another router. In
  // each the dispatch has to walk its own routes again.
  auto r = sample();
  auto other = sample();
  Request req = at("GET", "/view/api/workbook/w1");
  r->BodyRuleFor(req);
  ASSERT_TRUE(req.routeFound);
  req.path = "/view/api/workbook/w2/content";  // changed after the check
  Response res;
  r->Serve(req, res);
  // The kept route would have given "get workbookId=w1"; neither its handler nor its parameter may
  // show up here.
  EXPECT_EQ(res.body, "content workbookId=w2");

  Request moved = at("GET", "/view/api/workbook/w1");
  r->BodyRuleFor(moved);
  // The path still leads to the same node, so only the comparison of methods tells the two
  // endpoints apart.
  moved.method = "DELETE";
  Response deleted;
  r->Serve(moved, deleted);
  EXPECT_EQ(deleted.body, "delete workbookId=w1");

  Request elsewhere = at("GET", "/view/api/app/init");
  r->BodyRuleFor(elsewhere);
  Response init;
  other->Serve(elsewhere, init);
  EXPECT_EQ(init.body, "init");
}

// Each middleware writes a small letter before calling next and a capital after it. The first one
// added is the outermost, so the letters nest around the handler's "h".
TEST(RouterTest, MiddlewareRunsInOrderAroundTheHandler) {
  Router r;
  std::string trace;
  r.Use([&](Request& q, Response& s, const Handler& next) {
    trace += "a";
    next(q, s);
    trace += "A";
  });
  r.Use([&](Request& q, Response& s, const Handler& next) {
    trace += "b";
    next(q, s);
    trace += "B";
  });
  // Added after both Use calls, which makes no difference: the last step of the chain looks routes
  // up when a request arrives.
  r.Get("/x", [&](Request&, Response&) { trace += "h"; });
  Request req;
  req.method = "GET";
  req.path = "/x";
  Response res;
  r.Serve(req, res);
  EXPECT_EQ(trace, "abhBA");
}

}  // namespace
}  // namespace tessarine::http

namespace tessarine::http {
namespace {

// Checks the names that prefixRoutes builds up mount by mount. The innermost "/" becomes
// "/{workbookId}", then "/workbook/{workbookId}", then "/view/api/workbook/{workbookId}", which is
// why "w1" and "w1/" report the same route.
TEST(RouterTest, RequestsNameTheWholePatternOfTheirRoute) {
  auto r = sample();
  struct Case {
    const char* method;
    const char* path;
    const char* route;
  };
  const Case cases[] = {
      {"GET", "/", "/"},
      {"GET", "/assets/a.js", "/*"},
      {"POST", "/view/api/logout", "/view/api/logout"},
      {"GET", "/view/api/app/init", "/view/api/app/init"},
      {"GET", "/view/api/workbook/list/team/t1", "/view/api/workbook/list/team/{teamId}"},
      {"GET", "/view/api/workbook/w1", "/view/api/workbook/{workbookId}"},
      {"GET", "/view/api/workbook/w1/", "/view/api/workbook/{workbookId}"},
      {"GET", "/view/api/workbook/w1/content", "/view/api/workbook/{workbookId}/content"},
      {"POST", "/view/api/app/init", ""},  // 405: no route answered
      {"GET", "/view/api/nothing", ""},    // 404
  };
  for (const auto& c : cases) {
    Request req = at(c.method, c.path);
    Response res;
    r->Serve(req, res);
    EXPECT_EQ(req.route, c.route) << c.method << " " << c.path;
    // The head check's shortcut names it too.
    Request again = at(c.method, c.path);
    // A fresh request is used because the first already carries a route and parameters. For the
    // 405 and 404 cases the check finds no endpoint and keeps nothing, so Serve walks the routes
    // as before.
    r->BodyRuleFor(again);
    Response res2;
    r->Serve(again, res2);
    EXPECT_EQ(again.route, c.route) << "after BodyRuleFor: " << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace tessarine::http
