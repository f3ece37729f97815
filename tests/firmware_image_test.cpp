// Accepting and refusing firmware files, and saving them back.
#include "firmware/firmware_image.h"

#include <gtest/gtest.h>

#include "files/firmware_file.h"
#include "test_support.h"

namespace {

// Each case starts from the same valid image, is cut or extended to length and then has at most
// one byte overwritten.
struct FirmwareCase {
  const char* name;
  size_t length;
  // Any other value has to be below length, as the write is an unchecked index.
  size_t changedByte;  // SIZE_MAX: none
  uint8_t newValue;
  bool accepted;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FirmwareCase; failures then print the case's name instead of its raw bytes.
void PrintTo(const FirmwareCase& c, std::ostream* os) { *os << c.name; }

class FirmwareAcceptance : public ::testing::TestWithParam<FirmwareCase> {};

TEST_P(FirmwareAcceptance, ByLengthAndVersionText) {
  const FirmwareCase& c = GetParam();
  std::vector<uint8_t> bytes = test::SyntheticFirmware();
  // Resizing comes before the byte change: a shorter length truncates, a longer one appends 0x5A.
  bytes.resize(c.length, 0x5A);
  if (c.changedByte != SIZE_MAX) bytes[c.changedByte] = c.newValue;

  EXPECT_EQ(ParseFirmware(bytes, "x").has_value(), c.accepted);

  test::ScratchDir dir;
  const std::string path = dir.File("resource.bin");
  test::WriteFileBytes(path, bytes);
  auto image = LoadFirmware(path);
  // The same bytes go through a file this time, and the answer must agree with the one from
  // ParseFirmware.
  ASSERT_EQ(image.has_value(), c.accepted);
  if (image) {
    EXPECT_EQ(image->bytes, bytes);
    EXPECT_EQ(image->path, path);
  }
  // A load never changes the file.
  EXPECT_EQ(test::ReadFileBytes(path), bytes);
}

// The limits are tested from both sides. The checked text fills bytes 0 to 61, so changing byte 61
// is refused while a changed byte 62 is accepted; the length must be exact, with one byte less or
// more refused.
INSTANTIATE_TEST_SUITE_P(
    Files, FirmwareAcceptance,
    ::testing::Values(FirmwareCase{"exact", FIRMWARE_SIZE, SIZE_MAX, 0, true},
                      FirmwareCase{"one_short", FIRMWARE_SIZE - 1, SIZE_MAX, 0, false},
                      FirmwareCase{"one_long", FIRMWARE_SIZE + 1, SIZE_MAX, 0, false},
                      FirmwareCase{"empty", 0, SIZE_MAX, 0, false},
                      FirmwareCase{"only_the_version_text", 62, SIZE_MAX, 0, false},
                      FirmwareCase{"version_100_100_106", FIRMWARE_SIZE, 27, '6', false},
                      FirmwareCase{"first_byte", FIRMWARE_SIZE, 0, 'p', false},
                      FirmwareCase{"first_line_cr", FIRMWARE_SIZE, 28, '\n', false},
                      FirmwareCase{"last_text_byte", FIRMWARE_SIZE, 61, 0, false},
                      FirmwareCase{"byte_62_free", FIRMWARE_SIZE, 62, 0x00, true},
                      FirmwareCase{"last_byte_free", FIRMWARE_SIZE, FIRMWARE_SIZE - 1, 0xFF, true}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(LoadFirmware, MissingFileIsRefused) {
  test::ScratchDir dir;
  EXPECT_FALSE(LoadFirmware(dir.File("absent.bin")).has_value());
  EXPECT_FALSE(LoadFirmware(dir.path().string()).has_value());  // a folder
}

TEST(SaveFirmware, LoadThenSaveRewritesIdenticalBytesAndLeavesNoOtherFile) {
  test::ScratchDir dir;
  const std::string path = dir.File("resource.bin");
  const auto original = test::SyntheticFirmware(7);
  test::WriteFileBytes(path, original);

  auto image = LoadFirmware(path);
  ASSERT_TRUE(image);
  ASSERT_TRUE(SaveFirmware(*image));
  EXPECT_EQ(test::ReadFileBytes(path), original);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"resource.bin"});
}

TEST(SaveFirmware, WritesChangedBytesToTheLoadPath) {
  test::ScratchDir dir;
  const std::string path = dir.File("resource.bin");
  test::WriteFileBytes(path, test::SyntheticFirmware(3));
  auto image = LoadFirmware(path);
  ASSERT_TRUE(image);
  // XOR with a nonzero value changes the byte whatever it held. Both positions lie past the 62
  // bytes of version text, so the reload below still accepts the file.
  image->bytes[100] ^= 0xFF;
  image->bytes[FIRMWARE_SIZE - 1] ^= 0x01;
  ASSERT_TRUE(SaveFirmware(*image));
  EXPECT_EQ(test::ReadFileBytes(path), image->bytes);
  auto again = LoadFirmware(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes, image->bytes);
}

TEST(SaveFirmware, RefusesAnImageOfTheWrongLength) {
  test::ScratchDir dir;
  const std::string path = dir.File("resource.bin");
  const auto original = test::SyntheticFirmware(3);
  test::WriteFileBytes(path, original);
  // Built by hand, since loading would refuse 100 bytes. SaveFirmware therefore has to check the
  // length itself, and before it changes the file.
  FirmwareImage image{std::vector<uint8_t>(100, 1), path};
  EXPECT_FALSE(SaveFirmware(image));
  EXPECT_EQ(test::ReadFileBytes(path), original);
}

}  // namespace
