// Text into a frame: the glyphs of the misc-fixed fonts, where each alignment and a place
// put them, wrapping, and what is refused.
#include "picture/frame_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sheet/sheet.h"
#include "test_support.h"

namespace {

// The lit pixels' bounding box: x0, y0, x1, y1 (inclusive).
std::array<int, 4> Box(const PackedFrame& f) {
  std::array<int, 4> b{FRAME_WIDTH, FRAME_HEIGHT, -1, -1};
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x)
      if (FramePixel(f, x, y))
        b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
  return b;
}

PackedFrame Drawn(const std::string& text, TextOptions options = {}, PackedFrame base = {}) {
  std::string why;
  auto f = test::Said(DrawText(base, text, options), why);
  EXPECT_TRUE(f) << why;
  return f.value_or(PackedFrame{});
}

// "HI" in 5 x 7, centred: one line of two 5-pixel cells, 10 wide and 7 high, so its cells
// start at column (64 - 10) / 2 = 27 and row (48 - 7) / 2 = 20; the glyphs as the font
// draws them (its 5 x 7 H and I).
TEST(FrameText, GlyphsOfTheFontWhereCentringPutsThem) {
  const PackedFrame f = Drawn("HI", {.font = "5x7"});
  const std::vector<std::string> expected = {
      "#..#..###.",  //
      "#..#...#..",  //
      "####...#..",  //
      "#..#...#..",  //
      "#..#...#..",  //
      "#..#..###.",  //
      "..........",
  };
  EXPECT_EQ(test::Rows(f, 27, 20, 10, 7), expected);
  EXPECT_EQ(LitPixels(f), 14 + 10);
  // Latin-1 is there too: é in 5 x 7.
  const std::vector<std::string> e = {"..#..", ".#...", ".##..", "#.##.",
                                      "##...", ".##..", "....."};
  EXPECT_EQ(test::Rows(Drawn("\xC3\xA9", {.font = "5x7"}), 29, 20, 5, 7), e);
}

// Left and right alignment within the frame, and placed by a point: the line starts at x,
// is centred on it or ends at it, its top at y; pixels that were lit stay lit.
TEST(FrameText, AlignmentsAndPlacesPutTheLineWhereSaid) {
  const struct {
    TextOptions options;
    std::array<int, 4> box;  // of "HI" in 5 x 7: lit columns 0-3 and 6-8 of its 10, rows 0-5
  } cases[] = {
      {{.font = "5x7", .align = TextAlign::LEFT}, {0, 20, 8, 25}},
      {{.font = "5x7", .align = TextAlign::RIGHT}, {54, 20, 62, 25}},
      {{.font = "5x7", .align = TextAlign::LEFT, .placed = true, .x = 3, .y = 40}, {3, 40, 11, 45}},
      {{.font = "5x7", .align = TextAlign::CENTRE, .placed = true, .x = 10, .y = 0}, {5, 0, 13, 5}},
      {{.font = "5x7", .align = TextAlign::RIGHT, .placed = true, .x = 63, .y = 2}, {54, 2, 62, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box[0]);
    EXPECT_EQ(Box(Drawn("HI", c.options)), c.box);
  }
  // Placed partly outside by an effect that may go past the edges: what falls outside is
  // cut, the rest drawn.
  EXPECT_EQ(Box(Drawn("HI", {.font = "5x7",
                             .align = TextAlign::LEFT,
                             .placed = true,
                             .x = -5,
                             .y = 44,
                             .pastEdges = true})),
            (std::array<int, 4>{1, 44, 3, 47}));
  PackedFrame base{};
  SetFramePixel(base, 0, 0, true);
  const PackedFrame over = Drawn("HI", {.font = "5x7"}, base);
  EXPECT_TRUE(FramePixel(over, 0, 0));
  EXPECT_EQ(LitPixels(over), 25);
}

// 9 x 15 has 7 characters a line: "one two three" wraps to "one two" and "three", 30 rows
// centred from row 9; a word longer than a line is cut at its end; a line feed breaks.
TEST(FrameText, LinesWrapAtSpacesAndAWordLongerThanALineIsRefused) {
  const auto two = Box(Drawn("one two three", {.font = "9x15", .align = TextAlign::LEFT}));
  EXPECT_GE(two[1], 9);  // the first line's ink in rows 9 to 23
  EXPECT_LE(two[3], 38);
  EXPECT_GE(two[3], 24);  // the second line's ink below row 24
  // "three" alone on the second line: nothing past its 5 cells (45 pixels) there.
  const PackedFrame f = Drawn("one two three", {.font = "9x15", .align = TextAlign::LEFT});
  for (int y = 24; y < 39; ++y)
    for (int x = 45; x < 64; ++x) EXPECT_FALSE(FramePixel(f, x, y)) << x << "," << y;
  // Eight I's fill a line of 8 x 13; nine are refused, never cut: the fonts of 64 / 9 = 7
  // columns or more would hold them, all but 9 x 15 (7). "Alexandrin", 10 letters, in 7 x 13
  // (9 a line): the fonts of 10 columns or more, 5 x 7 (12) to 6 x 13 (10).
  const auto eight = Box(Drawn("IIIIIIII", {.font = "8x13", .align = TextAlign::LEFT}));
  EXPECT_GE(eight[2], 7 * 8);          // the eighth I's ink in the line's last cell
  EXPECT_LT(eight[3] - eight[1], 13);  // and one line
  const struct {
    std::string text, font, reason;
  } refused[] = {
      {"IIIIIIIII", "8x13",
       "the word \"IIIIIIIII\" has 9 characters, and a line of 8x13 holds 8: "
       "a font whose line holds it: 5x7 (12), 5x8 (12), 6x9 (10), 6x10 (10), "
       "6x12 (10), 6x13 (10), 7x13 (9), 7x14 (9)"},
      {"Jean Alexandrin", "7x13",
       "the word \"Alexandrin\" has 10 characters, and a line of 7x13 holds 9: "
       "a font whose line holds it: 5x7 (12), 5x8 (12), 6x9 (10), 6x10 (10), "
       "6x12 (10), 6x13 (10)"},
      {"x Supercalifragilistic", "5x7",
       "the word \"Supercalifragilistic\" has 20 characters, and a line "
       "of 5x7 holds 12: no font's line holds it; a shorter word"},
      {std::string(15, 'w') + "0123456789abcde", "6x13",
       "the word \"wwwwwwwwwwww…789abcde\" has 30 characters"},
  };
  for (const auto& c : refused) {
    auto r = DrawText({}, c.text, {.font = c.font});
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.reason().substr(0, c.reason.size()), c.reason);
    // Placed, the same.
    EXPECT_FALSE(DrawText({}, c.text, {.font = c.font, .placed = true}));
  }
}

