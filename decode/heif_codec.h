// The size and bit depth a HEIF item is coded at, from its codec's own headers: HEVC's
// sequence parameter sets (in hvcC) and AV1's sequence header (in av1C, or at the start of
// the item's data), so that a file that declares a small picture and codes a large one is
// known before any of it is decoded.
#pragma once

#include <cstdint>
#include <span>

namespace heif {

// What a codec header says; 0 x 0 when it says nothing.
struct Coded {
  uint64_t width = 0, height = 0;
  int chroma = 1, bits = 8;  // chroma_format_idc; bit depth
};

// hvcC: its arrays of NAL units, of which the sequence parameter sets tell the coded size.
Coded ParseHvcc(std::span<const uint8_t> box);
// AV1 OBUs, as av1C's configuration holds them or an item's data begins: the sequence
// header, when one comes first of the OBUs that are not temporal delimiters, tells the largest
// frame size and the bit depth.
Coded ParseObus(std::span<const uint8_t> obus);
// av1C: the record's own bit depth; its configuration OBUs, when it holds them.
Coded ParseAv1c(std::span<const uint8_t> box);

}  // namespace heif
