// Decoding of packed frames into their previews.
#include "firmware/frame_format.h"

namespace {

// Reads, sets, counts and previews pixels packed as vertical runs of eight to a byte: pixel (5,
// 10) is bit 2 of byte 69. Coordinates are not range-checked, so x must stay within 0 to 63 and y
// within 0 to 47.
constexpr size_t FrameIndex(int x, int y) { return static_cast<size_t>(y / 8) * FRAME_WIDTH + x; }
constexpr uint8_t FrameBit(int y) { return static_cast<uint8_t>(1u << (y % 8)); }

}  // namespace

bool FramePixel(const PackedFrame& frame, int x, int y) {
  return (frame[FrameIndex(x, y)] & FrameBit(y)) != 0;
}

void SetFramePixel(PackedFrame& frame, int x, int y, bool lit) {
  uint8_t& byte = frame[FrameIndex(x, y)];
  byte = static_cast<uint8_t>(lit ? byte | FrameBit(y) : byte & ~FrameBit(y));
}

FramePreview DecodeFrame(const PackedFrame& frame) {
  FramePreview preview;
  for (int page = 0; page < FRAME_PAGES; ++page) {
    for (int x = 0; x < FRAME_WIDTH; ++x) {
      const uint8_t byte = frame[static_cast<size_t>(page) * FRAME_WIDTH + x];
      for (int k = 7; k >= 0; --k) {
        const PreviewColour& c = (byte >> k) & 1 ? PREVIEW_LIT : PREVIEW_DARK;
        const size_t at = PreviewOffset(x, page * 8 + k);
        preview[at] = c.blue;
        preview[at + 1] = c.green;
        preview[at + 2] = c.red;
      }
    }
  }
  return preview;
}

int LitPixels(const PackedFrame& frame) {
  int lit = 0;
  // Each round clears the lowest set bit, so 0xA8 takes three rounds and adds three.
  for (uint8_t b : frame)
    for (; b; b &= static_cast<uint8_t>(b - 1)) ++lit;
  return lit;
}

FrameLook LookOf(const PackedFrame& frame) {
  const int lit = LitPixels(frame), all = FRAME_WIDTH * FRAME_HEIGHT;
  // Integer products avoid a rounded percentage: 61 lit pixels give 3,050, within 3,072, and 62
  // give 3,100, beyond it. The upper limit falls at 3,011.
  if (lit * 50 <= all) return FrameLook::NEARLY_DARK;
  if (lit * 50 >= all * 49) return FrameLook::NEARLY_LIT;
  return FrameLook::FINE;
}
