#include "picture/picture_matrices.h"

#include <algorithm>

#include "picture/picture_tone.h"

namespace picture {

extern constexpr uint8_t BAYER[BAYER_SIDE][BAYER_SIDE] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// Made by the void-and-cluster method (Ulichney) when the program is compiled, with the
// compile-time Exp: every target holds the same matrix.
extern constexpr std::array<uint8_t, BLUE_CELLS> BLUE_NOISE = [] {
  // The energy a one at (0, 0) gives each cell: a Gaussian of sigma 1.5, wrapping around.
  std::array<double, BLUE_CELLS> kernel{};
  for (int y = 0; y < BLUE; ++y)
    for (int x = 0; x < BLUE; ++x) {
      const int dx = std::min(x, BLUE - x), dy = std::min(y, BLUE - y);
      kernel[y * BLUE + x] = Exp(-(dx * dx + dy * dy) / (2 * 1.5 * 1.5));
    }
  std::array<bool, BLUE_CELLS> on{};
  std::array<double, BLUE_CELLS> energy{};
  auto flip = [&](int cell, bool value) {
    on[cell] = value;
    const int cx = cell % BLUE, cy = cell / BLUE;
    for (int y = 0; y < BLUE; ++y)
      for (int x = 0; x < BLUE; ++x)
        energy[y * BLUE + x] +=
            (value ? 1 : -1) * kernel[((y - cy + BLUE) % BLUE) * BLUE + (x - cx + BLUE) % BLUE];
  };
  // The tightest cluster among the ones (most energy), the largest void among the zeros.
  auto tightest = [&] {
    int best = -1;
    for (int c = 0; c < BLUE_CELLS; ++c)
      if (on[c] && (best < 0 || energy[c] > energy[best])) best = c;
    return best;
  };
  auto largestVoid = [&] {
    int best = -1;
    for (int c = 0; c < BLUE_CELLS; ++c)
      if (!on[c] && (best < 0 || energy[c] < energy[best])) best = c;
    return best;
  };
  // A first pattern of a tenth of the cells, by a fixed sequence, then evened out: the
  // tightest cluster moved to the largest void until it would go back where it was.
  uint32_t seed = 12345;
  int ones = 0;
  while (ones < BLUE_CELLS / 10) {
    seed = seed * 1103515245u + 12345u;
    const int c = static_cast<int>((seed >> 16) % BLUE_CELLS);
    if (!on[c]) flip(c, true), ++ones;
  }
  for (int guard = 0; guard < 10 * BLUE_CELLS; ++guard) {
    const int cluster = tightest();
    flip(cluster, false);
    const int hole = largestVoid();
    flip(hole, true);
    if (hole == cluster) break;
  }
  const std::array<bool, BLUE_CELLS> first = on;
  const std::array<double, BLUE_CELLS> firstEnergy = energy;
  std::array<uint8_t, BLUE_CELLS> rank{};
  // Ranks below the first pattern's count: its ones taken away, tightest cluster first.
  for (int r = ones - 1; r >= 0; --r) {
    const int c = tightest();
    flip(c, false);
    rank[c] = static_cast<uint8_t>(r);
  }
  // Ranks above: the largest void filled, one after another.
  on = first;
  energy = firstEnergy;
  for (int r = ones; r < BLUE_CELLS; ++r) {
    const int c = largestVoid();
    flip(c, true);
    rank[c] = static_cast<uint8_t>(r);
  }
  return rank;
}();

}  // namespace picture
