// BMP files of every standard kind to RGBA, reading only what the file holds.
#include "decode/bmp_decode.h"

#include <algorithm>
#include <optional>

#include "base/byte_reader.h"
#include "picture/picture_convert.h"

namespace {

constexpr uint64_t FILE_HEADER_SIZE = 14;
constexpr uint64_t OFF_BITS_OFFSET = 10;
constexpr uint64_t HEADER_SIZE_OFFSET = 14;
constexpr uint32_t CORE_HEADER_SIZE = 12;  // OS/2 1.x: 16-bit width and height, 3-byte palette
constexpr uint32_t INFO_HEADER_SIZE = 40;
constexpr uint32_t V2_HEADER_SIZE = 52;  // the colour masks inside the header
constexpr uint32_t V3_HEADER_SIZE = 56;  // and the alpha mask
constexpr uint32_t MAX_HEADER_SIZE = 1024;
// OS/2 2.x headers are 16 to 64 bytes long; in them compression 3 and 4 mean Huffman and
// 24-bit run lengths, not bit fields and JPEG.
constexpr uint32_t OS2_SHORT_HEADER_SIZE = 16, OS2_HEADER_SIZE = 64;

enum : uint32_t {
  BI_RGB = 0,
  BI_RLE8 = 1,
  BI_RLE4 = 2,
  BI_BITFIELDS = 3,
  BI_JPEG = 4,
  BI_PNG = 5,
  BI_ALPHABITFIELDS = 6
};

uint64_t Stride(const BmpLayout& layout) {
  return (static_cast<uint64_t>(layout.width) * layout.bitCount + 31) / 32 * 4;
}

// A channel of `value` under `mask`, brought to 0-255.
uint8_t Channel(uint32_t value, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!(mask >> shift & 1)) ++shift;
  const uint64_t max = mask >> shift;
  const uint64_t v = (value & mask) >> shift;
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

// The file's reads, the first fault among them kept: a read that fails gives nothing, and
// the decoding, finding the file short, stops; the fault, not the end, is then its refusal.
class Reads {
 public:
  explicit Reads(ByteSource& source) : source_(source) {}
  uint64_t Size() const { return source_.Size(); }
  // Up to `size` bytes from `offset`: fewer where the file ends, none after a fault.
  size_t At(uint64_t offset, uint8_t* out, size_t size) {
    if (fault_) return 0;
    auto got = source_.ReadAt(offset, out, size);
    if (!got) {
      fault_ = got.refusal();
      return 0;
    }
    return *got;
  }
  const std::optional<Refusal>& Fault() const { return fault_; }

 private:
  ByteSource& source_;
  std::optional<Refusal> fault_;
};

// The most of a file's start its headers, masks and colour table can take.
constexpr size_t HEAD_SIZE = FILE_HEADER_SIZE + MAX_HEADER_SIZE + 16 + 256 * 4;

// A file read front to back through a window of it, for run-length data.
class Cursor {
 public:
  explicit Cursor(Reads& file) : file_(file), size_(file.Size()), window_(1 << 16) {}
  uint64_t Size() const { return size_; }
  bool Failed() const { return failed_; }
  // The byte at `p`, which must lie before Size().
  uint8_t At(uint64_t p) {
    if (p < at_ || p >= at_ + filled_) {
      at_ = p;
      filled_ = file_.At(p, window_.data(), window_.size());
      if (filled_ == 0) {
        failed_ = true;  // within the file's size: a read that failed
        return 0;
      }
    }
    return window_[static_cast<size_t>(p - at_)];
  }

