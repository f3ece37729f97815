#include "picture/picture_refine.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "picture/picture_tone.h"

namespace picture {

namespace {

constexpr int W = FRAME_WIDTH, H = FRAME_HEIGHT;

// How an eye at a distance sees the screen, for refining a photograph's frame: each pixel's
// light spread by a Gaussian (3 pixels each side), the frame's edge pixels standing in for
// what lies beyond it. Measured by bench/picture-quality (which looks with a sigma of 1
// pixel), a sigma of 0.9 keeps a picture's shapes better (SSIM 0.780 against 0.773 at 1)
// for a little of its light (dE 3.35 against 3.24); 0.8 and below lose light fast.
constexpr int EYE_REACH = 3;
constexpr double EYE_SIGMA = 0.9;
constexpr std::array<float, 2 * EYE_REACH + 1> EYE = [] {
  std::array<double, 2 * EYE_REACH + 1> g{};
  double sum = 0;
  for (int d = -EYE_REACH; d <= EYE_REACH; ++d)
    sum += g[d + EYE_REACH] = Exp(-d * d / (2 * EYE_SIGMA * EYE_SIGMA));
  std::array<float, 2 * EYE_REACH + 1> out{};
  for (int i = 0; i < 2 * EYE_REACH + 1; ++i) out[i] = static_cast<float>(g[i] / sum);
  return out;
}();

// The share of pixel q's light that reaches pixel p through the eye's blur, along one side
// of the frame (length n): the kernel's weights whose offset, held at the edge, lands on q.
float EyeWeight(int p, int q, int n) {
  float w = 0;
  for (int d = -EYE_REACH; d <= EYE_REACH; ++d)
    if (std::clamp(p + d, 0, n - 1) == q) w += EYE[d + EYE_REACH];
  return w;
}

}  // namespace

void Refine(PackedFrame& frame, const std::vector<float>& light, Rect dest) {
  // The blur's weights by distance along each side, from each pixel: wx[p][q - p + R].
  constexpr int R = EYE_REACH, SPAN = 2 * R + 1;
  constexpr size_t N = static_cast<size_t>(W) * H;
  std::array<std::array<float, SPAN>, W> wx{};
  std::array<std::array<float, SPAN>, H> wy{};
  for (int p = 0; p < W; ++p)
    for (int d = -R; d <= R; ++d)
      wx[p][d + R] = p + d >= 0 && p + d < W ? EyeWeight(p, p + d, W) : 0;
  for (int p = 0; p < H; ++p)
    for (int d = -R; d <= R; ++d)
      wy[p][d + R] = p + d >= 0 && p + d < H ? EyeWeight(p, p + d, H) : 0;
  auto blur = [&](auto value, std::array<float, N>& out) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        float sum = 0;
        for (int dy = -R; dy <= R; ++dy)
          for (int dx = -R; dx <= R; ++dx)
            if (x + dx >= 0 && x + dx < W && y + dy >= 0 && y + dy < H)
              sum += wy[y][dy + R] * wx[x][dx + R] * value(x + dx, y + dy);
        out[static_cast<size_t>(y) * W + x] = sum;
      }
  };
  // What the search keeps, some 300 KB: on the heap, not the stack of a browser's worker.
  struct State {
    std::array<float, N> target, seen, seenL, error2;
    std::array<uint8_t, N> lit, unsettled, next;
    std::array<int, N> touched, looked;
    std::array<float, N * 9> swapValue;
    std::array<int, N * 9> swapTime;
  };
  const auto state = std::make_unique<State>();
  // The frame's pixels, one a byte, written back at the end.
  auto& lit = state->lit;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) lit[static_cast<size_t>(y) * W + x] = FramePixel(frame, x, y);
  // What the eye should see (L*), what it sees (light and L*), and the squared error of each.
  auto &target = state->target, &seen = state->seen, &seenL = state->seenL;
  auto& error2 = state->error2;
  blur([&](int x, int y) { return light[static_cast<size_t>(y) * W + x]; }, target);
  for (float& t : target) t = LstarOf(t);
  blur([&](int x, int y) { return lit[static_cast<size_t>(y) * W + x] ? 1.0f : 0.0f; }, seen);
  for (size_t i = 0; i < N; ++i) {
    seenL[i] = LstarOf(seen[i]);
    const float e = seenL[i] - target[i];
    error2[i] = e * e;
  }

  // The same weights with a zero either side, for a pair of pixels a step apart:
  // kx[p][q - p + R + 1], zero where q is out of the eye's reach of p.
  std::array<std::array<float, SPAN + 2>, W> kx{};
  std::array<std::array<float, SPAN + 2>, H> ky{};
  for (int p = 0; p < W; ++p)
    for (int k = 0; k < SPAN; ++k) kx[p][k + 1] = wx[p][k];
  for (int p = 0; p < H; ++p)
    for (int k = 0; k < SPAN; ++k) ky[p][k + 1] = wy[p][k];

  // The change of pixel i's squared error when what it sees changes by `by`.
  auto cell = [&](size_t i, float by) __attribute__((always_inline)) {
    const float after = LstarOf(seen[i] + by) - target[i];
    return after * after - error2[i];
  };
  // The change of the squared error when pixel (x, y) changes by d, cell by cell: the flip's
  // own terms, which a swap with a neighbour shares where the neighbour's light does not reach.
  std::array<float, SPAN * SPAN> flip{};
  auto flipChange = [&](int x, int y, float d) __attribute__((always_inline)) {
    const int x0 = std::max(0, x - R), x1 = std::min(W - 1, x + R);
    const int y0 = std::max(0, y - R), y1 = std::min(H - 1, y + R);
    float delta = 0;
    for (int py = y0; py <= y1; ++py)
      for (int px = x0; px <= x1; ++px) {
        const float t =
            cell(static_cast<size_t>(py) * W + px, d * (wy[py][y - py + R] * wx[px][x - px + R]));
        flip[static_cast<size_t>(py - y + R) * SPAN + (px - x + R)] = t;
        delta += t;
      }
    return delta;
  };
  // The same when (x, y) changes by d and (x2, y2), a step away, by -d: in the same order
  // as the cells are added up, each cell's term; the cells of (x, y) alone are the flip's,
  // and a cell neither reaches adds exactly nothing.
  auto swapChange = [&](int x, int y, float d, int x2, int y2) __attribute__((always_inline)) {
    const int x0 = std::max(0, std::min(x, x2) - R), x1 = std::min(W - 1, std::max(x, x2) + R);
    const int y0 = std::max(0, std::min(y, y2) - R), y1 = std::min(H - 1, std::max(y, y2) + R);
    float delta = 0;
    for (int py = y0; py <= y1; ++py) {
      const float ay = ky[py][y - py + R + 1], by = ky[py][y2 - py + R + 1];
      const bool nearY = py >= y2 - R && py <= y2 + R, ownY = py >= y - R && py <= y + R;
      for (int px = x0; px <= x1; ++px) {
        const bool near = nearY && px >= x2 - R && px <= x2 + R;
        if (!near) {
          if (ownY && px >= x - R && px <= x + R)
            delta += flip[static_cast<size_t>(py - y + R) * SPAN + (px - x + R)];
          continue;
        }
        const float w = ay * kx[px][x - px + R + 1] - by * kx[px][x2 - px + R + 1];
        delta += cell(static_cast<size_t>(py) * W + px, d * w);
      }
    }
    return delta;
  };
  // Makes the change: what each pixel it reaches sees, and its error.
  auto apply = [&](int x, int y, float d, int x2, int y2) {
    const bool pair = x2 >= 0;
    if (!pair) x2 = x, y2 = y;
    const int x0 = std::max(0, std::min(x, x2) - R), x1 = std::min(W - 1, std::max(x, x2) + R);
    const int y0 = std::max(0, std::min(y, y2) - R), y1 = std::min(H - 1, std::max(y, y2) + R);
    for (int py = y0; py <= y1; ++py)
      for (int px = x0; px <= x1; ++px) {
        const size_t i = static_cast<size_t>(py) * W + px;
        const float w = !pair ? wy[py][y - py + R] * wx[px][x - px + R]
                              : ky[py][y - py + R + 1] * kx[px][x - px + R + 1] -
                                    ky[py][y2 - py + R + 1] * kx[px][x2 - px + R + 1];
        seen[i] = seen[i] + d * w;
        seenL[i] = LstarOf(seen[i]);
        const float e = seenL[i] - target[i];
        error2[i] = e * e;
      }
  };
  // A pass looks again only at pixels near enough to a change of the pass before to see
  // its effect: the error near a pixel or its neighbours, within 2 R + 1 of it. Of those, a
  // pixel near which nothing changed since it was last looked at would come out as it did
  // then, unchanged, and is passed over. The changes are counted, and each pixel keeps the
  // count at its last look and at the last change near it.
  constexpr int NEAR = 2 * R + 1;
  auto &unsettled = state->unsettled, &next = state->next;
  auto &touched = state->touched, &looked = state->looked;
  unsettled.fill(1), touched.fill(1);
  int changes = 1;
  // A swap of two neighbours is the same change from either: its sum, the same cells added
  // in the same order, is kept with the count it was made at, and taken up again from the
  // other side while no change came near.
  auto& swapValue = state->swapValue;
  auto& swapTime = state->swapTime;
  constexpr int PASSES = 8;
  for (int pass = 0; pass < PASSES; ++pass) {
    int changed = 0;
    next.fill(0);
    for (int y = dest.y; y < dest.y + dest.h; ++y)
      for (int x = dest.x; x < dest.x + dest.w; ++x) {
        const size_t at = static_cast<size_t>(y) * W + x;
        if (!unsettled[at] || touched[at] <= looked[at]) continue;
        looked[at] = changes;
        const bool on = lit[at];
        const float d = on ? -1.0f : 1.0f;
        float best = flipChange(x, y, d);
        int bx = -1, by = -1;
        for (int ny = y - 1; ny <= y + 1; ++ny)
          for (int nx = x - 1; nx <= x + 1; ++nx) {
            if ((nx == x && ny == y) || !dest.Contains(nx, ny) ||
                lit[static_cast<size_t>(ny) * W + nx] == on)
              continue;
            const size_t there = static_cast<size_t>(ny) * W + nx;
            const int way = (ny - y + 1) * 3 + (nx - x + 1);
            float c;
            if (touched[there] <= swapTime[there * 9 + 8 - way]) {
              c = swapValue[there * 9 + 8 - way];
            } else {
              c = swapChange(x, y, d, nx, ny);
              swapValue[at * 9 + way] = c, swapTime[at * 9 + way] = changes;
            }
            if (c < best) best = c, bx = nx, by = ny;
          }
        if (best >= -1e-3f) continue;
        apply(x, y, d, bx, by);
        lit[at] = !on;
        if (bx >= 0) lit[static_cast<size_t>(by) * W + bx] = on;
        for (int py = std::max(0, y - NEAR); py <= std::min(H - 1, y + NEAR); ++py)
          for (int px = std::max(0, x - NEAR); px <= std::min(W - 1, x + NEAR); ++px)
            next[static_cast<size_t>(py) * W + px] = 1;
        ++changes;
        const int sx = bx < 0 ? x : bx, sy = by < 0 ? y : by;
        for (int py = std::max(0, std::min(y, sy) - NEAR);
             py <= std::min(H - 1, std::max(y, sy) + NEAR); ++py)
          for (int px = std::max(0, std::min(x, sx) - NEAR);
               px <= std::min(W - 1, std::max(x, sx) + NEAR); ++px)
            touched[static_cast<size_t>(py) * W + px] = changes;
        ++changed;
      }
    if (changed == 0) break;
    unsettled.swap(next);
  }
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x)
      SetFramePixel(frame, x, y, lit[static_cast<size_t>(y) * W + x]);
}

}  // namespace picture
