// Fixtures made by the tests themselves: a scratch folder, a synthetic firmware image of the
// accepted length and version text, bitmaps built byte by byte, whole-file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"
#include "firmware/frame_format.h"
#include "firmware/frame_slots.h"
#include "platform/file_io.h"

namespace test {

// A result as it is, its refusal's reason also kept in `why`, for a test to read after.
template <typename R>
R Said(R result, std::string& why) {
  if (!result) why = result.reason();
  return result;
}

// A new empty folder, removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // The names of the entries in the folder, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::filesystem::path path_;
};

// The fifteen slots typed a second time, from the hex offsets of the firmware's layout, so
// that a slip in the program's table shows against this one. The fixtures place their frames
// and marker pairs from this copy.
extern const FrameSlot SLOT_ROWS[FRAME_SLOT_COUNT];

// The folder of committed test files: QV_TEST_DATA_DIR when set (the Wine session runs the
// tests from a copy), else the source tree's.
std::string DataFile(const std::string& name);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// FIRMWARE_SIZE bytes: the version text, then a repeatable pseudo-random fill, with the
// marker pair (0xDE, 0xDE) at every slot that has one.
std::vector<uint8_t> SyntheticFirmware(uint32_t seed = 1);

// A synthetic firmware whose fifteen pictures one can recognise: a ring for the boot logo, a
// growing disc for the start animation, a shrinking ring for the quit animation.
std::vector<uint8_t> PictureFirmware();

// A frame with a repeatable pseudo-random pattern.
PackedFrame PatternFrame(uint32_t seed);

// A BDF font of four rows (ascent 3, descent 1) with three glyphs: A, three pixels wide in a
// cell of four; i, one pixel wide, moving the pen two; and a space of two.
//   A: .#.    i: #
//      #.#       .
//      ###       #
std::vector<uint8_t> TinyBdf();

// The frame's pixels in rows of '#' (lit) and '.', from (x0, y0), w by h: a part of a frame
// to compare with one typed out.
std::vector<std::string> Rows(const PackedFrame& f, int x0, int y0, int w, int h);

// A BMP file built byte by byte. Defaults give a valid 64 x 48, 24-bit bottom-up bitmap with
// a 40-byte info header whose pixels are all black.
struct BitmapFields {
  char type[2] = {'B', 'M'};
  int32_t width = 64;
  int32_t height = 48;
  uint16_t bitCount = 24;
  uint32_t infoHeaderSize = 40;
  int64_t offBitsOverride = -1;  // -1: right after the headers
  int64_t truncateTo = -1;       // -1: the whole file
};
class BitmapBuilder {
 public:
  explicit BitmapBuilder(BitmapFields fields = {});
  // Sets the pixel (x, y), y = 0 the top row, in a 64 x 48 picture.
  BitmapBuilder& Pixel(int x, int y, uint8_t blue, uint8_t green, uint8_t red);
  BitmapBuilder& Fill(uint8_t blue, uint8_t green, uint8_t red);
  // Lights exactly the pixels lit in `frame` (blue 255), the others black.
  BitmapBuilder& FromFrame(const PackedFrame& frame);
  std::vector<uint8_t> Bytes() const;

 private:
  BitmapFields fields_;
  std::vector<uint8_t> pixels_;  // 48 rows of 192 bytes, bottom-up
};

// A scratch folder holding resource.bin with `original` in it, written before each test.
class FirmwareFolderTest : public ::testing::Test {
 protected:
  explicit FirmwareFolderTest(std::vector<uint8_t> bytes = PictureFirmware())
      : original(std::move(bytes)) {}
  void SetUp() override { WriteFileBytes(firmware, original); }

  // A 64 x 48, 24-bit BMP in the folder whose lit pixels are those of `frame`.
  std::string Bitmap(const std::string& name, const PackedFrame& frame) const;

  ScratchDir dir;
  std::string firmware = dir.File("resource.bin");
  std::vector<uint8_t> original;
};

}  // namespace test
