// The decoders as a stream: pictures of any size shrunk while they are read, giving the frame
// a whole picture in memory gives; the limits that hold whatever a file says; interlaced
// PNGs as their plain twins. Pictures are built here, but for ImageMagick's PNG pairs.
#include "decode/picture_decode.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "decode/decode_common.h"
#include "decode/decoders.h"
#include "decode/heif_boxes.h"
#include "picture/picture_pipeline.h"
#include "picture/picture_shrink.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define HEAP_WATCHED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_WATCHED 1
#endif
#endif
#ifdef HEAP_WATCHED
// AddressSanitizer's allocator tells of every allocation, the libraries' too.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*);
#endif

namespace {

// The most the heap held at once while `run` ran, above what it held before, in bytes;
// nothing in a build whose allocator does not tell.
std::atomic<int64_t> heapNow{0}, heapPeak{0};
bool HeapWatched() {
#ifdef HEAP_WATCHED
  // Installed once for the whole program: each allocation is counted once.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(
      [](const volatile void*, size_t size) {
        const int64_t now = heapNow += static_cast<int64_t>(size);
        for (int64_t peak = heapPeak; now > peak && !heapPeak.compare_exchange_weak(peak, now);) {
        }
      },
      [](const volatile void* p) {
        heapNow -= static_cast<int64_t>(__sanitizer_get_allocated_size(p));
      });
  return installed;
#else
  return false;
#endif
}

template <typename Run>
std::optional<uint64_t> PeakHeapOf(Run run) {
  if (!HeapWatched()) {
    run();
    return std::nullopt;
  }
  const int64_t before = heapNow;
  heapPeak = before;
  run();
  return static_cast<uint64_t>(std::max<int64_t>(0, heapPeak - before));
}

struct Decoded {
  std::optional<size_t> frames;  // nothing when refused
  std::vector<ShrunkPicture> pictures;
  std::string why;
};

Decoded Decode(const std::vector<uint8_t>& file, ConvertOptions options = {},
               size_t maxFrames = ANIMATION_MAX_FRAMES) {
  Decoded d;
  DecodeHints hints;
  hints.convert = options;
  hints.maxFrames = maxFrames;
  auto decoded = DecodePicture(
      file,
      [&](const ShrunkPicture& p) -> Result<> {
        d.pictures.push_back(p);
        return {};
      },
      hints);
  if (decoded)
    d.frames = *decoded;
  else
    d.why = decoded.reason();
  return d;
}

// A 24-bit BMP of w x h whose pixel (x, y) is `colour(x, y)` as 0xRRGGBB.
template <typename Colour>
std::vector<uint8_t> Bmp24(int w, int h, Colour colour) {
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
  std::vector<uint8_t> b(54 + stride * static_cast<size_t>(h), 0);
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  put(2, static_cast<uint32_t>(b.size()), 4), put(10, 54, 4), put(14, 40, 4);
  put(18, static_cast<uint32_t>(w), 4), put(22, static_cast<uint32_t>(h), 4), put(26, 1, 2);
  put(28, 24, 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = colour(x, y);
      uint8_t* p = &b[54 + static_cast<size_t>(h - 1 - y) * stride + static_cast<size_t>(x) * 3];
      p[0] = static_cast<uint8_t>(c), p[1] = static_cast<uint8_t>(c >> 8);
      p[2] = static_cast<uint8_t>(c >> 16);
    }
  return b;
}

// v as n bytes, most significant first.
void PutBe(std::vector<uint8_t>& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

int Lit(const PackedFrame& f) {
  int n = 0;
  for (uint8_t b : f) n += __builtin_popcount(b);
  return n;
}

TEST(DecodeAsAStream, ABigPictureIsShrunkWhileReadAndGivesTheFrameOfTheWholeInMemory) {
  // 1500 x 1100, a diagonal pattern of colours: every fit and a dithering, both ways.
  auto colour = [](int x, int y) {
    return static_cast<uint32_t>((x * 7 + y * 3) % 256) << 16 |
           static_cast<uint32_t>((x * y) % 256) << 8 | static_cast<uint32_t>((x + 2 * y) % 256);
  };
  const auto file = Bmp24(1500, 1100, colour);
  std::vector<uint8_t> rgba;
  for (int y = 0; y < 1100; ++y)
    for (int x = 0; x < 1500; ++x) {
      const uint32_t c = colour(x, y);
      rgba.insert(rgba.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                               static_cast<uint8_t>(c), 255});
    }
  for (PictureFit fit : {PictureFit::CONTAIN, PictureFit::COVER, PictureFit::STRETCH}) {
    const ConvertOptions options{fit, PictureDither::FLOYD_STEINBERG};
    const Decoded d = Decode(file, options);
    ASSERT_EQ(d.frames, 1u) << d.why;
    const ShrinkPlan& plan = d.pictures[0].plan;
    EXPECT_LE(plan.KeptWidth(), 512);
    EXPECT_LE(plan.KeptHeight(), 384);
    EXPECT_GT(plan.fx, 1);
    const auto streamed = ConvertShrunk(d.pictures[0], options);
    const auto whole = ConvertPicture(rgba, 1500, 1100, options);
    ASSERT_TRUE(streamed && whole);
    EXPECT_EQ(*streamed, *whole) << static_cast<int>(fit);
    EXPECT_GT(Lit(*whole), 200);
  }
}

TEST(DecodeAsAStream, TheShrinkAveragesLightAndKeepsWhatTheFitShows) {
  // Left half white, right half black, 2048 x 1536: contain keeps 256 x 192 (boxes of 8,
  // four kept pixels a frame pixel each way), and the frame's left half is lit, exactly.
  const auto file = Bmp24(2048, 1536, [](int x, int) { return x < 1024 ? 0xFFFFFFu : 0u; });
  const Decoded d = Decode(file);
  ASSERT_EQ(d.frames, 1u) << d.why;
  const ShrunkPicture& p = d.pictures[0];
  EXPECT_EQ(p.plan.fx, 8);
  EXPECT_EQ(p.plan.KeptWidth(), 256);
  EXPECT_EQ(p.plan.KeptHeight(), 192);
  const auto frame = ConvertShrunk(p, {});
  ASSERT_TRUE(frame);
  int wrong = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) wrong += FramePixel(*frame, x, y) != (x < 32);
  EXPECT_EQ(wrong, 0);

  // Alternate columns white and black average to the light of half white: sRGB 188.
  const auto stripes = Bmp24(1024, 768, [](int x, int) { return x % 2 ? 0xFFFFFFu : 0u; });
  const Decoded s = Decode(stripes);
  ASSERT_EQ(s.frames, 1u) << s.why;
  EXPECT_EQ(s.pictures[0].plan.fx, 4);
  EXPECT_EQ(s.pictures[0].rgba[0], 188);
  EXPECT_EQ(s.pictures[0].rgba[3], 255);

  // Cover of a long strip keeps only the middle that shows, not the whole strip.
  const auto strip = Bmp24(16000, 300, [](int x, int) { return x < 8000 ? 0xFFFFFFu : 0u; });
  const Decoded c = Decode(strip, {PictureFit::COVER});
  ASSERT_EQ(c.frames, 1u) << c.why;
  EXPECT_LT(c.pictures[0].plan.x1 - c.pictures[0].plan.x0, 600);
  const auto covered = ConvertShrunk(c.pictures[0], {PictureFit::COVER});
  ASSERT_TRUE(covered);
  EXPECT_EQ(Lit(*covered), 32 * 48);
}

TEST(DecodeAsAStream, InterlacedSixteenBitPngsDecodeToThePixelsOfTheirPlainTwins) {
  for (const char* name : {"rgb16", "rgba16", "gray16", "graya16"}) {
    SCOPED_TRACE(name);
    const Decoded plain = Decode(test::ReadFileBytes(test::DataFile(std::string(name) + ".png")));
    const Decoded interlaced =
        Decode(test::ReadFileBytes(test::DataFile(std::string(name) + "-interlaced.png")));
    ASSERT_EQ(plain.frames, 1u) << plain.why;
    ASSERT_EQ(interlaced.frames, 1u) << interlaced.why;
    EXPECT_EQ(interlaced.pictures[0].rgba, plain.pictures[0].rgba);
    // Not all one colour: the comparison has something to find.
    const auto& px = plain.pictures[0].rgba;
    EXPECT_NE(std::vector<uint8_t>(px.begin(), px.begin() + 4),
              std::vector<uint8_t>(px.end() - 4, px.end()));
  }
}

// A 4 x 4 grey PNG of value `grey`, with a gAMA chunk of `gamma` (0: none).
std::vector<uint8_t> GreyPng(uint8_t grey, double gamma) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t size) {
        auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + size);
      },
      nullptr);
  png_set_IHDR(png, info, 4, 4, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (gamma > 0) png_set_gAMA(png, info, gamma);
  png_write_info(png, info);
  std::vector<uint8_t> row(4, grey);
  for (int y = 0; y < 4; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A file in memory that remembers how far into it it was read.
class WatchedSource final : public ByteSource {
 public:
  explicit WatchedSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.Size(); }
  Result<size_t> ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override {
    auto got = bytes_.ReadAt(offset, buffer, size);
    if (got) furthest = std::max(furthest, offset + *got), read += *got;
    return got;
  }
  uint64_t furthest = 0, read = 0;

 private:
  MemorySource bytes_;
};

// A 64 x 48 grey PNG written byte by byte, plain or interlaced, whose one zlib stream holds
// `extra` bytes more (stored, as they stand) after the picture's rows, in IDAT chunks of
// 64 KB.
std::vector<uint8_t> PngWithMore(bool interlaced, size_t extra) {
  const int W = 64, H = 48;
  auto grey = [](int x, int y) { return static_cast<uint8_t>(x * 4 ^ y * 5); };
  std::vector<uint8_t> rows;
  // Adam7's passes: the first column and row of each, and its steps.
  const std::array<int, 4> passes[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  for (int p = 0; p < (interlaced ? 7 : 1); ++p) {
    const auto [x0, y0, dx, dy] = interlaced ? passes[p] : std::array{0, 0, 1, 1};
    for (int y = y0; y < H; y += dy) {
      rows.push_back(0);
      for (int x = x0; x < W; x += dx) rows.push_back(grey(x, y));
    }
  }
  std::vector<uint8_t> more(extra);
  uint32_t seed = 1;
  for (uint8_t& b : more) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
  z_stream z{};
  deflateInit(&z, Z_NO_COMPRESSION);
  std::vector<uint8_t> stream(deflateBound(&z, rows.size() + more.size()) + 64);
  z.next_out = stream.data();
  z.avail_out = static_cast<uInt>(stream.size());
  z.next_in = rows.data();
  z.avail_in = static_cast<uInt>(rows.size());
  deflate(&z, Z_NO_FLUSH);
  z.next_in = more.data();
  z.avail_in = static_cast<uInt>(more.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  stream.resize(z.total_out);
  deflateEnd(&z);
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](const char* type, const uint8_t* data, size_t size) {
    PutBe(file, size, 4);
    const size_t at = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data, data + size);
    PutBe(file, crc32(0, file.data() + at, static_cast<uInt>(size + 4)), 4);
  };
  std::vector<uint8_t> ihdr;
  PutBe(ihdr, W, 4), PutBe(ihdr, H, 4);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, static_cast<uint8_t>(interlaced)});
  chunk("IHDR", ihdr.data(), ihdr.size());
  for (size_t at = 0; at < stream.size(); at += 65536)
    chunk("IDAT", stream.data() + at, std::min<size_t>(65536, stream.size() - at));
  chunk("IEND", nullptr, 0);
  return file;
}

