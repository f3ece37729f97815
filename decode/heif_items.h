// The items a HEIF file's meta box describes, read from it whole: their types, where their
// data lies, how they refer to each other, and their properties; and a derived item's
// description (a grid's, an overlay's) and the size it gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "decode/byte_source.h"

namespace heif {

struct Location {
  unsigned method = 0;
  std::vector<std::pair<uint64_t, uint64_t>> extents;
};

struct Meta {
  uint32_t primary = 0;
  std::vector<std::pair<uint32_t, std::array<char, 4>>> types;  // item, type
  std::vector<std::pair<uint32_t, Location>> locations;
  struct Reference {
    std::array<char, 4> type;
    uint32_t from;
    std::vector<uint32_t> to;
  };
  std::vector<Reference> references;
  std::vector<std::pair<uint32_t, std::vector<uint16_t>>> associations;
  std::vector<std::vector<uint8_t>> properties;
  std::span<const uint8_t> idat;
};

template <typename V>
const V* Find(const std::vector<std::pair<uint32_t, V>>& list, uint32_t item) {
  for (const auto& [id, v] : list)
    if (id == item) return &v;
  return nullptr;
}

// A property's box by its 1-based index, or nothing.
const std::vector<uint8_t>* Property(const Meta& m, uint16_t index);
bool PropertyIs(const std::vector<uint8_t>& box, const char* type);

// The file's ftyp and its meta box, whole, and the items the meta box describes.
struct MetaFile {
  std::vector<uint8_t> ftyp, meta;  // meta's idat is a part of `meta`
  Meta m;
};

// The file's top-level boxes: its ftyp and its meta box are what is read. Nothing when it has
// none, or they are larger than a header may be or do not hold together; a refusal when the
// boxes run past the file's end or it cannot be read.
Result<std::optional<MetaFile>> ReadMetaFile(ByteSource& file);

// A derived item's description (a grid's, an overlay's): its first bytes, at most `most`, from
// the file or from idat; nothing when it is not where its location says.
Result<std::optional<std::vector<uint8_t>>> Description(ByteSource& file, const Meta& m,
                                                        uint32_t item, size_t most);

// The size a grid or an overlay describes itself at, which is the size libheif decodes it
// at, whatever its ispe says; nothing when the description does not hold it.
std::optional<std::pair<uint64_t, uint64_t>> DescribedSize(const std::array<char, 4>& type,
                                                           std::span<const uint8_t> d);

}  // namespace heif
