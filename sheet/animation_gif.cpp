// The GIF writer: the blocks of GIF89a and its variable-length LZW, codes packed from the
// lowest bit up into sub-blocks of at most 255 bytes.
#include "sheet/animation_gif.h"

#include <array>

#include "sheet/sheet.h"

namespace {

void Put16(std::vector<uint8_t>& out, int value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// LZW codes into sub-blocks.
class CodeWriter {
 public:
  explicit CodeWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Put(int code, int size) {
    bits_ |= static_cast<uint32_t>(code) << count_;
    count_ += size;
    while (count_ >= 8) {
      Byte(static_cast<uint8_t>(bits_ & 0xFF));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  void Finish() {
    if (count_ > 0) Byte(static_cast<uint8_t>(bits_ & 0xFF));
    if (!block_.empty()) Flush();
    out_.push_back(0);  // the block terminator
  }

 private:
  void Byte(uint8_t b) {
    block_.push_back(b);
    if (block_.size() == 255) Flush();
  }
  void Flush() {
    out_.push_back(static_cast<uint8_t>(block_.size()));
    out_.insert(out_.end(), block_.begin(), block_.end());
    block_.clear();
  }
  std::vector<uint8_t>& out_;
  std::vector<uint8_t> block_;
  uint32_t bits_ = 0;
  int count_ = 0;
};

// The frame's pixels, each `scale` times each way, as the colour indices 0 (dark) and 1
// (lit), compressed. Codes 0 to 3 are single pixels (a minimum code size of 2, the least
// GIF allows), 4 clears the table and 5 ends the data.
void PutPixels(std::vector<uint8_t>& out, const PackedFrame& frame, int scale) {
  constexpr int MIN_SIZE = 2, CLEAR = 1 << MIN_SIZE, END = CLEAR + 1, LIMIT = 4096;
  out.push_back(MIN_SIZE);
  CodeWriter writer(out);
  // The table: the code that a known string followed by a pixel of 0 or 1 has, or 0 for none
  // (no string's code is 0 but the pixel's own).
  std::vector<std::array<uint16_t, 2>> next(LIMIT);
  int size = MIN_SIZE + 1, free = END + 1;
  const auto reset = [&] {
    for (auto& n : next) n = {0, 0};
    size = MIN_SIZE + 1;
    free = END + 1;
  };
  reset();
  writer.Put(CLEAR, size);
  const int w = FRAME_WIDTH * scale, h = FRAME_HEIGHT * scale;
  int prefix = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int pixel = FramePixel(frame, x / scale, y / scale) ? 1 : 0;
      if (prefix < 0) {
        prefix = pixel;
        continue;
      }
      if (const int known = next[static_cast<size_t>(prefix)][static_cast<size_t>(pixel)]) {
        prefix = known;
        continue;
      }
      writer.Put(prefix, size);
      // The reader adds each code one step after this writer does, and widens its codes once
      // its table has reached the width's limit: so does this one.
      next[static_cast<size_t>(prefix)][static_cast<size_t>(pixel)] = static_cast<uint16_t>(free);
      if (free == (1 << size) && size < 12) ++size;
      if (++free == LIMIT) {
        writer.Put(CLEAR, size);
        reset();
      }
      prefix = pixel;
    }
  writer.Put(prefix, size);
  writer.Put(END, size);
  writer.Finish();
}

}  // namespace

std::vector<uint8_t> AnimationGif(std::span<const PackedFrame> frames, int scale) {
  if (scale < 1 || scale > ANIMATION_GIF_MAX_SCALE) return {};
  const int w = FRAME_WIDTH * scale, h = FRAME_HEIGHT * scale;
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(out, w);
  Put16(out, h);
  out.push_back(0x80);  // a global table of two colours
  out.push_back(0);     // the background: dark
  out.push_back(0);     // square pixels
  for (const PreviewColour& c : {PREVIEW_DARK, PREVIEW_LIT}) {
    out.push_back(c.red);
    out.push_back(c.green);
    out.push_back(c.blue);
  }
  // NETSCAPE2.0: loop for ever.
  static constexpr uint8_t LOOP[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                     'E',  '2',  '.',  '0', 3,   1,   0,   0,   0};
  out.insert(out.end(), std::begin(LOOP), std::end(LOOP));
  for (const PackedFrame& frame : frames) {
    // The graphic control: each frame left in place (disposal 1), its delay in hundredths.
    out.insert(out.end(), {0x21, 0xF9, 4, 0x04});
    Put16(out, ANIMATION_FRAME_MS / 10);
    out.insert(out.end(), {0, 0});
    out.push_back(0x2C);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, w);
    Put16(out, h);
    out.push_back(0);  // no table of its own, not interlaced
    PutPixels(out, frame, scale);
  }
  out.push_back(0x3B);
  return out;
}
