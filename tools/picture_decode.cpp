// Picture decoding as a stream: the format's decoder found by its first bytes in the table
// of formats (tools/decoders/), one file each.
#include "tools/picture_decode.h"

#include <algorithm>
#include <new>
#include <vector>

#include "tools/decoders/decoders.h"

// Matches a file's first SNIFF_BYTES against the table of formats in order, the first sniff to
// accept deciding, then either names the format or runs its decoder.
const char* PictureFormat(std::span<const uint8_t> file) {
  const auto head = file.first(std::min(file.size(), decoders::SNIFF_BYTES));
  for (const auto& format : decoders::PictureDecoders())
    if (format.read && format.sniff(head)) return format.name;
  return nullptr;
}

Result<size_t> DecodePicture(PictureSource& file, const PictureSink& sink, DecodeHints hints) {
  try {
    // Cut to the file's size, since ReadExactly refuses a short read.
    std::vector<uint8_t> head(
        static_cast<size_t>(std::min<uint64_t>(file.Size(), decoders::SNIFF_BYTES)));
    if (auto read = ReadExactly(file, 0, head.data(), head.size()); !read) return read.refusal();
    // Unlike PictureFormat, this ignores read, so a format without it still reaches its decode.
    for (const auto& format : decoders::PictureDecoders())
      if (format.sniff(head)) return format.decode(file, sink, hints);
    return Refuse("not a picture (PNG, JPEG, GIF, BMP, WebP, HEIC or AVIF)");
  } catch (const std::bad_alloc&) {
    // Also reached from the decoders, as when DecodePng cannot create libpng's structures.
    return Refuse("not enough memory to decode it");
  }
}

Result<size_t> DecodePicture(std::span<const uint8_t> file, const PictureSink& sink,
                             DecodeHints hints) {
  MemorySource source(file);
  return DecodePicture(source, sink, hints);
}
