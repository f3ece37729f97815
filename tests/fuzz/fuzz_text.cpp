// Fuzz target: text drawn into a frame, as the page and the command line pass it on from
// whoever types it. The first byte picks the font, the alignment and whether the text is
// placed, and its outline; the next two its place; the rest is the text, any bytes at all.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "picture/frame_text.h"

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const auto fonts = Fonts();
  TextOptions options;
  options.font = fonts[data[0] % fonts.size()].name;
  options.align = static_cast<TextAlign>((data[0] >> 4) % 3);
  options.placed = (data[0] & 0x80) != 0;
  options.x = static_cast<int8_t>(data[1]);
  options.y = static_cast<int8_t>(data[2]);
  options.outline = static_cast<TextOutline>((data[0] >> 2) % 3);
  options.atFoot = (data[0] & 0x40) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
  // Over a frame with every other byte lit: what was lit stays lit.
  PackedFrame base{};
  for (size_t i = 0; i < base.size(); i += 2) base[i] = 0xA5;
  auto drawn = DrawText(base, text, options);
  if (!drawn) {
    Check(!drawn.reason().empty());
    return 0;
  }
  // Every pixel of a character is lit, outlined or not; without an outline, what was lit
  // stays lit.
  TextOptions bare = options;
  bare.outline = TextOutline::NONE;
  const auto glyphs = DrawText({}, text, bare);
  Check(glyphs.has_value());
  for (size_t i = 0; i < base.size(); ++i) {
    Check(((*drawn)[i] & (*glyphs)[i]) == (*glyphs)[i]);
    if (options.outline == TextOutline::NONE) Check(((*drawn)[i] & base[i]) == base[i]);
  }
  // The same text the same way is the same frame.
  Check(DrawText(base, text, options) == *drawn);
  return 0;
}