TEST(DecodeAsAStream, APngsCompressedDataAfterItsLastRowIsNotRead) {
  // 4 MB more after the rows of a 64 x 48 picture: the file is read to a little past its last
  // row, not to its end, and gives the frame the picture alone gives.
  for (const bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "plain");
    const auto alone = Decode(PngWithMore(interlaced, 0));
    ASSERT_EQ(alone.frames, 1u) << alone.why;
    const auto file = PngWithMore(interlaced, size_t{4} << 20);
    WatchedSource source(file);
    std::vector<ShrunkPicture> got;
    auto decoded = DecodePicture(source, [&](const ShrunkPicture& p) -> Result<> {
      got.push_back(p);
      return {};
    });
    ASSERT_TRUE(decoded) << decoded.reason();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rgba, alone.pictures[0].rgba);
    EXPECT_LE(source.furthest, uint64_t{256} << 10) << "of " << file.size();
  }
  // Rows missing are still missing: the same stream cut short is refused.
  auto cut = PngWithMore(false, 0);
  cut.erase(cut.end() - 12 - 1000, cut.end() - 12);
  EXPECT_FALSE(Decode(cut).frames);
}

TEST(DecodeAsAStream, APngsGammaIsHonoured) {
  // Grey 128 stored in linear light (gamma 1.0) is half the light: sRGB 188 (libpng encodes
  // it with a power of 2.2, which gives 186). Without gAMA, or with sRGB's own 1/2.2, it is
  // taken as it stands.
  const struct {
    double gamma;
    int srgb;
  } cases[] = {{1.0, 188}, {0, 128}, {1 / 2.2, 128}};
  for (const auto& c : cases) {
    const Decoded d = Decode(GreyPng(128, c.gamma));
    ASSERT_EQ(d.frames, 1u) << d.why;
    EXPECT_NEAR(d.pictures[0].rgba[0], c.srgb, 2) << "gamma " << c.gamma;
  }
}

// A JPEG of w x h in grey, written by libjpeg with the scans given (none: baseline).
std::vector<uint8_t> Jpeg(int w, int h, const std::vector<jpeg_scan_info>& scans = {},
                          bool progressive = false, bool grain = false) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(w);
  info.image_height = static_cast<JDIMENSION>(h);
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 50, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  if (!scans.empty()) {
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
  }
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w), 128);
  uint32_t seed = 1;
  while (info.next_scanline < info.image_height) {
    // Grain, as a photo has (here in its top rows), codes to many bytes; flat grey to
    // almost none.
    if (grain && info.next_scanline < 400)
      for (auto& v : row) v = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
    if (grain && info.next_scanline == 400) std::fill(row.begin(), row.end(), 128);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<uint8_t> file(out, out + size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return file;
}

// A JPEG is decoded at 1/8 of its size where that keeps twice the frame's size each way:
// 4096 x 3072 at 512 x 384. Zoomed to 800, the part shown needs eight times that, 1024 x 768
// at the least: it is decoded at 1/4, 1024 x 768; at 300, 384 x 288 is needed, and 1/8 does.
TEST(DecodeAsAStream, AZoomedJpegIsDecodedAtTheResolutionItsShownPartNeeds) {
  const std::vector<uint8_t> file = Jpeg(4096, 3072);
  const struct {
    int zoom, decodedWidth;
  } cases[] = {{100, 512}, {300, 512}, {800, 1024}, {10, 512}};
  for (const auto& c : cases) {
    ConvertOptions options;
    options.place.zoom = c.zoom;
    const DecodeHints hints = DecodeHintsFor(options, 1);
    int width = 0;
    auto decoded = DecodePicture(
        file, [&](const ShrunkPicture& p) -> Result<> { return width = p.plan.width, Result<>{}; },
        hints);
    ASSERT_TRUE(decoded) << decoded.reason();
    EXPECT_EQ(width, c.decodedWidth) << c.zoom;
  }
}

TEST(DecodeAsAStream, AJpegThatWouldCostTooMuchIsRefusedSayingWhat) {
  // Progressive, 9000 x 5000 grey: 90,000,000 bytes of coefficients held whole.
  const Decoded big = Decode(Jpeg(9000, 5000, {}, true));
  EXPECT_FALSE(big.frames);
  EXPECT_EQ(big.why,
            "a progressive JPEG of 9000 x 5000 pixels needs 86 MB; this tool allows 83 MB for its "
            "176022 bytes of coded data");
  // Padding, a comment or bytes after its end, adds nothing to what it may take.
  std::vector<uint8_t> padded = Jpeg(9000, 5000, {}, true);
  const std::vector<uint8_t> comment = {0xFF, 0xFE, 0xFF, 0xFF};
  for (int k = 0; k < 200; ++k) {
    padded.insert(padded.begin() + 2, comment.begin(), comment.end());
    padded.insert(padded.begin() + 6, 0xFFFD, 0x20);
  }
  padded.resize(padded.size() + (size_t{8} << 20), 0);
  EXPECT_EQ(Decode(padded).why, big.why);
  // The same picture with a photo's grain in part of it, megabytes of scans, is taken.
  EXPECT_EQ(Decode(Jpeg(9000, 5000, {}, true, true)).frames, 1u);
  // Baseline, the same size, is read row by row; progressive, a 12-megapixel photo's is taken.
  EXPECT_EQ(Decode(Jpeg(9000, 5000)).frames, 1u);
  EXPECT_EQ(Decode(Jpeg(4000, 3000, {}, true)).frames, 1u);

  // 631 legal scans: the DC, then each AC coefficient alone, first at 1/512 and then a bit
  // at a time.
  std::vector<jpeg_scan_info> scans;
  scans.push_back({1, {0}, 0, 0, 0, 0});
  for (int k = 1; k < 64; ++k) {
    scans.push_back({1, {0}, k, k, 0, 9});
    for (int al = 8; al >= 0; --al) scans.push_back({1, {0}, k, k, al + 1, al});
  }
  const Decoded many = Decode(Jpeg(16, 16, scans));
  EXPECT_FALSE(many.frames);
  EXPECT_EQ(many.why, "a JPEG of more than 500 scans; this tool reads at most 500");
}

// `count` legal scans of a grey JPEG (at least 64): the DC, then each AC coefficient alone,
// first at 1/128 or 1/64 and then a bit at a time.
std::vector<jpeg_scan_info> ManyScans(int count) {
  std::vector<jpeg_scan_info> scans;
  scans.push_back({1, {0}, 0, 0, 0, 0});
  int left = count - 1;
  for (int k = 1; k < 64; ++k) {
    // As many refinements as leave one scan at least for each coefficient after it.
    const int first = std::min(7, left - (63 - k) - 1);
    scans.push_back({1, {0}, k, k, 0, first});
    for (int al = first - 1; al >= 0; --al) scans.push_back({1, {0}, k, k, al + 1, al});
    left -= first + 1;
  }
  return scans;
}

TEST(DecodeAsAStream, AJpegsScansAreCountedBeforeAnyIsDecoded) {
  // 500 scans are read; the 501st is refused from the markers, before libjpeg holds the
  // picture's 2 MB of coefficients.
  ASSERT_EQ(ManyScans(501).size(), 501u);
  const auto read = Jpeg(1024, 1024, ManyScans(500));
  EXPECT_EQ(Decode(read).frames, 1u) << Decode(read).why;
  const auto refused = Jpeg(1024, 1024, ManyScans(501));
  Decoded d;
  const auto heap = PeakHeapOf([&] { d = Decode(refused); });
  EXPECT_EQ(d.why, "a JPEG of more than 500 scans; this tool reads at most 500");
  if (heap) {
    EXPECT_LE(*heap, uint64_t{1} << 20) << "bytes held at once";
  }
  // And scans times pixels: the 500 scans said to be of 6000 x 6000 pixels (their frame
  // header's size changed) would be 500 passes over 36 megapixels.
  auto large = Jpeg(256, 256, ManyScans(500));
  const uint8_t sof[] = {0xFF, 0xC2};
  const auto at = std::search(large.begin(), large.end(), std::begin(sof), std::end(sof));
  ASSERT_NE(at, large.end());
  for (const int k : {5, 7}) at[k] = 6000 >> 8, at[k + 1] = 6000 & 0xFF;
  EXPECT_EQ(Decode(large).why,
            "a JPEG of 500 scans of 6000 x 6000 pixels, too many to decode in good time: this "
            "tool reads at most 238 of a picture that size");
}

int AppendGif(GifFileType* gif, const GifByteType* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + size);
  return size;
}

