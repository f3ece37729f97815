// BMP import: the header checks, the blue threshold, the pixel layout, and what real image
// tools write.
#include "bitmap/bitmap_import.h"

#include <gtest/gtest.h>

#include <string>

#include "files/bitmap_file.h"
#include "firmware/frame_slots.h"
#include "test_support.h"

namespace {

// Checks follow one path: bytes built in memory or read from a data file go to the importer, and
// the packed frame that comes back is compared whole with an expected one. Import, the shared
// step, writes those bytes to a scratch file and also holds the file-based import and the
// in-memory parse to the same verdict, and the file to its old bytes. Refusals are compared by
// their exact text. The last tests move on to files on disk that are missing, held or read-only,
// to files from an image tool, and to frames stored in firmware slots.
Result<PackedFrame> Import(const std::vector<uint8_t>& bytes) {
  test::ScratchDir dir;
  const std::string path = dir.File("picture.bmp");
  test::WriteFileBytes(path, bytes);
  auto frame = ImportBitmap(path);
  EXPECT_EQ(frame.has_value(), ParseBitmap(bytes).has_value());
  EXPECT_EQ(test::ReadFileBytes(path), bytes) << "the import changed the bitmap";
  return frame;
}

// Blue comes first, as a 24-bit BMP stores it, so the rows in braces below read blue, green, red.
struct ColourCase {
  uint8_t blue, green, red;
  bool lit;
};

TEST(ImportBitmap, BlueThresholdAlone) {
  const ColourCase cases[] = {
      {126, 0, 0, false},     {127, 0, 0, true},     {128, 0, 0, true},
      {126, 255, 255, false}, {0, 0, 255, false},  // pure red is dark
      {255, 0, 0, true},      {255, 255, 255, true}, {0, 0, 0, false},
      {0, 255, 0, false},     {127, 255, 255, true}, {200, 1, 2, true},
  };
  // Blue 126 stays dark even with green and red at 255, and 127 is lit with both at 0. A uniform
  // picture gives bytes of 0xFF or 0x00, so this holds whatever the bit order.
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "bgr " << int(c.blue) << "," << int(c.green) << "," << int(c.red));
    auto frame = ParseBitmap(test::BitmapBuilder().Fill(c.blue, c.green, c.red).Bytes());
    ASSERT_TRUE(frame);
    PackedFrame expected;
    expected.fill(c.lit ? 0xFF : 0x00);
    EXPECT_EQ(*frame, expected);
  }
}

// The corners pin the first and last of the 384 bytes, but not the order between: packing by rows
// gives 47 * 8 + 63 / 8 = 383, and packing by bands of eight rows gives 5 * 64 + 63 = 383, bit 7
// both times. The patterned frame in the next test covers the rest.
TEST(ImportBitmap, CornersLandInTheirBytes) {
  auto topLeft = Import(test::BitmapBuilder().Pixel(0, 0, 255, 0, 0).Bytes());
  ASSERT_TRUE(topLeft);
  PackedFrame expected{};
  expected[0] = 0x01;
  EXPECT_EQ(*topLeft, expected);

  auto bottomRight = Import(test::BitmapBuilder().Pixel(63, 47, 255, 0, 0).Bytes());
  ASSERT_TRUE(bottomRight);
  // Clears the first corner's bit, which would otherwise still be expected in byte 0.
  expected = {};
  expected[383] = 0x80;
  EXPECT_EQ(*bottomRight, expected);
}

TEST(ImportBitmap, EveryPixelMapsToItsBit) {
  const PackedFrame pattern = test::PatternFrame(42);
  auto frame = Import(test::BitmapBuilder().FromFrame(pattern).Bytes());
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, pattern);
}