// Over a picture, outlined text reads whatever is under it: every pixel of a character lit,
// every pixel beside or at a corner of one dark, the rest of the picture as it was. Tried
// over a wholly lit, a half-lit (its left half) and a dithered (a checkerboard) picture, in
// the smallest and the largest font, centred, at the foot and placed. The outline is worked
// out here from the characters' pixels alone (the text drawn on nothing, without one).
TEST(FrameText, OutlinedTextKeepsEveryCharacterPixelLitAndEveryOutlinePixelDark) {
  PackedFrame full{}, half{}, dithered{};
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x) {
      SetFramePixel(full, x, y, true);
      SetFramePixel(half, x, y, x < FRAME_WIDTH / 2);
      SetFramePixel(dithered, x, y, (x + y) % 2 == 0);
    }
  const TextOptions places[] = {
      {.font = "5x7"},
      {.font = "9x15", .atFoot = true},
      {.font = "6x13", .align = TextAlign::LEFT, .placed = true, .x = 0, .y = 0},
      {.font = "5x7", .align = TextAlign::RIGHT, .placed = true, .x = 63, .y = 41},
  };
  for (const TextOptions& place : places) {
    TextOptions bare = place;
    bare.outline = TextOutline::NONE;
    const PackedFrame glyphs = Drawn("Jane Doe", bare);
    ASSERT_GT(LitPixels(glyphs), 20);
    for (const PackedFrame& base : {full, half, dithered}) {
      const PackedFrame f = Drawn("Jane Doe", place, base);
      int glyph = 0, outline = 0, other = 0;
      for (int y = 0; y < FRAME_HEIGHT; ++y)
        for (int x = 0; x < FRAME_WIDTH; ++x) {
          bool beside = false;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const int nx = x + dx, ny = y + dy;
              beside |= nx >= 0 && nx < FRAME_WIDTH && ny >= 0 && ny < FRAME_HEIGHT &&
                        FramePixel(glyphs, nx, ny);
            }
          if (FramePixel(glyphs, x, y)) {
            glyph += !FramePixel(f, x, y);
          } else if (beside) {
            outline += FramePixel(f, x, y);
          } else {
            other += FramePixel(f, x, y) != FramePixel(base, x, y);
          }
        }
      EXPECT_EQ(glyph, 0) << place.font << ": character pixels left dark";
      EXPECT_EQ(outline, 0) << place.font << ": outline pixels left lit";
      EXPECT_EQ(other, 0) << place.font << ": pixels away from the text changed";
    }
    // Without an outline the characters' pixels are lit over the picture, the rest left.
    PackedFrame ored = half;
    for (int y = 0; y < FRAME_HEIGHT; ++y)
      for (int x = 0; x < FRAME_WIDTH; ++x)
        if (FramePixel(glyphs, x, y)) SetFramePixel(ored, x, y, true);
    EXPECT_EQ(Drawn("Jane Doe", bare, half), ored);
  }
  // At the foot: "HI" in 5 x 7 has its cells' last row on the frame's last, so its ink is in
  // rows 41 to 46, centred as text is (columns 27 to 35).
  EXPECT_EQ(Box(Drawn("HI", {.font = "5x7", .atFoot = true, .outline = TextOutline::NONE})),
            (std::array<int, 4>{27, 41, 35, 46}));
  // A box: the line's cells and a pixel around them dark (columns 26 to 37, rows 40 to 47 for
  // "HI" at the foot), the characters lit within it.
  const PackedFrame boxed =
      Drawn("HI", {.font = "5x7", .atFoot = true, .outline = TextOutline::BOX}, full);
  int wrong = 0;
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x) {
      const bool inBox = x >= 26 && x <= 37 && y >= 40;
      const bool glyph = FramePixel(
          Drawn("HI", {.font = "5x7", .atFoot = true, .outline = TextOutline::NONE}), x, y);
      wrong += FramePixel(boxed, x, y) != (glyph || !inBox);
    }
  EXPECT_EQ(wrong, 0);
}

