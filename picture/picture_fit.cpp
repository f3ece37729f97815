/*
 * Works out which rectangle of the 64 x 48 frame a picture fills under a fit, and which fraction
 * of the picture shows in it; no pixel is read or drawn here. Contain shrinks the rectangle, cover
 * narrows the fractions through CoverRegion, and stretch leaves both at their full extent. A
 * placement starts from that result, zooms and moves the whole picture's edges, then cuts them to
 * the frame. Width and height must be above zero, since the scales divide by them.
 */
#include "picture/picture_fit.h"

#include <algorithm>
#include <cmath>

#include "firmware/frame_format.h"

namespace picture {

namespace {
constexpr int W = FRAME_WIDTH, H = FRAME_HEIGHT;
}  // namespace

void CoverRegion(int width, int height, float& s0, float& t0, float& s1, float& t1) {
  const double sx = static_cast<double>(W) / width, sy = static_cast<double>(H) / height;
  // The larger scale fills both sides, and the side that overflows is cut: 128 x 48 scales by 1,
  // keeps half its width and shows s from 0.25 to 0.75.
  const double scale = std::max(sx, sy);
  const double keepW = std::min(1.0, W / (width * scale)),
               keepH = std::min(1.0, H / (height * scale));
  s0 = static_cast<float>((1 - keepW) / 2);
  s1 = static_cast<float>((1 + keepW) / 2);
  t0 = static_cast<float>((1 - keepH) / 2);
  t1 = static_cast<float>((1 + keepH) / 2);
}

Fitting FitPicture(int width, int height, PictureFit fit) {
  Fitting f{{0, 0, W, H}};
  const double sx = static_cast<double>(W) / width, sy = static_cast<double>(H) / height;
  if (fit == PictureFit::CONTAIN) {
    const double scale = std::min(sx, sy);
    // A very long picture keeps at least one row: 6400 x 10 scales by 0.01, and its height of 0.1
    // would round to 0.
    f.dest.w = std::clamp(static_cast<int>(std::lround(width * scale)), 1, W);
    f.dest.h = std::clamp(static_cast<int>(std::lround(height * scale)), 1, H);
    f.dest.x = (W - f.dest.w) / 2;
    f.dest.y = (H - f.dest.h) / 2;
  } else if (fit == PictureFit::COVER) {
    CoverRegion(width, height, f.s0, f.t0, f.s1, f.t1);
  }
  return f;
}

Fitting FitPicture(int width, int height, PictureFit fit, const Placement& place) {
  Fitting f = FitPicture(width, height, fit);
  if (!place.Moved()) return f;
  // The whole picture's extent in the frame under the fit, [l, r) x [t, b), in frame pixels.
  double l = 0, t = 0, r = W, b = H;
  if (fit == PictureFit::CONTAIN) {
    l = f.dest.x, t = f.dest.y, r = f.dest.x + f.dest.w, b = f.dest.y + f.dest.h;
  } else if (fit == PictureFit::COVER) {
    const double scale = std::max(static_cast<double>(W) / width, static_cast<double>(H) / height);
    l = (W - width * scale) / 2, r = l + width * scale;
    t = (H - height * scale) / 2, b = t + height * scale;
  }
  // Zoomed about the frame's centre, then moved.
  const double z = place.zoom / 100.0, cx = W / 2.0, cy = H / 2.0;
  l = cx + (l - cx) * z + place.x, r = cx + (r - cx) * z + place.x;
  t = cy + (t - cy) * z + place.y, b = cy + (b - cy) * z + place.y;
  // The frame pixels it covers, and the part of the picture they show.
  const auto pixel = [](double v, int side) {
    return static_cast<int>(std::clamp(std::round(v), 0.0, static_cast<double>(side)));
  };
  const int x0 = pixel(l, W), x1 = pixel(r, W), y0 = pixel(t, H), y1 = pixel(b, H);
  if (x1 <= x0 || y1 <= y0) {
    f.dest = {0, 0, 0, 0};
    f.s0 = f.t0 = 0, f.s1 = f.t1 = 1;
    return f;
  }
  f.dest = {x0, y0, x1 - x0, y1 - y0};
  const auto fraction = [](double v, double from, double to) {
    return static_cast<float>(std::clamp((v - from) / (to - from), 0.0, 1.0));
  };
  // Measured from the rounded, cut edges: 64 x 48 at zoom 200 spans -32 to 96, so s runs from 0.25
  // to 0.75.
  f.s0 = fraction(x0, l, r), f.s1 = fraction(x1, l, r);
  f.t0 = fraction(y0, t, b), f.t1 = fraction(y1, t, b);
  return f;
}

}  // namespace picture