// The name becomes part of the test's own name, so it must be unique and hold only letters, digits
// and underscores. An accepted case leaves the reason empty, and the test then requires that none
// was given.
struct HeaderCase {
  const char* name;
  test::BitmapFields fields;
  bool accepted;
  const char* says = "";  // what the refusal's reason says
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HeaderCase; without it a failure would print the struct's raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

// Starts from the default fields, so each case states only what it changes. A plain function
// pointer is enough because the lambdas passed capture nothing.
test::BitmapFields With(void (*change)(test::BitmapFields&)) {
  test::BitmapFields s;
  change(s);
  return s;
}

class Headers : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Headers, AcceptedOrRefused) {
  const HeaderCase& c = GetParam();
  // A lit top-left pixel shows that an accepted file is read from its pixel offset.
  auto frame = Import(test::BitmapBuilder(c.fields).Pixel(0, 0, 255, 255, 255).Bytes());
  ASSERT_EQ(frame.has_value(), c.accepted);
  if (frame) {
    EXPECT_EQ((*frame)[0], 0x01);
  }
  // Starts empty and must still be empty after an accepted file. The match is on the whole text,
  // so rewording a reason means changing the table too.
  std::string why;
  EXPECT_EQ(test::Said(ParseBitmap(test::BitmapBuilder(c.fields).Bytes()), why).has_value(),
            c.accepted);
  EXPECT_EQ(why, c.says);
}

