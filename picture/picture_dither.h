// A picture's light (64 x 48, linear, 0 to 1, rows top-down) brought to one bit a pixel: by a
// threshold, a threshold matrix or error diffusion.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "firmware/frame_format.h"
#include "picture/picture_area.h"

namespace picture {

// Lit where the light reaches `split`.
void Threshold(PackedFrame& frame, const std::vector<float>& light, float split);

// Lit where the light is below `split`, within `dest`, and not wholly transparent in the
// fitted `rgba` (64 x 48, four bytes a pixel): a drawing's dark lines, not its paper.
void ThresholdBelow(PackedFrame& frame, const std::vector<float>& light, float split, Rect dest,
                    std::span<const uint8_t> rgba);

// Art on a transparent field: lit where the coverage `alpha` (0 to 1) reaches `opaque`, and,
// when `split`, the pixel's own light (its light over its coverage) is on the art's side of
// `threshold`: below it when `below`, at or above it otherwise.
void ThresholdArt(PackedFrame& frame, const std::vector<float>& light,
                  const std::vector<float>& alpha, float opaque, bool split, float threshold,
                  bool below);

// A lit shape on an unlit field looks larger than it is, its light spreading into the dark
// around it: of the lit pixels within two of a solid part's core (a pixel whose eight
// neighbours and itself are all covered `solid` or more), those covered less than `rim` are
// unlit; `coverage` is each pixel's share of the shape, 0 to 1. A stroke too thin to have a
// core keeps every pixel.
void TrimRims(PackedFrame& frame, const std::vector<float>& coverage, float solid, float rim);

// Art on a transparent field whose dark parts come out unlit would be lost against the unlit
// field: each pixel of the art (covered `opaque` or more by `coverage`) that is unlit and has
// one of its four neighbours within `dest` on the field (covered less) is lit, an outline
// where a dark part meets the field. Says how many were lit.
int OutlineArt(PackedFrame& frame, const std::vector<float>& coverage, float opaque, Rect dest);

// Of the pixels lit in `wider` and not in `lines`, only those beside a pixel lit in `lines`
// in their own row (left or right of it) stay lit: a line widened, not lengthened above or
// below its ends nor sprinkled apart from it. `wider` becomes the result.
void WidenInRows(PackedFrame& wider, const PackedFrame& lines);

// Of the lit pixels, those where Bayer's matrix is below `share` (0 to 1) stay lit: a lit
// shape filled with the even pattern of a shade.
void KeepPattern(PackedFrame& frame, float share);

// Bayer's 8 x 8 matrix, on linear light.
void OrderedBayer(PackedFrame& frame, const std::vector<float>& light);

// The blue-noise matrix, on linear light: each pixel by its own threshold, so a pixel whose
// picture does not change stays as it was.
void OrderedBlueNoise(PackedFrame& frame, const std::vector<float>& light);

enum class Diffusion {
  FLOYD_STEINBERG,  // 7/16, 3/16, 5/16, 1/16 of the error to the neighbours ahead
  ATKINSON,         // 1/8 to six neighbours ahead, the rest dropped
};

// Error diffusion of `values` (consumed: the error is spread into it), lit at 0.5 and above.
// Row by row, left to right; `serpentine`, each row the other way from the one before, so
// that the error does not drift to one side.
// `clean`: a pixel whose own value (before any error reached it) is within `clean` of 0 or of
// 1 comes out unlit or lit as it is, and takes in the error that reached it rather than pass
// it on: a black or a white part of a picture stays clean beside its mid tones.
void Diffuse(PackedFrame& frame, std::vector<float>& values, Diffusion kind, bool serpentine,
             float clean = 0);

}  // namespace picture
