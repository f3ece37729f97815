// Reading a Windows BMP of 64 x 48 pixels at 24 bits into a packed frame, by a threshold on
// each pixel's blue component.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "firmware/frame_format.h"

inline constexpr uint8_t BLUE_THRESHOLD = 127;  // blue at or above it is a lit pixel

// Header fields read, at their file offsets; no other field is examined.
inline constexpr uint64_t BMP_TYPE_OFFSET = 0;       // "BM"
inline constexpr uint64_t BMP_OFF_BITS_OFFSET = 10;  // start of the pixel array
inline constexpr uint64_t BMP_WIDTH_OFFSET = 18;
inline constexpr uint64_t BMP_HEIGHT_OFFSET = 22;  // positive: rows stored bottom-up
inline constexpr uint64_t BMP_BIT_COUNT_OFFSET = 28;
inline constexpr uint16_t BMP_TYPE = 0x4D42;  // 'B', 'M' little-endian
inline constexpr uint16_t BMP_BIT_COUNT = 24;

// A bitmap larger than this is refused before it is read.
inline constexpr uint64_t BITMAP_MAX_FILE_SIZE = 64u << 20;

// Whether the file's header says a BMP of 64 x 48 at 24 bits: the dialog's own picture.
bool IsExactBitmap(std::span<const uint8_t> file);

// The checks and the threshold on a BMP file's bytes in memory. A refusal says which check
// failed and what was found.
Result<PackedFrame> ParseBitmap(std::span<const uint8_t> file);
