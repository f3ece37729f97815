// Any picture's pixels to a frame: where the fits put a picture, how the threshold and each
// dithering turn grey into lit pixels, transparency, inversion and refusals.
#include "picture/picture_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "picture/picture_matrices.h"
#include "picture/picture_tone.h"
#include "test_support.h"

namespace {

struct Picture {
  int width, height;
  std::vector<uint8_t> rgba;
  Picture(int w, int h, uint8_t grey = 0, uint8_t alpha = 255)
      : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4) {
    for (size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = rgba[i + 1] = rgba[i + 2] = grey;
      rgba[i + 3] = alpha;
    }
  }
  // Paints the rectangle [x0, x1) x [y0, y1) in one grey.
  Picture& Fill(int x0, int y0, int x1, int y1, uint8_t grey) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        p[0] = p[1] = p[2] = grey;
      }
    return *this;
  }
  PackedFrame Convert(ConvertOptions options = {}) const {
    std::string why;
    auto frame = test::Said(ConvertPicture(rgba, width, height, options), why);
    EXPECT_TRUE(frame) << why;
    return frame.value_or(PackedFrame{});
  }
};

int Lit(const PackedFrame& f) {
  int n = 0;
  for (uint8_t b : f) n += __builtin_popcount(b);
  return n;
}

// The lit pixels must be exactly those inside the rectangle, but for a margin of `edge`
// pixels around its border, where resampling may blur.
void ExpectLitExactly(const PackedFrame& f, int x0, int y0, int x1, int y1, int edge) {
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x) {
      const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
      const bool nearBorder = x >= x0 - edge && x < x1 + edge && y >= y0 - edge && y < y1 + edge &&
                              !(x >= x0 + edge && x < x1 - edge && y >= y0 + edge && y < y1 - edge);
      if (!nearBorder) {
        EXPECT_EQ(FramePixel(f, x, y), inside) << x << "," << y;
      }
    }
}

TEST(ConvertPicture, AWhiteSquareLandsWhereEachFitPutsIt) {
  // 96 x 96, a white square in its middle third.
  const Picture square = Picture(96, 96).Fill(32, 32, 64, 64, 255);
  // contain: scaled by 1/2 to 48 x 48, centred at x 8 to 56: the square at 24..40, 16..32.
  ExpectLitExactly(square.Convert({.fit = PictureFit::CONTAIN}), 24, 16, 40, 32, 1);
  // cover: scaled by 2/3 to 64 x 64, cut to rows 8 to 56: the square at 21.3..42.7, 13.3..34.7.
  ExpectLitExactly(square.Convert({.fit = PictureFit::COVER}), 21, 13, 43, 35, 1);
  // stretch: by 2/3 across and 1/2 down: 21.3..42.7 and 16..32.
  ExpectLitExactly(square.Convert({.fit = PictureFit::STRETCH}), 21, 16, 43, 32, 1);

  // A wide white picture: contain leaves bands above and below, cover and stretch fill.
  const Picture wide(128, 48, 255);
  ExpectLitExactly(wide.Convert({.fit = PictureFit::CONTAIN}), 0, 12, 64, 36, 0);
  EXPECT_EQ(Lit(wide.Convert({.fit = PictureFit::COVER})), 64 * 48);
  EXPECT_EQ(Lit(wide.Convert({.fit = PictureFit::STRETCH})), 64 * 48);
  // cover keeps the middle: a picture white only in its middle half is wholly lit.
  const Picture middle = Picture(128, 48).Fill(32, 0, 96, 48, 255);
  EXPECT_EQ(Lit(middle.Convert({.fit = PictureFit::COVER})), 64 * 48);
}

TEST(ConvertPicture, PlainThresholdsLightNoneOrAllEitherSideOfAGreysLevel) {
  for (int level : {1, 60, 128, 200, 254}) {
    SCOPED_TRACE(level);
    const Picture grey(80, 60, static_cast<uint8_t>(level));
    EXPECT_EQ(Lit(grey.Convert({.dither = PictureDither::NONE, .threshold = level})), 64 * 48);
    EXPECT_EQ(Lit(grey.Convert({.dither = PictureDither::NONE, .threshold = level + 1})), 0);
  }
  // A flat grey has no two tones: the automatic choice lights it as the threshold of 128.
  EXPECT_EQ(Lit(Picture(64, 48, 127).Convert()), 0);
  EXPECT_EQ(Lit(Picture(64, 48, 128).Convert()), 64 * 48);
  EXPECT_EQ(Lit(Picture(64, 48, 255).Convert({.dither = PictureDither::NONE, .threshold = 255})),
            64 * 48);
  EXPECT_EQ(Lit(Picture(64, 48, 0).Convert({.dither = PictureDither::NONE, .threshold = 0})),
            64 * 48);
}

TEST(ConvertPicture, EachDitheringLightsARisingShareThatFollowsTheLight) {
  // Floyd-Steinberg and the ordered matrix light the share of pixels that is the grey's
  // light in linear terms. Atkinson drops a quarter of the error, which keeps dark and light
  // areas clean: it lights nothing below about an eighth of full light, and less than the
  // light in the middle.
  const struct {
    PictureDither dither;
    double tolerance;
  } cases[] = {{PictureDither::FLOYD_STEINBERG, 0.02},
               {PictureDither::ORDERED, 0.02},
               {PictureDither::ATKINSON, 0.12}};
  for (const auto& c : cases) {
    int previous = -1;
    for (int level = 96; level <= 240; level += 16) {
      SCOPED_TRACE(testing::Message()
                   << "dither " << static_cast<int>(c.dither) << " grey " << level);
      const int lit =
          Lit(Picture(64, 48, static_cast<uint8_t>(level)).Convert({.dither = c.dither}));
      EXPECT_GT(lit, previous);
      previous = lit;
      const double v = level / 255.0;
      const double light = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
      EXPECT_NEAR(lit / (64.0 * 48.0), light, c.tolerance);
    }
    EXPECT_EQ(Lit(Picture(64, 48, 0).Convert({.dither = c.dither})), 0);
    EXPECT_EQ(Lit(Picture(64, 48, 255).Convert({.dither = c.dither})), 64 * 48);
  }
  // Darker greys still light some pixels under error diffusion and the matrix.
  for (PictureDither dither : {PictureDither::FLOYD_STEINBERG, PictureDither::ORDERED})
    EXPECT_GT(Lit(Picture(64, 48, 40).Convert({.dither = dither})), 0);
}

TEST(ConvertPicture, TransparentPixelsAreUnlitAndInvertTurnsEveryOther) {
  EXPECT_EQ(Lit(Picture(64, 48, 255, 0).Convert()), 0);
  EXPECT_EQ(Lit(Picture(64, 48, 255, 0).Convert({.invert = true})), 0);
  EXPECT_EQ(Lit(Picture(64, 48, 0).Convert({.invert = true})), 64 * 48);
  EXPECT_EQ(Lit(Picture(64, 48, 255).Convert({.invert = true})), 0);
  // Large blocks, compared away from their edges.
  const Picture blocks = Picture(64, 48).Fill(0, 0, 32, 24, 255).Fill(32, 24, 64, 48, 255);
  const PackedFrame plain = blocks.Convert(), inverted = blocks.Convert({.invert = true});
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      if (std::abs(x - 32) > 2 && std::abs(y - 24) > 2 && x > 2 && x < 61 && y > 2 && y < 45) {
        EXPECT_NE(FramePixel(plain, x, y), FramePixel(inverted, x, y)) << x << "," << y;
      }
}

TEST(ConvertPicture, RefusesSizesAndOptionsOutsideTheirRanges) {
  const std::vector<uint8_t> pixels(64 * 48 * 4, 255);
  const struct {
    int width, height, threshold;
    size_t bytes;
    const char* says;
  } cases[] = {
      {0, 48, 128, pixels.size(), "0 x 48 pixels; each side must be 1 to 16384"},
      {64, -1, 128, pixels.size(), "64 x -1 pixels; each side must be 1 to 16384"},
      {16385, 1, 128, pixels.size(), "16385 x 1 pixels; each side must be 1 to 16384"},
      {64, 48, 128, pixels.size() - 1, "fewer pixels than 64 x 48"},
      {64, 48, 256, pixels.size(), "--threshold takes a number from 0 to 255, not 256"},
      {64, 48, -1, pixels.size(), "--threshold takes a number from 0 to 255, not -1"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(test::Said(ConvertPicture(std::span(pixels).first(c.bytes), c.width, c.height,
                                           {.threshold = c.threshold}),
                            why));
    EXPECT_EQ(why, c.says);
  }
  // The largest side is taken: one row of 16384 pixels.
  const Picture row(16384, 1, 255);
  EXPECT_GT(Lit(row.Convert()), 0);
}

}  // namespace

namespace {

// Pictures whose frames are worked out by hand to the pixel, so that a fault in a kernel
// shows here whatever build shares it.
TEST(ConvertPicture, HandWorkedFitsToThePixel) {
  // 3 x 2 white, contain: scaled by 21.33 to 64 x 42.67, rounded to 43 rows from row 2.
  ExpectLitExactly(Picture(3, 2, 255).Convert(), 0, 2, 64, 45, 0);
  // 45 x 48 white, contain: as it is, from column (64 - 45) / 2 = 9.
  ExpectLitExactly(Picture(45, 48, 255).Convert(), 9, 0, 54, 48, 0);
  // Four bands of 32 across 128 x 48 (white, black, white, black), cover: the middle two.
  const Picture bands = Picture(128, 48).Fill(0, 0, 32, 48, 255).Fill(64, 0, 96, 48, 255);
  ExpectLitExactly(bands.Convert({.fit = PictureFit::COVER}), 32, 0, 64, 48, 0);
  // A 64 x 48 checkerboard of single pixels comes through pixel for pixel, by every fit.
  Picture checker(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      if ((x + y) % 2) checker.Fill(x, y, x + 1, y + 1, 255);
  for (PictureFit fit : {PictureFit::CONTAIN, PictureFit::COVER, PictureFit::STRETCH}) {
    const PackedFrame f = checker.Convert({.fit = fit});
    int wrong = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) wrong += FramePixel(f, x, y) != ((x + y) % 2 == 1);
    EXPECT_EQ(wrong, 0) << static_cast<int>(fit);
  }
  // A large picture, shrunk while read: 2048 x 1536 in four bands of 512 keeps them, 16
  // columns each, but for the blur of one column at each edge.
  const Picture big = Picture(2048, 1536).Fill(0, 0, 512, 1536, 255).Fill(1024, 0, 1536, 1536, 255);
  const PackedFrame f = big.Convert({.fit = PictureFit::COVER});
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      if (x % 16 != 0 && x % 16 != 15) {
        EXPECT_EQ(FramePixel(f, x, y), x / 16 % 2 == 0) << x << "," << y;
      }
}

}  // namespace

