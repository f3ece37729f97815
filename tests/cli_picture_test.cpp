// The command line with pictures of any kind: what ImageMagick writes (tests/data), pictures
// built here, whole animations, convert, --dry-run, --sheet and -o.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <filesystem>

#include "bitmap/bitmap_import.h"
#include "cli_fixture.h"
#include "firmware/frame_slots.h"
#include "picture/frame_text.h"
#include "picture/picture_convert.h"
#include "test_support.h"
#include "tools/cli/conversion_options.h"
#include "tools/picture_input.h"

namespace {

using test::Cli;
using test::Result;

class Pictures : public Cli {
 protected:
  // The picture now in the file at row `row` of the slot table.
  PackedFrame FrameInFile(size_t row) {
    return ReadFrame(FirmwareImage{test::ReadFileBytes(firmware), ""}, test::SLOT_ROWS[row]);
  }
  // Imports and expects success.
  Result Import(const std::string& args) {
    Result r = Run("import " + firmware + " " + args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    return r;
  }
};

int Lit(const PackedFrame& f) {
  int n = 0;
  for (uint8_t b : f) n += __builtin_popcount(b);
  return n;
}

// A frame lit exactly in columns 5k to 5k + 4: frame k of the banded animations.
PackedFrame Band(size_t k) {
  PackedFrame f{};
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = static_cast<int>(5 * k); x < static_cast<int>(5 * k + 5); ++x)
      SetFramePixel(f, x, y, true);
  return f;
}

// Lit rows: whether row y of the frame is wholly lit, wholly dark, or mixed.
bool RowLit(const PackedFrame& f, int y) {
  for (int x = 0; x < FRAME_WIDTH; ++x)
    if (!FramePixel(f, x, y)) return false;
  return true;
}
bool RowDark(const PackedFrame& f, int y) {
  for (int x = 0; x < FRAME_WIDTH; ++x)
    if (FramePixel(f, x, y)) return false;
  return true;
}

TEST_F(Pictures, ATransparentLogoPngIsFittedAndItsFieldUnlit) {
  Import("boot=" + test::DataFile("logo.png"));
  // 200 x 150 into 64 x 48 (a scale of 0.32): the square of 70..130 x 45..105 comes to
  // 22.4..41.6 x 14.4..33.6.
  const PackedFrame f = FrameInFile(0);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool inside = x >= 23 && x <= 40 && y >= 15 && y <= 32;
      const bool outside = x <= 21 || x >= 43 || y <= 13 || y >= 35;
      if (inside || outside) {
        EXPECT_EQ(FramePixel(f, x, y), inside) << x << "," << y;
      }
    }
  const Result clear = Run("import " + firmware + " quit-1=" + test::DataFile("clear.png"));
  EXPECT_EQ(clear.status, 0);
  EXPECT_EQ(Lit(FrameInFile(7)), 0);
  EXPECT_NE(clear.err.find("warning: " + test::DataFile("clear.png") +
                           ": quit-1 comes out "
                           "wholly dark"),
            std::string::npos)
      << clear.err;
}

TEST_F(Pictures, PngsOfEveryKindAndBmpsOfOtherDepthsAreConverted) {
  for (const char* file : {"grey16.png", "grey-palette.png"}) {
    Import(std::string("boot=") + test::DataFile(file) + " --threshold 100");
    EXPECT_EQ(Lit(FrameInFile(0)), 64 * 48) << file;
    Import(std::string("boot=") + test::DataFile(file) + " --threshold 200");
    EXPECT_EQ(Lit(FrameInFile(0)), 0) << file;
  }
  // A 32-bit BMP of 64 x 48 is no dialog bitmap: its luminance decides, as for any picture.
  const auto ppm = test::ReadFileBytes(test::DataFile("pattern.ppm"));
  const size_t header = ppm.size() - 64 * 48 * 3;
  std::vector<uint8_t> rgba;
  for (size_t i = header; i < ppm.size(); i += 3)
    rgba.insert(rgba.end(), {ppm[i], ppm[i + 1], ppm[i + 2], 255});
  const auto expected = ConvertPicture(rgba, 64, 48, {});
  ASSERT_TRUE(expected);
  Import("quit-2=" + test::DataFile("im-32.bmp"));
  EXPECT_EQ(FrameInFile(8), *expected);

  // ImageMagick's 8-bit BMP, run-length coded as it writes them, gives the frame of the same
  // picture written plain.
  Import("quit-3=" + test::DataFile("im-8-plain.bmp") + " --dither floyd-steinberg");
  const PackedFrame plain = FrameInFile(9);
  Import("quit-3=" + test::DataFile("im-8.bmp") + " --dither floyd-steinberg");
  EXPECT_EQ(FrameInFile(9), plain);
  EXPECT_GT(Lit(plain), 0);
}