// The sizes come from 14 + 40 = 54 header bytes and 64 * 48 * 3 = 9216 pixel bytes; a row of 192
// bytes needs no padding. The bit count lies in bytes 28 and 29, so 29 bytes hold only half of it.
// The huge offsets guard against 32-bit wrapping: 0xFFFFFFF0 + 9216 would wrap to 9200, which
// seems to fit in 9270.
INSTANTIATE_TEST_SUITE_P(
    Bitmaps, Headers,
    ::testing::Values(
        HeaderCase{"plain_40_byte_header", {}, true},
        HeaderCase{"header_108", With([](auto& s) { s.infoHeaderSize = 108; }), true},
        HeaderCase{"header_124", With([](auto& s) { s.infoHeaderSize = 124; }), true},
        HeaderCase{"pixels_after_a_gap", With([](auto& s) { s.offBitsOverride = 1000; }), true},
        HeaderCase{"not_BM", With([](auto& s) { s.type[1] = 'A'; }), false, "not a BMP file"},
        HeaderCase{"lower_case_bm", With([](auto& s) {
                     s.type[0] = 'b';
                     s.type[1] = 'm';
                   }),
                   false, "not a BMP file"},
        HeaderCase{"48_by_64", With([](auto& s) {
                     // Swapped sides give the same 9216 pixel bytes, so only a check of each side
                     // can refuse this one.
                     s.width = 48;
                     s.height = 64;
                   }),
                   false, "48 x 64 pixels; a 64 x 48 picture is needed"},
        HeaderCase{"64_by_49", With([](auto& s) { s.height = 49; }), false,
                   "64 x 49 pixels; a 64 x 48 picture is needed"},
        HeaderCase{"65_by_48", With([](auto& s) { s.width = 65; }), false,
                   "65 x 48 pixels; a 64 x 48 picture is needed"},
        HeaderCase{"top_down", With([](auto& s) { s.height = -48; }), false,
                   "stored top-down (height -48); a bottom-up 64 x 48 BMP is needed"},
        HeaderCase{"8_bits", With([](auto& s) { s.bitCount = 8; }), false,
                   "8 bits per pixel; a 24-bit BMP is needed"},
        HeaderCase{"16_bits", With([](auto& s) { s.bitCount = 16; }), false,
                   "16 bits per pixel; a 24-bit BMP is needed"},
        HeaderCase{"32_bits", With([](auto& s) { s.bitCount = 32; }), false,
                   "32 bits per pixel; a 24-bit BMP is needed"},
        HeaderCase{"pixels_one_byte_short", With([](auto& s) { s.truncateTo = 54 + 9216 - 1; }),
                   false,
                   "its pixels (from offset 54) do not lie wholly inside the file of 9269 bytes"},
        HeaderCase{"header_only", With([](auto& s) { s.truncateTo = 54; }), false,
                   "its pixels (from offset 54) do not lie wholly inside the file of 54 bytes"},
        HeaderCase{"cut_inside_bit_count", With([](auto& s) { s.truncateTo = 29; }), false,
                   "too short for a BMP header (29 bytes)"},
        HeaderCase{"cut_inside_width", With([](auto& s) { s.truncateTo = 20; }), false,
                   "too short for a BMP header (20 bytes)"},
        HeaderCase{"two_bytes", With([](auto& s) { s.truncateTo = 2; }), false,
                   "too short for a BMP header (2 bytes)"},
        HeaderCase{"empty", With([](auto& s) { s.truncateTo = 0; }), false,
                   "too short for a BMP header (0 bytes)"},
        HeaderCase{"offset_past_the_end", With([](auto& s) {
                     // The cut keeps the file at 9270 bytes, so the pixels would begin one byte
                     // past its end.
                     s.offBitsOverride = 54 + 9216 + 1;
                     s.truncateTo = 54 + 9216;
                   }),
                   false,
                   "its pixels (from offset 9271) do not lie wholly inside the file of 9270 bytes"},
        HeaderCase{
            "offset_near_2_to_32", With([](auto& s) { s.offBitsOverride = 0xFFFFFFF0; }), false,
            "its pixels (from offset 4294967280) do not lie wholly inside the file of 9270 bytes"},
        HeaderCase{
            "offset_2_to_32_minus_1", With([](auto& s) { s.offBitsOverride = 0xFFFFFFFF; }), false,
            "its pixels (from offset 4294967295) do not lie wholly inside the file of 9270 bytes"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(ImportBitmap, NotAFileOrHeldOpen) {
  test::ScratchDir dir;
  EXPECT_FALSE(ImportBitmap(dir.File("missing.bmp")));
  const std::string path = dir.File("held.bmp");
  test::WriteFileBytes(path, test::BitmapBuilder().Bytes());
  // Shows that the file imports while free, so the two refusals below come from the hold and the
  // permissions.
  EXPECT_TRUE(ImportBitmap(path));
  {
    // The inner block ends the hold before the permissions change; otherwise the last refusal
    // could still be due to the open handle.
    auto holder = platform::ExclusiveFile::Open(path);
    ASSERT_TRUE(holder);
    EXPECT_FALSE(ImportBitmap(path));
  }
  std::filesystem::permissions(path,
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  EXPECT_FALSE(ImportBitmap(path)) << "a read-only bitmap is refused, as the firmware is";
}

// What ImageMagick writes (tests/data/make-bitmaps.sh made these from pattern.ppm).
PackedFrame ExpectedFromPattern() {
  const auto ppm = test::ReadFileBytes(test::DataFile("pattern.ppm"));
  const std::string header = "P6 64 48 255\n";
  EXPECT_EQ(ppm.size(), header.size() + PREVIEW_BYTES);
  PackedFrame f{};
  // A PPM stores red, green, blue from the top row down, so + 2 picks blue: pixel (1, 0) is read
  // at 13 + 3 + 2 = 18. The threshold is written out here, apart from the importer's own.
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x)
      SetFramePixel(f, x, y, ppm[header.size() + (y * 64 + x) * 3 + 2] >= 127);
  return f;
}

TEST(ImportBitmap, WhatImageMagickWrites) {
  const PackedFrame expected = ExpectedFromPattern();
  // An all-dark expectation would also match an importer that lit nothing.
  ASSERT_NE(expected, PackedFrame{});
  const struct {
    const char* file;
    bool accepted;
  } cases[] = {{"im-bmp3-24.bmp", true},
               {"im-default-24.bmp", true},
               {"im-8.bmp", false},
               {"im-16.bmp", false},
               {"im-32.bmp", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto frame = Import(test::ReadFileBytes(test::DataFile(c.file)));
    ASSERT_EQ(frame.has_value(), c.accepted);
    if (frame) {
      EXPECT_EQ(*frame, expected);
    }
  }
}

TEST(ImportBitmap, ImportedFrameWrittenIntoEachSlotReadsBack) {
  const PackedFrame expected = ExpectedFromPattern();
  auto frame = Import(test::ReadFileBytes(test::DataFile("im-default-24.bmp")));
  ASSERT_TRUE(frame);
  FirmwareImage image{test::SyntheticFirmware(), "x"};
  // Each slot is read back right after its own write, with the earlier slots' frames still in the
  // same image. Comparing with the PPM's frame checks the import and the storage together.
  for (const FrameSlot& slot : test::SLOT_ROWS) {
    EXPECT_TRUE(WriteFrame(image, slot, *frame));
    EXPECT_EQ(ReadFrame(image, slot), expected) << slot.controlId;
  }
}

}  // namespace
