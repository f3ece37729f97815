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
    f.dest.w = std::clamp(static_cast<int>(std::lround(width * scale)), 1, W);
    f.dest.h = std::clamp(static_cast<int>(std::lround(height * scale)), 1, H);
    f.dest.x = (W - f.dest.w) / 2;
    f.dest.y = (H - f.dest.h) / 2;
  } else if (fit == PictureFit::COVER) {
    CoverRegion(width, height, f.s0, f.t0, f.s1, f.t1);
  }
  return f;
}

}  // namespace picture
