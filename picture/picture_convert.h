// Any picture's pixels to a frame: 8-bit RGBA of any size is fitted into 64 x 48, resampled
// in linear light, and brought to one bit per pixel by a threshold or a dithering. No file
// and no platform here: the command line, the page and the fuzzers share it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "firmware/frame_format.h"

inline constexpr int PICTURE_MAX_SIDE = 16384;

enum class PictureFit {
  CONTAIN,  // the whole picture, centred; the rest unlit
  COVER,    // fills the frame; the overflow is cut off evenly on both sides
  STRETCH,  // the picture's width to 64 and height to 48
};

enum class PictureDither {
  NONE,             // each pixel by the threshold
  FLOYD_STEINBERG,  // 7/16, 3/16, 5/16, 1/16 of the error to the neighbours ahead
  ATKINSON,         // 1/8 to six neighbours ahead, the rest dropped
  ORDERED,          // an 8 x 8 Bayer matrix
};

struct ConvertOptions {
  PictureFit fit = PictureFit::CONTAIN;
  PictureDither dither = PictureDither::NONE;
  int threshold = 128;  // sRGB lightness 0-255 at or above which a pixel is lit (no dithering)
  bool invert = false;  // dark parts lit, for dark-on-light art
};

// Reads a fit, a dithering from their names as the command line and the page give them
// ("contain", "floyd-steinberg", ...).
std::optional<PictureFit> FitByName(const std::string& name);
std::optional<PictureDither> DitherByName(const std::string& name);

// `rgba` holds width * height pixels of four bytes, red first, rows top-down. Transparent
// pixels count as black (unlit), whatever `invert` says. Refused, with the reason in `why`:
// a side of 0 or over PICTURE_MAX_SIDE, too few bytes, a threshold outside 0-255.
std::optional<PackedFrame> ConvertPicture(std::span<const uint8_t> rgba, int width, int height,
                                          const ConvertOptions& options,
                                          std::string* why = nullptr);
