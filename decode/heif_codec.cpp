// The codecs' headers a HEIF item is coded with, read as far as its size and bit depth.
#include "decode/heif_codec.h"

#include <utility>
#include <vector>

namespace heif {
namespace {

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

}  // namespace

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

}  // namespace heif
