// Placing a window beside its parent: each rule of PlaceBeside on a table of screens.
#include "desktop/placement.hpp"

#include <gtest/gtest.h>

namespace tessarine::desktop {
namespace {

// Every row places an 800 by 600 child with gap 8, step 28 and keepTop 40. In the centred row the
// pair needs 400 + 8 + 800 = 1208 of 1280 pixels, so it starts at 36: the parent moves 36 - 440 =
// -404 and the child lands at 444.
TEST(PlaceBeside, BesideThenThePairCentredThenAgainstAnEdge) {
  const Rect wide{0, 32, 1920, 1048};   // a panel on top
  const Rect small{0, 32, 1280, 768};
  const Rect tiny{0, 0, 1024, 768};
  // Sibling 7 asks for x 968 + 196 = 1164, held to 1920 - 800 = 1120. Its y of 623 would pass the
  // lowest top, 480, so it steps up to 427 - 196 = 231.
  struct Case {
    const char* what;
    Rect area, parent;
    int sibling;
    Placement want;
  } cases[] = {
      {"room on the right", wide, {560, 427, 400, 250}, 0, {{968, 427, 800, 600}, 0}},
      {"room on the left only", wide, {1200, 300, 400, 250}, 0, {{392, 300, 800, 600}, 0}},
      {"moved up to fit", wide, {100, 900, 400, 250}, 0, {{508, 480, 800, 600}, 0}},
      {"the pair centred, the parent moved", small, {440, 291, 400, 250}, 0,
       {{444, 200, 800, 600}, -404}},
      {"a second child steps down and right", wide, {560, 427, 400, 250}, 1,
       {{996, 455, 800, 600}, 0}},
      {"a later child stays inside, stepping up", wide, {560, 427, 400, 250}, 7,
       {{1120, 231, 800, 600}, 0}},
      {"no room at all: against the far edge, the title kept", tiny, {300, 259, 400, 250}, 0,
       {{224, 168, 800, 600}, 0}},
      {"no room, the parent on the right: the left edge", tiny, {600, 100, 400, 250}, 0,
       {{0, 140, 800, 600}, 0}},
  };
  for (const Case& c : cases) {
    Placement got = PlaceBeside(c.area, c.parent, 800, 600, 8, c.sibling, 28, 40);
    EXPECT_EQ(got.child, c.want.child)
        << c.what << ": " << got.child.x << "," << got.child.y << " " << got.child.w << "x"
        << got.child.h;
    EXPECT_EQ(got.parentDx, c.want.parentDx) << c.what;
    // Beside means not over: except when there is no room at all, the two do not overlap.
    Rect parent = c.parent;
    // Overlap is judged where the parent ends up; at its old x of 440 the centred row would fail.
    parent.x += got.parentDx;
    bool overlap = got.child.x < parent.right() && parent.x < got.child.right() &&
                   got.child.y < parent.bottom() && parent.y < got.child.bottom();
    // The tiny screen is exempt: 1024 is less than 1208.
    if (c.area.w >= parent.w + 8 + 800) EXPECT_FALSE(overlap) << c.what;
    EXPECT_GE(got.child.x, c.area.x) << c.what;
    EXPECT_LE(got.child.right(), c.area.right()) << c.what;
    EXPECT_GE(got.child.y, c.area.y) << c.what;
    EXPECT_LE(got.child.bottom(), c.area.bottom()) << c.what;
  }
}

// The lowest top is 480 - 600 = -120 and the rightmost x is -160, so both ranges are empty and
// clampInto returns their lower ends.
TEST(PlaceBeside, AWindowLargerThanTheAreaStartsAtItsCorner) {
  Placement got = PlaceBeside({0, 32, 640, 448}, {100, 100, 400, 250}, 800, 600, 8, 0, 28, 40);
  EXPECT_EQ(got.child.x, 0);
  EXPECT_EQ(got.child.y, 32);
}

}  // namespace
}  // namespace tessarine::desktop
