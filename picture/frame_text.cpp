// Text into a frame: UTF-8 to characters, wrapping to the frame's width, and each
// character's cell copied lit from the font's table.
#include "picture/frame_text.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "base/characters.h"

namespace {

#include "font_table.inc"

constexpr uint32_t LEFTMOST = 0x80000000u;

// How far a character moves the pen: a cell's width, or in a font file its own advance.
int Advance(const BitmapFont& font, char32_t c) {
  return font.advance ? font.advance[GlyphIndex(c)] : font.width;
}
int WidthOf(const BitmapFont& font, std::u32string_view text) {
  int width = 0;
  for (const char32_t c : text) width += Advance(font, c);
  return width;
}

// U+0041, U+1F600: four hex digits at least, and as many as a character beyond them needs.
std::string Hex(char32_t c) {
  static const char* digits = "0123456789ABCDEF";
  int top = 12;
  while (top < 28 && (c >> (top + 4)) != 0) top += 4;
  std::string s;
  for (int shift = top; shift >= 0; shift -= 4) s += digits[(c >> shift) & 0xF];
  return "U+" + s;
}

// UTF-8 to characters; refused where it is not UTF-8 or a character has no glyph (in the
// table, or, given a font, in it).
Result<std::u32string> Characters(std::string_view text, const BitmapFont* font = nullptr) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) >= text.size())
      return Refuse("the text is not UTF-8 (byte " + std::to_string(i + 1) + ")");
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
      if ((next & 0xC0) != 0x80)
        return Refuse("the text is not UTF-8 (byte " + std::to_string(i + 1) + ")");
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms and surrogates are not UTF-8 either.
    static constexpr char32_t LEAST[] = {0, 0x80, 0x800, 0x10000};
    if (c < LEAST[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      return Refuse("the text is not UTF-8 (byte " + std::to_string(i + 1) + ")");
    if (c == '\t') c = ' ';
    if (c != '\n' && GlyphIndex(c) < 0) {
      // One that prints nothing is named by its code point alone.
      std::string shown =
          PrintsNothing(c) ? "" : std::string(text.substr(i, static_cast<size_t>(extra) + 1)) + " ";
      return Refuse("the character " + shown + "(" + Hex(c) +
                    ") is not in the fonts, which have ASCII and Latin-1");
    }
    if (c != '\n' && c != ' ' && font && font->present && !font->present[GlyphIndex(c)]) {
      std::string shown =
          PrintsNothing(c) ? "" : std::string(text.substr(i, static_cast<size_t>(extra) + 1)) + " ";
      return Refuse("the font " + std::string(font->name) + " has no glyph for the letter " +
                    shown + "(" + Hex(c) + ")");
    }
    out += c;
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

// The widest word of the text in the font (a run of characters between spaces and line
// feeds), as [at, at + length), and its width.
struct Word {
  size_t at = 0, length = 0;
  int width = 0;
};
Word WidestWord(const std::u32string& text, const BitmapFont& font) {
  Word widest;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find_first_of(U" \n", at), text.size());
    const int width = WidthOf(font, std::u32string_view(text).substr(at, end - at));
    if (width > widest.width) widest = {at, end - at, width};
    at = end + 1;
  }
  return widest;
}

std::string Utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The lines of the text, wrapped at spaces to the frame's width in the font; a word wider
// than a line (refused before this is asked) would be cut at the line's end. A run of spaces
// between words is kept within a line and dropped where a line breaks. Each character is looked at
// a bounded number of times, so a pasted book is refused as fast as it is read.
std::vector<std::u32string> Wrap(const std::u32string& text, const BitmapFont& font) {
  std::vector<std::u32string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(U'\n', start);
    if (end == std::u32string::npos) end = text.size();
    size_t at = start;  // what is left of the paragraph: [at, end)
    while (true) {
      // The characters from `at` that fit a line.
      size_t columns = 0;
      for (int width = 0; at + columns < end;) {
        width += Advance(font, text[at + columns]);
        if (width > FRAME_WIDTH) break;
        ++columns;
      }
      if (at + columns >= end) break;
      size_t cut = std::u32string::npos;
      for (size_t k = at + columns; k > at; --k)
        if (text[k] == U' ') {
          cut = k;
          break;
        }
      size_t next;
      if (cut == std::u32string::npos) {
        cut = next = at + std::max<size_t>(columns, 1);  // no space to break at: the word is cut
      } else {
        next = cut;
        while (cut > at && text[cut - 1] == U' ') --cut;
        while (next < end && text[next] == U' ') ++next;
      }
      lines.push_back(text.substr(at, cut - at));
      at = next;
    }
    lines.push_back(text.substr(at, end - at));
    start = end + 1;
  }
  return lines;
}

