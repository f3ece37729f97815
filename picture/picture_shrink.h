// A large picture is brought down, while it is read, to what its conversion needs: an area
// average in linear light over boxes of fx x fy pixels, keeping at least a few pixels for
// each pixel of the frame each way, and only the part of it the fit shows. A decoder feeds
// it rows as they come, so a picture of any size costs little memory; ConvertPicture does
// the same with a whole picture in memory, so both give the same frame.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/picture_fit.h"

// The pixels a shrunk picture keeps at least, each way, for each of the frame's.
inline constexpr int PRESHRINK_SAMPLES = 4;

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

// The plan for a picture of width x height (each side 1 to PICTURE_MAX_SIDE) under a fit.
ShrinkPlan PlanShrink(int width, int height, PictureFit fit);
// Under a fit and a placement: only the part the frame shows is kept, at the resolution it
// is shown at, so a zoomed part of a large picture costs no more than the whole of a small
// one. When none of it shows, one pixel is kept.
ShrinkPlan PlanShrink(int width, int height, PictureFit fit, const Placement& place);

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

namespace picture {

// A fitting of the whole picture made a fitting of the part of it the plan kept.
void FitToKept(const ShrinkPlan& plan, Fitting& fitting);

}  // namespace picture
