// Text drawn into a frame with a bitmap font: the misc-fixed family (5 x 7 to 9 x 15), read
// from Debian's xfonts-base when the program is built, or a font file an owner gives, read
// the same way (fonts/font_file.h), so the command line and the page draw the same pixels.
// Each character is a cell of the font's width and height (a font file's letters each move
// the pen their own width); lines are wrapped at spaces where they do not fit the frame's 64
// pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "firmware/frame_format.h"

// The characters a font's table has, in its order: ASCII's printable ones (32 to 126), then
// Latin-1's (160 to 255); -1 for any other.
inline constexpr int FONT_GLYPHS = 95 + 96;
inline constexpr int FONT_CELL_MAX = 32;  // a cell's widest, the bits of a row
inline constexpr int GlyphIndex(char32_t c) {
  return c >= 32 && c <= 126    ? static_cast<int>(c - 32)
         : c >= 160 && c <= 255 ? static_cast<int>(c - 160 + 95)
                                : -1;
}
// The pixel sizes a font file may be drawn at (TextOptions::fontSize).
inline constexpr int FONT_SIZE_MIN = 4, FONT_SIZE_MAX = 32;

struct BitmapFont {
  const char* name;  // "6x13"
  int width, height;
  // `height` rows a character, FONT_GLYPHS characters, the leftmost pixel the top bit.
  const uint32_t* rows;
  // For each character, whether the font has a glyph for it; none: it has them all.
  const uint8_t* present = nullptr;
  // For each character, how far it moves the pen; none: a cell's width, every one.
  const uint8_t* advance = nullptr;
};

// A font read from a file (fonts/font_file.h): its table, owned, and the font it makes.
struct FontFile {
  std::string name;  // the file's name, as a front end shows it
  int width = 0, height = 0;
  std::vector<uint32_t> rows;
  std::vector<uint8_t> present, advance;
  BitmapFont Font() const {
    return {name.c_str(), width, height, rows.data(), present.data(), advance.data()};
  }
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
  // One of Fonts() by name, or a font file's name; `file`, where a front end read that file,
  // is the font drawn in.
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
  // A TrueType or OpenType font file is drawn at this many pixels to the em; a bitmap one at
  // the size it has nearest to it.
  int fontSize = 12;
  std::shared_ptr<const FontFile> file = nullptr;
};

// Draws the text (UTF-8; a line feed starts a new line) lit into `frame`, outlined as asked:
// with an outline or a box, every pixel of a character is lit and every pixel of its outline
// (the pixels beside or at a corner of it that are not its own) or box dark, whatever the
// frame held; the rest is left as it is. Refused: text that is empty, not UTF-8, or has a
// character outside the fonts (ASCII and Latin-1) or one a font file has no glyph for; a word
// longer than a line, naming the fonts whose line holds it; unless placed, text whose lines do not
// fit the frame's height, saying what would; and, placed, words that would not show whole (a lit
// pixel of theirs outside the frame), saying where they would, unless they may go past its edges.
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
