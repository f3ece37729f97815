#include "picture/picture_tone.h"

#include <cmath>
#include <utility>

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

extern constexpr std::array<float, LSTAR_STEPS + 1> LSTAR = [] {
  std::array<float, LSTAR_STEPS + 1> t{};
  for (int i = 0; i <= LSTAR_STEPS; ++i) {
    const double y = static_cast<double>(i) / LSTAR_STEPS;
    t[i] = static_cast<float>(y > 216.0 / 24389 ? 116 * Exp(Ln(y) / 3) - 16 : y * 24389 / 27);
  }
  return t;
}();

namespace {

// The photograph's tone (PhotoTone): measured by eye on contact sheets of photographs beside
// other tools' frames, light to the power 1 / 1.8 lights a face's mid tones as densely as the
// eye needs to see its shape, where 1.2 leaves them sparse dots; the stretch is held to at
// most eight times, so that a flat grey's noise is not made a pattern; the local contrast adds
// 0.6 of a pixel's distance from its surroundings' mean, over some three pixels each way.
constexpr int TONE_STEPS = 4096;
constexpr double PHOTO_GAMMA = 1.8;
constexpr float PHOTO_CLIP = 0.005f, PHOTO_GAIN_MAX = 8, PHOTO_CONTRAST = 0.6f;
constexpr int PHOTO_REACH = 9;
constexpr double PHOTO_REACH_SIGMA = 3;
constexpr std::array<float, TONE_STEPS + 1> PHOTO_TONE = [] {
  std::array<float, TONE_STEPS + 1> t{};
  for (int i = 1; i <= TONE_STEPS; ++i)
    t[i] = static_cast<float>(Exp(Ln(static_cast<double>(i) / TONE_STEPS) / PHOTO_GAMMA));
  return t;
}();
constexpr std::array<float, 2 * PHOTO_REACH + 1> PHOTO_SURROUND = [] {
  std::array<double, 2 * PHOTO_REACH + 1> g{};
  double sum = 0;
  for (int d = -PHOTO_REACH; d <= PHOTO_REACH; ++d)
    sum += g[d + PHOTO_REACH] = Exp(-d * d / (2 * PHOTO_REACH_SIGMA * PHOTO_REACH_SIGMA));
  std::array<float, 2 * PHOTO_REACH + 1> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(g[i] / sum);
  return out;
}();

constexpr int LEVELS_SPAN = 128;

}  // namespace

std::vector<float> PhotoTone(const std::vector<float>& light, Rect dest) {
  constexpr int W = FRAME_WIDTH;
  std::vector<float> tone(light.size(), 0.0f);
  if (dest.w <= 0 || dest.h <= 0) return tone;
  auto at = [](int x, int y) { return static_cast<size_t>(y) * W + static_cast<size_t>(x); };
  constexpr int BINS = 1024;
  std::array<int, BINS + 1> count{};
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      const float at1 = std::clamp(light[at(x, y)], 0.0f, 1.0f) * TONE_STEPS;
      const int i = std::min(static_cast<int>(at1), TONE_STEPS - 1);
      const float v =
          PHOTO_TONE[i] + (PHOTO_TONE[i + 1] - PHOTO_TONE[i]) * (at1 - static_cast<float>(i));
      tone[at(x, y)] = v;
      ++count[static_cast<int>(v * BINS)];
    }
  // The span but for the darkest and lightest PHOTO_CLIP of the pixels.
  const int n = dest.w * dest.h, clip = static_cast<int>(static_cast<float>(n) * PHOTO_CLIP);
  int lo = 0, hi = BINS, below = count[0], above = count[BINS];
  while (lo < BINS && below <= clip) below += count[++lo];
  while (hi > 0 && above <= clip) above += count[--hi];
  float from = static_cast<float>(lo) / BINS, to = static_cast<float>(hi + 1) / BINS;
  if (to - from < 1 / PHOTO_GAIN_MAX) {
    const float middle = (from + to) / 2;
    from = std::max(0.0f, middle - 0.5f / PHOTO_GAIN_MAX);
    to = std::min(1.0f, from + 1 / PHOTO_GAIN_MAX);
    from = to - 1 / PHOTO_GAIN_MAX;
  }
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      float& v = tone[at(x, y)];
      v = std::clamp((v - from) / (to - from), 0.0f, 1.0f);
    }
  // Local contrast: the surroundings' mean by a separable Gaussian, the picture's own edge
  // pixels standing in beyond it.
  std::vector<float> across(tone.size(), 0.0f), mean(tone.size(), 0.0f);
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      float s = 0;
      for (int d = -PHOTO_REACH; d <= PHOTO_REACH; ++d)
        s += PHOTO_SURROUND[d + PHOTO_REACH] *
             tone[at(std::clamp(x + d, dest.x, dest.x + dest.w - 1), y)];
      across[at(x, y)] = s;
    }
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      float s = 0;
      for (int d = -PHOTO_REACH; d <= PHOTO_REACH; ++d)
        s += PHOTO_SURROUND[d + PHOTO_REACH] *
             across[at(x, std::clamp(y + d, dest.y, dest.y + dest.h - 1))];
      mean[at(x, y)] = s;
    }
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      float& v = tone[at(x, y)];
      v = std::clamp(v + PHOTO_CONTRAST * (v - mean[at(x, y)]), 0.0f, 1.0f);
    }
  return tone;
}

