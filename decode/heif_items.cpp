// The items of a HEIF file's meta box.
#include "decode/heif_items.h"

#include <algorithm>
#include <cstring>

#include "decode/decode_limits.h"
#include "decode/heif_boxes.h"

namespace heif {
namespace {

// Reads a HEIF file's meta box into the lists of a Meta and answers questions from them.
// ReadMetaFile loads the top-level ftyp and meta boxes, then hands each box inside meta to its
// reader, which appends to the shared Meta. A reader's false makes the whole result nothing, while
// a failed read of the file is a refusal. Items, locations and properties are joined only by item
// id or index, so the boxes may come in any order; Property, Description and DescribedSize do the
// later lookups.
bool ReadIloc(std::span<const uint8_t> body, Meta& m) {
  Fields f(body);
  const unsigned version = static_cast<unsigned>(f.Read(1));
  f.Read(3);
  const unsigned sizes = static_cast<unsigned>(f.Read(1)), more = static_cast<unsigned>(f.Read(1));
  const unsigned offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
  // Version 0 has no extent index, so its low nibble is ignored.
  const unsigned indexSize = version >= 1 ? more & 15 : 0;
  if (version > 2) return false;
  const uint64_t count = f.Read(version < 2 ? 2 : 4);
  // Stopping at Short keeps a huge count in a small box from looping on past the data.
  for (uint64_t k = 0; k < count && !f.Short(); ++k) {
    const auto id = static_cast<uint32_t>(f.Read(version < 2 ? 2 : 4));
    Location l;
    if (version >= 1) l.method = static_cast<unsigned>(f.Read(2) & 15);
    // No reader of locations accepts 99, so such an item counts as having no usable data. The
    // extents are still read, to reach the next item.
    if (f.Read(2) != 0) l.method = 99;  // data in another file
    const uint64_t base = f.Read(baseSize);
    const uint64_t extents = f.Read(2);
    for (uint64_t e = 0; e < extents && !f.Short(); ++e) {
      f.Read(indexSize);
      const uint64_t offset = f.Read(offsetSize), length = f.Read(lengthSize);
      // Checked before the sum, which would otherwise wrap to a small offset that looks valid.
      if (offset > UINT64_MAX - base) return false;
      l.extents.emplace_back(base + offset, length);
    }
    m.locations.emplace_back(id, std::move(l));
  }
  return !f.Short();
}

bool ReadIinf(std::span<const uint8_t> body, Meta& m) {
  // Version and flags take 4 bytes, the count 2 or 4. The count is skipped, as the boxes
  // themselves are walked.
  const size_t head = !body.empty() && body[0] == 0 ? 6 : 8;
  if (body.size() < head) return false;
  auto boxes = BoxesIn(body.subspan(head), 0);
  if (!boxes) return false;
  for (const Box& b : *boxes) {
    // Entries before version 2 have no four-letter item type, so they are left out of m.types.
    if (!Is(b, "infe") || b.body.empty() || b.body[0] < 2) continue;
    Fields f(b.body);
    const unsigned version = static_cast<unsigned>(f.Read(1));
    f.Read(3);
    const auto id = static_cast<uint32_t>(f.Read(version == 2 ? 2 : 4));
    f.Read(2);
    std::array<char, 4> type;
    for (char& c : type) c = static_cast<char>(f.Read(1));
    if (f.Short()) return false;
    m.types.emplace_back(id, type);
  }
  return true;
}

bool ReadIref(std::span<const uint8_t> body, Meta& m) {
  if (body.empty()) return false;
  const unsigned idSize = body[0] == 0 ? 2 : 4;
  // A body shorter than its version and flags gives an empty span here instead of a start past its
  // end.
  auto boxes = BoxesIn(body.subspan(std::min<size_t>(4, body.size())), 0);
  if (!boxes) return false;
  for (const Box& b : *boxes) {
    Fields f(b.body);
    Meta::Reference r;
    // In iref the box's own type is the kind of reference, such as dimg or auxl.
    std::memcpy(r.type.data(), b.type, 4);
    r.from = static_cast<uint32_t>(f.Read(idSize));
    const uint64_t count = f.Read(2);
    for (uint64_t k = 0; k < count && !f.Short(); ++k)
      r.to.push_back(static_cast<uint32_t>(f.Read(idSize)));
    if (f.Short()) return false;
    m.references.push_back(std::move(r));
  }
  return true;
}

bool ReadIprp(std::span<const uint8_t> body, Meta& m) {
  auto boxes = BoxesIn(body, 0);
  if (!boxes) return false;
  for (const Box& b : *boxes) {
    if (Is(b, "ipco")) {
      auto props = BoxesIn(b.body, 0);
      if (!props) return false;
      // Kept whole, header included: PropertyIs looks for the type at byte 4, and HeifTileFile
      // copies the box as it stands.
      for (const Box& p : *props) m.properties.emplace_back(p.whole.begin(), p.whole.end());
    } else if (Is(b, "ipma")) {
      Fields f(b.body);
      const unsigned version = static_cast<unsigned>(f.Read(1));
      const bool wide = f.Read(3) & 1;
      const uint64_t count = f.Read(4);
      for (uint64_t k = 0; k < count && !f.Short(); ++k) {
        const auto id = static_cast<uint32_t>(f.Read(version < 1 ? 2 : 4));
        const uint64_t n = f.Read(1);
        std::vector<uint16_t> list;
        for (uint64_t i = 0; i < n; ++i) {
          const uint64_t v = f.Read(wide ? 2 : 1);
          // Both widths end in one form, the essential mark in bit 15 and the index below it: a
          // narrow 0x83 becomes 0x8003.
          list.push_back(static_cast<uint16_t>(wide ? v : ((v & 0x80) << 8) | (v & 0x7F)));
        }
        m.associations.emplace_back(id, std::move(list));
      }
      if (f.Short()) return false;
    }
  }
  return true;
}

}  // namespace

const std::vector<uint8_t>* Property(const Meta& m, uint16_t index) {
  // The essential mark is dropped, so 0x8003 gives properties[2]. Index 0 means no property.
  const unsigned i = index & 0x7FFF;
  return i >= 1 && i <= m.properties.size() ? &m.properties[i - 1] : nullptr;
}

bool PropertyIs(const std::vector<uint8_t>& box, const char* type) {
  return box.size() >= 8 && std::memcmp(&box[4], type, 4) == 0;
}

Result<std::optional<MetaFile>> ReadMetaFile(ByteSource& file) {
  std::optional<MetaFile> none;
  MetaFile out;
  uint64_t metaAt = 0;
  bool fits = true;
  auto walked = WalkBoxesOf(file, 0, file.Size(), [&](const Box& b) -> Result<> {
    const bool isFtyp = Is(b, "ftyp"), isMeta = Is(b, "meta");
    if (!isFtyp && !isMeta) return {};
    // Tested before the buffer is made, so a box's claimed size cannot force a huge allocation.
    // The walk goes on, and a refusal from it still comes before the empty result.
    if (b.size > HEIF_HEADER_BUDGET) {
      fits = false;
      return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(b.size));
    if (auto read = ReadExactly(file, b.at, bytes.data(), bytes.size()); !read)
      return read.refusal();
    // The first ftyp and the first meta count; later ones are read and dropped.
    if (isFtyp && out.ftyp.empty()) out.ftyp = std::move(bytes);
    if (isMeta && out.meta.empty()) out.meta = std::move(bytes), metaAt = b.at;
    return {};
  });
  if (!walked) return walked.refusal();
  if (!fits) return none;
  if (out.ftyp.empty() || out.meta.size() < 12) return none;
  Meta& m = out.m;
  // A full box: its boxes begin after its version and flags.
  auto boxes = BoxesIn(std::span<const uint8_t>(out.meta).subspan(12), metaAt + 12);
  if (!boxes) return none;
  for (const Box& b : *boxes) {
    bool ok = true;
    if (Is(b, "pitm")) {
      Fields f(b.body);
      const unsigned version = static_cast<unsigned>(f.Read(1));
      f.Read(3);
      m.primary = static_cast<uint32_t>(f.Read(version == 0 ? 2 : 4));
      ok = !f.Short();
    } else if (Is(b, "iloc")) {
      ok = ReadIloc(b.body, m);
    } else if (Is(b, "iinf")) {
      ok = ReadIinf(b.body, m);
    } else if (Is(b, "iref")) {
      ok = ReadIref(b.body, m);
    } else if (Is(b, "iprp")) {
      ok = ReadIprp(b.body, m);
    } else if (Is(b, "idat")) {
      // A view into out.meta, not a copy. Moving the MetaFile keeps the vector's buffer and so the
      // view; a copy's view would still point into the original.
      m.idat = b.body;
    }
    if (!ok) return none;
  }
  return std::optional<MetaFile>(std::move(out));
}

Result<std::optional<std::vector<uint8_t>>> Description(ByteSource& file, const Meta& m,
                                                        uint32_t item, size_t most) {
  std::optional<std::vector<uint8_t>> none;
  const auto* where = Find(m.locations, item);
  if (!where || where->extents.size() != 1) return none;
  const auto [offset, length] = where->extents[0];
  // Cut to `most` before allocating, whatever length the file claims.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(length, most)));
  if (where->method == 0) {
    if (auto read = ReadExactly(file, offset, bytes.data(), bytes.size()); !read)
      return read.refusal();
  } else if (where->method == 1 && offset <= m.idat.size() && length <= m.idat.size() - offset) {
    // The whole length was checked against idat, though only the first bytes are copied.
    std::memcpy(bytes.data(), m.idat.data() + offset, bytes.size());
  } else {
    return none;
  }
  return std::optional<std::vector<uint8_t>>(std::move(bytes));
}

std::optional<std::pair<uint64_t, uint64_t>> DescribedSize(const std::array<char, 4>& type,
                                                           std::span<const uint8_t> d) {
  Fields f(d);
  if (f.Read(1) != 0) return std::nullopt;
  const bool wide = f.Read(1) & 1;
  // For a grid, 00 00 01 02 0F C0 0B D0 skips the bytes 01 02 and gives 4032 by 3024.
  f.Read(std::memcmp(type.data(), "grid", 4) == 0 ? 2 : 8);  // rows and columns; fill colour
  const uint64_t w = f.Read(wide ? 4 : 2), h = f.Read(wide ? 4 : 2);
  if (f.Short()) return std::nullopt;
  return std::pair{w, h};
}

}  // namespace heif
