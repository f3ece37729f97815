// Where a decoder reads a picture's bytes: a file read in parts as the decoder asks (so the
// file's size never decides the memory), or bytes already in memory (the tests, the fuzzer).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"

namespace platform {
class ReadOnlyFile;
}

class PictureSource {
 public:
  virtual ~PictureSource() = default;
  virtual uint64_t Size() const = 0;
  // Up to `size` bytes from `offset`: fewer only where the file ends.
  virtual Result<size_t> ReadAt(uint64_t offset, uint8_t* buffer, size_t size) = 0;
};

class MemorySource final : public PictureSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  Result<size_t> ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override;

 private:
  std::span<const uint8_t> bytes_;
};

class FileSource final : public PictureSource {
 public:
  explicit FileSource(platform::ReadOnlyFile& file) : file_(file) {}
  uint64_t Size() const override;
  Result<size_t> ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override;

 private:
  platform::ReadOnlyFile& file_;
};

// A source read from front to back through a buffer of its own, as the libraries' stream
// callbacks ask; a skip forward reads nothing. A read fault or the end is remembered.
class SourceReader {
 public:
  explicit SourceReader(PictureSource& source, size_t buffer = size_t{64} << 10);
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
  PictureSource& source_;
  std::vector<uint8_t> buffer_;
  uint64_t bufferAt_ = 0;  // the file's offset of buffer_[0]
  size_t filled_ = 0;
  uint64_t at_ = 0;
  std::optional<Refusal> fault_;
};

// Reads exactly `size` bytes at `offset`, or says the file ends early.
Result<> ReadExactly(PictureSource& source, uint64_t offset, uint8_t* buffer, size_t size);
