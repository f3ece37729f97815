// The refinement of a photograph's frame by direct binary search, as an eye at a distance
// sees the screen.
#pragma once

#include <vector>

#include "firmware/frame_format.h"
#include "picture/picture_area.h"

namespace picture {

// Each pixel of `dest` is flipped, or swapped with a neighbour, where that brings the frame
// as the eye sees it (blurred, in L*) nearer to the picture's linear `light` (64 x 48) seen
// the same way; pass after pass, until none helps.
void Refine(PackedFrame& frame, const std::vector<float>& light, Rect dest);

}  // namespace picture
