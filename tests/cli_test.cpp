// quorvane-cli, run as a program on files in a scratch folder.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bitmap/bitmap_import.h"
#include "firmware/frame_slots.h"
#include "test_support.h"

namespace {

const char* const NAMES[] = {"boot",    "start-1", "start-2", "start-3", "start-4",
                             "start-5", "start-6", "quit-1",  "quit-2",  "quit-3",
                             "quit-4",  "quit-5",  "quit-6",  "quit-7",  "quit-8"};

struct Result {
  int status;
  std::string out, err;
};

class Cli : public test::FirmwareFolderTest {
 protected:
  Result Run(const std::string& args) {
    const std::string out = dir.File(".out"), err = dir.File(".err");
    const std::string command = std::string(QUORVANE_CLI) + " " + args + " >" + out + " 2>" + err;
    const int raw = std::system(command.c_str());
    Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, "", ""};
    auto o = test::ReadFileBytes(out), e = test::ReadFileBytes(err);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
  }

  FirmwareImage Image() const { return FirmwareImage{original, firmware}; }
};

TEST_F(Cli, InfoListsThePicturesOfAnAcceptedFile) {
  const Result r = Run("info " + firmware);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("the accepted release"), std::string::npos);
  const FirmwareImage image = Image();
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i) {
    int lit = 0;
    for (uint8_t b : ReadFrame(image, FRAME_SLOTS[i])) lit += __builtin_popcount(b);
    const std::string marker = FRAME_SLOTS[i].markerOffset ? "present" : "none";
    char line[128];
    std::snprintf(line, sizeof line, "%-8s %7u %8u (0x%06X) %7s %5d", NAMES[i],
                  FRAME_SLOTS[i].controlId, FRAME_SLOTS[i].frameOffset, FRAME_SLOTS[i].frameOffset,
                  marker.c_str(), lit);
    EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << "\n" << r.out;
  }
}

