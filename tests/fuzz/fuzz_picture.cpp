// Fuzz target: any bytes through the picture decoders (PNG, JPEG, GIF, BMP) and the
// conversion of every frame they give, with options taken from the input's last byte.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "picture/picture_convert.h"
#include "tools/picture_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t knobs = data[size - 1];
  const ConvertOptions options{static_cast<PictureFit>(knobs % 3),
                               static_cast<PictureDither>((knobs / 3) % 6), knobs,
                               (knobs & 1) != 0};
  size_t frames = 0;
  DecodeHints hints{128, 96, uint64_t{1} << 14, 64};
  hints.convert = options;
  // A few frames show what an animation's decoding does; more only cost time.
  hints.maxFrames = 1 + knobs % 4;
  auto decoded = DecodePicture(
      std::span<const uint8_t>(data, size),
      [&](const ShrunkPicture& picture) -> Result<> {
        // Every frame is within the limits, and converts.
        const ShrinkPlan& plan = picture.plan;
        if (plan.width < 1 || plan.height < 1 || plan.width > PICTURE_MAX_SIDE ||
            plan.height > PICTURE_MAX_SIDE)
          std::abort();
        if (!ConvertShrunk(picture, options)) std::abort();
        ++frames;
        return {};
      },
      hints);
  // A decoding that succeeds gave every frame it was asked for, and counts at least as many.
  if (decoded && (frames == 0 || frames != std::min(*decoded, hints.maxFrames))) std::abort();
  return 0;
}
