// Picture files written with libpng (on Windows, which has no build of it, with zlib alone).
#include "tools/picture_files.h"

#ifndef _WIN32
#include <png.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "firmware/frame_slots.h"
#include "sheet/sheet.h"

namespace {

void PutLe(std::vector<uint8_t>& b, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

#ifndef _WIN32
void AppendPng(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

void FlushNothing(png_structp) {}
#endif

}  // namespace

namespace {

// A 24-bit BMP of w x h pixels with a 40-byte header, rows bottom-up, its pixels left for
// the caller to write after HEADERS.
constexpr size_t HEADERS = 14 + 40;
std::vector<uint8_t> BitmapWithHeader(int w, int h) {
  const size_t pixels =
      static_cast<size_t>(w) * 3 * static_cast<size_t>(h);  // rows of 192 N: no filler
  std::vector<uint8_t> b(HEADERS + pixels, 0);
  b[0] = 'B';
  b[1] = 'M';
  PutLe(b, 2, static_cast<uint32_t>(b.size()), 4);
  PutLe(b, 10, HEADERS, 4);
  PutLe(b, 14, 40, 4);
  PutLe(b, 18, static_cast<uint32_t>(w), 4);
  PutLe(b, 22, static_cast<uint32_t>(h), 4);  // positive: rows bottom-up, as the preview has them
  PutLe(b, 26, 1, 2);
  PutLe(b, 28, 24, 2);
  PutLe(b, 34, static_cast<uint32_t>(pixels), 4);
  PutLe(b, 38, 2835, 4);  // 72 dpi
  PutLe(b, 42, 2835, 4);
  return b;
}

}  // namespace

std::vector<uint8_t> PreviewBitmapFile(const FramePreview& preview) {
  std::vector<uint8_t> b = BitmapWithHeader(FRAME_WIDTH, FRAME_HEIGHT);
  std::memcpy(b.data() + HEADERS, preview.data(), preview.size());
  return b;
}

std::vector<uint8_t> FrameBitmapFile(const PackedFrame& frame, int scale) {
  if (scale == 1) return PreviewBitmapFile(DecodeFrame(frame));
  const int w = FRAME_WIDTH * scale, h = FRAME_HEIGHT * scale;
  const size_t stride = static_cast<size_t>(w) * 3;
  std::vector<uint8_t> b = BitmapWithHeader(w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.data() + HEADERS + static_cast<size_t>(h - 1 - y) * stride;
    for (int x = 0; x < w; ++x) {
      const PreviewColour& c = FramePixel(frame, x / scale, y / scale) ? PREVIEW_LIT : PREVIEW_DARK;
      row[x * 3] = c.blue;
      row[x * 3 + 1] = c.green;
      row[x * 3 + 2] = c.red;
    }
  }
  return b;
}

namespace {

// Palette indices of the pictures: the sheet's background, dark and lit pixels, and the
// pictures' names. Four colours make a palette PNG of two bits a pixel, far quicker to
// write than 24-bit RGB.
enum : uint8_t {
  INDEX_BACKGROUND = SHEET_INDEX_BACKGROUND,
  INDEX_DARK = SHEET_INDEX_DARK,
  INDEX_LIT = SHEET_INDEX_LIT,
  INDEX_LABEL = SHEET_INDEX_LABEL
};

// A picture of 2-bit palette indices as a PNG stores its rows: four pixels a byte, the
// leftmost in the high bits. Drawn in that form, no row is packed again to be written.
struct Canvas {
  int width, height;
  size_t stride;
  std::vector<uint8_t> bytes;  // all INDEX_BACKGROUND, which is 0
  bool labels = false;         // INDEX_LABEL used
  Canvas(int w, int h)
      : width(w),
        height(h),
        stride((static_cast<size_t>(w) + 3) / 4),
        bytes(stride * static_cast<size_t>(h), 0) {}
  uint8_t* Row(int y) { return &bytes[static_cast<size_t>(y) * stride]; }
  static void Set(uint8_t* row, size_t x, uint8_t index) {
    const int shift = 6 - 2 * static_cast<int>(x % 4);
    row[x / 4] = static_cast<uint8_t>((row[x / 4] & ~(3 << shift)) | index << shift);
  }
};

#ifdef _WIN32
// A PNG's chunk: its length, type and data, and the CRC of type and data.
void AppendChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(size + 4));
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
}

// The same file libpng writes: two bits a pixel, the palette, each row told as its
// difference from the one above (the first row's from a row of zeros), run-length deflate at
// level 1 with the smallest window that holds the whole picture, in IDAT chunks of libpng's
// 8192 bytes.
std::vector<uint8_t> PalettePng(Canvas& canvas) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t header[13] = {};
  for (int i = 0; i < 4; ++i) {
    header[3 - i] = static_cast<uint8_t>(static_cast<uint32_t>(canvas.width) >> (8 * i));
    header[7 - i] = static_cast<uint8_t>(static_cast<uint32_t>(canvas.height) >> (8 * i));
  }
  header[8] = 2;  // bits a pixel
  header[9] = 3;  // palette
  AppendChunk(out, "IHDR", header, sizeof header);
  std::vector<uint8_t> palette;
  for (size_t i = 0; i < (canvas.labels ? 4u : 3u); ++i)
    palette.insert(palette.end(),
                   {SHEET_COLOURS[i].red, SHEET_COLOURS[i].green, SHEET_COLOURS[i].blue});
  AppendChunk(out, "PLTE", palette.data(), palette.size());
  std::vector<uint8_t> filtered;
  filtered.reserve((canvas.stride + 1) * static_cast<size_t>(canvas.height));
  for (int y = 0; y < canvas.height; ++y) {
    const uint8_t* row = canvas.Row(y);
    filtered.push_back(2);  // up
    for (size_t x = 0; x < canvas.stride; ++x)
      filtered.push_back(y == 0 ? row[x] : static_cast<uint8_t>(row[x] - row[x - canvas.stride]));
  }
  int window = MAX_WBITS;
  for (size_t half = size_t{1} << (window - 1); filtered.size() + 262 <= half; half >>= 1) --window;
  if (window < 9) window = 9;  // zlib takes no window of 8 bits
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, window, 8, Z_RLE) != Z_OK) return {};
  std::vector<uint8_t> packed(deflateBound(&z, static_cast<uLong>(filtered.size())));
  z.next_in = filtered.data();
  z.avail_in = static_cast<uInt>(filtered.size());
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  const int done = deflate(&z, Z_FINISH);
  packed.resize(packed.size() - z.avail_out);
  deflateEnd(&z);
  if (done != Z_STREAM_END) return {};
  constexpr size_t IDAT_BYTES = 8192;
  for (size_t at = 0; at < packed.size(); at += IDAT_BYTES)
    AppendChunk(out, "IDAT", packed.data() + at, std::min(IDAT_BYTES, packed.size() - at));
  AppendChunk(out, "IEND", nullptr, 0);
  return out;
}
#else
std::vector<uint8_t> PalettePng(Canvas& canvas) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return {};
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, AppendPng, FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(canvas.width),
               static_cast<png_uint_32>(canvas.height), 2, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[SHEET_COLOURS.size()];
  for (size_t i = 0; i < SHEET_COLOURS.size(); ++i)
    palette[i] = {SHEET_COLOURS[i].red, SHEET_COLOURS[i].green, SHEET_COLOURS[i].blue};
  png_set_PLTE(png, info, palette, canvas.labels ? 4 : 3);
  // The pictures are long runs of one index, and a scaled picture repeats each row: with
  // each row told as its difference from the one above, most rows are zeros, which
  // run-length deflate passes at once.
  png_set_compression_strategy(png, Z_RLE);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  for (int y = 0; y < canvas.height; ++y) png_write_row(png, canvas.Row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}