// A GIF whose canvas is w x h, with `frames` frames of 16 x 16 white at the top left.
std::vector<uint8_t> Gif(int w, int h, int frames) {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, AppendGif, &error);
  GifColorType colours[2] = {{0, 0, 0}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, w, h, 1, 0, map);
  std::vector<GifPixelType> line(16, 1);
  for (int k = 0; k < frames; ++k) {
    EGifPutImageDesc(gif, 0, 0, 16, 16, false, nullptr);
    for (int y = 0; y < 16; ++y) EGifPutLine(gif, line.data(), 16);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

TEST(DecodeAsAStream, AGifCanvasCostsOnlyWhatItsFramesNeed) {
  // The first frame of a 16384-pixel square canvas is read without the canvas.
  const auto big = Gif(16384, 16384, 3);
  const Decoded first = Decode(big, {}, 1);
  ASSERT_EQ(first.frames, 3u) << first.why;
  EXPECT_EQ(first.pictures.size(), 1u);
  EXPECT_LE(first.pictures[0].plan.KeptWidth(), 512);
  // Its animation would need the whole canvas in memory.
  const Decoded all = Decode(big);
  EXPECT_FALSE(all.frames);
  EXPECT_EQ(all.why,
            "an animated GIF of 16384 x 16384 pixels needs 1024 MB; this tool allows 32 MB");
  // An animation of more frames than any picks from is refused before they are decoded.
  const Decoded many = Decode(Gif(4, 4, static_cast<int>(ANIMATION_MAX_FRAMES) + 1));
  EXPECT_FALSE(many.frames);
  EXPECT_EQ(many.why, "an animation of more than 1000 frames; this tool takes at most 1000");
  EXPECT_EQ(Decode(Gif(4, 4, 12)).frames, 12u);
}

// A 4 x 2 animation whose frames, worked out by hand, show each disposal and transparency:
// patches over the frame before, a transparent index that leaves what is under it, a patch
// cleared to transparent (background), and one put back as it was before it (previous).
TEST(DecodeAsAStream, AGifsFramesAreDrawnAsItsDisposalsAndTransparencySay) {
  enum : GifPixelType { BLACK, RED, GREEN, BLUE };
  struct Patch {
    int left, top, width;
    std::vector<GifPixelType> pixels;  // one row
    int disposal, transparent;
  };
  const Patch patches[] = {
      {0, 0, 4, {RED, RED, RED, RED}, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR},
      {1, 0, 2, {GREEN, BLUE}, DISPOSE_BACKGROUND, BLUE},  // blue is transparent here
      {3, 1, 1, {BLUE}, DISPOSE_PREVIOUS, NO_TRANSPARENT_COLOR},
      {0, 0, 1, {GREEN}, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR},
  };
  std::vector<uint8_t> file;
  int error = 0;
  GifFileType* gif = EGifOpen(&file, AppendGif, &error);
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 4, 2, 2, 0, map);
  // The first frame covers both rows; the others are one row high.
  for (const Patch& p : patches) {
    GraphicsControlBlock gcb{p.disposal, false, 10, p.transparent};
    GifByteType extension[4];
    EGifGCBToExtension(&gcb, extension);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    const int rows = &p == &patches[0] ? 2 : 1;
    EGifPutImageDesc(gif, p.left, p.top, p.width, rows, false, nullptr);
    for (int r = 0; r < rows; ++r) {
      std::vector<GifPixelType> line = p.pixels;
      EGifPutLine(gif, line.data(), p.width);
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);

  const Decoded d = Decode(file);
  ASSERT_EQ(d.frames, 4u) << d.why;
  ASSERT_EQ(d.pictures.size(), 4u);
  constexpr uint32_t R = 0xFF0000FF, G = 0x00FF00FF, B = 0x0000FFFF, NONE = 0;
  const std::vector<uint32_t> expected[] = {
      {R, R, R, R, R, R, R, R},
      {R, G, R, R, R, R, R, R},        // blue, transparent, leaves red
      {R, NONE, NONE, R, R, R, R, B},  // the patch before cleared to transparent
      {G, NONE, NONE, R, R, R, R, R},  // the blue pixel's frame put back as before it
  };
  for (size_t k = 0; k < 4; ++k) {
    const ShrunkPicture& p = d.pictures[k];
    ASSERT_EQ(p.rgba.size(), 4u * 2 * 4) << "frame " << k + 1 << " kept whole";
    std::vector<uint32_t> got;
    for (size_t i = 0; i < p.rgba.size(); i += 4)
      got.push_back(uint32_t{p.rgba[i]} << 24 | uint32_t{p.rgba[i + 1]} << 16 |
                    uint32_t{p.rgba[i + 2]} << 8 | p.rgba[i + 3]);
    EXPECT_EQ(got, expected[k]) << "frame " << k + 1;
  }
}

namespace more {

// An 80 x 60 picture, upright, its top 20 rows white; or stored turned a quarter to the
// left (60 x 80), as a phone stores it for EXIF orientation 6.
std::vector<uint8_t> TopWhite(bool turned) {
  const int w = turned ? 60 : 80, h = turned ? 80 : 60;
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool white = turned ? x < 20 : y < 20;
      uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = p[1] = p[2] = white ? 255 : 0;
    }
  return rgba;
}

std::vector<uint8_t> Webp(const std::vector<uint8_t>& rgba, int w, int h) {
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
  std::vector<uint8_t> file(out, out + size);
  WebPFree(out);
  return file;
}

void PutLe(std::vector<uint8_t>& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A simple WebP made extended, with an EXIF chunk holding only the orientation.
std::vector<uint8_t> WithOrientation(const std::vector<uint8_t>& simple, int w, int h, int o) {
  std::vector<uint8_t> body{'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  PutLe(body, 10, 4);
  body.push_back(0x08);  // an EXIF chunk follows
  PutLe(body, 0, 3), PutLe(body, static_cast<uint32_t>(w - 1), 3);
  PutLe(body, static_cast<uint32_t>(h - 1), 3);
  body.insert(body.end(), simple.begin() + 12, simple.end());  // its VP8L chunk
  const std::vector<uint8_t> tiff{'M',  'M',  0, 42, 0, 0, 0, 8, 0, 1,
                                  0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, static_cast<uint8_t>(o),
                                  0,    0,    0, 0,  0, 0};
  body.insert(body.end(), {'E', 'X', 'I', 'F'});
  PutLe(body, static_cast<uint32_t>(tiff.size()), 4);
  body.insert(body.end(), tiff.begin(), tiff.end());
  std::vector<uint8_t> file{'R', 'I', 'F', 'F'};
  PutLe(file, static_cast<uint32_t>(body.size()), 4);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

TEST(DecodeAsAStream, WebpIsReadAndTurnedUprightByItsExifOrientation) {
  const auto upright = Decode(Webp(TopWhite(false), 80, 60));
  ASSERT_EQ(upright.frames, 1u) << upright.why;
  const auto frame = ConvertShrunk(upright.pictures[0], {});
  ASSERT_TRUE(frame);
  // 80 x 60 in 64 x 48: the top 16 rows are lit.
  int wrong = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) wrong += FramePixel(*frame, x, y) != (y < 16);
  EXPECT_EQ(wrong, 0);
  const auto turned = Decode(WithOrientation(Webp(TopWhite(true), 60, 80), 60, 80, 6));
  ASSERT_EQ(turned.frames, 1u) << turned.why;
  EXPECT_EQ(ConvertShrunk(turned.pictures[0], {}), frame);

  auto cut = Webp(TopWhite(false), 80, 60);
  cut.resize(cut.size() / 2);
  const auto damaged = Decode(cut);
  EXPECT_FALSE(damaged.frames);
  EXPECT_EQ(damaged.why.rfind("damaged WebP", 0), 0u) << damaged.why;
}

int64_t AppendHeif(heif_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<std::vector<uint8_t>*>(userdata);
  out->insert(out->end(), static_cast<const uint8_t*>(data),
              static_cast<const uint8_t*>(data) + size);
  return 0;
}

heif_error WriteHeif(heif_context* ctx, const void* data, size_t size, void* userdata) {
  AppendHeif(ctx, data, size, userdata);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

TEST(DecodeAsAStream, HeicIsReadAsLibheifDecodesIt) {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code !=
      heif_error_Ok) {
    heif_context_free(ctx);
    GTEST_SKIP() << "this libheif has no HEVC encoder to make a HEIC with";
  }
  heif_encoder_set_lossy_quality(encoder, 90);
  heif_image* image = nullptr;
  heif_image_create(80, 60, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, 80, 60, 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  const auto rgba = TopWhite(false);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x)
      std::memcpy(plane + static_cast<size_t>(y) * stride + x * 3,
                  &rgba[(static_cast<size_t>(y) * 80 + x) * 4], 3);
  ASSERT_EQ(heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code, heif_error_Ok);
  std::vector<uint8_t> file;
  heif_writer writer{1, WriteHeif};
  ASSERT_EQ(heif_context_write(ctx, &writer, &file).code, heif_error_Ok);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(ctx);

  const Decoded d = Decode(file);
  ASSERT_EQ(d.frames, 1u) << d.why;
  const auto frame = ConvertShrunk(d.pictures[0], {});
  ASSERT_TRUE(frame);
  // Lossy, the edge may move a row; well inside each part, the picture is what was stored.
  for (int x = 0; x < 64; ++x) {
    EXPECT_TRUE(FramePixel(*frame, x, 4)) << x;
    EXPECT_FALSE(FramePixel(*frame, x, 40)) << x;
  }
  file.resize(file.size() / 2);
  const Decoded damaged = Decode(file);
  EXPECT_FALSE(damaged.frames);
  EXPECT_EQ(damaged.why.rfind("damaged HEIF", 0), 0u) << damaged.why;
}

// `image` coded by `encoder` in `ctx` into a file's bytes, none where libheif refuses; the
// image and the encoder released.
std::vector<uint8_t> Coded(heif_context* ctx, heif_image* image, heif_encoder* encoder) {
  std::vector<uint8_t> file;
  heif_writer writer{1, WriteHeif};
  if (heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code != heif_error_Ok ||
      heif_context_write(ctx, &writer, &file).code != heif_error_Ok)
    file.clear();
  heif_image_release(image);
  heif_encoder_release(encoder);
  return file;
}

// A grey HEIF of w x h coded by libheif's encoder for `compression`, or nothing when this
// libheif has none.
std::vector<uint8_t> EncodedHeif(heif_compression_format compression, int w, int h) {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  std::vector<uint8_t> file;
  if (heif_context_get_encoder_for_format(ctx, compression, &encoder).code == heif_error_Ok) {
    heif_image* image = nullptr;
    heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, w, h, 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y) std::memset(plane + static_cast<size_t>(y) * stride, 100, w * 3);
    file = Coded(ctx, image, encoder);
  }
  heif_context_free(ctx);
  return file;
}

TEST(DecodeAsAStream, AHeifsCodedSizeIsReadFromItsCodecsHeadersNotOnlyFromWhatItDeclares) {
  int tried = 0;
  for (const auto compression : {heif_compression_HEVC, heif_compression_AV1}) {
    std::vector<uint8_t> file = EncodedHeif(compression, 320, 200);
    if (file.empty()) continue;
    ++tried;
    MemorySource honest(file);
    const auto told = ReadHeifOutline(honest);
    ASSERT_TRUE(told) << told.reason();
    EXPECT_EQ(told->codedArea, 320u * 200) << compression;
    EXPECT_EQ(told->declaredArea, 320u * 200) << compression;
    EXPECT_EQ(told->items, 1u) << compression;
    // The same file declaring 64 x 64: its codec still says 320 x 200.
    const auto at = std::search(file.begin(), file.end(), std::begin("ispe"), std::end("ispe") - 1);
    ASSERT_NE(at, file.end());
    const size_t dims = static_cast<size_t>(at - file.begin()) + 8;
    for (size_t k = 0; k < 8; ++k) file[dims + k] = k % 4 == 3 ? 64 : 0;
    MemorySource lying(file);
    const auto lies = ReadHeifOutline(lying);
    ASSERT_TRUE(lies) << lies.reason();
    EXPECT_EQ(lies->declaredArea, 64u * 64) << compression;
    EXPECT_EQ(lies->codedArea, 320u * 200) << compression;
  }
  if (tried == 0) GTEST_SKIP() << "this libheif has no encoder to make a HEIF with";
}

TEST(DecodeAsAStream, ASourceReaderReadsAgainWhatLiesBeforeItsBuffer) {
  // 256 bytes, each its own offset, through a buffer of 16: a read taken back to before the
  // buffer's start gives the bytes there, not the buffer's.
  std::vector<uint8_t> bytes(256);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  MemorySource source(bytes);
  SourceReader in(source, 16);
  uint8_t got[8];
  in.Skip(100);
  ASSERT_EQ(in.Read(got, 8), 8u);
  EXPECT_EQ(got[0], 100);
  in.Rewind(20);  // to 88, before the buffer read at 100
  ASSERT_EQ(in.Read(got, 8), 8u);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 8),
            (std::vector<uint8_t>{88, 89, 90, 91, 92, 93, 94, 95}));
  in.Skip(200);  // past the end: nothing more
  EXPECT_EQ(in.Read(got, 8), 0u);
  EXPECT_TRUE(in.AtEnd());
}

