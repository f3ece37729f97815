/*
 * Plans how coarsely a picture can be averaged and which part of it to keep, then gathers its
 * pixels into those boxes. The plan comes first and sizes the shrinker's buffer; Add takes pixels
 * as they arrive, either copying them or summing them per box, and Finish turns the sums into
 * bytes after the last of them. FitToKept then restates a fitting's fractions against the kept
 * part, so a later resampling reads the same area of the source.
 */
#include "picture/picture_shrink.h"

#include <algorithm>
#include <cmath>

#include "firmware/frame_format.h"
#include "picture/picture_tone.h"

using picture::LINEAR16;
using picture::ToSrgb;

namespace {

constexpr int W = FRAME_WIDTH, H = FRAME_HEIGHT;

// From [from, to) of a side `length` long, the span kept: on box edges, with room either
// side for the resampling filter's reach, within the side.
constexpr int FILTER_MARGIN = 8;  // kept pixels
// The start stays a multiple of `box`, so boxes lie on the same grid as in the whole picture; only
// the end can be cut short by the side. From 1000 to 2000 of 3000 with boxes of 4 gives (250 - 8)
// * 4 = 968 to (500 + 1 + 8) * 4 = 2036.
void KeptSpan(double from, double to, int length, int box, int& begin, int& end) {
  begin = std::max(0, (static_cast<int>(std::floor(from)) / box - FILTER_MARGIN) * box);
  end = std::min(length, (static_cast<int>(std::ceil(to)) / box + 1 + FILTER_MARGIN) * box);
}

}  // namespace

ShrinkPlan PlanShrink(int width, int height, PictureFit fit) {
  ShrinkPlan plan{width, height, 1, 1, 0, 0, width, height};
  // Rounded down, so at least PRESHRINK_SAMPLES kept pixels remain for each frame pixel: 1000
  // across a frame 64 wide gives 1000 / 256 = 3. A small side gives 0, hence the floors of 1
  // below.
  const int wide = width / (PRESHRINK_SAMPLES * W), tall = height / (PRESHRINK_SAMPLES * H);
  switch (fit) {
    case PictureFit::CONTAIN:
      // The side that limits the scale has the larger ratio, and both ways share it.
      plan.fx = plan.fy = std::max({1, wide, tall});
      break;
    case PictureFit::STRETCH:
      plan.fx = std::max(1, wide);
      plan.fy = std::max(1, tall);
      break;
    case PictureFit::COVER: {
      // Only what shows is kept, so a long strip costs no more than a square.
      plan.fx = plan.fy = std::max(1, std::min(wide, tall));
      float s0, t0, s1, t1;
      picture::CoverRegion(width, height, s0, t0, s1, t1);
      // A side up to twice the samples needed stays whole, with the span set at the start.
      if (width > PRESHRINK_SAMPLES * W * 2)
        KeptSpan(s0 * static_cast<double>(width), s1 * static_cast<double>(width), width, plan.fx,
                 plan.x0, plan.x1);
      if (height > PRESHRINK_SAMPLES * H * 2)
        KeptSpan(t0 * static_cast<double>(height), t1 * static_cast<double>(height), height,
                 plan.fy, plan.y0, plan.y1);
      break;
    }
  }
  return plan;
}

ShrinkPlan PlanShrink(int width, int height, PictureFit fit, const Placement& place) {
  if (!place.Moved()) return PlanShrink(width, height, fit);
  ShrinkPlan plan{width, height, 1, 1, 0, 0, width, height};
  const picture::Fitting f = picture::FitPicture(width, height, fit, place);
  // Returning here also keeps the divisions by dest.w and dest.h below from meeting a zero.
  if (f.dest.w == 0 || f.dest.h == 0) {
    plan.x1 = plan.y1 = 1;
    return plan;
  }
  // The source pixels a frame pixel stands for, each way; contain and cover keep the
  // picture's proportions, so they average square boxes.
  const double perX = (f.s1 - f.s0) * static_cast<double>(width) / f.dest.w,
               perY = (f.t1 - f.t0) * static_cast<double>(height) / f.dest.h;
  const auto box = [](double per) {
    return std::max(1, static_cast<int>(per / PRESHRINK_SAMPLES));
  };
  if (fit == PictureFit::STRETCH) {
    plan.fx = box(perX);
    plan.fy = box(perY);
  } else {
    // The finer of the two scales decides, so neither way falls short of samples.
    plan.fx = plan.fy = box(std::min(perX, perY));
  }
  KeptSpan(f.s0 * static_cast<double>(width), f.s1 * static_cast<double>(width), width, plan.fx,
           plan.x0, plan.x1);
  KeptSpan(f.t0 * static_cast<double>(height), f.t1 * static_cast<double>(height), height, plan.fy,
           plan.y0, plan.y1);
  return plan;
}

PictureShrinker::PictureShrinker(const ShrinkPlan& plan)
    : plan_(plan), keptWidth_(plan.KeptWidth()), keptHeight_(plan.KeptHeight()) {
  const size_t n = static_cast<size_t>(keptWidth_) * static_cast<size_t>(keptHeight_);
  // Just one buffer is filled, and Add and Finish tell the mode by whether sums_ is empty.
  if (plan.fx == 1 && plan.fy == 1)
    kept_.assign(n * 4, 0);
  else
    sums_.assign(n * 4, 0);
}

