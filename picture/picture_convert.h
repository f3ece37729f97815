// Any picture's pixels to a frame: 8-bit RGBA of any size is fitted into 64 x 48, resampled
// in linear light, and brought to one bit per pixel by a threshold or a dithering. No file
// and no platform here: the command line, the page and the fuzzers share it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "firmware/frame_format.h"
#include "base/result.h"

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
};

// Whether the options change a picture's tone at all.
bool ChangesTone(const ConvertOptions& options);

// What the automatic choice made of a picture, for a front end to say.
struct ConvertChoice {
  enum Kind {
    AS_ASKED,   // a dithering, or none, was asked for
    TWO_TONE,   // art of two tones (a logo, a drawing, text): a threshold between them
    PHOTO,      // error diffusion in a tone space, refined as the eye sees it
    ANIMATION,  // the blue-noise matrix, frame after frame alike
  } kind = AS_ASKED;
  bool inverted = false;  // a drawing on light paper: its dark lines lit
  bool stretched = false; // its levels stretched to the whole range (levels)
  int threshold = 128;    // TWO_TONE: the sRGB lightness at or above which a pixel is lit
};

// Reads a fit, a dithering from their names as the command line and the page give them
// ("contain", "floyd-steinberg", ...).
std::optional<PictureFit> FitByName(const std::string& name);
std::optional<PictureDither> DitherByName(const std::string& name);

// `rgba` holds width * height pixels of four bytes, red first, rows top-down. Transparent
// pixels count as black (unlit), whatever `invert` says. Refused: a side of 0 or over
// PICTURE_MAX_SIDE, too few bytes, a threshold outside 0-255. `choice`, when given, receives
// what the automatic choice made of the picture.
Result<PackedFrame> ConvertPicture(std::span<const uint8_t> rgba, int width, int height,
                                   const ConvertOptions& options,
                                   ConvertChoice* choice = nullptr);

// A large picture is brought down, while it is read, to what its conversion needs: an area
// average in linear light over boxes of fx x fy pixels, keeping at least a few pixels for
// each pixel of the frame each way, and only the part of it the fit shows. A decoder feeds
// it rows as they come, so a picture of any size costs little memory; ConvertPicture does
// the same with a whole picture in memory, so both give the same frame.
struct ShrinkPlan {
  int width = 0, height = 0;           // the whole picture's
  int fx = 1, fy = 1;                  // source pixels a kept pixel averages, each way
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the part kept, [x0, x1) x [y0, y1), in source pixels
  int KeptWidth() const { return (x1 - x0 + fx - 1) / fx; }
  int KeptHeight() const { return (y1 - y0 + fy - 1) / fy; }
  bool Whole() const {
    return fx == 1 && fy == 1 && x0 == 0 && y0 == 0 && x1 == width && y1 == height;
  }
};

// The plan for a picture of width x height (each side 1 to PICTURE_MAX_SIDE) under `options`.
ShrinkPlan PlanShrink(int width, int height, const ConvertOptions& options);

struct ShrunkPicture {
  ShrinkPlan plan;
  std::vector<uint8_t> rgba;  // plan.KeptWidth() x plan.KeptHeight() pixels, sRGB, rows top-down
};

class PictureShrinker {
 public:
  explicit PictureShrinker(const ShrinkPlan& plan);
  // Pixels of the source at (x + i dx, y + i dy) for i < count, four bytes each in `rgba`;
  // those outside the kept part are passed over. In any order; a pixel never given is
  // transparent.
  void Add(int x, int y, int dx, int dy, int count, const uint8_t* rgba);
  // A whole row, left to right.
  void AddRow(int y, const uint8_t* rgba) { Add(0, y, 1, 0, plan_.width, rgba); }
  ShrunkPicture Finish();

 private:
  ShrinkPlan plan_;
  int keptWidth_, keptHeight_;
  std::vector<uint8_t> kept_;   // when nothing is averaged: the kept pixels themselves
  std::vector<uint64_t> sums_;  // otherwise, per kept pixel: red, green, blue (linear light
                                // times alpha) and alpha
};

// The conversion of a picture as the shrinker left it.
Result<PackedFrame> ConvertShrunk(const ShrunkPicture& picture, const ConvertOptions& options,
                                  ConvertChoice* choice = nullptr);
