// Picture decoding as a stream: the format's decoder found by its first bytes in the table
// of formats (decode/), one file each.
#include "decode/picture_decode.h"

#include <algorithm>
#include <new>
#include <vector>

#include "decode/decoders.h"

const char* PictureFormat(std::span<const uint8_t> file) {
  MemorySource source(file);
  const auto head = decoders::SniffedHead(source);
  if (!head) return nullptr;
  // An entry whose `read` is unset is passed over here, so its files give nullptr, though
  // DecodePicture still hands them to that entry's decode.
  for (const auto& format : decoders::PictureDecoders())
    if (format.read && format.sniff(*head)) return format.name;
  return nullptr;
}

// The catch also covers what `sink` throws, since the decoders call it inside this try; frames
// already given to it are not taken back.
Result<size_t> DecodePicture(ByteSource& file, const PictureSink& sink, DecodeHints hints) {
  try {
    const auto head = decoders::SniffedHead(file);
    if (!head) return head.refusal();
    // The first entry whose sniff matches decides: its refusal is final, and no later format is
    // tried.
    for (const auto& format : decoders::PictureDecoders())
      if (format.sniff(*head)) return format.decode(file, sink, hints);
    return Refuse("not a picture (PNG, JPEG, GIF, BMP, WebP, HEIC or AVIF)");
  } catch (const std::bad_alloc&) {
    return Refuse("not enough memory to decode it");
  }
}

Result<size_t> DecodePicture(std::span<const uint8_t> file, const PictureSink& sink,
                             DecodeHints hints) {
  MemorySource source(file);
  return DecodePicture(source, sink, hints);
}
