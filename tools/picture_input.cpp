// Picture files to frames.
#include "tools/picture_input.h"

#include <algorithm>
#include <new>

#include "bitmap/bitmap_import.h"
#include "platform/file_io.h"
#include "tools/picture_decode.h"

namespace {

// A file of the dialog's exact kind is small (64 x 48 at 24 bits); one that only says so in
// its header and is far larger is still read whole, to the limit it always had.
constexpr uint64_t PICTURE_MAX_FILE_SIZE = uint64_t{256} << 20;

Result<std::vector<uint8_t>> ReadWhole(platform::ReadOnlyFile& file) {
  if (file.Size() > PICTURE_MAX_FILE_SIZE)
    return Refuse("too large: " + std::to_string(file.Size()) + " bytes");
  std::vector<uint8_t> bytes(static_cast<size_t>(file.Size()));
  if (auto read = file.ReadAll(bytes.data(), bytes.size()); !read) return read.refusal();
  return bytes;
}

}  // namespace

Result<std::vector<PackedFrame>> FramesOfFile(const std::string& path,
                                              const PictureRequest& request, size_t maxFrames,
                                              PictureReading* reading) {
  PictureReading ignored;
  PictureReading& told = reading ? *reading : ignored;
  try {
    auto file = platform::ReadOnlyFile::Open(path);
    if (!file) return file.refusal();
    // The decoders read the file as a stream; only its start is needed to know whether the
    // dialog's rule takes it.
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(file->Size(), 64)));
    if (auto read = file->ReadAt(0, head.data(), head.size()); !read) return read.refusal();
    if (TakesDialogRule(head, request)) {
      auto bytes = ReadWhole(*file);
      if (!bytes) return bytes.refusal();
      auto frame = ParseBitmap(*bytes);
      if (!frame) return frame.refusal();
      told = {1, true, {}};
      return std::vector<PackedFrame>{*frame};
    }
    std::vector<PackedFrame> frames;
    const DecodeHints hints = HintsFor(request.convert, maxFrames);
    FileSource source(*file);
    auto decoded = DecodePicture(
        source,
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
    if (auto same = file->Unchanged(); !same) return same.refusal();
    told.count = *decoded;
    return frames;
  } catch (const std::bad_alloc&) {
    return Refuse("not enough memory to read it");
  }
}