TEST_F(Pictures, AJpegIsTurnedUprightByItsExifOrientation) {
  // Upright, the top 20 of 60 rows are white: 16 of 48 once fitted.
  for (const char* file : {"rotated-exif6.jpg", "baseline.jpg", "progressive.jpg"}) {
    SCOPED_TRACE(file);
    Import(std::string("boot=") + test::DataFile(file));
    const PackedFrame f = FrameInFile(0);
    for (int y = 0; y < 15; ++y) EXPECT_TRUE(RowLit(f, y)) << "row " << y;
    for (int y = 17; y < 48; ++y) EXPECT_TRUE(RowDark(f, y)) << "row " << y;
  }
  // Every other orientation: upright, only the top-left 40 x 20 of 80 x 60 is white, which
  // comes to the top-left 32 x 16 of the frame.
  for (int k = 2; k <= 8; ++k) {
    SCOPED_TRACE(testing::Message() << "orientation " << k);
    Import("boot=" + test::DataFile("orientation-" + std::to_string(k) + ".jpg"));
    const PackedFrame f = FrameInFile(0);
    int wrong = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        if (std::abs(x - 31.5) > 2 && std::abs(y - 15.5) > 2)
          wrong += FramePixel(f, x, y) != (x < 32 && y < 16);
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(Pictures, AnAnimatedGifFillsTheAnimationPickingFramesEvenly) {
  // Optimised by ImageMagick: later frames are patches over what the disposal left.
  const Result four = Import("start=" + test::DataFile("bands4-optimised.gif"));
  EXPECT_NE(four.out.find("start: 4 frames for 6 pictures: frames 1, 2, 2, 3, 3, 4 are used"),
            std::string::npos)
      << four.out;
  const size_t fourPicks[] = {0, 1, 1, 2, 2, 3};
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(FrameInFile(1 + k), Band(fourPicks[k])) << k;

  const Result six = Import("quit=" + test::DataFile("bands6.gif"));
  EXPECT_NE(six.out.find("quit: 6 frames for 8 pictures: frames 1, 2, 2, 3, 4, 5, 5, 6 are used"),
            std::string::npos)
      << six.out;
  const size_t sixPicks[] = {0, 1, 1, 2, 3, 4, 4, 5};
  for (size_t k = 0; k < 8; ++k) EXPECT_EQ(FrameInFile(7 + k), Band(sixPicks[k])) << k;

  const Result twelve = Import("start=" + test::DataFile("bands12.gif"));
  EXPECT_NE(twelve.out.find("start: 12 frames for 6 pictures: frames 1, 3, 5, 8, 10, 12 are used"),
            std::string::npos)
      << twelve.out;
  const size_t twelvePicks[] = {0, 2, 4, 7, 9, 11};
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(FrameInFile(1 + k), Band(twelvePicks[k])) << k;
}

TEST_F(Pictures, WebpHeicAndAvifFromImageMagickGiveTheFramesOfTheirPngAndGif) {
  Import("boot=" + test::DataFile("logo.png"));
  const PackedFrame png = FrameInFile(0);
  Import("boot=" + test::DataFile("logo.webp"));
  EXPECT_EQ(FrameInFile(0), png) << "a lossless WebP";
  // Lossy: the logo's edges may move by a pixel here and there.
  for (const char* lossy : {"logo.heic", "logo.avif"}) {
    Import(std::string("boot=") + test::DataFile(lossy));
    const PackedFrame got = FrameInFile(0);
    EXPECT_NEAR(Lit(got), Lit(png), 8) << lossy;
    int differ = 0;
    for (size_t i = 0; i < png.size(); ++i) differ += __builtin_popcount(png[i] ^ got[i]);
    EXPECT_LE(differ, 16) << lossy;
  }
  Import("quit=" + test::DataFile("bands6.gif"));
  std::vector<PackedFrame> gif;
  for (size_t row = 7; row < 15; ++row) gif.push_back(FrameInFile(row));
  test::WriteFileBytes(firmware, original);
  const Result r = Import("quit=" + test::DataFile("bands6.webp"));
  EXPECT_NE(r.out.find("quit: 6 frames for 8 pictures"), std::string::npos) << r.out;
  for (size_t row = 7; row < 15; ++row) EXPECT_EQ(FrameInFile(row), gif[row - 7]) << row;
}

TEST_F(Pictures, AGifMissingOnlyItsTrailerIsTakenWhole) {
  auto bytes = test::ReadFileBytes(test::DataFile("bands6.gif"));
  ASSERT_EQ(bytes.back(), 0x3B);
  Import("quit=" + test::DataFile("bands6.gif"));
  std::vector<PackedFrame> whole;
  for (size_t row = 7; row < 15; ++row) whole.push_back(FrameInFile(row));
  bytes.pop_back();
  const std::string cut = dir.File("no-trailer.gif");
  test::WriteFileBytes(cut, bytes);
  test::WriteFileBytes(firmware, original);
  const Result r = Import("quit=" + cut);
  EXPECT_NE(r.out.find("quit: 6 frames for 8 pictures"), std::string::npos) << r.out;
  for (size_t row = 7; row < 15; ++row) EXPECT_EQ(FrameInFile(row), whole[row - 7]) << row;
  // Cut inside a frame, it is damaged.
  ASSERT_GT(bytes.size(), 100u);
  bytes.erase(bytes.end() - 20, bytes.end());
  test::WriteFileBytes(cut, bytes);
  EXPECT_EQ(Run("import " + firmware + " quit=" + cut).status, 1);
}

TEST_F(Pictures, AListOfPicturesFillsTheAnimationInOrder) {
  std::string list;
  for (size_t k = 0; k < 8; ++k) {
    list += (k ? "," : "") + Bitmap("q" + std::to_string(k) + ".bmp", Band(k));
  }
  const Result r = Import("quit=" + list);
  EXPECT_EQ(r.out.find("frames for"), std::string::npos) << "as many frames as slots";
  for (size_t k = 0; k < 8; ++k) EXPECT_EQ(FrameInFile(7 + k), Band(k)) << k;
  EXPECT_EQ(
      Run("import " + firmware + " quit=" + list + " quit-3=" + Bitmap("x.bmp", Band(1))).status, 2)
      << "a picture named twice";

  // In a list, an animated GIF gives its first frame: bands 0 and 1 (frame 1 of the GIF is
  // band 0), picked evenly over six slots.
  const Result mixed =
      Import("start=" + test::DataFile("bands6.gif") + "," + Bitmap("one.bmp", Band(1)));
  EXPECT_NE(mixed.out.find("start: 2 frames for 6 pictures: frames 1, 1, 1, 2, 2, 2 are used"),
            std::string::npos)
      << mixed.out;
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(FrameInFile(1 + k), Band(k < 3 ? 0 : 1)) << k;
}

TEST_F(Pictures, AnInterlacedGifGivesTheFramesOfItsPlainTwin) {
  Import("quit=" + test::DataFile("bands6.gif"));
  std::vector<PackedFrame> plain;
  for (size_t row = 7; row < 15; ++row) plain.push_back(FrameInFile(row));
  test::WriteFileBytes(firmware, original);
  Import("quit=" + test::DataFile("bands6-interlaced.gif"));
  for (size_t row = 7; row < 15; ++row) EXPECT_EQ(FrameInFile(row), plain[row - 7]) << row;
}

TEST_F(Pictures, ExportThenImportOfEveryOutputGivesTheIdenticalFile) {
  const std::string out = dir.File("out");
  ASSERT_EQ(Run("export " + firmware + " " + out).status, 0);
  FirmwareImage other = Image();
  for (const FrameSlot& slot : test::SLOT_ROWS)
    EXPECT_TRUE(WriteFrame(other, slot, test::PatternFrame(slot.controlId)));
  test::WriteFileBytes(firmware, other.bytes);
  Import("boot=" + out + "/boot.bmp start=" + out + "/start.gif quit=" + out + "/quit.gif");
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
}

// export --scale 3: each BMP 192 x 144, each frame pixel a 3 x 3 square, which imports
// back to the identical frame; the GIFs 192 x 144, the sheet twelve times its size.
TEST_F(Pictures, ExportScaledWritesEachPictureLargerAndItImportsBackAsItWas) {
  const std::string out = dir.File("big");
  ASSERT_EQ(Run("export " + firmware + " " + out + " --scale 3").status, 0);
  const PackedFrame boot = FrameInFile(0);
  const std::vector<uint8_t> bmp = test::ReadFileBytes(out + "/boot.bmp");
  ASSERT_EQ(bmp.size(), 54u + 192 * 144 * 3);
  auto le = [&](size_t at) { return bmp[at] | bmp[at + 1] << 8; };
  EXPECT_EQ(le(18), 192);
  EXPECT_EQ(le(22), 144);
  int wrong = 0;
  for (int y = 0; y < 144; ++y)
    for (int x = 0; x < 192; ++x) {
      const uint8_t blue =
          bmp[54 + static_cast<size_t>(143 - y) * 576 + static_cast<size_t>(x) * 3];
      wrong += (blue == PREVIEW_LIT.blue) != FramePixel(boot, x / 3, y / 3);
    }
  EXPECT_EQ(wrong, 0);
  int error = 0;
  GifFileType* gif = DGifOpenFileName((out + "/start.gif").c_str(), &error);
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->SWidth, 192);
  EXPECT_EQ(gif->SHeight, 144);
  DGifCloseFile(gif, &error);
  const std::vector<uint8_t> sheet = test::ReadFileBytes(out + "/sheet.png");
  ASSERT_GT(sheet.size(), 24u);
  EXPECT_EQ((sheet[16] << 24 | sheet[17] << 16 | sheet[18] << 8 | sheet[19]), 548 * 12);
  EXPECT_EQ((sheet[20] << 24 | sheet[21] << 16 | sheet[22] << 8 | sheet[23]), 187 * 12);
  // Into another picture, the large BMP gives the very frame back.
  Import("quit-8=" + out + "/boot.bmp");
  EXPECT_EQ(FrameInFile(14), boot);
  for (const char* bad : {"--scale 0", "--scale 9", "--scale=x", "--scale"})
    EXPECT_EQ(Run("export " + firmware + " " + out + " " + bad).status, 2) << bad;
}

TEST_F(Pictures, ConvertWritesABitmapTheDialogTakesAndAPreview) {
  const std::string bmp = dir.File("logo.bmp"), png = dir.File("logo.png");
  const Result r = Run("convert " + test::DataFile("logo.png") + " " + bmp + " --dither atkinson");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Run("convert " + test::DataFile("logo.png") + " " + png + " --dither atkinson").status,
            0);
  Import("boot=" + test::DataFile("logo.png") + " --dither atkinson");
  const PackedFrame imported = FrameInFile(0);
  // The dialog's own rule reads the bitmap as exactly the frame.
  EXPECT_EQ(ParseBitmap(test::ReadFileBytes(bmp)), imported);
  Import("quit-8=" + bmp);
  EXPECT_EQ(FrameInFile(14), imported);
  // The preview: four times larger, light blue on black.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str()));
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  ASSERT_EQ(image.width, 256u);
  ASSERT_EQ(image.height, 192u);
  int wrong = 0;
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 256; ++x)
      wrong += (rgb[(static_cast<size_t>(y) * 256 + x) * 3 + 2] == PREVIEW_LIT.blue) !=
               FramePixel(imported, x / 4, y / 4);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(Run("convert " + test::DataFile("logo.png") + " " + dir.File("x.jpg")).status, 2);
  // --scale N: the preview N times the frame, as export's; a bitmap stays the dialog's size.
  const std::string small = dir.File("small.png");
  ASSERT_EQ(Run("convert " + test::DataFile("logo.png") + " " + small + " --scale 2").status, 0);
  png_image scaled{};
  scaled.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&scaled, small.c_str()));
  EXPECT_EQ(scaled.width, 128u);
  EXPECT_EQ(scaled.height, 96u);
  png_image_free(&scaled);
  const Result onBitmap = Run("convert " + test::DataFile("logo.png") + " " + bmp + " --scale 2");
  EXPECT_EQ(onBitmap.status, 2);
  EXPECT_NE(onBitmap.err.find("OUT.bmp stays the dialog's 64 x 48"), std::string::npos)
      << onBitmap.err;
  for (const char* bad : {"--scale 0", "--scale 9", "--scale=x"})
    EXPECT_EQ(Run("convert " + test::DataFile("logo.png") + " " + small + " " + bad).status, 2)
        << bad;
}

