// The one reader of a HEIF file's boxes (HEIC, AVIF: ISO base media boxes), for the HEIF
// files beside it: the big-endian fields of a box in memory, a box's header, and the boxes
// side by side in memory or in the file, each walk held to HEIF_MAX_BOXES.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "decode/byte_source.h"

namespace heif {

// Big-endian fields of bytes in memory, read in turn from `at`; past their end each reads 0
// and the reader is marked short.
class Fields {
 public:
  explicit Fields(std::span<const uint8_t> bytes, size_t at = 0) : bytes_(bytes), at_(at) {}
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

// The 32-bit field at `at` of `bytes` (0 past their end).
inline uint32_t Be32(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(Fields(bytes, at).Read(4));
}

// A box: its type, where it begins and its whole size, its header's size (8, or 16 with a
// 64-bit size); of boxes in memory, its bytes too.
struct Box {
  char type[4] = {};
  uint64_t at = 0, size = 0, headSize = 8;
  std::span<const uint8_t> whole, body;  // of a box in memory
  uint64_t BodyAt() const { return at + headSize; }
  uint64_t BodySize() const { return size - headSize; }
  uint64_t End() const { return at + size; }
};

bool Is(const Box& b, const char* type);

// The boxes side by side in `bytes` (which begin at `origin` of the file), or nothing when
// one runs past the end or there are more than HEIF_MAX_BOXES.
std::optional<std::vector<Box>> BoxesIn(std::span<const uint8_t> bytes, uint64_t origin = 0);

// The boxes side by side in the file from `from` to `to`, each header read from the file and
// handed to `visit` in turn (its bodies are left to it); a refusal when one runs past `to`,
// when there are more than HEIF_MAX_BOXES, when the file cannot be read, or `visit`'s own.
Result<> WalkBoxesOf(ByteSource& file, uint64_t from, uint64_t to,
                     const std::function<Result<>(const Box&)>& visit);

}  // namespace heif
