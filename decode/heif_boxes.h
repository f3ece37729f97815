// What a HEIF file (HEIC, AVIF) holds, read from its boxes before libheif is given it: how
// many items (a grid's tiles are items each), and the largest picture any of them is coded
// at, from the codec's own headers (HEVC's sequence parameter set, AV1's sequence header) as
// well as from what the file declares (ispe), so a file that declares a small picture and
// codes a large one is known before any of it is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "decode/byte_source.h"

struct HeifOutline {
  uint64_t items = 0;
  uint64_t codedArea = 0;     // the largest item coded, in pixels: by its codec's headers
  uint64_t declaredArea = 0;  // the largest item declared, in pixels: by ispe
  int bytesPerSample = 1;     // 2 above 8 bits
};

// The outline, or a refusal when the boxes do not hold together.
Result<HeifOutline> ReadHeifOutline(ByteSource& file);

// A grid picture (a phone's photo) as its tiles, each of which libheif can be handed alone,
// so that the whole picture is never held: where each tile's coded data lies in the file and
// the properties it is decoded with, and the grid's own turns, to be made on the tiles' rows.
struct HeifGrid {
  int rows = 0, columns = 0;
  uint32_t width = 0, height = 0;                // the grid's, before its turns
  uint32_t tileWidth = 0, tileHeight = 0;        // every tile's, by ispe
  char codec[4] = {};                            // every tile's item type: hvc1 or av01
  std::vector<uint8_t> ftyp;                     // the file's, whole
  std::vector<std::vector<uint8_t>> properties;  // ipco's boxes, whole, in its order
  struct Tile {
    std::vector<std::pair<uint64_t, uint64_t>> extents;  // in the file: offset, length
    uint64_t coded = 0;                                  // their lengths together
    std::vector<uint16_t> properties;  // 1-based into properties; bit 15 marks it essential
  };
  std::vector<Tile> tiles;  // row by row, as the grid names them
  // The grid's rotations (quarter turns anticlockwise) and mirrors (0: about the vertical
  // axis, 1: about the horizontal one), in the order its properties list them.
  struct Turn {
    bool mirror;
    int value;
  };
  std::vector<Turn> turns;
};

// The primary picture as a grid to decode a tile at a time; nothing when it is not a grid, or
// has what only libheif's decoding of the whole does: an alpha plane (an auxiliary grid), a
// crop (clap), tiles of different sizes or that do not cover it, data not in the file's own
// boxes. A refusal when the file cannot be read.
Result<std::optional<HeifGrid>> ReadHeifGrid(ByteSource& file);

// A HEIF file of one tile alone: the file's ftyp, a meta box of that one item with the tile's
// own properties, and its coded data.
Result<std::vector<uint8_t>> HeifTileFile(ByteSource& file, const HeifGrid& grid,
                                          const HeifGrid::Tile& tile);
