// HEIF boxes, read only as far as the outline needs.
#include "tools/decoders/heif_boxes.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "tools/decoders/decode_limits.h"

namespace {

// The shift and the final `|` put the first byte highest, so 00 00 01 02 gives 258. It reads four
// bytes unchecked; the caller must have them.
uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Bits of a codec header, most significant first; past its end every bit is 0 and it is
// marked spent.
class Bits {
 public:
  explicit Bits(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  // Takes n bits one at a time. For n above 32 the earlier bits are shifted out of the result,
  // which is why long fields can be skipped with calls such as Read(96). Read(0) gives 0 and moves
  // nothing.
  uint32_t Read(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const size_t byte = at_ / 8;
      const uint32_t bit = byte < bytes_.size() ? (bytes_[byte] >> (7 - at_ % 8)) & 1 : 0;
      // Once set this stays set, so a parser can read a whole header without testing each field
      // and ask Spent() once at the end.
      spent_ = spent_ || byte >= bytes_.size();
      v = v << 1 | bit;
      ++at_;
    }
    return v;
  }
  // Exp-Golomb, as HEVC codes its sizes.
  uint32_t Ue() {
    // Counts the zeros before the first 1, which the loop itself consumes, then reads that many
    // bits more. For 00101: two zeros, then 01, giving (4 - 1) + 1 = 4.
    int zeros = 0;
    while (Read(1) == 0 && !spent_ && zeros < 32) ++zeros;
    // At most 31 zeros reach the shift below, which keeps it defined and the result within 32
    // bits. A longer run marks the header spent, so ParseSps discards it.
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
    // The 03 is dropped and the count starts again, so 00 00 03 00 00 03 loses both of its 03
    // bytes. This has to happen before any bits are read, or each field after an escape would be
    // shifted by eight bits.
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

// Zero width or height means that no size was learned; Take ignores such a value.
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
  // The flags of all the sub-layers come before any of their data, so they are kept here for the
  // loop that skips the data.
  for (uint32_t i = 0; i < subLayers; ++i) profile[i] = in.Read(1), level[i] = in.Read(1);
  // The flags are padded to eight pairs, but only when there are sub-layers. With two, 4 bits of
  // flags and 6 × 2 bits of padding make 16. Without this the later fields would be read from the
  // wrong place.
  if (subLayers > 0)
    for (uint32_t i = subLayers; i < 8; ++i) in.Read(2);
  for (uint32_t i = 0; i < subLayers; ++i) {
    // The sub-layers' profile and level are of no interest, but their length depends on the flags
    // and must be skipped exactly to reach the size.
    if (profile[i]) in.Read(88);
    if (level[i]) in.Read(8);
  }
  in.Ue();  // sps_seq_parameter_set_id
  Coded c;
  c.chroma = static_cast<int>(in.Ue());
  // Only chroma format 3 has this extra bit before the width.
  if (c.chroma == 3) in.Read(1);
  c.width = in.Ue();
  c.height = in.Ue();
  // The window is read past and not subtracted: the size wanted is what the decoder works on, not
  // the cropped picture. The four reads are needed to reach the bit depth.
  if (in.Read(1)) in.Ue(), in.Ue(), in.Ue(), in.Ue();  // the conformance window
  c.bits = 8 + static_cast<int>(in.Ue());
  // A set that ended early gave zeros for its missing fields, so none of its values are used.
  if (in.Spent()) return {};
  return c;
}

// hvcC: its arrays of NAL units, of which the sequence parameter sets tell the coded size.
Coded ParseHvcc(std::span<const uint8_t> box) {
  Coded largest;
  // The fixed part is 23 bytes long, and its last byte counts the arrays that follow.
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
      // A unit that runs past the box ends the parse, but sizes already found are kept.
      if (at + length > box.size()) return largest;
      // Type 33 is the sequence parameter set. The length must exceed the two-byte NAL header that
      // is cut off before ParseSps.
      if (type == 33 && length > 2) {
        const Coded c = ParseSps(box.subspan(at + 2, length - 2));
        // With several sets the largest picture counts, since the outline is about the most that
        // decoding may need.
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
    // An OBU without a size field is taken to reach the end of the data.
    uint64_t size = p <= obus.size() ? obus.size() - p : 0;
    if (hasSize) {
      size = 0;
      for (int i = 0; i < 8 && p < obus.size(); ++i) {
        // Seven bits come from each byte, lowest first, and the top bit says that more follow: 85
        // 01 is 5 + (1 << 7) = 133. Eight bytes at most keep the shift under 64.
        size |= uint64_t{obus[p] & 0x7Fu} << (7 * i);
        if (!(obus[p++] & 0x80)) break;
      }
    }
    if (type == 2 && p + size <= obus.size()) {  // a temporal delimiter
      at = p + static_cast<size_t>(size);
      continue;
    }
    // Any other OBU first, or a delimiter whose size runs past the data, ends the search with a
    // size of zero.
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
          // The value is unused; its bits are consumed so that the next flag is read from the
          // right place.
          in.Read(zeros);
        }
        if (in.Read(1)) return c;  // a decoder model: too rare in a still picture to follow
      }
      const bool delay = in.Read(1);
      const uint32_t points = in.Read(5) + 1;
      for (uint32_t i = 0; i < points; ++i) {
        in.Read(12);
        // Only levels above 7 are followed by a tier bit.
        if (in.Read(5) > 7) in.Read(1);
        if (delay && in.Read(1)) in.Read(4);
      }
    }
    // These are the bit widths of the two size fields, 1 to 16. Both are read before either size,
    // because that is their order in the header.
    const int wBits = static_cast<int>(in.Read(4)) + 1, hBits = static_cast<int>(in.Read(4)) + 1;
    // Sizes are stored less one: a field of 4031 is a width of 4032.
    c.width = uint64_t{in.Read(wBits)} + 1;
    c.height = uint64_t{in.Read(hBits)} + 1;
    c.bits = profile == 2 ? 12 : 8;  // at least: the colour config, further on, may say 10
    // Bits missing at the end would read as zeros and give a false size, so the size is withdrawn.
    if (in.Spent()) c.width = c.height = 0;
    return c;
  }
  return c;
}

