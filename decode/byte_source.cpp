// Picture bytes from memory, and read front to back.
#include "decode/byte_source.h"

#include <algorithm>
#include <cstring>

// Serves bytes from memory, and reads a source front to back through a movable window: Read copies
// out what Peek exposes, and Peek refills once the position leaves the window.
Result<size_t> MemorySource::ReadAt(uint64_t offset, uint8_t* buffer, size_t size) {
  if (offset >= bytes_.size()) return size_t{0};
  const size_t n = static_cast<size_t>(std::min<uint64_t>(size, bytes_.size() - offset));
  if (n > 0) std::memcpy(buffer, bytes_.data() + offset, n);
  return n;
}

SourceReader::SourceReader(ByteSource& source, size_t buffer) : source_(source), buffer_(buffer) {}

std::span<const uint8_t> SourceReader::Peek() {
  // Stepping back inside the window reads nothing again. It is emptied before a refill, so a
  // failed one leaves no stale bytes.
  if (at_ < bufferAt_ || at_ >= bufferAt_ + filled_) {
    filled_ = 0;
    bufferAt_ = at_;
    if (fault_ || at_ >= source_.Size()) return {};
    auto got = source_.ReadAt(at_, buffer_.data(), buffer_.size());
    if (!got) {
      fault_ = got.refusal();
      return {};
    }
    filled_ = *got;
  }
  const size_t from = static_cast<size_t>(at_ - bufferAt_);
  return {buffer_.data() + from, filled_ - from};
}

size_t SourceReader::Read(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    const auto ahead = Peek();
    // The end or a fault: the short count looks the same, and only Fault() tells them apart.
    if (ahead.empty()) break;
    const size_t n = std::min(ahead.size(), size - done);
    std::memcpy(out + done, ahead.data(), n);
    at_ += n;
    done += n;
  }
  return done;
}

void SourceReader::Skip(uint64_t n) {
  // Compared with what is left, so a huge n cannot wrap: at 90 of 100, skipping 20 gives 100.
  at_ = n > source_.Size() - std::min(at_, source_.Size()) ? source_.Size() : at_ + n;
}

Result<> ReadExactly(ByteSource& source, uint64_t offset, uint8_t* buffer, size_t size) {
  auto got = source.ReadAt(offset, buffer, size);
  if (!got) return got.refusal();
  if (*got != size) return Refuse("the file ends early");
  return {};
}
