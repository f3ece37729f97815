#include "picture/picture_classify.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "firmware/frame_format.h"
#include "picture/picture_tone.h"

std::string DescribeChoice(const ConvertChoice& c) {
  std::string said;
  switch (c.kind) {
    case ConvertChoice::AS_ASKED:
      said = "as asked";
      break;
    case ConvertChoice::PHOTO:
      said = c.onField   ? "shaded art on a transparent field: diffused"
             : c.onPaper ? "a drawing on white paper: diffused"
                         : "a photograph: diffused";
      break;
    case ConvertChoice::ANIMATION:
      said = c.onField ? "shaded art on a transparent field, a frame of an animation: the "
                         "blue-noise matrix, refined"
                       : "a frame of an animation: the blue-noise matrix";
      break;
    case ConvertChoice::LINES:
      said = "line art: lines lit";
      break;
    case ConvertChoice::TWO_TONE:
      said = "two tones: threshold at " + std::to_string(c.threshold);
      break;
    case ConvertChoice::ART:
      said = c.split        ? "art on a transparent field: its larger tone lit"
             : c.shade >= 0 ? "art on a transparent field: the art lit in a pattern of its shade"
                            : "art on a transparent field: the art lit";
      break;
  }
  if (c.faintLit) said += ", faint strokes too";
  if (c.stretched) said += ", levels stretched";
  if (c.coloured) said += ", colours kept apart";
  return said;
}

const char* ReadingName(ReadAs reading) {
  switch (reading) {
    case ReadAs::AUTO:
      return "auto";
    case ReadAs::PHOTO:
      return "photo";
    case ReadAs::ART:
      return "art";
    case ReadAs::LINES:
      return "lines";
    case ReadAs::TEXT:
      return "text";
  }
  return "auto";
}