namespace {

// sRGB to linear light, as the sRGB standard gives it.
double LinearOf(int srgb) {
  const double c = srgb / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Error diffusion, weight by weight. One grey pixel A, unlit, so that its whole light e is its
// error, and one neighbour C; all else black. C is lit exactly when its own light and what
// reaches it of e come to one half: tried just above and just below that, for each neighbour
// of each kernel (Floyd-Steinberg 7, 3, 5 and 1 sixteenths; Atkinson an eighth to each of
// six). What reaches C is worked out by hand: A's own share, and what the black pixels
// between, themselves given a share of e and left unlit, pass on of it. Floyd-Steinberg
// below A: 5/16 from A, 3/16 of the 7/16 its right neighbour took, 7/16 of the 3/16 its lower
// left one took, 122/256 in all; below right: 1/16 + 5/16 * 7/16 + 3/16 * 49/256 +
// 7/16 * 122/256 = 1817/4096. Atkinson two to the right: 1/8 + 1/64; below: 1/8 + 1/64 +
// 1/64; below right: 99/512; two below: 781/4096.
TEST(ConvertPicture, EachDiffusionKernelGivesEachNeighbourItsShare) {
  constexpr PictureDither FS = PictureDither::FLOYD_STEINBERG, ATKINSON = PictureDither::ATKINSON;
  const struct {
    PictureDither dither;
    int dx, dy;
    double reaches;  // of A's error
  } cases[] = {{FS, 1, 0, 7 / 16.0},         {FS, -1, 1, 3 / 16.0},
               {FS, 0, 1, 122 / 256.0},      {FS, 1, 1, 1817 / 4096.0},
               {ATKINSON, 1, 0, 1 / 8.0},    {ATKINSON, 2, 0, 9 / 64.0},
               {ATKINSON, -1, 1, 1 / 8.0},   {ATKINSON, 0, 1, 10 / 64.0},
               {ATKINSON, 1, 1, 99 / 512.0}, {ATKINSON, 0, 2, 781 / 4096.0}};
  constexpr int AX = 20, AY = 10, A = 186;  // sRGB 186 is 0.491 of the light: unlit
  const double error = LinearOf(A);
  ASSERT_LT(error, 0.5);
  for (const auto& c : cases) {
    const double share = c.reaches * error;
    int above = 0, below = 0;  // the darkest C lit, and the lightest left unlit, with a margin
    for (int s = 255; s >= 0; --s)
      if (LinearOf(s) + share >= 0.505) above = s;
    for (int s = 0; s <= 255; ++s)
      if (LinearOf(s) + share <= 0.495) below = s;
    ASSERT_LT(LinearOf(below), 0.5) << "C must not light itself";
    for (const auto& [grey, lit] : {std::pair{above, true}, std::pair{below, false}}) {
      Picture p(64, 48);
      p.Fill(AX, AY, AX + 1, AY + 1, A)
          .Fill(AX + c.dx, AY + c.dy, AX + c.dx + 1, AY + c.dy + 1, static_cast<uint8_t>(grey));
      const PackedFrame f = p.Convert({.dither = c.dither});
      const std::string what = std::to_string(c.dx) + "," + std::to_string(c.dy) + " grey " +
                               std::to_string(grey) + (c.dither == FS ? " FS" : " Atkinson");
      EXPECT_EQ(FramePixel(f, AX + c.dx, AY + c.dy), lit) << what;
      EXPECT_EQ(Lit(f), lit ? 1 : 0) << what;
    }
  }
}

// The 8 x 8 Bayer matrix lights, of a flat grey, the pixels whose entry lies below the grey's
// share of 64: at sRGB 188 (0.503 of the light, 32.2 of 64) the entries 0 to 31, which in
// Bayer's matrix make a checkerboard, (0, 0) lit.
TEST(ConvertPicture, OrderedDitheringOfAFlatHalfGreyIsACheckerboard) {
  ASSERT_GT(LinearOf(188) * 64, 31.5);
  ASSERT_LT(LinearOf(188) * 64, 32.5);
  const PackedFrame f = Picture(64, 48, 188).Convert({.dither = PictureDither::ORDERED});
  int wrong = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) wrong += FramePixel(f, x, y) != ((x + y) % 2 == 0);
  EXPECT_EQ(wrong, 0);
}

}  // namespace

namespace {

// A disc of `inside` on a field of `outside`, anti-aliased at its edge by the resampling.
Picture Disc(uint8_t inside, uint8_t outside) {
  Picture p(160, 120, outside);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x)
      if ((x - 80) * (x - 80) + (y - 60) * (y - 60) < 40 * 40) p.Fill(x, y, x + 1, y + 1, inside);
  return p;
}

// Whether the frame's pixel is inside the disc as the frame has it (radius 16, at 32, 24),
// well clear of its edge: -1 outside, 1 inside, 0 near the edge.
int DiscSide(int x, int y) {
  const double d = std::hypot(x + 0.5 - 32, y + 0.5 - 24);
  return d < 14.5 ? 1 : d > 17.5 ? -1 : 0;
}

TEST(AutomaticChoice, TwoToneArtIsThresholdedBetweenItsTonesAndItsFlatsStayClean) {
  // Two greys, 200 on 60: every ditherer dots both; the automatic choice lights the disc
  // whole and leaves the field whole, with no stray pixel.
  ConvertChoice choice;
  const auto frame = ConvertPicture(Disc(200, 60).rgba, 160, 120, {}, &choice);
  ASSERT_TRUE(frame);
  EXPECT_EQ(choice.kind, ConvertChoice::TWO_TONE);
  EXPECT_FALSE(choice.inverted);
  EXPECT_GT(choice.threshold, 60);
  EXPECT_LE(choice.threshold, 200);
  int stray = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      if (DiscSide(x, y) != 0) stray += FramePixel(*frame, x, y) != (DiscSide(x, y) > 0);
  EXPECT_EQ(stray, 0);
  const PackedFrame dotted = Disc(200, 60).Convert({.dither = PictureDither::FLOYD_STEINBERG});
  int dots = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      if (DiscSide(x, y) != 0) dots += FramePixel(dotted, x, y) != (DiscSide(x, y) > 0);
  EXPECT_GT(dots, 100) << "the example shows nothing if diffusion leaves the flats clean too";
}

TEST(AutomaticChoice, ADrawingOnLightPaperHasItsLinesLitUnlessKeptAsItIs) {
  // Dark lines, a tenth of the picture, on off-white paper.
  Picture sketch(160, 120, 235);
  for (int k = 0; k < 6; ++k) sketch.Fill(10 + 25 * k, 10, 15 + 25 * k, 110, 30);
  auto lines = [](const PackedFrame& f, bool lit) {
    int wrong = 0;
    for (int y = 6; y < 42; ++y)
      for (int k = 0; k < 6; ++k) {
        const int x = 5 + 10 * k;  // each line's middle: at 2 / 5, columns 4 + 10k to 6 + 10k
        wrong += FramePixel(f, x, y) != lit;
      }
    return wrong;
  };
  ConvertChoice choice;
  const auto automatic = ConvertPicture(sketch.rgba, 160, 120, {}, &choice);
  ASSERT_TRUE(automatic);
  EXPECT_EQ(choice.kind, ConvertChoice::LINES);
  EXPECT_TRUE(choice.inverted);
  EXPECT_EQ(lines(*automatic, true), 0);
  EXPECT_LT(Lit(*automatic), 64 * 48 / 4) << "the paper is dark";
  // Kept as it is: the paper lit, the lines dark.
  const auto kept = ConvertPicture(sketch.rgba, 160, 120, {.keepTones = true}, &choice);
  EXPECT_FALSE(choice.inverted);
  EXPECT_EQ(lines(*kept, false), 0);
  EXPECT_GT(Lit(*kept), 64 * 48 * 3 / 4);
  // --invert asks for it itself: inverted once, not twice.
  const auto asked = ConvertPicture(sketch.rgba, 160, 120, {.invert = true}, &choice);
  EXPECT_FALSE(choice.inverted);
  EXPECT_EQ(lines(*asked, true), 0);
}

// A drawing of two tones on white paper: a grey panel, 1 / 4 of the picture, on white. Read as
// a drawing on white paper and diffused as a photograph is, in masses, its panel comes out
// one solid mass, wholly unlit, not an even field of dots, and its paper stays lit whole. On
// a ground that is not white (text on a coloured ground), and in an animation, it keeps its
// threshold: both tones flat.
TEST(AutomaticChoice, ATwoToneDrawingOnWhitePaperComesOutInTwoCleanMasses) {
  auto panel = [](uint8_t ground) { return Picture(128, 96, ground).Fill(32, 24, 96, 72, 110); };
  // Frame pixels of the panel (16..48, 12..36) and of the ground, a pixel clear of its edge.
  auto inPanel = [](int x, int y) { return x >= 17 && x < 47 && y >= 13 && y < 35; };
  auto onGround = [](int x, int y) { return x < 15 || x >= 49 || y < 11 || y >= 37; };
  const struct {
    const char* what;
    uint8_t ground;
    bool animation;
    ConvertChoice::Kind kind;
  } cases[] = {{"on white paper", 255, false, ConvertChoice::PHOTO},
               {"on a light grey ground", 200, false, ConvertChoice::TWO_TONE},
               {"on white paper, a frame of an animation", 255, true, ConvertChoice::TWO_TONE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConvertChoice choice;
    const auto frame =
        ConvertPicture(panel(c.ground).rgba, 128, 96, {.animation = c.animation}, &choice);
    ASSERT_TRUE(frame);
    EXPECT_EQ(choice.kind, c.kind) << DescribeChoice(choice);
    EXPECT_EQ(choice.onPaper, c.kind == ConvertChoice::PHOTO);
    EXPECT_FALSE(choice.inverted);
    int panelLit = 0, panelPixels = 0, groundUnlit = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        if (inPanel(x, y)) ++panelPixels, panelLit += FramePixel(*frame, x, y);
        if (onGround(x, y)) groundUnlit += !FramePixel(*frame, x, y);
      }
    EXPECT_EQ(groundUnlit, 0) << "the ground is lit whole";
    EXPECT_GT(panelPixels, 0);
    EXPECT_EQ(panelLit, 0) << "the panel is one unlit mass";
    if (c.kind == ConvertChoice::PHOTO) {
      EXPECT_EQ(DescribeChoice(choice), "a drawing on white paper: diffused");
    }
  }
}

// A shaded drawing on white paper, 256 x 192: a box outlined in black a frame pixel wide
// (picture columns 48 to 207, rows 40 to 151) filled with a flat grey of sRGB 160, a light of
// 0.352. Not of two tones, it is still read as a drawing on white paper, diffused in masses;
// its paper clear of the box is lit whole, and its flat ink comes out one tone, not a field
// of dots: every frame pixel well inside it (columns 16 to 47, rows 12 to 35) alike, where
// refined from Bayer's matrix 5 or 6 of every 16 would be lit.
TEST(AutomaticChoice, AShadedDrawingOnWhitePaperKeepsAFlatInkFlat) {
  const Picture drawing =
      Picture(256, 192, 255).Fill(48, 40, 208, 152, 0).Fill(52, 44, 204, 148, 160);
  ConvertChoice choice;
  const auto frame = ConvertPicture(drawing.rgba, 256, 192, {}, &choice);
  ASSERT_TRUE(frame);
  EXPECT_EQ(choice.kind, ConvertChoice::PHOTO) << DescribeChoice(choice);
  EXPECT_TRUE(choice.onPaper);
  EXPECT_EQ(DescribeChoice(choice), "a drawing on white paper: diffused");
  int paperUnlit = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      paperUnlit += (x < 11 || x > 52 || y < 9 || y > 38) && !FramePixel(*frame, x, y);
  EXPECT_EQ(paperUnlit, 0);
  int inkLit = 0;
  for (int y = 12; y < 36; ++y)
    for (int x = 16; x < 48; ++x) inkLit += FramePixel(*frame, x, y);
  EXPECT_TRUE(inkLit == 0 || inkLit == 32 * 24) << inkLit << " of the ink's pixels lit";
}

