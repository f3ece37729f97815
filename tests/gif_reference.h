// giflib's decoding of a GIF, as the command line did it before the core had a decoder of
// its own: the reference the tests hold the core's to (decode/gif_decode.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "picture/picture_stream.h"

// As DecodeGif, by giflib: the same frames, limits and counts, giflib's reasons.
Result<size_t> DecodeGifWithGiflib(std::span<const uint8_t> file, const PictureSink& sink,
                                   const DecodeHints& hints = {});
