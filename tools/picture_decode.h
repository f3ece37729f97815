// Picture files decoded at the edge, by Debian's libraries: PNG by libpng, JPEG by
// libjpeg-turbo (its EXIF orientation read by libexif), GIF by giflib (an animation's frames
// composited as its disposal rules say), BMP of every kind by bitmap/'s strict decoder.
// From RGBA on, everything is the core's (picture/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

// A decoded picture frame: width * height pixels of red, green, blue and alpha, rows
// top-down. Returning false stops the decoding.
using PictureSink = std::function<bool(const uint8_t* rgba, int width, int height)>;

struct DecodeHints {
  // A JPEG may be decoded at 1/2, 1/4 or 1/8 of its size when that still gives at least
  // this many pixels each way: the conversion to 64 x 48 needs no more.
  int minWidth = 0, minHeight = 0;
  // Pixels any picture may have, however small its file, and how many more each byte of the
  // file allows: a PNG of one bit per pixel deflated at its best holds about 8,000 pixels in
  // a byte, an LZW-coded GIF about 2,700. A fuzzer sets both low, to spend its time on the
  // parsing rather than on pixels.
  uint64_t freePixels = uint64_t{1} << 22;
  uint64_t pixelsPerByte = 16384;
};

// What a file's first bytes say it is: "PNG", "JPEG", "GIF", "BMP", or nullptr.
const char* PictureFormat(std::span<const uint8_t> file);

// Decodes the file, giving `sink` each frame in order: one, or every frame of an animated
// GIF. Gives the number of frames, or nothing with the reason in `why` (not a picture, a
// format not read here, too large, damaged, a GIF with no frame). Pictures larger than
// PICTURE_MAX_SIDE on a side are refused before any pixel is decoded, and so is one that
// declares far more pixels than its bytes could hold.
std::optional<size_t> DecodePicture(std::span<const uint8_t> file, const PictureSink& sink,
                                    std::string* why = nullptr, DecodeHints hints = {});
