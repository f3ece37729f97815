// What a HEIF file (HEIC, AVIF) holds, read from its boxes before libheif is given it: how
// many items (a grid's tiles are items each), and the largest picture any of them is coded
// at, from the codec's own headers (heif_codec.h) as well as from what the file declares
// (ispe), so a file that declares a small picture and codes a large one is known before any
// of it is decoded.
#pragma once

#include <cstdint>

#include "decode/byte_source.h"

struct HeifOutline {
  uint64_t items = 0;
  uint64_t codedArea = 0;     // the largest item coded, in pixels: by its codec's headers
  uint64_t declaredArea = 0;  // the largest item declared, in pixels: by ispe
  // The item declared with the longest side, by ispe: its width and height.
  uint64_t longestWidth = 0, longestHeight = 0;
  int bytesPerSample = 1;  // 2 above 8 bits
};

// The outline, or a refusal when the boxes do not hold together.
Result<HeifOutline> ReadHeifOutline(ByteSource& file);
