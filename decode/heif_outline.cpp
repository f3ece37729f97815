// A HEIF file's outline, read from its boxes only as far as it needs.
#include "decode/heif_outline.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "decode/decode_limits.h"
#include "decode/heif_boxes.h"
#include "decode/heif_codec.h"
#include "decode/heif_items.h"

using namespace heif;

namespace {

struct Walk {
  ByteSource& file;
  HeifOutline outline;
  bool sawCoded = false, av1 = false, sawMeta = false;
};

void Take(Walk& w, const Coded& c) {
  if (c.width * c.height == 0) return;
  w.sawCoded = true;
  if (c.width * c.height > w.outline.codedArea) {
    w.outline.codedArea = c.width * c.height;
    w.outline.bytesPerSample = c.bits > 8 ? 2 : 1;
  }
}

// A box's whole content, within what a header may take.
Result<std::vector<uint8_t>> Content(Walk& w, const Box& b) {
  if (b.BodySize() > HEIF_HEADER_BUDGET)
    return Refuse("damaged HEIF: a header of " + std::to_string(b.BodySize()) + " bytes");
  std::vector<uint8_t> bytes(static_cast<size_t>(b.BodySize()));
  if (auto read = ReadExactly(w.file, b.BodyAt(), bytes.data(), bytes.size()); !read)
    return read.refusal();
  return bytes;
}

// The boxes from `from` to `to` and those inside the meta box and its properties: the items'
// count (iinf), each declared size (ispe) and the codec headers (hvcC, av1C).
Result<> WalkBoxes(Walk& w, uint64_t from, uint64_t to, int depth) {
  if (depth > 8) return {};
  return WalkBoxesOf(w.file, from, to, [&](const Box& b) -> Result<> {
    if (Is(b, "meta")) {
      w.sawMeta = true;
      return WalkBoxes(w, b.BodyAt() + 4, b.End(), depth + 1);  // a full box
    }
    if (Is(b, "iprp") || Is(b, "ipco")) return WalkBoxes(w, b.BodyAt(), b.End(), depth + 1);
    if (Is(b, "iinf")) {
      uint8_t head[8];
      const size_t n = static_cast<size_t>(std::min<uint64_t>(b.BodySize(), sizeof head));
      if (auto read = ReadExactly(w.file, b.BodyAt(), head, n); !read) return read.refusal();
      Fields count({head, n}, 4);  // after its version and flags
      const uint64_t items = count.Read(n > 0 && head[0] == 0 ? 2 : 4);
      if (!count.Short()) w.outline.items = items;
    } else if (Is(b, "ispe")) {
      auto bytes = Content(w, b);
      if (!bytes) return bytes.refusal();
      Fields f(*bytes, 4);
      const uint64_t width = f.Read(4), height = f.Read(4);
      if (!f.Short()) {
        w.outline.declaredArea = std::max(w.outline.declaredArea, width * height);
        if (std::max(width, height) > std::max(w.outline.longestWidth, w.outline.longestHeight))
          w.outline.longestWidth = width, w.outline.longestHeight = height;
      }
    } else if (Is(b, "hvcC") || Is(b, "av1C")) {
      auto bytes = Content(w, b);
      if (!bytes) return bytes.refusal();
      w.av1 = w.av1 || Is(b, "av1C");
      Take(w, Is(b, "hvcC") ? ParseHvcc(*bytes) : ParseAv1c(*bytes));
    } else if (Is(b, "iloc") && b.BodySize() > HEIF_HEADER_BUDGET) {
      return Refuse("damaged HEIF: a header of " + std::to_string(b.BodySize()) + " bytes");
    }
    return {};
  });
}

}  // namespace

Result<HeifOutline> ReadHeifOutline(ByteSource& file) {
  Walk w{file, {}, false, false, false};
  if (auto walked = WalkBoxes(w, 0, file.Size(), 0); !walked) return walked.refusal();
  // The items, as the meta box describes them: when there is one, it must be read.
  auto read = ReadMetaFile(file);
  if (!read) return read.refusal();
  if (!*read) {
    if (w.sawMeta) return Refuse("damaged HEIF: its items cannot be read");
    if (!w.sawCoded) w.outline.codedArea = w.outline.declaredArea;
    return w.outline;
  }
  const Meta& m = (*read)->m;
  w.outline.items = std::max<uint64_t>(w.outline.items, m.locations.size());
  // AV1's sequence header is often only in each item's data, which begins with it: read as
  // far as the frame size, for as many items as may be read at all.
  if (w.av1 && w.outline.items <= HEIF_MAX_ITEMS)
    for (const auto& [item, where] : m.locations) {
      if (where.method != 0 || where.extents.empty()) continue;
      const auto [offset, length] = where.extents[0];
      uint8_t start[64];
      const size_t n = static_cast<size_t>(std::min<uint64_t>(length, sizeof start));
      if (n > 0 && ReadExactly(file, offset, start, n)) Take(w, ParseObus({start, n}));
    }
  if (!w.sawCoded) w.outline.codedArea = w.outline.declaredArea;
  // libheif decodes a derived picture (a grid, an overlay; the primary, its alpha plane or
  // its thumbnail) at the size its own description gives, whatever its ispe says, and
  // decodes each picture it is made of once for each time it is named.
  for (const auto& [item, type] : m.types) {
    if (std::memcmp(type.data(), "grid", 4) != 0 && std::memcmp(type.data(), "iovl", 4) != 0)
      continue;
    auto description = Description(file, m, item, 20);
    if (!description) return description.refusal();
    const auto size = *description ? DescribedSize(type, **description) : std::nullopt;
    if (!size) return Refuse("damaged HEIF: a grid or overlay without the size it is made at");
    w.outline.declaredArea = std::max(w.outline.declaredArea, size->first * size->second);
  }
  uint64_t named = 0;
  for (const auto& r : m.references)
    if (std::memcmp(r.type.data(), "dimg", 4) == 0) named += r.to.size();
  w.outline.items = std::max(w.outline.items, named);
  return w.outline;
}
