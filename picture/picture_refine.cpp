#include "picture/picture_refine.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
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

// Four floats side by side, and four ints.
typedef float F4 __attribute__((vector_size(16)));
typedef int I4 __attribute__((vector_size(16)));

// Vectors are passed by reference: by value they would change the calling convention of
// targets whose vector unit is optional (32-bit x86).
[[gnu::always_inline]] inline void Load4(F4& v, const float* p) { std::memcpy(&v, p, sizeof v); }

// L* by the steps of LstarOf, each step's start and rise side by side.
struct Step {
  float base, rise;
};
const std::array<Step, LSTAR_STEPS> STEPS = [] {
  std::array<Step, LSTAR_STEPS> out{};
  for (int i = 0; i < LSTAR_STEPS; ++i) out[i] = {LSTAR[i], LSTAR[i + 1] - LSTAR[i]};
  return out;
}();

// Adds to `sum` the change of four cells' squared error, at `seen`, `target` and `error2`,
// when what they see changes by `by`: LstarOf's arithmetic, lane by lane.
[[gnu::always_inline]] inline void Cells(const float* seen, const float* target,
                                         const float* error2, const F4& by, F4& sum) {
  const F4 zero{},
      one = {1, 1, 1, 1},
      top = {LSTAR_STEPS - 0.5f, LSTAR_STEPS - 0.5f, LSTAR_STEPS - 0.5f, LSTAR_STEPS - 0.5f};
  const F4 steps = {LSTAR_STEPS, LSTAR_STEPS, LSTAR_STEPS, LSTAR_STEPS};
  F4 v, t, e2;
  Load4(v, seen), Load4(t, target), Load4(e2, error2);
  v += by;
  v = v < zero ? zero : one < v ? one : v;
  const F4 c = v * steps;
  const I4 i = __builtin_convertvector(top < c ? top : c, I4);
  const F4 base = {STEPS[i[0]].base, STEPS[i[1]].base, STEPS[i[2]].base, STEPS[i[3]].base};
  const F4 rise = {STEPS[i[0]].rise, STEPS[i[1]].rise, STEPS[i[2]].rise, STEPS[i[3]].rise};
  const F4 after = base + rise * (c - __builtin_convertvector(i, F4)) - t;
  sum += after * after - e2;
}

}  // namespace

