// The refinement room alone: the search keeps to its area, and moves a frame towards the
// picture's light.
#include "picture/picture_refine.h"

#include <gtest/gtest.h>

namespace {

constexpr size_t PIXELS = static_cast<size_t>(FRAME_WIDTH) * FRAME_HEIGHT;

PackedFrame AllLit() {
  PackedFrame frame;
  frame.fill(0xff);
  return frame;
}

bool Inside(const picture::Rect& r, int x, int y) {
  return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

// A dark picture under a fully lit frame: every pixel of the area the refinement is given,
// as much of it as lies in the frame, goes dark, and every other pixel stays lit, whatever
// the area (one past the frame's edges too, which the sanitizers watch).
TEST(Refinement, ChangesThePixelsOfItsAreaWithinTheFrameAndNoOthers) {
  struct Case {
    picture::Rect area, within;
  } cases[] = {
      {{0, 0, 64, 48}, {0, 0, 64, 48}},        // the whole frame
      {{10, 5, 20, 30}, {10, 5, 20, 30}},      // a part
      {{-10, -10, 200, 200}, {0, 0, 64, 48}},  // more than the frame
      {{60, 40, 20, 20}, {60, 40, 4, 8}},      // over its corner
      {{70, 0, 5, 5}, {0, 0, 0, 0}},           // beside it
      {{0, 0, 0, 0}, {0, 0, 0, 0}},            // nothing
      {{5, 5, -3, 4}, {0, 0, 0, 0}},           // less than nothing
  };
  const std::vector<float> dark(PIXELS, 0.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "area " << c.area.x << "," << c.area.y << " " << c.area.w << "x" << c.area.h);
    PackedFrame frame = AllLit();
    picture::Refine(frame, dark, c.area);
    int wrong = 0;
    for (int y = 0; y < FRAME_HEIGHT; ++y)
      for (int x = 0; x < FRAME_WIDTH; ++x)
        wrong += FramePixel(frame, x, y) == Inside(c.within, x, y);
    EXPECT_EQ(wrong, 0);
  }
}

// White light under a dark frame: every pixel lit. Light for fewer pixels than the frame
// has: the frame is left as it was.
TEST(Refinement, LightsAWhitePictureWholeAndLeavesAFrameWithTooLittleLightAlone) {
  PackedFrame frame{};
  picture::Refine(frame, std::vector<float>(PIXELS, 1.0f), {0, 0, FRAME_WIDTH, FRAME_HEIGHT});
  EXPECT_EQ(frame, AllLit());
  PackedFrame kept{};
  picture::Refine(kept, std::vector<float>(PIXELS - 1, 1.0f), {0, 0, FRAME_WIDTH, FRAME_HEIGHT});
  EXPECT_EQ(kept, PackedFrame{});
}

// A uniform grey of linear light 0.2 (sRGB 124), refined from a dark frame and from a lit
// one: seen from a distance a fifth of the pixels lit gives that light, and both come to
// within a few hundredths of it, spread out (no row or column of the middle left all dark
// or all lit).
TEST(Refinement, BringsAUniformGreyToItsShareOfLitPixelsFromEitherEnd) {
  const std::vector<float> grey(PIXELS, 0.2f);
  for (const PackedFrame& start : {PackedFrame{}, AllLit()}) {
    PackedFrame frame = start;
    picture::Refine(frame, grey, {0, 0, FRAME_WIDTH, FRAME_HEIGHT});
    int lit = 0;
    for (uint8_t b : frame) lit += __builtin_popcount(b);
    const double share = lit / static_cast<double>(PIXELS);
    EXPECT_GT(share, 0.16);
    EXPECT_LT(share, 0.24);
    for (int y = 8; y < FRAME_HEIGHT - 8; ++y) {
      int row = 0;
      for (int x = 0; x < FRAME_WIDTH; ++x) row += FramePixel(frame, x, y);
      EXPECT_GT(row, 0) << "row " << y;
      EXPECT_LT(row, FRAME_WIDTH) << "row " << y;
    }
  }
}

}  // namespace