TEST(DecodeAsAStream, AHeifsCodecHeaderWithSizesNoCodecHasIsPassedOverNotAddedUp) {
  // An HEVC sequence parameter set, 64 x 64, whose bit depth is coded as 8 + 2147483647, as
  // the picture fuzzer found it (its seed since): a codec header that cannot be is not read
  // for a size; the file's ispe stands.
  const auto bytes = test::ReadFileBytes(test::DataFile("sps-deep.heic"));
  MemorySource file(bytes);
  const auto outline = ReadHeifOutline(file);
  ASSERT_TRUE(outline) << outline.reason();
  EXPECT_EQ(outline->codedArea, 64u * 64);
  EXPECT_EQ(outline->bytesPerSample, 1);
}

// A grid picture, built here as a phone builds one: tiles coded each on its own by libheif's
// encoder, a flat grey each, put together by a grid item; its turns (irot, imir) as given.
uint32_t TestBe32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

std::vector<uint8_t> TestBox(const char* type, const std::vector<uint8_t>& body, int full = -1) {
  std::vector<uint8_t> b;
  PutBe(b, 8 + body.size() + (full >= 0 ? 4 : 0), 4);
  b.insert(b.end(), type, type + 4);
  if (full >= 0) PutBe(b, static_cast<uint64_t>(full), 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// An item of a HEIF as libheif's encoder writes it (the first, the picture; the second, its
// alpha plane when it has one): the file's ftyp, the item's properties (whole boxes, in its
// order) and its coded data.
struct CodedItem {
  std::vector<uint8_t> ftyp, data;
  std::vector<std::vector<uint8_t>> properties;
};

CodedItem ItemOf(const std::vector<uint8_t>& file, size_t which = 0) {
  CodedItem item;
  std::vector<std::vector<uint8_t>> ipco;
  std::vector<std::pair<uint32_t, std::vector<unsigned>>> ipma;
  std::vector<std::pair<uint32_t, std::pair<uint64_t, uint64_t>>> iloc;
  auto walk = [&](auto&& self, size_t from, size_t to) -> void {
    for (size_t at = from; at + 8 <= to;) {
      const size_t size = TestBe32(&file[at]);
      if (size < 8 || at + size > to) return;
      const std::string type(file.begin() + static_cast<long>(at) + 4,
                             file.begin() + static_cast<long>(at) + 8);
      size_t q = at + 8;
      auto take = [&](unsigned n) {
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v = v << 8 | file[q++];
        return v;
      };
      if (type == "ftyp")
        item.ftyp.assign(file.begin() + static_cast<long>(at),
                         file.begin() + static_cast<long>(at + size));
      if (type == "meta") self(self, at + 12, at + size);
      if (type == "iprp") self(self, at + 8, at + size);
      if (type == "ipco")
        for (size_t p = at + 8; p + 8 <= at + size; p += TestBe32(&file[p]))
          ipco.emplace_back(file.begin() + static_cast<long>(p),
                            file.begin() + static_cast<long>(p + TestBe32(&file[p])));
      if (type == "ipma") {
        const unsigned version = static_cast<unsigned>(take(1));
        const bool wide = take(3) & 1;
        for (uint64_t k = take(4); k > 0; --k) {
          const auto id = static_cast<uint32_t>(take(version < 1 ? 2 : 4));
          std::vector<unsigned> list;
          for (uint64_t n = take(1); n > 0; --n)
            list.push_back(static_cast<unsigned>(take(wide ? 2 : 1) & (wide ? 0x7FFF : 0x7F)));
          ipma.emplace_back(id, list);
        }
      }
      if (type == "iloc") {
        const unsigned version = static_cast<unsigned>(take(1));
        take(3);
        const unsigned sizes = static_cast<unsigned>(take(1)),
                       more = static_cast<unsigned>(take(1));
        for (uint64_t k = take(version < 2 ? 2 : 4); k > 0; --k) {
          const auto id = static_cast<uint32_t>(take(version < 2 ? 2 : 4));
          if (version >= 1) take(2);
          take(2);
          const uint64_t base = take(more >> 4);
          uint64_t offset = 0, length = 0;
          for (uint64_t e = take(2), first = 1; e > 0; --e, first = 0) {
            take(version >= 1 ? more & 15 : 0);
            const uint64_t o = take(sizes >> 4), l = take(sizes & 15);
            if (first) offset = base + o, length = l;
          }
          iloc.push_back({id, {offset, length}});
        }
      }
      at += size;
    }
  };
  walk(walk, 0, file.size());
  const auto [id, place] = iloc.at(which);
  item.data.assign(file.begin() + static_cast<long>(place.first),
                   file.begin() + static_cast<long>(place.first + place.second));
  for (const auto& [owner, list] : ipma)
    if (owner == id)
      for (unsigned index : list) item.properties.push_back(ipco.at(index - 1));
  return item;
}

// A flat grey picture of side x side coded by libheif's encoder at 8 or 10 bits, with an
// alpha plane of `alpha` if asked, or nothing without such an encoder.
std::vector<uint8_t> GreyHeif(heif_compression_format compression, int side, uint8_t grey,
                              int bits = 8, std::optional<uint8_t> alpha = std::nullopt) {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  std::vector<uint8_t> file;
  if (heif_context_get_encoder_for_format(ctx, compression, &encoder).code == heif_error_Ok) {
    heif_encoder_set_lossy_quality(encoder, 95);
    heif_encoder_set_parameter_string(encoder, "chroma", "420");  // as a phone codes its photos
    const bool deep = bits > 8;
    heif_image* image = nullptr;
    heif_image_create(
        side, side, heif_colorspace_RGB,
        deep    ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
        : alpha ? heif_chroma_interleaved_RGBA
                : heif_chroma_interleaved_RGB,
        &image);
    heif_image_add_plane(image, heif_channel_interleaved, side, side, bits);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side * channels; ++x) {
        const uint8_t v = alpha && x % 4 == 3 ? *alpha : grey;
        uint8_t* at = plane + static_cast<size_t>(y) * stride;
        if (deep) {
          const uint16_t wide = static_cast<uint16_t>(v * 1023 / 255);
          std::memcpy(at + 2 * x, &wide, 2);
        } else {
          at[x] = v;
        }
      }
    file = Coded(ctx, image, encoder);
  }
  heif_context_free(ctx);
  return file;
}

// A grid of columns x rows of the given tiles (row by row), width x height, with the grid's
// own properties `turns` (whole boxes) after its ispe; and, given alpha tiles, an alpha plane
// as a phone makes one: a grid of those tiles, an auxiliary picture of the first.
// What a hostile file may make of it: an ispe other than the grid's size, an alpha grid
// described at another size than the picture's, an overlay in the grid's place, and one tile
// named by every cell.
struct GridShape {
  uint32_t ispeWidth = 0, ispeHeight = 0;    // 0: the grid's size
  uint32_t alphaWidth = 0, alphaHeight = 0;  // 0: the grid's size
  bool overlay = false;
  size_t cells = 0;  // 0: as many as tiles, each named once; else, the first tile this often
};

std::vector<uint8_t> GridHeif(const std::vector<CodedItem>& tiles, int columns, int rows,
                              uint32_t width, uint32_t height, const char* codec,
                              const std::vector<std::vector<uint8_t>>& turns,
                              const std::vector<CodedItem>& alpha = {}, GridShape shape = {}) {
  const size_t n = tiles.size();
  const size_t cells = shape.cells ? shape.cells : n;
  // Items: 1 the grid, 2 to n + 1 its tiles; n + 2 the alpha grid, then its tiles.
  struct Item {
    const char* type;
    bool hidden;
    std::vector<unsigned> properties;  // 1-based into ipco
    const std::vector<uint8_t>* data;  // nothing: the grid's description
  };
  std::vector<Item> items;
  std::vector<std::vector<uint8_t>> ipco;
  std::vector<uint8_t> gridIspe;
  PutBe(gridIspe, shape.ispeWidth ? shape.ispeWidth : width, 4);
  PutBe(gridIspe, shape.ispeHeight ? shape.ispeHeight : height, 4);
  ipco.push_back(TestBox("ispe", gridIspe, 0));
  for (const auto& t : turns) ipco.push_back(t);
  std::vector<unsigned> gridProperties(1 + turns.size());
  for (size_t i = 0; i < gridProperties.size(); ++i)
    gridProperties[i] = static_cast<unsigned>(i + 1);
  const std::string auxC = "urn:mpeg:hevc:2015:auxid:1";
  ipco.push_back(TestBox("auxC", std::vector<uint8_t>(auxC.begin(), auxC.end() + 1), 0));
  const unsigned auxIndex = static_cast<unsigned>(ipco.size());
  items.push_back({shape.overlay ? "iovl" : "grid", false, gridProperties, nullptr});
  auto addTiles = [&](const std::vector<CodedItem>& list) {
    for (const auto& t : list) {
      std::vector<unsigned> props;
      for (const auto& p : t.properties) {
        // Tiles alike share their properties, as a phone's do (ipma's index has 7 bits here).
        const auto same = std::find(ipco.begin(), ipco.end(), p);
        if (same == ipco.end()) ipco.push_back(p);
        props.push_back(
            static_cast<unsigned>(std::find(ipco.begin(), ipco.end(), p) - ipco.begin()) + 1);
      }
      items.push_back({codec, true, props, &t.data});
    }
  };
  addTiles(tiles);
  if (!alpha.empty()) {
    items.push_back({"grid", true, {1, auxIndex}, nullptr});
    addTiles(alpha);
  }
  std::vector<uint8_t> iinfBody;
  PutBe(iinfBody, items.size(), 2);
  for (size_t i = 0; i < items.size(); ++i) {
    std::vector<uint8_t> e;
    PutBe(e, i + 1, 2), PutBe(e, 0, 2), e.insert(e.end(), items[i].type, items[i].type + 4);
    e.push_back(0);
    const auto infe = TestBox("infe", e, 2 << 24 | (items[i].hidden ? 1 : 0));
    iinfBody.insert(iinfBody.end(), infe.begin(), infe.end());
  }
  auto reference = [&](const char* type, size_t from, size_t first, size_t count) {
    std::vector<uint8_t> r;
    PutBe(r, from, 2), PutBe(r, count, 2);
    for (size_t k = 0; k < count; ++k) PutBe(r, first + (shape.cells ? 0 : k), 2);
    return TestBox(type, r);
  };
  std::vector<uint8_t> irefBody = reference("dimg", 1, 2, cells);
  if (!alpha.empty()) {
    for (const auto& r : {reference("auxl", n + 2, 1, 1), reference("dimg", n + 2, n + 3, n)})
      irefBody.insert(irefBody.end(), r.begin(), r.end());
  }
  std::vector<uint8_t> ipcoBody, ipma;
  for (const auto& p : ipco) ipcoBody.insert(ipcoBody.end(), p.begin(), p.end());
  PutBe(ipma, items.size(), 4);
  for (size_t i = 0; i < items.size(); ++i) {
    PutBe(ipma, i + 1, 2), PutBe(ipma, items[i].properties.size(), 1);
    for (unsigned index : items[i].properties) PutBe(ipma, 0x80 | index, 1);
  }
  std::vector<uint8_t> iprpBody = TestBox("ipco", ipcoBody);
  const auto ipmaBox = TestBox("ipma", ipma, 0);
  iprpBody.insert(iprpBody.end(), ipmaBox.begin(), ipmaBox.end());
  std::vector<uint8_t> hdlrBody(4, 0);
  hdlrBody.insert(hdlrBody.end(), {'p', 'i', 'c', 't'});
  hdlrBody.resize(hdlrBody.size() + 13, 0);
  std::vector<uint8_t> pitmBody;
  PutBe(pitmBody, 1, 2);
  // The grids' descriptions (or the overlay's, its tiles side by side in rows), then the
  // tiles' data, in mdat.
  std::vector<uint8_t> data;
  auto describe = [&](uint32_t w, uint32_t h) {
    const size_t at = data.size();
    const bool wide = w > 0xFFFF || h > 0xFFFF;
    if (shape.overlay) {
      data.insert(data.end(), {0, static_cast<uint8_t>(wide)});
      PutBe(data, 0, 8);  // the fill colour
    } else {
      data.insert(data.end(), {0, static_cast<uint8_t>(wide), static_cast<uint8_t>(rows - 1),
                               static_cast<uint8_t>(columns - 1)});
    }
    PutBe(data, w, wide ? 4 : 2), PutBe(data, h, wide ? 4 : 2);
    if (shape.overlay)
      for (size_t k = 0; k < cells; ++k) {
        PutBe(data, k % static_cast<size_t>(columns) * (width / static_cast<uint32_t>(columns)),
              wide ? 4 : 2);
        PutBe(data, k / static_cast<size_t>(columns) * (height / static_cast<uint32_t>(rows)),
              wide ? 4 : 2);
      }
    return std::pair{at, data.size() - at};
  };
  const auto primaryDescription = describe(width, height);
  const auto alphaDescription = describe(shape.alphaWidth ? shape.alphaWidth : width,
                                         shape.alphaHeight ? shape.alphaHeight : height);
  std::vector<std::pair<size_t, size_t>> places;
  for (const auto& item : items) {
    if (!item.data) {
      places.push_back(places.empty() ? primaryDescription : alphaDescription);
      continue;
    }
    places.emplace_back(data.size(), item.data->size());
    data.insert(data.end(), item.data->begin(), item.data->end());
  }
  auto meta = [&](uint64_t base) {
    std::vector<uint8_t> iloc = {0x44, 0x00};
    PutBe(iloc, items.size(), 2);
    for (size_t i = 0; i < items.size(); ++i)
      PutBe(iloc, i + 1, 2), PutBe(iloc, 0, 2), PutBe(iloc, 1, 2),
          PutBe(iloc, base + places[i].first, 4), PutBe(iloc, places[i].second, 4);
    std::vector<uint8_t> body;
    for (const auto& b :
         {TestBox("hdlr", hdlrBody, 0), TestBox("pitm", pitmBody, 0), TestBox("iloc", iloc, 0),
          TestBox("iinf", iinfBody, 0), TestBox("iref", irefBody, 0), TestBox("iprp", iprpBody)})
      body.insert(body.end(), b.begin(), b.end());
    return TestBox("meta", body, 0);
  };
  const size_t start = tiles[0].ftyp.size() + meta(0).size() + 8;
  std::vector<uint8_t> file = tiles[0].ftyp;
  const auto m = meta(start), mdat = TestBox("mdat", data);
  file.insert(file.end(), m.begin(), m.end());
  file.insert(file.end(), mdat.begin(), mdat.end());
  return file;
}

// The picture libheif's own decoding of the whole gives, shrunk as the decoders shrink;
// nothing where libheif cannot decode it.
std::optional<ShrunkPicture> WholeByLibheif(const std::vector<uint8_t>& file,
                                            PictureFit fit = ConvertOptions{}.fit) {
  heif_context* ctx = heif_context_alloc();
  std::optional<ShrunkPicture> out;
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  if (heif_context_read_from_memory_without_copy(ctx, file.data(), file.size(), nullptr).code ==
          heif_error_Ok &&
      heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok &&
      heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
              .code == heif_error_Ok) {
    const int w = heif_image_get_width(image, heif_channel_interleaved),
              h = heif_image_get_height(image, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* p = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    PictureShrinker shrinker(PlanShrink(w, h, fit));
    for (int y = 0; y < h; ++y) shrinker.AddRow(y, p + static_cast<size_t>(y) * stride);
    out = shrinker.Finish();
  }
  if (image) heif_image_release(image);
  if (handle) heif_image_handle_release(handle);
  heif_context_free(ctx);
  return out;
}

TEST(DecodeAsAStream, AGridIsDecodedATileAtATimeEachInItsPlaceTurnedAsTheGridSays) {
  // Tiles of 64 pixels, 4 x 3 of them, each its own grey: tile (c, r) is 20 + 16 (c + 4 r).
  constexpr int SIDE = 64, COLUMNS = 4, ROWS = 3;
  auto grey = [](int c, int r) { return 20 + 16 * (c + COLUMNS * r); };
  const std::vector<uint8_t> irot1 = TestBox("irot", {1}), irot2 = TestBox("irot", {2}),
                             irot3 = TestBox("irot", {3}), imir0 = TestBox("imir", {0}),
                             imir1 = TestBox("imir", {1});
  // Where each pixel of the turned picture comes from in the grid, worked by hand: a quarter
  // turn anticlockwise puts the grid's top right corner top left; libheif 1.15 takes imir's
  // axis 0 as turning the picture upside down, 1 as left for right.
  struct Case {
    const char* name;
    uint32_t width, height;  // the grid's
    std::vector<std::vector<uint8_t>> turns;
    // The grid's pixel shown at (x, y) of the turned picture, whose size is w x h.
    std::pair<int, int> (*from)(int x, int y, int w, int h);
  };
  const Case cases[] = {
      {"plain",
       256,
       192,
       {},
       [](int x, int y, int, int) {
         return std::pair{x, y};
       }},
      {"cut short of its last tiles",
       230,
       150,
       {},
       [](int x, int y, int, int) {
         return std::pair{x, y};
       }},
      {"a quarter turn",
       256,
       192,
       {irot1},
       [](int x, int y, int, int h) {
         return std::pair{h - 1 - y, x};
       }},
      {"a half turn",
       230,
       150,
       {irot2},
       [](int x, int y, int w, int h) {
         return std::pair{w - 1 - x, h - 1 - y};
       }},
      {"three quarter turns",
       256,
       192,
       {irot3},
       [](int x, int y, int w, int) {
         return std::pair{y, w - 1 - x};
       }},
      {"mirrored upside down",
       256,
       192,
       {imir0},
       [](int x, int y, int, int h) {
         return std::pair{x, h - 1 - y};
       }},
      {"mirrored left for right",
       230,
       150,
       {imir1},
       [](int x, int y, int w, int) {
         return std::pair{w - 1 - x, y};
       }},
      {"turned, then mirrored",
       256,
       192,
       {irot1, imir1},
       [](int x, int y, int w, int h) {
         return std::pair{h - 1 - y, w - 1 - x};
       }},
  };
  // (libheif 1.15's AV1 encoder stops the program on a picture of 10 bits: libaom's assertion.)
  int tried = 0;
  for (const auto& [compression, codec, bits] :
       {std::tuple{heif_compression_HEVC, "hvc1", 8}, std::tuple{heif_compression_AV1, "av01", 8},
        std::tuple{heif_compression_HEVC, "hvc1", 10}}) {
    std::vector<CodedItem> tiles;
    for (int r = 0; r < ROWS; ++r)
      for (int c = 0; c < COLUMNS; ++c) {
        const auto coded = GreyHeif(compression, SIDE, static_cast<uint8_t>(grey(c, r)), bits);
        if (coded.empty()) break;
        MemorySource tile(coded);
        const auto outline = ReadHeifOutline(tile);
        ASSERT_TRUE(outline) << outline.reason();
        ASSERT_EQ(outline->bytesPerSample, bits > 8 ? 2 : 1) << "coded at " << bits << " bits";
        tiles.push_back(ItemOf(coded));
      }
    if (tiles.size() != COLUMNS * ROWS) continue;
    ++tried;
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(codec) + " at " + std::to_string(bits) + " bits, " + k.name);
      const auto file = GridHeif(tiles, COLUMNS, ROWS, k.width, k.height, codec, k.turns);
      MemorySource source(file);
      const auto grid = ReadHeifGrid(source);
      ASSERT_TRUE(grid) << grid.reason();
      ASSERT_TRUE(*grid) << "not decoded a tile at a time";
      const Decoded d = Decode(file);
      ASSERT_EQ(d.frames, 1u) << d.why;
      const ShrunkPicture& p = d.pictures[0];
      // The same picture, to the byte, as libheif's decoding of the whole grid; libheif 1.15
      // mirrors no picture of more than 8 bits, which a tile at a time is mirrored here.
      const bool mirrored =
          !k.turns.empty() && k.turns.back()[4] == 'i' && k.turns.back()[5] == 'm';
      if (const auto whole = WholeByLibheif(file)) {
        EXPECT_EQ(p.plan.width, whole->plan.width);
        EXPECT_EQ(p.plan.height, whole->plan.height);
        EXPECT_TRUE(p.rgba == whole->rgba);
        // Filling the frame, what does not show is cut off (and its tiles never decoded).
        ConvertOptions cover;
        cover.fit = PictureFit::COVER;
        const Decoded c = Decode(file, cover);
        ASSERT_EQ(c.frames, 1u) << c.why;
        const auto cut = WholeByLibheif(file, PictureFit::COVER);
        ASSERT_TRUE(cut);
        EXPECT_EQ(c.pictures[0].plan.x0, cut->plan.x0);
        EXPECT_EQ(c.pictures[0].plan.y0, cut->plan.y0);
        EXPECT_TRUE(c.pictures[0].rgba == cut->rgba);
      } else {
        EXPECT_TRUE(bits > 8 && mirrored) << "libheif cannot decode it whole";
      }
      // And each kept pixel the grey of the tile it lies in, worked by hand.
      const bool quarter = k.turns.size() == 2 ||
                           (k.turns.size() == 1 && (k.turns[0] == irot1 || k.turns[0] == irot3));
      const int w = static_cast<int>(quarter ? k.height : k.width),
                h = static_cast<int>(quarter ? k.width : k.height);
      ASSERT_EQ(p.plan.width, w);
      ASSERT_EQ(p.plan.height, h);
      int checked = 0;
      for (int j = 0; j < p.plan.KeptHeight(); ++j)
        for (int i = 0; i < p.plan.KeptWidth(); ++i) {
          // The source box this kept pixel averages; only those within one tile are checked.
          const int x0 = p.plan.x0 + i * p.plan.fx, y0 = p.plan.y0 + j * p.plan.fy;
          const auto [ga, gb] = k.from(x0, y0, w, h);
          const auto [gc, gd] = k.from(std::min(x0 + p.plan.fx, p.plan.x1) - 1,
                                       std::min(y0 + p.plan.fy, p.plan.y1) - 1, w, h);
          if (ga / SIDE != gc / SIDE || gb / SIDE != gd / SIDE) continue;
          const int expected = grey(ga / SIDE, gb / SIDE);
          const uint8_t* px = &p.rgba[(static_cast<size_t>(j) * p.plan.KeptWidth() + i) * 4];
          ASSERT_NEAR(px[0], expected, 3) << "kept pixel " << i << ", " << j;
          ASSERT_NEAR(px[1], expected, 3) << "kept pixel " << i << ", " << j;
          ++checked;
        }
      EXPECT_GT(checked, p.plan.KeptWidth() * p.plan.KeptHeight() / 2);
    }
  }
  if (tried == 0) GTEST_SKIP() << "this libheif has no encoder to make a HEIF with";
}

