// The player's picture format: a 64 x 48 one-bit frame packed in six pages of eight rows,
// and its light-blue-on-black preview as a 24-bit bottom-up bitmap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr int FRAME_WIDTH = 64;
inline constexpr int FRAME_HEIGHT = 48;
inline constexpr int FRAME_PAGES = 6;  // of eight rows each, page 0 at the top
inline constexpr size_t FRAME_BYTES = 384;

// Byte 64n + x holds column x of page n; its bit k is the pixel at y = 8n + k; set is lit.
using PackedFrame = std::array<uint8_t, FRAME_BYTES>;

inline constexpr size_t PREVIEW_ROW_BYTES = FRAME_WIDTH * 3;  // 192, a multiple of 4: no filler
inline constexpr size_t PREVIEW_BYTES = PREVIEW_ROW_BYTES * FRAME_HEIGHT;

// Rows bottom-up (stored row r is picture row 47 - r), pixels as blue, green, red.
using FramePreview = std::array<uint8_t, PREVIEW_BYTES>;

struct PreviewColour {
  uint8_t blue, green, red;
};
inline constexpr PreviewColour PREVIEW_LIT{0xDC, 0xAA, 0x32};
inline constexpr PreviewColour PREVIEW_DARK{0x00, 0x00, 0x00};

// Byte offset in a preview of the pixel (x, y), y = 0 being the top row.
constexpr size_t PreviewOffset(int x, int y) {
  return static_cast<size_t>(FRAME_HEIGHT - 1 - y) * PREVIEW_ROW_BYTES + static_cast<size_t>(x) * 3;
}

bool FramePixel(const PackedFrame& frame, int x, int y);
void SetFramePixel(PackedFrame& frame, int x, int y, bool lit);

// How many of the frame's pixels are lit.
int LitPixels(const PackedFrame& frame);

// A frame that would show next to nothing on the player: lit in 2 % of its pixels or fewer,
// or in 98 % or more. Each front end words the warning its own way.
enum class FrameLook { FINE, NEARLY_DARK, NEARLY_LIT };
FrameLook LookOf(const PackedFrame& frame);

// Writes every one of the 3,072 pixels of the preview.
FramePreview DecodeFrame(const PackedFrame& frame);
