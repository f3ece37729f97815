// Font files read by FreeType into the table text is drawn with: a tiny BDF made here, whose
// glyphs' bits are known, drawn where and as the font says; the refusals; and the built-in
// table, which the same code read from Debian's PCF files when the program was built.
#include "fonts/font_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "picture/frame_text.h"
#include "test_support.h"

namespace {

TEST(FontFile, ABdfsGlyphsAreItsBitsInCellsOnItsBaseline) {
  auto font = ReadFontFile(test::TinyBdf(), "tiny.bdf", 12);
  ASSERT_TRUE(font) << font.reason();
  EXPECT_EQ(font->name, "tiny.bdf");
  EXPECT_EQ(font->width, 4);  // its widest advance
  EXPECT_EQ(font->height, 4);
  const auto cell = [&](char c) {
    const size_t at = static_cast<size_t>(GlyphIndex(static_cast<char32_t>(c))) * 4;
    return std::vector<uint32_t>(font->rows.begin() + static_cast<long>(at),
                                 font->rows.begin() + static_cast<long>(at) + 4);
  };
  EXPECT_EQ(cell('A'), (std::vector<uint32_t>{0x40000000, 0xA0000000, 0xE0000000, 0}));
  EXPECT_EQ(cell('i'), (std::vector<uint32_t>{0x80000000, 0, 0x80000000, 0}));
  EXPECT_EQ(cell('B'), (std::vector<uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(font->present[static_cast<size_t>(GlyphIndex(U'A'))], 1);
  EXPECT_EQ(font->present[static_cast<size_t>(GlyphIndex(U'B'))], 0);
  EXPECT_EQ(font->advance[static_cast<size_t>(GlyphIndex(U'i'))], 2);
  EXPECT_EQ(font->advance[static_cast<size_t>(GlyphIndex(U' '))], 2);
}

// Worked by hand: "iA i" from 0,0 with nothing around it: i at 0, A at 2 (the i moves the
// pen two), the space two, the second i at 8.
TEST(FontFile, WordsInAFontFileAreSetByEachLettersOwnAdvance) {
  auto font = ReadFontFile(test::TinyBdf(), "tiny.bdf", 12);
  ASSERT_TRUE(font) << font.reason();
  TextOptions options;
  options.font = "tiny.bdf";
  options.file = std::make_shared<const FontFile>(*font);
  options.align = TextAlign::LEFT;
  options.placed = true;
  options.outline = TextOutline::NONE;
  auto drawn = DrawText({}, "iA i", options);
  ASSERT_TRUE(drawn) << drawn.reason();
  EXPECT_EQ(test::Rows(*drawn, 0, 0, 10, 5),
            (std::vector<std::string>{"#..#....#.", "..#.#.....", "#.###...#.", "..........",
                                      ".........."}));
  // Centred in the frame without a place: four rows, their top at (48 - 4) / 2, and the
  // line's 10 pixels from (64 - 10) / 2.
  options.placed = false;
  options.align = TextAlign::CENTRE;
  auto centred = DrawText({}, "iA i", options);
  ASSERT_TRUE(centred);
  EXPECT_EQ(test::Rows(*centred, 27, 22, 10, 3), test::Rows(*drawn, 0, 0, 10, 3));
  // A letter the font has no glyph for is refused, named.
  auto missing = DrawText({}, "iAB", options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.reason(), "the font tiny.bdf has no glyph for the letter B (U+0042)");
  // Wrapped at the frame's width in pixels: n words "iA" of six pixels with spaces of two
  // take 8n - 2, so eight (62) fit a line and fourteen take two lines, of 62 and 46 pixels,
  // centred: the first from x 1 at y 20, the second from x 9 at y 24.
  std::string many;
  for (int i = 0; i < 14; ++i) many += i ? " iA" : "iA";
  auto wrapped = DrawText({}, many, options);
  ASSERT_TRUE(wrapped) << wrapped.reason();
  int lit = 0;
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x) lit += FramePixel(*wrapped, x, y);
  EXPECT_EQ(lit, 14 * 8);
  EXPECT_EQ(test::Rows(*wrapped, 0, 20, 4, 1), std::vector<std::string>{".#.."});
  EXPECT_EQ(test::Rows(*wrapped, 56, 21, 8, 1), std::vector<std::string>{"...#.#.."});
  EXPECT_EQ(test::Rows(*wrapped, 8, 24, 4, 1), std::vector<std::string>{".#.."});
  EXPECT_EQ(test::Rows(*wrapped, 0, 19, 64, 1), std::vector<std::string>{std::string(64, '.')});
  EXPECT_EQ(test::Rows(*wrapped, 0, 28, 64, 1), std::vector<std::string>{std::string(64, '.')});
}

TEST(FontFile, AFileThatIsNoFontOrTooCostlyIsRefusedSayingWhy) {
  const std::string junk = "not a font at all";
  struct Case {
    std::vector<uint8_t> bytes;
    int size;
    std::string said;
  } cases[] = {
      {{junk.begin(), junk.end()},
       12,
       "the font f cannot be read: not a BDF, PCF, TrueType or "
       "OpenType font"},
      {{}, 12, "the font f cannot be read: not a BDF, PCF, TrueType or OpenType font"},
      {{'w', 'O', 'F', '2', 0, 1, 0, 0},
       12,
       "the font f cannot be read: a web font (WOFF), not read here: its TrueType or OpenType "
       "file is"},
      {test::TinyBdf(), FONT_SIZE_MIN - 1, "the font f is drawn at 4 to 32 pixels, not 3"},
      {test::TinyBdf(), FONT_SIZE_MAX + 1, "the font f is drawn at 4 to 32 pixels, not 33"},
  };
  for (const Case& c : cases) {
    auto font = ReadFontFile(c.bytes, "f", c.size);
    ASSERT_FALSE(font) << c.said;
    EXPECT_EQ(font.reason(), c.said);
  }
  EXPECT_TRUE(FontFileFits("f", FONT_FILE_MAX));
  auto large = FontFileFits("f", FONT_FILE_MAX + 1);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.reason(), "the font f is 8388609 bytes, larger than a font is (8 MiB at most)");
  // A BDF whose only glyph is not in ASCII or Latin-1 has none to draw with.
  const std::vector<uint8_t> tiny = test::TinyBdf();
  std::string text(tiny.begin(), tiny.end());
  for (const char* from : {"ENCODING 65", "ENCODING 105", "ENCODING 32"}) {
    text.replace(text.find(from), std::string(from).size(), "ENCODING 1000");
  }
  const std::vector<uint8_t> far(text.begin(), text.end());
  auto none = ReadFontFile(far, "f", 12);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.reason(),
            "the font f cannot be read: it has no glyph for any letter of ASCII "
            "or Latin-1");
}