TEST(DecodeAsAStream, AGridsTilesAreReadAsTheyAreDeclaredAndACropIsLeftToLibheif) {
  // Tiles of 128 x 64, not square: 2 x 2 of them make 256 x 128, read a tile at a time.
  const auto coded = EncodedHeif(heif_compression_HEVC, 128, 64);
  if (coded.empty()) GTEST_SKIP() << "this libheif has no HEVC encoder to make a HEIC with";
  const std::vector<CodedItem> tiles(4, ItemOf(coded));
  const auto file = GridHeif(tiles, 2, 2, 256, 128, "hvc1", {});
  MemorySource source(file);
  const auto grid = ReadHeifGrid(source);
  ASSERT_TRUE(grid && *grid);
  EXPECT_EQ(std::pair((*grid)->tileWidth, (*grid)->tileHeight), std::pair(128u, 64u));
  const Decoded d = Decode(file);
  ASSERT_EQ(d.frames, 1u) << d.why;
  EXPECT_EQ(d.pictures[0].plan.width, 256);
  // A crop (clap) only libheif's decoding of the whole makes: not decoded a tile at a time.
  std::vector<uint8_t> clap;
  for (const uint32_t v : {100u, 1u, 50u, 1u, 0u, 1u, 0u, 1u}) PutBe(clap, v, 4);
  const auto cropped = GridHeif(tiles, 2, 2, 256, 128, "hvc1", {TestBox("clap", clap)});
  MemorySource croppedSource(cropped);
  const auto whole = ReadHeifGrid(croppedSource);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->has_value());
}

