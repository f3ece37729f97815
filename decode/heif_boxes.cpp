// HEIF boxes, read only as far as the outline needs.
#include "decode/heif_boxes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "decode/decode_limits.h"

namespace {

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Bits of a codec header, most significant first; past its end every bit is 0 and it is
// marked spent.
class Bits {
 public:
  explicit Bits(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint32_t Read(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const size_t byte = at_ / 8;
      const uint32_t bit = byte < bytes_.size() ? (bytes_[byte] >> (7 - at_ % 8)) & 1 : 0;
      spent_ = spent_ || byte >= bytes_.size();
      v = v << 1 | bit;
      ++at_;
    }
    return v;
  }
  // Exp-Golomb, as HEVC codes its sizes.
  uint32_t Ue() {
    int zeros = 0;
    while (Read(1) == 0 && !spent_ && zeros < 32) ++zeros;
    if (zeros >= 32) {
      spent_ = true;
      return 0;
    }
    return (uint32_t{1} << zeros) - 1 + Read(zeros);
  }
  bool Spent() const { return spent_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
  bool spent_ = false;
};

// A NAL unit's payload with its emulation-prevention bytes (00 00 03) taken out.
std::vector<uint8_t> Unescape(std::span<const uint8_t> nal) {
  std::vector<uint8_t> out;
  out.reserve(nal.size());
  int zeros = 0;
  for (uint8_t b : nal) {
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

struct Coded {
  uint64_t width = 0, height = 0;
  int chroma = 1, bits = 8;  // chroma_format_idc; bit depth
};

// An HEVC sequence parameter set, from after its two-byte NAL header.
Coded ParseSps(std::span<const uint8_t> nal) {
  Bits in(Unescape(nal));
  in.Read(4);                             // sps_video_parameter_set_id
  const uint32_t subLayers = in.Read(3);  // sps_max_sub_layers_minus1
  in.Read(1);
  in.Read(96);  // the general profile, tier and level
  std::vector<bool> profile(subLayers), level(subLayers);
  for (uint32_t i = 0; i < subLayers; ++i) profile[i] = in.Read(1), level[i] = in.Read(1);
  if (subLayers > 0)
    for (uint32_t i = subLayers; i < 8; ++i) in.Read(2);
  for (uint32_t i = 0; i < subLayers; ++i) {
    if (profile[i]) in.Read(88);
    if (level[i]) in.Read(8);
  }
  in.Ue();  // sps_seq_parameter_set_id
  Coded c;
  c.chroma = static_cast<int>(in.Ue());
  if (c.chroma == 3) in.Read(1);
  c.width = in.Ue();
  c.height = in.Ue();
  if (in.Read(1)) in.Ue(), in.Ue(), in.Ue(), in.Ue();  // the conformance window
  // bit_depth_luma_minus8: at most 8 in any profile, whatever a file may code.
  const uint32_t deeper = in.Ue();
  if (in.Spent() || deeper > 8) return {};
  c.bits = 8 + static_cast<int>(deeper);
  return c;
}

// hvcC: its arrays of NAL units, of which the sequence parameter sets tell the coded size.
Coded ParseHvcc(std::span<const uint8_t> box) {
  Coded largest;
  if (box.size() < 23) return largest;
  size_t at = 23;
  const unsigned arrays = box[22];
  for (unsigned a = 0; a < arrays && at + 3 <= box.size(); ++a) {
    const unsigned type = box[at] & 0x3F;
    const unsigned count = unsigned{box[at + 1]} << 8 | box[at + 2];
    at += 3;
    for (unsigned n = 0; n < count && at + 2 <= box.size(); ++n) {
      const size_t length = size_t{box[at]} << 8 | box[at + 1];
      at += 2;
      if (at + length > box.size()) return largest;
      if (type == 33 && length > 2) {
        const Coded c = ParseSps(box.subspan(at + 2, length - 2));
        if (c.width * c.height > largest.width * largest.height) largest = c;
      }
      at += length;
    }
  }
  return largest;
}

// AV1 OBUs, as av1C's configuration holds them or an item's data begins: the sequence
// header, when one comes first of the OBUs that are not temporal delimiters, tells the largest
// frame size and the bit depth.
Coded ParseObus(std::span<const uint8_t> obus) {
  Coded c;
  size_t at = 0;
  while (at < obus.size()) {
    const uint8_t header = obus[at];
    if (header & 0x80) return c;  // the forbidden bit: not an OBU
    const unsigned type = header >> 3 & 15;
    const bool extension = header & 4, hasSize = header & 2;
    size_t p = at + 1 + (extension ? 1 : 0);
    uint64_t size = p <= obus.size() ? obus.size() - p : 0;
    if (hasSize) {
      size = 0;
      for (int i = 0; i < 8 && p < obus.size(); ++i) {
        size |= uint64_t{obus[p] & 0x7Fu} << (7 * i);
        if (!(obus[p++] & 0x80)) break;
      }
    }
    if (type == 2 && p + size <= obus.size()) {  // a temporal delimiter
      at = p + static_cast<size_t>(size);
      continue;
    }
    if (type != 1 || p >= obus.size()) return c;
    // The sequence header, as far as the frame size (it may run past what was read).
    Bits in(std::vector<uint8_t>(obus.begin() + static_cast<long>(p), obus.end()));
    const uint32_t profile = in.Read(3);
    in.Read(1);  // still_picture
    if (in.Read(1)) {
      in.Read(5);  // a reduced header: one level
    } else {
      if (in.Read(1)) {  // timing_info_present_flag
        in.Read(64);
        if (in.Read(1)) {  // equal_picture_interval: num_ticks_per_picture_minus_1, uvlc
          int zeros = 0;
          while (!in.Read(1) && !in.Spent() && zeros < 32) ++zeros;
          in.Read(zeros);
        }
        if (in.Read(1)) return c;  // a decoder model: too rare in a still picture to follow
      }
      const bool delay = in.Read(1);
      const uint32_t points = in.Read(5) + 1;
      for (uint32_t i = 0; i < points; ++i) {
        in.Read(12);
        if (in.Read(5) > 7) in.Read(1);
        if (delay && in.Read(1)) in.Read(4);
      }
    }
    const int wBits = static_cast<int>(in.Read(4)) + 1, hBits = static_cast<int>(in.Read(4)) + 1;
    c.width = uint64_t{in.Read(wBits)} + 1;
    c.height = uint64_t{in.Read(hBits)} + 1;
    c.bits = profile == 2 ? 12 : 8;  // at least: the colour config, further on, may say 10
    if (in.Spent()) c.width = c.height = 0;
    return c;
  }
  return c;
}

// av1C: the record's own bit depth; its configuration OBUs, when it holds them.
Coded ParseAv1c(std::span<const uint8_t> box) {
  if (box.size() < 4) return {};
  Coded c = ParseObus(box.subspan(4));
  const bool high = box[2] & 0x40, twelve = box[2] & 0x20;
  c.bits = high ? (twelve ? 12 : 10) : 8;
  return c;
}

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

Result<> WalkBoxes(Walk& w, uint64_t from, uint64_t to, int depth);

// A box's whole content, within what a header may take.
Result<std::vector<uint8_t>> Content(Walk& w, uint64_t at, uint64_t size) {
  if (size > HEIF_HEADER_BUDGET)
    return Refuse("damaged HEIF: a header of " + std::to_string(size) + " bytes");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (auto read = ReadExactly(w.file, at, bytes.data(), bytes.size()); !read) return read.refusal();
  return bytes;
}

Result<> WalkBoxes(Walk& w, uint64_t from, uint64_t to, int depth) {
  if (depth > 8) return {};
  unsigned walked = 0;
  for (uint64_t at = from; at + 8 <= to; ++walked) {
    if (walked == HEIF_MAX_BOXES)
      return Refuse("damaged HEIF: more than " + std::to_string(HEIF_MAX_BOXES) +
                    " boxes side by side");
    uint8_t head[16];
    if (auto read = ReadExactly(w.file, at, head, 8); !read) return read.refusal();
    uint64_t size = Be32(head), headSize = 8;
    if (size == 1) {
      if (auto read = ReadExactly(w.file, at + 8, head + 8, 8); !read) return read.refusal();
      size = uint64_t{Be32(head + 8)} << 32 | Be32(head + 12);
      headSize = 16;
    } else if (size == 0) {
      size = to - at;
    }
    if (size < headSize || size > to - at) return Refuse("damaged HEIF: a box runs past its end");
    const uint64_t body = at + headSize, bodySize = size - headSize;
    const char* type = reinterpret_cast<const char*>(head + 4);
    if (std::memcmp(type, "meta", 4) == 0) {
      w.sawMeta = true;
      if (auto in = WalkBoxes(w, body + 4, at + size, depth + 1); !in) return in;  // a full box
    } else if (std::memcmp(type, "iprp", 4) == 0 || std::memcmp(type, "ipco", 4) == 0) {
      if (auto in = WalkBoxes(w, body, at + size, depth + 1); !in) return in;
    } else if (std::memcmp(type, "iinf", 4) == 0) {
      auto bytes = Content(w, body, std::min<uint64_t>(bodySize, 8));
      if (!bytes) return bytes.refusal();
      if (bytes->size() >= 6)
        w.outline.items = (*bytes)[0] == 0     ? uint64_t{(*bytes)[4]} << 8 | (*bytes)[5]
                          : bytes->size() >= 8 ? Be32(bytes->data() + 4)
                                               : 0;
    } else if (std::memcmp(type, "ispe", 4) == 0) {
      auto bytes = Content(w, body, bodySize);
      if (!bytes) return bytes.refusal();
      if (bytes->size() >= 12)
        w.outline.declaredArea = std::max<uint64_t>(
            w.outline.declaredArea, uint64_t{Be32(bytes->data() + 4)} * Be32(bytes->data() + 8));
    } else if (std::memcmp(type, "hvcC", 4) == 0 || std::memcmp(type, "av1C", 4) == 0) {
      auto bytes = Content(w, body, bodySize);
      if (!bytes) return bytes.refusal();
      w.av1 = w.av1 || type[0] == 'a';
      Take(w, type[0] == 'h' ? ParseHvcc(*bytes) : ParseAv1c(*bytes));
    } else if (std::memcmp(type, "iloc", 4) == 0 && bodySize > HEIF_HEADER_BUDGET) {
      return Refuse("damaged HEIF: a header of " + std::to_string(bodySize) + " bytes");
    }
    at += size;
  }
  return {};
}

}  // namespace

namespace {

// Big-endian fields of a box in memory, read in turn; past its end each reads 0 and the
// reader is marked short.
class Fields {
 public:
  explicit Fields(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Read(unsigned n) {
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
      short_ = short_ || at_ >= bytes_.size();
      v = v << 8 | (at_ < bytes_.size() ? bytes_[at_] : 0);
      ++at_;
    }
    return v;
  }
  size_t At() const { return at_; }
  bool Short() const { return short_ || at_ > bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
  bool short_ = false;
};

struct Box {
  char type[4];
  std::span<const uint8_t> whole, body;
  uint64_t bodyAt;  // the body's offset in what the boxes were read from
};

// The boxes side by side in `bytes` (which begin at `origin` of the file), or nothing when
// one runs past the end or there are more than are walked.
std::optional<std::vector<Box>> BoxesIn(std::span<const uint8_t> bytes, uint64_t origin) {
  std::vector<Box> boxes;
  for (size_t at = 0; at + 8 <= bytes.size();) {
    if (boxes.size() == HEIF_MAX_BOXES) return std::nullopt;
    uint64_t size = Be32(&bytes[at]), head = 8;
    if (size == 1) {
      if (at + 16 > bytes.size()) return std::nullopt;
      size = uint64_t{Be32(&bytes[at + 8])} << 32 | Be32(&bytes[at + 12]);
      head = 16;
    } else if (size == 0) {
      size = bytes.size() - at;
    }
    if (size < head || size > bytes.size() - at) return std::nullopt;
    Box b;
    std::memcpy(b.type, &bytes[at + 4], 4);
    b.whole = bytes.subspan(at, static_cast<size_t>(size));
    b.body = b.whole.subspan(static_cast<size_t>(head));
    b.bodyAt = origin + at + head;
    boxes.push_back(b);
    at += static_cast<size_t>(size);
  }
  return boxes;
}

bool Is(const Box& b, const char* type) { return std::memcmp(b.type, type, 4) == 0; }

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

bool ReadIloc(std::span<const uint8_t> body, Meta& m) {
  Fields f(body);
  const unsigned version = static_cast<unsigned>(f.Read(1));
  f.Read(3);
  const unsigned sizes = static_cast<unsigned>(f.Read(1)), more = static_cast<unsigned>(f.Read(1));
  const unsigned offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
  const unsigned indexSize = version >= 1 ? more & 15 : 0;
  if (version > 2) return false;
  const uint64_t count = f.Read(version < 2 ? 2 : 4);
  for (uint64_t k = 0; k < count && !f.Short(); ++k) {
    const auto id = static_cast<uint32_t>(f.Read(version < 2 ? 2 : 4));
    Location l;
    if (version >= 1) l.method = static_cast<unsigned>(f.Read(2) & 15);
    if (f.Read(2) != 0) l.method = 99;  // data in another file
    const uint64_t base = f.Read(baseSize);
    const uint64_t extents = f.Read(2);
    for (uint64_t e = 0; e < extents && !f.Short(); ++e) {
      f.Read(indexSize);
      const uint64_t offset = f.Read(offsetSize), length = f.Read(lengthSize);
      if (offset > UINT64_MAX - base) return false;
      l.extents.emplace_back(base + offset, length);
    }
    m.locations.emplace_back(id, std::move(l));
  }
  return !f.Short();
}

bool ReadIinf(std::span<const uint8_t> body, Meta& m) {
  const size_t head = !body.empty() && body[0] == 0 ? 6 : 8;
  if (body.size() < head) return false;
  auto boxes = BoxesIn(body.subspan(head), 0);
  if (!boxes) return false;
  for (const Box& b : *boxes) {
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
  auto boxes = BoxesIn(body.subspan(std::min<size_t>(4, body.size())), 0);
  if (!boxes) return false;
  for (const Box& b : *boxes) {
    Fields f(b.body);
    Meta::Reference r;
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
          list.push_back(static_cast<uint16_t>(wide ? v : ((v & 0x80) << 8) | (v & 0x7F)));
        }
        m.associations.emplace_back(id, std::move(list));
      }
      if (f.Short()) return false;
    }
  }
  return true;
}

// A property's box by its 1-based index, or nothing.
const std::vector<uint8_t>* Property(const Meta& m, uint16_t index) {
  const unsigned i = index & 0x7FFF;
  return i >= 1 && i <= m.properties.size() ? &m.properties[i - 1] : nullptr;
}

bool PropertyIs(const std::vector<uint8_t>& box, const char* type) {
  return box.size() >= 8 && std::memcmp(&box[4], type, 4) == 0;
}

// The file's ftyp and its meta box, whole, and the items the meta box describes.
struct MetaFile {
  std::vector<uint8_t> ftyp, meta;  // meta's idat is a part of `meta`
  Meta m;
};

// The file's top-level boxes: its ftyp and its meta box are what is read. Nothing when it has
// none, or they are larger than a header may be or do not hold together.
Result<std::optional<MetaFile>> ReadMetaFile(ByteSource& file) {
  std::optional<MetaFile> none;
  MetaFile out;
  uint64_t metaAt = 0;
  for (uint64_t at = 0, walked = 0; at + 8 <= file.Size() && walked < HEIF_MAX_BOXES; ++walked) {
    uint8_t head[16];
    if (auto read = ReadExactly(file, at, head, 8); !read) return read.refusal();
    uint64_t size = Be32(head), headSize = 8;
    if (size == 1) {
      if (auto read = ReadExactly(file, at + 8, head + 8, 8); !read) return read.refusal();
      size = uint64_t{Be32(head + 8)} << 32 | Be32(head + 12);
      headSize = 16;
    } else if (size == 0) {
      size = file.Size() - at;
    }
    if (size < headSize || size > file.Size() - at) return none;
    const bool isFtyp = std::memcmp(head + 4, "ftyp", 4) == 0,
               isMeta = std::memcmp(head + 4, "meta", 4) == 0;
    if (isFtyp || isMeta) {
      if (size > HEIF_HEADER_BUDGET) return none;
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      if (auto read = ReadExactly(file, at, bytes.data(), bytes.size()); !read)
        return read.refusal();
      if (isFtyp && out.ftyp.empty()) out.ftyp = std::move(bytes);
      if (isMeta && out.meta.empty()) out.meta = std::move(bytes), metaAt = at;
    }
    at += size;
  }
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
      m.idat = b.body;
    }
    if (!ok) return none;
  }
  return std::optional<MetaFile>(std::move(out));
}

// A derived item's description (a grid's, an overlay's): its first bytes, at most `most`, from
// the file or from idat; nothing when it is not where its location says.
Result<std::optional<std::vector<uint8_t>>> Description(ByteSource& file, const Meta& m,
                                                        uint32_t item, size_t most) {
  std::optional<std::vector<uint8_t>> none;
  const auto* where = Find(m.locations, item);
  if (!where || where->extents.size() != 1) return none;
  const auto [offset, length] = where->extents[0];
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(length, most)));
  if (where->method == 0) {
    if (auto read = ReadExactly(file, offset, bytes.data(), bytes.size()); !read)
      return read.refusal();
  } else if (where->method == 1 && offset <= m.idat.size() && length <= m.idat.size() - offset) {
    std::memcpy(bytes.data(), m.idat.data() + offset, bytes.size());
  } else {
    return none;
  }
  return std::optional<std::vector<uint8_t>>(std::move(bytes));
}

