// The threshold matrices of the ordered ditherings: Bayer's 8 x 8, and a 16 x 16 blue-noise
// matrix made by the compiler.
#pragma once

#include <array>
#include <cstdint>

namespace picture {

// The 8 x 8 Bayer matrix, 0 to 63.
inline constexpr int BAYER_SIDE = 8;
extern const uint8_t BAYER[BAYER_SIDE][BAYER_SIDE];

// A 16 x 16 blue-noise threshold matrix, 0 to 255, rows first: every threshold's pixels lie as
// far apart as they can, so a flat grey shows no pattern, unlike Bayer's cross-hatch.
inline constexpr int BLUE = 16, BLUE_CELLS = BLUE * BLUE;
extern const std::array<uint8_t, BLUE_CELLS> BLUE_NOISE;

}  // namespace picture