TEST(DecodeAsAStream, AGridTileCodedLargerThanItDeclaresIsRefusedNotLaidOverItsNeighbours) {
  std::vector<CodedItem> tiles;
  for (int k = 0; k < 4; ++k) {
    const auto coded = GreyHeif(heif_compression_HEVC, 64, static_cast<uint8_t>(40 + 50 * k));
    if (coded.empty()) GTEST_SKIP() << "this libheif has no HEVC encoder to make a HEIC with";
    tiles.push_back(ItemOf(coded));
    // Its ispe says 32 x 32; its codec says 64 x 64.
    for (auto& p : tiles.back().properties)
      if (std::string(p.begin() + 4, p.begin() + 8) == "ispe")
        for (size_t i = 12; i < 20; ++i) p[i] = i % 4 == 3 ? 32 : 0;
  }
  const auto file = GridHeif(tiles, 2, 2, 64, 64, "hvc1", {});
  MemorySource source(file);
  const auto grid = ReadHeifGrid(source);
  ASSERT_TRUE(grid) << grid.reason();
  ASSERT_TRUE(*grid);
  EXPECT_EQ((*grid)->tileWidth, 32u);
  const Decoded d = Decode(file);
  EXPECT_FALSE(d.frames);
  EXPECT_EQ(d.why,
            "damaged HEIF: a tile of its grid is coded at 64 x 64 pixels where it declares "
            "32 x 32 pixels");
}

TEST(DecodeAsAStream, AGridTooLargeToDecodeInGoodTimeForItsFileIsRefusedBeforeAnyTile) {
  // 9 x 9 tiles that say 1024 pixels a side: a grid of 9216 x 9216 in a file of a few KB.
  // (Were a tile decoded, it would be refused for its coded size of 64.)
  std::vector<CodedItem> tiles;
  const auto coded = GreyHeif(heif_compression_HEVC, 64, 100);
  if (coded.empty()) GTEST_SKIP() << "this libheif has no HEVC encoder to make a HEIC with";
  for (int k = 0; k < 81; ++k) {
    tiles.push_back(ItemOf(coded));
    for (auto& p : tiles.back().properties)
      if (std::string(p.begin() + 4, p.begin() + 8) == "ispe")
        for (size_t i = 12; i < 20; ++i) p[i] = i % 4 == 2 ? 0x04 : 0;
  }
  const auto file = GridHeif(tiles, 9, 9, 9216, 9216, "hvc1", {});
  const Decoded d = Decode(file);
  EXPECT_FALSE(d.frames);
  EXPECT_EQ(d.why,
            "a HEIF picture of 9216 x 9216 pixels, too many to decode in good time: "
            "this tool decodes at most 67 megapixels of a file of " +
                std::to_string(file.size()) + " bytes (export it as JPEG)");
  // 64 megapixels (8192 x 8192, which the same tiles cover) are decoded: its first tile refused.
  const auto smaller = GridHeif(tiles, 9, 9, 8192, 8192, "hvc1", {});
  EXPECT_EQ(Decode(smaller).why.rfind("damaged HEIF: a tile of its grid is coded at 64 x 64", 0),
            0u);
}

TEST(DecodeAsAStream, AHeifsDerivedPicturesAreSizedFromTheirOwnDescriptionNotTheirIspe) {
  // 2 x 2 tiles of 64 pixels whose ispe, the grid's, says 64 x 64: libheif decodes a grid, an
  // overlay and an alpha grid at the size each describes, here 16000 pixels a side (some
  // 750 MB), in a file of a few KB. Each is refused before libheif reads any of it.
  const auto coded = GreyHeif(heif_compression_HEVC, 64, 100);
  if (coded.empty()) GTEST_SKIP() << "this libheif has no HEVC encoder to make a HEIC with";
  const std::vector<CodedItem> tiles(4, ItemOf(coded));
  const uint64_t BIG = 16000;
  struct Case {
    const char* what;
    uint32_t width, height;
    GridShape shape;
    bool alpha;
  } cases[] = {
      {"a grid", 16000, 16000, {64, 64, 0, 0, false, 0}, false},
      {"a wide grid", 16000, 64, {64, 64, 0, 0, false, 0}, false},
      {"an overlay", 16000, 16000, {64, 64, 0, 0, true, 0}, false},
      {"an alpha grid", 128, 128, {0, 0, 16000, 16000, false, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = GridHeif(tiles, 2, 2, c.width, c.height, "hvc1", {},
                               c.alpha ? tiles : std::vector<CodedItem>{}, c.shape);
    MemorySource source(file);
    const auto outline = ReadHeifOutline(source);
    ASSERT_TRUE(outline) << outline.reason();
    ASSERT_EQ(outline->declaredArea, c.height == 64 ? BIG * 64 : BIG * BIG);
    if (c.height == 64) continue;  // 3 MB: decoded
    const Decoded d = Decode(file);
    EXPECT_FALSE(d.frames);
    EXPECT_EQ(d.why.rfind("a HEIF picture that needs 782 MB to decode", 0), 0u) << d.why;
  }
  // The same grid described at its tiles' size is decoded as ever.
  const auto honest = GridHeif(tiles, 2, 2, 128, 128, "hvc1", {});
  EXPECT_EQ(Decode(honest).frames, 1u);
}

TEST(DecodeAsAStream, AHeifsPicturesAreCountedEachTimeAGridNamesThem) {
  // One tile of 64 pixels named by every cell: libheif decodes it once a cell. 512 cells are
  // read; 513 are refused before libheif reads the file.
  const auto coded = GreyHeif(heif_compression_HEVC, 64, 100);
  if (coded.empty()) GTEST_SKIP() << "this libheif has no HEVC encoder to make a HEIC with";
  const std::vector<CodedItem> tile(1, ItemOf(coded));
  for (const auto& [rows, cells, refused] :
       {std::tuple{16, size_t{512}, false}, std::tuple{19, size_t{513}, true}}) {
    SCOPED_TRACE(cells);
    const int columns =
        static_cast<int>((cells + static_cast<size_t>(rows) - 1) / static_cast<size_t>(rows));
    ASSERT_EQ(static_cast<size_t>(rows * columns), cells);
    GridShape shape;
    shape.cells = cells;
    const auto file = GridHeif(tile, columns, rows, static_cast<uint32_t>(64 * columns),
                               static_cast<uint32_t>(64 * rows), "hvc1", {}, {}, shape);
    MemorySource source(file);
    const auto outline = ReadHeifOutline(source);
    ASSERT_TRUE(outline) << outline.reason();
    EXPECT_EQ(outline->items, cells);
    const Decoded d = Decode(file);
    if (refused)
      EXPECT_EQ(d.why.rfind("a HEIF picture of 513 items", 0), 0u) << d.why;
    else
      EXPECT_EQ(d.frames, 1u) << d.why;
  }
}

TEST(DecodeAsAStream, AGridWithAnAlphaPlaneIsDecodedByLibheifWholeAsBefore) {
  // 2 x 2 tiles of 64 pixels, each its own grey, each half see-through; the alpha plane a grid
  // of the tiles' alpha.
  std::vector<CodedItem> tiles, alpha;
  for (int k = 0; k < 4; ++k) {
    const auto coded = GreyHeif(heif_compression_HEVC, 64, static_cast<uint8_t>(40 + 50 * k), 8,
                                static_cast<uint8_t>(128));
    if (coded.empty()) GTEST_SKIP() << "this libheif has no HEVC encoder to make a HEIC with";
    tiles.push_back(ItemOf(coded, 0));
    alpha.push_back(ItemOf(coded, 1));
  }
  const auto file = GridHeif(tiles, 2, 2, 128, 128, "hvc1", {}, alpha);
  MemorySource source(file);
  const auto grid = ReadHeifGrid(source);
  ASSERT_TRUE(grid) << grid.reason();
  EXPECT_FALSE(*grid) << "an alpha grid taken a tile at a time";
  const Decoded d = Decode(file);
  ASSERT_EQ(d.frames, 1u) << d.why;
  const auto whole = WholeByLibheif(file);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(d.pictures[0].rgba == whole->rgba);
  // Its alpha is there: half see-through, not opaque.
  ASSERT_FALSE(d.pictures[0].rgba.empty());
  EXPECT_NEAR(d.pictures[0].rgba[3], 128, 4);
  // Without its alpha plane, the same grid is decoded a tile at a time.
  const auto opaque = GridHeif(tiles, 2, 2, 128, 128, "hvc1", {});
  MemorySource plain(opaque);
  const auto tiled = ReadHeifGrid(plain);
  ASSERT_TRUE(tiled) << tiled.reason();
  EXPECT_TRUE(*tiled);
}

}  // namespace more

// A file of `size` bytes that begins with `start` and holds `fill` after it, made as it is
// read (a 200 MB file costs nothing), which counts how far it was read.
class MadeSource final : public ByteSource {
 public:
  MadeSource(std::vector<uint8_t> start, uint64_t size, uint8_t fill = 0)
      : start_(std::move(start)), size_(size), fill_(fill) {}
  uint64_t Size() const override { return size_; }
  Result<size_t> ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, size_ - std::min(offset, size_)));
    for (size_t i = 0; i < n; ++i)
      buffer[i] = offset + i < start_.size() ? start_[static_cast<size_t>(offset + i)] : fill_;
    reached = std::max(reached, offset + n);
    return n;
  }
  uint64_t reached = 0;  // the furthest byte read, plus one

 private:
  std::vector<uint8_t> start_;
  uint64_t size_;
  uint8_t fill_;
};

