// Where a window opened from another window goes: beside its parent inside the screen's work
// area, not over it. A decision on rectangles alone, tested without a display.
#pragma once

namespace tessarine::desktop {

// A rectangle on the screen in pixels; for windows, the outer one (with its frame).
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int right() const { return x + w; }
  int bottom() const { return y + h; }
  bool operator==(const Rect&) const = default;
};

struct Placement {
  Rect child;       // where the new window goes (outer rectangle)
  int parentDx = 0;  // how far the parent moves sideways to make room (0: it stays)
};

// Places a `childW` × `childH` window opened from `parent` in `workArea`, `gap` pixels apart:
//  1. beside the parent, on its right, else on its left, when the work area has room there;
//  2. else, when the work area is wide enough for both side by side, the pair is centred in
//     it: the parent moves sideways as far as needed and the child goes on its right;
//  3. else the child goes against the work area's edge farther from the parent's middle and
//     leaves the parent's top `keepTop` pixels (its title) uncovered where the height allows.
// Vertically the child starts level with the parent, moved up as far as needed to fit.
// `sibling` counts the windows this parent opened before that are still open: each later one
// is put `step` pixels down (up, where down leaves the work area) and to the right, so that
// windows opened together do not hide one another's titles, staying inside the work area. The child never leaves the work area unless it is
// larger than it (then its top left corner is the work area's).
Placement PlaceBeside(Rect workArea, Rect parent, int childW, int childH, int gap, int sibling,
                      int step, int keepTop);

}  // namespace tessarine::desktop
