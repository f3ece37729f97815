// GIF, decoded by the core itself, so that the command line and the page give the same
// frames of an animation in every browser: LZW, interlace, global and local colour tables,
// transparency, and each frame composited on the canvas as its disposal says. Rows go into
// the shrinker as they are decoded, the file read as a stream, front to back, a colour table
// at most at a time; nothing is read past the file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/byte_source.h"
#include "picture/picture_stream.h"

// Whether the file begins as a GIF does ("GIF87a" or "GIF89a").
bool IsGif(std::span<const uint8_t> file);

// Decodes the GIF, giving `sink` each frame in order, up to hints.maxFrames: the first is
// drawn alone on a transparent canvas, each after it over what the one before left. Gives
// the number of frames the file has, or a refusal: damaged (with what is wrong), no frame,
// a canvas or frames past the budgets, more than ANIMATION_MAX_FRAMES frames, or the sink's
// own; a file that cannot be read, with why.
Result<size_t> DecodeGif(ByteSource& file, const PictureSink& sink, const DecodeHints& hints = {});
// The same of bytes in memory.
Result<size_t> DecodeGif(std::span<const uint8_t> file, const PictureSink& sink,
                         const DecodeHints& hints = {});