#endif

// Draws the frame `scale` times larger into the canvas at (left, top).
void DrawFrame(Canvas& canvas, int left, int top, const PackedFrame& frame, int scale) {
  const size_t s = static_cast<size_t>(scale);
  for (int y = 0; y < FRAME_HEIGHT; ++y) {
    // One row of the frame, scaled, then copied to the scale - 1 rows below it: whole bytes
    // where the row starts and ends on a byte's edge, as the sheet's and a preview's do.
    uint8_t* first = canvas.Row(top + y * scale);
    const size_t from = static_cast<size_t>(left) / 4,
                 to = (static_cast<size_t>(left) + FRAME_WIDTH * s + 3) / 4;
    const bool whole = left % 4 == 0 && (FRAME_WIDTH * s) % 4 == 0;
    if (whole && s % 4 == 0) {
      // Each pixel of the frame is whole bytes of one index.
      for (int x = 0; x < FRAME_WIDTH; ++x)
        std::memset(first + from + static_cast<size_t>(x) * s / 4,
                    (FramePixel(frame, x, y) ? INDEX_LIT : INDEX_DARK) * 0x55, s / 4);
    } else {
      for (size_t x = 0; x < FRAME_WIDTH * s; ++x)
        Canvas::Set(first, static_cast<size_t>(left) + x,
                    FramePixel(frame, static_cast<int>(x / s), y) ? INDEX_LIT : INDEX_DARK);
    }
    for (int k = 1; k < scale; ++k) {
      uint8_t* row = canvas.Row(top + y * scale + k);
      if (whole) {
        std::memcpy(row + from, first + from, to - from);
      } else {
        for (size_t x = 0; x < FRAME_WIDTH * s; ++x) {
          const size_t at = static_cast<size_t>(left) + x;
          Canvas::Set(row, at, static_cast<uint8_t>(first[at / 4] >> (6 - 2 * (at % 4)) & 3));
        }
      }
    }
  }
}

}  // namespace

std::vector<uint8_t> SheetPng(const std::array<PackedFrame, FRAME_SLOT_COUNT>& frames, int scale) {
  const SheetPixels sheet = DrawSheet(frames);
  Canvas canvas(sheet.width * scale, sheet.height * scale);
  const size_t s = static_cast<size_t>(scale);
  for (int y = 0; y < sheet.height; ++y) {
    // One row of the sheet, each pixel `scale` wide, then copied to the scale - 1 below it.
    uint8_t* first = canvas.Row(y * scale);
    const uint8_t* index = &sheet.index[static_cast<size_t>(y) * static_cast<size_t>(sheet.width)];
    for (size_t x = 0; x < static_cast<size_t>(canvas.width); ++x)
      Canvas::Set(first, x, index[x / s]);
    for (int k = 1; k < scale; ++k) std::memcpy(canvas.Row(y * scale + k), first, canvas.stride);
  }
  canvas.labels = true;
  return PalettePng(canvas);
}

std::vector<uint8_t> FramePng(const PackedFrame& frame, int scale) {
  Canvas canvas(FRAME_WIDTH * scale, FRAME_HEIGHT * scale);
  DrawFrame(canvas, 0, 0, frame, scale);
  return PalettePng(canvas);
}