// PhotoMasses: measured by eye on contact sheets of photographs, icons, drawings and words on
// gradients beside other tools' frames (bench/picture-panel), where judges chose clean,
// threshold-like frames: a photograph's tones pulled twice their distance from the split
// leave a texture in a band half the range wide, enough for a face's mid tones, an orange's
// roundness and a baboon's fur, where three times lost the cobbles of a street; art (shaded
// on a transparent field, a drawing on white paper) three times, a band a third of the range
// wide, where twice left a shaded icon's slopes and a drawing's grey fills dotted. A
// photograph's split is kept within 0.3 to 0.6: a mostly dark or mostly light one keeps its
// mid tones apart (three discs on a grey ground, not one); art's is not, where kept so a
// shaded heart's red lay near the split, a field of dots.
constexpr float PHOTO_SPLIT_LOWEST = 0.3f, PHOTO_SPLIT_HIGHEST = 0.6f;

float PhotoMasses(std::vector<float>& tone, Rect dest, const std::vector<float>& alpha,
                  float opaque, bool art) {
  const float gain = art ? PHOTO_MASSES_ART : PHOTO_MASSES;
  constexpr int W = FRAME_WIDTH, BINS = 256;
  auto at = [](int x, int y) { return static_cast<size_t>(y) * W + static_cast<size_t>(x); };
  std::array<int, BINS> count{};
  int n = 0;
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x)
      if (alpha[at(x, y)] >= opaque)
        ++n, ++count[std::min(BINS - 1, static_cast<int>(tone[at(x, y)] * BINS))];
  // Otsu's split: the dark side bins 0..t, the light side t+1 on; the split between them.
  double sum = 0;
  for (int i = 0; i < BINS; ++i) sum += (i + 0.5) * count[i];
  double dark = 0, darkSum = 0, between = -1;
  float split = 0.5f;
  for (int t = 0; t + 1 < BINS && n > 0; ++t) {
    dark += count[t];
    darkSum += (t + 0.5) * count[t];
    if (dark == 0 || dark == n) continue;
    const double meanDark = darkSum / dark, meanLight = (sum - darkSum) / (n - dark);
    const double b = dark * (n - dark) * (meanLight - meanDark) * (meanLight - meanDark);
    // Split halfway between the two sides' means: of two tones alone, every split between
    // them is as good, and the middle leaves each of them as far from it.
    if (b > between) between = b, split = static_cast<float>((meanDark + meanLight) / 2 / BINS);
  }
  if (!art) split = std::clamp(split, PHOTO_SPLIT_LOWEST, PHOTO_SPLIT_HIGHEST);
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      float& v = tone[at(x, y)];
      v = std::clamp(0.5f + gain * (v - split), 0.0f, 1.0f);
    }
  return split;
}