TEST_F(Pictures, DryRunAndOutputLeaveTheFirmwareAsItIs) {
  const std::string sheet = dir.File("sheet.png"), out = dir.File("edited.bin");
  const Result dry = Run("import " + firmware + " boot=" + test::DataFile("logo.png") +
                         " --dry-run --sheet " + sheet);
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("would change: boot <- " + test::DataFile("logo.png")), std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("dry run: " + firmware + " not changed"), std::string::npos);
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
  EXPECT_TRUE(std::filesystem::exists(sheet));

  const Result o = Run("import " + firmware + " boot=" + test::DataFile("logo.png") + " -o " + out);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
  Import("boot=" + test::DataFile("logo.png"));
  EXPECT_EQ(test::ReadFileBytes(out), test::ReadFileBytes(firmware));
}

TEST_F(Pictures, TheExactBitmapRuleHoldsUnlessAConversionIsAskedFor) {
  // Pure red, blue 0: dark under the dialog's rule; its luminance is lit at threshold 50.
  const std::string red = dir.File("red.bmp");
  test::WriteFileBytes(red, test::BitmapBuilder().Fill(0, 0, 255).Bytes());
  const Result plain = Import("boot=" + red);
  EXPECT_EQ(Lit(FrameInFile(0)), 0);
  EXPECT_NE(plain.err.find("boot comes out wholly dark"), std::string::npos) << plain.err;
  Import("boot=" + red + " --threshold 50");
  EXPECT_EQ(Lit(FrameInFile(0)), 64 * 48);
  // --invert alone converts it: red's light, 0.21, inverted is lit.
  Import("boot=" + red + " --invert");
  EXPECT_EQ(Lit(FrameInFile(0)), 64 * 48);

  // Pure blue: all lit by the dialog's rule, none by its light (sRGB 76) at 100. A fit, or
  // the threshold's own 128, changes nothing of a 64 x 48 picture, so the rule holds; what
  // changes the result converts it. The page asks the core the same question.
  const std::string blue = dir.File("blue.bmp");
  test::WriteFileBytes(blue, test::BitmapBuilder().Fill(255, 0, 0).Bytes());
  const struct {
    const char* options;
    int lit;
  } cases[] = {{"", 64 * 48},
               {" --fit contain", 64 * 48},
               {" --fit cover", 64 * 48},
               {" --threshold 128", 64 * 48},
               {" --threshold 100", 0},
               {" --dither ordered", -1}};
  for (const auto& c : cases) {
    Import("boot=" + blue + c.options);
    const int lit = Lit(FrameInFile(0));
    if (c.lit >= 0)
      EXPECT_EQ(lit, c.lit) << c.options;
    else  // a share of the frame, as the light of blue is
      EXPECT_TRUE(lit > 64 * 48 / 20 && lit < 64 * 48 / 5) << c.options << ": " << lit;
  }
}

