#include "picture/picture_tone.h"

#include "firmware/frame_format.h"

namespace picture {

extern constexpr std::array<float, 256> LINEAR = [] {
  std::array<float, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(ToLinear(i / 255.0));
  return t;
}();

extern constexpr std::array<uint16_t, 256> LINEAR16 = [] {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint16_t>(ToLinear(i / 255.0) * 65535 + 0.5);
  return t;
}();

extern constexpr std::array<float, 256> THRESHOLD_LIGHT = [] {
  std::array<float, 256> t{};
  t[0] = -1;
  for (int i = 1; i < 256; ++i) t[i] = static_cast<float>(ToLinear((i - 0.5) / 255.0));
  return t;
}();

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

int Lightness(float light) {
  return ToSrgb(static_cast<uint32_t>(std::clamp(light, 0.0f, 1.0f) * 65535.0f + 0.5f));
}

namespace {

// A tone space in which a one-bit screen reads well at a distance: light to the power 1 / 1.2.
// Diffused in linear light, mid greys come out as sparse dots that lose a picture's shapes
// at the player's size; in sRGB values (power 1 / 2.2), too bright. Measured by
// bench/picture-quality, 1.2 keeps the shapes (SSIM) and the light (dE) both near their best;
// 1.5 shapes a little better and lights some 4 L* too much.
constexpr int TONE_STEPS = 4096;
constexpr double TONE_GAMMA = 1.2;
constexpr std::array<float, TONE_STEPS + 1> TONE = [] {
  std::array<float, TONE_STEPS + 1> t{};
  for (int i = 1; i <= TONE_STEPS; ++i)
    t[i] = static_cast<float>(Exp(Ln(static_cast<double>(i) / TONE_STEPS) / TONE_GAMMA));
  return t;
}();

}  // namespace

extern constexpr std::array<float, LSTAR_STEPS + 1> LSTAR = [] {
  std::array<float, LSTAR_STEPS + 1> t{};
  for (int i = 0; i <= LSTAR_STEPS; ++i) {
    const double y = static_cast<double>(i) / LSTAR_STEPS;
    t[i] = static_cast<float>(y > 216.0 / 24389 ? 116 * Exp(Ln(y) / 3) - 16 : y * 24389 / 27);
  }
  return t;
}();

namespace {

constexpr int LEVELS_SPAN = 128;

}  // namespace

float ToneOf(float light) {
  const float at = std::clamp(light, 0.0f, 1.0f) * TONE_STEPS;
  const int i = std::min(static_cast<int>(at), TONE_STEPS - 1);
  return TONE[i] + (TONE[i + 1] - TONE[i]) * (at - static_cast<float>(i));
}

float Toned(float light, int contrast, int brightness, int gamma) {
  double v = SrgbOf(light);
  v = (v - 0.5) * (1 + contrast / 100.0) + 0.5 + brightness / 200.0;
  v = std::clamp(v, 0.0, 1.0);
  if (gamma != 100 && v > 0) v = Exp(Ln(v) * 100.0 / gamma);
  return static_cast<float>(ToLinear(v));
}

bool StretchLevels(std::vector<float>& light, Rect dest) {
  constexpr int W = FRAME_WIDTH;
  std::array<int, 256> count{};
  int n = 0;
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x)
      ++count[Lightness(light[static_cast<size_t>(y) * W + x])], ++n;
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

void LiftArt(std::vector<float>& light, const std::vector<float>& alpha, float opaque, Rect dest) {
  constexpr int W = FRAME_WIDTH;
  constexpr double ART_FLOOR = 0.25;
  std::array<int, 256> count{};
  int n = 0;
  auto own = [&](size_t i) { return std::min(1.0f, light[i] / alpha[i]); };
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      if (alpha[i] >= opaque) ++count[Lightness(own(i))], ++n;
    }
  int lo = 0, hi = 255, below = 0, above = 0;
  while (lo < 255 && (below += count[lo]) <= n / 100) ++lo;
  while (hi > 0 && (above += count[hi]) <= n / 100) --hi;
  // Art whose darkest parts show against the field already keeps its own tones: stretched,
  // they would only be darkened (a grey logo's darkest grey brought down to the floor).
  if (n == 0 || hi <= lo || lo >= ART_FLOOR * 255) return;
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      if (alpha[i] <= 0) continue;
      const double l = SrgbOf(own(i)) * 255;
      const double v = ART_FLOOR + (1 - ART_FLOOR) * std::clamp((l - lo) / (hi - lo), 0.0, 1.0);
      light[i] = static_cast<float>(ToLinear(v)) * alpha[i];
    }
}

}  // namespace picture
