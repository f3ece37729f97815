// The strict BMP decoder: every standard kind, built here byte by byte, to pixels worked out
// by hand; and the files it refuses, with what it says.
#include "decode/bmp_decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A BMP file laid out field by field.
struct Bmp {
  uint32_t headerSize = 40;
  int32_t width = 0, height = 0;
  uint16_t bits = 24;
  uint32_t compression = 0, colorsUsed = 0;
  std::vector<uint32_t> masks = {};    // in the header (52 bytes and up) or after a 40-byte one
  std::vector<uint32_t> palette = {};  // 0xRRGGBB
  std::vector<uint8_t> pixels = {};

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b;
    auto put = [&](uint64_t v, int n) {
      for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const bool core = headerSize == 12;
    const size_t entry = core ? 3 : 4;
    const size_t after = headerSize <= 40 ? masks.size() * 4 : 0;
    const size_t offBits = 14 + headerSize + after + palette.size() * entry;
    put('B', 1), put('M', 1), put(offBits + pixels.size(), 4), put(0, 4), put(offBits, 4);
    put(headerSize, 4);
    if (core) {
      put(static_cast<uint16_t>(width), 2), put(static_cast<uint16_t>(height), 2), put(1, 2);
      put(bits, 2);
    } else {
      put(static_cast<uint32_t>(width), 4), put(static_cast<uint32_t>(height), 4), put(1, 2);
      put(bits, 2), put(compression, 4), put(pixels.size(), 4), put(2835, 4), put(2835, 4);
      put(colorsUsed, 4), put(0, 4);
      for (size_t i = 40; i < headerSize; i += 4) {
        const size_t k = (i - 40) / 4;
        put(k < masks.size() ? masks[k] : 0, 4);
      }
      if (headerSize <= 40)
        for (uint32_t m : masks) put(m, 4);
    }
    for (uint32_t c : palette) {
      put(c & 0xFF, 1), put(c >> 8 & 0xFF, 1), put(c >> 16 & 0xFF, 1);
      if (!core) put(0, 1);
    }
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
  }
};

// The pixels as 0xRRGGBBAA, top row first.
std::vector<uint32_t> Decode(const std::vector<uint8_t>& file, std::string* why = nullptr) {
  const auto layout = ReadBmpLayout(file);
  if (!layout) {
    if (why) *why = layout.reason();
    return {};
  }
  const auto rgba = DecodeBmpPixels(file, *layout);
  if (!rgba) {
    if (why) *why = rgba.reason();
    return {};
  }
  std::vector<uint32_t> out;
  for (size_t i = 0; i < rgba->size(); i += 4)
    out.push_back(uint32_t{(*rgba)[i]} << 24 | uint32_t{(*rgba)[i + 1]} << 16 |
                  uint32_t{(*rgba)[i + 2]} << 8 | (*rgba)[i + 3]);
  return out;
}

constexpr uint32_t BLACK = 0x000000FF, WHITE = 0xFFFFFFFF, RED = 0xFF0000FF, GREEN = 0x00FF00FF,
                   BLUE = 0x0000FFFF, NONE = 0;

