// BMP import.
#include "bitmap/bitmap_import.h"

#include <utility>
#include <vector>

#include "base/byte_reader.h"

Result<PackedFrame> ParseBitmap(std::span<const uint8_t> file) {
  ByteReader in(file);
  const std::string tooShort =
      "too short for a BMP header (" + std::to_string(file.size()) + " bytes)";
  // Checked in this order; a file too short to hold a field fails like a wrong field.
  if (in.U16(BMP_TYPE_OFFSET) != BMP_TYPE || !in.ok())
    return Refuse(in.ok() ? "not a BMP file" : tooShort);
  const uint32_t offBits = in.U32(BMP_OFF_BITS_OFFSET);
  const int32_t width = in.I32(BMP_WIDTH_OFFSET), height = in.I32(BMP_HEIGHT_OFFSET);
  if (!in.ok()) return Refuse(tooShort);
  const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  if (width != FRAME_WIDTH) return Refuse(size + "; a 64 x 48 picture is needed");
  // A top-down bitmap (height -48) is refused.
  if (height == -FRAME_HEIGHT)
    return Refuse("stored top-down (height -48); a bottom-up 64 x 48 BMP is needed");
  if (height != FRAME_HEIGHT) return Refuse(size + "; a 64 x 48 picture is needed");
  const uint16_t bits = in.U16(BMP_BIT_COUNT_OFFSET);
  if (!in.ok()) return Refuse(tooShort);
  if (bits != BMP_BIT_COUNT)
    return Refuse(std::to_string(bits) + " bits per pixel; a 24-bit BMP is needed");
  // The whole pixel array must lie inside the file; offBits is widened before adding.
  if (!in.Contains(offBits, PREVIEW_BYTES))
    return Refuse("its pixels (from offset " + std::to_string(offBits) +
                  ") do not lie wholly inside the file of " + std::to_string(file.size()) +
                  " bytes");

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

bool IsExactBitmap(std::span<const uint8_t> file) {
  ByteReader in(file);
  return in.U16(BMP_TYPE_OFFSET) == BMP_TYPE && in.I32(BMP_WIDTH_OFFSET) == FRAME_WIDTH &&
         in.I32(BMP_HEIGHT_OFFSET) == FRAME_HEIGHT &&
         in.U16(BMP_BIT_COUNT_OFFSET) == BMP_BIT_COUNT && in.ok();
}
