// The client's file types as the service reads them from the one list the client's build uses.
#include "webapp/webapp.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace tessarine::webapp {
namespace {

TEST(ClientFileTypes, AreTheClientsListAndNothingElse) {
  std::ifstream in(TESSARINE_SOURCE_DIR "/client/served-types.json");
  ASSERT_TRUE(in) << "client/served-types.json";
  auto listed = nlohmann::json::parse(in);
  ASSERT_FALSE(listed.empty());
  for (const auto& type : listed) EXPECT_TRUE(IsClientFileType(type.get<std::string>())) << type;
  for (std::string_view other : {"", "map", "jsx", "htm", "woff", "j", "s", "html,js", "ico "}) {
    EXPECT_FALSE(IsClientFileType(other)) << other;
  }
}

}  // namespace
}  // namespace tessarine::webapp