TEST(BmpDecode, EveryStandardKindGivesThePixelsWorkedOutByHand) {
  const struct {
    const char* kind;
    Bmp bmp;
    std::vector<uint32_t> pixels;  // top row first
  } cases[] = {
      // Rows bottom-up, each padded to four bytes; bit 7 of a byte is the leftmost pixel.
      {"1 bit",
       {.width = 3,
        .height = 2,
        .bits = 1,
        .palette = {0x000000, 0xFFFFFF},
        .pixels = {0b01000000, 0, 0, 0, 0b10100000, 0, 0, 0}},
       {WHITE, BLACK, WHITE, BLACK, WHITE, BLACK}},
      {"2 bits",
       {.width = 4,
        .height = 1,
        .bits = 2,
        .palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF},
        .pixels = {0b00011011, 0, 0, 0}},
       {BLACK, RED, GREEN, BLUE}},
      // An index past a palette of two is black, whatever memory lies after the palette.
      {"4 bits, an index past the palette",
       {.width = 3,
        .height = 1,
        .bits = 4,
        .colorsUsed = 2,
        .palette = {0xFF0000, 0x00FF00},
        .pixels = {0x15, 0x00, 0, 0}},
       {GREEN, BLACK, RED}},
      // A negative height: rows top-down.
      {"8 bits, top-down",
       {.width = 2,
        .height = -2,
        .bits = 8,
        .palette = {0xFF0000, 0x0000FF},
        .pixels = {0, 1, 0, 0, 1, 0, 0, 0}},
       {RED, BLUE, BLUE, RED}},
      // 5-5-5: 0x7C00 red, 0x03E0 green, 0x001F blue.
      {"16 bits, 5-5-5",
       {.width = 2, .height = 1, .bits = 16, .pixels = {0x00, 0x7C, 0x1F, 0x00}},
       {RED, BLUE}},
      {"16 bits, 5-6-5 fields",
       {.width = 2,
        .height = 1,
        .bits = 16,
        .compression = 3,
        .masks = {0xF800, 0x07E0, 0x001F},
        .pixels = {0xE0, 0x07, 0x10, 0x00}},
       {GREEN, 0x000084FF}},
      {"24 bits",
       {.width = 1, .height = 2, .bits = 24, .pixels = {255, 0, 0, 0, 0, 0, 255, 0}},
       {RED, BLUE}},
      // The fourth byte all 0: opaque.
      {"32 bits, no alpha",
       {.width = 2, .height = 1, .bits = 32, .pixels = {0, 0, 255, 0, 255, 0, 0, 0}},
       {RED, BLUE}},
      {"32 bits, alpha",
       {.width = 2, .height = 1, .bits = 32, .pixels = {0, 0, 255, 128, 255, 0, 0, 0}},
       {0xFF000080, 0x0000FF00}},
      // A version 5 header holding its masks, alpha among them.
      {"32 bits, fields in a 124-byte header",
       {.headerSize = 124,
        .width = 1,
        .height = 1,
        .bits = 32,
        .compression = 3,
        .masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000},
        .pixels = {255, 0, 0, 64}},
       {0xFF000040}},
      // OS/2: 16-bit sizes and a palette of three-byte entries.
      {"OS/2 core header",
       {.headerSize = 12,
        .width = 2,
        .height = 1,
        .bits = 1,
        .palette = {0x00FF00, 0x0000FF},
        .pixels = {0b01000000, 0, 0, 0}},
       {GREEN, BLUE}},
      // Bottom row: a run of 3 of index 1, end of line; next: literal 2, 0, 1 (padded), end
      // of line; then a delta of one to the right and one up, a run of 1 of index 0, end of
      // picture. What no code reaches stays transparent.
      {"RLE8",
       {.width = 3,
        .height = 3,
        .bits = 8,
        .compression = 1,
        .palette = {0xFF0000, 0x00FF00, 0x0000FF},
        .pixels = {3, 1, 0, 0, 0, 3, 2, 0, 1, 0, 0, 0, 0, 2, 1, 0, 1, 0, 0, 1}},
       {NONE, RED, NONE, BLUE, RED, GREEN, GREEN, GREEN, GREEN}},
      // A run of 3 alternating indices 1 and 2, end of line; literal 2, 1, 0, end of picture.
      {"RLE4",
       {.width = 3,
        .height = 2,
        .bits = 4,
        .compression = 2,
        .palette = {0xFF0000, 0x00FF00, 0x0000FF},
        .pixels = {3, 0x12, 0, 0, 0, 3, 0x21, 0x00, 0, 1}},
       {BLUE, GREEN, RED, GREEN, BLUE, GREEN}},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(Decode(c.bmp.Bytes(), &why), c.pixels) << c.kind << ": " << why;
  }
}

