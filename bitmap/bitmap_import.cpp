// BMP import.
#include "bitmap/bitmap_import.h"

#include <vector>

#include "firmware/byte_reader.h"
#include "platform/file_io.h"

std::optional<PackedFrame> ParseBitmap(std::span<const uint8_t> file) {
  ByteReader in(file);
  // Checked in this order; a file too short to hold a field fails like a wrong field.
  if (in.U16(BMP_TYPE_OFFSET) != BMP_TYPE || !in.ok()) return std::nullopt;
  const uint32_t offBits = in.U32(BMP_OFF_BITS_OFFSET);
  if (in.I32(BMP_WIDTH_OFFSET) != FRAME_WIDTH || !in.ok()) return std::nullopt;
  // A top-down bitmap (height -48) is refused.
  if (in.I32(BMP_HEIGHT_OFFSET) != FRAME_HEIGHT || !in.ok()) return std::nullopt;
  if (in.U16(BMP_BIT_COUNT_OFFSET) != BMP_BIT_COUNT || !in.ok()) return std::nullopt;
  // The whole pixel array must lie inside the file; offBits is widened before adding.
  if (!in.Contains(offBits, PREVIEW_BYTES)) return std::nullopt;

  // The pixel array has the preview's layout: rows bottom-up, three bytes per pixel with
  // blue first. Green and red are never read.
  PackedFrame frame{};
  for (int page = 0; page < FRAME_PAGES; ++page) {
    for (int x = 0; x < FRAME_WIDTH; ++x) {
      uint8_t byte = 0;
      for (int k = 0; k < 8; ++k) {
        const uint8_t blue = file[offBits + PreviewOffset(x, page * 8 + k)];
        if (blue >= BLUE_THRESHOLD) byte = static_cast<uint8_t>(byte | (1u << k));
      }
      frame[static_cast<size_t>(page) * FRAME_WIDTH + x] = byte;
    }
  }
  return frame;
}

std::optional<PackedFrame> ImportBitmap(const std::string& path) {
  auto file = platform::ExclusiveFile::Open(path);
  if (!file) return std::nullopt;
  auto size = file->Size();
  if (!size || *size > BITMAP_MAX_FILE_SIZE) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(*size));
  if (!file->ReadAll(bytes.data(), bytes.size())) return std::nullopt;
  if (!file->Close()) return std::nullopt;
  return ParseBitmap(bytes);
}
