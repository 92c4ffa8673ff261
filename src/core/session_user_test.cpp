// Role ranks and the user context.
#include "core/session_user.hpp"

#include <gtest/gtest.h>

namespace tessarine::core {
namespace {

// roles[r] has rank r + 1, so a user of rank 3 must pass for indexes 0 to 2 and fail for index 3.
// Rank 0 users fail all four.
TEST(SessionUserTest, HasRoleTable) {
  const char* roles[] = {"viewer", "editor", "manager", "admin"};
  struct Case {
    const char* userRole;
    int rank;  // 0: none of the four
  } users[] = {{"viewer", 1}, {"editor", 2}, {"manager", 3}, {"admin", 4},
               {"", 0},       {"Admin", 0},  {"owner", 0}};
  for (const auto& u : users) {
    SessionUser user{.Role = u.userRole};
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(user.HasRole(roles[r]), u.rank >= r + 1) << u.userRole << " vs " << roles[r];
    }
    // An unknown role is refused even to the user whose own Role is that same text, here "owner".
    EXPECT_FALSE(user.HasRole("owner")) << u.userRole;
    EXPECT_FALSE(user.HasRole("")) << u.userRole;
    EXPECT_EQ(user.IsViewer(), u.rank >= 1);
    EXPECT_EQ(user.IsEditor(), u.rank >= 2);
    EXPECT_EQ(user.IsManager(), u.rank >= 3);
    EXPECT_EQ(user.IsAdmin(), u.rank == 4);
  }
}

// EmailVerified and Iid are filled in too, so the exact text proves that they are left out and
// that the member order holds.
TEST(SessionUserTest, JsonHoldsOnlyTheFourMembers) {
  SessionUser u{"id1", "Ann", "admin", "ann@example.com", true, "google-sub"};
  EXPECT_EQ(ToJSON(u).dump(),
            R"({"id":"id1","name":"Ann","role":"admin","email":"ann@example.com"})");
  EXPECT_EQ(ToJSON(SessionUser()).dump(), R"({"id":"","name":"","role":"","email":""})");
}

// The child context must answer for its own user and for the parent's value, while the parent
// itself stays without a user.
TEST(SessionUserTest, ContextCarriesUserAndParentValues) {
  static const ContextKey other{"other"};
  Context parent = Context().With(&other, 42);
  Context child = WithUserContext(SessionUser{.Id = "u1"}, parent);
  // ASSERT rather than EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(SessionUserFromContext(child), nullptr);
  EXPECT_EQ(SessionUserFromContext(child)->Id, "u1");
  ASSERT_NE(child.Get<int>(&other), nullptr);
  EXPECT_EQ(*child.Get<int>(&other), 42);
  EXPECT_EQ(SessionUserFromContext(parent), nullptr);
  EXPECT_EQ(SessionUserFromContext(Context()), nullptr);
}

}  // namespace
}  // namespace tessarine::core
