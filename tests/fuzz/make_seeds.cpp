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

std::vector<uint8_t> Bitmap(uint32_t infoSize, uint16_t bits, int32_t height, uint8_t blue) {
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
  put(22, static_cast<uint32_t>(height), 4);
  put(26, 1, 2);
  put(28, bits, 2);
  for (size_t i = off; i < b.size(); i += 3) b[i] = static_cast<uint8_t>(blue + i);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds BITMAP_DIR FIRMWARE_DIR\n");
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
  Write(bitmaps / "short.bmp", std::vector<uint8_t>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54});

  // Per slot: its index, then one span's worth of bytes with the slot's marker pair where it
  // belongs, and the same without the pair.
  for (size_t row = 0; row < FRAME_SLOT_COUNT; ++row) {
    const FrameSlot& slot = FRAME_SLOTS[row];
    std::vector<uint8_t> span{static_cast<uint8_t>(row)}, plain{static_cast<uint8_t>(row)};
    for (size_t i = 0; i < FRAME_BYTES + 2; ++i) {
      const size_t p = slot.frameOffset + i;
      const bool marker =
          slot.markerOffset && (p == slot.markerOffset || p == slot.markerOffset + 1);
      span.push_back(marker ? MARKER_BYTE : static_cast<uint8_t>(i * 13 + slot.controlId));
      plain.push_back(0x55);
    }
    Write(firmware / ("span_with_marker_" + std::to_string(row)), span);
    Write(firmware / ("span_without_marker_" + std::to_string(row)), plain);
  }
  Write(firmware / "all_marker_bytes", std::vector<uint8_t>(64, MARKER_BYTE));
  std::vector<uint8_t> header(FIRMWARE_SIGNATURE.begin(), FIRMWARE_SIGNATURE.end());
  Write(firmware / "version_text_only", header);
  return 0;
}
