// The core's GIF decoder on GIFs written byte by byte, their LZW codes worked out by hand:
// the pixels of a 2 x 2, a code defined by the very step that uses it, interlaced rows, a
// frame's own colour table, a frame partly off the canvas, and each way a file is damaged.
#include "decode/gif_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Colours, red first: black, red, green, blue, white.
constexpr uint8_t K[] = {0, 0, 0}, R[] = {255, 0, 0}, G[] = {0, 255, 0}, B[] = {0, 0, 255},
                  W[] = {255, 255, 255};

Bytes Table(std::initializer_list<const uint8_t*> colours) {
  Bytes t;
  for (const uint8_t* c : colours) t.insert(t.end(), c, c + 3);
  return t;
}

// The flags' bits for a table of this many bytes (2, 4, ... 256 colours), 0 for none.
uint8_t TableFlags(const Bytes& table) {
  if (table.empty()) return 0;
  int bits = 0;
  while ((3 << (bits + 1)) < static_cast<int>(table.size())) ++bits;
  return static_cast<uint8_t>(0x80 | bits);
}

void Put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  Bytes data;        // the code size, the sub-blocks and the empty one ending them
  Bytes table = {};  // its own colour table, or none
  bool interlaced = false;
  Bytes control = {};  // a graphics control's four bytes, or none
};

Bytes GifFile(int w, int h, const Bytes& global, const std::vector<Frame>& frames,
              bool trailer = true) {
  Bytes b{'G', 'I', 'F', '8', '9', 'a'};
  Put16(b, w), Put16(b, h);
  b.insert(b.end(), {TableFlags(global), 0, 0});
  b.insert(b.end(), global.begin(), global.end());
  for (const Frame& f : frames) {
    if (!f.control.empty()) {
      b.insert(b.end(), {0x21, 0xF9, 4});
      b.insert(b.end(), f.control.begin(), f.control.end());
      b.push_back(0);
    }
    b.push_back(0x2C);
    Put16(b, f.left), Put16(b, f.top), Put16(b, f.width), Put16(b, f.height);
    b.push_back(static_cast<uint8_t>(TableFlags(f.table) | (f.interlaced ? 0x40 : 0)));
    b.insert(b.end(), f.table.begin(), f.table.end());
    b.insert(b.end(), f.data.begin(), f.data.end());
  }
  if (trailer) b.push_back(0x3B);
  return b;
}

// Coded data of one sub-block, as worked out by hand.
Bytes Coded(uint8_t codeSize, Bytes block) {
  Bytes d{codeSize, static_cast<uint8_t>(block.size())};
  d.insert(d.end(), block.begin(), block.end());
  d.push_back(0);
  return d;
}

// Pixels coded as plain values only, a clear code before every two, so that every code is
// codeSize + 1 bits wide (codeSize 2 to 8); then the end code.
Bytes Literal(int codeSize, const Bytes& pixels) {
  const int clear = 1 << codeSize, width = codeSize + 1;
  std::vector<int> codes;
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (i % 2 == 0) codes.push_back(clear);
    codes.push_back(pixels[i]);
  }
  codes.push_back(clear + 1);
  Bytes packed;
  uint32_t acc = 0;
  int bits = 0;
  for (int c : codes) {
    acc |= static_cast<uint32_t>(c) << bits;
    for (bits += width; bits >= 8; bits -= 8, acc >>= 8)
      packed.push_back(static_cast<uint8_t>(acc));
  }
  if (bits > 0) packed.push_back(static_cast<uint8_t>(acc));
  Bytes d{static_cast<uint8_t>(codeSize)};
  for (size_t at = 0; at < packed.size(); at += 255) {
    const size_t n = std::min<size_t>(255, packed.size() - at);
    d.push_back(static_cast<uint8_t>(n));
    d.insert(d.end(), packed.begin() + static_cast<long>(at),
             packed.begin() + static_cast<long>(at + n));
  }
  d.push_back(0);
  return d;
}

struct Decoded {
  std::optional<size_t> frames;
  std::vector<std::vector<uint32_t>> pixels;  // each frame's, 0xRRGGBBAA, rows top-down
  std::string why;
};

Decoded Decode(const Bytes& file, size_t maxFrames = ANIMATION_MAX_FRAMES) {
  Decoded d;
  DecodeHints hints;
  hints.maxFrames = maxFrames;
  auto decoded = DecodeGif(
      file,
      [&](const ShrunkPicture& p) -> Result<> {
        EXPECT_TRUE(p.plan.Whole());
        std::vector<uint32_t> px;
        for (size_t i = 0; i + 3 < p.rgba.size(); i += 4)
          px.push_back(uint32_t{p.rgba[i]} << 24 | uint32_t{p.rgba[i + 1]} << 16 |
                       uint32_t{p.rgba[i + 2]} << 8 | p.rgba[i + 3]);
        d.pixels.push_back(px);
        return {};
      },
      hints);
  if (decoded)
    d.frames = *decoded;
  else
    d.why = decoded.reason();
  return d;
}

