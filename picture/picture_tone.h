// Light and tone: the sRGB transfer function both ways, L*, the tone space a photograph is
// diffused in, the tone controls and the levels stretch. The functions are plain arithmetic
// (no libm) and the tables are made when the program is compiled, so every target, native or
// WebAssembly, holds the very same values and gives the same frame for the same pixels.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "picture/picture_area.h"

namespace picture {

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

// The light, 0 to 1, of an sRGB value 0 to 1.
constexpr double ToLinear(double v) {
  return v <= 0.04045 ? v / 12.92 : v <= 0 ? 0 : Exp(2.4 * Ln((v + 0.055) / 1.055));
}

// The sRGB value, 0 to 1, of a light.
inline double SrgbOf(double light) {
  const double y = std::clamp(light, 0.0, 1.0);
  return y <= 0.0031308 ? y * 12.92 : 1.055 * Exp(Ln(y) / 2.4) - 0.055;
}

// Linear light of each sRGB value.
extern const std::array<float, 256> LINEAR;
// The same in 16 bits, for the shrinker's sums, which are integers so that every target adds
// them alike.
extern const std::array<uint16_t, 256> LINEAR16;
// The least linear light whose sRGB value rounds to at least t: a pixel is lit at threshold
// t when its light reaches THRESHOLD_LIGHT[t]. Threshold 0 lights every pixel.
extern const std::array<float, 256> THRESHOLD_LIGHT;

// The sRGB value whose light is nearest `light` (16 bits).
uint8_t ToSrgb(uint32_t light);

// The sRGB lightness, 0 to 255, of a pixel's light.
int Lightness(float light);

// L* (CIE lightness, 0 to 100) of a linear light, read from a table with linear
// interpolation. Inline: the refinement of a photograph reads it for every pixel it looks at.
constexpr int LSTAR_STEPS = 4096;
extern const std::array<float, LSTAR_STEPS + 1> LSTAR;
[[gnu::always_inline]] inline float LstarOf(float light) {
  // std::clamp and std::min, written out: they take their arguments by reference, which costs
  // each call a place in memory under the sanitizers.
  const float at = (light < 0.0f ? 0.0f : 1.0f < light ? 1.0f : light) * LSTAR_STEPS;
  // The last step for the very top (at LSTAR_STEPS), without a comparison of integers.
  const int i = static_cast<int>(LSTAR_STEPS - 0.5f < at ? LSTAR_STEPS - 0.5f : at);
  return LSTAR[i] + (LSTAR[i + 1] - LSTAR[i]) * (at - static_cast<float>(i));
}

// The tone controls on one pixel's light: to sRGB lightness, contrast -100 to 100 (the
// distance from the middle times 1 + contrast / 100), brightness -100 to 100 (brightness / 200
// added), gamma 10 to 1000 hundredths (to the power 100 / gamma), and back.
float Toned(float light, int contrast, int brightness, int gamma);

// Auto levels: a picture whose lightness within `dest`, but for the darkest and the lightest
// hundredth, spans less than half the range has that span stretched to the whole of it.
// Says whether.
bool StretchLevels(std::vector<float>& light, Rect dest);

// A photograph's tone for a one-bit screen seen at arm's length, where the eye sees each dot
// and a picture's shapes matter more than its light: each pixel's light to the power
// 1 / PHOTO_GAMMA (mid tones lit densely enough to hold a shape), the span of the picture's
// tones within `dest`, but for their darkest and lightest half-hundredth, stretched to the
// whole range (a dim or hazy photograph keeps its subject), then each pixel pushed away
// from the mean of its surroundings (a Gaussian of PHOTO_REACH_SIGMA pixels): local contrast,
// so that a face's features and the mid tones keep their detail. 0 to 1, to be diffused;
// 0 outside `dest`.
// Colours of like lightness kept apart (a decolourisation that keeps contrast): where much
// of the picture's contrast between neighbours is a change of colour its luminance does not
// show (orange words on cyan, a red and a green shape side by side), each pixel's lightness
// is moved by its colour along the picture's predominant axis of such changes, signed to
// agree with the lightness, so that the colours that met come out apart. `rgba` is the
// fitted picture (64 x 48, sRGB, four bytes a pixel), `luminance` its linear luminance,
// changed in place within `dest`. A picture whose contrast its luminance keeps is left as
// it is. Says whether it changed.
bool KeepColourContrast(std::span<const uint8_t> rgba, std::vector<float>& luminance, Rect dest);

std::vector<float> PhotoTone(const std::vector<float>& light, Rect dest);

// A photograph's tone (PhotoTone's) made into a few large masses, for the eye at arm's
// length: the split where the tones of its pixels at least `opaque` covered (`alpha`) fall
// most apart in two (Otsu's; halfway between the two sides' means; of a photograph, kept
// within 0.3 to 0.6, so that one mostly dark or mostly light keeps its mid tones apart), and
// each tone within
// `dest` pulled away from that split, PHOTO_MASSES times its distance (PHOTO_MASSES_ART for
// `art`: shaded art on a transparent field, a drawing on white paper), to 0.5 plus that, 0 to
// 1. Most of the picture comes out lit or unlit whole; a texture is left only where its tone
// is near the split (an edge's slope, a face's mid tones). Says the split.
constexpr float PHOTO_MASSES = 2.0f, PHOTO_MASSES_ART = 3.0f;
float PhotoMasses(std::vector<float>& tone, Rect dest, const std::vector<float>& alpha,
                  float opaque, bool art);

}  // namespace picture