// av1C: the record's own bit depth; its configuration OBUs, when it holds them.
Coded ParseAv1c(std::span<const uint8_t> box) {
  if (box.size() < 4) return {};
  // The OBUs follow the four bytes of the record. When they hold no sequence header the size stays
  // zero, and ReadHeifOutline looks for one in the items' own data.
  Coded c = ParseObus(box.subspan(4));
  const bool high = box[2] & 0x40, twelve = box[2] & 0x20;
  // Replaces the depth ParseObus found, which is only a lower bound, with the one the record
  // states.
  c.bits = high ? (twelve ? 12 : 10) : 8;
  return c;
}

// The first extent of each item stored in the file itself, from iloc.
std::vector<std::pair<uint64_t, uint64_t>> ItemExtents(std::span<const uint8_t> iloc) {
  std::vector<std::pair<uint64_t, uint64_t>> extents;
  size_t at = 0;
  auto take = [&](unsigned n) -> uint64_t {
    uint64_t v = 0;
    // The position advances even past the end, where bytes read as 0. That is what stops the loops
    // below on a short box, whatever counts it claims.
    for (unsigned i = 0; i < n; ++i) v = v << 8 | (at < iloc.size() ? iloc[at++] : (at++, 0));
    return v;
  };
  const unsigned version = static_cast<unsigned>(take(1));
  take(3);
  const unsigned sizes = static_cast<unsigned>(take(1)), more = static_cast<unsigned>(take(1));
  // Each half byte is the width of a field in bytes: 44 means four-byte offsets and four-byte
  // lengths. A width of 0 means the field is absent, and take(0) then gives 0.
  const unsigned offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
  const unsigned indexSize = version >= 1 ? more & 15 : 0;
  const uint64_t count = take(version < 2 ? 2 : 4);
  for (uint64_t k = 0; k < count && at < iloc.size(); ++k) {
    take(version < 2 ? 2 : 4);  // item_ID
    const uint64_t method = version >= 1 ? take(2) & 15 : 0;
    take(2);  // data_reference_index
    const uint64_t base = take(baseSize);
    const uint64_t extentCount = take(2);
    for (uint64_t e = 0; e < extentCount && at < iloc.size(); ++e) {
      take(indexSize);
      const uint64_t offset = take(offsetSize), length = take(lengthSize);
      // Only the first extent matters, as the sequence header is sought at the start of an item's
      // data. Method 0 means offsets into the file; others cannot be read from it directly.
      if (e == 0 && method == 0) extents.emplace_back(base + offset, length);
    }
  }
  return extents;
}

// What one walk gathers, shared by all its levels: boxes at different depths each add their part
// to the same outline.
struct Walk {
  PictureSource& file;
  HeifOutline outline;
  bool sawCoded = false, av1 = false;
  std::vector<std::pair<uint64_t, uint64_t>> extents;
};

void Take(Walk& w, const Coded& c) {
  if (c.width * c.height == 0) return;
  w.sawCoded = true;
  // The sample size goes with the largest picture. A later one of equal area changes nothing, so
  // the depth given by an av1C box is kept when an item's header repeats its size.
  if (c.width * c.height > w.outline.codedArea) {
    w.outline.codedArea = c.width * c.height;
    w.outline.bytesPerSample = c.bits > 8 ? 2 : 1;
  }
}

Result<> WalkBoxes(Walk& w, uint64_t from, uint64_t to, int depth);

// A box's whole content, within what a header may take.
Result<std::vector<uint8_t>> Content(Walk& w, uint64_t at, uint64_t size) {
  // The size comes from the file, so it is checked before the memory is taken.
  if (size > HEIF_HEADER_BUDGET)
    return Refuse("damaged HEIF: a header of " + std::to_string(size) + " bytes");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (auto read = ReadExactly(w.file, at, bytes.data(), bytes.size()); !read) return read.refusal();
  return bytes;
}

