// The automatic choice: what kind of picture this is, and so how it becomes one bit a pixel.
#pragma once

#include <vector>

#include "picture/picture_area.h"

// What the automatic choice made of a picture, for a front end to say.
struct ConvertChoice {
  enum Kind {
    AS_ASKED,   // a dithering, or none, was asked for
    TWO_TONE,   // art of two tones (a logo, a drawing, text): a threshold between them
    PHOTO,      // error diffusion in a tone space, refined as the eye sees it
    ANIMATION,  // the blue-noise matrix, frame after frame alike
  } kind = AS_ASKED;
  bool inverted = false;   // a drawing on light paper: its dark lines lit
  bool stretched = false;  // its levels stretched to the whole range (levels)
  int threshold = 128;     // TWO_TONE: the sRGB lightness at or above which a pixel is lit
};

namespace picture {

// The choice for a picture's light (64 x 48, linear, composited over black), judged on its
// own part of the frame `dest`. `mayInvert`: a drawing on light paper may have its dark lines
// lit; `animation`: a frame of an animation, which must keep what does not move still.
ConvertChoice Classify(const std::vector<float>& light, Rect dest, bool mayInvert, bool animation);

}  // namespace picture