// The built-in table was read from Debian's misc-fixed fonts when the program was built, by
// this same code: reading one of them again gives its rows.
TEST(FontFile, TheBuiltInFontsAreTheirPcfFilesAsThisCodeReadsThem) {
  for (const BitmapFont& f : Fonts()) {
    const std::string path = std::string("/usr/share/fonts/X11/misc/") + f.name + ".pcf.gz";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto font = ReadFontFile(bytes, f.name, f.height);
    ASSERT_TRUE(font) << font.reason();
    EXPECT_EQ(font->width, f.width) << f.name;
    ASSERT_EQ(font->height, f.height) << f.name;
    EXPECT_EQ(font->rows, std::vector<uint32_t>(f.rows, f.rows + FONT_GLYPHS * f.height)) << f.name;
  }
}

}  // namespace

namespace {

// A TrueType font, Debian's DejaVu Sans, at 12 pixels: hinted for one bit, its l is one
// column of lit pixels, and its H two stems of one column joined by one full row, nothing
// else lit (unhinted, with every pixel its outline touches lit, the l takes two columns).
TEST(FontFile, ATrueTypeFontIsDrawnOneBitOnThePixelGrid) {
  const std::string path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";  // fonts-dejavu-core
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto font = ReadFontFile(bytes, "DejaVuSans.ttf", 12);
  ASSERT_TRUE(font) << font.reason();
  EXPECT_GE(font->height, 12);
  EXPECT_LE(font->height, 16);
  // Each lit pixel of a glyph as (column, row).
  const auto lit = [&](char c) {
    std::vector<std::pair<int, int>> at;
    const uint32_t* rows =
        font->rows.data() + static_cast<size_t>(GlyphIndex(static_cast<char32_t>(c))) *
                                static_cast<size_t>(font->height);
    for (int r = 0; r < font->height; ++r)
      for (int x = 0; x < FONT_CELL_MAX; ++x)
        if (rows[r] & (0x80000000u >> x)) at.push_back({x, r});
    return at;
  };
  const auto l = lit('l');
  ASSERT_GE(l.size(), 8u);
  for (const auto& [x, r] : l) EXPECT_EQ(x, l.front().first);
  const auto h = lit('H');
  std::set<int> columns, rows;
  for (const auto& [x, r] : h) columns.insert(x), rows.insert(r);
  const int stems = 2, height = static_cast<int>(rows.size()),
            bar = *columns.rbegin() - *columns.begin() + 1;
  // Two stems the H's height and a bar between them, the bar's ends on the stems.
  EXPECT_EQ(static_cast<int>(h.size()), stems * height + bar - stems);
  EXPECT_GE(height, 8);
  EXPECT_EQ(font->advance[static_cast<size_t>(GlyphIndex(U'l'))] <
                font->advance[static_cast<size_t>(GlyphIndex(U'H'))],
            true);
}

}  // namespace
