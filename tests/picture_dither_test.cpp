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

}  // namespace
