// The conversion of pixels to a frame.
//
// Brightness is luminance: the Rec. 709 weights on linear-light red, green and blue, with
// the pixel composited over black by its alpha. A dithering asked for by name spreads its
// error in linear light, so that the share of lit pixels in a flat area is that area's light;
// spread in sRGB values, mid greys would come out too bright. The automatic choice diffuses a
// photograph in a tone space between the two (TONE), and thresholds two-tone art.
#include "picture/picture_convert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_image_resize.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

constexpr int W = FRAME_WIDTH, H = FRAME_HEIGHT;

// The sRGB transfer function, from basic arithmetic alone (no libm), evaluated when the
// program is compiled: every target, native or WebAssembly, then holds the very same tables,
// and so gives the same frame for the same pixels.
constexpr double LN2 = 0.69314718055994530942;

constexpr double Ln(double x) {  // x > 0
  int k = 0;
  while (x > 2) x /= 2, ++k;
  while (x < 1) x *= 2, --k;
  // ln x = 2 atanh((x - 1) / (x + 1)), the series converging fast for x in [1, 2].
  const double z = (x - 1) / (x + 1), z2 = z * z;
  double term = z, sum = 0;
  for (int n = 1; n < 80; n += 2) sum += term / n, term *= z2;
  return 2 * sum + k * LN2;
}

constexpr double Exp(double x) {
  const int k = static_cast<int>(x / LN2) - (x < 0 ? 1 : 0);
  const double r = x - k * LN2;  // in [0, ln 2)
  double term = 1, sum = 1;
  for (int n = 1; n < 30; ++n) term *= r / n, sum += term;
  for (int i = 0; i < k; ++i) sum *= 2;
  for (int i = 0; i > k; --i) sum /= 2;
  return sum;
}

constexpr double ToLinear(double v) {
  return v <= 0.04045 ? v / 12.92 : v <= 0 ? 0 : Exp(2.4 * Ln((v + 0.055) / 1.055));
}

// Linear light of each sRGB value.
constexpr std::array<float, 256> LINEAR = [] {
  std::array<float, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(ToLinear(i / 255.0));
  return t;
}();

// The same in 16 bits, for the shrinker's sums, which are integers so that every target adds
// them alike.
constexpr std::array<uint16_t, 256> LINEAR16 = [] {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint16_t>(ToLinear(i / 255.0) * 65535 + 0.5);
  return t;
}();

// The sRGB value whose light is nearest `light` (16 bits).
uint8_t ToSrgb(uint32_t light) {
  int lo = 0, hi = 255;
  while (lo < hi) {  // the first value at or above
    const int mid = (lo + hi) / 2;
    if (LINEAR16[mid] < light)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo > 0 && light - LINEAR16[lo - 1] <= LINEAR16[lo] - light) --lo;
  return static_cast<uint8_t>(lo);
}

// Pixels of the frame each way that a shrunk picture keeps at least PRESHRINK_SAMPLES of.
constexpr int PRESHRINK_SAMPLES = 4;

// The least linear light whose sRGB value rounds to at least t: a pixel is lit at threshold
// t when its light reaches THRESHOLD_LIGHT[t]. Threshold 0 lights every pixel.
constexpr std::array<float, 256> THRESHOLD_LIGHT = [] {
  std::array<float, 256> t{};
  t[0] = -1;
  for (int i = 1; i < 256; ++i) t[i] = static_cast<float>(ToLinear((i - 0.5) / 255.0));
  return t;
}();

