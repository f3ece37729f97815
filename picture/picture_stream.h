// What every picture decoder shares, the core's own (GIF) and those at the edge: the sink
// that takes each frame as the shrinker left it, the hints a decoding is given, the budgets
// no file can pass, and the size check made before a pixel is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "picture/picture_convert.h"

// A decoded picture frame, shrunk for its conversion (ConvertShrunk). A refusal stops the
// decoding and is its result.
using PictureSink = std::function<Result<>(const ShrunkPicture& picture)>;

// What every decoding may spend, whatever the file says (the frames of an animation, at
// most ANIMATION_MAX_FRAMES, are the core's too): a buffer of the decoder's own (an
// animation's canvas, a picture a library holds whole), and all the frames of an animation
// together, counted as whole canvases. The edge's own limits are in decode/.
inline constexpr uint64_t DECODE_MEMORY_BUDGET = uint64_t{64} << 20;
inline constexpr uint64_t ANIMATION_PIXEL_BUDGET = uint64_t{1} << 28;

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

// "12 MB", rounded up; "640 x 480 pixels".
std::string MegabytesOf(uint64_t bytes);
std::string SizeInPixels(uint64_t width, uint64_t height);

// The size checks every format shares, before any pixel is decoded: each side 1 to
// PICTURE_MAX_SIDE, and no more pixels than the hints allow a file of `fileSize` bytes.
Result<> PictureSizeAllowed(uint64_t width, uint64_t height, uint64_t fileSize,
                            const DecodeHints& hints);