void Refine(PackedFrame& frame, const std::vector<float>& light, Rect dest) {
  constexpr int R = EYE_REACH, SPAN = 2 * R + 1;
  constexpr size_t N = static_cast<size_t>(W) * H;
  // Every index below stays within the frame's 64 x 48 and the area inside it: held to
  // that here, whatever the caller passes.
  dest.x = std::clamp(dest.x, 0, W), dest.y = std::clamp(dest.y, 0, H);
  dest.w = std::clamp(dest.w, 0, W - dest.x), dest.h = std::clamp(dest.h, 0, H - dest.y);
  if (light.size() < N || dest.w == 0 || dest.h == 0) return;
  // The blur's weights by distance along each side, from each pixel: wx[p][q - p + R].
  std::array<std::array<float, SPAN>, W> wx{};
  std::array<std::array<float, SPAN>, H> wy{};
  for (int p = 0; p < W; ++p)
    for (int d = -R; d <= R; ++d)
      wx[p][d + R] = p + d >= 0 && p + d < W ? EyeWeight(p, p + d, W) : 0;
  for (int p = 0; p < H; ++p)
    for (int d = -R; d <= R; ++d)
      wy[p][d + R] = p + d >= 0 && p + d < H ? EyeWeight(p, p + d, H) : 0;
  // What the search keeps, some 300 KB: on the heap, not the stack of a browser's worker.
  // What the eye should see and sees, and the error, are kept with a margin of PAD cells
  // on every side that no pixel's light reaches (seen, target and error all 0, which a cell
  // of no weight adds nothing to): the change a pixel makes is then summed over a window of
  // a fixed 8 x 8 cells, whatever its place, eight columns side by side.
  constexpr int PAD = R + 1, PW = W + 2 * PAD, PH = H + 2 * PAD, LANES = 8;
  constexpr size_t PN = static_cast<size_t>(PW) * PH;
  struct State {
    std::array<float, PN> target, seen, seenL, error2;
    std::array<uint8_t, N> lit, unsettled, next;
    std::array<int, N> touched, looked;
    std::array<float, N * 9> swapValue;
    std::array<int, N * 9> swapTime;
  };
  // Left unset but for what is read before it is written: the margins, the counts.
  const std::unique_ptr<State> state(new State);
  state->target.fill(0), state->seen.fill(0), state->seenL.fill(0), state->error2.fill(0);
  state->looked.fill(0), state->swapTime.fill(0);
  auto cellAt = [](int x, int y) {
    return static_cast<size_t>(y + PAD) * PW + static_cast<size_t>(x + PAD);
  };
  auto blur = [&](auto value, std::array<float, PN>& out) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        float sum = 0;
        for (int dy = -R; dy <= R; ++dy)
          for (int dx = -R; dx <= R; ++dx)
            if (x + dx >= 0 && x + dx < W && y + dy >= 0 && y + dy < H)
              sum += wy[y][dy + R] * wx[x][dx + R] * value(x + dx, y + dy);
        out[cellAt(x, y)] = sum;
      }
  };
  // The frame's pixels, one a byte, written back at the end.
  auto& lit = state->lit;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) lit[static_cast<size_t>(y) * W + x] = FramePixel(frame, x, y);
  // What the eye should see (L*), what it sees (light and L*), and the squared error of each.
  auto &target = state->target, &seen = state->seen, &seenL = state->seenL;
  auto& error2 = state->error2;
  blur([&](int x, int y) { return light[static_cast<size_t>(y) * W + x]; }, target);
  blur([&](int x, int y) { return lit[static_cast<size_t>(y) * W + x] ? 1.0f : 0.0f; }, seen);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const size_t i = cellAt(x, y);
      target[i] = LstarOf(target[i]);
      seenL[i] = LstarOf(seen[i]);
      const float e = seenL[i] - target[i];
      error2[i] = e * e;
    }

  // The blur's weights by pixel: the share of pixel p's light that cell p - R - 1 + j sees
  // (j 0 to 8), 0 where the cell is out of the eye's reach of p or outside the frame.
  std::array<std::array<float, LANES + 1>, W> cx{};
  std::array<std::array<float, LANES + 1>, H> cy{};
  for (int p = 0; p < W; ++p)
    for (int j = 1; j <= SPAN; ++j)
      if (const int q = p - R - 1 + j; q >= 0 && q < W) cx[p][j] = wx[q][p - q + R];
  for (int p = 0; p < H; ++p)
    for (int j = 1; j <= SPAN; ++j)
      if (const int q = p - R - 1 + j; q >= 0 && q < H) cy[p][j] = wy[q][p - q + R];

  // The change of the squared error when pixel (x, y) changes by d and, if x2 >= 0, its
  // neighbour (x2, y2) by -d: over the 8 x 8 cells from (min(x, x2) - R, min(y, y2) - R),
  // each column's cells added up on their own, then the columns in order. LstarOf written
  // out, the same arithmetic.
  auto change = [&](int x, int y, float d, int x2, int y2) __attribute__((always_inline)) {
    const bool pair = x2 >= 0;
    if (!pair) x2 = x, y2 = y;
    const int sx = std::min(x, x2) - R, sy = std::min(y, y2) - R;
    // Where each pixel's weights start in cx and cy for the window's first column and row.
    const int ox = sx - (x - R - 1), ox2 = sx - (x2 - R - 1);
    const int oy = sy - (y - R - 1), oy2 = sy - (y2 - R - 1);
    float wcol[LANES], wcol2[LANES];
    for (int k = 0; k < LANES; ++k) {
      wcol[k] = cx[x][ox + k];
      wcol2[k] = pair ? cx[x2][ox2 + k] : 0.0f;
    }
    // Four cells at a time, as the vector units of every target take them; the steps of L*
    // read one cell at a time.
    F4 sumA{}, sumB{};
    F4 wA, wB, w2A, w2B;
    Load4(wA, wcol), Load4(wB, wcol + 4), Load4(w2A, wcol2), Load4(w2B, wcol2 + 4);
    const F4 dv = {d, d, d, d};
    // A window of one row of pixels reaches seven rows of cells; the eighth would add
    // exactly nothing.
    const int rows = y2 == y ? SPAN : LANES;
    for (int r = 0; r < rows; ++r) {
      const float ay = cy[y][oy + r];
      const float by = pair ? cy[y2][oy2 + r] : 0.0f;
      const F4 ayv = {ay, ay, ay, ay}, byv = {by, by, by, by};
      const size_t row = cellAt(sx, sy + r);
      const F4 byA = dv * (ayv * wA - byv * w2A), byB = dv * (ayv * wB - byv * w2B);
      Cells(&seen[row], &target[row], &error2[row], byA, sumA);
      Cells(&seen[row + 4], &target[row + 4], &error2[row + 4], byB, sumB);
    }
    float sum[LANES];
    std::memcpy(sum, &sumA, sizeof sumA);
    std::memcpy(sum + 4, &sumB, sizeof sumB);
    return ((sum[0] + sum[1]) + (sum[2] + sum[3])) + ((sum[4] + sum[5]) + (sum[6] + sum[7]));
  };
  // Makes the change: what each pixel it reaches sees, and its error.
  auto apply = [&](int x, int y, float d, int x2, int y2) {
    const bool pair = x2 >= 0;
    if (!pair) x2 = x, y2 = y;
    const int x0 = std::max(0, std::min(x, x2) - R), x1 = std::min(W - 1, std::max(x, x2) + R);
    const int y0 = std::max(0, std::min(y, y2) - R), y1 = std::min(H - 1, std::max(y, y2) + R);
    for (int py = y0; py <= y1; ++py)
      for (int px = x0; px <= x1; ++px) {
        const size_t i = cellAt(px, py);
        const float w = cy[y][py - y + R + 1] * cx[x][px - x + R + 1] -
                        (pair ? cy[y2][py - y2 + R + 1] * cx[x2][px - x2 + R + 1] : 0.0f);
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
        float best = change(x, y, d, -1, -1);
        int bx = -1, by = -1;
        for (int ny = y - 1; ny <= y + 1; ++ny)
          for (int nx = x - 1; nx <= x + 1; ++nx) {
            if ((nx == x && ny == y) || nx < dest.x || nx >= dest.x + dest.w || ny < dest.y ||
                ny >= dest.y + dest.h || lit[static_cast<size_t>(ny) * W + nx] == on)
              continue;
            const size_t there = static_cast<size_t>(ny) * W + nx;
            const int way = (ny - y + 1) * 3 + (nx - x + 1);
            float c;
            if (touched[there] <= swapTime[there * 9 + 8 - way]) {
              c = swapValue[there * 9 + 8 - way];
            } else {
              c = change(x, y, d, nx, ny);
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