// The 8 x 8 Bayer matrix, 0 to 63.
constexpr uint8_t BAYER[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// A tone space in which a one-bit screen reads well at a distance: light to the power 1 / 1.2.
// Diffused in linear light, mid greys come out as sparse dots that lose a picture's shapes
// at the player's size; in sRGB values (power 1 / 2.2), too bright. Measured by
// bench/picture-quality, 1.2 keeps the shapes (SSIM) and the light (dE) both near their best;
// 1.5 shapes a little better and lights some 4 L* too much. Tabulated when the program is
// compiled, like LINEAR, and read with linear interpolation.
constexpr int TONE_STEPS = 4096;
constexpr double TONE_GAMMA = 1.2;
constexpr std::array<float, TONE_STEPS + 1> TONE = [] {
  std::array<float, TONE_STEPS + 1> t{};
  for (int i = 1; i <= TONE_STEPS; ++i)
    t[i] = static_cast<float>(Exp(Ln(static_cast<double>(i) / TONE_STEPS) / TONE_GAMMA));
  return t;
}();

float ToneOf(float light) {
  const float at = std::clamp(light, 0.0f, 1.0f) * TONE_STEPS;
  const int i = std::min(static_cast<int>(at), TONE_STEPS - 1);
  return TONE[i] + (TONE[i + 1] - TONE[i]) * (at - static_cast<float>(i));
}

// A 16 x 16 blue-noise threshold matrix, 0 to 255, made by the void-and-cluster method
// (Ulichney) when the program is compiled: every threshold's pixels lie as far apart as
// they can, so a flat grey shows no pattern, unlike Bayer's cross-hatch.
constexpr int BLUE = 16, BLUE_CELLS = BLUE * BLUE;
constexpr std::array<uint8_t, BLUE_CELLS> BLUE_NOISE = [] {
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

struct Rect {
  int x, y, w, h;
};

// L* (CIE lightness, 0 to 100) of a linear light, tabulated when the program is compiled and
// read with linear interpolation.
constexpr int LSTAR_STEPS = 4096;
constexpr std::array<float, LSTAR_STEPS + 1> LSTAR = [] {
  std::array<float, LSTAR_STEPS + 1> t{};
  for (int i = 0; i <= LSTAR_STEPS; ++i) {
    const double y = static_cast<double>(i) / LSTAR_STEPS;
    t[i] = static_cast<float>(y > 216.0 / 24389 ? 116 * Exp(Ln(y) / 3) - 16 : y * 24389 / 27);
  }
  return t;
}();

float LstarOf(float light) {
  const float at = std::clamp(light, 0.0f, 1.0f) * LSTAR_STEPS;
  const int i = std::min(static_cast<int>(at), LSTAR_STEPS - 1);
  return LSTAR[i] + (LSTAR[i + 1] - LSTAR[i]) * (at - static_cast<float>(i));
}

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

// Resamples the picture, or the part [s0, s1) x [t0, t1) of it (as fractions of its sides),
// into `dest` of the 64 x 48 RGBA buffer. stb_image_resize works in linear light for sRGB
// data and weighs colours by alpha.
bool Resample(std::span<const uint8_t> rgba, int width, int height, Rect dest, float s0, float t0,
              float s1, float t1, std::vector<uint8_t>& out) {
  uint8_t* target = out.data() + (static_cast<size_t>(dest.y) * W + dest.x) * 4;
  return stbir_resize_region(rgba.data(), width, height, width * 4, target, dest.w, dest.h, W * 4,
                             STBIR_TYPE_UINT8, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP,
                             STBIR_FILTER_DEFAULT, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_SRGB,
                             nullptr, s0, t0, s1, t1) != 0;
}

}  // namespace

bool ChangesTone(const ConvertOptions& options) {
  return options.contrast != 0 || options.brightness != 0 || options.gamma != 100 ||
         options.levels;
}

std::optional<PictureFit> FitByName(const std::string& name) {
  if (name == "contain") return PictureFit::CONTAIN;
  if (name == "cover") return PictureFit::COVER;
  if (name == "stretch") return PictureFit::STRETCH;
  return std::nullopt;
}

std::optional<PictureDither> DitherByName(const std::string& name) {
  if (name == "none") return PictureDither::NONE;
  if (name == "floyd-steinberg") return PictureDither::FLOYD_STEINBERG;
  if (name == "atkinson") return PictureDither::ATKINSON;
  if (name == "ordered") return PictureDither::ORDERED;
  if (name == "blue-noise") return PictureDither::BLUE_NOISE;
  if (name == "auto") return PictureDither::AUTO;
  return std::nullopt;
}

namespace {

// The part of the picture that cover keeps, as fractions of its sides.
void CoverRegion(int width, int height, float& s0, float& t0, float& s1, float& t1) {
  const double sx = static_cast<double>(W) / width, sy = static_cast<double>(H) / height;
  const double scale = std::max(sx, sy);
  const double keepW = std::min(1.0, W / (width * scale)),
               keepH = std::min(1.0, H / (height * scale));
  s0 = static_cast<float>((1 - keepW) / 2);
  s1 = static_cast<float>((1 + keepW) / 2);
  t0 = static_cast<float>((1 - keepH) / 2);
  t1 = static_cast<float>((1 + keepH) / 2);
}

// From [from, to) of a side `length` long, the span kept: on box edges, with room either
// side for the resampling filter's reach, within the side.
constexpr int FILTER_MARGIN = 8;  // kept pixels
void KeptSpan(double from, double to, int length, int box, int& begin, int& end) {
  begin = std::max(0, (static_cast<int>(std::floor(from)) / box - FILTER_MARGIN) * box);
  end = std::min(length, (static_cast<int>(std::ceil(to)) / box + 1 + FILTER_MARGIN) * box);
}

Result<PackedFrame> ConvertKept(std::span<const uint8_t> kept, const ShrinkPlan& plan,
                                const ConvertOptions& options, ConvertChoice* choice);

}  // namespace

ShrinkPlan PlanShrink(int width, int height, const ConvertOptions& options) {
  ShrinkPlan plan{width, height, 1, 1, 0, 0, width, height};
  const int wide = width / (PRESHRINK_SAMPLES * W), tall = height / (PRESHRINK_SAMPLES * H);
  switch (options.fit) {
    case PictureFit::CONTAIN:
      plan.fx = plan.fy = std::max({1, wide, tall});
      break;
    case PictureFit::STRETCH:
      plan.fx = std::max(1, wide);
      plan.fy = std::max(1, tall);
      break;
    case PictureFit::COVER: {
      // Only what shows is kept, so a long strip costs no more than a square.
      plan.fx = plan.fy = std::max(1, std::min(wide, tall));
      float s0, t0, s1, t1;
      CoverRegion(width, height, s0, t0, s1, t1);
      if (width > PRESHRINK_SAMPLES * W * 2)
        KeptSpan(s0 * static_cast<double>(width), s1 * static_cast<double>(width), width, plan.fx,
                 plan.x0, plan.x1);
      if (height > PRESHRINK_SAMPLES * H * 2)
        KeptSpan(t0 * static_cast<double>(height), t1 * static_cast<double>(height), height,
                 plan.fy, plan.y0, plan.y1);
      break;
    }
  }
  return plan;
}

PictureShrinker::PictureShrinker(const ShrinkPlan& plan)
    : plan_(plan), keptWidth_(plan.KeptWidth()), keptHeight_(plan.KeptHeight()) {
  const size_t n = static_cast<size_t>(keptWidth_) * static_cast<size_t>(keptHeight_);
  if (plan.fx == 1 && plan.fy == 1)
    kept_.assign(n * 4, 0);
  else
    sums_.assign(n * 4, 0);
}

void PictureShrinker::Add(int x, int y, int dx, int dy, int count, const uint8_t* rgba) {
  const bool averaging = !sums_.empty();
  auto add = [&](int px, int py, const uint8_t* p) {
    if (px < plan_.x0 || px >= plan_.x1 || py < plan_.y0 || py >= plan_.y1) return;
    const size_t i = static_cast<size_t>((py - plan_.y0) / plan_.fy) * keptWidth_ +
                     static_cast<size_t>((px - plan_.x0) / plan_.fx);
    if (!averaging) {
      std::copy(p, p + 4, &kept_[i * 4]);
      return;
    }
    uint64_t* sum = &sums_[i * 4];
    sum[0] += uint64_t{LINEAR16[p[0]]} * p[3];
    sum[1] += uint64_t{LINEAR16[p[1]]} * p[3];
    sum[2] += uint64_t{LINEAR16[p[2]]} * p[3];
    sum[3] += p[3];
  };
  if (dx == 1 && dy == 0 && averaging && y >= plan_.y0 && y < plan_.y1) {
    // A row: box by box, without a division a pixel.
    const int from = std::max(x, plan_.x0), to = std::min(x + count, plan_.x1);
    uint64_t* row = &sums_[static_cast<size_t>((y - plan_.y0) / plan_.fy) * keptWidth_ * 4];
    for (int px = from; px < to;) {
      const int box = (px - plan_.x0) / plan_.fx;
      const int end = std::min(to, plan_.x0 + (box + 1) * plan_.fx);
      uint64_t r = 0, g = 0, b = 0, a = 0;
      for (; px < end; ++px) {
        const uint8_t* p = rgba + static_cast<size_t>(px - x) * 4;
        r += uint64_t{LINEAR16[p[0]]} * p[3];
        g += uint64_t{LINEAR16[p[1]]} * p[3];
        b += uint64_t{LINEAR16[p[2]]} * p[3];
        a += p[3];
      }
      uint64_t* sum = row + static_cast<size_t>(box) * 4;
      sum[0] += r, sum[1] += g, sum[2] += b, sum[3] += a;
    }
    return;
  }
  for (int i = 0; i < count; ++i) add(x + i * dx, y + i * dy, rgba + static_cast<size_t>(i) * 4);
}

ShrunkPicture PictureShrinker::Finish() {
  ShrunkPicture out{plan_, {}};
  if (sums_.empty()) {
    out.rgba = std::move(kept_);
    return out;
  }
  out.rgba.assign(sums_.size(), 0);
  for (int ky = 0; ky < keptHeight_; ++ky) {
    // The source pixels a kept pixel stands for; those never given count as transparent.
    const int boxH =
        std::min(plan_.y1, plan_.y0 + (ky + 1) * plan_.fy) - (plan_.y0 + ky * plan_.fy);
    for (int kx = 0; kx < keptWidth_; ++kx) {
      const int boxW =
          std::min(plan_.x1, plan_.x0 + (kx + 1) * plan_.fx) - (plan_.x0 + kx * plan_.fx);
      const size_t i = (static_cast<size_t>(ky) * keptWidth_ + kx) * 4;
      const uint64_t* sum = &sums_[i];
      const uint64_t area = static_cast<uint64_t>(boxW) * static_cast<uint64_t>(boxH);
      if (sum[3] == 0) continue;
      for (int c = 0; c < 3; ++c)
        out.rgba[i + c] = ToSrgb(static_cast<uint32_t>((sum[c] + sum[3] / 2) / sum[3]));
      out.rgba[i + 3] = static_cast<uint8_t>((sum[3] + area / 2) / area);
    }
  }
  return out;
}

Result<PackedFrame> ConvertPicture(std::span<const uint8_t> rgba, int width, int height,
                                   const ConvertOptions& options, ConvertChoice* choice) {
  if (width < 1 || height < 1 || width > PICTURE_MAX_SIDE || height > PICTURE_MAX_SIDE)
    return Refuse(std::to_string(width) + " x " + std::to_string(height) +
                           " pixels; each side must be 1 to " + std::to_string(PICTURE_MAX_SIDE));
  if (rgba.size() / 4 / static_cast<size_t>(width) < static_cast<size_t>(height))
    return Refuse("fewer pixels than " + std::to_string(width) + " x " + std::to_string(height));
  const ShrinkPlan plan = PlanShrink(width, height, options);
  if (plan.Whole())
    return ConvertKept(rgba.first(static_cast<size_t>(width) * height * 4), plan, options,
                       choice);
  PictureShrinker shrinker(plan);
  for (int y = plan.y0; y < plan.y1; ++y)
    shrinker.AddRow(y, rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4);
  return ConvertShrunk(shrinker.Finish(), options, choice);
}

Result<PackedFrame> ConvertShrunk(const ShrunkPicture& picture, const ConvertOptions& options,
                                  ConvertChoice* choice) {
  const ShrinkPlan& plan = picture.plan;
  if (plan.width < 1 || plan.height < 1 || plan.width > PICTURE_MAX_SIDE ||
      plan.height > PICTURE_MAX_SIDE || plan.fx < 1 || plan.fy < 1 ||
      picture.rgba.size() != static_cast<size_t>(plan.KeptWidth()) * plan.KeptHeight() * 4)
    return Refuse("not a picture the shrinker made");
  return ConvertKept(picture.rgba, plan, options, choice);
}

namespace {

// The sRGB value, 0 to 1, of a light, with the compile-time functions.
double SrgbOf(double light) {
  const double y = std::clamp(light, 0.0, 1.0);
  return y <= 0.0031308 ? y * 12.92 : 1.055 * Exp(Ln(y) / 2.4) - 0.055;
}

// The tone controls on one pixel's light: to sRGB lightness, contrast, brightness, gamma,
// and back, with the compile-time functions (plain arithmetic, the same on every target).
float Toned(float light, const ConvertOptions& o) {
  double v = SrgbOf(light);
  v = (v - 0.5) * (1 + o.contrast / 100.0) + 0.5 + o.brightness / 200.0;
  v = std::clamp(v, 0.0, 1.0);
  if (o.gamma != 100 && v > 0) v = Exp(Ln(v) * 100.0 / o.gamma);
  return static_cast<float>(ToLinear(v));
}

bool InPicture(Rect r, int x, int y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }

// The sRGB lightness, 0 to 255, of a pixel's light.
int Lightness(float light) {
  return ToSrgb(static_cast<uint32_t>(std::clamp(light, 0.0f, 1.0f) * 65535.0f + 0.5f));
}

// Shares of the picture the automatic choice goes by, found on the 64 x 48 picture as the
// fit made it (its own part of the frame only).
constexpr double TWO_TONE_SEPARATION = 0.9;  // of the lightness's variance between two tones
constexpr double DRAWING_SEPARATION = 0.8;   // the same, for a drawing on light paper
constexpr double PAPER_OF_BORDER = 0.95;     // of the border on the light side
constexpr double PAPER_OF_PICTURE = 0.6;     // of the whole picture on the light side
constexpr double FLAT_GAP = 48;              // of lightness between the two sides' means

// Auto levels: a picture whose lightness, but for the darkest and the lightest hundredth,
// spans less than half the range has that span stretched to the whole of it. Says whether.
constexpr int LEVELS_SPAN = 128;
bool StretchLevels(std::vector<float>& light, Rect dest) {
  std::array<int, 256> count{};
  int n = 0;
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) ++count[Lightness(light[static_cast<size_t>(y) * W + x])], ++n;
  int lo = 0, hi = 255, below = 0, above = 0;
  while (lo < 255 && (below += count[lo]) <= n / 100) ++lo;
  while (hi > 0 && (above += count[hi]) <= n / 100) --hi;
  if (hi - lo >= LEVELS_SPAN || hi <= lo) return false;
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      float& v = light[static_cast<size_t>(y) * W + x];
      const double l = SrgbOf(v) * 255;
      v = static_cast<float>(ToLinear(std::clamp((l - lo) / (hi - lo), 0.0, 1.0)));
    }
  return true;
}