// Goes through the boxes between `from` and `to`, entering only the containers that lead to sizes
// and counts. Contents of other boxes, such as the picture data, are stepped over without being
// read.
Result<> WalkBoxes(Walk& w, uint64_t from, uint64_t to, int depth) {
  // Boxes nested deeper are left unread and are no error.
  if (depth > 8) return {};
  unsigned walked = 0;
  for (uint64_t at = from; at + 8 <= to; ++walked) {
    // The count is for one level, not the whole file; exactly HEIF_MAX_BOXES are allowed, and one
    // more is refused.
    if (walked == HEIF_MAX_BOXES)
      return Refuse("damaged HEIF: more than " + std::to_string(HEIF_MAX_BOXES) +
                    " boxes side by side");
    uint8_t head[16];
    if (auto read = ReadExactly(w.file, at, head, 8); !read) return read.refusal();
    uint64_t size = Be32(head), headSize = 8;
    // A size of 1 means the real size is in the next eight bytes, and 0 means the box reaches the
    // end of its parent.
    if (size == 1) {
      if (auto read = ReadExactly(w.file, at + 8, head + 8, 8); !read) return read.refusal();
      size = uint64_t{Be32(head + 8)} << 32 | Be32(head + 12);
      headSize = 16;
    } else if (size == 0) {
      size = to - at;
    }
    // A size below the header's could leave the walk standing still. Comparing with `to - at`
    // rather than adding to `at` avoids overflow with a huge 64-bit size.
    if (size < headSize || size > to - at) return Refuse("damaged HEIF: a box runs past its end");
    const uint64_t body = at + headSize, bodySize = size - headSize;
    const char* type = reinterpret_cast<const char*>(head + 4);
    if (std::memcmp(type, "meta", 4) == 0) {
      if (auto in = WalkBoxes(w, body + 4, at + size, depth + 1); !in) return in;  // a full box
    } else if (std::memcmp(type, "iprp", 4) == 0 || std::memcmp(type, "ipco", 4) == 0) {
      if (auto in = WalkBoxes(w, body, at + size, depth + 1); !in) return in;
    } else if (std::memcmp(type, "iinf", 4) == 0) {
      // Eight bytes are enough for the version, flags and item count; the entries are not needed
      // here. The count is two bytes in version 0 and four in others.
      auto bytes = Content(w, body, std::min<uint64_t>(bodySize, 8));
      if (!bytes) return bytes.refusal();
      if (bytes->size() >= 6)
        w.outline.items = (*bytes)[0] == 0     ? uint64_t{(*bytes)[4]} << 8 | (*bytes)[5]
                          : bytes->size() >= 8 ? Be32(bytes->data() + 4)
                                               : 0;
    } else if (std::memcmp(type, "ispe", 4) == 0) {
      auto bytes = Content(w, body, bodySize);
      if (!bytes) return bytes.refusal();
      // Four bytes of version and flags come first, then width and height. The product is made in
      // 64 bits, as two 32-bit sides can exceed 32.
      if (bytes->size() >= 12)
        w.outline.declaredArea = std::max<uint64_t>(
            w.outline.declaredArea, uint64_t{Be32(bytes->data() + 4)} * Be32(bytes->data() + 8));
    } else if (std::memcmp(type, "hvcC", 4) == 0 || std::memcmp(type, "av1C", 4) == 0) {
      auto bytes = Content(w, body, bodySize);
      if (!bytes) return bytes.refusal();
      w.av1 = w.av1 || type[0] == 'a';
      Take(w, type[0] == 'h' ? ParseHvcc(*bytes) : ParseAv1c(*bytes));
    } else if (std::memcmp(type, "iloc", 4) == 0) {
      auto bytes = Content(w, body, bodySize);
      if (!bytes) return bytes.refusal();
      w.extents = ItemExtents(*bytes);
      w.outline.items = std::max<uint64_t>(w.outline.items, w.extents.size());
    }
    at += size;
  }
  return {};
}

}  // namespace

// Walks the whole file once for sizes and counts, then looks into the items' data for AV1. The
// area is the largest found in the codecs' own headers; the one declared in ispe boxes serves only
// when no header gave any.
Result<HeifOutline> ReadHeifOutline(PictureSource& file) {
  Walk w{file, {}, false, false, {}};
  if (auto walked = WalkBoxes(w, 0, file.Size(), 0); !walked) return walked.refusal();
  // AV1's sequence header is often only in each item's data, which begins with it: read as
  // far as the frame size, for as many items as may be read at all.
  if (w.av1 && w.outline.items <= HEIF_MAX_ITEMS)
    for (const auto& [offset, length] : w.extents) {
      uint8_t start[64];
      const size_t n = static_cast<size_t>(std::min<uint64_t>(length, sizeof start));
      // An item that cannot be read, or does not begin with a sequence header, adds nothing and
      // does not fail the outline.
      if (n > 0 && ReadExactly(file, offset, start, n)) Take(w, ParseObus({start, n}));
    }
  if (!w.sawCoded) w.outline.codedArea = w.outline.declaredArea;
  return w.outline;
}
