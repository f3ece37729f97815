// The core's GIF decoder against giflib's decoding, as the command line did it before: every
// frame of every GIF of tests/data and of GIFs written here by giflib's encoder (interlaced,
// transparent, each disposal, local tables, every code size, odd sizes, frames partly and
// wholly off the canvas, big enough to be shrunk), under each fit, alone and animated.
#include "gif_reference.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "decode/gif_decode.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

int Append(GifFileType* gif, const GifByteType* data, int size) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + size);
  return size;
}

// A frame for giflib's encoder: its place, its pixels' indexes (row after row), its own
// table's size (0: none), how it is disposed of and its transparent index.
struct Frame {
  int left, top, width, height;
  int localColours = 0;
  bool interlaced = false;
  int disposal = DISPOSAL_UNSPECIFIED;
  int transparent = NO_TRANSPARENT_COLOR;
  unsigned seed = 1;  // the pixels: a pattern of this seed, of the table's colours
};

// A table of `count` colours, each colour worked from its index and `salt`.
ColorMapObject* MakeTable(int count, int salt) {
  std::vector<GifColorType> colours(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    colours[static_cast<size_t>(i)] = {static_cast<GifByteType>(i * 37 + salt),
                                       static_cast<GifByteType>(i * 91 + 3 * salt),
                                       static_cast<GifByteType>(255 - i * 13 - salt)};
  return GifMakeMapObject(count, colours.data());
}

Bytes WriteGif(int w, int h, int globalColours, const std::vector<Frame>& frames) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, Append, &error);
  EXPECT_NE(gif, nullptr);
  ColorMapObject* global = globalColours ? MakeTable(globalColours, 0) : nullptr;
  EGifSetGifVersion(gif, true);
  EXPECT_EQ(EGifPutScreenDesc(gif, w, h, 8, 0, global), GIF_OK);
  for (const Frame& f : frames) {
    GraphicsControlBlock gcb{f.disposal, false, 5, f.transparent};
    GifByteType extension[4];
    EGifGCBToExtension(&gcb, extension);
    EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension), GIF_OK);
    ColorMapObject* local = f.localColours ? MakeTable(f.localColours, 50) : nullptr;
    EXPECT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local), GIF_OK);
    const int colours = f.localColours ? f.localColours : globalColours;
    // Runs and noise, so that the LZW table is used and filled.
    unsigned state = f.seed;
    std::vector<GifPixelType> line(static_cast<size_t>(f.width));
    for (int y = 0; y < f.height; ++y) {
      for (int x = 0; x < f.width; ++x) {
        state = state * 1103515245u + 12345u;
        line[static_cast<size_t>(x)] =
            static_cast<GifPixelType>((x / 5 + y / 3 + ((state >> 16) % 4 == 0 ? state >> 20 : 0)) %
                                      static_cast<unsigned>(colours));
      }
      EXPECT_EQ(EGifPutLine(gif, line.data(), f.width), GIF_OK);
    }
    // giflib's encoder keeps a copy of the frame's table, which it would lose unfreed at a
    // next frame with none.
    if (local) {
      GifFreeMapObject(local);
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    }
  }
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  if (global) GifFreeMapObject(global);
  return out;
}

struct Frames {
  std::optional<size_t> count;
  std::vector<ShrunkPicture> pictures;
  std::string why;
};

template <typename Decoder>
Frames DecodeWith(Decoder decode, const Bytes& file, const DecodeHints& hints) {
  Frames f;
  auto got = decode(
      file,
      [&](const ShrunkPicture& p) -> Result<> {
        f.pictures.push_back(p);
        return {};
      },
      hints);
  if (got)
    f.count = *got;
  else
    f.why = got.reason();
  return f;
}