// The automatic choice. Otsu's method splits the lightness where the two sides are the most
// apart; how much of the variance that split explains tells two-tone art (a logo, a line
// drawing, text, pixel art, near all of it) from a photograph. A picture whose border and
// most of whose area are on the light side is a drawing on paper: its dark side is lit.
ConvertChoice ChooseConversion(const std::vector<float>& light, Rect dest,
                               const ConvertOptions& options) {
  std::array<int, 256> count{};
  int n = 0, border = 0;
  std::vector<int> lightness(light.size());
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      const int l = Lightness(light[static_cast<size_t>(y) * W + x]);
      lightness[static_cast<size_t>(y) * W + x] = l;
      ++count[l];
      ++n;
    }
  double sum = 0, squares = 0;
  for (int i = 0; i < 256; ++i) sum += static_cast<double>(i) * count[i];
  const double mean = sum / n;
  for (int i = 0; i < 256; ++i) squares += (i - mean) * (i - mean) * count[i];
  const double variance = squares / n;
  // The split t: dark side 0..t, light side t+1..255.
  int split = 127;
  double between = 0, dark = 0, darkSum = 0, gap = 0;
  for (int t = 0; t < 255; ++t) {
    dark += count[t];
    darkSum += static_cast<double>(t) * count[t];
    if (dark == 0 || dark == n) continue;
    const double wd = dark / n, wl = 1 - wd;
    const double md = darkSum / dark, ml = (sum - darkSum) / (n - dark);
    const double b = wd * wl * (md - ml) * (md - ml);
    if (b > between) between = b, split = t, gap = ml - md;
  }
  const double separation = variance > 0 ? between / variance : 1;
  int lightSide = 0, lightBorder = 0;
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      const bool isLight = lightness[static_cast<size_t>(y) * W + x] > split;
      lightSide += isLight;
      if (x == dest.x || y == dest.y || x == dest.x + dest.w - 1 || y == dest.y + dest.h - 1) {
        ++border;
        lightBorder += isLight;
      }
    }
  ConvertChoice c;
  const bool drawing = !options.invert && !options.keepTones && gap >= FLAT_GAP &&
                       separation >= DRAWING_SEPARATION &&
                       lightBorder >= PAPER_OF_BORDER * border &&
                       lightSide >= PAPER_OF_PICTURE * n;
  if (drawing || separation >= TWO_TONE_SEPARATION) {
    c.kind = ConvertChoice::TWO_TONE;
    c.inverted = drawing;
    // A flat picture, or one whose two sides are near one tone, has no split worth the
    // name: it is lit as the plain threshold would light it.
    c.threshold = gap >= FLAT_GAP ? split + 1 : 128;
  } else {
    c.kind = options.animation ? ConvertChoice::ANIMATION : ConvertChoice::PHOTO;
  }
  return c;
}

