// Reads the misc-fixed bitmap fonts (Debian's xfonts-base, public domain: 5x7.pcf.gz ...)
// with the same FreeType code that reads an owner's font files, and writes the C++ table the
// core draws text with: for each font its name, cell width and height, and for each
// character of ASCII and Latin-1 (32 to 126, 160 to 255) its rows, the leftmost pixel the
// top bit of a 32-bit row.
//
//   make_font_table FONT_DIR OUT NAME...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fonts/font_file.h"

namespace {

int Fail(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "make_font_table: %s: %s\n", path.c_str(), why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Fail("usage", "make_font_table FONT_DIR OUT NAME...");
  const std::string dir = argv[1], out = argv[2];
  std::ostringstream table, list;
  table << "// Made by fonts/make_font_table from the misc-fixed fonts; not edited by hand.\n\n";
  for (int i = 3; i < argc; ++i) {
    const std::string name = argv[i], path = dir + "/" + name + ".pcf.gz";
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(path, "missing (Debian's xfonts-base installs it)");
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const size_t x = name.find('x');
    const int width = std::stoi(name.substr(0, x)), height = std::stoi(name.substr(x + 1));
    auto font = ReadFontFile(bytes, name, height);
    if (!font) return Fail(path, font.reason());
    if (font->width != width || font->height != height)
      return Fail(path, "a cell of " + std::to_string(font->width) + " x " +
                            std::to_string(font->height) + ", not " + name);
    for (int g = 0; g < FONT_GLYPHS; ++g)
      if (!font->present[static_cast<size_t>(g)])
        return Fail(path, "no glyph for the table's character " + std::to_string(g));
    const std::string ident = "FONT_" + name.substr(0, x) + "_" + name.substr(x + 1);
    table << "constexpr uint32_t " << ident << "[] = {\n";
    for (size_t k = 0; k < font->rows.size(); k += 8) {
      table << "   ";
      for (size_t j = k; j < std::min(k + 8, font->rows.size()); ++j) {
        char hex[16];
        std::snprintf(hex, sizeof hex, " 0x%08X,", static_cast<unsigned>(font->rows[j]));
        table << hex;
      }
      table << "\n";
    }
    table << "};\n";
    list << "    {\"" << name << "\", " << width << ", " << height << ", " << ident << "},\n";
  }
  table << "\nconstexpr BitmapFont FONTS[] = {\n" << list.str() << "};\n";
  // Written beside and renamed over, so a build stopped half way leaves no half a table.
  const std::string part = out + ".part";
  {
    std::ofstream f(part, std::ios::binary);
    f << table.str();
    if (!f.flush()) return Fail(part, "cannot be written");
  }
  if (std::rename(part.c_str(), out.c_str()) != 0) return Fail(out, "cannot be replaced");
  return 0;
}
