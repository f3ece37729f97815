// The picture formats, one file each, behind one table: how a format's first bytes are
// recognised and how it is decoded. DecodePicture asks each in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "decode/byte_source.h"
#include "decode/picture_decode.h"

namespace decoders {

// A decoder reads its file from `source` as a stream; what it is handed is already known to
// be its format.
using Decode = Result<size_t> (*)(ByteSource& source, const PictureSink& sink,
                                  const DecodeHints& hints);

struct PictureDecoder {
  const char* name;                              // as PictureFormat gives it
  bool (*sniff)(std::span<const uint8_t> head);  // the file's first bytes, up to SNIFF_BYTES
  Decode decode;
  bool read;  // false: recognised only to be refused with the way forward
};

// How much of a file's start a format is recognised from.
inline constexpr size_t SNIFF_BYTES = 4096;

// The formats read, in the order they are asked.
std::span<const PictureDecoder> PictureDecoders();

// What the formats are recognised from: the file's first SNIFF_BYTES, or of a gzipped file
// (an .svgz) whose header names, comments or extends itself, that header's fixed part and
// what follows the rest of it.
Result<std::vector<uint8_t>> SniffedHead(ByteSource& file);

// The decoding of each format, in its own file.
Result<size_t> DecodePng(ByteSource& source, const PictureSink& sink, const DecodeHints& hints);
Result<size_t> DecodeJpeg(ByteSource& source, const PictureSink& sink, const DecodeHints& hints);
Result<size_t> DecodeWebp(ByteSource& source, const PictureSink& sink, const DecodeHints& hints);
Result<size_t> DecodeHeif(ByteSource& source, const PictureSink& sink, const DecodeHints& hints);
#ifdef _WIN32
// On Windows PNG, JPEG, WebP, HEIF and TIFF are decoded by the system (wic_decoder.cpp).
Result<size_t> DecodeTiff(ByteSource& source, const PictureSink& sink, const DecodeHints& hints);
#endif

}  // namespace decoders
