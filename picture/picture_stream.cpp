// The size check and the words every picture decoder shares.
#include "picture/picture_stream.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint64_t MB = uint64_t{1} << 20;
}  // namespace

std::string MegabytesOf(uint64_t bytes) { return std::to_string((bytes + MB - 1) / MB) + " MB"; }

std::string SizeInPixels(uint64_t width, uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

Result<> PictureSizeAllowed(uint64_t width, uint64_t height, uint64_t fileSize,
                            const DecodeHints& hints) {
  // Checked first, because it bounds the product below, which huge declared sides could otherwise
  // wrap.
  if (width < 1 || height < 1 || width > PICTURE_MAX_SIDE || height > PICTURE_MAX_SIDE)
    return Refuse("too large: " + SizeInPixels(width, height) + "; each side may be 1 to " +
                  std::to_string(PICTURE_MAX_SIDE));
  // The default hints allow the largest product that gets this far, so only tighter ones refuse
  // here: 1000 free pixels and 2 a byte let a 100-byte file declare 40 x 30, but not 41 x 30.
  if (width * height > hints.freePixels + hints.pixelsPerByte * fileSize)
    return Refuse("damaged: it declares " + SizeInPixels(width, height) + ", more than its " +
                  std::to_string(fileSize) + " bytes can hold");
  return {};
}