 private:
  Reads& file_;
  uint64_t size_;
  std::vector<uint8_t> window_;
  uint64_t at_ = 0;
  size_t filled_ = 0;
  bool failed_ = false;
};

Result<BmpLayout> ReadLayout(Reads& bytes) {
  const uint64_t fileSize = bytes.Size();
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(fileSize, HEAD_SIZE)));
  head.resize(bytes.At(0, head.data(), head.size()));
  ByteReader in(head);
  if (in.U16(0) != 0x4D42) return Refuse("not a BMP");
  const uint32_t offBits = in.U32(OFF_BITS_OFFSET);
  const uint32_t headerSize = in.U32(HEADER_SIZE_OFFSET);
  if (!in.ok()) return Refuse("cut short: its headers are incomplete");
  if (headerSize != CORE_HEADER_SIZE &&
      (headerSize < OS2_SHORT_HEADER_SIZE || headerSize > MAX_HEADER_SIZE))
    return Refuse("a BMP header of " + std::to_string(headerSize) + " bytes, which no BMP has");
  if (!in.Contains(HEADER_SIZE_OFFSET, headerSize))
    return Refuse("cut short: its headers are incomplete");

  BmpLayout layout;
  const bool core = headerSize == CORE_HEADER_SIZE;
  const bool os2 = headerSize == OS2_SHORT_HEADER_SIZE || headerSize == OS2_HEADER_SIZE;
  int64_t width, height;
  uint32_t compression = BI_RGB, colorsUsed = 0;
  if (core) {
    width = in.U16(18);
    height = in.U16(20);
    layout.bitCount = in.U16(24);
  } else {
    width = in.I32(18);
    height = in.I32(22);
    layout.bitCount = in.U16(28);
    if (headerSize >= 20) compression = in.U32(30);
    if (headerSize >= 36) colorsUsed = in.U32(46);
  }
  layout.topDown = height < 0;
  height = height < 0 ? -height : height;
  if (width < 1 || height < 1)
    return Refuse("no pixels: " + std::to_string(width) + " x " + std::to_string(height));
  if (width > INT32_MAX || height > INT32_MAX)
    return Refuse("too large: " + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels");
  layout.width = static_cast<int>(width);
  layout.height = static_cast<int>(height);
  const unsigned bits = layout.bitCount;
  // A JPEG or a PNG inside a BMP (for printers) gives 0 bits per pixel: it is named first.
  if (!os2 && compression == BI_JPEG)
    return Refuse(
        "a BMP holding a JPEG (compression BI_JPEG), which this tool does not read: "
        "export it as JPEG");
  if (!os2 && compression == BI_PNG)
    return Refuse(
        "a BMP holding a PNG (compression BI_PNG), which this tool does not read: "
        "export it as PNG");
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return Refuse(std::to_string(bits) + " bits per pixel, which no BMP has");

  // The coding, and the colour masks that bit fields bring.
  uint64_t masksSize = 0;
  if (os2 && (compression == 3 || compression == 4))
    return Refuse("an OS/2 BMP coded in a way this tool does not read (compression " +
                  std::to_string(compression) + ")");
  switch (compression) {
    case BI_RGB:
      layout.coding = BmpLayout::PLAIN;
      if (bits == 16) {
        layout.coding = BmpLayout::FIELDS;
        layout.masks[0] = 0x7C00, layout.masks[1] = 0x03E0, layout.masks[2] = 0x001F;
      }
      break;
    case BI_RLE8:
    case BI_RLE4:
      if (bits != (compression == BI_RLE8 ? 8u : 4u))
        return Refuse("run-length coding of " + std::to_string(bits) +
                      " bits per pixel, which no BMP has");
      if (layout.topDown) return Refuse("a top-down BMP cannot be run-length coded");
      layout.coding = compression == BI_RLE8 ? BmpLayout::RLE8 : BmpLayout::RLE4;
      break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS: {
      if (bits != 16 && bits != 32)
        return Refuse("bit fields at " + std::to_string(bits) +
                      " bits per pixel, which no BMP has");
      layout.coding = BmpLayout::FIELDS;
      const unsigned count =
          compression == BI_ALPHABITFIELDS || headerSize >= V3_HEADER_SIZE ? 4 : 3;
      // In a 40-byte header the masks follow it; later headers hold them.
      const uint64_t at = FILE_HEADER_SIZE + INFO_HEADER_SIZE;
      if (headerSize < V2_HEADER_SIZE) masksSize = 4 * static_cast<uint64_t>(count);
      for (unsigned k = 0; k < count; ++k) layout.masks[k] = in.U32(at + 4 * k);
      if (!in.ok()) return Refuse("cut short: its colour masks are incomplete");
      break;
    }
    default:
      return Refuse("a BMP coded in a way this tool does not read (compression " +
                    std::to_string(compression) + ")");
  }

  // The palette: as many entries as the header says, at most as many as the bits can name,
  // and only those that lie in the file before the pixels.
  if (bits <= 8) {
    const uint64_t entry = core ? 3 : 4;
    const uint64_t at = FILE_HEADER_SIZE + headerSize + masksSize;
    uint64_t count =
        colorsUsed == 0 ? uint64_t{1} << bits : std::min<uint64_t>(colorsUsed, uint64_t{1} << bits);
    const uint64_t end = std::min<uint64_t>(offBits, fileSize);
    const uint64_t room = at >= end ? 0 : (end - at) / entry;
    // A colour table with no room at all: its pixels would be indices into nothing. (A
    // shorter table than the header says is read as far as it goes.)
    if (offBits <= fileSize && room == 0 && count > 0)
      return Refuse("its colour table has no room: its pixels begin at offset " +
                    std::to_string(offBits) + ", right after its headers, where " +
                    std::to_string(count) + " colours should be");
    count = std::min(count, room);
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t p = at + k * entry;
      layout.palette.push_back(uint32_t{in.U8(p + 2)} << 16 | uint32_t{in.U8(p + 1)} << 8 |
                               in.U8(p));
    }
  }

  layout.pixelsAt = offBits;
  if (offBits > fileSize)
    return Refuse("its pixels (from offset " + std::to_string(offBits) + ") lie past its end, at " +
                  std::to_string(fileSize) + " bytes");
  if (layout.coding == BmpLayout::PLAIN || layout.coding == BmpLayout::FIELDS) {
    const uint64_t rows = (fileSize - offBits) / Stride(layout);
    if (rows < static_cast<uint64_t>(layout.height))
      return Refuse("cut short: " + std::to_string(layout.height - rows) + " of its " +
                    std::to_string(layout.height) + " rows are missing");
  }
  return layout;
}