TEST(AutomaticChoice, APhotographIsDiffusedAndAnAnimationKeepsStillPixelsStill) {
  // A gradient with texture: no two tones.
  Picture photo(128, 96);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 128; ++x)
      photo.Fill(x, y, x + 1, y + 1, static_cast<uint8_t>(x * 2 + ((x * 7 + y * 13) % 23)));
  ConvertChoice choice;
  ASSERT_TRUE(ConvertPicture(photo.rgba, 128, 96, {}, &choice));
  EXPECT_EQ(choice.kind, ConvertChoice::PHOTO);
  // Two frames of an animation, a patch changed in the second: every pixel away from the
  // patch comes out as it did.
  const auto first = ConvertPicture(photo.rgba, 128, 96, {.animation = true}, &choice);
  EXPECT_EQ(choice.kind, ConvertChoice::ANIMATION);
  Picture moved = photo;
  moved.Fill(40, 40, 60, 60, 255);
  const auto second = ConvertPicture(moved.rgba, 128, 96, {.animation = true}, &choice);
  ASSERT_TRUE(first && second);
  int flipped = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      if (x < 18 || x > 31 || y < 18 || y > 31)
        flipped += FramePixel(*first, x, y) != FramePixel(*second, x, y);
  EXPECT_EQ(flipped, 0);
}

// A shaded drawing on white paper comes out in masses, a texture only where its tone is near
// the split: a 64 x 48 picture, taken as it is, of a ramp with texture (sRGB 28 to 210 left to
// right) on white paper six pixels wide all round. Its paper is lit whole; the ramp's darker
// half (columns 6 to 35, sRGB 125 and under but for its texture) is one unlit mass, where
// refined to its light, from Bayer's matrix, it was a field of sparse dots; its lightest end
// (columns 50 to 57) textured, neither lit nor unlit whole.
TEST(AutomaticChoice, AShadedDrawingOnWhitePaperComesOutInMassesTexturedOnlyNearTheSplit) {
  Picture photo(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      photo.Fill(x, y, x + 1, y + 1,
                 static_cast<uint8_t>(x < 6 || y < 6 || x >= 58 || y >= 42
                                          ? 255
                                          : x * 3 + ((x * 7 + y * 13) % 31) + 10));
  ConvertChoice choice;
  const auto frame = ConvertPicture(photo.rgba, 64, 48, {}, &choice);
  ASSERT_TRUE(frame);
  EXPECT_EQ(choice.kind, ConvertChoice::PHOTO);
  EXPECT_TRUE(choice.onPaper) << DescribeChoice(choice);
  int paperUnlit = 0, darkLit = 0, lightEnd = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool lit = FramePixel(*frame, x, y);
      if (x < 6 || y < 6 || x >= 58 || y >= 42)
        paperUnlit += !lit;
      else if (x < 36)
        darkLit += lit;
      else if (x >= 50)
        lightEnd += lit;
    }
  EXPECT_EQ(paperUnlit, 0);
  EXPECT_EQ(darkLit, 0);
  EXPECT_GT(lightEnd, 8 * 36 / 10);
  EXPECT_LT(lightEnd, 8 * 36 * 9 / 10);
}

// A photograph's tone, worked by hand: light to the power 1 / 1.8, the span between its
// darkest and lightest half-hundredth stretched to 0 to 1, then local contrast, which leaves
// a pixel whose surroundings within nine pixels are all of its own tone as it is. Three
// bands, each 21 or 22 pixels wide, of light 0.01, 0.2 and 0.6: the outer two stretched to 0
// and 1, the middle one's middle column, ten pixels or more from either band, to
// (0.2^(1/1.8) - 0.01^(1/1.8)) / (0.6^(1/1.8) - 0.01^(1/1.8)).
TEST(PhotoTone, StretchesItsSpanAndLeavesAPlainAreaAtItsOwnTone) {
  std::vector<float> light(64 * 48, 0.0f);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) light[y * 64 + x] = x < 21 ? 0.01f : x < 43 ? 0.2f : 0.6f;
  const std::vector<float> tone = picture::PhotoTone(light, {0, 0, 64, 48});
  auto t = [](double v) { return std::pow(v, 1 / 1.8); };
  const double middle = (t(0.2) - t(0.01)) / (t(0.6) - t(0.01));
  for (int y = 0; y < 48; ++y) {
    // Within the tables' steps and the span's bins, a 1024th of the range.
    EXPECT_NEAR(tone[y * 64 + 5], 0.0, 1e-3) << y;
    EXPECT_NEAR(tone[y * 64 + 32], middle, 4e-3) << y;
    EXPECT_NEAR(tone[y * 64 + 58], 1.0, 1e-3) << y;
  }
  // Next to a darker band, the middle one is lifted; next to a lighter one, lowered.
  EXPECT_GT(tone[20 * 64 + 21], middle + 0.05);
  EXPECT_LT(tone[20 * 64 + 42], middle - 0.05);
  // Outside the picture's part of the frame: 0.
  const std::vector<float> part = picture::PhotoTone(light, {8, 4, 48, 40});
  EXPECT_EQ(part[2 * 64 + 2], 0.0f);
  EXPECT_EQ(part[46 * 64 + 60], 0.0f);
}

// A photograph's tone made into masses, worked by hand: two halves of tone 0.2 and 0.6 fall
// in the 256 bins 51 and 153, whose middles are 51.5 / 256 and 153.5 / 256; Otsu's split is
// halfway between the two sides' means, 102.5 / 256. A photograph's tones go to 0.5 plus
// twice their distance from it, 0 to 1: 0.2 to 0.0992, 0.6 to 0.8992; art's three times,
// clamped: 0 and 1. Pixels less covered than asked (a transparent field, tone 0.9 here)
// are not counted in the split, and are pulled all the same; outside the picture's part of
// the frame, the tone is left as it was. A photograph's split below 0.3 is raised to it
// (halves of 0 and 0.2: Otsu's 26 / 256), so that a dark picture's mid tones are not all lit:
// 0.2 to 0.3; art's is kept: 0 to 0.5 - 3 * 26 / 256, 0.2 to 0.5 + 3 * (0.2 - 26 / 256).
TEST(PhotoMasses, PullsTheTonesApartFromOtsusSplitOfTheCoveredPixels) {
  const struct {
    const char* what;
    bool art, field;
    float dark, light, split, darkOut, lightOut, fieldOut;
  } cases[] = {
      {"a photograph", false, false, 0.2f, 0.6f, 102.5f / 256, 0.0992f, 0.8992f, 0},
      {"art", true, false, 0.2f, 0.6f, 102.5f / 256, 0.0f, 1.0f, 0},
      {"a photograph, a field left out of the split", false, true, 0.2f, 0.6f, 102.5f / 256,
       0.0992f, 0.8992f, 1.0f},
      {"a dark photograph", false, false, 0.0f, 0.2f, 0.3f, 0.0f, 0.3f, 0},
      {"dark art", true, false, 0.0f, 0.2f, 26.0f / 256, 0.5f - 3 * 26.0f / 256,
       0.5f + 3 * (0.2f - 26.0f / 256), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> tone(64 * 48), alpha(64 * 48, 1.0f);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const size_t i = static_cast<size_t>(y) * 64 + x;
        tone[i] = x < 32 ? c.dark : c.light;
        if (c.field && y < 12) tone[i] = 0.9f, alpha[i] = 0.0f;
        if (x == 0 && y == 0) tone[i] = 0.7f, alpha[i] = 0.0f;  // outside `dest` below
      }
    const picture::Rect dest{1, 0, 63, 48};
    EXPECT_NEAR(picture::PhotoMasses(tone, dest, alpha, 0.4f, c.art), c.split, 1e-6);
    EXPECT_NEAR(tone[30 * 64 + 10], c.darkOut, 1e-4);
    EXPECT_NEAR(tone[30 * 64 + 50], c.lightOut, 1e-4);
    if (c.field) {
      EXPECT_NEAR(tone[5 * 64 + 50], c.fieldOut, 1e-6);
    }
    EXPECT_EQ(tone[0], 0.7f);
  }
}

// A dim photograph keeps its subject: diffused in its own light, a picture of sRGB 10 to 70
// lights a few sparse dots, where the automatic choice stretches it to the whole range and
// lights about as much of it as of the same picture three times as bright. Its darkest and
// lightest parts come out clean, Atkinson's diffusion dropping a quarter of each error: the
// left eighth wholly unlit and the right eighth wholly lit, each well inside a plain quarter
// of its darkest and its lightest.
TEST(AutomaticChoice, ADimPhotographKeepsItsSubjectAndItsDarkestAndLightestPartsClean) {
  auto photo = [](int scale) {
    Picture p(128, 96);
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 128; ++x)
        p.Fill(x, y, x + 1, y + 1,
               static_cast<uint8_t>(scale *
                                    (x < 32    ? 10
                                     : x >= 96 ? 70
                                               : 12 + (x - 32) * 46 / 64 + (x * 7 + y * 13) % 11) /
                                    4));
    return p;
  };
  ConvertChoice choice;
  const auto dim = ConvertPicture(photo(4).rgba, 128, 96, {}, &choice);
  ASSERT_TRUE(dim);
  EXPECT_EQ(choice.kind, ConvertChoice::PHOTO) << DescribeChoice(choice);
  const int plain = Lit(photo(4).Convert({.dither = PictureDither::FLOYD_STEINBERG}));
  EXPECT_LT(plain, 64 * 48 / 20);
  EXPECT_GT(Lit(*dim), 64 * 48 / 3);
  const auto bright = ConvertPicture(photo(12).rgba, 128, 96, {});
  ASSERT_TRUE(bright);
  EXPECT_NEAR(Lit(*dim), Lit(*bright), 64 * 48 / 20);
  int darkLit = 0, lightUnlit = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 8; ++x)
      darkLit += FramePixel(*dim, x, y), lightUnlit += !FramePixel(*dim, 63 - x, y);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) printf("%c", FramePixel(*dim, x, y) ? '#' : '.');
    printf("\n");
  }
  EXPECT_EQ(darkLit, 0);
  EXPECT_EQ(lightUnlit, 0);
}