// The size a grid or an overlay describes itself at, which is the size libheif decodes it
// at, whatever its ispe says; nothing when the description does not hold it.
std::optional<std::pair<uint64_t, uint64_t>> DescribedSize(const std::array<char, 4>& type,
                                                           std::span<const uint8_t> d) {
  Fields f(d);
  if (f.Read(1) != 0) return std::nullopt;
  const bool wide = f.Read(1) & 1;
  f.Read(std::memcmp(type.data(), "grid", 4) == 0 ? 2 : 8);  // rows and columns; fill colour
  const uint64_t w = f.Read(wide ? 4 : 2), h = f.Read(wide ? 4 : 2);
  if (f.Short()) return std::nullopt;
  return std::pair{w, h};
}

}  // namespace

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
  if (!*description || (*description)->size() < 8) return none;
  const auto size = DescribedSize(*type, **description);
  if (!size || size->first == 0 || size->second == 0 || size->first > UINT32_MAX ||
      size->second > UINT32_MAX)
    return none;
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
    if (!tileType || !tileWhere || !props || tileWhere->method != 0 || props->size() > 127)
      return none;
    if (grid.tiles.empty()) std::memcpy(grid.codec, tileType->data(), 4);
    if (std::memcmp(grid.codec, tileType->data(), 4) != 0 ||
        (std::memcmp(grid.codec, "hvc1", 4) != 0 && std::memcmp(grid.codec, "av01", 4) != 0))
      return none;
    HeifGrid::Tile tile;
    tile.extents = tileWhere->extents;
    for (const auto& [o, l] : tile.extents) {
      if (o > file.Size() || l > file.Size() - o || l > HEIF_TILE_CODED_BUDGET - tile.coded)
        return none;
      tile.coded += l;
    }
    if (tile.coded == 0) return none;
    uint32_t w = 0, h = 0;
    for (uint16_t index : *props) {
      const auto* p = Property(m, index);
      if (!p) return none;
      if (PropertyIs(*p, "ispe") && p->size() >= 20) w = Be32(&(*p)[12]), h = Be32(&(*p)[16]);
      tile.properties.push_back(index);
    }
    if (grid.tiles.empty()) grid.tileWidth = w, grid.tileHeight = h;
    if (w == 0 || h == 0 || w != grid.tileWidth || h != grid.tileHeight ||
        tile.coded > HEIF_TILE_CODED_BUDGET)
      return none;
    grid.tiles.push_back(std::move(tile));
  }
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
  for (uint16_t index : tile.properties) {
    const auto& p = grid.properties[(index & 0x7FFFu) - 1];
    out.insert(out.end(), p.begin(), p.end());
  }
  end(ipco);
  const size_t ipma = begin("ipma", 0);
  put(1, 4);
  put(1, 2);
  put(tile.properties.size(), 1);
  for (size_t i = 0; i < tile.properties.size(); ++i)
    put((tile.properties[i] & 0x8000 ? 0x80u : 0u) | (i + 1), 1);
  end(ipma);
  end(iprp);
  end(meta);
  if (tile.coded > 0xFFFFFFF0u - out.size()) return Refuse("damaged HEIF: a tile too large");
  const uint64_t data = out.size() + 8;
  for (int i = 0; i < 4; ++i) out[offsetAt + i] = static_cast<uint8_t>(data >> (24 - 8 * i));
  const size_t mdat = begin("mdat");
  for (const auto& [offset, length] : tile.extents) {
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(length));
    if (auto read = ReadExactly(file, offset, out.data() + at, static_cast<size_t>(length)); !read)
      return read.refusal();
  }
  end(mdat);
  return out;
}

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
