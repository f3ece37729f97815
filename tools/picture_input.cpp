// Picture files to frames.
#include "tools/picture_input.h"

#include <algorithm>
#include <new>

#include "bitmap/bitmap_import.h"
#include "platform/file_io.h"
#include "tools/picture_decode.h"

namespace {

// No picture worth putting on a 64 x 48 screen comes near this.
constexpr uint64_t PICTURE_MAX_FILE_SIZE = uint64_t{256} << 20;

std::optional<std::vector<uint8_t>> ReadPictureFile(const std::string& path, std::string* why) {
  auto file = platform::ReadOnlyFile::Open(path, why);
  if (!file) return std::nullopt;
  if (file->Size() > PICTURE_MAX_FILE_SIZE) {
    if (why) *why = "too large: " + std::to_string(file->Size()) + " bytes";
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(file->Size()));
  if (!file->ReadAll(bytes.data(), bytes.size(), why)) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::vector<PackedFrame>> FramesOfFile(const std::string& path,
                                                     const PictureOptions& options,
                                                     std::string* why, size_t maxFrames,
                                                     size_t* count) {
  try {
    auto bytes = ReadPictureFile(path, why);
    if (!bytes) return std::nullopt;
    if (TakesDialogRule(*bytes, options.convert)) {
      auto frame = ParseBitmap(*bytes, why);
      if (!frame) return std::nullopt;
      if (count) *count = 1;
      return std::vector<PackedFrame>{*frame};
    }
    std::vector<PackedFrame> frames;
    std::string problem;
    // Twice the frame's size each way is all the resampling needs of a JPEG.
    DecodeHints hints{2 * FRAME_WIDTH, 2 * FRAME_HEIGHT};
    hints.convert = options.convert;
    hints.maxFrames = std::min(maxFrames, ANIMATION_MAX_FRAMES);
    auto decoded = DecodePicture(
        *bytes,
        [&](const ShrunkPicture& picture) {
          auto frame = ConvertShrunk(picture, options.convert, &problem);
          if (frame) frames.push_back(*frame);
          return frame.has_value();
        },
        why, hints);
    if (!decoded) return std::nullopt;
    if (!problem.empty()) {
      if (why) *why = problem;
      return std::nullopt;
    }
    if (count) *count = *decoded;
    return frames;
  } catch (const std::bad_alloc&) {
    if (why) *why = "not enough memory to read it";
    return std::nullopt;
  }
}