TEST_F(Pictures, RefusalsNameTheFileAndTheReasonAndChangeNothing) {
  const std::string noFrame = dir.File("empty.gif"), big = dir.File("big.png");
  test::WriteFileBytes(noFrame, {'G', 'I', 'F', '8', '9', 'a', 64, 0, 48, 0, 0, 0, 0, 0x3B});
  {
    // Wider than any side may be (ImageMagick will not write it: libpng does).
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 16385;
    image.height = 2;
    image.format = PNG_FORMAT_GRAY;
    const std::vector<uint8_t> pixels(16385 * 2, 0);
    ASSERT_TRUE(png_image_write_to_file(&image, big.c_str(), 0, pixels.data(), 0, nullptr));
  }
  const struct {
    std::string args, file, says;
  } cases[] = {
      {"boot=" + noFrame, noFrame, "refused: a GIF with no frame"},
      {"boot=" + big, big, "refused: too large: 16385 x 2 pixels; each side may be 1 to 16384"},
      {"start=" + noFrame + "," + big, big, "refused: too large"},
      {"boot=" + dir.File("none.png"), dir.File("none.png"),
       "refused: cannot be opened: No such file or directory"},
  };
  for (const auto& c : cases) {
    const Result r = Run("import " + firmware + " " + c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.err.find(c.file + ": " + c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(firmware + ": not changed"), std::string::npos) << r.err;
  }
  for (const char* bad :
       {"--fit middle", "--dither floyd", "--threshold 256", "--threshold x", "--fit"}) {
    const Result r = Run("import " + firmware + " boot=" + test::DataFile("logo.png") + " " + bad);
    EXPECT_EQ(r.status, 2) << bad;
  }
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
}

}  // namespace