// The share of pixel q's light that reaches pixel p through the eye's blur, along one side
// of the frame (length n): the kernel's weights whose offset, held at the edge, lands on q.
float EyeWeight(int p, int q, int n) {
  float w = 0;
  for (int d = -EYE_REACH; d <= EYE_REACH; ++d)
    if (std::clamp(p + d, 0, n - 1) == q) w += EYE[d + EYE_REACH];
  return w;
}

// Refines a frame by direct binary search: each pixel of the picture's own part is flipped,
// or swapped with a neighbour, where that brings the frame as the eye sees it (blurred, in
// L*) nearer to the picture seen the same way; pass after pass, until none helps.
void Refine(PackedFrame& frame, const std::vector<float>& light, Rect dest) {
  // The blur's weights by distance along each side, from each pixel: wx[p][q - p + R].
  constexpr int R = EYE_REACH, SPAN = 2 * R + 1;
  std::array<std::array<float, SPAN>, W> wx{};
  std::array<std::array<float, SPAN>, H> wy{};
  for (int p = 0; p < W; ++p)
    for (int d = -R; d <= R; ++d) wx[p][d + R] = p + d >= 0 && p + d < W ? EyeWeight(p, p + d, W) : 0;
  for (int p = 0; p < H; ++p)
    for (int d = -R; d <= R; ++d) wy[p][d + R] = p + d >= 0 && p + d < H ? EyeWeight(p, p + d, H) : 0;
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
  std::vector<float> target = blur([&](int x, int y) { return light[static_cast<size_t>(y) * W + x]; });
  for (float& t : target) t = LstarOf(t);
  std::vector<float> seen = blur([&](int x, int y) { return FramePixel(frame, x, y) ? 1.0f : 0.0f; });
  std::vector<float> seenL(seen.size());
  for (size_t i = 0; i < seen.size(); ++i) seenL[i] = LstarOf(seen[i]);

  // The change of the squared error when pixel (x, y) changes by d and, if given, (x2, y2)
  // by -d; applied when `apply`.
  auto change = [&](int x, int y, float d, int x2, int y2, bool apply) {
    const int x0 = std::max(0, std::min(x, x2) - R), x1 = std::min(W - 1, std::max(x, x2) + R);
    const int y0 = std::max(0, std::min(y, y2) - R), y1 = std::min(H - 1, std::max(y, y2) + R);
    float delta = 0;
    for (int py = y0; py <= y1; ++py)
      for (int px = x0; px <= x1; ++px) {
        float w = 0;
        if (std::abs(px - x) <= R && std::abs(py - y) <= R) w += wy[py][y - py + R] * wx[px][x - px + R];
        if (x2 >= 0 && std::abs(px - x2) <= R && std::abs(py - y2) <= R)
          w -= wy[py][y2 - py + R] * wx[px][x2 - px + R];
        if (w == 0) continue;
        const size_t i = static_cast<size_t>(py) * W + px;
        const float now = seen[i] + d * w, l = LstarOf(now);
        const float before = seenL[i] - target[i], after = l - target[i];
        delta += after * after - before * before;
        if (apply) seen[i] = now, seenL[i] = l;
      }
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
            if ((nx == x && ny == y) || !InPicture(dest, nx, ny) || FramePixel(frame, nx, ny) == lit) continue;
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

Result<PackedFrame> ConvertKept(std::span<const uint8_t> kept, const ShrinkPlan& plan,
                                const ConvertOptions& options, ConvertChoice* choice) {
  if (options.threshold < 0 || options.threshold > 255)
    return Refuse("threshold " + std::to_string(options.threshold) + "; 0 to 255 is needed");
  if (options.contrast < -100 || options.contrast > 100 || options.brightness < -100 ||
      options.brightness > 100 || options.gamma < 10 || options.gamma > 1000)
    return Refuse("contrast and brightness are -100 to 100, gamma 0.1 to 10");
  const int width = plan.width, height = plan.height;
  const int keptW = plan.KeptWidth(), keptH = plan.KeptHeight();

  // Fit: where the picture goes in the frame, and which part of it, as fractions of the
  // whole picture's sides; then of the kept part's.
  Rect dest{0, 0, W, H};
  float s0 = 0, t0 = 0, s1 = 1, t1 = 1;
  const double sx = static_cast<double>(W) / width, sy = static_cast<double>(H) / height;
  if (options.fit == PictureFit::CONTAIN) {
    const double scale = std::min(sx, sy);
    dest.w = std::clamp(static_cast<int>(std::lround(width * scale)), 1, W);
    dest.h = std::clamp(static_cast<int>(std::lround(height * scale)), 1, H);
    dest.x = (W - dest.w) / 2;
    dest.y = (H - dest.h) / 2;
  } else if (options.fit == PictureFit::COVER) {
    CoverRegion(width, height, s0, t0, s1, t1);
  }
  if (!plan.Whole()) {
    const double spanX = static_cast<double>(keptW) * plan.fx,
                 spanY = static_cast<double>(keptH) * plan.fy;
    s0 = static_cast<float>((s0 * static_cast<double>(width) - plan.x0) / spanX);
    s1 = static_cast<float>((s1 * static_cast<double>(width) - plan.x0) / spanX);
    t0 = static_cast<float>((t0 * static_cast<double>(height) - plan.y0) / spanY);
    t1 = static_cast<float>((t1 * static_cast<double>(height) - plan.y0) / spanY);
  }
  std::vector<uint8_t> fitted(static_cast<size_t>(W) * H * 4, 0);  // transparent: unlit
  // A picture of the frame's own size is taken as it is: every fit leaves it so, and any
  // filter would blur it.
  if (width == W && height == H)
    std::copy(kept.begin(), kept.begin() + static_cast<ptrdiff_t>(fitted.size()), fitted.begin());
  else if (!Resample(kept, keptW, keptH, dest, s0, t0, s1, t1, fitted))
    return Refuse("the picture cannot be resampled (not enough memory)");

  // Light of each pixel, in linear light, toned as asked, composited over black.
  const auto& linear = LINEAR;
  const bool toned = options.contrast != 0 || options.brightness != 0 || options.gamma != 100;
  std::vector<float> light(static_cast<size_t>(W) * H);
  for (size_t i = 0; i < light.size(); ++i) {
    const uint8_t* p = &fitted[i * 4];
    float y = 0.2126f * linear[p[0]] + 0.7152f * linear[p[1]] + 0.0722f * linear[p[2]];
    if (toned) y = Toned(y, options);
    if (options.invert) y = 1 - y;
    light[i] = y * (p[3] / 255.0f);
  }

  PackedFrame frame{};
  auto set = [&](int x, int y, bool lit) { SetFramePixel(frame, x, y, lit); };
  auto at = [&](int x, int y) -> float& { return light[static_cast<size_t>(y) * W + x]; };

  std::vector<float> linearLight;
  ConvertChoice chosen;
  if (options.levels) chosen.stretched = StretchLevels(light, dest);
  PictureDither dither = options.dither;
  if (dither == PictureDither::AUTO) {
    const bool stretched = chosen.stretched;
    chosen = ChooseConversion(light, dest, options);
    chosen.stretched = stretched;
    if (chosen.kind == ConvertChoice::TWO_TONE) {
      // Lit above the threshold between the two tones, or, for a drawing on light paper,
      // below it: the lines, not the paper.
      const float split = THRESHOLD_LIGHT[chosen.threshold];
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          set(x, y, chosen.inverted ? at(x, y) < split && InPicture(dest, x, y) &&
                                          fitted[(static_cast<size_t>(y) * W + x) * 4 + 3] > 0
                                    : at(x, y) >= split);
    }
    dither = chosen.kind == ConvertChoice::TWO_TONE ? PictureDither::AUTO
             : chosen.kind == ConvertChoice::PHOTO  ? PictureDither::FLOYD_STEINBERG
                                                    : PictureDither::BLUE_NOISE;
  }
  if (choice) *choice = chosen;

  switch (dither) {
    case PictureDither::AUTO:  // two tones, done above
      break;
    case PictureDither::NONE:
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) set(x, y, at(x, y) >= THRESHOLD_LIGHT[options.threshold]);
      break;
    case PictureDither::ORDERED:
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) set(x, y, at(x, y) > (BAYER[y % 8][x % 8] + 0.5f) / 64);
      break;
    case PictureDither::BLUE_NOISE:
      // In the tone space, as the diffusion of a photograph; each pixel by its own threshold,
      // so a pixel whose picture does not change stays as it was.
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          set(x, y,
              ToneOf(at(x, y)) > (BLUE_NOISE[(y % BLUE) * BLUE + x % BLUE] + 0.5f) / BLUE_CELLS);
      break;
    case PictureDither::FLOYD_STEINBERG:
    case PictureDither::ATKINSON: {
      const bool atkinson = dither == PictureDither::ATKINSON;
      // Asked for by name, in linear light, left to right. Chosen for a photograph, in the
      // tone space, each row the other way from the one before (serpentine), so that the
      // error does not drift to one side; then refined against the picture's linear light.
      const bool photo = options.dither == PictureDither::AUTO;
      if (photo) {
        linearLight = light;
        for (float& v : light) v = ToneOf(v);
      }
      auto spread = [&](int x, int y, float amount) {
        if (x >= 0 && x < W && y < H) at(x, y) += amount;
      };
      for (int y = 0; y < H; ++y) {
        const bool back = photo && y % 2 == 1;
        const int step = back ? -1 : 1;
        for (int i = 0; i < W; ++i) {
          const int x = back ? W - 1 - i : i;
          const float v = at(x, y);
          const bool lit = v >= 0.5f;
          set(x, y, lit);
          const float e = v - (lit ? 1.0f : 0.0f);
          if (atkinson) {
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
      if (photo) Refine(frame, linearLight, dest);
      break;
    }
  }
  return frame;
}

}  // namespace
