// What every decoding may spend, whatever the file says: the decoders' limits, in one place.
#pragma once

#include <cstdint>

// A buffer of the decoder's own (an animation's canvas, a picture a library holds whole).
inline constexpr uint64_t DECODE_MEMORY_BUDGET = uint64_t{64} << 20;
// The coefficients a progressive JPEG is held as, which a 24-megapixel photo's fill (or a
// 12-megapixel one's at full colour resolution).
inline constexpr uint64_t JPEG_COEFFICIENT_BUDGET = uint64_t{80} << 20;
// Scans of one JPEG: 882 legal scans of a progressive 16384-pixel square took a minute.
inline constexpr unsigned JPEG_MAX_SCANS = 500;
// All the frames of an animation together, counted as whole canvases.
inline constexpr uint64_t ANIMATION_PIXEL_BUDGET = uint64_t{1} << 28;
