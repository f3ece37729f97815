// The automatic choice: what kind of picture this is, and so how it becomes one bit a pixel.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "picture/picture_area.h"

// How a picture is read, when one is asked for by name; AUTO lets the picture decide.
enum class ReadAs {
  AUTO,
  PHOTO,  // diffused (the ordered matrix for an animation)
  ART,    // the subject lit and its ground, or transparent field, unlit
  LINES,  // dark lines (or shapes) on light paper: the dark lit
  TEXT,   // two tones: a threshold between them, the light lit
};

// What the automatic choice made of a picture, for a front end to say.
struct ConvertChoice {
  enum Kind {
    AS_ASKED,   // a dithering, or none, was asked for
    TWO_TONE,   // art of two tones (a logo, text): a threshold between them, the light lit
    PHOTO,      // error diffusion in a tone space, refined as the eye sees it
    ANIMATION,  // a threshold matrix, frame after frame alike (art on a field: refined)
    LINES,      // line art on light paper: its lines lit (`inverted`)
    ART,        // art on a transparent field: the art lit, the field unlit
  } kind = AS_ASKED;
  bool inverted = false;   // a drawing on light paper: its dark lines lit
  bool stretched = false;  // its levels stretched to the whole range (levels)
  int threshold = 128;     // TWO_TONE, LINES, ART of two tones: the sRGB lightness that splits
  // ART: the art's pixels are those at least this opaque (0 to 1); of art of two tones
  // (`split`), only those of its own lightness on its larger tone's side of `threshold`,
  // below it when `darkArt`.
  float opaque = 0.5f;
  bool split = false, darkArt = false;
  // TWO_TONE of light art on a dark ground (its lesser tone the light one, the one lit): the
  // light of the ground and of the art, by which each pixel's share of art is read, for the
  // rims of its solid parts as art lit on a transparent field has them (-1: not so).
  float ground = -1, ink = -1;
  // LINES: the light, and ART lit whole: the coverage, that a line a quarter of a frame pixel
  // wide reaches (-1: none). Thin lines, or a small drawing, that would come out nearly dark
  // have the threshold moved toward it, step by step, until they do not: their faint strokes
  // lit too (`faintLit`).
  float faint = -1;
  bool faintLit = false;
  // ART lit whole, of one mid tone (neither dark nor light): the share of its pixels lit, its
  // tone's sRGB lightness over 255, in Bayer's pattern (-1: lit whole). Raised if it would
  // leave the frame nearly dark.
  float shade = -1;
  // PHOTO: shaded art on a transparent field, toned and diffused as a photograph is.
  // ANIMATION: shaded art on a transparent field, its own light kept and the matrix's frame
  // refined as the eye sees it.
  bool onField = false;
  // PHOTO: a drawing on white paper (not thin lines), of two tones or shaded: its paper stays
  // lit whole however it is diffused, its ink keeps its own shade and its strokes their
  // width, and its frame is refined from Bayer's even matrix rather than the diffusion.
  bool onPaper = false;
  // The darkest and the lightest sRGB lightness of the picture's pixels that are not wholly
  // transparent, as converted (toned, inverted), with or without the automatic choice; both
  // -1 when every pixel is transparent. What helps a blank frame follows from them.
  int darkest = -1, lightest = -1;
  bool transparent = false;  // every pixel of the picture wholly transparent
  // No part of the picture lies in the frame: placed (zoomed, moved) wholly out of it. Nothing
  // of it was read, so it is neither transparent nor dark.
  bool outside = false;
  bool coloured = false;  // its colours of like lightness kept apart (KeepColourContrast)
};

// The reading said in a few words, for the listing and the preview: "a photograph:
// diffused", "line art: lines lit", "two tones: threshold at 142".
std::string DescribeChoice(const ConvertChoice& choice);

// A reading's name ("auto", "photo", "art", "lines", "text"), as the request's table gives it.
const char* ReadingName(ReadAs reading);

namespace picture {

// The choice for a picture's light (64 x 48, linear, composited over black) and its coverage
// `alpha` (0 to 1), judged on its own part of the frame `dest`. `mayInvert`: a drawing on
// light paper may have its dark lines lit; `animation`: a frame of an animation, which must
// keep what does not move still; `reading`: the reading asked for, or AUTO; `coloured`: its
// colours of like lightness were kept apart (KeepColourContrast), so that its light is a
// colour's stand-in rather than its own.
ConvertChoice Classify(const std::vector<float>& light, const std::vector<float>& alpha, Rect dest,
                       bool mayInvert, bool animation, ReadAs reading = ReadAs::AUTO,
                       bool coloured = false);

}  // namespace picture
