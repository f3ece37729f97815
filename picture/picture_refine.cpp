#include "picture/picture_refine.h"

#include <algorithm>
#include <array>
#include <cstdlib>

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
  std::array<std::array<float, SPAN>, W> wx{};
  std::array<std::array<float, SPAN>, H> wy{};
  for (int p = 0; p < W; ++p)
    for (int d = -R; d <= R; ++d)
      wx[p][d + R] = p + d >= 0 && p + d < W ? EyeWeight(p, p + d, W) : 0;
  for (int p = 0; p < H; ++p)
    for (int d = -R; d <= R; ++d)
      wy[p][d + R] = p + d >= 0 && p + d < H ? EyeWeight(p, p + d, H) : 0;
  auto blur = [&](auto value) {
    std::vector<float> out(static_cast<size_t>(W) * H, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        float sum = 0;
        for (int dy = -R; dy <= R; ++dy)
          for (int dx = -R; dx <= R; ++dx)
            if (x + dx >= 0 && x + dx < W && y + dy >= 0 && y + dy < H)
              sum += wy[y][dy + R] * wx[x][dx + R] * value(x + dx, y + dy);
        out[static_cast<size_t>(y) * W + x] = sum;
      }
    return out;
  };
  std::vector<float> target =
      blur([&](int x, int y) { return light[static_cast<size_t>(y) * W + x]; });
  for (float& t : target) t = LstarOf(t);
  std::vector<float> seen =
      blur([&](int x, int y) { return FramePixel(frame, x, y) ? 1.0f : 0.0f; });
  std::vector<float> seenL(seen.size());
  for (size_t i = 0; i < seen.size(); ++i) seenL[i] = LstarOf(seen[i]);

  // The same weights with a zero either side, for a pair of pixels a step apart:
  // kx[p][q - p + R + 1], zero where q is out of the eye's reach of p.
  std::array<std::array<float, SPAN + 2>, W> kx{};
  std::array<std::array<float, SPAN + 2>, H> ky{};
  for (int p = 0; p < W; ++p)
    for (int k = 0; k < SPAN; ++k) kx[p][k + 1] = wx[p][k];
  for (int p = 0; p < H; ++p)
    for (int k = 0; k < SPAN; ++k) ky[p][k + 1] = wy[p][k];

  // The change of the squared error when pixel (x, y) changes by d and, if given, (x2, y2)
  // by -d; applied when `apply`. The inner loops test nothing but their bounds: a pixel the
  // change does not reach adds exactly nothing.
  auto cell = [&](int px, int py, float d, float w, bool apply) {
    const size_t i = static_cast<size_t>(py) * W + px;
    const float now = seen[i] + d * w, l = LstarOf(now);
    const float before = seenL[i] - target[i], after = l - target[i];
    if (apply) seen[i] = now, seenL[i] = l;
    return after * after - before * before;
  };
  auto change = [&](int x, int y, float d, int x2, int y2, bool apply) {
    float delta = 0;
    if (x2 < 0) {
      const int x0 = std::max(0, x - R), x1 = std::min(W - 1, x + R);
      const int y0 = std::max(0, y - R), y1 = std::min(H - 1, y + R);
      for (int py = y0; py <= y1; ++py)
        for (int px = x0; px <= x1; ++px)
          delta += cell(px, py, d, wy[py][y - py + R] * wx[px][x - px + R], apply);
      return delta;
    }
    const int x0 = std::max(0, std::min(x, x2) - R), x1 = std::min(W - 1, std::max(x, x2) + R);
    const int y0 = std::max(0, std::min(y, y2) - R), y1 = std::min(H - 1, std::max(y, y2) + R);
    for (int py = y0; py <= y1; ++py)
      for (int px = x0; px <= x1; ++px)
        delta += cell(px, py, d,
                      ky[py][y - py + R + 1] * kx[px][x - px + R + 1] -
                          ky[py][y2 - py + R + 1] * kx[px][x2 - px + R + 1],
                      apply);
    return delta;
  };
  // A pass looks again only at pixels near enough to a change of the pass before to see
  // its effect: the error near a pixel or its neighbours, within 2 R + 1 of it.
  std::vector<uint8_t> unsettled(static_cast<size_t>(W) * H, 1), next(unsettled.size());
  auto unsettle = [&](int cx, int cy) {
    constexpr int NEAR = 2 * R + 1;
    for (int y = std::max(0, cy - NEAR); y <= std::min(H - 1, cy + NEAR); ++y)
      for (int x = std::max(0, cx - NEAR); x <= std::min(W - 1, cx + NEAR); ++x)
        next[static_cast<size_t>(y) * W + x] = 1;
  };
  constexpr int PASSES = 8;
  for (int pass = 0; pass < PASSES; ++pass) {
    int changed = 0;
    std::fill(next.begin(), next.end(), 0);
    for (int y = dest.y; y < dest.y + dest.h; ++y)
      for (int x = dest.x; x < dest.x + dest.w; ++x) {
        if (!unsettled[static_cast<size_t>(y) * W + x]) continue;
        const bool lit = FramePixel(frame, x, y);
        const float d = lit ? -1.0f : 1.0f;
        float best = change(x, y, d, -1, -1, false);
        int bx = -1, by = -1;
        for (int ny = y - 1; ny <= y + 1; ++ny)
          for (int nx = x - 1; nx <= x + 1; ++nx) {
            if ((nx == x && ny == y) || !dest.Contains(nx, ny) || FramePixel(frame, nx, ny) == lit)
              continue;
            const float c = change(x, y, d, nx, ny, false);
            if (c < best) best = c, bx = nx, by = ny;
          }
        if (best >= -1e-3f) continue;
        change(x, y, d, bx, by, true);
        SetFramePixel(frame, x, y, !lit);
        if (bx >= 0) SetFramePixel(frame, bx, by, lit);
        unsettle(x, y);
        ++changed;
      }
    if (changed == 0) break;
    unsettled.swap(next);
  }
}

}  // namespace picture