TEST_F(Cli, InfoStatesWhyAFileIsRefused) {
  const std::string shortFile = dir.File("short.bin");
  test::WriteFileBytes(shortFile, std::vector<uint8_t>(original.begin(), original.begin() + 1000));
  std::vector<uint8_t> wrong = original;
  wrong[27] = '6';
  const std::string wrongFile = dir.File("wrong.bin");
  test::WriteFileBytes(wrongFile, wrong);
  const struct {
    std::string path, says;
  } cases[] = {
      {shortFile, "wrong length: 1000 bytes"},
      {wrongFile, "wrong version text: \"Product Version: 100.100.106\\r\\nComponent"},
      {dir.File("missing.bin"), "No such file or directory"},
      {dir.path().string(), "not a regular file"},
  };
  for (const auto& c : cases) {
    const Result r = Run("info " + c.path);
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_NE(r.out.find(c.path + ": not the accepted release"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

TEST_F(Cli, ExportThenImportOfAllFifteenRewritesTheIdenticalFile) {
  const std::string out = dir.File("out");
  ASSERT_EQ(Run("export " + firmware + " " + out).status, 0);
  const FirmwareImage image = Image();
  std::string args;
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i) {
    const std::string bmp = out + "/" + NAMES[i] + ".bmp";
    // An exported bitmap imports back to the identical frame, and is what the dialog shows.
    const auto bytes = test::ReadFileBytes(bmp);
    ASSERT_EQ(bytes.size(), 54u + PREVIEW_BYTES) << bmp;
    EXPECT_EQ(bytes[14], 40) << "40-byte info header";
    const FramePreview preview = DecodeFrame(ReadFrame(image, FRAME_SLOTS[i]));
    EXPECT_TRUE(std::equal(preview.begin(), preview.end(), bytes.begin() + 54)) << bmp;
    EXPECT_EQ(ParseBitmap(bytes), ReadFrame(image, FRAME_SLOTS[i])) << bmp;
    args += std::string(" ") + NAMES[i] + "=" + bmp;
  }
  // Imported over a file whose pictures were all changed, they give back the original.
  FirmwareImage other = Image();
  for (const FrameSlot& slot : FRAME_SLOTS)
    WriteFrame(other, slot, test::PatternFrame(slot.controlId));
  test::WriteFileBytes(firmware, other.bytes);
  const Result r = Run("import " + firmware + args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
}

TEST_F(Cli, ImportTakesNamesAndControlIdsThroughMarkers) {
  const std::string a = dir.File("a.bmp"), b = dir.File("b.bmp");
  test::WriteFileBytes(a, test::BitmapBuilder().FromFrame(test::PatternFrame(1)).Bytes());
  test::WriteFileBytes(b, test::BitmapBuilder().FromFrame(test::PatternFrame(2)).Bytes());
  const Result r = Run("import " + firmware + " start-2=" + a + " 324=" + b);
  ASSERT_EQ(r.status, 0) << r.err;
  FirmwareImage expected = Image();
  WriteFrame(expected, *FindFrameSlot(311), test::PatternFrame(1));
  WriteFrame(expected, *FindFrameSlot(324), test::PatternFrame(2));
  EXPECT_EQ(test::ReadFileBytes(firmware), expected.bytes);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.bmp", "b.bmp", "resource.bin"}));
}

TEST_F(Cli, ARefusedBitmapLeavesTheFileUntouched) {
  const std::string good = dir.File("good.bmp"), deep = dir.File("deep.bmp");
  test::WriteFileBytes(good, test::BitmapBuilder().Fill(255, 0, 0).Bytes());
  test::WriteFileBytes(deep, test::BitmapBuilder({.bitCount = 32}).Bytes());
  const Result r = Run("import " + firmware + " boot=" + good + " quit-1=" + deep);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(deep + ": refused"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(firmware + ": not changed"), std::string::npos) << r.err;
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
}

TEST_F(Cli, ARefusedFirmwareIsNamedWithItsReason) {
  const std::string good = dir.File("good.bmp");
  test::WriteFileBytes(good, test::BitmapBuilder().Bytes());
  test::WriteFileBytes(firmware, std::vector<uint8_t>(original.begin(), original.end() - 1));
  const Result r = Run("import " + firmware + " boot=" + good);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(firmware + ": refused: wrong length: 3294101 bytes"), std::string::npos)
      << r.err;
}

TEST_F(Cli, UsageErrorsAndHelp) {
  const std::string good = dir.File("good.bmp");
  test::WriteFileBytes(good, test::BitmapBuilder().Bytes());
  const char* usage[] = {"",
                         "frobnicate",
                         "info",
                         "info a b",
                         "export ",
                         "import x",
                         "import FW boot",
                         "import FW nothing=x.bmp",
                         "import FW =x.bmp"};
  for (const char* args : usage) {
    std::string a = args;
    if (auto at = a.find("FW"); at != std::string::npos) a.replace(at, 2, firmware);
    const Result r = Run(a);
    EXPECT_EQ(r.status, 2) << a;
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << a;
  }
  const Result twice = Run("import " + firmware + " boot=" + good + " 300=" + good);
  EXPECT_EQ(twice.status, 2);
  EXPECT_NE(twice.err.find("picture named twice: boot"), std::string::npos) << twice.err;
  for (const char* args : {"--help", "info --help", "export --help", "import --help"}) {
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_NE(r.out.find("usage: quorvane-cli"), std::string::npos) << args;
  }
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
}

// The sheet and the animations, read back with the same libraries.
std::vector<uint8_t> ReadPng(const std::string& path, png_uint_32& w, png_uint_32& h) {
  FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr);
  if (!f) return {};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_read_info(png, info);
  w = png_get_image_width(png, info);
  h = png_get_image_height(png, info);
  EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (png_uint_32 y = 0; y < h; ++y)
    png_read_row(png, &rgb[static_cast<size_t>(y) * w * 3], nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return rgb;
}

TEST_F(Cli, SheetAndAnimationsShowTheFrames) {
  const std::string out = dir.File("out");
  ASSERT_EQ(Run("export " + firmware + " " + out).status, 0);
  const FirmwareImage image = Image();

  png_uint_32 w = 0, h = 0;
  const auto rgb = ReadPng(out + "/sheet.png", w, h);
  constexpr int SCALE = 4, GAP = 4;
  EXPECT_EQ(w, static_cast<png_uint_32>((8 * (64 + GAP) + GAP) * SCALE));
  EXPECT_EQ(h, static_cast<png_uint_32>((3 * (48 + GAP) + GAP) * SCALE));
  const int rowOf[15] = {0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
  const int colOf[15] = {0, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 6, 7};
  for (size_t i = 0; i < 15 && !rgb.empty(); ++i) {
    const PackedFrame f = ReadFrame(image, FRAME_SLOTS[i]);
    int wrong = 0;
    for (int y = 0; y < 48 * SCALE; ++y) {
      for (int x = 0; x < 64 * SCALE; ++x) {
        const size_t px = static_cast<size_t>(((rowOf[i] * 52 + GAP) * SCALE + y)) * w +
                          (colOf[i] * 68 + GAP) * SCALE + x;
        const bool lit = rgb[px * 3] == PREVIEW_LIT.red && rgb[px * 3 + 1] == PREVIEW_LIT.green &&
                         rgb[px * 3 + 2] == PREVIEW_LIT.blue;
        wrong += lit != FramePixel(f, x / SCALE, y / SCALE);
      }
    }
    EXPECT_EQ(wrong, 0) << NAMES[i];
  }

  const struct {
    const char* file;
    size_t first, count;
  } animations[] = {{"/start.gif", 1, 6}, {"/quit.gif", 7, 8}};
  for (const auto& a : animations) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName((out + a.file).c_str(), &error);
    ASSERT_NE(gif, nullptr) << a.file;
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    ASSERT_EQ(static_cast<size_t>(gif->ImageCount), a.count) << a.file;
    // giflib files the extensions before the first image with that image.
    bool loops = false;
    const SavedImage& first = gif->SavedImages[0];
    for (int e = 0; e + 1 < first.ExtensionBlockCount; ++e)
      loops |= first.ExtensionBlocks[e].ByteCount == 11 &&
               std::memcmp(first.ExtensionBlocks[e].Bytes, "NETSCAPE2.0", 11) == 0 &&
               first.ExtensionBlocks[e + 1].ByteCount == 3 &&
               first.ExtensionBlocks[e + 1].Bytes[1] == 0 &&
               first.ExtensionBlocks[e + 1].Bytes[2] == 0;
    EXPECT_TRUE(loops) << a.file << " does not loop";
    for (size_t k = 0; k < a.count; ++k) {
      const SavedImage& s = gif->SavedImages[k];
      ASSERT_EQ(s.ImageDesc.Width, 64);
      ASSERT_EQ(s.ImageDesc.Height, 48);
      GraphicsControlBlock gcb;
      ASSERT_EQ(DGifSavedExtensionToGCB(gif, static_cast<int>(k), &gcb), GIF_OK);
      EXPECT_GT(gcb.DelayTime, 0);
      const PackedFrame f = ReadFrame(image, FRAME_SLOTS[a.first + k]);
      const GifColorType lit = gif->SColorMap->Colors[1];
      EXPECT_EQ(lit.Blue, PREVIEW_LIT.blue);
      int wrong = 0;
      for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
          wrong += (s.RasterBits[y * 64 + x] == 1) != FramePixel(f, x, y);
      EXPECT_EQ(wrong, 0) << a.file << " frame " << k;
    }
    DGifCloseFile(gif, &error);
  }
}

}  // namespace
