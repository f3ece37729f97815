// Test fixtures.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "firmware/frame_slots.h"

namespace test {
namespace fs = std::filesystem;

namespace {
// Builds the inputs the tests feed to the firmware code: seeded pseudo-random images, frames drawn
// by formula, and bitmap files assembled field by field. Random bytes come from one small
// generator whose state the caller holds, so the same seed gives the same data on each run.
// PictureFirmware starts from SyntheticFirmware and writes drawn frames into the slots of
// SLOT_ROWS, while BitmapBuilder gathers pixels first and lays out the headers only in Bytes.
// Files written into a ScratchDir last as long as that object, since its destructor deletes them.
void PutLe(std::vector<uint8_t>& b, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Steps the state modulo 2^32 and drops its low eight bits, which repeat after short periods in a
// generator of this kind. Callers keep the low byte of the result, bits 8 to 15 of the state.
uint32_t NextRandom(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}
}  // namespace

const FrameSlot SLOT_ROWS[FRAME_SLOT_COUNT] = {
    {0x45294, 0, 300, "boot", FrameGroup::BOOT},              // boot logo
    {0x30EA7F, 0, 310, "start-1", FrameGroup::START},         // start animation, 1st
    {0x30EC0E, 0x30EC41, 311, "start-2", FrameGroup::START},  // 2nd
    {0x30ED9F, 0x30EE41, 312, "start-3", FrameGroup::START},  // 3rd
    {0x30EF30, 0x30F041, 313, "start-4", FrameGroup::START},  // 4th
    {0x30F0C1, 0, 314, "start-5", FrameGroup::START},         // 5th
    {0x30F252, 0, 315, "start-6", FrameGroup::START},         // 6th
    {0x3101F6, 0x310241, 320, "quit-1", FrameGroup::QUIT},    // quit animation, 1st
    {0x310387, 0x310441, 321, "quit-2", FrameGroup::QUIT},    // 2nd
    {0x310518, 0x310641, 322, "quit-3", FrameGroup::QUIT},    // 3rd
    {0x3106A9, 0, 323, "quit-4", FrameGroup::QUIT},           // 4th
    {0x310838, 0x310841, 324, "quit-5", FrameGroup::QUIT},    // 5th
    {0x3109C9, 0x310A41, 325, "quit-6", FrameGroup::QUIT},    // 6th
    {0x310B5A, 0x310C41, 326, "quit-7", FrameGroup::QUIT},    // 7th
    {0x310CEB, 0x310E41, 327, "quit-8", FrameGroup::QUIT},    // 8th
};

ScratchDir::ScratchDir() {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // create_directory returns false when the folder is already there; the next counter value then
  // gives another name. The counter separates folders within one process, the stamp those of
  // different runs.
  for (;;) {
    path_ = fs::temp_directory_path() /
            ("qvtest-" + std::to_string(stamp % 1000000007) + "-" + std::to_string(counter++));
    if (fs::create_directory(path_)) break;
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Give back write permission first: some tests take it away.
  for (auto& e : fs::recursive_directory_iterator(path_, ec))
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  // The iterator above visits only what is inside, yet removing entries needs write permission on
  // the folder itself.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::Entries() const {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
  // A directory iterator gives entries in no set order, so a test could not compare the list
  // unsorted.
  std::sort(names.begin(), names.end());
  return names;
}

std::string DataFile(const std::string& name) {
  const char* given = std::getenv("QV_TEST_DATA_DIR");
  // An empty variable counts as unset.
  return std::string(given && *given ? given : QUORVANE_TEST_DATA_DIR) + "/" + name;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An expectation does not stop the function: an unreadable file is recorded as a failure and
  // comes back as an empty vector.
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed assertion leaves this function only, so a caller's next line still runs; gtest skips
  // the test body if it happens during SetUp.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::vector<uint8_t> SyntheticFirmware(uint32_t seed) {
  std::vector<uint8_t> b(FIRMWARE_SIZE);
  uint32_t state = seed;
  for (auto& byte : b) byte = static_cast<uint8_t>(NextRandom(state));
  // The signature and markers must follow the fill, which covers the whole buffer.
  std::copy(FIRMWARE_SIGNATURE.begin(), FIRMWARE_SIGNATURE.end(), b.begin());
  for (const FrameSlot& slot : SLOT_ROWS) {
    // Offset 0 stands for "no marker pair". For start-2 the bytes at 0x30EC41 and 0x30EC42 are
    // set.
    if (slot.markerOffset != 0) b[slot.markerOffset] = b[slot.markerOffset + 1] = MARKER_BYTE;
  }
  return b;
}

namespace {
PackedFrame Drawn(int kind, int step) {
  PackedFrame f{};
  for (int y = 0; y < FRAME_HEIGHT; ++y) {
    for (int x = 0; x < FRAME_WIDTH; ++x) {
      // The centre lies between the four middle pixels of the 64 x 48 frame, so discs and rings
      // come out symmetric.
      const double dx = x - 31.5, dy = y - 23.5, r = std::sqrt(dx * dx + dy * dy);
      bool lit = false;
      if (kind == 0) lit = (r > 14 && r < 20) || (dx > 8 && dx < 22 && std::abs(dx - dy - 6) < 3);
      if (kind == 1) lit = r < 3.5 * step;
      // The ring's middle radius falls from 23 at step 1 to 2 at step 8, while the disc above
      // grows from 3.5 at step 1 to 21 at step 6.
      if (kind == 2) lit = std::abs(r - (26 - 3 * step)) < 2;
      SetFramePixel(f, x, y, lit || x == 0 || y == 0 || x == 63 || y == 47);
    }
  }
  return f;
}
}  // namespace

std::vector<uint8_t> PictureFirmware() {
  FirmwareImage image{SyntheticFirmware(31), ""};
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i) {
    // Relies on the order of SLOT_ROWS: index 0 is the boot logo, 1 to 6 the start animation, 7 to
    // 14 the quit animation. Index 9 gives kind 2, step 3, a ring of radius 17.
    const int kind = i == 0 ? 0 : i <= 6 ? 1 : 2;
    const int step = i == 0 ? 0 : i <= 6 ? static_cast<int>(i) : static_cast<int>(i) - 6;
    EXPECT_TRUE(WriteFrame(image, SLOT_ROWS[i], Drawn(kind, step)));
  }
  return image.bytes;
}

PackedFrame PatternFrame(uint32_t seed) {
  PackedFrame f;
  // The multiplier spreads neighbouring seeds far apart, wrapping modulo 2^32; seed 0 starts from
  // 7.
  uint32_t state = seed * 2654435761u + 7;
  for (auto& byte : f) byte = static_cast<uint8_t>(NextRandom(state));
  return f;
}

BitmapBuilder::BitmapBuilder(BitmapFields fields) : fields_(fields), pixels_(PREVIEW_BYTES, 0) {}

BitmapBuilder& BitmapBuilder::Pixel(int x, int y, uint8_t blue, uint8_t green, uint8_t red) {
  const size_t at = PreviewOffset(x, y);
  pixels_[at] = blue;
  pixels_[at + 1] = green;
  pixels_[at + 2] = red;
  return *this;
}

BitmapBuilder& BitmapBuilder::Fill(uint8_t blue, uint8_t green, uint8_t red) {
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x) Pixel(x, y, blue, green, red);
  return *this;
}

// Overwrites the whole picture, so single pixels set with Pixel must come after this call to
// survive.
BitmapBuilder& BitmapBuilder::FromFrame(const PackedFrame& frame) {
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x) Pixel(x, y, FramePixel(frame, x, y) ? 255 : 0, 0, 0);
  return *this;
}

