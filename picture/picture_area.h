// The part of the 64 x 48 frame a picture's fit gives it.
#pragma once

namespace picture {

struct Rect {
  int x, y, w, h;
  bool Contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

}  // namespace picture