// Colours of like lightness come out apart: orange words' worth of orange on cyan, and the
// same below with the colours the other way, are of nearly one luminance (a plain threshold
// lights the whole frame); kept apart, the two halves come out one lit and one not, said so.
// A picture whose colours differ in lightness anyway (black on yellow), and a grey one, keep
// their luminance: the frame is the plain one.
TEST(AutomaticChoice, ColoursOfLikeLightnessAreKeptApart) {
  auto painted = [](std::array<uint8_t, 3> top, std::array<uint8_t, 3> bottom) {
    Picture p(128, 96);
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 128; ++x) {
        // A band of the other colour across each half: the words.
        const bool band = (y % 48) >= 18 && (y % 48) < 30 && x >= 20 && x < 108;
        const auto& c = (y < 48) != band ? top : bottom;
        std::copy(c.begin(), c.end(), &p.rgba[(static_cast<size_t>(y) * 128 + x) * 4]);
      }
    return p;
  };
  const Picture words = painted({255, 140, 0}, {0, 200, 220});
  EXPECT_EQ(Lit(words.Convert({.dither = PictureDither::NONE})), 64 * 48);
  ConvertChoice choice;
  const auto kept = ConvertPicture(words.rgba, 128, 96, {}, &choice);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(choice.coloured);
  EXPECT_NE(DescribeChoice(choice).find("colours kept apart"), std::string::npos);
  // The middles of each half's ground and band: ground and band apart in each half, and
  // each half's ground apart from the other's.
  EXPECT_NE(FramePixel(*kept, 4, 4), FramePixel(*kept, 32, 12));
  EXPECT_NE(FramePixel(*kept, 4, 28), FramePixel(*kept, 32, 36));
  EXPECT_NE(FramePixel(*kept, 4, 4), FramePixel(*kept, 4, 28));
  const int lit = Lit(*kept);
  EXPECT_GT(lit, 64 * 48 / 4);
  EXPECT_LT(lit, 64 * 48 * 3 / 4);
  for (const Picture& plain :
       {painted({0, 0, 0}, {250, 220, 0}), Picture(128, 96, 90).Fill(0, 0, 64, 96, 200)}) {
    ConvertChoice plainChoice;
    ASSERT_TRUE(ConvertPicture(plain.rgba, 128, 96, {}, &plainChoice));
    EXPECT_FALSE(plainChoice.coloured) << DescribeChoice(plainChoice);
  }
}

// The blue-noise matrix, on linear light: a flat tone lights, in each 16 x 16 tile, the cells
// whose rank is below its light's share of 256, so a 64 x 48 frame (twelve tiles) lights twelve
// times that; and at a tenth, no two lit pixels touch.
TEST(BlueNoise, AFlatToneLightsItsShareAndSparseDotsNeverTouch) {
  for (int grey : {40, 100, 188, 240}) {
    const double tone = LinearOf(grey);
    const int ranks = static_cast<int>(std::ceil(tone * 256 - 0.5));
    const PackedFrame f =
        Picture(64, 48, static_cast<uint8_t>(grey)).Convert({.dither = PictureDither::BLUE_NOISE});
    EXPECT_NEAR(Lit(f), 12 * ranks, 12) << grey;  // one rank either way: the tone's rounding
  }
  int grey = 0;
  while (LinearOf(grey) < 0.1) ++grey;
  const PackedFrame sparse =
      Picture(64, 48, static_cast<uint8_t>(grey)).Convert({.dither = PictureDither::BLUE_NOISE});
  int touching = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      if (FramePixel(sparse, x, y))
        touching += (x + 1 < 64 && FramePixel(sparse, x + 1, y)) +
                    (y + 1 < 48 && FramePixel(sparse, x, y + 1));
  EXPECT_GT(Lit(sparse), 200);
  EXPECT_EQ(touching, 0);
}

}  // namespace

namespace {

// The tone controls, worked out on sRGB lightness (0 to 255) and read with the plain
// threshold of 128, which lights lightness 127.5 and above.
TEST(ToneControls, ContrastBrightnessAndGammaMoveTheLightnessAsTold) {
  const struct {
    int grey;
    ConvertOptions tone;
    bool lit;
    const char* worked;
  } cases[] = {
      {100, {.brightness = 23}, true, "100 + 23 / 200 * 255 = 129.3"},
      {100, {.brightness = 21}, false, "100 + 26.8 = 126.8"},
      {140, {.contrast = -100}, true, "every grey to the middle, 127.5: just lit at 128"},
      {120, {.contrast = 20}, false, "(120 - 127.5) * 1.2 + 127.5 = 118.5"},
      {135, {.contrast = 20}, true, "(135 - 127.5) * 1.2 + 127.5 = 136.5"},
      {60, {.gamma = 200}, false, "255 * (60 / 255) ^ (1 / 2) = 123.7"},
      {60, {.gamma = 220}, true, "255 * (60 / 255) ^ (1 / 2.2) = 132.2"},
      {200, {.gamma = 50}, false, "255 * (200 / 255) ^ 2 = 156.9, at a threshold of 158"},
      {10, {.contrast = -100, .brightness = -1}, false, "127.5 - 1.275 = 126.2"},
  };
  for (const auto& c : cases) {
    ConvertOptions o = c.tone;
    o.dither = PictureDither::NONE;
    o.threshold = c.grey == 200 ? 158 : 128;  // 156.9 is under 157.5
    EXPECT_EQ(Lit(Picture(64, 48, static_cast<uint8_t>(c.grey)).Convert(o)), c.lit ? 64 * 48 : 0)
        << c.worked;
  }
  // Out of their ranges, refused.
  for (ConvertOptions o : {ConvertOptions{.contrast = 101}, ConvertOptions{.brightness = -101},
                           ConvertOptions{.gamma = 9}, ConvertOptions{.gamma = 1001}})
    EXPECT_FALSE(ConvertPicture(Picture(4, 4).rgba, 4, 4, o));
}

}  // namespace

namespace {

// Levels: a picture of lightness 100 and 150 only (a span of 50) is stretched to 0 and 255,
// so at a threshold of 200 its lighter half lights; without, nothing does.
TEST(ToneControls, LevelsStretchANarrowSpanToTheWholeRange) {
  const Picture halves = Picture(64, 48, 100).Fill(32, 0, 64, 48, 150);
  ConvertOptions o{.dither = PictureDither::NONE, .threshold = 200};
  EXPECT_EQ(Lit(halves.Convert(o)), 0);
  o.levels = true;
  const PackedFrame f = halves.Convert(o);
  EXPECT_EQ(Lit(f), 32 * 48);
  EXPECT_TRUE(FramePixel(f, 40, 10));
  // A picture that spans the range already is left as it is.
  const Picture wide = Picture(64, 48, 0).Fill(32, 0, 64, 48, 255);
  EXPECT_EQ(wide.Convert(o), wide.Convert({.dither = PictureDither::NONE, .threshold = 200}));
}

}  // namespace

namespace {

// A picture given pixel by pixel: grey `g(x, y)` and alpha `a(x, y)`.
template <typename Grey, typename Alpha>
Picture Painted(int w, int h, Grey g, Alpha a) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p.rgba[(static_cast<size_t>(y) * w + x) * 4];
      q[0] = q[1] = q[2] = static_cast<uint8_t>(g(x, y));
      q[3] = static_cast<uint8_t>(a(x, y));
    }
  return p;
}

// Each kind of picture with no option: what it is read as, and what must come out of it. The
// pictures are 128 x 96, so each frame pixel stands for 2 x 2 of theirs.
TEST(AutomaticChoice, EachKindIsReadAsWhatItIs) {
  auto opaque = [](int, int) { return 255; };
  // Black strokes two picture pixels (one frame pixel) wide, at odd offsets, on a
  // transparent field: line art as clip art comes.
  auto stroke = [](int x, int y) { return (x % 24 == 5 || x % 24 == 6) && y > 8 && y < 88; };
  const Picture clipArt = Painted(
      128, 96, [](int, int) { return 0; }, [&](int x, int y) { return stroke(x, y) ? 255 : 0; });
  // A dark-grey symbol on transparency: a filled square.
  const Picture symbol = Painted(
      128, 96, [](int, int) { return 60; },
      [](int x, int y) { return x >= 32 && x < 96 && y >= 16 && y < 80 ? 255 : 0; });
  // Light words on a navy-dark ground: thin light strokes one frame pixel wide.
  const Picture words = Painted(
      128, 96, [&](int x, int y) { return stroke(x, y) || (y == 47 || y == 48) ? 240 : 35; },
      opaque);
  // A shaded logo on transparency: a disc whose grey slopes from 40 to 250 across it.
  const Picture shaded = Painted(
      128, 96, [](int x, int) { return 40 + x * 210 / 127; },
      [](int x, int y) { return std::hypot(x - 64, y - 48) < 40 ? 255 : 0; });
  const struct {
    const char* what;
    const Picture& picture;
    ConvertChoice::Kind kind;
  } cases[] = {{"line art on a transparent field", clipArt, ConvertChoice::ART},
               {"a dark symbol on transparency", symbol, ConvertChoice::ART},
               {"light words on a dark ground", words, ConvertChoice::TWO_TONE},
               {"a shaded logo on transparency", shaded, ConvertChoice::PHOTO}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConvertChoice choice;
    const auto frame = ConvertPicture(c.picture.rgba, 128, 96, {}, &choice);
    ASSERT_TRUE(frame);
    EXPECT_EQ(choice.kind, c.kind) << DescribeChoice(choice);
    const int lit = Lit(*frame);
    EXPECT_GT(lit, 64 * 48 / 50) << "not nearly dark";
    EXPECT_LT(lit, 64 * 48 * 49 / 50) << "not nearly lit";
    // Transparent pixels two frame pixels or more clear of the art stay unlit.
    auto clear = [&](int x, int y) {
      for (int py = std::max(0, 2 * y - 4); py < std::min(96, 2 * y + 6); ++py)
        for (int px = std::max(0, 2 * x - 4); px < std::min(128, 2 * x + 6); ++px)
          if (c.picture.rgba[(static_cast<size_t>(py) * 128 + px) * 4 + 3] != 0) return false;
      return true;
    };
    int fieldLit = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) fieldLit += clear(x, y) && FramePixel(*frame, x, y);
    EXPECT_EQ(fieldLit, 0);
  }
  // Every thin stroke keeps a lit pixel in each of its rows, on the field and on the ground.
  for (const Picture* p : {&clipArt, &words}) {
    const auto frame = ConvertPicture(p->rgba, 128, 96, {});
    ASSERT_TRUE(frame);
    int broken = 0;
    for (int k = 0; k < 5; ++k)
      for (int y = 6; y < 42; ++y)
        broken += !FramePixel(*frame, 2 + 12 * k, y) && !FramePixel(*frame, 3 + 12 * k, y);
    EXPECT_EQ(broken, 0);
  }
  // The symbol is lit whole.
  const auto lit = ConvertPicture(symbol.rgba, 128, 96, {});
  ASSERT_TRUE(lit);
  EXPECT_EQ(Lit(*lit), 32 * 32);
}

