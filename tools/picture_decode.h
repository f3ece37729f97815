// Picture files decoded at the edge, as a stream: PNG by libpng's row reader, JPEG by
// libjpeg-turbo's scanlines (its EXIF orientation read by libexif), GIF by giflib's lines (an
// animation's frames composited as its disposal rules say), BMP by bitmap/'s strict decoder,
// WebP by libwebp, HEIC and AVIF by libheif; one file each in tools/decoders/.
// Rows go straight into the core's shrinker (picture/), so a picture of any size costs a few
// rows and a small picture, not its whole size; limits are checked before any pixel is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "picture/picture_convert.h"
#include "tools/decoders/decode_limits.h"
#include "tools/decoders/picture_source.h"

// A decoded picture frame, shrunk for its conversion (ConvertShrunk). A refusal stops the
// decoding and is its result.
using PictureSink = std::function<Result<>(const ShrunkPicture& picture)>;

struct DecodeHints {
  // A JPEG may be decoded at 1/2, 1/4 or 1/8 of its size when that still gives at least
  // this many pixels each way: the conversion to 64 x 48 needs no more.
  int minWidth = 0, minHeight = 0;
  // Pixels any picture may have, however small its file, and how many more each byte of the
  // file allows. Decoding as a stream, a picture costs memory by its rows alone, so by
  // default every size up to PICTURE_MAX_SIDE a side is taken (a file can be padded past
  // any such allowance anyway); a fuzzer sets both low, to spend its time on the parsing
  // rather than on pixels.
  uint64_t freePixels = uint64_t{PICTURE_MAX_SIDE} * PICTURE_MAX_SIDE;
  uint64_t pixelsPerByte = 0;
  // How each frame will be converted: the shrink keeps what that fit needs.
  ConvertOptions convert = {};
  // The frames wanted: a picture for one slot needs only the first (the others are counted).
  size_t maxFrames = ANIMATION_MAX_FRAMES;
};

// What a file's first bytes say it is: "PNG", "JPEG", "GIF", "BMP", "WebP", "HEIF", or
// nullptr.
const char* PictureFormat(std::span<const uint8_t> file);

// Decodes the file, giving `sink` each frame in order, up to hints.maxFrames: one, or each
// frame of an animation. The file is read as a stream, only as far and as much as its
// decoding needs. Gives the number of frames the file has, or a refusal (not a picture, a
// format not read here, too large, damaged, an animation with no frame, more memory, scans,
// tiles or time than the limits allow, or the sink's own).
Result<size_t> DecodePicture(PictureSource& file, const PictureSink& sink, DecodeHints hints = {});
// The same of bytes in memory.
Result<size_t> DecodePicture(std::span<const uint8_t> file, const PictureSink& sink,
                             DecodeHints hints = {});