std::vector<uint8_t> BitmapBuilder::Bytes() const {
  const size_t headers = 14 + fields_.infoHeaderSize;
  const uint64_t offBits =
      fields_.offBitsOverride >= 0 ? static_cast<uint64_t>(fields_.offBitsOverride) : headers;
  // An offset far outside the file (to test its refusal) leaves the pixels out.
  const bool pixelsFit = offBits <= (1u << 20);
  // With the defaults this is 54 + 9216 = 9270 bytes. An override inside the headers, say 20,
  // gives 9236, and the pixels, copied last, then overwrite the header from byte 20 on.
  const size_t total =
      pixelsFit ? std::max<size_t>(headers, static_cast<size_t>(offBits) + pixels_.size())
                : headers + pixels_.size();
  std::vector<uint8_t> b(total, 0);
  b[0] = static_cast<uint8_t>(fields_.type[0]);
  b[1] = static_cast<uint8_t>(fields_.type[1]);
  PutLe(b, 2, total, 4);
  PutLe(b, 10, offBits, 4);
  PutLe(b, 14, fields_.infoHeaderSize, 4);
  PutLe(b, 18, static_cast<uint32_t>(fields_.width), 4);
  // A negative height keeps its two's complement form: -48 is stored as D0 FF FF FF. Width and
  // height alter the header alone, not the pixel array.
  PutLe(b, 22, static_cast<uint32_t>(fields_.height), 4);
  PutLe(b, 26, 1, 2);  // planes
  PutLe(b, 28, fields_.bitCount, 2);
  PutLe(b, 34, pixels_.size(), 4);  // image size; compression 0 at 30
  PutLe(b, 38, 2835, 4);
  PutLe(b, 42, 2835, 4);
  if (pixelsFit)
    std::copy(pixels_.begin(), pixels_.end(), b.begin() + static_cast<ptrdiff_t>(offBits));
  // Cutting comes last, so the size fields still describe the full file.
  if (fields_.truncateTo >= 0) b.resize(static_cast<size_t>(fields_.truncateTo));
  return b;
}

std::string FirmwareFolderTest::Bitmap(const std::string& name, const PackedFrame& frame) const {
  const std::string path = dir.File(name);
  WriteFileBytes(path, BitmapBuilder().FromFrame(frame).Bytes());
  return path;
}

std::vector<uint8_t> TinyBdf() {
  const std::string text =
      "STARTFONT 2.1\n"
      "FONT -test-tiny-medium-r-normal--4-40-75-75-p-30-iso10646-1\n"
      "SIZE 4 75 75\n"
      "FONTBOUNDINGBOX 3 4 0 -1\n"
      "STARTPROPERTIES 2\nFONT_ASCENT 3\nFONT_DESCENT 1\nENDPROPERTIES\n"
      "CHARS 3\n"
      "STARTCHAR space\nENCODING 32\nSWIDTH 500 0\nDWIDTH 2 0\nBBX 1 1 0 0\nBITMAP\n00\n"
      "ENDCHAR\n"
      "STARTCHAR A\nENCODING 65\nSWIDTH 1000 0\nDWIDTH 4 0\nBBX 3 3 0 0\nBITMAP\n40\nA0\nE0\n"
      "ENDCHAR\n"
      "STARTCHAR i\nENCODING 105\nSWIDTH 500 0\nDWIDTH 2 0\nBBX 1 3 0 0\nBITMAP\n80\n00\n80\n"
      "ENDCHAR\n"
      "ENDFONT\n";
  return {text.begin(), text.end()};
}

std::vector<std::string> Rows(const PackedFrame& f, int x0, int y0, int w, int h) {
  std::vector<std::string> rows;
  for (int y = y0; y < y0 + h; ++y) {
    std::string row;
    for (int x = x0; x < x0 + w; ++x) row += FramePixel(f, x, y) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

}  // namespace test
