// Fuzz target: any bytes through the picture decoders (PNG, JPEG, GIF, BMP) and the
// conversion of every frame they give, with options taken from the input's last byte.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "picture/picture_convert.h"
#include "tools/picture_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t knobs = data[size - 1];
  const ConvertOptions options{static_cast<PictureFit>(knobs % 3),
                               static_cast<PictureDither>((knobs / 3) % 4), knobs,
                               (knobs & 1) != 0};
  size_t frames = 0;
  auto decoded =
      DecodePicture(std::span<const uint8_t>(data, size),
                    [&](const uint8_t* rgba, int w, int h) {
                      // Every frame is within the limits, and converts.
                      if (w < 1 || h < 1 || w > PICTURE_MAX_SIDE || h > PICTURE_MAX_SIDE)
                        std::abort();
                      if (!ConvertPicture({rgba, static_cast<size_t>(w) * h * 4}, w, h, options))
                        std::abort();
                      // A few frames show what an animation's decoding does; more only cost time.
                      return ++frames < 4;
                    },
                    nullptr, {128, 96, uint64_t{1} << 14, 64});
  // A decoding that succeeds gave every frame it counts, and at least one.
  if (decoded && (*decoded != frames || frames == 0)) std::abort();
  if (!decoded && frames >= 4) std::abort();  // stopping early is no failure
  return 0;
}
