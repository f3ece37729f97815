// Writes the fuzzers' seed corpora: a few bitmaps (accepted and refused) and frame-span
// inputs with and without marker pairs.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/frame_slots.h"

namespace {

void Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The array holds PREVIEW_BYTES whatever bits says, so bits32.bmp differs from plain.bmp only in
// its depth field.
std::vector<uint8_t> Bitmap(uint32_t infoSize, uint16_t bits, int32_t height, uint8_t blue) {
  // The pixels follow the 14-byte file header and the info header: 40 gives 54, 124 gives 138.
  const uint32_t off = 14 + infoSize;
  std::vector<uint8_t> b(off + PREVIEW_BYTES, 0);
  auto put = [&](size_t at, uint32_t v, int w) {
    for (int i = 0; i < w; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, static_cast<uint32_t>(b.size()), 4);
  put(10, off, 4);
  put(14, infoSize, 4);
  put(18, 64, 4);
  // -48 is stored as D0 FF FF FF; a negative height means rows stored top-down.
  put(22, static_cast<uint32_t>(height), 4);
  put(26, 1, 2);
  put(28, bits, 2);
  // Sets the first byte of each three, blue, climbing by 3 and wrapping at 256: for v5.bmp 238,
  // 241 and on to 253, then 0.
  for (size_t i = off; i < b.size(); i += 3) b[i] = static_cast<uint8_t>(blue + i);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_seeds BITMAP_DIR FIRMWARE_DIR CONVERT_DIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path bitmaps = argv[1], firmware = argv[2];
  fs::create_directories(bitmaps);
  fs::create_directories(firmware);
  Write(bitmaps / "plain.bmp", Bitmap(40, 24, 48, 0));
  Write(bitmaps / "v5.bmp", Bitmap(124, 24, 48, 100));
  Write(bitmaps / "v4.bmp", Bitmap(108, 24, 48, 127));
  Write(bitmaps / "top_down.bmp", Bitmap(40, 24, -48, 0));
  Write(bitmaps / "bits32.bmp", Bitmap(40, 32, 48, 0));
  // Eleven bytes: the file stops after the first of the four offset bytes.
  Write(bitmaps / "short.bmp", std::vector<uint8_t>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54});

  // Per slot: its index, then one span's worth of bytes with the slot's marker pair where it
  // belongs, and the same without the pair.
  for (size_t row = 0; row < FRAME_SLOT_COUNT; ++row) {
    const FrameSlot& slot = FRAME_SLOTS[row];
    // The target takes this first byte modulo FRAME_SLOT_COUNT to pick the slot; the bytes after
    // it fill the span one for one.
    std::vector<uint8_t> span{static_cast<uint8_t>(row)}, plain{static_cast<uint8_t>(row)};
    for (size_t i = 0; i < FRAME_BYTES + 2; ++i) {
      const size_t p = slot.frameOffset + i;
      // A markerOffset of 0 means the slot has no pair, so no marker byte is placed.
      const bool marker =
          slot.markerOffset && (p == slot.markerOffset || p == slot.markerOffset + 1);
      span.push_back(marker ? MARKER_BYTE : static_cast<uint8_t>(i * 13 + slot.controlId));
      plain.push_back(0x55);
    }
    Write(firmware / ("span_with_marker_" + std::to_string(row)), span);
    Write(firmware / ("span_without_marker_" + std::to_string(row)), plain);
  }
  // Shorter than a span: the target repeats the 63 bytes after the first until the span is full.
  Write(firmware / "all_marker_bytes", std::vector<uint8_t>(64, MARKER_BYTE));
  std::vector<uint8_t> header(FIRMWARE_SIGNATURE.begin(), FIRMWARE_SIGNATURE.end());
  Write(firmware / "version_text_only", header);

  // The conversion's: width and height (little-endian), fit, dither, threshold, flags, then
  // pixels that repeat.
  const fs::path convert = argv[3];
  fs::create_directories(convert);
  // The target fills only pictures of up to 4096 bytes, as the 1 x 1 is; 64 x 48 needs 12288 and
  // must be refused. The last width is 64 * 256 = 16384.
  const std::vector<std::vector<uint8_t>> sizes = {
      {64, 0, 48, 0, 0, 0, 128, 1, 255, 255, 255, 255, 0, 0, 0, 255},
      {200, 0, 150, 0, 1, 1, 16, 0, 16, 32, 48, 255},
      {1, 0, 1, 0, 2, 2, 0, 3, 255, 255, 255, 128},
      {0, 64, 1, 0, 0, 3, 128, 1, 0, 0, 0, 255}};
  for (size_t i = 0; i < sizes.size(); ++i)
    Write(convert / ("size_" + std::to_string(i)), sizes[i]);
  return 0;
}
