// The resampling of a picture to its part of the frame.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "picture/picture_fit.h"

namespace picture {

// Resamples the picture, or the part [s0, s1) x [t0, t1) of it (as fractions of its sides),
// into `dest` of the 64 x 48 RGBA buffer. stb_image_resize works in linear light for sRGB
// data and weighs colours by alpha.
bool Resample(std::span<const uint8_t> rgba, int width, int height, const Fitting& f,
              std::vector<uint8_t>& out);

}  // namespace picture