// Whether placed lines light no pixel outside the frame. Where they would, the refusal says
// at which edges, and the places (x from, to; y from, to) where they would show whole.
template <typename LeftOf>
Result<> ShowsWhole(const std::vector<std::u32string>& lines, const BitmapFont& font,
                    const TextOptions& options, LeftOf leftOf) {
  // Each glyph's lit columns and rows, found once (a pasted book is judged as fast as read).
  struct Ink {
    int c0 = INT_MAX, c1 = INT_MIN, r0 = INT_MAX, r1 = INT_MIN;
  };
  std::vector<Ink> inks(static_cast<size_t>(GlyphIndex(255)) + 1);
  for (size_t g = 0; g < inks.size(); ++g) {
    const uint32_t* rows = font.rows + g * static_cast<size_t>(font.height);
    for (int r = 0; r < font.height; ++r)
      for (int c = 0; c < font.width; ++c)
        if (rows[r] & (LEFTMOST >> c))
          inks[g] = {std::min(inks[g].c0, c), std::max(inks[g].c1, c), std::min(inks[g].r0, r),
                     std::max(inks[g].r1, r)};
  }
  // The lit pixels' box, from the place given: its left and right, top and bottom.
  int x0 = INT_MAX, x1 = INT_MIN, y0 = INT_MAX, y1 = INT_MIN;
  for (size_t l = 0; l < lines.size(); ++l) {
    const int left = leftOf(lines[l]) - options.x;
    const int top = static_cast<int>(l) * font.height;
    int pen = left;
    for (const char32_t c : lines[l]) {
      const int x = pen;
      pen += Advance(font, c);
      const Ink& ink = inks[static_cast<size_t>(GlyphIndex(c))];
      if (ink.c0 > ink.c1) continue;  // a space
      x0 = std::min(x0, x + ink.c0), x1 = std::max(x1, x + ink.c1);
      y0 = std::min(y0, top + ink.r0), y1 = std::max(y1, top + ink.r1);
    }
  }
  if (x0 > x1) return {};  // nothing lit
  std::vector<std::string> edges;
  if (options.x + x0 < 0) edges.push_back("left");
  if (options.x + x1 >= FRAME_WIDTH) edges.push_back("right");
  if (options.y + y0 < 0) edges.push_back("top");
  if (options.y + y1 >= FRAME_HEIGHT) edges.push_back("bottom");
  if (edges.empty()) return {};
  const char* how = options.align == TextAlign::LEFT     ? "starting there"
                    : options.align == TextAlign::CENTRE ? "centred there"
                                                         : "ending there";
  std::string at;
  for (size_t i = 0; i < edges.size(); ++i)
    at += (i == 0 ? "" : i + 1 == edges.size() ? " and " : ", ") + edges[i];
  const std::string cut =
      "the words placed at " + std::to_string(options.x) + "," + std::to_string(options.y) + ", " +
      how + ", would be cut at the frame's " + at + (edges.size() == 1 ? " edge" : " edges");
  if (y1 - y0 >= FRAME_HEIGHT)
    return Refuse(cut + ": their " + std::to_string(lines.size()) + " lines of " + font.name +
                  " are taller than the frame; fewer words, or a smaller font");
  // Where they show whole, within the places there are (the frame's pixels).
  const int fromX = std::max(0, -x0), toX = std::min(FRAME_WIDTH - 1, FRAME_WIDTH - 1 - x1);
  const int fromY = std::max(0, -y0), toY = std::min(FRAME_HEIGHT - 1, FRAME_HEIGHT - 1 - y1);
  if (fromX > toX || fromY > toY)
    return Refuse(cut + ": no place shows them whole; fewer words, or a smaller font");
  return Refuse(cut + "; they show whole at x from " + std::to_string(fromX) + " to " +
                std::to_string(toX) + " and y from " + std::to_string(fromY) + " to " +
                std::to_string(toY));
}

}  // namespace