// Give each pixel at most once: when averaging, a repeat is summed again and can push alpha past
// its box's area.
void PictureShrinker::Add(int x, int y, int dx, int dy, int count, const uint8_t* rgba) {
  const bool averaging = !sums_.empty();
  auto add = [&](int px, int py, const uint8_t* p) {
    if (px < plan_.x0 || px >= plan_.x1 || py < plan_.y0 || py >= plan_.y1) return;
    const size_t i = static_cast<size_t>((py - plan_.y0) / plan_.fy) * keptWidth_ +
                     static_cast<size_t>((px - plan_.x0) / plan_.fx);
    if (!averaging) {
      std::copy(p, p + 4, &kept_[i * 4]);
      return;
    }
    uint64_t* sum = &sums_[i * 4];
    // Weighting by alpha keeps the hidden colour of transparent pixels out of the average.
    sum[0] += uint64_t{LINEAR16[p[0]]} * p[3];
    sum[1] += uint64_t{LINEAR16[p[1]]} * p[3];
    sum[2] += uint64_t{LINEAR16[p[2]]} * p[3];
    sum[3] += p[3];
  };
  if (dx > 0 && dy == 0 && averaging && y >= plan_.y0 && y < plan_.y1) {
    // A row, or every dx-th pixel of one (an interlaced pass's): box by box, without a
    // division a pixel.
    uint64_t* row = &sums_[static_cast<size_t>((y - plan_.y0) / plan_.fy) * keptWidth_ * 4];
    // The first pixel at or past x0, rounded up: x = 1, dx = 4 and x0 = 10 give i = 3, at 13.
    int i = x >= plan_.x0 ? 0 : (plan_.x0 - x + dx - 1) / dx;
    while (i < count && x + i * dx < plan_.x1) {
      // Worked out afresh from the position, since a step wider than a box skips some: dx = 8 with
      // fx = 3 lands in boxes 0, 2, 5.
      const int box = (x + i * dx - plan_.x0) / plan_.fx;
      const int end = std::min(plan_.x1, plan_.x0 + (box + 1) * plan_.fx);
      uint64_t r = 0, g = 0, b = 0, a = 0;
      for (; i < count && x + i * dx < end; ++i) {
        const uint8_t* p = rgba + static_cast<size_t>(i) * 4;
        r += uint64_t{LINEAR16[p[0]]} * p[3];
        g += uint64_t{LINEAR16[p[1]]} * p[3];
        b += uint64_t{LINEAR16[p[2]]} * p[3];
        a += p[3];
      }
      uint64_t* sum = row + static_cast<size_t>(box) * 4;
      sum[0] += r, sum[1] += g, sum[2] += b, sum[3] += a;
    }
    return;
  }
  for (int i = 0; i < count; ++i) add(x + i * dx, y + i * dy, rgba + static_cast<size_t>(i) * 4);
}

// Call once, after the last Add: without averaging, the pixels are moved out.
ShrunkPicture PictureShrinker::Finish() {
  ShrunkPicture out{plan_, {}};
  if (sums_.empty()) {
    out.rgba = std::move(kept_);
    return out;
  }
  out.rgba.assign(sums_.size(), 0);
  for (int ky = 0; ky < keptHeight_; ++ky) {
    // The source pixels a kept pixel stands for; those never given count as transparent.
    const int boxH =
        std::min(plan_.y1, plan_.y0 + (ky + 1) * plan_.fy) - (plan_.y0 + ky * plan_.fy);
    for (int kx = 0; kx < keptWidth_; ++kx) {
      const int boxW =
          std::min(plan_.x1, plan_.x0 + (kx + 1) * plan_.fx) - (plan_.x0 + kx * plan_.fx);
      const size_t i = (static_cast<size_t>(ky) * keptWidth_ + kx) * 4;
      const uint64_t* sum = &sums_[i];
      const uint64_t area = static_cast<uint64_t>(boxW) * static_cast<uint64_t>(boxH);
      // With no alpha there is no colour to recover and nothing to divide by; the zeros stay.
      if (sum[3] == 0) continue;
      // Colour is divided by the alpha gathered, alpha by the box's area: two opaque white pixels
      // in a 2 x 2 box stay white, with alpha (510 + 2) / 4 = 128.
      for (int c = 0; c < 3; ++c)
        out.rgba[i + c] = ToSrgb(static_cast<uint32_t>((sum[c] + sum[3] / 2) / sum[3]));
      out.rgba[i + 3] = static_cast<uint8_t>((sum[3] + area / 2) / area);
    }
  }
  return out;
}

namespace picture {

void FitToKept(const ShrinkPlan& plan, Fitting& f) {
  if (plan.Whole()) return;
  // Counted in full boxes, even where the last is cut short: 10 pixels in boxes of 4 span 12, so
  // an end at 1 becomes 10 / 12.
  const double spanX = static_cast<double>(plan.KeptWidth()) * plan.fx,
               spanY = static_cast<double>(plan.KeptHeight()) * plan.fy;
  f.s0 = static_cast<float>((f.s0 * static_cast<double>(plan.width) - plan.x0) / spanX);
  f.s1 = static_cast<float>((f.s1 * static_cast<double>(plan.width) - plan.x0) / spanX);
  f.t0 = static_cast<float>((f.t0 * static_cast<double>(plan.height) - plan.y0) / spanY);
  f.t1 = static_cast<float>((f.t1 * static_cast<double>(plan.height) - plan.y0) / spanY);
}

}  // namespace picture
