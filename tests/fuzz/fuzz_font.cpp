// Fuzz target: a font file as an owner gives it (the page and the command line read any
// bytes at all as one), read at a pixel size the input's length picks, and, read, words
// drawn in it. FreeType itself is Debian's, fuzzed upstream: what is watched here is our
// reading of what it gives, and the drawing in what we made of it.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "fonts/font_file.h"

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int pixels = FONT_SIZE_MIN + static_cast<int>(size % (FONT_SIZE_MAX - FONT_SIZE_MIN + 1));
  auto font = ReadFontFile(std::span<const uint8_t>(data, size), "fuzzed", pixels);
  if (!font) {
    Check(!font.reason().empty());
    return 0;
  }
  Check(font->width >= 1 && font->width <= FONT_CELL_MAX);
  Check(font->height >= 1 && font->height <= FRAME_HEIGHT);
  Check(font->rows.size() == static_cast<size_t>(FONT_GLYPHS) * static_cast<size_t>(font->height));
  // No glyph lights a pixel right of its cell.
  const uint32_t outside = font->width == 32 ? 0 : 0xFFFFFFFFu >> font->width;
  for (const uint32_t row : font->rows) Check((row & outside) == 0);
  TextOptions options;
  options.font = font->name;
  options.file = std::make_shared<const FontFile>(std::move(*font));
  for (const char* words : {"Hello there", "iA\nWW \xC3\xA9"}) {
    auto drawn = DrawText({}, words, options);
    if (!drawn) Check(!drawn.reason().empty());
  }
  return 0;
}