namespace {

// KeepColourContrast: a change of colour counts as COLOUR_WEIGHT times as much lightness
// (its chroma on the opponent axes red-green and yellow-blue, of sRGB values 0 to 1); the
// picture's colour is used when what its luminance loses is at least LOST_SHARE of its
// contrast between neighbours, and at least LOST_PIXELS of lightness a pixel on average.
constexpr float COLOUR_WEIGHT = 0.5f, LOST_SHARE = 0.15f, LOST_PIXELS = 0.005f;
// Only a change of colour of at least COLOUR_EDGE (weighted) between neighbours is an edge
// whose contrast can be lost: a photograph's colour noise is not.
constexpr double COLOUR_EDGE = 0.08;

}  // namespace

bool KeepColourContrast(std::span<const uint8_t> rgba, std::vector<float>& luminance, Rect dest) {
  constexpr int W = FRAME_WIDTH;
  if (dest.w <= 0 || dest.h <= 0) return false;
  auto at = [](int x, int y) { return static_cast<size_t>(y) * W + static_cast<size_t>(x); };
  const size_t n = luminance.size();
  std::vector<float> l(n, 0), ca(n, 0), cb(n, 0);
  std::vector<uint8_t> opaque(n, 0);
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      const size_t i = at(x, y);
      const uint8_t* p = &rgba[i * 4];
      opaque[i] = p[3] >= 128;
      const float r = p[0] / 255.0f, g = p[1] / 255.0f, b = p[2] / 255.0f;
      l[i] = static_cast<float>(SrgbOf(luminance[i]));
      ca[i] = r - g;
      cb[i] = (r + g) / 2 - b;
    }
  // The contrast lost between neighbours, one and two pixels apart each way, and the axis
  // of the changes of colour that lost it (the chief axis of their weighted spread).
  double lost = 0, contrast = 0, saa = 0, sab = 0, sbb = 0;
  int pairs = 0;
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      const size_t i = at(x, y);
      if (!opaque[i]) continue;
      for (const auto& [dx, dy] : {std::pair{1, 0}, {0, 1}, {2, 0}, {0, 2}}) {
        if (x + dx >= dest.x + dest.w || y + dy >= dest.y + dest.h) continue;
        const size_t j = at(x + dx, y + dy);
        if (!opaque[j]) continue;
        const double da = ca[i] - ca[j], db = cb[i] - cb[j];
        const double dl = std::abs(l[i] - l[j]);
        const double dc = COLOUR_WEIGHT * std::sqrt(da * da + db * db);
        const double loss = dc >= COLOUR_EDGE ? std::max(0.0, dc - dl) : 0.0;
        ++pairs;
        lost += loss;
        contrast += std::max(dl, dc);
        if (loss > 0 && dc > 0) {
          const double w = loss / dc;
          saa += w * da * da, sab += w * da * db, sbb += w * db * db;
        }
      }
    }
  if (pairs == 0 || lost < LOST_SHARE * contrast || lost < LOST_PIXELS * static_cast<double>(pairs))
    return false;
  // The chief axis of [[saa, sab], [sab, sbb]].
  const double half = (saa - sbb) / 2, root = std::sqrt(half * half + sab * sab);
  double ua = sab, ub = root - half;
  if (std::abs(ua) + std::abs(ub) < 1e-12) ua = saa >= sbb ? 1 : 0, ub = saa >= sbb ? 0 : 1;
  const double norm = std::sqrt(ua * ua + ub * ub);
  ua /= norm, ub /= norm;
  // Signed so that the colour's part agrees with the lightness over the picture, and taken
  // from the picture's mean colour, so that its mean lightness stays.
  double mc = 0, ml = 0;
  int count = 0;
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      const size_t i = at(x, y);
      if (!opaque[i]) continue;
      mc += ua * ca[i] + ub * cb[i], ml += l[i], ++count;
    }
  mc /= count, ml /= count;
  double agree = 0;
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      const size_t i = at(x, y);
      if (opaque[i]) agree += (ua * ca[i] + ub * cb[i] - mc) * (l[i] - ml);
    }
  const double sign = agree < 0 ? -1 : 1;
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      const size_t i = at(x, y);
      const double c = sign * (ua * ca[i] + ub * cb[i] - mc);
      luminance[i] = static_cast<float>(
          ToLinear(std::clamp(static_cast<double>(l[i]) + COLOUR_WEIGHT * c, 0.0, 1.0)));
    }
  return true;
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

}  // namespace picture
