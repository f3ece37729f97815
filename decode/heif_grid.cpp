// A HEIF grid's tiles, and a file of one tile for libheif.
#include "decode/heif_grid.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "decode/decode_limits.h"
#include "decode/heif_boxes.h"
#include "decode/heif_items.h"

using namespace heif;

// Splits a HEIF grid so that its tiles can be decoded one at a time. ReadHeifGrid checks the
// primary item and keeps what a tile needs: the ftyp, the turns, the properties, and each tile's
// extents and property indexes. HeifTileFile then wraps one tile's bytes in a small HEIF file of a
// single item. It relies on the checks made by ReadHeifGrid, so it must get that grid and its tile
// unchanged. A grid outside these rules gives nothing, while a failed read gives a refusal.
Result<std::optional<HeifGrid>> ReadHeifGrid(ByteSource& file) {
  std::optional<HeifGrid> none;
  auto read = ReadMetaFile(file);
  if (!read) return read.refusal();
  if (!*read) return none;
  MetaFile& mf = **read;
  HeifGrid grid;
  grid.ftyp = std::move(mf.ftyp);
  Meta& m = mf.m;

  const auto* type = Find(m.types, m.primary);
  if (!type || std::memcmp(type->data(), "grid", 4) != 0) return none;
  // The grid's own description: its rows, columns and size, in the file or in idat.
  auto description = Description(file, m, m.primary, 12);
  if (!description) return description.refusal();
  // Eight bytes are the short form: version, flags, rows, columns and two 16-bit sizes.
  // DescribedSize rejects a wide form that is cut short.
  if (!*description || (*description)->size() < 8) return none;
  const auto size = DescribedSize(*type, **description);
  if (!size || size->first == 0 || size->second == 0 || size->first > UINT32_MAX ||
      size->second > UINT32_MAX)
    return none;
  // Stored as one less than the count: a byte of 7 means 8 rows.
  grid.rows = (**description)[2] + 1;
  grid.columns = (**description)[3] + 1;
  grid.width = static_cast<uint32_t>(size->first);
  grid.height = static_cast<uint32_t>(size->second);

  // An alpha plane is an auxiliary picture of the grid, a grid itself: decoded whole.
  for (const auto& r : m.references) {
    if (std::memcmp(r.type.data(), "auxl", 4) != 0 ||
        std::find(r.to.begin(), r.to.end(), m.primary) == r.to.end())
      continue;
    const auto* props = Find(m.associations, r.from);
    for (uint16_t index : props ? *props : std::vector<uint16_t>{}) {
      const auto* p = Property(m, index);
      if (!p || !PropertyIs(*p, "auxC")) continue;
      // The text begins after 8 bytes of header and 4 of version and flags; a shorter box gives an
      // empty string.
      const std::string kind(p->begin() + std::min<size_t>(12, p->size()), p->end());
      if (kind.find("alpha") != std::string::npos || kind.find(":auxid:1") != std::string::npos)
        return none;
    }
  }
  // The grid's turns, in its properties' order; a crop is made by libheif only.
  if (const auto* props = Find(m.associations, m.primary))
    for (uint16_t index : *props) {
      const auto* p = Property(m, index);
      if (!p) return none;
      if (PropertyIs(*p, "clap")) return none;
      if (PropertyIs(*p, "irot") && p->size() >= 9) grid.turns.push_back({false, (*p)[8] & 3});
      if (PropertyIs(*p, "imir") && p->size() >= 9) grid.turns.push_back({true, (*p)[8] & 1});
    }

  // The tiles, as the grid names them, each coded by the same codec at the same size.
  const std::vector<uint32_t>* tiles = nullptr;
  for (const auto& r : m.references)
    if (std::memcmp(r.type.data(), "dimg", 4) == 0 && r.from == m.primary) tiles = &r.to;
  if (!tiles || tiles->size() != static_cast<size_t>(grid.rows) * grid.columns) return none;
  for (uint32_t id : *tiles) {
    const auto* tileType = Find(m.types, id);
    const auto* tileWhere = Find(m.locations, id);
    const auto* props = Find(m.associations, id);
    // HeifTileFile numbers a tile's properties in 7 bits, hence at most 127, and reads its extents
    // as file offsets, hence method 0.
    if (!tileType || !tileWhere || !props || tileWhere->method != 0 || props->size() > 127)
      return none;
    if (grid.tiles.empty()) std::memcpy(grid.codec, tileType->data(), 4);
    if (std::memcmp(grid.codec, tileType->data(), 4) != 0 ||
        (std::memcmp(grid.codec, "hvc1", 4) != 0 && std::memcmp(grid.codec, "av01", 4) != 0))
      return none;
    HeifGrid::Tile tile;
    tile.extents = tileWhere->extents;
    for (const auto& [o, l] : tile.extents) {
      // Compared by subtraction so that huge values cannot wrap; tile.coded never passes the
      // budget, so the last difference cannot either.
      if (o > file.Size() || l > file.Size() - o || l > HEIF_TILE_CODED_BUDGET - tile.coded)
        return none;
      tile.coded += l;
    }
    if (tile.coded == 0) return none;
    uint32_t w = 0, h = 0;
    for (uint16_t index : *props) {
      const auto* p = Property(m, index);
      if (!p) return none;
      if (PropertyIs(*p, "ispe") && p->size() >= 20) w = Be32(*p, 12), h = Be32(*p, 16);
      // Kept with its top bit, the essential mark. Property has found the index, so HeifTileFile
      // can use it without a check.
      tile.properties.push_back(index);
    }
    if (grid.tiles.empty()) grid.tileWidth = w, grid.tileHeight = h;
    if (w == 0 || h == 0 || w != grid.tileWidth || h != grid.tileHeight ||
        tile.coded > HEIF_TILE_CODED_BUDGET)
      return none;
    grid.tiles.push_back(std::move(tile));
  }
  // The tiles must cover the picture: 8 columns of 512 make 4096, enough for a width of 4032 but
  // not for 4100.
  if (uint64_t{grid.tileWidth} * grid.columns < grid.width ||
      uint64_t{grid.tileHeight} * grid.rows < grid.height)
    return none;
  grid.properties = std::move(m.properties);
  return std::optional<HeifGrid>(std::move(grid));
}