std::span<const BitmapFont> Fonts() { return FONTS; }

const BitmapFont* FontByName(std::string_view name) {
  for (const BitmapFont& f : FONTS)
    if (name == f.name) return &f;
  return nullptr;
}

Result<PackedFrame> DrawText(const PackedFrame& frame, std::string_view text,
                             const TextOptions& options) {
  return DrawTextPart(frame, text, options, {});
}

Result<size_t> TextPartCount(std::string_view text, bool words) {
  auto characters = Characters(text);
  if (!characters) return characters.refusal();
  size_t count = 0;
  bool inWord = false;
  for (const char32_t c : *characters) {
    const bool blank = c == U' ' || c == U'\n';
    if (!blank && (!words || !inWord)) ++count;
    inWord = !blank;
  }
  return count;
}

Result<PackedFrame> DrawTextPart(const PackedFrame& frame, std::string_view text,
                                 const TextOptions& options, const TextPart& part) {
  const BitmapFont fileFont = options.file ? options.file->Font() : BitmapFont{};
  const BitmapFont* font = options.file ? &fileFont : FontByName(options.font);
  if (!font) {
    std::string names;
    for (const BitmapFont& f : FONTS) names += std::string(names.empty() ? "" : ", ") + f.name;
    return Refuse("no font is named " + options.font + " (there are " + names + ")");
  }
  auto characters = Characters(text, font);
  if (!characters) return characters.refusal();
  if (characters->find_first_not_of(U" \n") == std::u32string::npos)
    return Refuse("no text to draw");
  // A cell font's line holds this many characters; a font file's letters each take their own.
  const size_t columns = static_cast<size_t>(FRAME_WIDTH / font->width);
  // A word is never cut: one wider than a line is refused, with the fonts that hold it.
  if (const Word word = WidestWord(*characters, *font); word.width > FRAME_WIDTH) {
    std::string holding;
    for (const BitmapFont& f : FONTS)
      if (static_cast<size_t>(FRAME_WIDTH / f.width) >= word.length)
        holding += std::string(holding.empty() ? "" : ", ") + f.name + " (" +
                   std::to_string(FRAME_WIDTH / f.width) + ")";
    // A word pasted by mistake is named by its start and its end, as every long value is.
    std::u32string_view shown = std::u32string_view(*characters).substr(word.at, word.length);
    const std::string quoted =
        shown.size() > 24 ? Utf8(shown.substr(0, 12)) + "…" + Utf8(shown.substr(shown.size() - 8))
                          : Utf8(shown);
    const std::string wide =
        font->advance ? " is " + std::to_string(word.width) + " pixels wide in " + font->name +
                            ", and a line " + std::to_string(FRAME_WIDTH)
                      : " has " + std::to_string(word.length) + " characters, and a line of " +
                            font->name + " holds " + std::to_string(columns);
    return Refuse("the word \"" + quoted + "\"" + wide + ": " +
                  (holding.empty() ? std::string("no font's line holds it; a shorter word")
                                   : "a font whose line holds it: " + holding));
  }
  std::vector<std::u32string> lines = Wrap(*characters, *font);
  const int height = static_cast<int>(lines.size()) * font->height;
  if (!options.placed && height > FRAME_HEIGHT) {
    const int fit = FRAME_HEIGHT / font->height;
    std::string smaller;
    for (const BitmapFont& f : FONTS)
      if (f.height < font->height && Wrap(*characters, f).size() * static_cast<size_t>(f.height) <=
                                         static_cast<size_t>(FRAME_HEIGHT))
        smaller = f.name;
    return Refuse(
        "the text takes " + std::to_string(lines.size()) + " lines" +
        (font->advance ? "" : " of " + std::to_string(columns) + " characters") + " in " +
        font->name + ", and " + std::to_string(fit) + " fit the frame: " +
        (smaller.empty() ? std::string("fewer words") : "fewer words, or the font " + smaller));
  }
  // Each line's left edge, from where the text is placed or aligned.
  const int top = options.placed   ? options.y
                  : options.atFoot ? FRAME_HEIGHT - height
                                   : (FRAME_HEIGHT - height) / 2;
  const auto leftOf = [&](const std::u32string& line) {
    const int width = WidthOf(*font, line);
    if (options.placed)
      return options.align == TextAlign::LEFT     ? options.x
             : options.align == TextAlign::CENTRE ? options.x - width / 2
                                                  : options.x + 1 - width;
    return options.align == TextAlign::LEFT     ? 0
           : options.align == TextAlign::CENTRE ? (FRAME_WIDTH - width) / 2
                                                : FRAME_WIDTH - width;
  };
  // A word is never cut at the frame's edge either: placed words show whole, or are refused.
  if (options.placed && !options.pastEdges)
    if (auto whole = ShowsWhole(lines, *font, options, leftOf); !whole) return whole.refusal();
  // Each character's lit pixels, in and around the frame (a border of one pixel, for the
  // outline of a character just outside it), and the boxes behind the lines.
  constexpr int MW = FRAME_WIDTH + 2, MH = FRAME_HEIGHT + 2;
  std::vector<uint8_t> lit(static_cast<size_t>(MW) * MH, 0);
  std::vector<uint8_t> dark(static_cast<size_t>(MW) * MH, 0);
  const auto mark = [&](std::vector<uint8_t>& mask, int x, int y) {
    if (x >= -1 && x <= FRAME_WIDTH && y >= -1 && y <= FRAME_HEIGHT)
      mask[static_cast<size_t>(y + 1) * MW + static_cast<size_t>(x + 1)] = 1;
  };
  const auto drawGlyph = [&](char32_t glyph, int x0, int y0) {
    const uint32_t* rows =
        font->rows + static_cast<size_t>(GlyphIndex(glyph)) * static_cast<size_t>(font->height);
    for (int r = 0; r < font->height; ++r)
      for (int c = 0; c < font->width; ++c)
        if (rows[r] & (LEFTMOST >> c)) mark(lit, x0 + c, y0 + r);
  };
  // The characters (or words) met so far, and where the cursor goes: in the cell after the
  // last one drawn, or the first character's when none is.
  size_t counted = 0;
  std::optional<std::pair<int, int>> afterLast, first;
  for (size_t l = 0; l < lines.size(); ++l) {
    const int width = WidthOf(*font, lines[l]);
    const int left = leftOf(lines[l]);
    const int y0 = top + static_cast<int>(l) * font->height;
    if (y0 > FRAME_HEIGHT) break;         // placed text: the rest is below the frame
    if (y0 + font->height < 0) continue;  // or this line above it
    if (options.outline == TextOutline::BOX && !lines[l].empty())
      for (int y = y0 - 1; y <= y0 + font->height; ++y)
        for (int x = left - 1; x <= left + width; ++x) mark(dark, x, y);
    bool inWord = false;  // a line breaks only between words
    int pen = left;
    for (size_t k = 0; k < lines[l].size(); ++k) {
      const int x0 = pen;
      pen += Advance(*font, lines[l][k]);
      const bool blank = lines[l][k] == U' ';
      if (!blank && (!part.words || !inWord)) ++counted;
      inWord = !blank;
      if (blank) continue;
      if (!first) first = {x0, y0};
      if (counted > part.count) continue;
      drawGlyph(lines[l][k], x0, y0);
      afterLast = {pen, y0};
    }
  }
  if (const auto at = afterLast ? afterLast : first; part.cursor && at)
    drawGlyph(U'_', at->first, at->second);
  // The outline: every pixel beside or at a corner of a character's pixel.
  if (options.outline == TextOutline::OUTLINE)
    for (int y = 0; y < FRAME_HEIGHT; ++y)
      for (int x = 0; x < FRAME_WIDTH; ++x)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            if (lit[static_cast<size_t>(y + 1 + dy) * MW + static_cast<size_t>(x + 1 + dx)])
              dark[static_cast<size_t>(y + 1) * MW + static_cast<size_t>(x + 1)] = 1;
  PackedFrame out = frame;
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x) {
      const size_t i = static_cast<size_t>(y + 1) * MW + static_cast<size_t>(x + 1);
      if (lit[i])
        SetFramePixel(out, x, y, true);
      else if (dark[i])
        SetFramePixel(out, x, y, false);
    }
  return out;
}
