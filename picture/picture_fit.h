// Where a picture goes in the 64 x 48 frame, and which part of it shows.
#pragma once

#include "picture/picture_area.h"

enum class PictureFit {
  CONTAIN,  // the whole picture, centred; the rest unlit
  COVER,    // fills the frame; the overflow is cut off evenly on both sides
  STRETCH,  // the picture's width to 64 and height to 48
};

// Where the fitted picture is then put: zoomed about the frame's centre by `zoom` percent
// (100 the fit's own size) and moved right and down by x and y frame pixels. What falls
// outside the frame is cut; what is left uncovered is unlit.
struct Placement {
  int zoom = 100;
  int x = 0, y = 0;
  bool Moved() const { return zoom != 100 || x != 0 || y != 0; }
};

namespace picture {

// A picture of width x height under a fit: the part of the frame it fills, and the part of
// the picture shown there, [s0, s1) x [t0, t1) as fractions of its sides.
struct Fitting {
  Rect dest;
  float s0 = 0, t0 = 0, s1 = 1, t1 = 1;
};
Fitting FitPicture(int width, int height, PictureFit fit);
// The same, the fitted picture then placed; `dest` is empty (w or h 0) when none of it shows.
Fitting FitPicture(int width, int height, PictureFit fit, const Placement& place);

// The part of the picture that cover keeps, as fractions of its sides.
void CoverRegion(int width, int height, float& s0, float& t0, float& s1, float& t1);

}  // namespace picture
