// The resampling of a picture to its part of the frame, by Debian's stb_image_resize: its
// own file, so that its arithmetic loops build apart from the conversion's decisions.
#include "picture/picture_resample.h"

#include "firmware/frame_format.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_image_resize.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace picture {

namespace {
constexpr int W = FRAME_WIDTH;
}  // namespace

bool Resample(std::span<const uint8_t> rgba, int width, int height, const Fitting& f,
              std::vector<uint8_t>& out) {
  const Rect dest = f.dest;
  uint8_t* target = out.data() + (static_cast<size_t>(dest.y) * W + dest.x) * 4;
  return stbir_resize_region(rgba.data(), width, height, width * 4, target, dest.w, dest.h, W * 4,
                             STBIR_TYPE_UINT8, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP,
                             STBIR_FILTER_DEFAULT, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_SRGB,
                             nullptr, f.s0, f.t0, f.s1, f.t1) != 0;
}

}  // namespace picture
