// Where every decoder reads a picture's bytes, the one source they all take: a file read in
// parts as the decoder asks (so the file's size never decides the memory; the front end's
// own, over its open file), or bytes already in memory (the page, the tests, the fuzzers).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Up to `size` bytes from `offset`: fewer only where the file ends.
  virtual Result<size_t> ReadAt(uint64_t offset, uint8_t* buffer, size_t size) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  Result<size_t> ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override;

 private:
  std::span<const uint8_t> bytes_;
};

// A source read from front to back through a buffer of its own, as the libraries' stream
// callbacks ask; a skip forward reads nothing. A read fault or the end is remembered.
class SourceReader {
 public:
  explicit SourceReader(ByteSource& source, size_t buffer = size_t{64} << 10);
  // Up to `size` bytes: fewer at the end or on a fault.
  size_t Read(uint8_t* out, size_t size);
  // The next bytes in the buffer without taking them, at least one unless at the end.
  std::span<const uint8_t> Peek();
  void Take(size_t n) { at_ += n; }
  void Rewind(size_t n) { at_ -= std::min<uint64_t>(n, at_); }
  void Skip(uint64_t n);
  uint64_t Position() const { return at_; }
  uint64_t Size() const { return source_.Size(); }
  bool AtEnd() const { return at_ >= source_.Size(); }
  // The fault that stopped reading, if one did.
  const std::optional<Refusal>& Fault() const { return fault_; }

 private:
  ByteSource& source_;
  std::vector<uint8_t> buffer_;
  uint64_t bufferAt_ = 0;  // the file's offset of buffer_[0]
  size_t filled_ = 0;
  uint64_t at_ = 0;
  std::optional<Refusal> fault_;
};

// Reads exactly `size` bytes at `offset`, or says the file ends early.
Result<> ReadExactly(ByteSource& source, uint64_t offset, uint8_t* buffer, size_t size);
