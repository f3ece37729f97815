// Fuzz target: the conversion of RGBA of any size with any options. The first eight bytes
// give the width, the height, the options, the threshold and the placement; the pixels repeat the
// rest.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "picture/picture_convert.h"

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}
int Lit(const PackedFrame& f) {
  int n = 0;
  for (uint8_t b : f) n += __builtin_popcount(b);
  return n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  // Sides up to 16400, past the limit, though only small pictures get all their pixels.
  const int width = (data[0] | data[1] << 8) % 16401, height = (data[2] | data[3] << 8) % 16401;
  ConvertOptions options;
  options.fit = static_cast<PictureFit>(data[4] % 3);
  options.dither = static_cast<PictureDither>(data[5] % 6);
  options.threshold = static_cast<int>(data[6]) - (data[7] & 1 ? 0 : 16);
  options.invert = (data[7] & 2) != 0;
  // Placed for a half of the inputs: zoomed 10 to 800 percent, moved up to 508 pixels.
  if (data[7] & 16)
    options.place = {ZOOM_MIN + (data[4] * 7 + data[5]) % (ZOOM_MAX - ZOOM_MIN + 1),
                     static_cast<int8_t>(data[6]) * 4, static_cast<int8_t>(data[5])};
  const uint8_t* pixels = data + 8;
  const size_t count = size - 8;
  const bool sizeAllowed =
      width >= 1 && height >= 1 && width <= PICTURE_MAX_SIDE && height <= PICTURE_MAX_SIDE;
  const uint64_t needed = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
  std::vector<uint8_t> rgba;
  if (sizeAllowed && needed <= (1u << 12)) {
    rgba.resize(needed);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = pixels[i % count];
  } else {
    rgba.assign(pixels, pixels + count);  // too few bytes for a large picture: refused
  }
  auto frame = ConvertPicture(rgba, width, height, options);
  const bool expected =
      sizeAllowed && rgba.size() >= needed && options.threshold >= 0 && options.threshold <= 255;
  Check(frame.has_value() == expected);
  if (!frame) return 0;
  // The same pixels give the same frame; wholly transparent, nothing is lit. Each check is
  // made for an eighth of the inputs, chosen by their bits, so that the fuzzer spends most of
  // its time on new inputs (the conversion, not the input's size, is what costs: a second
  // conversion of every fourth input took a fifth of its time).
  if ((data[7] & 44) == 4) {
    const auto again = ConvertPicture(rgba, width, height, options);
    Check(again && *again == *frame);
  }
  if ((data[7] & 44) != 8) return 0;
  // Whatever the options, but a threshold of 0, which lights black too.
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 0;
  auto clear = ConvertPicture(rgba, width, height, options);
  const bool allLit = options.dither == PictureDither::NONE && options.threshold == 0;
  Check(clear && Lit(*clear) == (allLit ? FRAME_WIDTH * FRAME_HEIGHT : 0));
  return 0;
}