Result<std::vector<uint8_t>> HeifTileFile(ByteSource& file, const HeifGrid& grid,
                                          const HeifGrid::Tile& tile) {
  std::vector<uint8_t> out;
  auto put = [&](uint64_t v, unsigned n) {
    // Big-endian. Shifting by 64 bits or more is undefined, so bytes above the eighth are plain
    // zeros, as put(0, 12) needs.
    for (unsigned i = n; i-- > 0;)
      out.push_back(i < 8 ? static_cast<uint8_t>(v >> (8 * i)) : uint8_t{0});
  };
  auto putType = [&](const char* t) { out.insert(out.end(), t, t + 4); };
  // A box begun: its size is written when it is ended.
  auto begin = [&](const char* t, int full = -1) {
    const size_t at = out.size();
    put(0, 4);
    putType(t);
    if (full >= 0) put(static_cast<uint64_t>(full), 4);
    return at;
  };
  // Called once all the box's content, inner boxes included, is in out; the size counts the header
  // too.
  auto end = [&](size_t at) {
    const uint64_t size = out.size() - at;
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  };
  out.insert(out.end(), grid.ftyp.begin(), grid.ftyp.end());
  const size_t meta = begin("meta", 0);
  const size_t hdlr = begin("hdlr", 0);
  put(0, 4);
  putType("pict");
  put(0, 12);
  put(0, 1);
  end(hdlr);
  const size_t pitm = begin("pitm", 0);
  put(1, 2);
  end(pitm);
  const size_t iinf = begin("iinf", 0);
  put(1, 2);
  const size_t infe = begin("infe", 2 << 24);
  put(1, 2);
  put(0, 2);
  out.insert(out.end(), grid.codec, grid.codec + 4);
  put(0, 1);
  end(infe);
  end(iinf);
  // One extent: the tile's data, which follows in mdat; its offset is filled in below.
  const size_t iloc = begin("iloc", 0);
  // Two nibbles: the offset and the length take 4 bytes each. The next byte, zero, says there is
  // no base offset.
  put(0x44, 1);
  put(0, 1);
  put(1, 2);
  put(1, 2);
  put(0, 2);
  put(1, 2);
  const size_t offsetAt = out.size();
  put(0, 4);
  put(tile.coded, 4);
  end(iloc);
  const size_t iprp = begin("iprp");
  const size_t ipco = begin("ipco");
  // Copied in the tile's own order, so the property at position i has index i + 1 in the new file.
  for (uint16_t index : tile.properties) {
    const auto& p = grid.properties[(index & 0x7FFFu) - 1];
    out.insert(out.end(), p.begin(), p.end());
  }
  end(ipco);
  const size_t ipma = begin("ipma", 0);
  put(1, 4);
  put(1, 2);
  put(tile.properties.size(), 1);
  // Indexes 0x8003 and 5 become 0x81 and 0x02: numbered anew, with the essential mark moved from
  // bit 15 to bit 7.
  for (size_t i = 0; i < tile.properties.size(); ++i)
    put((tile.properties[i] & 0x8000 ? 0x80u : 0u) | (i + 1), 1);
  end(ipma);
  end(iprp);
  end(meta);
  // Keeps the data's offset and mdat's size, its 8-byte header included, within 32 bits.
  if (tile.coded > 0xFFFFFFF0u - out.size()) return Refuse("damaged HEIF: a tile too large");
  const uint64_t data = out.size() + 8;
  for (int i = 0; i < 4; ++i) out[offsetAt + i] = static_cast<uint8_t>(data >> (24 - 8 * i));
  const size_t mdat = begin("mdat");
  for (const auto& [offset, length] : tile.extents) {
    const size_t at = out.size();
    // The extents are joined in order, which is why one extent of tile.coded bytes describes them
    // all in iloc.
    out.resize(at + static_cast<size_t>(length));
    if (auto read = ReadExactly(file, offset, out.data() + at, static_cast<size_t>(length)); !read)
      return read.refusal();
  }
  end(mdat);
  return out;
}
