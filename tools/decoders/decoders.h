// The picture formats, one file each, behind one table: how a format's first bytes are
// recognised and how it is decoded. DecodePicture asks each in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tools/picture_decode.h"

namespace decoders {

using Decode = Result<size_t> (*)(std::span<const uint8_t> file, const PictureSink& sink,
                                  const DecodeHints& hints);

struct PictureDecoder {
  const char* name;  // as PictureFormat gives it
  bool (*sniff)(std::span<const uint8_t> file);
  Decode decode;
  bool read;  // false: recognised only to be refused with the way forward
};

// The formats read, in the order they are asked.
std::span<const PictureDecoder> PictureDecoders();

// The decoding of each format, in its own file.
Result<size_t> DecodePng(std::span<const uint8_t> file, const PictureSink& sink,
                         const DecodeHints& hints);
Result<size_t> DecodeJpeg(std::span<const uint8_t> file, const PictureSink& sink,
                          const DecodeHints& hints);
Result<size_t> DecodeGif(std::span<const uint8_t> file, const PictureSink& sink,
                         const DecodeHints& hints);
Result<size_t> DecodeBmp(std::span<const uint8_t> file, const PictureSink& sink,
                         const DecodeHints& hints);
Result<size_t> DecodeWebp(std::span<const uint8_t> file, const PictureSink& sink,
                          const DecodeHints& hints);
Result<size_t> DecodeHeif(std::span<const uint8_t> file, const PictureSink& sink,
                          const DecodeHints& hints);

}  // namespace decoders