// The sheet names each picture under it in 5 x 7 from its left: "boot" begins with the
// font's b and o, and stays within the 7 rows of a line.
TEST(FrameText, ThePicturesNameForTheSheet) {
  const std::vector<std::string> bo = {"#.........", "#.........", "###...##..", "#..#.#..#.",
                                       "#..#.#..#.", "###...##..", ".........."};
  const PackedFrame label = LabelOnSheet(0);
  EXPECT_EQ(test::Rows(label, 0, 0, 10, 7), bo);
  EXPECT_EQ(test::Rows(label, 0, 7, 64, 41), test::Rows(PackedFrame{}, 0, 7, 64, 41));
  EXPECT_EQ(LabelOnSheet(14),
            Drawn("quit-8", {.font = "5x7", .align = TextAlign::LEFT, .placed = true}));
}

TEST(FrameText, RefusesWhatItCannotDrawAndSaysWhy) {
  const struct {
    std::string text;
    TextOptions options;
    std::string reason;
  } cases[] = {
      {"", {}, "no text to draw"},
      {"  \n ", {}, "no text to draw"},
      {"caf\xC3", {}, "not UTF-8 (byte 4)"},
      {"\xC0\xA0", {}, "not UTF-8 (byte 1)"},      // an overlong space
      {"\xED\xA0\x80", {}, "not UTF-8 (byte 1)"},  // a surrogate
      {"5 \xE2\x82\xAC", {}, "the character \xE2\x82\xAC (U+20AC) is not in the fonts"},
      {std::string("a\x01") + "b", {}, "the character (U+0001) is not in the fonts"},
      // Past U+FFFF, named by the whole code point; one that prints nothing, by it alone.
      {"\xF0\x9F\x98\x80", {}, "the character \xF0\x9F\x98\x80 (U+1F600) is not in the fonts"},
      {"\xF0\x90\x80\x80", {}, "the character \xF0\x90\x80\x80 (U+10000) is not"},
      {"\xF0\x9D\x90\x80", {}, "the character \xF0\x9D\x90\x80 (U+1D400) is not"},
      {"a\xF3\xA0\x81\x81", {}, "the character (U+E0041) is not"},
      {"\xF0\x9D\x85\xB3", {}, "the character (U+1D173) is not"},
      {"\xEF\xBF\xBE", {}, "the character (U+FFFE) is not"},
      {"\xF4\x8F\xBF\xBF", {}, "the character (U+10FFFF) is not"},
      {"\xE2\x80\x8B", {}, "the character (U+200B) is not"},
      {"a\xC2\x85", {}, "the character (U+0085) is not in the fonts"},  // a C1 control
      {"\xF0\x90\x81\x81", {}, "the character \xF0\x90\x81\x81 (U+10041) is not in the fonts"},
      {"HI",
       {.font = "6x14"},
       "no font is named 6x14 (there are 5x7, 5x8, 6x9, 6x10, 6x12, 6x13, 7x13, 7x14, 8x13, 9x15)"},
      // 9 x 15 takes 3 lines of 7 in 48 rows; these four words take four. The largest font
      // they fit is 6 x 12: four lines of 10 characters, 48 rows.
      {"aaaaaa bbbbbb cccccc dddddd",
       {.font = "9x15"},
       "the text takes 4 lines of 7 characters in 9x15, and 3 fit the frame: fewer words, or the "
       "font 6x12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = DrawText({}, c.text, c.options);
    ASSERT_FALSE(r);
    EXPECT_NE(r.reason().find(c.reason), std::string::npos) << r.reason();
  }
  // A million letters pasted: 100,000 lines of 10 in 6 x 13, refused as soon as counted;
  // placed, its first lines are drawn and the rest, below the frame, left.
  std::string book;
  for (int i = 0; i < 200000; ++i) book += "aaaa ";
  auto r = DrawText({}, book, {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.reason().find("takes 100000 lines of 10 characters in 6x13"), std::string::npos)
      << r.reason();
  EXPECT_FALSE(DrawText({}, book, {.placed = true}));
  EXPECT_TRUE(DrawText({}, book, {.placed = true, .pastEdges = true}));
  // Placed, lines beyond the frame are refused, or, where the words may go past its edges,
  // cut.
  EXPECT_FALSE(DrawText({}, "aaaaaa bbbbbb cccccc dddddd", {.font = "9x15", .placed = true}));
  EXPECT_TRUE(DrawText({}, "aaaaaa bbbbbb cccccc dddddd",
                       {.font = "9x15", .placed = true, .pastEdges = true}));
}

// A word is never cut at the frame's edge: placed where every lit pixel of it shows, it is
// drawn whole (as many pixels as unplaced); placed where one would fall outside, it is
// refused, naming the edges and the places where it would show whole. "Hello" in 6 x 13 is
// 30 wide: centred, its centre may go from 15 to 50.
TEST(FrameText, PlacedWordsShowWholeOrAreRefusedSayingWhereTheyWould) {
  const int whole = LitPixels(Drawn("Hello", {.outline = TextOutline::NONE}));
  ASSERT_GT(whole, 50);
  const struct {
    TextAlign align;
    int x, y;
    std::string cut;  // "" where it shows whole
  } cases[] = {
      {TextAlign::CENTRE, 32, 17, ""},
      {TextAlign::CENTRE, 15, 0, ""},
      {TextAlign::CENTRE, 50, 37, ""},
      {TextAlign::CENTRE, 14, 17, "centred there, would be cut at the frame's left edge"},
      {TextAlign::CENTRE, 51, 17, "centred there, would be cut at the frame's right edge"},
      {TextAlign::CENTRE, 0, 0, "at 0,0, centred there, would be cut at the frame's left edge"},
      {TextAlign::CENTRE, 32, 47, "would be cut at the frame's bottom edge"},
      {TextAlign::CENTRE, 0, 47, "would be cut at the frame's left and bottom edges"},
      {TextAlign::LEFT, 63, 17, "starting there, would be cut at the frame's right edge"},
      {TextAlign::RIGHT, 10, 17, "ending there, would be cut at the frame's left edge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    const TextOptions at{
        .align = c.align, .placed = true, .x = c.x, .y = c.y, .outline = TextOutline::NONE};
    auto r = DrawText({}, "Hello", at);
    if (c.cut.empty()) {
      ASSERT_TRUE(r) << r.reason();
      EXPECT_EQ(LitPixels(*r), whole);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_NE(r.reason().find(c.cut), std::string::npos) << r.reason();
    if (c.align == TextAlign::CENTRE) {
      EXPECT_NE(r.reason().find("; they show whole at x from 15 to 50 and y from 0 to "),
                std::string::npos)
          << r.reason();
    }
    // Where the words may go past the edges, the same place draws what shows.
    TextOptions past = at;
    past.pastEdges = true;
    auto drawn = DrawText({}, "Hello", past);
    ASSERT_TRUE(drawn);
    EXPECT_LT(LitPixels(*drawn), whole);
  }
}

}  // namespace
