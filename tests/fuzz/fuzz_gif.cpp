// Fuzz target: any bytes through the core's GIF decoder, held to giflib's decoding of the
// same bytes (tests/gif_reference.cpp): the same frames, pixel for pixel, and the same count,
// or both refusing; the one file giflib takes and the core refuses is one with a code not yet
// in the LZW table, whose pixels giflib makes up. The last byte sets the fit and the frames
// wanted.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "decode/gif_decode.h"
#include "gif_reference.h"

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}
bool Same(const ShrunkPicture& a, const ShrunkPicture& b) {
  const ShrinkPlan &p = a.plan, &q = b.plan;
  return p.width == q.width && p.height == q.height && p.fx == q.fx && p.fy == q.fy &&
         p.x0 == q.x0 && p.y0 == q.y0 && p.x1 == q.x1 && p.y1 == q.y1 && a.rgba == b.rgba;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  if (!IsGif(file)) {
    Check(!DecodeGif(file, [](const ShrunkPicture&) -> Result<> { return {}; }));
    return 0;
  }
  const uint8_t knobs = data[size - 1];
  DecodeHints hints{128, 96, uint64_t{1} << 14, 64};
  hints.convert.fit = static_cast<PictureFit>(knobs % 3);
  hints.maxFrames = 1 + (knobs / 3) % 4;
  std::vector<ShrunkPicture> ours, theirs;
  const auto mine = DecodeGif(
      file,
      [&](const ShrunkPicture& p) -> Result<> {
        ours.push_back(p);
        return {};
      },
      hints);
  const auto giflib = DecodeGifWithGiflib(
      file,
      [&](const ShrunkPicture& p) -> Result<> {
        theirs.push_back(p);
        return {};
      },
      hints);
  // Every frame both gave is the same.
  for (size_t k = 0; k < ours.size() && k < theirs.size(); ++k) Check(Same(ours[k], theirs[k]));
  if (mine) {
    Check(giflib.has_value() && *mine == *giflib && ours.size() == theirs.size());
    return 0;
  }
  if (mine.reason().find("a code not yet defined") != std::string::npos) return 0;
  Check(!giflib);
  // Both refused: a limit in the same words; damage each in its own.
  const std::string damaged = "damaged GIF: ";
  Check((mine.reason().rfind(damaged, 0) == 0) == (giflib.reason().rfind(damaged, 0) == 0));
  if (mine.reason().rfind(damaged, 0) != 0) Check(mine.reason() == giflib.reason());
  return 0;
}
