// The conversion of pixels to a frame.
//
// Brightness is luminance: the Rec. 709 weights on linear-light red, green and blue, with
// the pixel composited over black by its alpha. Dithering spreads its error in linear light,
// so that the share of lit pixels in a flat area is that area's light: a one-bit screen adds
// light linearly, and spreading in sRGB values would make mid greys come out too dark.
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

struct Rect {
  int x, y, w, h;
};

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
                                const ConvertOptions& options);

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
                                   const ConvertOptions& options) {
  if (width < 1 || height < 1 || width > PICTURE_MAX_SIDE || height > PICTURE_MAX_SIDE)
    return Refuse(std::to_string(width) + " x " + std::to_string(height) +
                           " pixels; each side must be 1 to " + std::to_string(PICTURE_MAX_SIDE));
  if (rgba.size() / 4 / static_cast<size_t>(width) < static_cast<size_t>(height))
    return Refuse("fewer pixels than " + std::to_string(width) + " x " + std::to_string(height));
  const ShrinkPlan plan = PlanShrink(width, height, options);
  if (plan.Whole())
    return ConvertKept(rgba.first(static_cast<size_t>(width) * height * 4), plan, options);
  PictureShrinker shrinker(plan);
  for (int y = plan.y0; y < plan.y1; ++y)
    shrinker.AddRow(y, rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4);
  return ConvertShrunk(shrinker.Finish(), options);
}

Result<PackedFrame> ConvertShrunk(const ShrunkPicture& picture, const ConvertOptions& options) {
  const ShrinkPlan& plan = picture.plan;
  if (plan.width < 1 || plan.height < 1 || plan.width > PICTURE_MAX_SIDE ||
      plan.height > PICTURE_MAX_SIDE || plan.fx < 1 || plan.fy < 1 ||
      picture.rgba.size() != static_cast<size_t>(plan.KeptWidth()) * plan.KeptHeight() * 4)
    return Refuse("not a picture the shrinker made");
  return ConvertKept(picture.rgba, plan, options);
}

namespace {

Result<PackedFrame> ConvertKept(std::span<const uint8_t> kept, const ShrinkPlan& plan,
                                const ConvertOptions& options) {
  if (options.threshold < 0 || options.threshold > 255)
    return Refuse("threshold " + std::to_string(options.threshold) + "; 0 to 255 is needed");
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

  // Light of each pixel, in linear light, composited over black.
  const auto& linear = LINEAR;
  std::vector<float> light(static_cast<size_t>(W) * H);
  for (size_t i = 0; i < light.size(); ++i) {
    const uint8_t* p = &fitted[i * 4];
    float y = 0.2126f * linear[p[0]] + 0.7152f * linear[p[1]] + 0.0722f * linear[p[2]];
    if (options.invert) y = 1 - y;
    light[i] = y * (p[3] / 255.0f);
  }

  PackedFrame frame{};
  auto set = [&](int x, int y, bool lit) { SetFramePixel(frame, x, y, lit); };
  switch (options.dither) {
    case PictureDither::NONE:
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          set(x, y, light[static_cast<size_t>(y) * W + x] >= THRESHOLD_LIGHT[options.threshold]);
      break;
    case PictureDither::ORDERED:
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          set(x, y, light[static_cast<size_t>(y) * W + x] > (BAYER[y % 8][x % 8] + 0.5f) / 64);
      break;
    case PictureDither::FLOYD_STEINBERG:
    case PictureDither::ATKINSON: {
      const bool atkinson = options.dither == PictureDither::ATKINSON;
      auto spread = [&](int x, int y, float amount) {
        if (x >= 0 && x < W && y < H) light[static_cast<size_t>(y) * W + x] += amount;
      };
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          const float v = light[static_cast<size_t>(y) * W + x];
          const bool lit = v >= 0.5f;
          set(x, y, lit);
          const float e = v - (lit ? 1.0f : 0.0f);
          if (atkinson) {
            for (auto [dx, dy] : {std::pair{1, 0}, {2, 0}, {-1, 1}, {0, 1}, {1, 1}, {0, 2}})
              spread(x + dx, y + dy, e / 8);
          } else {
            spread(x + 1, y, e * 7 / 16);
            spread(x - 1, y + 1, e * 3 / 16);
            spread(x, y + 1, e * 5 / 16);
            spread(x + 1, y + 1, e * 1 / 16);
          }
        }
      }
      break;
    }
  }
  return frame;
}

}  // namespace