void PutPalette(uint8_t* p, const BmpLayout& layout, unsigned index) {
  const uint32_t c = index < layout.palette.size() ? layout.palette[index] : 0;  // past: black
  p[0] = static_cast<uint8_t>(c >> 16);
  p[1] = static_cast<uint8_t>(c >> 8);
  p[2] = static_cast<uint8_t>(c);
  p[3] = 255;
}

// Run-length data, bottom-up: runs, literal runs padded to two bytes, ends of line, deltas
// and an end of picture. Each row is given once it is done; pixels it never reaches stay
// transparent.
Result<> DecodeRunLengths(Cursor& file, const BmpLayout& layout, const BmpRowSink& sink) {
  const bool four = layout.coding == BmpLayout::RLE4;
  const uint64_t w = static_cast<uint64_t>(layout.width), h = static_cast<uint64_t>(layout.height);
  std::vector<uint8_t> line(static_cast<size_t>(w) * 4, 0);
  bool drawn = false;
  uint64_t x = 0, row = 0;  // row counted from the bottom
  auto flush = [&] {
    if (drawn && row < h) sink(static_cast<int>(h - 1 - row), line.data());
    if (drawn) std::fill(line.begin(), line.end(), 0);
    drawn = false;
  };
  auto put = [&](unsigned index) {
    if (x < w && row < h) {
      PutPalette(&line[static_cast<size_t>(x) * 4], layout, index);
      drawn = true;
    }
    ++x;
  };
  auto cut = [] { return Refuse("damaged: its run-length data ends before the picture does"); };
  uint64_t p = layout.pixelsAt;
  while (row < h) {
    if (p + 2 > file.Size()) return cut();
    const unsigned count = file.At(p), value = file.At(p + 1);
    p += 2;
    if (count > 0) {
      // A run: of one index, or of two taking turns; past the row's end it draws nothing.
      const uint64_t n = std::min<uint64_t>(count, x < w ? w - x : 0);
      for (uint64_t i = 0; i < n; ++i) put(four ? (i % 2 ? value & 15 : value >> 4) : value);
      x += count - n;
    } else if (value == 0) {
      flush();
      x = 0;
      ++row;
    } else if (value == 1) {
      flush();
      return {};
    } else if (value == 2) {
      if (p + 2 > file.Size()) return cut();
      if (file.At(p + 1) > 0) flush();
      x += file.At(p);
      row += file.At(p + 1);
      p += 2;
    } else {
      const size_t bytes = four ? (value + 1) / 2 : value;
      if (p + bytes > file.Size()) return cut();
      for (unsigned i = 0; i < value; ++i)
        put(four ? (i % 2 ? file.At(p + i / 2) & 15 : file.At(p + i / 2) >> 4) : file.At(p + i));
      p += bytes + bytes % 2;
    }
  }
  return {};
}