constexpr uint32_t BLACK = 0x000000FF, RED = 0xFF0000FF, GREEN = 0x00FF00FF, BLUE = 0x0000FFFF,
                   WHITE = 0xFFFFFFFF, NONE = 0;

// Pixels 1, 2, 3, 0: the codes clear, 1, 2, 3 in 3 bits, then 0 and the end in 4 (the width
// grows after the third code since the clear), least significant bit first:
// 001 100 010 110 | 0000 1010 read backwards gives 0x8C 0x06 0x05.
const Bytes MIXED = Coded(2, {0x8C, 0x06, 0x05});
// Four pixels of 1: clear, 1, then 6, the code being defined by that very step ("1 1"),
// then 1 and the end: 0x8C 0x53.
const Bytes ALL_RED = Coded(2, {0x8C, 0x53});

TEST(GifDecode, ATwoByTwoGivesItsPixels) {
  const Bytes table = Table({K, R, G, B});
  const Decoded mixed = Decode(GifFile(2, 2, table, {{0, 0, 2, 2, MIXED}}));
  ASSERT_EQ(mixed.frames, 1u) << mixed.why;
  EXPECT_EQ(mixed.pixels[0], (std::vector<uint32_t>{RED, GREEN, BLUE, BLACK}));
  const Decoded red = Decode(GifFile(2, 2, table, {{0, 0, 2, 2, ALL_RED}}));
  ASSERT_EQ(red.frames, 1u) << red.why;
  EXPECT_EQ(red.pixels[0], (std::vector<uint32_t>{RED, RED, RED, RED}));
  // Index 2 transparent; an index past a table of two colours black.
  const Decoded clear =
      Decode(GifFile(2, 2, table, {{0, 0, 2, 2, MIXED, {}, false, {0x01, 0, 0, 2}}}));
  EXPECT_EQ(clear.pixels.at(0), (std::vector<uint32_t>{RED, NONE, BLUE, BLACK}));
  const Decoded past = Decode(GifFile(2, 2, Table({W, W}), {{0, 0, 2, 2, MIXED}}));
  EXPECT_EQ(past.pixels.at(0), (std::vector<uint32_t>{WHITE, BLACK, BLACK, WHITE}));
}

TEST(GifDecode, AnInterlacedFrameGivesItsRowsInFourPasses) {
  // Row y of 8 is colour y; stored in the passes' order: 0, 4, 2, 6, 1, 3, 5, 7.
  const uint8_t* colours[8] = {K, R, G, B, W, R, G, B};
  Bytes table;
  for (const uint8_t* c : colours) table.insert(table.end(), c, c + 3);
  const Decoded d =
      Decode(GifFile(1, 8, table, {{0, 0, 1, 8, Literal(3, {0, 4, 2, 6, 1, 3, 5, 7}), {}, true}}));
  ASSERT_EQ(d.frames, 1u) << d.why;
  EXPECT_EQ(d.pixels[0], (std::vector<uint32_t>{BLACK, RED, GREEN, BLUE, WHITE, RED, GREEN, BLUE}));
}

TEST(GifDecode, AFramesOwnTableIsForItAloneAndWhatPassesTheCanvasIsCut) {
  // A 3 x 2 canvas: black; then a 2 x 2 patch at (2, 1) of which only its top left shows,
  // in its own table (red, green); then a pixel in the global table again.
  const Decoded d = Decode(GifFile(3, 2, Table({K, W}),
                                   {{0, 0, 3, 2, Literal(2, {0, 0, 0, 0, 0, 0})},
                                    {2, 1, 2, 2, Literal(2, {1, 0, 1, 1}), Table({R, G})},
                                    {0, 0, 1, 1, Literal(2, {1})}}));
  ASSERT_EQ(d.frames, 3u) << d.why;
  EXPECT_EQ(d.pixels[0], (std::vector<uint32_t>(6, BLACK)));
  EXPECT_EQ(d.pixels[1], (std::vector<uint32_t>{BLACK, BLACK, BLACK, BLACK, BLACK, GREEN}));
  EXPECT_EQ(d.pixels[2], (std::vector<uint32_t>{WHITE, BLACK, BLACK, BLACK, BLACK, GREEN}));
  // Wanted alone, the first frame only, the others counted.
  const Decoded first = Decode(GifFile(3, 2, Table({K, W}),
                                       {{0, 0, 3, 2, Literal(2, {0, 0, 0, 0, 0, 0})},
                                        {2, 1, 2, 2, Bytes{2, 1, 0xFF, 0}, Table({R, G})}}),
                               1);
  EXPECT_EQ(first.frames, 2u) << first.why;
  EXPECT_EQ(first.pixels.size(), 1u);
}

