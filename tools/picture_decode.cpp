// Picture decoding as a stream: the format's decoder found by its first bytes in the table
// of formats (tools/decoders/), one file each.
#include "tools/picture_decode.h"

#include <new>

#include "tools/decoders/decoders.h"

const char* PictureFormat(std::span<const uint8_t> file) {
  for (const auto& format : decoders::PictureDecoders())
    if (format.read && format.sniff(file)) return format.name;
  return nullptr;
}

Result<size_t> DecodePicture(std::span<const uint8_t> file, const PictureSink& sink,
                             DecodeHints hints) {
  try {
    for (const auto& format : decoders::PictureDecoders())
      if (format.sniff(file)) return format.decode(file, sink, hints);
    return Refuse("not a picture (PNG, JPEG, GIF, BMP, WebP, HEIC or AVIF)");
  } catch (const std::bad_alloc&) {
    return Refuse("not enough memory to decode it");
  }
}
