// The core's GIF decoder. Its LZW reads codes as giflib does (the widths, a table that stops
// growing at 4096 codes, a clear at any point), so a file giflib reads gives the same
// pixels here; a code not yet in the table is refused as damage, where giflib would make
// up pixels for it. Each frame is drawn on a canvas of the whole picture over what the frame
// before left, as its disposal says, its transparent pixels leaving what is under them.
#include "decode/gif_decode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr size_t SIGNATURE_SIZE = 6;  // "GIF87a" or "GIF89a"
constexpr size_t SCREEN_SIZE = 7;     // width, height, flags, background, aspect
constexpr size_t IMAGE_SIZE = 9;      // left, top, width, height, flags
constexpr uint8_t IMAGE_INTRODUCER = 0x2C;
constexpr uint8_t EXTENSION_INTRODUCER = 0x21;
constexpr uint8_t TRAILER = 0x3B;
constexpr uint8_t GRAPHICS_CONTROL = 0xF9;
constexpr uint8_t GRAPHICS_CONTROL_SIZE = 4;  // flags, delay (2), transparent index
constexpr uint8_t HAS_COLOUR_TABLE = 0x80;    // in the screen's and a frame's flags
constexpr uint8_t INTERLACED = 0x40;          // in a frame's flags
constexpr uint8_t TABLE_BITS = 0x07;          // a table of 2^(n + 1) colours
constexpr uint8_t HAS_TRANSPARENT = 0x01;     // in the graphics control's flags

enum Disposal { DISPOSAL_NONE = 0, KEEP = 1, TO_BACKGROUND = 2, TO_PREVIOUS = 3 };

// What a graphics control extension says of the frame after it.
struct Control {
  int disposal = DISPOSAL_NONE;
  int transparent = -1;  // the index drawn as transparent, or none
};

