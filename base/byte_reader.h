// A bounds-checked little-endian reader over bytes in memory, for the firmware and BMP
// headers. A read outside the bytes gives 0 and clears ok(), so a header can be read field
// by field and checked once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  size_t size() const { return bytes_.size(); }

  // True when [offset, offset + length) lies inside the bytes, computed without overflow.
  bool Contains(uint64_t offset, uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }

  uint8_t U8(uint64_t offset) { return static_cast<uint8_t>(Le(offset, 1)); }
  uint16_t U16(uint64_t offset) { return static_cast<uint16_t>(Le(offset, 2)); }
  uint32_t U32(uint64_t offset) { return static_cast<uint32_t>(Le(offset, 4)); }
  int32_t I32(uint64_t offset) { return static_cast<int32_t>(U32(offset)); }

 private:
  uint64_t Le(uint64_t offset, unsigned width) {
    if (!Contains(offset, width)) {
      ok_ = false;
      return 0;
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
      value |= static_cast<uint64_t>(bytes_[static_cast<size_t>(offset) + i]) << (8 * i);
    return value;
  }

  std::span<const uint8_t> bytes_;
  bool ok_ = true;
};
