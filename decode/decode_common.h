// What the decoders share: the size check every format makes before any pixel, the words
// of their refusals, and the EXIF orientation and how a stored row is turned upright by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "decode/picture_decode.h"

namespace decoders {

inline constexpr uint64_t MB = uint64_t{1} << 20;

// The core's words and size check (picture/picture_stream.h), which its GIF decoder shares:
// "85 MB", rounded up; "64 x 48 pixels"; each side and the pixels a file may hold.
inline std::string Megabytes(uint64_t bytes) { return MegabytesOf(bytes); }
inline std::string Size(uint64_t w, uint64_t h) { return SizeInPixels(w, h); }
inline Result<> SizeAllowed(uint64_t w, uint64_t h, uint64_t fileSize, const DecodeHints& hints) {
  return PictureSizeAllowed(w, h, fileSize, hints);
}

bool StartsWith(std::span<const uint8_t> file, const char* magic, size_t at = 0);

// The orientation in an EXIF block, "Exif\0\0" and a TIFF header, 1 to 8; 0 when it holds
// none.
int OrientationOf(const uint8_t* block, size_t size);

// Where a stored row of a picture w x h goes when it is turned upright as EXIF orientation
// `o` says: its first pixel's place, and the step from one pixel to the next.
struct UprightRow {
  int x, y, dx, dy;
};
UprightRow Upright(int o, int w, int h, int row);

// The part of a stored picture w x h that the part [x0, x1) x [y0, y1) of it turned upright
// comes from, widened to whole multiples of `divisor` from its top left (within the picture).
struct StoredPart {
  int left, top, right, bottom;
};
StoredPart StoredPartOf(int o, int w, int h, int x0, int y0, int x1, int y1, int divisor);

}  // namespace decoders
