// Picture files decoded as a stream, the format found by its first bytes in the table of
// formats (decode/decoders.h): PNG by libpng's row reader, JPEG by libjpeg-turbo's scanlines
// (its EXIF orientation read by libexif), GIF and BMP by the core's own decoders
// (gif_decode.h, bmp_decode.h), WebP by libwebp, HEIC and AVIF by libheif; one file each.
// Rows go straight into the core's shrinker (picture/), so a picture of any size costs a few
// rows and a small picture, not its whole size; limits are checked before any pixel is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/byte_source.h"
#include "decode/decode_limits.h"
#include "picture/picture_stream.h"

// What a file's first bytes say it is: "PNG", "JPEG", "GIF", "BMP", "WebP", "HEIF", or
// nullptr.
const char* PictureFormat(std::span<const uint8_t> file);

// Decodes the file, giving `sink` each frame in order, up to hints.maxFrames: one, or each
// frame of an animation. The file is read as a stream, only as far and as much as its
// decoding needs. Gives the number of frames the file has, or a refusal (not a picture, a
// format not read here, too large, damaged, an animation with no frame, more memory, scans,
// tiles or time than the limits allow, or the sink's own).
Result<size_t> DecodePicture(ByteSource& file, const PictureSink& sink, DecodeHints hints = {});
// The same of bytes in memory.
Result<size_t> DecodePicture(std::span<const uint8_t> file, const PictureSink& sink,
                             DecodeHints hints = {});
