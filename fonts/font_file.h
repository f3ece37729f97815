// Font files read with FreeType into the table text is drawn with: BDF, PCF (gzipped too),
// TrueType and OpenType, every glyph drawn one bit with no smoothing. The command line, the
// page (FreeType built to WebAssembly) and the build's table of the built-in fonts all read
// fonts here, so each gives the same pixels for the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"
#include "picture/frame_text.h"

// The largest font file read: a font for Latin-1 needs far less, and what a hostile file
// costs FreeType is bounded by its size.
inline constexpr size_t FONT_FILE_MAX = 8u << 20;
// The most glyphs a face may say it has (TrueType's own limit).
inline constexpr long FONT_GLYPHS_MAX = 65535;

// Whether a font file of `size` bytes is read at all (FONT_FILE_MAX): a front end asks before
// it reads the file.
Result<> FontFileFits(const std::string& name, uint64_t size);

// The font in `bytes`, named `name` (the file's name, as the owner gave it), its cell as wide
// as its widest advance and as tall as its ascent and descent: a scalable font at `pixelSize`
// pixels to the em, a bitmap font at the size it has nearest to it. Refused, saying why: too
// large, not a font FreeType reads, a pixel size outside FONT_SIZE_MIN to FONT_SIZE_MAX, a
// cell wider than FONT_CELL_MAX or taller than the frame, no glyph for any letter.
Result<FontFile> ReadFontFile(std::span<const uint8_t> bytes, const std::string& name,
                              int pixelSize);
