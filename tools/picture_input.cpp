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

Result<std::vector<uint8_t>> ReadPictureFile(const std::string& path) {
  auto file = platform::ReadOnlyFile::Open(path);
  if (!file) return file.refusal();
  if (file->Size() > PICTURE_MAX_FILE_SIZE)
    return Refuse("too large: " + std::to_string(file->Size()) + " bytes");
  std::vector<uint8_t> bytes(static_cast<size_t>(file->Size()));
  if (auto read = file->ReadAll(bytes.data(), bytes.size()); !read) return read.refusal();
  return bytes;
}

}  // namespace

Result<std::vector<PackedFrame>> FramesOfFile(const std::string& path,
                                              const PictureRequest& request, size_t maxFrames,
                                              PictureReading* reading) {
  PictureReading ignored;
  PictureReading& told = reading ? *reading : ignored;
  try {
    auto bytes = ReadPictureFile(path);
    if (!bytes) return bytes.refusal();
    if (TakesDialogRule(*bytes, request)) {
      auto frame = ParseBitmap(*bytes);
      if (!frame) return frame.refusal();
      told = {1, true, {}};
      return std::vector<PackedFrame>{*frame};
    }
    std::vector<PackedFrame> frames;
    // Twice the frame's size each way is all the resampling needs of a JPEG.
    DecodeHints hints{2 * FRAME_WIDTH, 2 * FRAME_HEIGHT};
    hints.convert = request.convert;
    hints.maxFrames = std::min(maxFrames, ANIMATION_MAX_FRAMES);
    auto decoded = DecodePicture(
        *bytes,
        [&](const ShrunkPicture& picture) -> Result<> {
          ConvertChoice made;
          auto frame = ConvertShrunk(picture, request.convert, &made);
          if (!frame) return frame.refusal();
          if (frames.empty()) told.choice = made;
          frames.push_back(*frame);
          return {};
        },
        hints);
    if (!decoded) return decoded.refusal();
    told.count = *decoded;
    return frames;
  } catch (const std::bad_alloc&) {
    return Refuse("not enough memory to read it");
  }
}
