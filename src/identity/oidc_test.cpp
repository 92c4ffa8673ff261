// The pure parts of single sign-on: where a sign-in may return to, and the settings.
#include "identity/oidc.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tessarine::identity {
namespace {

TEST(OidcTest, ReturnsOnlyToAPathOfThisService) {
  struct Case {
    const char* given;
    const char* path;
  };
  const Case cases[] = {
      {"/team/", "/team/"},
      {"/workbook/x?tab=2#top", "/workbook/x?tab=2#top"},
      {"", "/"},
      {"team/", "/"},
      {"//evil.example/", "/"},
      {"/\\evil.example", "/"},
      {"https://evil.example/", "/"},
      {"/a\r\nSet-Cookie: x", "/"},
      {"/a\\b", "/"},
  };
  for (const auto& k : cases) EXPECT_EQ(SafeReturnPath(k.given), k.path) << k.given;
}

TEST(OidcTest, SettingsFromTheEnvironmentWithTheirDefaults) {
  core::Settings s;
  s.env = core::Environment({{"OIDC_ISSUER", "https://id.example"},
                             {"OIDC_CLIENT_ID", "bi"},
                             {"OIDC_ADMIN_GROUPS", " bi-admins , ops ,"}});
  OidcConfig c = OidcConfigFrom(s);
  EXPECT_TRUE(c.Enabled());
  EXPECT_EQ(c.Name, "Single sign-on");
  EXPECT_EQ(c.Scopes, "openid email profile");
  EXPECT_EQ(c.GroupsClaim, "groups");
  EXPECT_EQ(c.AdminGroups, (std::vector<std::string>{"bi-admins", "ops"}));
  EXPECT_TRUE(c.ClientSecret.empty());
  s.env =
      core::Environment(std::map<std::string, std::string>{{"OIDC_ISSUER", "https://id.example"}});
  EXPECT_FALSE(OidcConfigFrom(s).Enabled()) << "no client id";
}

}  // namespace
}  // namespace tessarine::identity
