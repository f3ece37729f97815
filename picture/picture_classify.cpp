#include "picture/picture_classify.h"

#include <array>

#include "firmware/frame_format.h"
#include "picture/picture_tone.h"

namespace picture {

namespace {

constexpr int W = FRAME_WIDTH;

// Shares of the picture the automatic choice goes by, found on the 64 x 48 picture as the
// fit made it (its own part of the frame only).
constexpr double TWO_TONE_SEPARATION = 0.9;  // of the lightness's variance between two tones
constexpr double DRAWING_SEPARATION = 0.8;   // the same, for a drawing on light paper
constexpr double PAPER_OF_BORDER = 0.95;     // of the border on the light side
constexpr double PAPER_OF_PICTURE = 0.6;     // of the whole picture on the light side
constexpr double FLAT_GAP = 48;              // of lightness between the two sides' means

}  // namespace

// The automatic choice. Otsu's method splits the lightness where the two sides are the most
// apart; how much of the variance that split explains tells two-tone art (a logo, a line
// drawing, text, pixel art, near all of it) from a photograph. A picture whose border and
// most of whose area are on the light side is a drawing on paper: its dark side is lit.
ConvertChoice Classify(const std::vector<float>& light, Rect dest, bool mayInvert, bool animation) {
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
  const bool drawing = mayInvert && gap >= FLAT_GAP && separation >= DRAWING_SEPARATION &&
                       lightBorder >= PAPER_OF_BORDER * border && lightSide >= PAPER_OF_PICTURE * n;
  if (drawing || separation >= TWO_TONE_SEPARATION) {
    c.kind = ConvertChoice::TWO_TONE;
    c.inverted = drawing;
    // A flat picture, or one whose two sides are near one tone, has no split worth the
    // name: it is lit as the plain threshold would light it.
    c.threshold = gap >= FLAT_GAP ? split + 1 : 128;
  } else {
    c.kind = animation ? ConvertChoice::ANIMATION : ConvertChoice::PHOTO;
  }
  return c;
}

}  // namespace picture
