// Text drawn into a frame with a bitmap font: the misc-fixed family (5 x 7 to 9 x 15), read
// from Debian's xfonts-base when the program is built, so the command line and the page
// draw the same pixels. Each character is a cell of the font's width and height; lines are
// wrapped at spaces where they do not fit the frame's 64 pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "firmware/frame_format.h"

struct BitmapFont {
  const char* name;  // "6x13"
  int width, height;
  const uint16_t* rows;  // `height` rows a character, the leftmost pixel the top bit
};

// The fonts, smallest first; FONT_DEFAULT names the one used when none is asked for.
std::span<const BitmapFont> Fonts();
inline constexpr const char* FONT_DEFAULT = "6x13";
const BitmapFont* FontByName(std::string_view name);

enum class TextAlign { LEFT, CENTRE, RIGHT };

// How drawn text stands out from what is under it: a one-pixel dark outline around each
// character's pixels, nothing (its pixels lit, the rest left as it is), or a dark box behind
// each line.
enum class TextOutline { OUTLINE, NONE, BOX };

struct TextOptions {
  std::string font = FONT_DEFAULT;
  TextAlign align = TextAlign::CENTRE;
  // Where the text goes: without a place, its lines are centred top to bottom and aligned
  // within the frame's width. With one, the first line's top is at y and each line starts
  // at x (left), is centred on x (centre) or ends at x (right); words that would not show
  // whole there are refused, saying where they would.
  bool placed = false;
  int x = 0, y = 0;
  // Placed words may go past the frame's edges on purpose (an effect moving them in or out
  // of view): what falls outside is then cut, and nothing refused for it.
  bool pastEdges = false;
  // Without a place: the lines at the frame's foot (their last row the frame's last) rather
  // than centred top to bottom.
  bool atFoot = false;
  TextOutline outline = TextOutline::OUTLINE;
};

// Draws the text (UTF-8; a line feed starts a new line) lit into `frame`, outlined as asked:
// with an outline or a box, every pixel of a character is lit and every pixel of its outline
// (the pixels beside or at a corner of it that are not its own) or box dark, whatever the
// frame held; the rest is left as it is. Refused: text that is empty, not UTF-8, or has a
// character outside the fonts (ASCII and Latin-1); a word longer than a line, naming the
// fonts whose line holds it; unless placed, text whose lines do not fit the frame's
// height, saying what would; and, placed, words that would not show whole (a lit pixel of
// theirs outside the frame), saying where they would, unless they may go past its edges.
Result<PackedFrame> DrawText(const PackedFrame& frame, std::string_view text,
                             const TextOptions& options);

// Part of the text, as it is being typed: the lines laid out as for the whole text, and of
// them only the first `count` characters (spaces not counted) or words drawn, in reading
// order; with `cursor`, the font's underscore in the cell after the last one drawn (in the
// first character's cell when none is). Refused as DrawText refuses the whole text.
struct TextPart {
  size_t count = SIZE_MAX;
  bool words = false;
  bool cursor = false;
};
Result<PackedFrame> DrawTextPart(const PackedFrame& frame, std::string_view text,
                                 const TextOptions& options, const TextPart& part);

// How many characters (spaces and line feeds not counted) or words the text has, as
// DrawTextPart counts them; refused where the text is not UTF-8 or has no glyph.
Result<size_t> TextPartCount(std::string_view text, bool words);
