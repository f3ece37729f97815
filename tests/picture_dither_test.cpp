// The dithering room alone: error diffusion's scan, on light given pixel by pixel.
#include "picture/picture_dither.h"

#include <gtest/gtest.h>

namespace {

// Row 0 dark; in row 1, two pixels of 0.4 at its right end. Left to right, the first (x 62)
// stays unlit and hands 7/16 of its 0.4 on: the second reaches 0.575 and is lit. Serpentine,
// row 1 runs right to left: x 63 comes first, stays unlit, and x 62 is the one lit.
TEST(Diffusion, TheSerpentineScanRunsEveryOtherRowBackwards) {
  for (bool serpentine : {false, true})
    for (picture::Diffusion kind :
         {picture::Diffusion::FLOYD_STEINBERG, picture::Diffusion::ATKINSON}) {
      SCOPED_TRACE(testing::Message()
                   << "serpentine " << serpentine << " kind " << static_cast<int>(kind));
      std::vector<float> light(FRAME_WIDTH * FRAME_HEIGHT, 0.0f);
      light[FRAME_WIDTH + 62] = light[FRAME_WIDTH + 63] = 0.4f;
      PackedFrame frame{};
      picture::Diffuse(frame, light, kind, serpentine);
      // Atkinson hands on 1/8 only: neither reaches a half.
      const bool atkinson = kind == picture::Diffusion::ATKINSON;
      EXPECT_EQ(FramePixel(frame, 62, 1), serpentine && !atkinson);
      EXPECT_EQ(FramePixel(frame, 63, 1), !serpentine && !atkinson);
      int lit = 0;
      for (uint8_t b : frame) lit += __builtin_popcount(b);
      EXPECT_EQ(lit, atkinson ? 0 : 1);
    }
  // Serpentine, row 2 runs left to right again: 0.4 at x 0 and 1 lights x 1.
  std::vector<float> light(FRAME_WIDTH * FRAME_HEIGHT, 0.0f);
  light[2 * FRAME_WIDTH] = light[2 * FRAME_WIDTH + 1] = 0.4f;
  PackedFrame frame{};
  picture::Diffuse(frame, light, picture::Diffusion::FLOYD_STEINBERG, true);
  EXPECT_TRUE(FramePixel(frame, 1, 2));
  EXPECT_FALSE(FramePixel(frame, 0, 2));
}

// A solid square of 4 x 4 pixels (x 10 to 13, y 10 to 13, wholly covered) with a rim around
// it: its left column (x 9) half covered, its right one (x 14) seven tenths, its top and
// bottom rows (y 9, y 14) half. Only the square's middle 2 x 2 is a core (each with all eight
// neighbours covered 0.9 or more); the rim is within two pixels of it. Far from it, a stroke
// two pixels wide, each half covered (x 40 and 41, y 5 to 30), with no core of its own. Lit at
// 0.4, then trimmed at rims of 0.6: the half-covered rim goes out, the rim of seven tenths
// and the whole stroke stay lit, and a pixel not lit is never lit.
TEST(TrimRims, ARimOfASolidShapeIsLitOnlyWhenMostlyCoveredAndAThinStrokeKeepsEveryPixel) {
  std::vector<float> alpha(FRAME_WIDTH * FRAME_HEIGHT, 0.0f);
  auto at = [&](int x, int y) -> float& { return alpha[static_cast<size_t>(y) * FRAME_WIDTH + x]; };
  for (int y = 9; y <= 14; ++y)
    for (int x = 9; x <= 14; ++x)
      at(x, y) = x == 14 && y > 9 && y < 14 ? 0.7f : x == 9 || y == 9 || y == 14 ? 0.5f : 1.0f;
  for (int y = 5; y <= 30; ++y) at(40, y) = at(41, y) = 0.5f;
  at(30, 30) = 0.3f;  // too little covered to be lit at all
  PackedFrame frame{};
  picture::ThresholdArt(frame, alpha, alpha, 0.4f, false, 0, false);
  ASSERT_EQ(LitPixels(frame), 36 + 52);
  picture::TrimRims(frame, alpha, 0.9f, 0.6f);
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x) {
      const bool square = x >= 10 && x <= 14 && y >= 10 && y <= 13;  // with the right rim
      const bool stroke = (x == 40 || x == 41) && y >= 5 && y <= 30;
      EXPECT_EQ(FramePixel(frame, x, y), square || stroke) << x << ", " << y;
    }
}

}  // namespace