Decoded DecodeFrom(ByteSource& source) {
  Decoded d;
  auto decoded = DecodePicture(source, [&](const ShrunkPicture& p) -> Result<> {
    d.pictures.push_back(p);
    return {};
  });
  if (decoded)
    d.frames = *decoded;
  else
    d.why = decoded.reason();
  return d;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A file in memory whose every read after the first (what its format is told from) fails,
// as a disk's may.
class FailingSource final : public ByteSource {
 public:
  explicit FailingSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.Size(); }
  Result<size_t> ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override {
    if (reads_++ > 0) return Refuse("the disk failed");
    return bytes_.ReadAt(offset, buffer, size);
  }

 private:
  MemorySource bytes_;
  int reads_ = 0;
};

TEST(DecodeAsAStream, AFileThatCannotBeReadIsRefusedForItsFaultInEveryFormat) {
  const struct {
    const char* format;
    std::vector<uint8_t> file;
  } cases[] = {
      {"PNG", GreyPng(128, 0)},
      {"GIF", Gif(64, 48, 2)},
      {"BMP", test::BitmapBuilder().Fill(255, 255, 255).Bytes()},
      {"JPEG", Jpeg(64, 48)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    ASSERT_STREQ(PictureFormat(c.file), c.format);
    MemorySource whole(c.file);
    ASSERT_TRUE(DecodeFrom(whole).frames);
    FailingSource source(c.file);
    const Decoded d = DecodeFrom(source);
    EXPECT_FALSE(d.frames);
    EXPECT_NE(d.why.find("the disk failed"), std::string::npos) << d.why;
  }
}

// `in` gzipped, with a comment in the gzip header when one is given.
std::vector<uint8_t> Gzip(const std::vector<uint8_t>& in, std::string comment = {}) {
  std::vector<uint8_t> out(in.size() + comment.size() + 64);
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  gz_header header{};
  header.comment = reinterpret_cast<Bytef*>(comment.data());
  if (!comment.empty()) deflateSetHeader(&z, &header);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(DecodeAsAStream, AnSvgIsKnownHoweverItBeginsAndRefusedFromItsStartAlone) {
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"48\"/>";
  auto utf16 = [&](bool le) {
    std::vector<uint8_t> out =
        le ? std::vector<uint8_t>{0xFF, 0xFE} : std::vector<uint8_t>{0xFE, 0xFF};
    for (char c : svg) {
      out.push_back(le ? static_cast<uint8_t>(c) : 0);
      out.push_back(le ? 0 : static_cast<uint8_t>(c));
    }
    return out;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> start;
  } cases[] = {
      {"plain", Bytes(svg)},
      {"a byte-order mark", Bytes("\xEF\xBB\xBF" + svg)},
      {"blank lines", Bytes("\n\n \t" + svg)},
      {"an XML declaration", Bytes("<?xml version=\"1.0\"?>\n" + svg)},
      {"a DOCTYPE", Bytes("<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                          "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n" +
                          svg)},
      {"a DOCTYPE with entities", Bytes("<!DOCTYPE svg [ <!ENTITY a \"b\"> ]>" + svg)},
      {"a DOCTYPE whose entity's value is ]>",
       Bytes("<!DOCTYPE svg [ <!ENTITY a \"]>\"> <!ENTITY b ']>'> ]>" + svg)},
      {"a DOCTYPE whose subset's comment holds ]>", Bytes("<!DOCTYPE svg [ <!-- ]> --> ]>" + svg)},
      {"a DOCTYPE whose system name holds >", Bytes("<!DOCTYPE svg SYSTEM \"a>b.dtd\">" + svg)},
      // Whose subset, or itself, or a name in it, runs past what is read (as the picture
      // fuzzer found one): an XML file whose element lies further, taken as SVG.
      {"a DOCTYPE's subset without its end", Bytes("<!DOCTYPE svg [ ")},
      {"a DOCTYPE without its end", Bytes("<!DOCTYPE svg [ ] ")},
      {"a DOCTYPE's name without its end", Bytes("<!DOCTYPE \"svg")},
      {"a comment", Bytes("<!-- a logo -->\n" + svg)},
      {"UTF-16, little-endian", utf16(true)},
      {"UTF-16, big-endian", utf16(false)},
      {"gzipped (.svgz)", Gzip(Bytes("\n" + svg))},
      {"gzipped with a comment of 6000 bytes", Gzip(Bytes("\n" + svg), std::string(6000, 'c'))},
  };
  for (const auto& c : cases) {
    // 200 MB, of which only the start is read (and a gzip header's comment).
    MadeSource file(c.start, uint64_t{200} << 20, ' ');
    const Decoded d = DecodeFrom(file);
    EXPECT_EQ(d.why.rfind("an SVG picture, a format this tool does not read", 0), 0u)
        << c.what << ": " << d.why;
    EXPECT_LE(file.reached,
              c.start.size() > 6000 ? 6000 + 3 * decoders::SNIFF_BYTES : decoders::SNIFF_BYTES)
        << c.what;
  }
  // Not an SVG: HTML, and an XML file's text.
  for (const char* other : {"<!DOCTYPE html><html></html>", "hello <svg"}) {
    MadeSource file(Bytes(other), 4096, ' ');
    EXPECT_EQ(DecodeFrom(file).why, "not a picture (PNG, JPEG, GIF, BMP, WebP, HEIC or AVIF)")
        << other;
  }
}

// A PNG's chunk of `kind` holding `data`.
std::vector<uint8_t> PngChunk(const char* kind, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> c;
  for (int k = 3; k >= 0; --k) c.push_back(static_cast<uint8_t>(data.size() >> (8 * k)));
  c.insert(c.end(), kind, kind + 4);
  c.insert(c.end(), data.begin(), data.end());
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, c.data() + 4, static_cast<uInt>(c.size() - 4)));
  for (int k = 3; k >= 0; --k) c.push_back(static_cast<uint8_t>(crc >> (8 * k)));
  return c;
}

TEST(DecodeAsAStream, WhatAPictureDoesNotNeedIsNeverUnpackedNorRead) {
  const std::vector<uint8_t> png = GreyPng(90, 0);
  const Decoded plain = Decode(png);
  ASSERT_EQ(plain.frames, 1u) << plain.why;
  // Text that unpacks to 64 MB, forty times over; a colour profile that unpacks to as much;
  // EXIF; a chunk nobody knows: each passed over (libpng would unpack the first three).
  std::vector<uint8_t> zeros(size_t{64} << 20, 0);
  std::vector<uint8_t> packed(compressBound(static_cast<uLong>(zeros.size())));
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress2(packed.data(), &packedSize, zeros.data(), static_cast<uLong>(zeros.size()), 9);
  packed.resize(packedSize);
  std::vector<uint8_t> text = Bytes(std::string("Comment") + '\0' + '\0');
  text.insert(text.end(), packed.begin(), packed.end());
  std::vector<uint8_t> profile = Bytes(std::string("icc") + '\0' + '\0');
  profile.insert(profile.end(), packed.begin(), packed.end());
  std::vector<uint8_t> extra;
  for (int k = 0; k < 40; ++k) {
    const auto c = PngChunk("zTXt", text);
    extra.insert(extra.end(), c.begin(), c.end());
  }
  for (const auto& c : {PngChunk("iCCP", profile), PngChunk("eXIf", Bytes("MM\0*")),
                        PngChunk("quIr", Bytes("anything"))})
    extra.insert(extra.end(), c.begin(), c.end());
  std::vector<uint8_t> noisy = png;
  noisy.insert(noisy.begin() + 33, extra.begin(), extra.end());  // after IHDR
  const Decoded d = Decode(noisy);
  ASSERT_EQ(d.frames, 1u) << d.why;
  EXPECT_EQ(d.pictures[0].rgba, plain.pictures[0].rgba);

  // A small picture followed by 200 MB: read no further than its end and a buffer's worth.
  MadeSource trailing(png, uint64_t{200} << 20);
  const Decoded t = DecodeFrom(trailing);
  ASSERT_EQ(t.frames, 1u) << t.why;
  EXPECT_EQ(t.pictures[0].rgba, plain.pictures[0].rgba);
  EXPECT_LE(trailing.reached, png.size() + (size_t{64} << 10));
}

// A lossless WebP of side x side, every pixel of one colour coded in no bits: a few bytes.
std::vector<uint8_t> FlatLosslessWebp(int side) {
  std::vector<uint8_t> data;
  size_t n = 0;  // bits written, least significant first
  auto put = [&](uint64_t v, int count) {
    for (int i = 0; i < count; ++i, ++n) {
      if (n % 8 == 0) data.push_back(0);
      data.back() |= static_cast<uint8_t>((v >> i & 1) << (n % 8));
    }
  };
  put(0x2F, 8), put(static_cast<uint64_t>(side - 1), 14), put(static_cast<uint64_t>(side - 1), 14);
  put(0, 1), put(0, 3), put(0, 1), put(0, 1), put(0, 1);  // no alpha, transform, cache or meta
  for (int symbol : {200, 0, 0, 255, 0}) {                // green, red, blue, alpha, distance
    put(1, 1), put(0, 1);                                 // a simple code of one symbol
    if (symbol < 2)
      put(0, 1), put(static_cast<uint64_t>(symbol), 1);
    else
      put(1, 1), put(static_cast<uint64_t>(symbol), 8);
  }
  if (data.size() % 2) data.push_back(0);
  std::vector<uint8_t> out = Bytes("RIFF");
  const uint32_t riff = static_cast<uint32_t>(4 + 8 + data.size());
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(riff >> (8 * k)));
  for (uint8_t b : Bytes("WEBPVP8L")) out.push_back(b);
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(data.size() >> (8 * k)));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

TEST(DecodeAsAStream, ALosslessWebpLibwebpWouldHoldPastTheBudgetIsRefusedBeforeDecoding) {
  const Decoded small = Decode(FlatLosslessWebp(2000));
  ASSERT_EQ(small.frames, 1u) << small.why;
  EXPECT_EQ(small.pictures[0].rgba[1], 200) << "its green";
  EXPECT_EQ(Decode(FlatLosslessWebp(16383)).why,
            "a lossless WebP of 16383 x 16383 pixels needs 1024 MB, which libwebp holds whole; "
            "this tool allows 64 MB (export it as PNG)");
}

