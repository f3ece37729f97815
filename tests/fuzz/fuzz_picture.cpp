// Fuzz target: any bytes through the picture decoders (PNG, JPEG, GIF, BMP, WebP), every
// frame they give checked and, for one input in eight, converted, with options taken from the
// input's last byte (the conversion's resampling is its own fuzzer's to explore: converting
// every frame here spent nine tenths of the time in it); of a
// HEIF file (HEIC, AVIF), the reading of its boxes that decides whether libheif is given it.
// libheif and its HEVC and AV1 decoders are not run here: they are fuzzed upstream (OSS-Fuzz),
// each input would cost them milliseconds of loading and decoding, and what was explored
// would be theirs, not this project's code.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "decode/heif_boxes.h"
#include "decode/picture_decode.h"
#include "picture/picture_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> file(data, size);
  if (const char* format = PictureFormat(file); format && std::strcmp(format, "HEIF") == 0) {
    MemorySource source(file);
    if (auto outline = ReadHeifOutline(source); outline && outline->items > (uint64_t{1} << 32))
      std::abort();  // counted from at most 32 bits
    return 0;
  }
  const uint8_t knobs = data[size - 1];
  // Every dithering but the automatic choice, whose refinement the conversion's own fuzzer
  // explores: here it would cost most of the time, and none of it is the decoders'.
  ConvertOptions options;
  options.fit = static_cast<PictureFit>(knobs % 3);
  options.dither = static_cast<PictureDither>((knobs / 3) % 5);
  options.threshold = knobs;
  options.invert = (knobs & 1) != 0;
  // A zoomed and moved picture keeps only a part of it, and converts as well.
  if (knobs & 0x80) options.place = {ZOOM_MIN + knobs * 3, knobs % 40 - 20, knobs % 24 - 12};
  size_t frames = 0;
  DecodeHints hints{128, 96, uint64_t{1} << 14, 64};
  hints.convert = options;
  // A few frames show what an animation's decoding does; more only cost time.
  hints.maxFrames = 1 + knobs % 4;
  auto decoded = DecodePicture(
      file,
      [&](const ShrunkPicture& picture) -> Result<> {
        // Every frame is within the limits, holds the pixels its plan keeps, and converts.
        const ShrinkPlan& plan = picture.plan;
        if (plan.width < 1 || plan.height < 1 || plan.width > PICTURE_MAX_SIDE ||
            plan.height > PICTURE_MAX_SIDE)
          std::abort();
        if (picture.rgba.size() != static_cast<size_t>(plan.KeptWidth()) * plan.KeptHeight() * 4)
          std::abort();
        if (knobs % 8 == 0 && !ConvertShrunk(picture, options)) std::abort();
        ++frames;
        return {};
      },
      hints);
  // A decoding that succeeds gave every frame it was asked for, and counts at least as many.
  if (decoded && (frames == 0 || frames != std::min(*decoded, hints.maxFrames))) std::abort();
  return 0;
}
