// The packed frame layout and its preview.
#include "firmware/frame_format.h"

#include <gtest/gtest.h>

namespace {

// Which preview pixels are lit, checking that every pixel is exactly lit or dark.
std::vector<std::pair<int, int>> LitPixels(const FramePreview& p) {
  std::vector<std::pair<int, int>> lit;
  for (int y = 0; y < FRAME_HEIGHT; ++y) {
    for (int x = 0; x < FRAME_WIDTH; ++x) {
      const size_t at = PreviewOffset(x, y);
      const bool isLit = p[at] == PREVIEW_LIT.blue && p[at + 1] == PREVIEW_LIT.green &&
                         p[at + 2] == PREVIEW_LIT.red;
      const bool isDark = p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 0;
      EXPECT_TRUE(isLit || isDark) << "pixel " << x << "," << y;
      if (isLit) lit.emplace_back(x, y);
    }
  }
  return lit;
}

struct BitCase {
  size_t index;
  uint8_t value;
  int x, y;
  size_t previewOffset;
};

TEST(DecodeFrame, SingleBitLightsOnePixel) {
  const BitCase cases[] = {
      {0, 0x01, 0, 0, 47 * 192},          // top-left: start of the last stored row
      {0, 0x80, 0, 7, 40 * 192},          // bit 7 is the page's bottom row
      {64, 0x01, 0, 8, 39 * 192},         // the next page
      {63, 0x01, 63, 0, 47 * 192 + 189},  // top-right
      {383, 0x80, 63, 47, 189},           // bottom-right: first stored row
      {200, 0x10, 8, 28, 19 * 192 + 24},
  };
  for (const BitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << c.index << " = " << int(c.value));
    PackedFrame f{};
    f[c.index] = c.value;
    const FramePreview p = DecodeFrame(f);
    EXPECT_EQ(LitPixels(p), (std::vector<std::pair<int, int>>{{c.x, c.y}}));
    EXPECT_EQ(PreviewOffset(c.x, c.y), c.previewOffset);
    EXPECT_EQ(p[c.previewOffset], 0xDC);  // blue, green, red in that order
    EXPECT_EQ(p[c.previewOffset + 1], 0xAA);
    EXPECT_EQ(p[c.previewOffset + 2], 0x32);
    EXPECT_TRUE(FramePixel(f, c.x, c.y));
  }
}

TEST(DecodeFrame, AllDarkAndAllLit) {
  PackedFrame dark{};
  EXPECT_TRUE(LitPixels(DecodeFrame(dark)).empty());
  PackedFrame lit;
  lit.fill(0xFF);
  EXPECT_EQ(LitPixels(DecodeFrame(lit)).size(), size_t{FRAME_WIDTH * FRAME_HEIGHT});
}

TEST(DecodeFrame, EveryByteOfThePreviewIsItsPixelsColour) {
  // The frame's bytes are columns of eight rows, the top row in the low bit; the preview is
  // bottom-up rows of blue, green, red: worked out here for every pixel, so that a byte the
  // decoding forgets or puts elsewhere shows.
  PackedFrame f{};
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 37);
  const FramePreview preview = DecodeFrame(f);
  int wrong = 0;
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x) {
      const bool lit = (f[static_cast<size_t>(y / 8) * 64 + x] >> (y % 8)) & 1;
      const uint8_t* p = &preview[static_cast<size_t>(47 - y) * 192 + static_cast<size_t>(x) * 3];
      const uint8_t want[3] = {static_cast<uint8_t>(lit ? 0xDC : 0),
                               static_cast<uint8_t>(lit ? 0xAA : 0),
                               static_cast<uint8_t>(lit ? 0x32 : 0)};
      wrong += p[0] != want[0] || p[1] != want[1] || p[2] != want[2];
    }
  EXPECT_EQ(wrong, 0);
}

TEST(FramePixel, SetAndClearRoundTrip) {
  PackedFrame f{};
  SetFramePixel(f, 5, 13, true);
  EXPECT_EQ(f[64 + 5], 0x20);
  SetFramePixel(f, 5, 13, false);
  EXPECT_EQ(f, PackedFrame{});
}

}  // namespace

// The warning's thresholds, worked out by hand: 2 % of 3072 pixels is 61.44, 98 % is 3010.56.
TEST(LookOf, AllButDarkAndAllButLitAreTold) {
  const struct {
    int lit;
    FrameLook look;
  } cases[] = {{0, FrameLook::NEARLY_DARK},  {61, FrameLook::NEARLY_DARK},
               {62, FrameLook::FINE},        {1536, FrameLook::FINE},
               {3010, FrameLook::FINE},      {3011, FrameLook::NEARLY_LIT},
               {3072, FrameLook::NEARLY_LIT}};
  for (const auto& c : cases) {
    PackedFrame f{};
    for (int i = 0; i < c.lit; ++i) SetFramePixel(f, i % 64, i / 64, true);
    EXPECT_EQ(LitPixels(f), c.lit);
    EXPECT_EQ(LookOf(f), c.look) << c.lit;
  }
}
