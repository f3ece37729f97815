// Picture files decoded at the edge, as a stream: PNG by libpng's row reader, JPEG by
// libjpeg-turbo's scanlines (its EXIF orientation read by libexif), GIF by the core's own
// decoder (picture/gif_decode.h), BMP by bitmap/'s strict decoder, WebP by libwebp, HEIC and
// AVIF by libheif; one file each in tools/decoders/, behind one table.
// Rows go straight into the core's shrinker (picture/), so a picture of any size costs a few
// rows and a small picture, not its whole size; limits are checked before any pixel is.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "picture/picture_convert.h"
#include "picture/picture_stream.h"
#include "tools/decoders/decode_limits.h"
#include "tools/decoders/picture_source.h"

// The hints for a conversion: a JPEG decoded at no less than twice the frame's size each
// way, and as many times more as the picture is zoomed in, so that the part shown keeps the
// resolution it needs.
inline DecodeHints HintsFor(const ConvertOptions& options, size_t maxFrames) {
  const int zoom = std::max(100, options.place.zoom);
  DecodeHints hints{(2 * FRAME_WIDTH * zoom + 99) / 100, (2 * FRAME_HEIGHT * zoom + 99) / 100};
  hints.convert = options;
  hints.maxFrames = std::min(maxFrames, ANIMATION_MAX_FRAMES);
  return hints;
}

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
