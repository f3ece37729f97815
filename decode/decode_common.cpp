// What the decoders share.
#include "decode/decode_common.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace decoders {

bool StartsWith(std::span<const uint8_t> file, const char* magic, size_t at) {
  const size_t n = std::strlen(magic);
  return file.size() >= at + n && std::memcmp(file.data() + at, magic, n) == 0;
}

UprightRow Upright(int o, int w, int h, int row) {
  switch (o) {
    case 2:
      return {w - 1, row, -1, 0};
    case 3:
      return {w - 1, h - 1 - row, -1, 0};
    case 4:
      return {0, h - 1 - row, 1, 0};
    case 5:
      return {row, 0, 0, 1};
    case 6:
      return {h - 1 - row, 0, 0, 1};
    case 7:
      return {h - 1 - row, w - 1, 0, -1};
    case 8:
      return {row, w - 1, 0, -1};
    default:
      return {0, row, 1, 0};
  }
}

StoredPart StoredPartOf(int o, int w, int h, int x0, int y0, int x1, int y1, int divisor) {
  // The turn maps a stored (x, y) to (ax x + bx y + cx, ay x + by y + cy), each of a and b 0
  // or +-1: it is undone from where it takes (0, 0), (1, 0) and (0, 1).
  auto upright = [&](int x, int y) {
    const UprightRow r = Upright(o, w, h, y);
    return std::pair{r.x + x * r.dx, r.y + x * r.dy};
  };
  const std::pair<int, int> c = upright(0, 0), a = upright(1, 0), b = upright(0, 1);
  const int cx = c.first, cy = c.second, ay = a.second - cy, bx = b.first - cx;
  const int ax = a.first - cx, by = b.second - cy;
  const bool swap = o >= 5;
  auto stored = [=](int X, int Y) {
    const int dx = X - cx, dy = Y - cy;
    return swap ? std::pair{dy * ay, dx * bx} : std::pair{dx * ax, dy * by};
  };
  const auto [sx0, sy0] = stored(x0, y0);
  const auto [sx1, sy1] = stored(x1 - 1, y1 - 1);
  const int d = std::max(1, divisor);
  return {std::min(sx0, sx1) / d * d, std::min(sy0, sy1) / d * d,
          std::min(w, (std::max(sx0, sx1) + d) / d * d),
          std::min(h, (std::max(sy0, sy1) + d) / d * d)};
}

}  // namespace decoders