// A white square, 40 x 40 picture pixels at (33, 25) in 128 x 96, two to a frame pixel: its
// sides each cover half of a frame column or row (16 and 36, 12 and 32), the 19 x 19 pixels
// between wholly covered. On a transparent field it is art lit whole; on an opaque black
// ground, light art of two tones: either way the half-covered rim around its solid core is
// unlit, a lit shape looking larger than it is, and the two frames are the same.
TEST(AutomaticChoice, ALightShapeIsLitWithinItsRimOnAFieldAsOnADarkGround) {
  auto square = [](int x, int y) { return x >= 33 && x < 73 && y >= 25 && y < 65; };
  const Picture onField = Painted(
      128, 96, [](int, int) { return 255; }, [&](int x, int y) { return square(x, y) ? 255 : 0; });
  const Picture onBlack = Painted(
      128, 96, [&](int x, int y) { return square(x, y) ? 255 : 0; }, [](int, int) { return 255; });
  const struct {
    const char* what;
    const Picture& picture;
    ConvertChoice::Kind kind;
  } cases[] = {{"on a transparent field", onField, ConvertChoice::ART},
               {"on a black ground", onBlack, ConvertChoice::TWO_TONE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConvertChoice choice;
    const auto frame = ConvertPicture(c.picture.rgba, 128, 96, {}, &choice);
    ASSERT_TRUE(frame);
    EXPECT_EQ(choice.kind, c.kind) << DescribeChoice(choice);
    ExpectLitExactly(*frame, 17, 13, 36, 32, 0);
  }
}

// Shaded art on a transparent field, its darkest part nearly black (sRGB 10) or a mid grey
// (120), shows that part against the field's black: in masses its dark part is unlit, and
// where it meets the field it is outlined, lit. The disc (radius 20 frame pixels about 32, 24)
// meets the field within columns 11 to 20 on every row from 10 to 37: each of those rows has
// a lit pixel there, while the nearly black part within is unlit, under half of its darkest
// quarter lit; read as a photograph by name, it comes out the same.
TEST(AutomaticChoice, ShadedArtOnAFieldShowsItsDarkestPartsAgainstTheField) {
  auto shaded = [](int darkest) {
    return Painted(
        48, 36, [=](int x, int) { return darkest + x * (250 - darkest) / 47; },
        [](int x, int y) { return std::hypot(x - 24, y - 18) < 15 ? 255 : 0; });
  };
  // The disc's darkest quarter, frame columns 12 to 20.
  auto darkLit = [](const PackedFrame& f) {
    int n = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 12; x < 20; ++x) n += FramePixel(f, x, y);
    return n;
  };
  int disc = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 12; x < 20; ++x) disc += std::hypot(x + 0.5 - 32, y + 0.5 - 24) < 20;
  for (int darkest : {10, 120}) {
    SCOPED_TRACE(darkest);
    const Picture art = shaded(darkest);
    ConvertChoice choice;
    const auto automatic = ConvertPicture(art.rgba, 48, 36, {}, &choice);
    ASSERT_TRUE(automatic);
    EXPECT_EQ(choice.kind, ConvertChoice::PHOTO);
    EXPECT_TRUE(choice.onField);
    for (int y = 10; y <= 37; ++y) {
      bool outlined = false;
      for (int x = 11; x <= 20; ++x) outlined |= FramePixel(*automatic, x, y);
      EXPECT_TRUE(outlined) << "row " << y;
    }
    if (darkest == 10) {
      EXPECT_LT(darkLit(*automatic), disc / 2);
    }
    const auto asPhoto = ConvertPicture(art.rgba, 48, 36, {.reading = ReadAs::PHOTO});
    ASSERT_TRUE(asPhoto);
    EXPECT_EQ(*automatic, *asPhoto);
  }
}

// Shaded art of flat inks on a transparent field, 128 x 96: a band across the middle (frame
// rows 12 to 35) of four flat greys side by side, each 16 frame pixels wide, sRGB 80, 130,
// 180 and 230, neither of one tone nor of two. It is toned and diffused as a photograph is,
// in masses: each grey well inside (the 12 x 12 pixels two in from its sides) comes out one
// tone, nearly all lit or nearly all unlit, not a field of dots, lit no less as its grey
// rises, the darkest unlit and the lightest lit whole; where the dark inks meet the field
// (the band's top and bottom rows) they are outlined, lit; the field stays unlit.
TEST(AutomaticChoice, ShadedArtOfFlatInksOnAFieldComesOutInMassesOutlined) {
  const int greys[] = {80, 130, 180, 230};
  const Picture art = Painted(
      128, 96, [&](int x, int) { return greys[x / 32]; },
      [](int, int y) { return y >= 24 && y < 72 ? 255 : 0; });
  ConvertChoice choice;
  const auto frame = ConvertPicture(art.rgba, 128, 96, {}, &choice);
  ASSERT_TRUE(frame);
  EXPECT_EQ(choice.kind, ConvertChoice::PHOTO) << DescribeChoice(choice);
  EXPECT_TRUE(choice.onField);
  int before = 0;
  for (int band = 0; band < 4; ++band) {
    int lit = 0;
    for (int x = band * 16 + 2; x < band * 16 + 14; ++x)
      for (int y = 14; y < 26; ++y) lit += FramePixel(*frame, x, y);
    EXPECT_GE(lit, before) << "grey " << greys[band];
    EXPECT_TRUE(lit <= 144 / 8 || lit >= 144 * 7 / 8) << "grey " << greys[band] << ": " << lit;
    if (band == 0) {
      EXPECT_EQ(lit, 0);
    }
    before = lit;
  }
  EXPECT_EQ(before, 144);
  int outline = 0, field = 0;
  for (int x = 2; x < 14; ++x) outline += FramePixel(*frame, x, 12) + FramePixel(*frame, x, 35);
  EXPECT_EQ(outline, 24);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) field += (y < 10 || y >= 38) && FramePixel(*frame, x, y);
  EXPECT_EQ(field, 0);
}

// Art of one tone on a transparent field, a square at whole blocks of Bayer's 8 x 8 matrix:
// a mid grey is lit in the matrix's pattern of its shade, its sRGB lightness over 255 (grey
// 128: the matrix's 32 lowest of every 64; grey 64: its 16 lowest), where black and white,
// and a grey darker than a quarter, are lit whole. A square too small for its pattern to
// show (8 x 8 of grey 128: 32 pixels, nearly dark) has it raised by sixteenths of the way to
// lit whole until it shows: at the fifteenth, the matrix's 62 lowest.
TEST(AutomaticChoice, ArtOfOneMidToneOnAFieldIsLitInThePatternOfItsShade) {
  struct Case {
    int grey, side;
    int below;  // lit: the pixels where the matrix is below this (64: all of the square)
    bool patterned;
  } cases[] = {{128, 16, 32, true}, {64, 16, 16, true},  {255, 16, 64, false},
               {0, 16, 64, false},  {40, 16, 64, false}, {128, 8, 62, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.grey) + " over " + std::to_string(c.side));
    auto in = [&](int x, int y) {
      return x >= 24 && x < 24 + c.side && y >= 16 && y < 16 + c.side;
    };
    const Picture art = Painted(
        FRAME_WIDTH, FRAME_HEIGHT, [&](int, int) { return c.grey; },
        [&](int x, int y) { return in(x, y) ? 255 : 0; });
    ConvertChoice choice;
    const auto frame = ConvertPicture(art.rgba, FRAME_WIDTH, FRAME_HEIGHT, {}, &choice);
    ASSERT_TRUE(frame);
    EXPECT_EQ(choice.kind, ConvertChoice::ART) << DescribeChoice(choice);
    EXPECT_EQ(choice.shade >= 0, c.patterned) << DescribeChoice(choice);
    EXPECT_EQ(Lit(*frame), c.side * c.side * c.below / 64);
    for (int y = 0; y < FRAME_HEIGHT; ++y)
      for (int x = 0; x < FRAME_WIDTH; ++x)
        EXPECT_EQ(FramePixel(*frame, x, y), in(x, y) && picture::BAYER[y % 8][x % 8] < c.below)
            << x << ", " << y;
  }
  // Thin strokes of two tones, dark and light by turns, and a block of mid grey 10 pixels
  // square: art whose mean is a mid tone but which is of no one shade, lit whole, every
  // pixel of it.
  auto art = [](int x, int y) {
    return (x >= 10 && x < 56 && x % 4 == 2 && y >= 4 && y < 30) ||
           (x >= 27 && x < 37 && y >= 34 && y < 44);
  };
  const Picture strokes = Painted(
      FRAME_WIDTH, FRAME_HEIGHT, [](int x, int y) { return y >= 34      ? 128
                                                           : x % 8 == 2 ? 30
                                                                        : 220; },
      [&](int x, int y) { return art(x, y) ? 255 : 0; });
  ConvertChoice choice;
  const auto frame = ConvertPicture(strokes.rgba, FRAME_WIDTH, FRAME_HEIGHT, {}, &choice);
  ASSERT_TRUE(frame);
  EXPECT_EQ(choice.kind, ConvertChoice::ART) << DescribeChoice(choice);
  EXPECT_LT(choice.shade, 0) << DescribeChoice(choice);
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x) EXPECT_EQ(FramePixel(*frame, x, y), art(x, y));
  // A ring of one mid tone, three pixels wide, has no room for a pattern to read as a fill:
  // lit whole.
  auto ring = [](int x, int y) { return std::abs(std::hypot(x - 32, y - 24) - 14) < 1.5; };
  const Picture swirl = Painted(
      FRAME_WIDTH, FRAME_HEIGHT, [](int, int) { return 128; },
      [&](int x, int y) { return ring(x, y) ? 255 : 0; });
  const auto lit = ConvertPicture(swirl.rgba, FRAME_WIDTH, FRAME_HEIGHT, {}, &choice);
  ASSERT_TRUE(lit);
  EXPECT_EQ(choice.kind, ConvertChoice::ART) << DescribeChoice(choice);
  EXPECT_LT(choice.shade, 0) << DescribeChoice(choice);
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x) EXPECT_EQ(FramePixel(*lit, x, y), ring(x, y));
}

// Hairlines on a transparent field, a ring no pixel of which is covered more than a fifth
// (60 of 255) or a tenth (25): nothing is covered enough to be judged as art, and lit by the
// pixels they cover most (half as much as the most covered, or more) the ring shows, where
// it would come out blank; the field clear of it stays unlit.
TEST(AutomaticChoice, HairlinesOnAFieldAreLitWhereTheyCoverMostRatherThanLeftBlank) {
  for (const int cover : {60, 25}) {
    SCOPED_TRACE(cover);
    auto ring = [](int x, int y) { return std::abs(std::hypot(x - 32, y - 24) - 16) < 0.8; };
    const Picture hairlines = Painted(
        FRAME_WIDTH, FRAME_HEIGHT, [](int, int) { return 0; },
        [&](int x, int y) { return ring(x, y) ? cover : 0; });
    ConvertChoice choice;
    const auto frame = ConvertPicture(hairlines.rgba, FRAME_WIDTH, FRAME_HEIGHT, {}, &choice);
    ASSERT_TRUE(frame);
    EXPECT_EQ(choice.kind, ConvertChoice::ART) << DescribeChoice(choice);
    EXPECT_TRUE(choice.faintLit) << DescribeChoice(choice);
    int lit = 0, stray = 0;
    for (int y = 0; y < FRAME_HEIGHT; ++y)
      for (int x = 0; x < FRAME_WIDTH; ++x) {
        lit += FramePixel(*frame, x, y) && ring(x, y);
        stray += FramePixel(*frame, x, y) && !ring(x, y);
      }
    EXPECT_GT(lit, 60);
    EXPECT_EQ(stray, 0);
  }
}

