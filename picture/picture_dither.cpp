/*
 * Turns a picture's light values into the lit and unlit pixels of a packed frame, and corrects
 * frames already drawn. The threshold, matrix and diffusion functions set all 64 x 48 pixels,
 * whatever the frame held before; the outlining, widening, trimming and pattern passes read the
 * frame they are given, so they have to run after one that drew it. Pixel (x, y) sits at y * W + x
 * in the light and coverage vectors, which must hold W * H values. No state is kept between calls.
 */
#include "picture/picture_dither.h"

#include <algorithm>
#include <utility>

#include "picture/picture_matrices.h"
#include "picture/picture_tone.h"

namespace picture {

namespace {
constexpr int W = FRAME_WIDTH, H = FRAME_HEIGHT;
// Bayer's matrix at pixel (x, y): the light, 0 to 1, above which the pixel is lit.
float BayerLevel(int x, int y) { return (BAYER[y % BAYER_SIDE][x % BAYER_SIDE] + 0.5f) / 64; }
}  // namespace

void Threshold(PackedFrame& frame, const std::vector<float>& light, float split) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      SetFramePixel(frame, x, y, light[static_cast<size_t>(y) * W + x] >= split);
}

void ThresholdBelow(PackedFrame& frame, const std::vector<float>& light, float split, Rect dest,
                    std::span<const uint8_t> rgba) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      // Unlit borders and transparent pixels may be as dark as a line, so light alone cannot tell
      // them apart: `dest` rules out the first, the alpha byte at i * 4 + 3 the second.
      SetFramePixel(frame, x, y, light[i] < split && dest.Contains(x, y) && rgba[i * 4 + 3] > 0);
    }
}

void ThresholdArt(PackedFrame& frame, const std::vector<float>& light,
                  const std::vector<float>& alpha, float opaque, bool split, float threshold,
                  bool below) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      bool lit = alpha[i] >= opaque;
      if (lit && split) {
        // Dividing by the coverage undoes the darkening of a partly covered pixel: light 0.3 at
        // coverage 0.6 is art of lightness 0.5. `opaque` must be above 0, or a pixel without
        // coverage would get here and divide by zero.
        const float own = std::min(1.0f, light[i] / alpha[i]);
        lit = below ? own < threshold : own >= threshold;
      }
      SetFramePixel(frame, x, y, lit);
    }
}

int OutlineArt(PackedFrame& frame, const std::vector<float>& coverage, float opaque, Rect dest) {
  auto art = [&](int x, int y) { return coverage[static_cast<size_t>(y) * W + x] >= opaque; };
  std::vector<std::pair<int, int>> rim;
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      if (!art(x, y) || FramePixel(frame, x, y)) continue;
      // A neighbour outside `dest` is not looked at, so art cut off by the edge of `dest` gets no
      // outline there. `dest` must lie within the frame, as `art` indexes the coverage unchecked.
      const bool onField =
          (x > dest.x && !art(x - 1, y)) || (x + 1 < dest.x + dest.w && !art(x + 1, y)) ||
          (y > dest.y && !art(x, y - 1)) || (y + 1 < dest.y + dest.h && !art(x, y + 1));
      if (onField) rim.emplace_back(x, y);
    }
  for (const auto& [x, y] : rim) SetFramePixel(frame, x, y, true);
  return static_cast<int>(rim.size());
}

void WidenInRows(PackedFrame& wider, const PackedFrame& lines) {
  auto lit = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < W && y < H && FramePixel(lines, x, y);
  };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (!FramePixel(wider, x, y) || FramePixel(lines, x, y)) continue;
      // The neighbours are read from `lines`, not from `wider`, so a kept pixel cannot keep the
      // next one. With `lines` lit at 10 and `wider` at 9 to 13, 9 to 11 stay and 12 and 13 go
      // out.
      SetFramePixel(wider, x, y, lit(x - 1, y) || lit(x + 1, y));
    }
}