TEST(BmpDecode, WhatCannotBeReadIsRefusedWithItsCause) {
  Bmp cut{.width = 2, .height = 2, .bits = 24, .pixels = std::vector<uint8_t>(8 + 3, 0)};
  Bmp rleCut{
      .width = 2, .height = 2, .bits = 8, .compression = 1, .palette = {0}, .pixels = {2, 0, 0}};
  Bmp rleTopDown{
      .width = 2, .height = -2, .bits = 8, .compression = 1, .palette = {0}, .pixels = {0, 1}};
  Bmp threeBits{.width = 1, .height = 1, .bits = 3, .pixels = {0, 0, 0, 0}};
  Bmp noWidth{.width = -4, .height = 1, .bits = 24, .pixels = {0, 0, 0, 0}};
  Bmp jpeg{.width = 1, .height = 1, .bits = 24, .compression = 4, .pixels = {0xFF, 0xD8}};
  // As printers' BMPs are: 0 bits per pixel, the JPEG or PNG whole in the pixels' place.
  Bmp jpeg0{.width = 1, .height = 1, .bits = 0, .compression = 4, .pixels = {0xFF, 0xD8}};
  Bmp png0{.width = 1, .height = 1, .bits = 0, .compression = 5, .pixels = {0x89, 'P', 'N', 'G'}};
  // 8 bits, its pixels right after its header: no colour table at all.
  Bmp noTable{.width = 4, .height = 1, .bits = 8, .pixels = {1, 2, 3, 4}};
  Bmp fields24{.width = 1,
               .height = 1,
               .bits = 24,
               .compression = 3,
               .masks = {1, 2, 4},
               .pixels = {0, 0, 0, 0}};
  std::vector<uint8_t> header = Bmp{.width = 1, .height = 1, .pixels = {0, 0, 0, 0}}.Bytes();
  header.resize(30);
  std::vector<uint8_t> pastEnd = Bmp{.width = 1, .height = 1, .pixels = {0, 0, 0, 0}}.Bytes();
  pastEnd[10] = 0xFF;
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    const char* says;
  } cases[] = {
      {"cut short", cut.Bytes(), "cut short: 1 of its 2 rows are missing"},
      {"run lengths cut short", rleCut.Bytes(), "its run-length data ends before the picture does"},
      {"top-down run lengths", rleTopDown.Bytes(), "a top-down BMP cannot be run-length coded"},
      {"3 bits", threeBits.Bytes(), "3 bits per pixel, which no BMP has"},
      {"negative width", noWidth.Bytes(), "no pixels: -4 x 1"},
      {"a JPEG inside", jpeg.Bytes(), "a BMP holding a JPEG"},
      {"a JPEG inside, 0 bits", jpeg0.Bytes(), "a BMP holding a JPEG (compression BI_JPEG)"},
      {"a PNG inside, 0 bits", png0.Bytes(), "a BMP holding a PNG (compression BI_PNG)"},
      {"no colour table", noTable.Bytes(),
       "its colour table has no room: its pixels begin at offset 54, right after its headers, "
       "where 256 colours should be"},
      {"fields at 24 bits", fields24.Bytes(), "bit fields at 24 bits per pixel"},
      {"headers cut short", header, "cut short: its headers are incomplete"},
      {"pixels past the end", pastEnd, "lie past its end"},
      {"not a BMP", {'B', 'A', 0, 0}, "not a BMP"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_TRUE(Decode(c.file, &why).empty()) << c.what;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
  }
}

TEST(BmpDecode, APaletteSizeFromTheHeaderNeverReachesPastTheFile) {
  // A count of 2^32 - 1 colours (negative, read as signed), with two entries present.
  Bmp bmp{.width = 2,
          .height = 1,
          .bits = 8,
          .colorsUsed = 0xFFFFFFFF,
          .palette = {0xFF0000, 0x00FF00},
          .pixels = {1, 200, 0, 0}};
  std::string why;
  EXPECT_EQ(Decode(bmp.Bytes(), &why), (std::vector<uint32_t>{GREEN, BLACK})) << why;
}

}  // namespace