Result<> DecodeRows(Reads& file, const BmpLayout& layout, const BmpRowSink& sink) {
  if (layout.coding == BmpLayout::RLE8 || layout.coding == BmpLayout::RLE4) {
    Cursor cursor(file);
    auto decoded = DecodeRunLengths(cursor, layout, sink);
    if (cursor.Failed()) return Refuse("it could not be read to its end");
    return decoded;
  }
  const size_t w = static_cast<size_t>(layout.width), h = static_cast<size_t>(layout.height);
  const uint64_t stride = Stride(layout);
  const unsigned bits = layout.bitCount;
  // 32 bits without bit fields: the fourth byte is alpha, unless every one is 0, as in the
  // many files whose writers leave it so; which, only the whole file tells.
  const bool plain32 = bits == 32 && layout.coding == BmpLayout::PLAIN;
  std::vector<uint8_t> stored(static_cast<size_t>(stride));
  auto readRow = [&](size_t r) {
    return file.At(layout.pixelsAt + r * stride, stored.data(), stored.size()) == stored.size();
  };
  auto failed = [] { return Refuse("it could not be read to its end"); };
  bool anyAlpha = false;
  if (plain32)
    for (size_t r = 0; r < h && !anyAlpha; ++r) {
      if (!readRow(r)) return failed();
      for (size_t x = 0; x < w && !anyAlpha; ++x) anyAlpha = stored[x * 4 + 3] != 0;
    }
  std::vector<uint8_t> line(w * 4);
  for (size_t r = 0; r < h; ++r) {
    if (!readRow(r)) return failed();
    const uint8_t* in = stored.data();
    uint8_t* out = line.data();
    for (size_t x = 0; x < w; ++x, out += 4) {
      if (bits <= 8) {
        const size_t bit = x * bits;
        PutPalette(out, layout, (in[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
      } else if (bits == 24) {
        out[0] = in[x * 3 + 2], out[1] = in[x * 3 + 1], out[2] = in[x * 3], out[3] = 255;
      } else if (plain32) {
        out[0] = in[x * 4 + 2], out[1] = in[x * 4 + 1], out[2] = in[x * 4];
        out[3] = anyAlpha ? in[x * 4 + 3] : 255;
      } else {
        const uint32_t v = bits == 16
                               ? uint32_t{in[x * 2]} | uint32_t{in[x * 2 + 1]} << 8
                               : uint32_t{in[x * 4]} | uint32_t{in[x * 4 + 1]} << 8 |
                                     uint32_t{in[x * 4 + 2]} << 16 | uint32_t{in[x * 4 + 3]} << 24;
        out[0] = Channel(v, layout.masks[0]);
        out[1] = Channel(v, layout.masks[1]);
        out[2] = Channel(v, layout.masks[2]);
        out[3] = layout.masks[3] ? Channel(v, layout.masks[3]) : 255;
      }
    }
    sink(static_cast<int>(layout.topDown ? r : h - 1 - r), line.data());
  }
  return {};
}

}  // namespace

Result<BmpLayout> ReadBmpLayout(ByteSource& file) {
  Reads reads(file);
  auto layout = ReadLayout(reads);
  if (reads.Fault()) return *reads.Fault();
  return layout;
}

Result<BmpLayout> ReadBmpLayout(std::span<const uint8_t> file) {
  MemorySource source(file);
  return ReadBmpLayout(source);
}

Result<> DecodeBmpRows(ByteSource& file, const BmpLayout& layout, const BmpRowSink& row) {
  Reads reads(file);
  auto rows = DecodeRows(reads, layout, row);
  if (reads.Fault()) return *reads.Fault();
  return rows;
}

Result<> DecodeBmpRows(std::span<const uint8_t> file, const BmpLayout& layout,
                       const BmpRowSink& row) {
  MemorySource source(file);
  return DecodeBmpRows(source, layout, row);
}

Result<size_t> DecodeBmp(ByteSource& file, const PictureSink& sink, const DecodeHints& hints) {
  Reads reads(file);
  const auto layout = ReadLayout(reads);
  if (reads.Fault()) return *reads.Fault();
  if (!layout) return Refuse("a BMP this tool cannot read: " + layout.reason());
  if (auto allowed = PictureSizeAllowed(static_cast<uint64_t>(layout->width),
                                        static_cast<uint64_t>(layout->height), file.Size(), hints);
      !allowed)
    return allowed.refusal();
  PictureShrinker shrinker(PlanShrink(layout->width, layout->height, hints.convert));
  auto rows =
      DecodeRows(reads, *layout, [&](int y, const uint8_t* row) { shrinker.AddRow(y, row); });
  if (reads.Fault()) return *reads.Fault();
  if (!rows) return Refuse("a BMP this tool cannot read: " + rows.reason());
  if (auto taken = sink(shrinker.Finish()); !taken) return taken.refusal();
  return size_t{1};
}

Result<std::vector<uint8_t>> DecodeBmpPixels(std::span<const uint8_t> file,
                                             const BmpLayout& layout) {
  const size_t w = static_cast<size_t>(layout.width), h = static_cast<size_t>(layout.height);
  std::vector<uint8_t> rgba(w * h * 4, 0);
  auto decoded = DecodeBmpRows(file, layout, [&](int y, const uint8_t* row) {
    std::copy(row, row + w * 4, &rgba[static_cast<size_t>(y) * w * 4]);
  });
  if (!decoded) return decoded.refusal();
  return rgba;
}