void TrimRims(PackedFrame& frame, const std::vector<float>& coverage, float solid, float rim) {
  auto covered = [&](int x, int y) {
    // Outside the frame counts as uncovered, so a pixel on the frame's border is never a core.
    return x >= 0 && y >= 0 && x < W && y < H && coverage[static_cast<size_t>(y) * W + x] >= solid;
  };
  // Cores come from the coverage alone and are found before the frame is touched, so unlighting
  // one pixel does not change the verdict on the next. A solid 3 x 3 block has one core, its
  // centre.
  std::vector<uint8_t> core(static_cast<size_t>(W) * H, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      bool all = true;
      for (int dy = -1; dy <= 1 && all; ++dy)
        for (int dx = -1; dx <= 1 && all; ++dx) all = covered(x + dx, y + dy);
      core[static_cast<size_t>(y) * W + x] = all;
    }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (!FramePixel(frame, x, y) || coverage[static_cast<size_t>(y) * W + x] >= rim) continue;
      bool nearCore = false;
      for (int ny = std::max(0, y - 2); ny <= std::min(H - 1, y + 2) && !nearCore; ++ny)
        for (int nx = std::max(0, x - 2); nx <= std::min(W - 1, x + 2) && !nearCore; ++nx)
          nearCore = core[static_cast<size_t>(ny) * W + nx] != 0;
      if (nearCore) SetFramePixel(frame, x, y, false);
    }
}

void OrderedBayer(PackedFrame& frame, const std::vector<float>& light) {
  // The levels run from 0.5 / 64 to 63.5 / 64, so light 0 is lit nowhere and light 1 everywhere.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      SetFramePixel(frame, x, y, light[static_cast<size_t>(y) * W + x] > BayerLevel(x, y));
}

// At a share of 0.25 the entries 0 to 15 pass, 15.5 / 64 being below it and 16.5 / 64 not: 16 of
// each 64 cells.
void KeepPattern(PackedFrame& frame, float share) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (FramePixel(frame, x, y)) SetFramePixel(frame, x, y, BayerLevel(x, y) < share);
}

void OrderedBlueNoise(PackedFrame& frame, const std::vector<float>& light) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      SetFramePixel(frame, x, y,
                    light[static_cast<size_t>(y) * W + x] >
                        (BLUE_NOISE[(y % BLUE) * BLUE + x % BLUE] + 0.5f) / BLUE_CELLS);
}

void Diffuse(PackedFrame& frame, std::vector<float>& values, Diffusion kind, bool serpentine,
             float clean) {
  auto at = [&](int x, int y) -> float& { return values[static_cast<size_t>(y) * W + x]; };
  // Copied before any error is spread, since `values` changes as the rows are worked; without
  // `clean` the copy is not needed and stays empty.
  const std::vector<float> own = clean > 0 ? values : std::vector<float>{};
  auto spread = [&](int x, int y, float amount) {
    // Error sent past the sides or the bottom is lost. No caller passes a row above the current
    // one, so y needs no lower bound.
    if (x >= 0 && x < W && y < H) at(x, y) += amount;
  };
  const bool atkinson = kind == Diffusion::ATKINSON;
  for (int y = 0; y < H; ++y) {
    const bool back = serpentine && y % 2 == 1;
    const int step = back ? -1 : 1;
    for (int i = 0; i < W; ++i) {
      const int x = back ? W - 1 - i : i;
      const float v = at(x, y);
      if (clean > 0) {
        const float mine = own[static_cast<size_t>(y) * W + x];
        if (mine <= clean || mine >= 1 - clean) {
          SetFramePixel(frame, x, y, mine >= 1 - clean);
          // Leaving here skips the spreading, which is how the error that reached this pixel ends
          // with it.
          continue;
        }
      }
      const bool lit = v >= 0.5f;
      SetFramePixel(frame, x, y, lit);
      // For v = 0.7 the pixel is lit and e is -0.3, darkening the neighbours. Atkinson hands six
      // of them -0.0375 each, three quarters of the error; Floyd-Steinberg's sixteenths add up to
      // all of it.
      const float e = v - (lit ? 1.0f : 0.0f);
      if (atkinson) {
        // Multiplying by `step` mirrors the offsets on a backward row, so the error still goes to
        // pixels not yet visited.
        for (auto [dx, dy] : {std::pair{1, 0}, {2, 0}, {-1, 1}, {0, 1}, {1, 1}, {0, 2}})
          spread(x + dx * step, y + dy, e / 8);
      } else {
        spread(x + step, y, e * 7 / 16);
        spread(x - step, y + 1, e * 3 / 16);
        spread(x, y + 1, e * 5 / 16);
        spread(x + step, y + 1, e * 1 / 16);
      }
    }
  }
}

}  // namespace picture
