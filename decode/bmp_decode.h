// Any Windows or OS/2 BMP to RGBA, strictly: 1, 2, 4 and 8 bits with a palette, 16 and 32
// bits with or without bit fields, 24 bits, RLE4 and RLE8, bottom-up and top-down rows, and
// the OS/2 core header. Every byte read is one the file holds; nothing is made up. The file
// is read as a stream and never held whole. (The dialog's own rule for an exact 64 x 48,
// 24-bit BMP is ParseBitmap's, apart from this.)
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "decode/byte_source.h"
#include "picture/picture_stream.h"

// What a BMP's headers say, checked against the file before any pixel is read.
struct BmpLayout {
  int width = 0, height = 0;  // height as shown: rows are turned top-down when decoded
  bool topDown = false;
  unsigned bitCount = 0;
  enum Coding { PLAIN, RLE8, RLE4, FIELDS } coding = PLAIN;
  uint32_t masks[4] = {};         // red, green, blue, alpha, for FIELDS
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  uint64_t pixelsAt = 0;          // where the pixel data begins
};

// The file's headers, or a refusal: not a BMP, a kind of BMP this tool does not read, a
// colour table with no room for its colours, a file cut short (with how many rows are
// missing), or the source's own fault.
Result<BmpLayout> ReadBmpLayout(ByteSource& file);
Result<BmpLayout> ReadBmpLayout(std::span<const uint8_t> file);

// Gives `row` each row of pixels, width * 4 bytes of red, green, blue and alpha, with its
// place y (0 the top row), as the file holds them: bottom-up ones from the bottom. A palette
// index past the palette is black; a pixel that run-length data skips (a delta, an early end
// of line) is transparent, and a row it skips is never given.
using BmpRowSink = std::function<void(int y, const uint8_t* rgba)>;
Result<> DecodeBmpRows(ByteSource& file, const BmpLayout& layout, const BmpRowSink& row);
Result<> DecodeBmpRows(std::span<const uint8_t> file, const BmpLayout& layout,
                       const BmpRowSink& row);

// Decodes the BMP into `sink`, shrunk as `hints` say: its one frame, or a refusal (a BMP
// this tool cannot read, with why; too large; the source's fault or the sink's own).
Result<size_t> DecodeBmp(ByteSource& file, const PictureSink& sink, const DecodeHints& hints = {});

// The whole picture, width * height * 4 bytes, rows top-down, what no row gave transparent.
Result<std::vector<uint8_t>> DecodeBmpPixels(std::span<const uint8_t> file,
                                             const BmpLayout& layout);