TEST(GifDecode, TheTableFillsAndStaysFullWithoutAClear) {
  // 5000 pixels coded as plain values with no clear after the first: the codes widen to 12
  // bits as the table fills and stay 12 bits once it is full.
  Bytes pixels(5000);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 7) % 4);
  std::vector<int> codes{4};
  for (uint8_t p : pixels) codes.push_back(p);
  codes.push_back(5);
  Bytes packed;
  uint64_t acc = 0;
  int bits = 0, width = 3, running = 6;
  for (int c : codes) {
    acc |= static_cast<uint64_t>(c) << bits;
    for (bits += width; bits >= 8; bits -= 8, acc >>= 8)
      packed.push_back(static_cast<uint8_t>(acc));
    // As a decoder counts: one more entry a code, the first after a clear too.
    if (c == 4) {
      running = 6, width = 3;
      continue;
    }
    if (running < 4097 && ++running > (1 << width) && width < 12) ++width;
  }
  if (bits > 0) packed.push_back(static_cast<uint8_t>(acc));
  Bytes data{2};
  for (size_t at = 0; at < packed.size(); at += 255) {
    const size_t n = std::min<size_t>(255, packed.size() - at);
    data.push_back(static_cast<uint8_t>(n));
    data.insert(data.end(), packed.begin() + static_cast<long>(at),
                packed.begin() + static_cast<long>(at + n));
  }
  data.push_back(0);
  EXPECT_EQ(width, 12);
  const Decoded d = Decode(GifFile(100, 50, Table({K, R, G, B}), {{0, 0, 100, 50, data}}));
  ASSERT_EQ(d.frames, 1u) << d.why;
  const uint32_t colour[] = {BLACK, RED, GREEN, BLUE};
  for (size_t i = 0; i < pixels.size(); ++i)
    ASSERT_EQ(d.pixels[0][i], colour[pixels[i]]) << "pixel " << i;
}

TEST(GifDecode, AFileCutAnywhereIsRefusedButWithoutItsTrailerIsWhole) {
  const Bytes whole =
      GifFile(2, 2, Table({K, R, G, B}),
              {{0, 0, 2, 2, MIXED}, {1, 1, 1, 1, Literal(2, {3}), {}, false, {0x08, 0, 0, 0}}});
  ASSERT_EQ(Decode(whole).frames, 2u);
  // Cut where a block would start after the first frame (the second's control, or its
  // image after that), it is a whole GIF of one frame.
  const size_t oneFrame = GifFile(2, 2, Table({K, R, G, B}), {{0, 0, 2, 2, MIXED}}, false).size();
  for (size_t n = 0; n + 1 < whole.size(); ++n) {
    const Decoded cut = Decode(Bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
    if (n == oneFrame || n == oneFrame + 8) {
      EXPECT_EQ(cut.frames, 1u) << cut.why;
      continue;
    }
    EXPECT_FALSE(cut.frames) << n;
    EXPECT_EQ(cut.why, n < 6 ? "not a GIF" : "damaged GIF: the file ends early") << n;
  }
  const Decoded untrailed = Decode(Bytes(whole.begin(), whole.end() - 1));
  EXPECT_EQ(untrailed.frames, 2u) << untrailed.why;
}

TEST(GifDecode, ADamagedFileIsRefusedSayingWhatIsWrong) {
  const Bytes table = Table({K, R, G, B});
  struct Case {
    const char* what;
    Bytes file;
    std::string why;
  } cases[] = {
      // clear, 1, then 7, two past the next code to be defined (6).
      {"undefined code", GifFile(2, 2, table, {{0, 0, 2, 2, Coded(2, {0xCC, 0x01})}}),
       "damaged GIF: frame 1's pixel data holds a code not yet defined"},
      // clear, 1, and the end code with three pixels to come.
      {"end too soon", GifFile(2, 2, table, {{0, 0, 2, 2, Coded(2, {0x4C, 0x01})}}),
       "damaged GIF: frame 1's pixel data ends before its last pixel"},
      {"no data", GifFile(2, 2, table, {{0, 0, 2, 2, Bytes{2, 0}}}),
       "damaged GIF: frame 1's pixel data ends before its last pixel"},
      {"code size 9", GifFile(2, 2, table, {{0, 0, 2, 2, Bytes{9, 1, 0, 0}}}),
       "damaged GIF: frame 1's pixels are coded in 9 bits; a GIF's are in at most 8"},
      {"no table", GifFile(2, 2, {}, {{0, 0, 2, 2, MIXED}}),
       "damaged GIF: a frame has no colour table"},
      {"frame of no width", GifFile(2, 2, table, {{0, 0, 0, 2, MIXED}}),
       "damaged GIF: a frame of 0 x 2 pixels"},
      {"no frame", GifFile(2, 2, table, {}), "a GIF with no frame"},
      {"canvas of no width", GifFile(0, 2, table, {{0, 0, 2, 2, MIXED}}),
       "too large: 0 x 2 pixels; each side may be 1 to 16384"},
      {"not a GIF", Bytes{'G', 'I', 'F', '9', '0', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}, "not a GIF"},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.file);
    EXPECT_FALSE(d.frames) << c.what;
    EXPECT_EQ(d.why, c.why) << c.what;
  }
  // A block of an unknown kind where a frame should be.
  Bytes unknown = GifFile(2, 2, table, {{0, 0, 2, 2, MIXED}});
  unknown.insert(unknown.end() - 1, 0x00);
  EXPECT_EQ(Decode(unknown).why,
            "damaged GIF: a block of an unknown kind (0x00) where a frame should be");
}

}  // namespace