namespace {

// A 160 x 120, 24-bit BMP (not the dialog's size, so it is converted) of dark lines on
// off-white paper: three bars 5 pixels wide.
std::vector<uint8_t> SketchBmp() {
  constexpr int w = 160, h = 120, stride = w * 3;
  std::vector<uint8_t> b(54 + static_cast<size_t>(stride) * h);
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  put(2, static_cast<uint32_t>(b.size()), 4), put(10, 54, 4), put(14, 40, 4), put(18, w, 4);
  put(22, h, 4), put(26, 1, 2), put(28, 24, 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool line = y >= 10 && y < 110 && (x % 50) >= 20 && (x % 50) < 25;
      std::fill_n(&b[54 + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3], 3,
                  line ? 30 : 235);
    }
  return b;
}

// The same size in one grey: converted, as the sketch is.
std::vector<uint8_t> FlatBmp(uint8_t grey) {
  std::vector<uint8_t> b = SketchBmp();
  std::fill(b.begin() + 54, b.end(), grey);
  return b;
}

TEST_F(Pictures, ADrawingOnPaperHasItsLinesLitAndSaidSoAndInvertNoKeepsItsPaperLit) {
  const std::string sketch = dir.File("sketch.bmp");
  test::WriteFileBytes(sketch, SketchBmp());
  // The bars at columns 20-24, 70-74 and 120-124 come to 8-9.6, 28-29.6 and 48-49.6.
  auto bars = [](const PackedFrame& f, bool lit) {
    int wrong = 0;
    for (int y = 6; y < 42; ++y)
      for (int x : {8, 28, 48}) wrong += FramePixel(f, x, y) != lit;
    return wrong;
  };
  const Result automatic = Import("boot=" + sketch);
  EXPECT_NE(automatic.out.find("boot <- " + sketch + ", read as line art: lines lit" +
                               "\n  a drawing on light paper: its lines are lit, its paper dark "
                               "(--invert=no keeps its paper lit)\n"),
            std::string::npos)
      << automatic.out;
  EXPECT_EQ(bars(FrameInFile(0), true), 0);
  EXPECT_LT(Lit(FrameInFile(0)), 64 * 48 / 4);
  const Result kept = Import("boot=" + sketch + " --invert=no");
  EXPECT_EQ(kept.out.find("a drawing"), std::string::npos) << kept.out;
  EXPECT_EQ(bars(FrameInFile(0), false), 0);
  EXPECT_GT(Lit(FrameInFile(0)), 64 * 48 * 3 / 4);
  const Result yes = Import("boot=" + sketch + " --invert=yes");
  EXPECT_EQ(bars(FrameInFile(0), true), 0);
  const Result bad = Run("import " + firmware + " boot=" + sketch + " --invert=maybe");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--invert takes yes or no, as --invert=no, not maybe"), std::string::npos)
      << bad.err;
  // --invert never takes the next word: here it is the picture.
  const Result flag = Run("convert --invert " + sketch + " " + dir.File("s.png"));
  EXPECT_EQ(flag.status, 0) << flag.err;
}

TEST_F(Pictures, AWarningIsWordedForHowThePictureWasRead) {
  const std::string black = dir.File("black.bmp"), red = dir.File("red.bmp");
  test::WriteFileBytes(black, FlatBmp(10));
  test::WriteFileBytes(red, test::BitmapBuilder().Fill(0, 0, 255).Bytes());
  const std::string white = dir.File("white.bmp");
  test::WriteFileBytes(white, FlatBmp(255));
  const struct {
    std::string args, says, never;
  } cases[] = {
      // The blue rule is told of an exact BMP read by it, and of nothing else.
      {"boot=" + red, "a 64 x 48, 24-bit BMP given no option counts blue alone", ""},
      {"boot=" + black,
       "read as two-tone art, lit from lightness 128; --dither "
       "floyd-steinberg shows its greys instead; for dark-on-light art try --invert",
       "counts blue alone"},
      // A threshold: which way to move it.
      {"boot=" + black + " --threshold 200", "a --threshold of 10 or lower lights some (now 200)",
       "counts blue alone"},
      // Inverting already: no --invert offered.
      {"boot=" + black + " --invert --threshold 5",
       "it is white all over; without --invert its light parts are lit", "try --invert"},
      // An opaque picture moved wholly out of the frame is not transparent, and nothing of it
      // was read.
      {"boot=" + white + " --offset 64,0",
       "wholly dark, 0 of 3072 pixels lit (the picture lies wholly outside the frame; a "
       "smaller --offset or --zoom brings it in)",
       "transparent"},
  };
  for (const auto& c : cases) {
    const Result r = Import(c.args);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    if (!c.never.empty()) {
      EXPECT_EQ(r.err.find(c.never), std::string::npos) << c.args << "\n" << r.err;
    }
  }
  // convert names no picture of the firmware.
  const Result converted = Run("convert " + black + " " + dir.File("b.png"));
  EXPECT_NE(converted.err.find(black + ": it comes out wholly dark"), std::string::npos)
      << converted.err;
}

TEST_F(Pictures, ToneControlsAreTakenInTheirRangesAndNegativeOnlyWithEquals) {
  const std::string grey = dir.File("grey.bmp");
  test::WriteFileBytes(grey, FlatBmp(100));
  // Lightness 100: brightness 23 brings it to 129.3, lit at the threshold of 128.
  Import("boot=" + grey + " --threshold 128 --brightness 23");
  EXPECT_EQ(Lit(FrameInFile(0)), 64 * 48);
  Import("boot=" + grey + " --threshold 128 --brightness=-10 --gamma 1.2 --contrast=-30");
  EXPECT_EQ(Lit(FrameInFile(0)), 0);
  const struct {
    const char* args;
    const char* says;
  } refused[] = {
      {" --contrast 101", "--contrast takes a number from -100 to 100, not 101"},
      {" --brightness x", "--brightness takes a number from -100 to 100, not x"},
      {" --gamma 0", "--gamma takes a number from 0.1 to 10, not 0"},
      {" --contrast -20", "--contrast needs a value, and takes one that begins with '-' only as"},
      {" --threshold ' 12'", "--threshold takes a number from 0 to 255, not  12\n"},
      {" --gamma=' 2'", "--gamma takes a number from 0.1 to 10, not  2\n"},
  };
  for (const auto& c : refused) {
    const Result r = Run("import " + firmware + " boot=" + grey + c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
  }
  // A blank before the scale's number is refused as a letter after it is.
  for (const char* scale : {"' 3'", "3x"}) {
    const Result r = Run("export " + firmware + " " + dir.File("out") + " --scale " + scale);
    EXPECT_EQ(r.status, 2) << scale;
    EXPECT_NE(r.err.find("--scale takes a number from 1 to 8, not "), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
  }
}

// Options before the first NAME=PICTURE and after the last are every picture's; those between
// one and the next are that one's own, and win.
TEST_F(Pictures, OptionsBetweenTwoPicturesAreTheFirstOnesOwn) {
  const std::string grey = dir.File("grey.bmp");
  test::WriteFileBytes(grey, FlatBmp(100));
  // Lightness 100 is lit at the threshold of 128 with brightness 23 (129.3), not without.
  const struct {
    std::string args;
    int bootLit, startLit;
  } cases[] = {
      {"boot=" + grey + " --threshold 128 --brightness 23 start-1=" + grey, 64 * 48, 0},
      {"--brightness 23 boot=" + grey + " start-1=" + grey + " --threshold 128", 64 * 48, 64 * 48},
      {"--brightness 23 boot=" + grey + " --brightness 0 start-1=" + grey + " --threshold 128", 0,
       64 * 48},
  };
  for (const auto& c : cases) {
    Import(c.args);
    EXPECT_EQ(Lit(FrameInFile(0)), c.bootLit) << c.args;
    EXPECT_EQ(Lit(FrameInFile(1)), c.startLit) << c.args;
  }
}

}  // namespace

namespace {

// NAME=text:WORDS draws the words, in the font and alignment that picture's options name:
// "HI" in 5 x 7, centred, is its two cells at column 27, row 20 (the font's H and I, as
// typed); in the default 6 x 13 its cells start at column 26, row 17 instead.
TEST_F(Pictures, TextIsDrawnInTheFontAndAlignmentAskedForOrRefusedWithTheReason) {
  const std::vector<std::string> hi = {"#..#..###.", "#..#...#..", "####...#..", "#..#...#..",
                                       "#..#...#..", "#..#..###.", ".........."};
  Import("boot=text:HI --font=5x7 start-1=text:HI");
  EXPECT_EQ(test::Rows(FrameInFile(0), 27, 20, 10, 7), hi);
  EXPECT_EQ(LitPixels(FrameInFile(0)), 24);
  const PackedFrame big = FrameInFile(1);
  EXPECT_NE(test::Rows(big, 27, 20, 10, 7), hi);
  EXPECT_EQ(test::Rows(big, 0, 0, 64, 17),
            test::Rows(PackedFrame{}, 0, 0, 64, 17));  // nothing above row 17
  EXPECT_EQ(test::Rows(big, 0, 0, 26, 48),
            test::Rows(PackedFrame{}, 0, 0, 26, 48));  // nor left of column 26
  EXPECT_GT(LitPixels(big), 24);
  // convert draws the same, and --align right ends the line at the frame's edge.
  const std::string bmp = dir.File("hi.bmp");
  ASSERT_EQ(Run("convert text:HI " + bmp + " --font 5x7 --align right").status, 0);
  EXPECT_EQ(
      test::Rows(ParseBitmap(test::ReadFileBytes(bmp)).value_or(PackedFrame{}), 54, 20, 10, 7), hi);

  // A file whose name begins with text: is named by a path (./text:..., or as here whole).
  std::filesystem::copy_file(test::DataFile("logo.png"), dir.File("text:logo.png"));
  Import("quit-1=" + dir.File("text:logo.png"));
  EXPECT_NE(FrameInFile(7), PackedFrame{});

  ExpectImportsRefused({
      {"start=text:HI", 2, "text: draws one picture, not start"},
      {"boot=text:", 2, "text: needs the words to draw"},
      {"boot=text:HI --font 4x4", 2, "--font takes 5x7, 5x8"},
      {"boot=text:HI --align middle", 2, "--align takes left, centre or right, not middle"},
      {"'boot=text:5 \xE2\x82\xAC'", 1, "(U+20AC) is not in the fonts"},
      {"'boot=text:aaaaaa bbbbbb cccccc dddddd' --font 9x15", 1, "or the font 6x12"},
  });
}

// --font FILE draws in a font file: the tiny BDF's "iA i" centred, with no outline, is its
// glyphs' bits at column 27, row 22 (test_support.h), in import and convert alike; the font
// is read for each picture that names it; a letter it lacks, a file that is no font and one
// that is not there are refused, naming them.
TEST_F(Pictures, AFontFileDrawsItsOwnGlyphsOrIsRefusedNamingTheLetter) {
  const std::string font = dir.File("tiny.bdf");
  test::WriteFileBytes(font, test::TinyBdf());
  const std::vector<std::string> drawn = {"#..#....#.", "..#.#.....", "#.###...#.", ".........."};
  Import("'boot=text:iA i' --font " + font + " --text-outline no");
  EXPECT_EQ(test::Rows(FrameInFile(0), 27, 22, 10, 4), drawn);
  EXPECT_EQ(LitPixels(FrameInFile(0)), 10);
  const std::string bmp = dir.File("ia.bmp");
  ASSERT_EQ(Run("convert 'text:iA i' " + bmp + " --font=" + font + " --text-outline no").status, 0);
  EXPECT_EQ(ParseBitmap(test::ReadFileBytes(bmp)).value_or(PackedFrame{}), FrameInFile(0));

  test::WriteFileBytes(dir.File("junk.ttf"), {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'});
  ExpectImportsRefused({
      {"boot=text:iAB --font " + font, 1,
       "the font " + font + " has no glyph for the letter B (U+0042)"},
      {"boot=text:iA --font " + dir.File("junk.ttf"), 2,
       "cannot be read: not a BDF, PCF, TrueType or OpenType font"},
      {"boot=text:iA --font " + dir.File("none.ttf"), 2,
       "--font takes 5x7, 5x8, 6x9, 6x10, 6x12, 6x13, 7x13, 7x14, 8x13, 9x15, or a font file, "
       "and " +
           dir.File("none.ttf") + " cannot be opened"},
      {"boot=text:iA --font " + font + " --font-size 40", 2,
       "--font-size takes a number from 4 to 32, not 40"},
  });
}

}  // namespace

namespace {

// A picture composed in one argument group: boot=logo.png --text 'Jane Doe' draws the
// words over the boot logo alone (the next picture's own options are its own), outlined at
// the frame's foot, just as the core draws them over the logo's frame; convert zooms and
// moves a picture as import does; the offset's negative values go with '='; a word longer
// than a line is refused and nothing changes.
TEST_F(Pictures, APictureIsZoomedMovedAndWrittenOverInItsOwnArgumentGroup) {
  const std::string logo = test::DataFile("logo.png");
  Import("boot=" + logo + " --text 'Jane Doe' start-1=" + logo);
  const PackedFrame plain = FrameInFile(1), composed = FrameInFile(0);
  const auto drawn = DrawText(plain, "Jane Doe", {.atFoot = true});
  ASSERT_TRUE(drawn);
  EXPECT_EQ(composed, *drawn);
  EXPECT_NE(composed, plain);

  // A threshold frame of a grey field moved 10 right has its left ten columns unlit; at a
  // zoom of 50 the middle half each way is lit, the rest not.
  const std::string grey = dir.File("grey.bmp");
  test::WriteFileBytes(grey, FlatBmp(200));
  const std::string out = dir.File("moved.bmp");
  const auto converted = [&](const std::string& args) {
    const Result r = Run("convert " + grey + " " + out + " --dither none " + args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    return ParseBitmap(test::ReadFileBytes(out)).value_or(PackedFrame{});
  };
  const PackedFrame moved = converted("--offset 10,0");
  EXPECT_EQ(Lit(moved), 54 * 48);
  for (int y = 0; y < 48; ++y) EXPECT_FALSE(FramePixel(moved, 9, y)) << y;
  const PackedFrame left = converted("--offset=-10,0");
  for (int y = 0; y < 48; ++y) EXPECT_FALSE(FramePixel(left, 54, y)) << y;
  EXPECT_EQ(Lit(left), 54 * 48);
  const PackedFrame half = converted("--zoom 50");
  EXPECT_EQ(Lit(half), 32 * 24);
  EXPECT_TRUE(FramePixel(half, 16, 12));
  EXPECT_FALSE(FramePixel(half, 15, 12));
  EXPECT_TRUE(FramePixel(half, 47, 35));
  EXPECT_FALSE(FramePixel(half, 48, 35));

  ExpectImportsRefused({
      {"boot=" + grey + " --offset -10,0", 2, "--offset=VALUE"},
      {"boot=" + grey + " --zoom 900", 2, "--zoom takes a number from 10 to 800, not 900"},
      {"boot=" + grey + " --text-at 70,0 --text HI", 2, "--text-at takes X,Y, X from 0 to 63"},
      {"boot=" + grey + " --text ''", 2, "--text needs a value, not an empty one"},
      {"boot=" + grey + " --text Alexandrine", 1,
       "refused: the words over it: the word \"Alexandrine\" has 11 characters, and a line of "
       "6x13 holds 10: a font whose line holds it: 5x7 (12), 5x8 (12)"},
      {"boot=text:Alexandrine", 1, "a font whose line holds it: 5x7 (12), 5x8 (12)"},
  });
}

// Words placed where they would be cut are refused, over a picture or as a picture, and
// nothing is changed; placed where they show whole, they are drawn.
TEST_F(Pictures, WordsPlacedPastTheFramesEdgeAreRefusedNotCut) {
  const std::string photo = Bitmap("photo.bmp", test::PatternFrame(5));
  ExpectImportsRefused({
      {"boot=text:Hello --text-at 0,0", 1,
       "boot=text:Hello: refused: the words placed at 0,0, centred there, would be cut at the "
       "frame's left edge; they show whole at x from 15 to 50 and y from 0 to "},
      {"boot=text:Hello --text-at 63,17 --align left", 1, "would be cut at the frame's right edge"},
      {"boot=text:Hello --text-at 32,47", 1, "would be cut at the frame's bottom edge"},
      {"boot=" + photo + " --text Hello --text-at 32,47", 1,
       "refused: the words over it: the words placed at 32,47"},
  });
  EXPECT_FALSE(std::filesystem::exists(firmware + ".orig"));
  Import("boot=text:Hello --text-at 15,0");
  EXPECT_GT(Lit(FrameInFile(0)), 50);
}

// Options are read as they are written: those before the first picture are every
// picture's, those after a picture (the last one too) are that picture's alone.
TEST_F(Pictures, OptionsAfterAPictureAreThatPicturesAlone) {
  const std::string photo = Bitmap("photo.bmp", test::PatternFrame(5));
  const std::string out = dir.File("out.bin");
  // The boot logo and quit-8 as each alone gives them.
  auto frames = [&](const std::string& args) {
    const Result r = Run("import " + firmware + " " + args + " -o " + out);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    const FirmwareImage image{test::ReadFileBytes(out), ""};
    std::filesystem::remove(out);
    if (r.status != 0) return std::pair{PackedFrame{}, PackedFrame{}};
    return std::pair{ReadFrame(image, test::SLOT_ROWS[0]), ReadFrame(image, test::SLOT_ROWS[14])};
  };
  const PackedFrame boot = frames("boot=" + photo + " --font 5x7 --text Alex").first;
  const PackedFrame quit = frames("quit-8=text:Bye --font 5x7 --text-at 40,20 --align left").second;
  ASSERT_NE(boot, PackedFrame{});
  ASSERT_NE(quit, PackedFrame{});
  const auto both = frames("--font 5x7 boot=" + photo +
                           " --text Alex quit-8=text:Bye --text-at 40,20 --align left");
  EXPECT_TRUE(both.first == boot) << "the last picture's options are not the boot logo's";
  EXPECT_TRUE(both.second == quit);
  // Before the first, an option is every picture's: both in 5x7, which 6x13 is not.
  EXPECT_FALSE(frames("boot=" + photo +
                      " --text Alex quit-8=text:Bye --text-at 40,20 --align "
                      "left")
                   .first == boot);
}

// What import and convert write and say is what the core's pipeline gives, picture by
// picture and option by option: each frame, its reading, its advice, and the note on the
// frames an animation picked.
TEST_F(Pictures, ImportAndConvertGiveAndSayWhatTheCorePipelineGives) {
  const std::string exact = dir.File("exact.bmp"), dark = dir.File("dark.bmp");
  test::WriteFileBytes(exact, test::BitmapBuilder().Fill(0, 0, 255).Bytes());
  test::WriteFileBytes(dark, FlatBmp(10));
  const std::vector<std::string> stills = {exact,
                                           dark,
                                           test::DataFile("logo.png"),
                                           test::DataFile("baseline.jpg"),
                                           test::DataFile("logo.webp"),
                                           test::DataFile("im-8.bmp")};
  const std::string animation = test::DataFile("bands4-optimised.gif");
  // Each option at a value other than its default, the command line's words for it.
  std::vector<std::vector<std::string>> asked = {{}};
  for (const RequestOption& o : RequestOptions()) {
    std::string value;
    switch (o.kind) {
      case OptionKind::CHOICE:
        value = o.choices.back().name == o.defaultValue ? o.choices.front().name
                                                        : o.choices.back().name;
        break;
      case OptionKind::NUMBER:
        value = std::to_string(o.max / o.scale);
        break;
      case OptionKind::PAIR:
        value = std::to_string(o.max / 2) + "," + std::to_string(o.maxY / 2);
        break;
      case OptionKind::WORDS:
        value = "Hi";
        break;
      case OptionKind::SWITCH:
        break;
    }
    const std::string flag = o.flagValue.empty() ? o.flag : o.flag + "=" + o.flagValue;
    asked.push_back({value.empty() ? flag : flag + "=" + value});
  }
  asked.push_back({"--offset=64,0"});
  for (const std::vector<std::string>& words : asked) {
    std::vector<cli::Arguments::Placed> placed;
    std::string args;
    for (const std::string& w : words) {
      const size_t eq = w.find('=');
      placed.push_back(
          {0, w.substr(0, eq),
           eq == std::string::npos ? std::nullopt : std::optional<std::string>(w.substr(eq + 1))});
      args += " '" + w + "'";
    }
    std::string problem;
    const auto request = cli::ConversionOf(placed, problem);
    ASSERT_TRUE(request) << problem;
    for (const std::string& still : stills) {
      SCOPED_TRACE(still + args);
      const std::string paths[] = {still};
      const PictureFrames core = FramesOfPictureFiles(paths, *request, 1, cli::SpellOption);
      const Result r = Run("convert " + still + " " + dir.File("out.bmp") + args);
      if (!core.refused.empty()) {
        EXPECT_NE(r.err.find(core.refused[0].reason), std::string::npos) << r.err;
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.err;
      const PictureFrame& f = core.frames[0];
      auto written = ParseBitmap(test::ReadFileBytes(dir.File("out.bmp")));
      ASSERT_TRUE(written);
      EXPECT_EQ(*written, f.frame);
      const std::string reading = f.reading.choice.kind == ConvertChoice::AS_ASKED
                                      ? ""
                                      : still + ": read as " + DescribeChoice(f.reading.choice);
      EXPECT_EQ(r.out.find(": read as") != std::string::npos, !reading.empty()) << r.out;
      if (!reading.empty()) {
        EXPECT_NE(r.out.find(reading + "\n"), std::string::npos) << r.out;
      }
      EXPECT_EQ(r.err.find("it comes out") != std::string::npos, !f.advice.empty()) << r.err;
      if (!f.advice.empty()) {
        EXPECT_NE(r.err.find(": it comes out " + f.advice + "\n"), std::string::npos) << r.err;
      }
    }
    // An animation of four frames for six pictures.
    SCOPED_TRACE(animation + args);
    const std::string paths[] = {animation};
    const PictureFrames core = FramesOfPictureFiles(paths, *request, 6, cli::SpellOption);
    ASSERT_TRUE(core.refused.empty());
    const Result r = Run("import " + firmware + " start=" + animation + args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(core.note, "");
    EXPECT_NE(r.out.find("start: " + core.note + "\n"), std::string::npos) << r.out;
    for (size_t k = 0; k < 6; ++k) {
      EXPECT_EQ(FrameInFile(1 + k), core.frames[k].frame) << k;
      if (!core.frames[k].advice.empty()) {
        EXPECT_NE(
            r.err.find("start-" + std::to_string(k + 1) + " comes out " + core.frames[k].advice),
            std::string::npos)
            << r.err;
      }
    }
    test::WriteFileBytes(firmware, original);
  }
}

}  // namespace
