// Placing a window beside the one it was opened from.
#include "desktop/placement.hpp"

#include <algorithm>

namespace tessarine::desktop {

namespace {

// `v` moved into [lo, hi], or lo when the range is empty (a window larger than the area).
int clampInto(int v, int lo, int hi) { return hi < lo ? lo : std::clamp(v, lo, hi); }

}  // namespace

Placement PlaceBeside(Rect area, Rect parent, int childW, int childH, int gap, int sibling,
                      int step, int keepTop) {
  Placement p;
  p.child.w = childW;
  p.child.h = childH;
  int lowestTop = area.bottom() - childH;
  int y = clampInto(parent.y, area.y, lowestTop);
  if (parent.right() + gap + childW <= area.right()) {
    p.child.x = parent.right() + gap;
  } else if (parent.x - gap - childW >= area.x) {
    p.child.x = parent.x - gap - childW;
  } else if (parent.w + gap + childW <= area.w) {
    int left = area.x + (area.w - (parent.w + gap + childW)) / 2;
    p.parentDx = left - parent.x;
    p.child.x = left + parent.w + gap;
  } else {
    bool rightHasMore = parent.x + parent.w / 2 - area.x < area.right() - (parent.x + parent.w / 2);
    p.child.x = rightHasMore ? area.right() - childW : area.x;
    y = clampInto(parent.y + keepTop, area.y, lowestTop);
  }
  p.child.x = clampInto(p.child.x + sibling * step, area.x, area.right() - childW);
  // Down the steps while they fit, else up them, so that each title stays in sight.
  int down = y + sibling * step, up = y - sibling * step;
  p.child.y = down <= lowestTop ? down : up >= area.y ? up : clampInto(down, area.y, lowestTop);
  return p;
}

}  // namespace tessarine::desktop