// A small drawing that would come out nearly dark, a black bar two pixels wide and 20 high
// (40 pixels) with a faint grey (225) beside it in each of its rows and above and below its
// ends (4 rows each): its faint strokes are lit only beside the bar in its rows, the bar
// widened to four (80 pixels, enough), not lengthened by the grey at its ends (96). A bar
// too short for its widening to be enough (14 rows: 56 pixels) has its ends lit as well (72).
TEST(AutomaticChoice, FaintStrokesLitWidenALineInItsRowsBeforeLengtheningIt) {
  struct Case {
    int top, bottom;  // the bar's rows
    int lit;          // pixels lit
    bool ends;        // the grey at its ends lit
  } cases[] = {{14, 34, 80, false}, {17, 31, 72, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bottom - c.top);
    auto grey = [&](int x, int y) {
      const bool rows = y >= c.top && y < c.bottom;
      const bool ends = (y >= c.top - 4 && y < c.top) || (y >= c.bottom && y < c.bottom + 4);
      if (rows && (x == 30 || x == 31)) return 0;
      if ((rows && (x == 29 || x == 32)) || (ends && (x == 30 || x == 31))) return 225;
      return 255;
    };
    const Picture drawing = Painted(FRAME_WIDTH, FRAME_HEIGHT, grey, [](int, int) { return 255; });
    ConvertChoice choice;
    const auto frame = ConvertPicture(drawing.rgba, FRAME_WIDTH, FRAME_HEIGHT, {}, &choice);
    ASSERT_TRUE(frame);
    EXPECT_EQ(choice.kind, ConvertChoice::LINES) << DescribeChoice(choice);
    EXPECT_TRUE(choice.faintLit);
    EXPECT_EQ(Lit(*frame), c.lit);
    for (int y = 0; y < FRAME_HEIGHT; ++y)
      for (int x = 0; x < FRAME_WIDTH; ++x) {
        const bool bar = y >= c.top && y < c.bottom && x >= 29 && x < 33;
        const bool end = grey(x, y) == 225 && !bar;
        EXPECT_EQ(FramePixel(*frame, x, y), bar || (end && c.ends)) << x << ", " << y;
      }
  }
}

// A small drawing of thin lines, as clip art drawn at four picture pixels to a frame pixel
// comes: a solid block of 4 x 4 frame pixels and two strokes half a frame pixel wide, each
// straddling two frame columns (a quarter of each inked). At the threshold that keeps a
// stroke one frame pixel wide lit, only the block would show and the frame would come out
// nearly dark; its faint strokes are lit as well, on white paper as on a transparent field,
// each keeping a lit pixel in every row, and the paper or field clear of the ink stays unlit.
// A drawing whose lines show already is left as the threshold has it.
TEST(AutomaticChoice, ThinLinesOfASmallDrawingAreLitRatherThanLeftNearlyDark) {
  constexpr int WIDTH = 256, HEIGHT = 192;
  const int strokes[] = {60, 180};  // picture columns x - 1 and x: frame columns x / 4 - 1, x / 4
  auto ink = [&](int x, int y, bool wide) {
    if (x >= 100 && x < 116 && y >= 80 && y < 96) return true;
    for (int at : strokes)
      if (y >= 40 && y < 152 && x >= at - (wide ? 2 : 1) && x < at + (wide ? 2 : 1)) return true;
    return false;
  };
  for (bool field : {false, true}) {
    for (bool wide : {false, true}) {
      SCOPED_TRACE(std::string(field ? "on a transparent field" : "on white paper") +
                   (wide ? ", strokes a frame pixel wide" : ", strokes half a pixel wide"));
      const Picture drawing = Painted(
          WIDTH, HEIGHT, [&](int x, int y) { return field || ink(x, y, wide) ? 0 : 255; },
          [&](int x, int y) { return !field || ink(x, y, wide) ? 255 : 0; });
      ConvertChoice choice;
      const auto frame = ConvertPicture(drawing.rgba, WIDTH, HEIGHT, {}, &choice);
      ASSERT_TRUE(frame);
      EXPECT_EQ(choice.kind, field ? ConvertChoice::ART : ConvertChoice::LINES)
          << DescribeChoice(choice);
      EXPECT_EQ(choice.faintLit, !wide) << DescribeChoice(choice);
      EXPECT_NE(LookOf(*frame), FrameLook::NEARLY_DARK) << Lit(*frame);
      int broken = 0, beside = 0;
      for (int at : strokes)
        for (int y = 11; y < 37; ++y) {
          broken += !FramePixel(*frame, at / 4 - 1, y) && !FramePixel(*frame, at / 4, y);
          beside += FramePixel(*frame, at / 4 - 3, y) + FramePixel(*frame, at / 4 + 2, y);
        }
      EXPECT_EQ(broken, 0);
      EXPECT_EQ(beside, 0);
    }
  }
  // A small mark with crisp edges, in a picture of the frame's own size (taken as it is): no
  // faint ink to light, and none said.
  const Picture mark = Painted(
      FRAME_WIDTH, FRAME_HEIGHT,
      [](int x, int y) { return x >= 30 && x < 33 && y >= 20 && y < 23 ? 0 : 255; },
      [](int, int) { return 255; });
  ConvertChoice choice;
  const auto frame = ConvertPicture(mark.rgba, FRAME_WIDTH, FRAME_HEIGHT, {}, &choice);
  ASSERT_TRUE(frame);
  EXPECT_EQ(choice.kind, ConvertChoice::LINES) << DescribeChoice(choice);
  EXPECT_FALSE(choice.faintLit);
  EXPECT_EQ(Lit(*frame), 9);
}

