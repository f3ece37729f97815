// Any picture's pixels to a frame: 8-bit RGBA of any size is fitted into 64 x 48, resampled
// in linear light, and brought to one bit per pixel by a threshold or a dithering. No file
// and no platform here: the command line, the page and the fuzzers share it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "firmware/frame_format.h"
#include "picture/picture_classify.h"
#include "picture/picture_fit.h"
#include "picture/picture_shrink.h"

inline constexpr int PICTURE_MAX_SIDE = 16384;
// The placement's bounds: the zoom in percent, the offset in frame pixels each way.
inline constexpr int ZOOM_MIN = 10, ZOOM_MAX = 800, OFFSET_MAX = 512;
// The frames read of one picture file at the most (an animation's), whatever it holds.
inline constexpr size_t ANIMATION_MAX_FRAMES = 1000;

enum class PictureDither {
  NONE,             // each pixel by the threshold
  FLOYD_STEINBERG,  // 7/16, 3/16, 5/16, 1/16 of the error to the neighbours ahead
  ATKINSON,         // 1/8 to six neighbours ahead, the rest dropped
  ORDERED,          // an 8 x 8 Bayer matrix
  BLUE_NOISE,       // ordered by a 16 x 16 blue-noise matrix: no pattern; still areas stay still
  AUTO,             // chosen for each picture (ConvertChoice says what was chosen)
};

struct ConvertOptions {
  PictureFit fit = PictureFit::CONTAIN;
  PictureDither dither = PictureDither::AUTO;
  int threshold = 128;  // sRGB lightness 0-255 at or above which a pixel is lit (no dithering)
  bool invert = false;  // dark parts lit, for dark-on-light art
  // Never inverted by the automatic choice (which lights the lines of a drawing on light
  // paper): the picture's light parts are lit, as they are.
  bool keepTones = false;
  // A frame of an animation: the automatic choice keeps what does not move still.
  bool animation = false;
  // The reading the automatic choice takes: its own (AUTO), or the one named.
  ReadAs reading = ReadAs::AUTO;
  // Tone, on the picture's sRGB lightness (0 to 1) before it is brought to one bit, in this
  // order: contrast -100 to 100 (the lightness's distance from the middle times
  // 1 + contrast / 100), brightness -100 to 100 (brightness / 200 added), gamma 10 to 1000
  // hundredths (the lightness to the power 100 / gamma: above 100 lightens the mid tones).
  // The defaults leave it as it is.
  int contrast = 0, brightness = 0, gamma = 100;
  // Levels: a picture whose lightness spans little of the range (a hazy or dim one) is
  // stretched to the whole of it. Off by default: measured on real pictures, the stretch
  // strays from them more than it helps (bench/picture-quality).
  bool levels = false;
  // Where the fitted picture goes: zoomed about the frame's centre (10 to 800 percent) and
  // moved (-512 to 512 frame pixels each way), for every fit.
  Placement place = {};
};

// Whether the options change a picture's tone at all.
bool ChangesTone(const ConvertOptions& options);

// `rgba` holds width * height pixels of four bytes, red first, rows top-down. Transparent
// pixels count as black (unlit), whatever `invert` says. Refused: a side of 0 or over
// PICTURE_MAX_SIDE, too few bytes, a threshold outside 0-255. `choice`, when given, receives
// what the automatic choice made of the picture.
Result<PackedFrame> ConvertPicture(std::span<const uint8_t> rgba, int width, int height,
                                   const ConvertOptions& options, ConvertChoice* choice = nullptr);

// The shrinker's plan for a picture under these options.
inline ShrinkPlan PlanShrink(int width, int height, const ConvertOptions& options) {
  return PlanShrink(width, height, options.fit, options.place);
}

// The conversion of a picture as the shrinker left it.
Result<PackedFrame> ConvertShrunk(const ShrunkPicture& picture, const ConvertOptions& options,
                                  ConvertChoice* choice = nullptr);