// The four passes of an interlaced frame: its rows from `start`, every `step`.
constexpr std::pair<int, int> INTERLACE_PASSES[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

// The most taken at once: a colour table of 256 colours.
constexpr size_t TAKE_MAX = 256 * 3;

// The file read front to back. What is taken stays in place until the next take; a take
// that would pass the file's end gives nothing, and the decoding stops there.
class Cursor {
 public:
  explicit Cursor(SourceReader& in) : in_(in) {}
  bool AtEnd() const { return at_ >= in_.Size(); }
  const uint8_t* Take(size_t n) {
    if (n > TAKE_MAX || in_.Read(taken_.data(), n) != n) return nullptr;
    at_ += n;
    return taken_.data();
  }
  std::optional<uint8_t> Byte() {
    const uint8_t* p = Take(1);
    return p ? std::optional<uint8_t>(*p) : std::nullopt;
  }
  // Sub-blocks up to the empty one that ends them, passed over; false if the file ends first.
  bool SkipBlocks() {
    for (;;) {
      const auto size = Byte();
      if (!size) return false;
      if (*size == 0) return true;
      if (!Take(*size)) return false;
    }
  }

 private:
  SourceReader& in_;
  uint64_t at_ = 0;
  std::array<uint8_t, TAKE_MAX> taken_{};
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A colour table: `count` colours of three bytes, red first.
struct Palette {
  std::array<uint8_t, TAKE_MAX> rgb{};
  int count = 0;
};

// A table after flags that announce one: none when the flags do not; nullopt when the file
// ends inside it.
std::optional<Palette> ReadTable(Cursor& in, uint8_t flags) {
  Palette table;
  if (!(flags & HAS_COLOUR_TABLE)) return table;
  table.count = 1 << ((flags & TABLE_BITS) + 1);
  const uint8_t* rgb = in.Take(static_cast<size_t>(table.count) * 3);
  if (!rgb) return std::nullopt;
  std::memcpy(table.rgb.data(), rgb, static_cast<size_t>(table.count) * 3);
  return table;
}

// A frame's LZW-coded pixels, read from its sub-blocks as they come.
class Lzw {
 public:
  enum Outcome { OK, CUT, ENDS_EARLY, UNDEFINED };
  static constexpr int MAX_CODE_SIZE = 8;

  // Starts a frame's data at its code size (at most MAX_CODE_SIZE).
  void Start(int codeSize) {
    codeSize_ = codeSize;
    clear_ = 1 << codeSize;
    end_ = clear_ + 1;
    for (int c = 0; c < clear_; ++c) {
      first_[static_cast<size_t>(c)] = static_cast<uint8_t>(c);
      length_[static_cast<size_t>(c)] = 1;
    }
    Reset();
    blockLeft_ = 0;
    shiftBits_ = 0;
    shift_ = 0;
    stackSize_ = 0;
  }

  // The next `count` pixels, continuing where the last call stopped.
  Outcome Pixels(Cursor& in, uint8_t* out, int count) {
    int i = 0;
    while (stackSize_ > 0 && i < count) out[i++] = stack_[static_cast<size_t>(--stackSize_)];
    while (i < count) {
      int code = 0;
      if (const Outcome read = NextCode(in, code); read != OK) return read;
      if (code == end_) return ENDS_EARLY;
      if (code == clear_) {
        Reset();
        continue;
      }
      // The new entry's last pixel: the first of this code's string, or, for the code that
      // is being defined by this very step, the first of the string before it.
      uint8_t lastOfNew;
      int trace, length;
      bool defining = false;
      if (code < defined_) {
        lastOfNew = first_[static_cast<size_t>(code)];
        trace = code;
        length = length_[static_cast<size_t>(code)];
      } else if (code == running_ - 2 && last_ != NO_CODE) {
        lastOfNew = first_[static_cast<size_t>(last_)];
        trace = last_;
        length = length_[static_cast<size_t>(last_)] + 1;
        defining = true;
      } else {
        return UNDEFINED;
      }
      // The string, from its last pixel back to its first: straight into place when it
      // fits, or else onto the stack, from which what this call has no room for is left for
      // the next.
      if (length <= count - i) {
        uint8_t* p = out + i + length;
        i += length;
        if (defining) *--p = lastOfNew;
        while (trace > end_) {
          *--p = suffix_[static_cast<size_t>(trace)];
          trace = prefix_[static_cast<size_t>(trace)];
        }
        *--p = static_cast<uint8_t>(trace);
      } else {
        auto push = [&](uint8_t pixel) { stack_[static_cast<size_t>(stackSize_++)] = pixel; };
        if (defining) push(lastOfNew);
        while (trace > end_) {
          push(suffix_[static_cast<size_t>(trace)]);
          trace = prefix_[static_cast<size_t>(trace)];
        }
        push(static_cast<uint8_t>(trace));
        while (stackSize_ > 0 && i < count) out[i++] = stack_[static_cast<size_t>(--stackSize_)];
      }
      if (last_ != NO_CODE && running_ - 2 == defined_ && defined_ < CODES) {
        const auto at = static_cast<size_t>(defined_++);
        prefix_[at] = static_cast<uint16_t>(last_);
        suffix_[at] = lastOfNew;
        first_[at] = first_[static_cast<size_t>(last_)];
        length_[at] = static_cast<uint16_t>(length_[static_cast<size_t>(last_)] + 1);
      }
      last_ = code;
    }
    return OK;
  }

 private:
  static constexpr int MAX_BITS = 12;
  static constexpr int CODES = 1 << MAX_BITS;
  static constexpr int NO_CODE = -1;

  void Reset() {
    running_ = end_ + 1;
    defined_ = end_ + 1;
    bits_ = codeSize_ + 1;
    limit_ = 1 << bits_;
    last_ = NO_CODE;
  }

  Outcome NextByte(Cursor& in, uint8_t& byte) {
    if (blockLeft_ == 0) {
      const auto size = in.Byte();
      if (!size) return CUT;
      // An empty sub-block ends the data: the frame has pixels still to come.
      if (*size == 0) return ENDS_EARLY;
      block_ = in.Take(*size);
      if (!block_) return CUT;
      blockLeft_ = *size;
    }
    byte = *block_++;
    --blockLeft_;
    return OK;
  }

  // The next code, least significant bits first; the width grows as the table does, as
  // giflib counts it: one more entry for every code read, the first after a clear too.
  Outcome NextCode(Cursor& in, int& code) {
    while (shiftBits_ < bits_) {
      uint8_t byte = 0;
      if (const Outcome read = NextByte(in, byte); read != OK) return read;
      shift_ |= static_cast<uint32_t>(byte) << shiftBits_;
      shiftBits_ += 8;
    }
    code = static_cast<int>(shift_ & ((1u << bits_) - 1));
    shift_ >>= bits_;
    shiftBits_ -= bits_;
    if (running_ < CODES + 1 && ++running_ > limit_ && bits_ < MAX_BITS) {
      limit_ <<= 1;
      ++bits_;
    }
    return OK;
  }

  int codeSize_ = 0, clear_ = 0, end_ = 0;
  int running_ = 0;  // one more for every code read since the last clear
  int defined_ = 0;  // the codes below this are in the table
  int bits_ = 0, limit_ = 0, last_ = NO_CODE;
  const uint8_t* block_ = nullptr;
  int blockLeft_ = 0;
  int shiftBits_ = 0;
  uint32_t shift_ = 0;
  int stackSize_ = 0;
  std::array<uint16_t, CODES> prefix_{}, length_{};
  std::array<uint8_t, CODES> suffix_{}, first_{};
  std::array<uint8_t, CODES + 1> stack_{};  // a string is at most CODES - 2 pixels long
};

// A frame's line in the canvas's colours: RGBA, its transparent pixels transparent, an index
// past the table black.
void ColourLine(const std::vector<uint8_t>& line, const Palette& table, int transparent,
                std::vector<uint8_t>& rgba) {
  for (size_t x = 0; x < line.size(); ++x) {
    uint8_t* p = &rgba[x * 4];
    const int index = line[x];
    if (index == transparent) {
      std::memset(p, 0, 4);
      continue;
    }
    if (index < table.count) {
      std::memcpy(p, table.rgb.data() + static_cast<size_t>(index) * 3, 3);
    } else {
      p[0] = p[1] = p[2] = 0;
    }
    p[3] = 255;
  }
}

Refusal Damaged(const std::string& what) { return Refuse("damaged GIF: " + what); }
Refusal Cut() { return Damaged("the file ends early"); }

}  // namespace

bool IsGif(std::span<const uint8_t> file) {
  return file.size() >= SIGNATURE_SIZE &&
         (std::memcmp(file.data(), "GIF87a", SIGNATURE_SIZE) == 0 ||
          std::memcmp(file.data(), "GIF89a", SIGNATURE_SIZE) == 0);
}

namespace {

Result<size_t> DecodeFrames(SourceReader& file, const PictureSink& sink, const DecodeHints& hints) {
  Cursor in(file);
  const uint8_t* signature = in.Take(SIGNATURE_SIZE);
  if (!signature || !IsGif({signature, SIGNATURE_SIZE})) return Refuse("not a GIF");
  const uint8_t* screen = in.Take(SCREEN_SIZE);
  if (!screen) return Cut();
  const int W = Le16(screen), H = Le16(screen + 2);
  const auto global = ReadTable(in, screen[4]);
  if (!global) return Cut();
  if (auto allowed = PictureSizeAllowed(static_cast<uint64_t>(W), static_cast<uint64_t>(H),
                                        file.Size(), hints);
      !allowed)
    return allowed.refusal();
  const ShrinkPlan plan = PlanShrink(W, H, hints.convert);

  // The first frame is drawn on a transparent canvas, so it goes to the shrinker line by
  // line; the frames after it are drawn over what was before, on a canvas of the whole
  // picture, which must fit in the budget.
  const bool animate = hints.maxFrames > 1;
  const uint64_t canvasBytes = static_cast<uint64_t>(W) * static_cast<uint64_t>(H) * 4;
  std::vector<uint8_t> canvas, saved, line, rgba;
  const auto lzw = std::make_unique<Lzw>();
  Control control;
  size_t frames = 0;
  uint64_t spent = 0;
  for (;;) {
    // A file that ends where its trailer byte should be is whole in all but that byte:
    // browsers show it, and so does this tool.
    if (frames > 0 && in.AtEnd()) break;
    const auto introducer = in.Byte();
    if (!introducer) return Cut();
    if (*introducer == TRAILER) break;
    if (*introducer == EXTENSION_INTRODUCER) {
      const auto label = in.Byte();
      if (!label) return Cut();
      // A graphics control is its first sub-block, of exactly its size.
      for (bool first = true;; first = false) {
        const auto size = in.Byte();
        if (!size) return Cut();
        if (*size == 0) break;
        const uint8_t* block = in.Take(*size);
        if (!block) return Cut();
        if (first && *label == GRAPHICS_CONTROL && *size == GRAPHICS_CONTROL_SIZE)
          control = {(block[0] >> 2) & 0x07, block[0] & HAS_TRANSPARENT ? block[3] : -1};
      }
      continue;
    }
    if (*introducer != IMAGE_INTRODUCER) {
      static const char HEX[] = "0123456789ABCDEF";
      return Damaged(std::string("a block of an unknown kind (0x") + HEX[*introducer >> 4] +
                     HEX[*introducer & 0x0F] + ") where a frame should be");
    }
    const uint8_t* image = in.Take(IMAGE_SIZE);
    if (!image) return Cut();
    const int left = Le16(image), top = Le16(image + 2);
    const int width = Le16(image + 4), height = Le16(image + 6);
    const uint8_t flags = image[8];
    const auto local = ReadTable(in, flags);
    if (!local) return Cut();
    const auto codeSize = in.Byte();
    if (!codeSize) return Cut();
    if (*codeSize > Lzw::MAX_CODE_SIZE)
      return Damaged("frame " + std::to_string(frames + 1) + "'s pixels are coded in " +
                     std::to_string(*codeSize) + " bits; a GIF's are in at most 8");
    const Palette& table = local->count ? *local : *global;
    if (table.count == 0) return Damaged("a frame has no colour table");
    if (width < 1 || height < 1 || width > PICTURE_MAX_SIDE || height > PICTURE_MAX_SIDE)
      return Damaged("a frame of " +
                     SizeInPixels(static_cast<uint64_t>(width), static_cast<uint64_t>(height)));
    if (frames == ANIMATION_MAX_FRAMES)
      return Refuse("an animation of more than " + std::to_string(ANIMATION_MAX_FRAMES) +
                    " frames; this tool takes at most " + std::to_string(ANIMATION_MAX_FRAMES));
    if (frames >= hints.maxFrames) {
      // Only counted: its coded data passed over, not decoded.
      if (!in.SkipBlocks()) return Cut();
      ++frames;
      control = {};
      continue;
    }
    const bool onCanvas = animate || frames > 0;
    if (onCanvas && canvas.empty()) {
      // Half the budget: a frame to be put back as it was before keeps a copy.
      if (canvasBytes > DECODE_MEMORY_BUDGET / 2)
        return Refuse("an animated GIF of " +
                      SizeInPixels(static_cast<uint64_t>(W), static_cast<uint64_t>(H)) + " needs " +
                      MegabytesOf(canvasBytes) + "; this tool allows " +
                      MegabytesOf(DECODE_MEMORY_BUDGET / 2));
      canvas.assign(static_cast<size_t>(canvasBytes), 0);  // transparent: unlit
    }
    // A frame costs its own pixels, and on the canvas the canvas's too.
    spent += static_cast<uint64_t>(width) * static_cast<uint64_t>(height) +
             (onCanvas ? static_cast<uint64_t>(W) * static_cast<uint64_t>(H) : 0);
    if (spent > ANIMATION_PIXEL_BUDGET)
      return Refuse("too large: the animation's frames hold over " +
                    std::to_string(ANIMATION_PIXEL_BUDGET) + " pixels in all");
    if (onCanvas && control.disposal == TO_PREVIOUS) saved = canvas;

    line.resize(static_cast<size_t>(width));
    rgba.resize(line.size() * 4);
    std::optional<PictureShrinker> direct;
    if (!onCanvas) direct.emplace(plan);
    auto draw = [&](int y) {
      const int cy = top + y;
      if (cy >= H) return;
      ColourLine(line, table, control.transparent, rgba);
      if (direct) {
        direct->Add(left, cy, 1, 0, width, rgba.data());
        return;
      }
      // On the canvas, a transparent pixel leaves what is under it.
      const int shown = std::min(width, W - std::min(left, W));
      for (int x = 0; x < shown; ++x) {
        const uint8_t* p = &rgba[static_cast<size_t>(x) * 4];
        if (p[3] != 0)
          std::memcpy(&canvas[(static_cast<size_t>(cy) * W + static_cast<size_t>(left + x)) * 4], p,
                      4);
      }
    };
    // Rows in file order; interlaced ones come in four passes.
    lzw->Start(*codeSize);
    const std::string frame = "frame " + std::to_string(frames + 1);
    auto readLine = [&]() -> Result<> {
      switch (lzw->Pixels(in, line.data(), width)) {
        case Lzw::OK:
          return {};
        case Lzw::CUT:
          return Cut();
        case Lzw::ENDS_EARLY:
          return Damaged(frame + "'s pixel data ends before its last pixel");
        case Lzw::UNDEFINED:
          break;
      }
      return Damaged(frame + "'s pixel data holds a code not yet defined");
    };
    if (flags & INTERLACED) {
      for (auto [start, step] : INTERLACE_PASSES)
        for (int y = start; y < height; y += step) {
          if (auto read = readLine(); !read) return read.refusal();
          draw(y);
        }
    } else {
      for (int y = 0; y < height; ++y) {
        if (auto read = readLine(); !read) return read.refusal();
        draw(y);
      }
    }
    // What follows the last pixel, to the data's end, is passed over.
    if (!in.SkipBlocks()) return Cut();
    ++frames;
    Result<> taken;
    if (direct) {
      taken = sink(direct->Finish());
    } else if (plan.Whole()) {
      // Nothing to average or to cut: what the shrinker would keep is the canvas itself.
      taken = sink(ShrunkPicture{plan, canvas});
    } else {
      PictureShrinker shrinker(plan);
      for (int y = plan.y0; y < plan.y1; ++y)
        shrinker.AddRow(y, &canvas[static_cast<size_t>(y) * W * 4]);
      taken = sink(shrinker.Finish());
    }
    if (!taken) return taken.refusal();

    // Disposal, before the next frame is drawn.
    if (onCanvas && control.disposal == TO_BACKGROUND) {
      for (int y = top; y < std::min(H, top + height); ++y)
        for (int x = left; x < std::min(W, left + width); ++x)
          std::memset(&canvas[(static_cast<size_t>(y) * W + x) * 4], 0, 4);
    } else if (onCanvas && control.disposal == TO_PREVIOUS && !saved.empty()) {
      canvas.swap(saved);
    }
    control = {};
  }
  if (frames == 0) return Refuse("a GIF with no frame");
  return frames;
}

}  // namespace

Result<size_t> DecodeGif(ByteSource& file, const PictureSink& sink, const DecodeHints& hints) {
  // Read in parts of at most a thirty-second of the file (and at most 64 KB), so that the
  // source sees how far the decoding has got (the page says it in tenths).
  SourceReader reader(
      file, static_cast<size_t>(std::clamp<uint64_t>(file.Size() / 32, 16, uint64_t{64} << 10)));
  auto decoded = DecodeFrames(reader, sink, hints);
  // A file that could not be read is refused for that, not for the end it seemed to have.
  if (!decoded && reader.Fault()) return Damaged(reader.Fault()->reason);
  return decoded;
}

Result<size_t> DecodeGif(std::span<const uint8_t> file, const PictureSink& sink,
                         const DecodeHints& hints) {
  MemorySource source(file);
  return DecodeGif(source, sink, hints);
}