// A line drawing on light paper whose strokes, fitted, are thinner than a frame pixel: two
// diagonals and a circle, antialiased as a drawing program draws them (each picture pixel
// as grey as its share of ink), in a picture 320 x 240, five picture pixels to a frame
// pixel. The resampling in linear light leaves the thinnest strokes light greys, their two
// sides too near to look two-toned; still the drawing is line art, its lines lit and its
// paper dark, whatever the strokes' width, and each stroke keeps a lit pixel next to every
// point of it. Nothing well clear of the strokes is lit.
TEST(AutomaticChoice, ALineDrawingOfStrokesThinnerThanAFramePixelHasItsLinesLit) {
  constexpr int WIDTH = 320, HEIGHT = 240, SCALE = WIDTH / FRAME_WIDTH;
  // The strokes' centre lines, in picture pixels: two segments and a circle.
  struct Segment {
    double x0, y0, x1, y1;
  };
  const Segment diagonals[] = {{50, 50, 250, 200}, {250, 50, 50, 200}};
  const double cx = 160, cy = 120, radius = 90;
  auto distance = [&](double x, double y) {
    double d = std::abs(std::hypot(x - cx, y - cy) - radius);
    for (const Segment& s : diagonals) {
      const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
      const double t =
          std::clamp(((x - s.x0) * dx + (y - s.y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
      d = std::min(d, std::hypot(x - s.x0 - t * dx, y - s.y0 - t * dy));
    }
    return d;
  };
  // Points along every stroke, in picture pixels, a frame pixel or so apart.
  std::vector<std::pair<double, double>> along;
  for (const Segment& s : diagonals)
    for (int k = 0; k <= 50; ++k)
      along.emplace_back(s.x0 + (s.x1 - s.x0) * k / 50, s.y0 + (s.y1 - s.y0) * k / 50);
  for (int k = 0; k < 120; ++k)
    along.emplace_back(cx + radius * std::cos(k * 2 * std::numbers::pi / 120),
                       cy + radius * std::sin(k * 2 * std::numbers::pi / 120));
  // Stroke widths in picture pixels: a fifth of a frame pixel to four fifths; on white paper
  // and on off-white.
  for (int paper : {255, 235})
    for (double width : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0}) {
      SCOPED_TRACE(testing::Message()
                   << "strokes " << width << " picture pixels wide on paper of " << paper);
      const Picture drawing = Painted(
          WIDTH, HEIGHT,
          [&](int x, int y) {
            int inked = 0;  // of 4 x 4 samples in the pixel
            for (int sy = 0; sy < 4; ++sy)
              for (int sx = 0; sx < 4; ++sx)
                inked += distance(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4) <= width / 2;
            return paper - inked * paper / 16;
          },
          [](int, int) { return 255; });
      ConvertChoice choice;
      const auto frame = ConvertPicture(drawing.rgba, WIDTH, HEIGHT, {}, &choice);
      ASSERT_TRUE(frame);
      EXPECT_EQ(choice.kind, ConvertChoice::LINES) << DescribeChoice(choice);
      EXPECT_EQ(LookOf(*frame), FrameLook::FINE) << Lit(*frame);
      int missed = 0, stray = 0;
      for (const auto& [px, py] : along) {
        const int fx = static_cast<int>(px / SCALE), fy = static_cast<int>(py / SCALE);
        bool lit = false;
        for (int y = std::max(0, fy - 1); y <= std::min(FRAME_HEIGHT - 1, fy + 1); ++y)
          for (int x = std::max(0, fx - 1); x <= std::min(FRAME_WIDTH - 1, fx + 1); ++x)
            lit = lit || FramePixel(*frame, x, y);
        missed += !lit;
      }
      for (int y = 0; y < FRAME_HEIGHT; ++y)
        for (int x = 0; x < FRAME_WIDTH; ++x)
          stray += FramePixel(*frame, x, y) &&
                   distance((x + 0.5) * SCALE, (y + 0.5) * SCALE) > 2 * SCALE;
      EXPECT_EQ(missed, 0) << "points of a stroke with no lit pixel next to them";
      EXPECT_EQ(stray, 0) << "lit pixels two frame pixels or more clear of the strokes";
    }
}

// Marks on white paper so thin once fitted that the resampling leaves them light grey
// clusters crowded together, a pixel or two across: large words on a wide page (a row of
// letters 28 x 40 picture pixels, their strokes 5 wide, on a page 1024 x 768, sixteen picture
// pixels to a frame pixel: strokes a third of a frame pixel, letters two frame pixels apart),
// and a scribble of strokes one picture pixel wide on a page 512 x 384 (an eighth of a frame
// pixel). Diffused as photographs they would come out nearly lit; they are line art, their
// marks lit, the frame neither nearly dark nor nearly lit, and nothing two frame pixels or
// more clear of the marks lit.
TEST(AutomaticChoice, CrowdedMarksTooThinToLookTwoTonedOnWhitePaperAreLineArt) {
  struct Segment {
    double x0, y0, x1, y1;
  };
  auto near = [](const std::vector<Segment>& strokes, double x, double y, double reach) {
    for (const Segment& s : strokes) {
      const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
      const double t =
          std::clamp(((x - s.x0) * dx + (y - s.y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
      if (std::hypot(x - s.x0 - t * dx, y - s.y0 - t * dy) <= reach) return true;
    }
    return false;
  };
  // The words: twelve letters, each the four sides of a box, their centre lines 5 in from
  // the letter's edge so a stroke 5 wide fills the box's rim.
  std::vector<Segment> letters;
  for (int k = 0; k < 12; ++k) {
    const double x0 = 150 + 62 * k + 2.5, x1 = x0 + 23, y0 = 362.5, y1 = 397.5;
    letters.insert(letters.end(),
                   {{x0, y0, x1, y0}, {x1, y0, x1, y1}, {x1, y1, x0, y1}, {x0, y1, x0, y0}});
  }
  // The scribble: a zigzag across the page and two loops of straight strokes.
  std::vector<Segment> scribble;
  const double zig[][2] = {{60, 60},   {140, 300}, {200, 80},  {260, 320}, {330, 70},
                           {390, 310}, {450, 90},  {300, 200}, {120, 180}, {470, 250}};
  for (size_t k = 0; k + 1 < std::size(zig); ++k)
    scribble.push_back({zig[k][0], zig[k][1], zig[k + 1][0], zig[k + 1][1]});
  const struct {
    const char* what;
    int width, height;
    const std::vector<Segment>& strokes;
    double stroke;  // wide, in picture pixels
  } cases[] = {{"large words on a wide page", 1024, 768, letters, 5},
               {"a scribble of strokes an eighth of a frame pixel wide", 512, 384, scribble, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Picture page = Painted(
        c.width, c.height,
        [&](int x, int y) {
          if (!near(c.strokes, x + 0.5, y + 0.5, c.stroke / 2 + 1)) return 255;
          int inked = 0;  // of 4 x 4 samples in the pixel
          for (int sy = 0; sy < 4; ++sy)
            for (int sx = 0; sx < 4; ++sx)
              inked += near(c.strokes, x + (sx + 0.5) / 4, y + (sy + 0.5) / 4, c.stroke / 2);
          return 255 - inked * 255 / 16;
        },
        [](int, int) { return 255; });
    ConvertChoice choice;
    const auto frame = ConvertPicture(page.rgba, c.width, c.height, {}, &choice);
    ASSERT_TRUE(frame);
    EXPECT_EQ(choice.kind, ConvertChoice::LINES) << DescribeChoice(choice);
    EXPECT_EQ(LookOf(*frame), FrameLook::FINE) << Lit(*frame);
    const double scale = static_cast<double>(c.width) / FRAME_WIDTH;
    int stray = 0;
    for (int y = 0; y < FRAME_HEIGHT; ++y)
      for (int x = 0; x < FRAME_WIDTH; ++x)
        stray += FramePixel(*frame, x, y) &&
                 !near(c.strokes, (x + 0.5) * scale, (y + 0.5) * scale, 2 * scale);
    EXPECT_EQ(stray, 0) << "lit pixels two frame pixels or more clear of the marks";
  }
}

// A dim logo spinning on a transparent field, frame after frame of an animation, is read as
// its still is: art of one mid tone (sRGB 70) lit in the pattern of its shade, some 27 % of its
// 320 pixels (88), the same frame as the still's, where by its own light (some 6 % of full
// light) it would be a few scattered dots; the field clear of it stays unlit.
TEST(AutomaticChoice, ALogoSpinningOnAFieldIsReadAsItsStillIsInEveryFrame) {
  constexpr double PI = 3.14159265358979323846;
  for (int step = 0; step < 4; ++step) {
    SCOPED_TRACE(step);
    const double angle = step * PI / 4, c = std::cos(angle), s = std::sin(angle);
    auto inBar = [&](int x, int y) {
      const double dx = x + 0.5 - 64, dy = y + 0.5 - 48;
      return std::abs(dx * c + dy * s) < 40 && std::abs(-dx * s + dy * c) < 8;
    };
    const Picture frame = Painted(
        128, 96, [](int, int) { return 70; }, [&](int x, int y) { return inBar(x, y) ? 255 : 0; });
    ConvertChoice choice;
    const auto out = ConvertPicture(frame.rgba, 128, 96, {.animation = true}, &choice);
    ASSERT_TRUE(out);
    EXPECT_EQ(choice.kind, ConvertChoice::ART) << DescribeChoice(choice);
    EXPECT_GE(choice.shade, 0) << DescribeChoice(choice);
    EXPECT_GT(Lit(*out), 75);
    EXPECT_LT(Lit(*out), 105);
    // Frame pixels two or more clear of the bar (none of their 2 x 2 picture pixels, nor
    // their neighbours', in it) stay unlit.
    int fieldLit = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        bool clear = true;
        for (int py = std::max(0, 2 * y - 4); py < std::min(96, 2 * y + 6); ++py)
          for (int px = std::max(0, 2 * x - 4); px < std::min(128, 2 * x + 6); ++px)
            clear = clear && !inBar(px, py);
        fieldLit += clear && FramePixel(*out, x, y);
      }
    EXPECT_EQ(fieldLit, 0);
    const auto still = ConvertPicture(frame.rgba, 128, 96, {}, &choice);
    ASSERT_TRUE(still);
    EXPECT_EQ(*still, *out);
  }
  // A dark gear (sRGB 40, darker than a shade's pattern) spinning is lit whole in every frame.
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    auto gear = [&](int x, int y) {
      const double a = std::atan2(y + 0.5 - 48, x + 0.5 - 64) + step * 0.2;
      const double r = std::hypot(x + 0.5 - 64, y + 0.5 - 48);
      return r < (std::fmod(a + 4 * PI, PI / 4) < PI / 8 ? 40 : 32) && r > 10;
    };
    const Picture frame = Painted(
        128, 96, [](int, int) { return 40; }, [&](int x, int y) { return gear(x, y) ? 255 : 0; });
    ConvertChoice choice;
    const auto out = ConvertPicture(frame.rgba, 128, 96, {.animation = true}, &choice);
    ASSERT_TRUE(out);
    EXPECT_EQ(choice.kind, ConvertChoice::ART) << DescribeChoice(choice);
    EXPECT_GT(Lit(*out), 600);
  }
  // A dim disc standing still while a white square moves beside it: the disc's pixels clear
  // of the square come out alike in every frame.
  auto disc = [](int x, int y) { return std::hypot(x + 0.5 - 40, y + 0.5 - 48) < 30; };
  std::vector<PackedFrame> frames;
  for (int k = 0; k < 4; ++k) {
    auto square = [&](int x, int y) {
      return x >= 96 && x < 112 && y >= 8 + 20 * k && y < 24 + 20 * k;
    };
    const Picture p = Painted(
        128, 96, [&](int x, int y) { return square(x, y) ? 255 : 60; },
        [&](int x, int y) { return disc(x, y) || square(x, y) ? 255 : 0; });
    const auto out = ConvertPicture(p.rgba, 128, 96, {.animation = true});
    ASSERT_TRUE(out);
    frames.push_back(*out);
  }
  int flipped = 0, discLit = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 40; ++x) {
      discLit += FramePixel(frames[0], x, y);
      for (size_t k = 1; k < frames.size(); ++k)
        flipped += FramePixel(frames[k], x, y) != FramePixel(frames[k - 1], x, y);
    }
  EXPECT_GT(discLit, 0);
  EXPECT_EQ(flipped, 0);
}

// A logo of two tones at the frame's own size (light bars one to three pixels wide, a row of
// single dots, on black) stays two tones zoomed out anywhere from 55 % of its size to whole: the
// resampling blends its thin strokes into greys between the tones, a pixel or two from pure
// pixels of each, which is an edge's blend and not a photograph's slope.
TEST(AutomaticChoice, ALogoOfTwoTonesStaysTwoTonesWhateverItsZoom) {
  const Picture logo = Painted(
      FRAME_WIDTH, FRAME_HEIGHT,
      [](int x, int y) {
        const bool bars = y >= 6 && y < 30 && x >= 4 && x < 60 && (x % 7 < 3 - (x / 20));
        const bool rule = (y == 34 || y == 35 || y == 39) && x >= 6 && x < 58;
        const bool dots = y == 43 && x >= 8 && x < 56 && x % 4 == 0;
        const bool ring = std::abs(std::hypot(x - 48, y - 18) - 8) < 1;
        return bars || rule || dots || ring ? 230 : 10;
      },
      [](int, int) { return 255; });
  for (int zoom = 55; zoom <= 100; zoom += 5) {
    SCOPED_TRACE(zoom);
    ConvertChoice choice;
    ASSERT_TRUE(
        ConvertPicture(logo.rgba, FRAME_WIDTH, FRAME_HEIGHT, {.place = {.zoom = zoom}}, &choice));
    EXPECT_EQ(choice.kind, ConvertChoice::TWO_TONE) << DescribeChoice(choice);
  }
}

// A backlit photograph: a dark subject against a bright sky, each with its own texture, so
// that its lightness falls in two humps and Otsu's split explains nearly all of its variance,
// as with two-tone art; but its pixels lie all along each hump, not at two tones, and it is
// diffused, in masses: its textures, far from the split between the humps, carry nothing the
// eye needs, and the sky comes out one lit mass, the subject one unlit mass.
TEST(AutomaticChoice, ABacklitPhotographOfTwoHumpsIsStillAPhotograph) {
  const Picture backlit = Painted(
      128, 96,
      [](int x, int y) {
        const int bx = x / 2, by = y / 2;  // a frame pixel each
        const int texture = (bx * 37 + by * 91 + (bx * by) % 17) % 71;
        return std::hypot(x - 64, y - 70) < 34 ? 25 + texture : 165 + texture;
      },
      [](int, int) { return 255; });
  ConvertChoice choice;
  const auto frame = ConvertPicture(backlit.rgba, 128, 96, {}, &choice);
  ASSERT_TRUE(frame);
  EXPECT_EQ(choice.kind, ConvertChoice::PHOTO) << DescribeChoice(choice);
  int skyUnlit = 0, subjectLit = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 64; ++x) skyUnlit += !FramePixel(*frame, x, y);
  for (int y = 30; y < 44; ++y)
    for (int x = 24; x < 40; ++x) subjectLit += FramePixel(*frame, x, y);
  EXPECT_EQ(skyUnlit, 0);
  EXPECT_LE(subjectLit, 14 * 16 / 20);
  // Asked to read it as text, it is thresholded between its humps: the sky lit, the subject not.
  const auto asText = ConvertPicture(backlit.rgba, 128, 96, {.reading = ReadAs::TEXT}, &choice);
  ASSERT_TRUE(asText);
  EXPECT_EQ(choice.kind, ConvertChoice::TWO_TONE);
  EXPECT_GT(choice.threshold, 95);
  EXPECT_LE(choice.threshold, 165);
  EXPECT_TRUE(FramePixel(*asText, 2, 2));
  EXPECT_FALSE(FramePixel(*asText, 32, 35));
}

TEST(AutomaticChoice, AReadingIsNamedInOneWordAndSaid) {
  ConvertChoice c;
  c.kind = ConvertChoice::TWO_TONE;
  c.threshold = 142;
  EXPECT_EQ(DescribeChoice(c), "two tones: threshold at 142");
  c.kind = ConvertChoice::LINES;
  EXPECT_EQ(DescribeChoice(c), "line art: lines lit");
  c.kind = ConvertChoice::PHOTO;
  EXPECT_EQ(DescribeChoice(c), "a photograph: diffused");
  // Each reading asked for is the one taken, whatever the picture would choose.
  Picture sketch(160, 120, 235);
  for (int k = 0; k < 6; ++k) sketch.Fill(10 + 25 * k, 10, 15 + 25 * k, 110, 30);
  const struct {
    ReadAs reading;
    ConvertChoice::Kind kind;
  } asked[] = {{ReadAs::PHOTO, ConvertChoice::PHOTO},
               {ReadAs::TEXT, ConvertChoice::TWO_TONE},
               {ReadAs::LINES, ConvertChoice::LINES},
               {ReadAs::ART, ConvertChoice::LINES},  // its ground is light
               {ReadAs::AUTO, ConvertChoice::LINES}};
  for (const auto& a : asked) {
    ConvertChoice choice;
    ASSERT_TRUE(ConvertPicture(sketch.rgba, 160, 120, {.reading = a.reading}, &choice));
    EXPECT_EQ(choice.kind, a.kind) << ReadingName(a.reading);
  }
}

}  // namespace

namespace {

// The placement, worked out by hand. A 64 x 48 picture is the frame's own size under every
// fit, so the zoom and the offset alone say where each of its pixels lands.

// Lit where a 4 x 4 checkerboard of the picture is white: ((x / 4) + (y / 4)) even.
Picture Checkerboard(int width, int height, int cell) {
  Picture p(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if ((x / cell + y / cell) % 2 == 0) p.Fill(x, y, x + 1, y + 1, 255);
  return p;
}

// At 200, the frame shows the picture's columns 16 to 47 and rows 12 to 35, each pixel
// twice each way: frame pixel (X, Y) is the picture's (16 + X / 2, 12 + Y / 2). The cells'
// corners blend a little as the picture is enlarged (a cell's own side keeps 0.8 of the light
// at its edge, 0.68 at a corner), so the threshold is the midpoint, 185.
TEST(ConvertPicture, AZoomOf200KeepsExactlyTheFramesMiddleHalfEachWay) {
  const Picture board = Checkerboard(64, 48, 4);
  for (PictureFit fit : {PictureFit::CONTAIN, PictureFit::COVER, PictureFit::STRETCH}) {
    ConvertOptions options{.fit = fit, .dither = PictureDither::NONE, .threshold = 185};
    options.place.zoom = 200;
    const PackedFrame f = board.Convert(options);
    int wrong = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        wrong += FramePixel(f, x, y) != (((16 + x / 2) / 4 + (12 + y / 2) / 4) % 2 == 0);
    EXPECT_EQ(wrong, 0) << static_cast<int>(fit);
  }
  // A picture ten times the frame, shrunk while read: 640 x 480 in cells of 40, which are 4
  // frame pixels at 100 and 8 at 200. At 200 frame column X shows the picture's column
  // 160 + 5X, so the cells' edges fall on multiples of 8 and frame cell (X / 8, Y / 8) is the
  // picture's (4 + X / 8, 3 + Y / 8): lit when X / 8 + Y / 8 is odd. A pixel either side of
  // each edge may blur.
  const Picture large = Checkerboard(640, 480, 40);
  ConvertOptions options{.dither = PictureDither::NONE};
  options.place.zoom = 200;
  const PackedFrame f = large.Convert(options);
  int checked = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      if (x % 8 == 0 || x % 8 == 7 || y % 8 == 0 || y % 8 == 7) continue;
      EXPECT_EQ(FramePixel(f, x, y), (x / 8 + y / 8) % 2 == 1) << x << "," << y;
      ++checked;
    }
  EXPECT_EQ(checked, 8 * 6 * 36);
}

// An offset of (10, 0) moves a threshold frame ten columns right: its left ten are unlit, and
// column x shows what column x - 10 showed. Moved left and down, the picture's right part
// leaves the frame and the top rows are uncovered.
TEST(ConvertPicture, AnOffsetMovesTheFrameByWholePixelsAndLeavesWhatItUncoversUnlit) {
  Picture pixels(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      if ((x * 7 + y * 3) % 5 < 2) pixels.Fill(x, y, x + 1, y + 1, 255);
  const ConvertOptions plain{.dither = PictureDither::NONE};
  const PackedFrame before = pixels.Convert(plain);
  for (PictureFit fit : {PictureFit::CONTAIN, PictureFit::COVER, PictureFit::STRETCH}) {
    for (const auto& [dx, dy] : {std::pair{10, 0}, std::pair{-7, 5}}) {
      ConvertOptions moved = plain;
      moved.fit = fit;
      moved.place = {100, dx, dy};
      const PackedFrame f = pixels.Convert(moved);
      int wrong = 0;
      for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
          const int sx = x - dx, sy = y - dy;
          const bool shown = sx >= 0 && sx < 64 && sy >= 0 && sy < 48 && FramePixel(before, sx, sy);
          wrong += FramePixel(f, x, y) != shown;
        }
      EXPECT_EQ(wrong, 0) << static_cast<int>(fit) << " " << dx << "," << dy;
    }
  }
  // 640 x 480 in bands of 40 (4 frame columns each), contain: moved 10 right, band b fills
  // columns 10 + 4b to 13 + 4b, lit for even b, but for a column of blur at each band's edge.
  Picture bands(640, 480);
  for (int b = 0; b < 16; b += 2) bands.Fill(b * 40, 0, b * 40 + 40, 480, 255);
  ConvertOptions moved = plain;
  moved.place = {100, 10, 0};
  const PackedFrame f = bands.Convert(moved);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      if (x < 10) {
        EXPECT_FALSE(FramePixel(f, x, y)) << x << "," << y;
      } else if ((x - 10) % 4 == 1 || (x - 10) % 4 == 2) {
        EXPECT_EQ(FramePixel(f, x, y), (x - 10) / 4 % 2 == 0) << x << "," << y;
      }
    }
}

// Zoomed out to 50, the picture takes the middle half of where its fit put it, and the rest
// is unlit: contain and stretch the frame's columns 16 to 47 and rows 12 to 35; cover of a
// picture twice as wide as tall (128 x 48 at the fit) is 64 x 24 from row 12.
TEST(ConvertPicture, ZoomedOutThePictureIsSmallerAndTheFrameAroundItUnlit) {
  const ConvertOptions half{.dither = PictureDither::NONE, .place = {50, 0, 0}};
  ExpectLitExactly(Picture(640, 480, 255).Convert(half), 16, 12, 48, 36, 0);
  ConvertOptions stretch = half;
  stretch.fit = PictureFit::STRETCH;
  ExpectLitExactly(Picture(100, 100, 255).Convert(stretch), 16, 12, 48, 36, 0);
  ConvertOptions cover = half;
  cover.fit = PictureFit::COVER;
  ExpectLitExactly(Picture(200, 75, 255).Convert(cover), 0, 12, 64, 36, 0);
  // Moved wholly out of the frame, nothing is lit; the zoom's and the offset's ends hold.
  ConvertOptions gone = half;
  gone.place = {100, 64, 0};
  EXPECT_EQ(Lit(Picture(640, 480, 255).Convert(gone)), 0);
  gone.place = {ZOOM_MAX, -OFFSET_MAX, OFFSET_MAX};
  EXPECT_EQ(Lit(Picture(640, 480, 255).Convert(gone)), 0);
  ConvertOptions wrong = half;
  wrong.place = {ZOOM_MAX + 1, 0, 0};
  EXPECT_FALSE(ConvertPicture(Picture(8, 8).rgba, 8, 8, wrong));
  wrong.place = {100, 0, -OFFSET_MAX - 1};
  EXPECT_FALSE(ConvertPicture(Picture(8, 8).rgba, 8, 8, wrong));
}

// The shrink keeps only what a zoomed picture shows, at the resolution it is shown at. A
// 16384 x 12288 picture under contain is scaled by 1 / 256; at 800 the frame shows the middle
// eighth each way, columns 7168 to 9215 and rows 5376 to 6911, 32 of its pixels to a frame
// pixel, so boxes of 8 (four to a frame pixel), with 8 boxes of room either side: columns
// 7104 to 9287, rows 5312 to 6983, 273 x 209 pixels kept. Moved 64 right, the part shown is
// the eighth to the left, columns 5120 to 7167.
TEST(ShrinkPlan, AZoomedPartOfAHugePictureIsAllThatIsKept) {
  const ShrinkPlan whole = PlanShrink(16384, 12288, ConvertOptions{});
  EXPECT_EQ(whole.fx, 64);
  EXPECT_EQ(whole.KeptWidth() * whole.KeptHeight(), 256 * 192);
  ConvertOptions zoomed;
  zoomed.place.zoom = 800;
  const ShrinkPlan plan = PlanShrink(16384, 12288, zoomed);
  EXPECT_EQ(std::vector<int>({plan.fx, plan.fy, plan.x0, plan.x1, plan.y0, plan.y1}),
            std::vector<int>({8, 8, 7104, 9288, 5312, 6984}));
  EXPECT_EQ(plan.KeptWidth(), 273);
  EXPECT_EQ(plan.KeptHeight(), 209);
  zoomed.place.x = 64;
  const ShrinkPlan moved = PlanShrink(16384, 12288, zoomed);
  EXPECT_EQ(std::vector<int>({moved.x0, moved.x1, moved.y0, moved.y1}),
            std::vector<int>({5056, 7240, 5312, 6984}));
  // Nothing shown, one pixel kept.
  zoomed.place.x = 512;
  EXPECT_EQ(
      PlanShrink(16384, 12288, zoomed).KeptWidth() * PlanShrink(16384, 12288, zoomed).KeptHeight(),
      1);
  // Read row by row as a decoder feeds it, the kept part converts as the whole picture does.
  const Picture board = Checkerboard(2000, 1500, 50);
  ConvertOptions options{.dither = PictureDither::NONE};
  options.place = {300, -12, 7};
  PictureShrinker shrinker(PlanShrink(2000, 1500, options));
  for (int y = 0; y < 1500; ++y) shrinker.AddRow(y, &board.rgba[static_cast<size_t>(y) * 2000 * 4]);
  const auto streamed = ConvertShrunk(shrinker.Finish(), options);
  ASSERT_TRUE(streamed);
  EXPECT_EQ(*streamed, board.Convert(options));
  EXPECT_GT(Lit(*streamed), 0);
  // Fed as an interlaced picture is, each row in runs of every dx-th pixel from a first one,
  // and as pixels one at a time (a turned picture's column), it keeps the same picture.
  for (const int dx : {2, 3, 8}) {
    SCOPED_TRACE(dx);
    PictureShrinker runs(PlanShrink(2000, 1500, options)), pixels(PlanShrink(2000, 1500, options));
    for (int y = 0; y < 1500; ++y) {
      const uint8_t* row = &board.rgba[static_cast<size_t>(y) * 2000 * 4];
      std::vector<uint8_t> run;
      for (int first = 0; first < dx; ++first) {
        run.clear();
        for (int x = first; x < 2000; x += dx) run.insert(run.end(), row + x * 4, row + x * 4 + 4);
        runs.Add(first, y, dx, 0, static_cast<int>(run.size() / 4), run.data());
        for (int x = first; x < 2000; x += dx) pixels.Add(x, y, 0, 1, 1, row + x * 4);
      }
    }
    const ShrunkPicture a = runs.Finish(), b = pixels.Finish();
    EXPECT_EQ(a.rgba, b.rgba);
    const auto converted = ConvertShrunk(a, options);
    ASSERT_TRUE(converted);
    EXPECT_EQ(*converted, *streamed);
  }
}

}  // namespace
