// The accounts of single sign-on, on both engines: found by the provider's subject, linked
// once by a verified e-mail address, made when new (the first one administers), refused when
// inactive or unverified, and made administrators by their groups.
#include "domain/external_accounts.hpp"

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "db/entity.hpp"
#include "db/user.hpp"
#include "domain/users.hpp"
#include "support/engines.hpp"
#include "support/test_service.hpp"

namespace tessarine::testing {
namespace {

TESSARINE_SUITE_ON_BOTH_ENGINES(ExternalAccountTest);

constexpr const char* kIssuer = "https://id.example.test";

domain::ExternalIdentity person(const std::string& name, bool verified = true) {
  domain::ExternalIdentity who;
  who.Issuer = kIssuer;
  who.Subject = "sub-" + name;
  who.Email = name + "@example.test";
  who.Name = "Person " + name;
  who.EmailVerified = verified;
  return who;
}

std::string codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const core::ApiError& e) {
    return e.message().Code;
  }
  return "";
}

TEST(ExternalAccountTest, FoundBySubjectLinkedByVerifiedAddressOrMade) {
  TestService svc;
  db::Database& database = *svc.Service().runtime().db;
  auto scope = domain::Scope::For(database, nullptr);
  auto count = [&](const std::string& sql) {
    int64_t n = 0;
    database.Root().Query(sql, {}, [&](const db::Row& r) { n = r.Int(0); });
    return n;
  };

  // The first account of an installation without an administrator administers.
  db::User ann = domain::ExternalUserLogin(scope, person("ann"));
  EXPECT_EQ(ann.Role, "admin");
  EXPECT_EQ(ann.Name, "Person ann");
  EXPECT_TRUE(ann.LastLoginDate.has_value());
  db::User bob = domain::ExternalUserLogin(scope, person("bob"));
  EXPECT_EQ(bob.Role, "editor");

  // Found again by the subject, even when the provider now gives another address.
  auto moved = person("ann");
  moved.Email = "ann.new@example.test";
  EXPECT_EQ(domain::ExternalUserLogin(scope, moved).Id, ann.Id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM `user`"), 2);

  // A local account of the same verified address is linked, once.
  db::User dana;
  dana.Name = "Dana";
  dana.Email = "dana@example.test";
  dana.Role = "editor";
  dana.Password = domain::encryptPassword("pw-secret-1");
  db::Insert(database.Root(), dana);
  EXPECT_EQ(domain::ExternalUserLogin(scope, person("dana")).Id, dana.Id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM `user_identity` WHERE `user_id` = '" + dana.Id + "'"), 1);
  // Another subject of the same provider cannot take that account by its address.
  auto impostor = person("dana");
  impostor.Subject = "sub-someone-else";
  EXPECT_EQ(codeOf([&] { domain::ExternalUserLogin(scope, impostor); }), "user_already_exists");

  struct Refusal {
    const char* what;
    domain::ExternalIdentity who;
    std::string code;
  };
  auto noMail = person("nomail");
  noMail.Email.clear();
  auto unverifiedBob = person("bob", false);
  unverifiedBob.Subject = "sub-bob-at-another-login";
  const Refusal refusals[] = {
      {"an unverified address of an existing account", unverifiedBob, "oidc_email_unverified"},
      {"an unverified new address", person("erin", false), "oidc_email_unverified"},
      {"no address", noMail, "oidc_email_missing"},
  };
  for (const auto& k : refusals) {
    EXPECT_EQ(codeOf([&] { domain::ExternalUserLogin(scope, k.who); }), k.code) << k.what;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM `user`"), 3);

  // Deactivated: refused at once.
  database.Root().Exec("UPDATE `user` SET `is_active` = ? WHERE `id` = ?", {false, bob.Id});
  EXPECT_EQ(codeOf([&] { domain::ExternalUserLogin(scope, person("bob")); }), "inactive_account");

  // Members of the administrators' groups administer from that sign-in on.
  auto boss = person("dana");
  boss.Admin = true;
  EXPECT_EQ(domain::ExternalUserLogin(scope, boss).Role, "admin");
}

}  // namespace
}  // namespace tessarine::testing
