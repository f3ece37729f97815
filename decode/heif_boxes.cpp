// HEIF boxes, read in memory or from the file.
#include "decode/heif_boxes.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "decode/decode_limits.h"

namespace heif {
namespace {

// The box whose header is `head` (8 bytes of it, or 16 when it might have a 64-bit size),
// at `at`, in a container that ends `room` bytes after it; nothing when it runs past that
// end.
std::optional<Box> HeadOf(std::span<const uint8_t> head, uint64_t at, uint64_t room) {
  Box b;
  b.at = at;
  b.size = Be32(head, 0);
  std::memcpy(b.type, head.data() + 4, 4);
  if (b.size == 1) {
    if (head.size() < 16) return std::nullopt;
    b.size = Fields(head, 8).Read(8);
    b.headSize = 16;
  } else if (b.size == 0) {
    b.size = room;
  }
  if (b.size < b.headSize || b.size > room) return std::nullopt;
  return b;
}

}  // namespace

bool Is(const Box& b, const char* type) { return std::memcmp(b.type, type, 4) == 0; }

std::optional<std::vector<Box>> BoxesIn(std::span<const uint8_t> bytes, uint64_t origin) {
  std::vector<Box> boxes;
  for (size_t at = 0; at + 8 <= bytes.size();) {
    if (boxes.size() == HEIF_MAX_BOXES) return std::nullopt;
    auto b =
        HeadOf(bytes.subspan(at, std::min<size_t>(16, bytes.size() - at)), at, bytes.size() - at);
    if (!b) return std::nullopt;
    b->whole = bytes.subspan(at, static_cast<size_t>(b->size));
    b->body = b->whole.subspan(static_cast<size_t>(b->headSize));
    b->at += origin;
    at += static_cast<size_t>(b->size);
    boxes.push_back(*b);
  }
  return boxes;
}

Result<> WalkBoxesOf(ByteSource& file, uint64_t from, uint64_t to,
                     const std::function<Result<>(const Box&)>& visit) {
  unsigned walked = 0;
  for (uint64_t at = from; at + 8 <= to; ++walked) {
    if (walked == HEIF_MAX_BOXES)
      return Refuse("damaged HEIF: more than " + std::to_string(HEIF_MAX_BOXES) +
                    " boxes side by side");
    uint8_t head[16];
    const size_t have = static_cast<size_t>(std::min<uint64_t>(16, to - at));
    if (auto read = ReadExactly(file, at, head, have); !read) return read.refusal();
    const auto b = HeadOf({head, have}, at, to - at);
    if (!b) return Refuse("damaged HEIF: a box runs past its end");
    if (auto visited = visit(*b); !visited) return visited;
    at = b->End();
  }
  return {};
}

}  // namespace heif