// Both decodings of the file, under every fit, alone and animated: the same frames, pixel
// for pixel, and the same count. Gives the number of frames compared.
size_t ExpectSameFrames(const Bytes& file, const std::string& name) {
  size_t compared = 0;
  for (PictureFit fit : {PictureFit::CONTAIN, PictureFit::COVER, PictureFit::STRETCH})
    for (size_t maxFrames : {size_t{1}, size_t{2}, ANIMATION_MAX_FRAMES}) {
      DecodeHints hints;
      hints.convert.fit = fit;
      hints.maxFrames = maxFrames;
      const std::string what = name + " fit " + std::to_string(static_cast<int>(fit)) +
                               ", frames " + std::to_string(maxFrames);
      const Frames ours = DecodeWith([](std::span<const uint8_t> f, const PictureSink& s,
                                        const DecodeHints& h) { return DecodeGif(f, s, h); },
                                     file, hints);
      const Frames giflib = DecodeWith(DecodeGifWithGiflib, file, hints);
      EXPECT_TRUE(giflib.count) << what << ": " << giflib.why;
      EXPECT_EQ(ours.count, giflib.count) << what << ": " << ours.why;
      EXPECT_EQ(ours.pictures.size(), giflib.pictures.size()) << what;
      for (size_t k = 0; k < ours.pictures.size() && k < giflib.pictures.size(); ++k) {
        const ShrinkPlan &a = ours.pictures[k].plan, &b = giflib.pictures[k].plan;
        EXPECT_TRUE(a.fx == b.fx && a.fy == b.fy && a.x0 == b.x0 && a.x1 == b.x1 && a.y0 == b.y0 &&
                    a.y1 == b.y1)
            << what << ", frame " << k + 1;
        EXPECT_TRUE(ours.pictures[k].rgba == giflib.pictures[k].rgba)
            << what << ", frame " << k + 1;
        ++compared;
      }
    }
  return compared;
}

TEST(GifAgainstGiflib, EveryFrameOfTheTestsGifsIsGiflibs) {
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::DataFile("")))
    if (entry.path().extension() == ".gif") {
      ++files;
      EXPECT_GT(ExpectSameFrames(test::ReadFileBytes(entry.path().string()),
                                 entry.path().filename().string()),
                0u);
    }
  EXPECT_EQ(files, 4u);
}

TEST(GifAgainstGiflib, EveryFrameOfGifsOfEveryKindIsGiflibs) {
  const struct {
    const char* name;
    int w, h, globalColours;
    std::vector<Frame> frames;
  } cases[] = {
      {"interlaced, local tables",
       37,
       23,
       256,
       {{0, 0, 37, 23, 0, true},
        {3, 2, 30, 19, 16, true, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, 2},
        {0, 0, 37, 23, 4, false, DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR, 3}}},
      {"each disposal, transparent",
       40,
       30,
       8,
       {{0, 0, 40, 30, 0, false, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, 1},
        {5, 5, 20, 10, 0, false, DISPOSE_BACKGROUND, 3, 2},
        {10, 8, 25, 20, 0, true, DISPOSE_PREVIOUS, 0, 3},
        {0, 0, 12, 12, 0, false, DISPOSAL_UNSPECIFIED, 5, 4},
        {20, 0, 20, 30, 0, false, 5, 1, 5},  // a disposal no GIF names: as none
        {1, 1, 38, 28, 2, false, DISPOSE_PREVIOUS, 1, 6},
        {0, 0, 40, 30, 0, false, DISPOSE_BACKGROUND, NO_TRANSPARENT_COLOR, 7}}},
      {"partly and wholly off the canvas",
       30,
       20,
       4,
       {{0, 0, 30, 20},
        {20, 10, 25, 25, 0, true, DISPOSE_BACKGROUND, 2, 2},
        {40, 30, 5, 5, 0, false, DISPOSE_PREVIOUS, NO_TRANSPARENT_COLOR, 3},
        {25, 0, 10, 10, 0, false, DISPOSE_PREVIOUS, 1, 4},
        {0, 15, 8, 9}}},
      {"one pixel", 1, 1, 2, {{0, 0, 1, 1}, {0, 0, 1, 1, 0, false, DISPOSE_BACKGROUND, 1, 9}}},
      {"a line across", 300, 1, 2, {{0, 0, 300, 1}, {0, 0, 150, 1, 0, true}}},
      {"a line down", 1, 300, 64, {{0, 0, 1, 300, 0, true}, {0, 100, 1, 150}}},
      {"shrunk while read",
       700,
       500,
       256,
       {{0, 0, 700, 500, 0, true},
        {100, 50, 400, 300, 128, false, DISPOSE_PREVIOUS, 7, 2},
        {0, 0, 700, 500, 0, false, DISPOSAL_UNSPECIFIED, 200, 3}}},
  };
  for (const auto& c : cases)
    EXPECT_GT(ExpectSameFrames(WriteGif(c.w, c.h, c.globalColours, c.frames), c.name), 0u)
        << c.name;
  // Every table size, so every code size of 2 to 8 bits (one of 2 colours is coded in 2).
  for (int colours = 2; colours <= 256; colours *= 2)
    ExpectSameFrames(WriteGif(50, 40, colours, {{0, 0, 50, 40}, {5, 5, 20, 20, colours}}),
                     std::to_string(colours) + " colours");
}

}  // namespace