// A lossy WebP of w x h, its left half dark and its right half light, written from its
// planes by libwebp's encoder at its fastest; with an alpha plane of squares see-through and
// not when `alpha` is 0 (stored as it stands) or 1 (compressed).
std::vector<uint8_t> LossyWebp(int w, int h, int alpha = -1) {
  WebPConfig config;
  WebPConfigInit(&config);
  config.method = 0;
  config.quality = 10;
  config.alpha_compression = std::max(alpha, 0);
  WebPPicture picture;
  WebPPictureInit(&picture);
  picture.width = w, picture.height = h;
  picture.colorspace = alpha >= 0 ? WEBP_YUV420A : WEBP_YUV420;
  if (!WebPPictureAlloc(&picture)) return {};
  for (int y = 0; y < h; ++y) {
    uint8_t* luma = picture.y + static_cast<size_t>(y) * static_cast<size_t>(picture.y_stride);
    std::memset(luma, 30, static_cast<size_t>(w / 2));
    std::memset(luma + w / 2, 220, static_cast<size_t>(w - w / 2));
    if (alpha >= 0)
      for (int x = 0; x < w; ++x)
        picture.a[static_cast<size_t>(y) * static_cast<size_t>(picture.a_stride) +
                  static_cast<size_t>(x)] = (x / 64 + y / 64) % 2 ? 255 : 0;
  }
  for (int y = 0; y < (h + 1) / 2; ++y) {
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(picture.uv_stride);
    std::memset(picture.u + at, 128, static_cast<size_t>((w + 1) / 2));
    std::memset(picture.v + at, 128, static_cast<size_t>((w + 1) / 2));
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool ok = WebPEncode(&config, &picture);
  WebPPictureFree(&picture);
  std::vector<uint8_t> out(writer.mem, writer.mem + (ok ? writer.size : 0));
  WebPMemoryWriterClear(&writer);
  return out;
}

TEST(DecodeAsAStream, TheStoredPartOfAShownPartIsFoundThroughEveryTurn) {
  // A stored 100 x 50 picture; the upright part [10, 20) x [5, 15) of it, hand-worked back
  // through each EXIF orientation, and widened to fours.
  const struct {
    int o;
    decoders::StoredPart part, four;
  } cases[] = {
      {1, {10, 5, 20, 15}, {8, 4, 20, 16}},    {2, {80, 5, 90, 15}, {80, 4, 92, 16}},
      {3, {80, 35, 90, 45}, {80, 32, 92, 48}}, {4, {10, 35, 20, 45}, {8, 32, 20, 48}},
      {5, {5, 10, 15, 20}, {4, 8, 16, 20}},    {6, {5, 30, 15, 40}, {4, 28, 16, 40}},
      {7, {85, 30, 95, 40}, {84, 28, 96, 40}}, {8, {85, 10, 95, 20}, {84, 8, 96, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.o);
    for (const auto& [divisor, want] : {std::pair{1, c.part}, std::pair{4, c.four}}) {
      const decoders::StoredPart got = decoders::StoredPartOf(c.o, 100, 50, 10, 5, 20, 15, divisor);
      EXPECT_EQ(std::tuple(got.left, got.top, got.right, got.bottom),
                std::tuple(std::min(want.left, 100), want.top, std::min(want.right, 100),
                           std::min(want.bottom, 50)))
          << "divisor " << divisor;
    }
  }
  // A lossy WebP past what bands decode, zoomed eight times: the part shown is decoded, at
  // the resolution it is shown at, a megapixel or so, not 67 of them.
  ConvertOptions zoomed{PictureFit::COVER};
  zoomed.place.zoom = 800;
  const ShrinkPlan plan = PlanShrink(16383, 4097, zoomed.fit, zoomed.place);
  const int divisor = std::max(1, std::min(plan.fx, plan.fy) / 2);
  const decoders::StoredPart part =
      decoders::StoredPartOf(1, 16383, 4097, plan.x0, plan.y0, plan.x1, plan.y1, divisor);
  const uint64_t decoded = uint64_t(part.right - part.left) * uint64_t(part.bottom - part.top) /
                           uint64_t(divisor) / uint64_t(divisor);
  EXPECT_LE(decoded, uint64_t{1} << 20);
}

TEST(DecodeAsAStream, ALargeLossyWebpZoomedIsDecodedOnlyWhereItIsShown) {
  // 16383 x 4097, dark left and light right, zoomed eight times at its middle: the frame
  // shows the dark half on its left and the light one on its right, as the whole does.
  const auto file = LossyWebp(16383, 4097);
  ASSERT_FALSE(file.empty());
  for (const int zoom : {100, 800}) {
    SCOPED_TRACE(zoom);
    ConvertOptions options{PictureFit::COVER};
    options.place.zoom = zoom;
    Decoded d;
    const auto heap = PeakHeapOf([&] { d = Decode(file, options); });
    ASSERT_EQ(d.frames, 1u) << d.why;
    if (heap) {
      EXPECT_LE(*heap, uint64_t{24} << 20) << "bytes held at once";
    }
    // What the shrinker kept, the part shown: its left quarter dark, its right quarter light.
    const ShrunkPicture& kept = d.pictures[0];
    const int kw = kept.plan.KeptWidth(), kh = kept.plan.KeptHeight();
    ASSERT_GE(kw, 4 * FRAME_WIDTH / 2) << "kept at the resolution shown";
    uint64_t left = 0, right = 0;
    for (int y = 0; y < kh; ++y)
      for (int x = 0; x < kw / 4; ++x) {
        left +=
            kept.rgba[(static_cast<size_t>(y) * static_cast<size_t>(kw) + static_cast<size_t>(x)) *
                      4];
        right += kept.rgba[(static_cast<size_t>(y) * static_cast<size_t>(kw) +
                            static_cast<size_t>(kw - 1 - x)) *
                           4];
      }
    const uint64_t n = static_cast<uint64_t>(kh) * static_cast<uint64_t>(kw / 4);
    EXPECT_LT(left / n, 60u) << "dark half";
    EXPECT_GT(right / n, 180u) << "light half";
  }
}

TEST(DecodeAsAStream, ALossyWebpsAlphaIsCountedAsLibwebpHoldsIt) {
  // libwebp holds a lossy picture's alpha whole, some 5 bytes a pixel as it unpacks it
  // (stored as it stands or compressed): 64 MB is 3663 x 3663 pixels of it. One pixel more
  // each way is refused, however it is stored, before any is decoded.
  for (const int stored : {0, 1}) {
    SCOPED_TRACE(stored ? "compressed" : "stored");
    EXPECT_EQ(Decode(LossyWebp(3664, 3664, stored)).why,
              "a WebP with transparency of 3664 x 3664 pixels needs 65 MB, which libwebp holds "
              "whole; this tool allows 64 MB (export it as PNG)");
  }
  const auto edge = LossyWebp(3663, 3663, 0);
  Decoded d;
  const auto heap = PeakHeapOf([&] { d = Decode(edge); });
  ASSERT_EQ(d.frames, 1u) << d.why;
  if (heap) {
    EXPECT_LE(*heap, uint64_t{96} << 20) << "bytes held at once";
  }
  // Its squares: some kept pixels see-through, some not.
  const auto& rgba = d.pictures[0].rgba;
  int clear = 0, solid = 0;
  for (size_t i = 3; i < rgba.size(); i += 4) clear += rgba[i]<16, solid += rgba[i]> 240;
  EXPECT_GT(clear, 0);
  EXPECT_GT(solid, 0);
}

// An animated WebP written byte by byte: a canvas of w x h, `frames` frames of one pixel
// each (lossless, white), and a chunk of `padding` bytes no decoder reads before them.
std::vector<uint8_t> AnimatedWebp(int w, int h, int frames, size_t padding = 0) {
  const auto pixel = FlatLosslessWebp(1);
  const std::vector<uint8_t> vp8l(pixel.begin() + 12, pixel.end());
  std::vector<uint8_t> body = Bytes("WEBP");
  auto le = [&](uint64_t v, int n) {
    for (int k = 0; k < n; ++k) body.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  auto chunk = [&](const char* type, size_t size) {
    body.insert(body.end(), type, type + 4);
    le(size, 4);
  };
  chunk("VP8X", 10);
  le(0x02, 4);  // an animation
  le(static_cast<uint64_t>(w - 1), 3), le(static_cast<uint64_t>(h - 1), 3);
  chunk("ANIM", 6);
  le(0, 4), le(0, 2);
  if (padding) {
    chunk("PADD", padding);
    body.resize(body.size() + padding, 0);
  }
  for (int f = 0; f < frames; ++f) {
    chunk("ANMF", 16 + vp8l.size());
    le(0, 3), le(0, 3), le(0, 3), le(0, 3), le(100, 3), le(0, 1);
    body.insert(body.end(), vp8l.begin(), vp8l.end());
  }
  std::vector<uint8_t> out = Bytes("RIFF");
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(body.size() >> (8 * k)));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(DecodeAsAStream, AnAnimatedWebpCostsItsCanvasForEachFrameTakenAndItsFramesAlone) {
  // 1024 x 1024: each frame drawn costs the canvas's million pixels, 256 of them at most;
  // 257 one-pixel frames are refused before any is decoded, unless only the first is taken.
  EXPECT_EQ(Decode(AnimatedWebp(1024, 1024, 257)).why,
            "too large: the animation's frames hold over 268435456 pixels in all");
  const Decoded first = Decode(AnimatedWebp(1024, 1024, 257), {}, 1);
  EXPECT_EQ(first.frames, 257u) << first.why;
  EXPECT_EQ(first.pictures.size(), 1u);
  // A canvas whose pixels libwebp holds three times over (13 bytes a pixel) past 80 MB.
  EXPECT_EQ(Decode(AnimatedWebp(2896, 2896, 1)).why,
            "an animated WebP of 2896 x 2896 pixels and 1 MB of frames needs 104 MB; this tool "
            "allows 80 MB");
  // 20 MB of padding is never read: a file of 20 MB, read in some kilobytes.
  const auto padded = AnimatedWebp(64, 48, 3, size_t{20} << 20);
  WatchedSource source(padded);
  std::optional<Result<size_t>> decoded;
  const auto heap = PeakHeapOf([&] {
    decoded = DecodePicture(source, [](const ShrunkPicture&) -> Result<> { return {}; });
  });
  ASSERT_TRUE(*decoded) << decoded->reason();
  if (heap) {
    EXPECT_LE(*heap, uint64_t{4} << 20) << "bytes held at once";
  }
  EXPECT_EQ(**decoded, 3u);
  EXPECT_LE(source.read, uint64_t{256} << 10);
}

TEST(DecodeAsAStream, AHeifOfMoreItemsThanAnyPhotoIsRefusedBeforeLibheifSeesIt) {
  auto box = [](const char* kind, std::vector<uint8_t> body) {
    std::vector<uint8_t> b;
    const uint32_t size = static_cast<uint32_t>(8 + body.size());
    for (int k = 3; k >= 0; --k) b.push_back(static_cast<uint8_t>(size >> (8 * k)));
    b.insert(b.end(), kind, kind + 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  // The boxes alone: a meta box whose item list counts 4097 items (a grid of 64 x 64 tiles).
  std::vector<uint8_t> file =
      box("ftyp", Bytes(std::string("heic") + '\0' + '\0' + '\0' + '\0' + "mif1heic"));
  const auto iinf = box("iinf", {0, 0, 0, 0, 0x10, 0x01});
  std::vector<uint8_t> meta = {0, 0, 0, 0};
  meta.insert(meta.end(), iinf.begin(), iinf.end());
  const auto m = box("meta", meta);
  file.insert(file.end(), m.begin(), m.end());
  EXPECT_EQ(Decode(file).why,
            "a HEIF picture of 4097 items (a grid's tiles are items each); this tool reads at "
            "most 512 (export it as JPEG)");
}

}  // namespace