namespace picture {

namespace {

constexpr int W = FRAME_WIDTH;

// Shares of the picture the automatic choice goes by, found on the 64 x 48 picture as the
// fit made it (its own part of the frame only).
constexpr double TWO_TONE_OF_PICTURE = 0.95;  // of the pixels near one of two tones, or between
                                              // them at an edge of the two
constexpr double TWO_TONE_SEPARATION = 0.8;   // of the lightness's variance between the two
constexpr double PAPER_OF_BORDER = 0.95;      // of the border on the light side
constexpr double PAPER_OF_PICTURE = 0.6;      // of the whole picture on the light side
constexpr double LINES_OF_PICTURE = 0.4;      // at most, of the picture on the dark side
constexpr double THICK_OF_LINES = 0.25;       // at most, of line pixels with no other side near
constexpr double CROWDED_OF_LINES = 0.25;     // at most, of line pixels with five or more of
                                              // their eight neighbours on the dark side too
constexpr double FIELD_OF_PICTURE = 0.1;      // transparent, for art on a field
constexpr double FIELD_OF_BORDER = 0.5;       // the same, of the border
constexpr double FLAT_GAP = 48;               // of lightness between the two sides' means
constexpr double FAINT_LINES_GAP = 24;        // at least, of lightness from the paper to the
                                              // darkest fifth of lines too thin for FLAT_GAP
constexpr double FAINT_LINES_GAP_WHITE = 16;  // the same on white paper, which has no grain
constexpr double ONE_TONE_SEPARATION = 0.9;   // of the variance between two near sides
// Art of one tone on a transparent field whose sRGB lightness is within these is lit in a
// pattern of its shade: lit whole, a dark red logo would stand as bright as a white one. A
// darker tone is lit whole (black art would not show at all in its own light), and so is a
// lighter one, near enough to lit whole.
constexpr int SHADE_DARKEST = 64, SHADE_LIGHTEST = 191;
// So is art with too little of it two pixels or more clear of the field, less than this share
// of it: a pattern needs room to be seen as a fill, and in strokes a few pixels wide (a
// swirl, a ring) it is a dotted outline, where lit whole the stroke reads at once.
constexpr double SHADE_SOLID = 0.05;
// White paper: most of the border on the light side, and the light of that side's lightest
// fifth at least this (sRGB 250).
constexpr float WHITE_PAPER = 0.955f;
// Art is the pixels at least this opaque: a stroke one frame pixel wide, wherever it falls,
// covers half of some pixel or more.
constexpr float ART_OPAQUE = 0.4f;
// A threshold between a ground and an ink (the picture's lesser tone) at this share of the
// way from the ground's light to the ink's: a pixel half covered by a stroke of ink, however
// thin, is on the ink's side.
constexpr float INK_SHARE = 0.4f;
// The ink of a line a quarter of a frame pixel wide (one picture pixel at four to one): the
// resampling spreads it over a pixel or two, the darker of them holding a sixth to a fifth of
// its light. A stroke fainter than this is more likely the blurred edge of a thicker one.
constexpr float FAINT_SHARE = 0.15f;

// The sRGB threshold, 1 to 255, whose light is the least at or above `light`.
int ThresholdAt(float light) {
  int t = 1;
  while (t < 255 && THRESHOLD_LIGHT[t] < light) ++t;
  return t;
}

}  // namespace

ConvertChoice Classify(const std::vector<float>& light, const std::vector<float>& alpha, Rect dest,
                       bool mayInvert, bool animation, ReadAs reading, bool coloured) {
  const size_t cells = light.size();
  auto at = [&](int x, int y) { return static_cast<size_t>(y) * W + x; };
  auto onBorder = [&](int x, int y) {
    return x == dest.x || y == dest.y || x == dest.x + dest.w - 1 || y == dest.y + dest.h - 1;
  };
  // Transparency: a field around the art when it is a good share of the picture and of its
  // border. The art is then judged by its own colours, the field left out.
  int n = 0, border = 0, field = 0, fieldBorder = 0;
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      const bool clear = alpha[at(x, y)] < ART_OPAQUE;
      ++n, field += clear;
      if (onBorder(x, y)) ++border, fieldBorder += clear;
    }
  const bool onField = field >= FIELD_OF_PICTURE * n && fieldBorder >= FIELD_OF_BORDER * border;
  // The pixels judged, their lightness 0 to 255 (-1: not judged) and their own light.
  std::vector<int> lightness(cells, -1);
  std::vector<float> own(cells, 0);
  std::array<int, 256> count{};
  std::array<double, 256> lightSum{};
  int judged = 0;
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      const size_t i = at(x, y);
      if (onField && alpha[i] < ART_OPAQUE) continue;
      own[i] = onField ? std::min(1.0f, light[i] / alpha[i]) : light[i];
      const int l = Lightness(own[i]);
      lightness[i] = l;
      ++count[l];
      lightSum[l] += own[i];
      ++judged;
    }
  ConvertChoice c;
  c.opaque = ART_OPAQUE;
  if (onField && judged == 0) {
    // Nothing covered enough to judge: hairlines at most, lit as art's faint strokes are.
    c.kind = ConvertChoice::ART;
    c.faint = FAINT_SHARE;
    return c;
  }

  // Otsu's method splits the lightness where the two sides are the most apart: the split t,
  // dark side 0..t, light side t+1..255.
  double sum = 0, squares = 0;
  for (int i = 0; i < 256; ++i) sum += static_cast<double>(i) * count[i];
  const double mean = sum / judged;
  for (int i = 0; i < 256; ++i) squares += (i - mean) * (i - mean) * count[i];
  const double variance = squares / judged;
  int split = 127;
  double between = 0, dark = 0, darkSum = 0, gap = 0, md = 0, ml = 0;
  for (int t = 0; t < 255; ++t) {
    dark += count[t];
    darkSum += static_cast<double>(t) * count[t];
    if (dark == 0 || dark == judged) continue;
    const double wd = dark / judged, wl = 1 - wd;
    const double meanDark = darkSum / dark, meanLight = (sum - darkSum) / (judged - dark);
    const double b = wd * wl * (meanDark - meanLight) * (meanDark - meanLight);
    if (b > between)
      between = b, split = t, gap = meanLight - meanDark, md = meanDark, ml = meanLight;
  }
  const double separation = variance > 0 ? between / variance : 1;
  // One tone: its two sides near each other, and little but them (a low-contrast photograph
  // has near sides too, but all its tones between).
  const bool flat = gap < FLAT_GAP;
  const bool oneTone = flat && separation >= ONE_TONE_SEPARATION;

  // Two tones: nearly every pixel near one of the two sides' means, or at an edge between
  // them (a neighbour on each side, or, within two pixels, pixels of each side and one near
  // a tone: the blend the resampling makes of a drawing's thin strokes zoomed out); a
  // photograph's, a shaded logo's slopes are neither.
  const double near = std::max(10.0, gap / 8);
  // 1: near the dark side's mean, 2: the light side's.
  std::vector<uint8_t> pure(cells, 0);
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      const int l = lightness[at(x, y)];
      if (l >= 0) pure[at(x, y)] = std::abs(l - md) <= near ? 1 : std::abs(l - ml) <= near ? 2 : 0;
    }
  auto blend = [&](int x, int y) {
    int seen = 0;
    for (int ny = std::max(dest.y, y - 2); ny <= std::min(dest.y + dest.h - 1, y + 2); ++ny)
      for (int nx = std::max(dest.x, x - 2); nx <= std::min(dest.x + dest.w - 1, x + 2); ++nx)
        if (const int m = lightness[at(nx, ny)]; m >= 0)
          seen |= pure[at(nx, ny)] | (m > split ? 8 : 4);
    return (seen & 3) != 0 && (seen & 12) == 12;
  };
  int lightSide = 0, lightBorder = 0, judgedBorder = 0, toned = 0, darkSide = 0, darkInside = 0,
      artInside = 0, plain = 0, crowded = 0;
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      const int l = lightness[at(x, y)];
      if (l < 0) continue;
      const bool isLight = l > split;
      lightSide += isLight;
      if (onBorder(x, y)) ++judgedBorder, lightBorder += isLight;
      bool darkNear = false, lightNear = false, otherNear = false, fieldNear = false;
      int darkAround = 0;
      for (int ny = std::max(dest.y, y - 1); ny <= std::min(dest.y + dest.h - 1, y + 1); ++ny)
        for (int nx = std::max(dest.x, x - 1); nx <= std::min(dest.x + dest.w - 1, x + 1); ++nx) {
          const int m = lightness[at(nx, ny)];
          if (m < 0) {
            otherNear = fieldNear = true;
            continue;
          }
          (m > split ? lightNear : darkNear) = true;
          darkAround += m <= split && (nx != x || ny != y);
          otherNear |= (m > split) != isLight;
        }
      if (pure[at(x, y)] || (darkNear && lightNear) || blend(x, y)) ++toned;
      if (!isLight) ++darkSide, darkInside += !otherNear, crowded += darkAround >= 5;
      if (isLight) plain += std::abs(l - ml) <= near;
      artInside += !fieldNear;
    }
  const bool twoTone =
      !flat && separation >= TWO_TONE_SEPARATION && toned >= TWO_TONE_OF_PICTURE * judged;
  // The lesser side is the ink, the greater the ground; the ink's tone is that of its
  // farthest fifth from the split (a thin stroke's pixels are only partly ink).
  const bool inkDark = darkSide <= judged - darkSide;
  auto sideLight = [&](bool darkOne, bool extreme) {
    const int total = darkOne ? darkSide : judged - darkSide;
    const int want = extreme ? std::max(1, total / 5) : total;
    double s = 0;
    int got = 0;
    for (int k = 0; k < 256 && got < want; ++k) {
      const int l = darkOne ? k : 255 - k;
      if (darkOne ? l > split : l <= split) break;
      const int take = std::min(count[l], want - got);
      s += lightSum[l] * take / std::max(1, count[l]);
      got += take;
    }
    return static_cast<float>(got > 0 ? s / got : 0);
  };
  auto inkLight = [&](bool inkIsDark, float share) {
    const float ground = sideLight(!inkIsDark, false), ink = sideLight(inkIsDark, true);
    return ground + share * (ink - ground);
  };
  auto thresholdFor = [&](bool inkIsDark) { return ThresholdAt(inkLight(inkIsDark, INK_SHARE)); };

  const bool paper = !onField && lightBorder >= PAPER_OF_BORDER * judgedBorder &&
                     lightSide >= PAPER_OF_PICTURE * judged;
  // Line art: thin dark lines on plain paper (nearly all of the light side near one tone).
  const bool thinDark = darkSide > 0 && darkSide <= LINES_OF_PICTURE * judged &&
                        darkInside <= THICK_OF_LINES * darkSide &&
                        plain >= TWO_TONE_OF_PICTURE * (judged - darkSide);
  // Lines thinner than half a frame pixel come out of the resampling as light greys, their
  // two sides too near for FLAT_GAP: still line art when the paper is plain, the lines thin
  // and one pixel across (a page of small print fits to bands of grey, its dark side
  // crowded), and their darkest fifth well clear of the paper (not the paper's grain). On
  // white paper, crowded lines are line art too, and fainter ones: large words on a wide
  // page, or scribbles thinner than a fifth of a pixel, fit to grey clusters of a pixel or
  // two that the plain paper around them shows to be ink, where diffused they would come out
  // nearly lit.
  const bool whitePaper = sideLight(false, true) >= WHITE_PAPER;
  const bool faintLines = flat && paper && thinDark &&
                          (whitePaper || crowded <= CROWDED_OF_LINES * darkSide) &&
                          ml - Lightness(sideLight(true, true)) >=
                              (whitePaper ? FAINT_LINES_GAP_WHITE : FAINT_LINES_GAP);
  const bool apart = !flat || faintLines;  // two sides worth a threshold between them
  auto lines = [&] {
    c.kind = ConvertChoice::LINES;
    c.inverted = true;
    c.threshold = apart ? thresholdFor(true) : 128;
    if (apart) c.faint = inkLight(true, FAINT_SHARE);
  };
  auto twoTones = [&] {
    c.kind = ConvertChoice::TWO_TONE;
    // A flat picture, or one whose two sides are near one tone, has no split worth the
    // name: it is lit as the plain threshold would light it.
    c.threshold = flat ? 128 : thresholdFor(inkDark);
    if (!flat && !inkDark) c.ground = sideLight(true, false), c.ink = sideLight(false, true);
  };
  auto art = [&](bool twoToned) {
    c.kind = ConvertChoice::ART;
    c.split = twoToned && !flat;
    if (c.split) {
      c.darkArt = !inkDark;
      c.threshold = thresholdFor(inkDark);
    } else {
      c.faint = FAINT_SHARE;
    }
  };
  auto photo = [&] { c.kind = animation ? ConvertChoice::ANIMATION : ConvertChoice::PHOTO; };

  switch (reading) {
    case ReadAs::PHOTO:
      // (Art on a transparent field still diffused as such: its dark parts outlined.)
      photo(), c.onField = onField && !animation;
      return c;
    case ReadAs::LINES:
      lines();
      return c;
    case ReadAs::TEXT:
      twoTones();
      return c;
    case ReadAs::ART:
      if (onField)
        art(twoTone);
      else if (lightBorder * 2 >= judgedBorder)
        lines();
      else
        twoTones();
      return c;
    case ReadAs::AUTO:
      break;
  }
  if (onField) {
    // Line art or a flat shape on a transparent field is lit whole; art of two tones by its
    // larger tone, its details cut out; shaded art is diffused (a frame of an animation by its
    // matrix, refined). A frame of an animation is read as the same picture alone is: kept
    // to its own light, a logo turning on its field showed as a few scattered dots.
    if (oneTone || artInside <= THICK_OF_LINES * judged) {
      art(false);
      double tone = 0;
      for (double v : lightSum) tone += v;
      const int l = Lightness(static_cast<float>(tone / judged));
      int solid = 0;
      for (int y = dest.y; y < dest.y + dest.h; ++y)
        for (int x = dest.x; x < dest.x + dest.w; ++x) {
          bool clear = lightness[at(x, y)] >= 0;
          for (int ny = y - 2; ny <= y + 2 && clear; ++ny)
            for (int nx = x - 2; nx <= x + 2 && clear; ++nx)
              clear = nx >= dest.x && ny >= dest.y && nx < dest.x + dest.w &&
                      ny < dest.y + dest.h && lightness[at(nx, ny)] >= 0;
          solid += clear;
        }
      if (oneTone && solid >= SHADE_SOLID * judged && l >= SHADE_DARKEST && l <= SHADE_LIGHTEST)
        c.shade = static_cast<float>(l) / 255.0f;
    } else if (twoTone && !coloured)
      art(true);
    else  // (two colours kept apart are both the art's: neither is cut out)
      photo(), c.onField = true;
    return c;
  }
  // A drawing of two tones on white paper is diffused as a photograph is: its paper stays
  // lit whole all the same, a grey ink keeps its shade where a threshold would blacken it,
  // and the refinement gives each edge pixel what its share of ink asks, where a threshold
  // set for thin strokes thickens every stroke. Text on a coloured ground keeps its threshold,
  // and an animation's frames their matrix. A shaded drawing on white paper is diffused too,
  // and, like the drawing of two tones, said to be on white paper: it is refined from an
  // even pattern, which keeps its flat inks and its edges clean (picture_convert).
  if (paper && mayInvert && thinDark && apart) lines();
  // Flat colours kept apart by their stand-in light are thresholded: a shade diffused would
  // stand for a colour, not the picture's own light.
  else if (twoTone && !animation && lightBorder * 2 >= judgedBorder && whitePaper && !coloured)
    photo(), c.onPaper = true;
  else if (twoTone || oneTone)
    twoTones();
  else
    photo(), c.onPaper = !animation && lightBorder * 2 >= judgedBorder && whitePaper;
  return c;
}

}  // namespace picture
