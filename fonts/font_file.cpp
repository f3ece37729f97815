// A font file to a table of glyph rows, by FreeType: loaded as one bit (FT_LOAD_TARGET_MONO)
// and rendered one bit (FT_RENDER_MODE_MONO), never the hinting FreeType would guess for a
// font that has none of its own, so a glyph is the same wherever FreeType is built.
#include "fonts/font_file.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <memory>

namespace {

struct LibraryDone {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDone {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};

// A glyph drawn no larger than this many pixels either way: a cell is at most
// FONT_CELL_MAX wide and a frame tall, and a hostile outline asks for no more memory.
constexpr long GLYPH_PIXELS_MAX = 4 * FONT_CELL_MAX;

int Pixels(FT_Pos units) { return static_cast<int>((units + 63) >> 6); }  // 26.6, rounded up

}  // namespace

Result<> FontFileFits(const std::string& name, uint64_t size) {
  if (size > FONT_FILE_MAX)
    return Refuse("the font " + name + " is " + std::to_string(size) +
                  " bytes, larger than a font is (" + std::to_string(FONT_FILE_MAX >> 20) +
                  " MiB at most)");
  return {};
}

Result<FontFile> ReadFontFile(std::span<const uint8_t> bytes, const std::string& name,
                              int pixelSize) {
  const std::string font = "the font " + name;
  if (auto fits = FontFileFits(name, bytes.size()); !fits) return fits.refusal();
  if (pixelSize < FONT_SIZE_MIN || pixelSize > FONT_SIZE_MAX)
    return Refuse(font + " is drawn at " + std::to_string(FONT_SIZE_MIN) + " to " +
                  std::to_string(FONT_SIZE_MAX) + " pixels, not " + std::to_string(pixelSize));
  const std::string unreadable = font + " cannot be read: ";
  // A web font's tables are compressed (WOFF with zlib, WOFF2 with Brotli), which the page's
  // FreeType is built without: refused in both, so that a file gives the same in both.
  if (bytes.size() >= 4 && (std::equal(bytes.begin(), bytes.begin() + 4, "wOFF") ||
                            std::equal(bytes.begin(), bytes.begin() + 4, "wOF2")))
    return Refuse(unreadable +
                  "a web font (WOFF), not read here: its TrueType or OpenType file is");
  FT_Library raw = nullptr;
  if (FT_Init_FreeType(&raw) != 0) return Refuse(unreadable + "FreeType did not start");
  const std::unique_ptr<FT_LibraryRec_, LibraryDone> library(raw);
  FT_Face rawFace = nullptr;
  const FT_Error opened = FT_New_Memory_Face(library.get(), bytes.data(),
                                             static_cast<FT_Long>(bytes.size()), 0, &rawFace);
  // FreeType tells an unknown format from a damaged one by error codes a person cannot use.
  if (opened != 0) return Refuse(unreadable + "not a BDF, PCF, TrueType or OpenType font");
  const std::unique_ptr<FT_FaceRec_, FaceDone> face(rawFace);
  if (face->num_glyphs < 1 || face->num_glyphs > FONT_GLYPHS_MAX)
    return Refuse(unreadable + "it says it has " + std::to_string(face->num_glyphs) + " glyphs");
  // Letters by Unicode, where the font maps them so (a bitmap font in ISO 8859-1 is, too);
  // otherwise by the one map it has.
  if (FT_Select_Charmap(face.get(), FT_ENCODING_UNICODE) != 0 && !face->charmap)
    return Refuse(unreadable + "it maps no letter to a glyph");
  if (FT_IS_SCALABLE(face.get())) {
    if (FT_Set_Pixel_Sizes(face.get(), 0, static_cast<FT_UInt>(pixelSize)) != 0)
      return Refuse(unreadable + "FreeType cannot size it to " + std::to_string(pixelSize) +
                    " pixels");
  } else {
    if (face->num_fixed_sizes < 1) return Refuse(unreadable + "it has no size to draw at");
    int nearest = 0;
    for (int i = 1; i < face->num_fixed_sizes; ++i)
      if (std::abs(face->available_sizes[i].height - pixelSize) <
          std::abs(face->available_sizes[nearest].height - pixelSize))
        nearest = i;
    if (FT_Select_Size(face.get(), nearest) != 0)
      return Refuse(unreadable + "FreeType cannot select its size");
  }
  const int ascent = Pixels(face->size->metrics.ascender);
  const int descent = -static_cast<int>(face->size->metrics.descender >> 6);  // rounded down
  FontFile out;
  out.name = name;
  out.height = ascent + descent;
  if (out.height < 1) return Refuse(unreadable + "its lines are no pixels tall");
  if (out.height > FRAME_HEIGHT)
    return Refuse(font + "'s lines are " + std::to_string(out.height) +
                  " pixels tall at this size, and the frame " + std::to_string(FRAME_HEIGHT) +
                  ": a smaller size");

  // Each glyph, rendered one bit, with where it stands: its left and top from the pen.
  struct Drawn {
    int left = 0, top = 0, width = 0, rows = 0;
    std::vector<uint8_t> lit;  // width * rows
  };
  std::vector<Drawn> drawn(FONT_GLYPHS);
  out.present.assign(FONT_GLYPHS, 0);
  out.advance.assign(FONT_GLYPHS, 0);
  for (char32_t c = 0; c < 256; ++c) {
    const int g = GlyphIndex(c);
    if (g < 0) continue;
    const FT_UInt index = FT_Get_Char_Index(face.get(), c);
    if (index == 0) continue;
    if (FT_Load_Glyph(face.get(), index, FT_LOAD_TARGET_MONO | FT_LOAD_NO_AUTOHINT) != 0) continue;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      FT_BBox box;
      FT_Outline_Get_CBox(&slot->outline, &box);
      if ((box.xMax - box.xMin) >> 6 > GLYPH_PIXELS_MAX ||
          (box.yMax - box.yMin) >> 6 > GLYPH_PIXELS_MAX)
        continue;  // drawn, it would be larger than any cell: as if it had none
    }
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0)
      continue;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
      continue;  // colour glyphs (emoji) have no one-bit form
    if (bitmap.width > GLYPH_PIXELS_MAX || bitmap.rows > GLYPH_PIXELS_MAX) continue;
    Drawn& d = drawn[static_cast<size_t>(g)];
    d.left = slot->bitmap_left;
    d.top = slot->bitmap_top;
    d.width = static_cast<int>(bitmap.width);
    d.rows = static_cast<int>(bitmap.rows);
    // A row's bytes as FreeType lays them: `pitch` apart, the first row last in memory where
    // it is negative. A bitmap with no buffer, or rows too short for its width, draws nothing.
    const ptrdiff_t pitch = bitmap.pitch;
    const ptrdiff_t needed = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? (d.width + 7) / 8 : d.width;
    if (d.width > 0 && d.rows > 0 && (!bitmap.buffer || std::abs(pitch) < needed)) {
      d = {};
      continue;
    }
    const uint8_t* top = pitch < 0 ? bitmap.buffer + (d.rows - 1) * -pitch : bitmap.buffer;
    d.lit.assign(static_cast<size_t>(d.width) * static_cast<size_t>(d.rows), 0);
    for (int r = 0; r < d.rows; ++r) {
      const uint8_t* row = top + static_cast<ptrdiff_t>(r) * pitch;
      for (int x = 0; x < d.width; ++x) {
        // A grey bitmap a font carries as it is (some TrueType fonts do) is lit from half.
        const bool lit = bitmap.pixel_mode == FT_PIXEL_MODE_MONO
                             ? (row[x >> 3] >> (7 - (x & 7))) & 1
                             : row[x] >= (bitmap.num_grays + 1) / 2;
        d.lit[static_cast<size_t>(r) * static_cast<size_t>(d.width) + static_cast<size_t>(x)] = lit;
      }
    }
    out.present[static_cast<size_t>(g)] = 1;
    const int advance = Pixels(slot->advance.x);
    if (advance > FONT_CELL_MAX)
      return Refuse(font + "'s letter " + (c < 128 ? std::string(1, static_cast<char>(c)) : "") +
                    " (U+00" + "0123456789ABCDEF"[c >> 4] + "0123456789ABCDEF"[c & 15] + ") is " +
                    std::to_string(advance) + " pixels wide at this size, and a letter may be " +
                    std::to_string(FONT_CELL_MAX) + ": a smaller size");
    out.advance[static_cast<size_t>(g)] = static_cast<uint8_t>(std::max(advance, 0));
    out.width = std::max(out.width, advance);
  }
  // A font without a space of its own spaces words by half its widest letter.
  if (!out.present[0]) out.advance[0] = static_cast<uint8_t>((out.width + 1) / 2);
  if (std::find(out.present.begin() + 1, out.present.end(), 1) == out.present.end())
    return Refuse(unreadable + "it has no glyph for any letter of ASCII or Latin-1");
  if (out.width < 1) return Refuse(unreadable + "its letters take no room");

  // Into cells: the pen at the cell's left, the baseline `ascent` rows down; what falls
  // outside the cell is cut, as a terminal draws it.
  out.rows.assign(static_cast<size_t>(FONT_GLYPHS) * static_cast<size_t>(out.height), 0);
  for (size_t g = 0; g < drawn.size(); ++g) {
    const Drawn& d = drawn[g];
    uint32_t* cell = out.rows.data() + g * static_cast<size_t>(out.height);
    for (int r = 0; r < d.rows; ++r)
      for (int x = 0; x < d.width; ++x) {
        const int cx = d.left + x, cy = ascent - d.top + r;
        if (d.lit[static_cast<size_t>(r) * static_cast<size_t>(d.width) + static_cast<size_t>(x)] &&
            cx >= 0 && cx < out.width && cy >= 0 && cy < out.height)
          cell[cy] |= 0x80000000u >> cx;
      }
  }
  return out;
}
