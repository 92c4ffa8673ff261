// A service with users in its database and signed-in clients for them, for the team,
// workbook, content and recent-item tests: short helpers to call the API and to read the
// rows it leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/session_user.hpp"
#include "db/db.hpp"
#include "db/user.hpp"
#include "support/test_service.hpp"

namespace tessarine::testing {

using JsonValue = nlohmann::json;

// A user with an account row and a signed-in browser.
struct Actor {
  core::SessionUser user;
  std::unique_ptr<HttpClient> client;

  const std::string& id() const { return user.Id; }
  // Guarded routes check the CSRF header on every method, as the client sends it.
  HttpResponse Get(const std::string& path) { return client->RequestWithCSRF("GET", path); }
  HttpResponse Post(const std::string& path, const JsonValue& body) {
    return client->PostJSON(path, body);
  }
  HttpResponse Delete(const std::string& path) { return client->RequestWithCSRF("DELETE", path); }
};

class Workspace {
 public:
  explicit Workspace(TestServiceOptions options = {}) : svc_(std::move(options)) {}

  TestService& svc() { return svc_; }
  db::Database& db() { return *svc_.Service().runtime().db; }

  // Inserts an account with the system role `role` and signs a client in as that user.
  Actor NewUser(const std::string& name, const std::string& role) {
    db::User u;
    u.Name = name;
    u.Email = name + "@example.test";
    u.Role = role;
    db::Insert(db().Root(), u);
    Actor a;
    a.user = core::SessionUser{u.Id, u.Name, u.Role, u.Email};
    a.client = std::make_unique<HttpClient>(svc_.Client());
    SignIn(*a.client, svc_, a.user);
    return a;
  }

  // Rows of `sql`, each as a list of column texts ("NULL" for null).
  std::vector<std::vector<std::string>> Rows(const std::string& sql, const db::Params& params = {}) {
    std::vector<std::vector<std::string>> out;
    db().Root().Query(sql, params, [&](const db::Row& row) {
      std::vector<std::string> cols;
      for (int i = 0; i < row.Size(); ++i) cols.push_back(row.IsNull(i) ? "NULL" : row.Text(i));
      out.push_back(std::move(cols));
    });
    return out;
  }
  int64_t Count(const std::string& sql, const db::Params& params = {}) {
    int64_t n = 0;
    db().Root().Query(sql, params, [&](const db::Row& row) { n = row.Int(0); });
    return n;
  }
  // The one text value of `sql`, or "NULL".
  std::string Text(const std::string& sql, const db::Params& params = {}) {
    std::string v = "<no row>";
    db().Root().Query(sql, params,
                      [&](const db::Row& row) { v = row.IsNull(0) ? "NULL" : row.Text(0); });
    return v;
  }

 private:
  TestService svc_;
};

// The "data" of a successful reply (fails the test otherwise).
inline JsonValue Data(const HttpResponse& r) {
  EXPECT_EQ(r.status, 200) << r.body.substr(0, 500);
  auto j = JsonValue::parse(r.body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("data")) {
    ADD_FAILURE() << "no data: " << r.body.substr(0, 500);
    return JsonValue();
  }
  return j["data"];
}

// The code of a refusal (status 400 expected), or "<status N>" when the reply is no Message.
inline std::string Code(const HttpResponse& r) {
  auto j = JsonValue::parse(r.body, nullptr, false);
  if (r.status != 400 || j.is_discarded() || !j.is_object() || j.contains("data")) {
    return "<status " + std::to_string(r.status) + "> " + r.body.substr(0, 200);
  }
  return j.value("code", "");
}

inline std::string MessageText(const HttpResponse& r) {
  auto j = JsonValue::parse(r.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return "";
  return j.value("message", "");
}

}  // namespace tessarine::testing
