// quorvane-cli, run as a program on files in a scratch folder.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "bitmap/bitmap_import.h"
#include "cli_fixture.h"
#include "files/firmware_file.h"
#include "firmware/frame_slots.h"
#include "picture/frame_text.h"
#include "sheet/sheet.h"
#include "test_support.h"
#include "tools/cli/conversion_options.h"
#include "tools/frame_pictures.h"

namespace {

using test::Cli;
using test::Result;
using test::Start;
using test::Wait;

// The order is that of test::SLOT_ROWS, so NAMES[i] and SLOT_ROWS[i] speak of the same picture:
// index 0 is boot, 1 to 6 the start pictures, 7 to 14 the quit pictures. The tests use a name both
// as the stem of an exported bitmap and as the left side of an import argument, so a change of
// order here pairs bitmaps with the wrong slots.
const char* const NAMES[] = {"boot",    "start-1", "start-2", "start-3", "start-4",
                             "start-5", "start-6", "quit-1",  "quit-2",  "quit-3",
                             "quit-4",  "quit-5",  "quit-6",  "quit-7",  "quit-8"};

TEST_F(Cli, InfoListsThePicturesOfAnAcceptedFile) {
  const Result r = Run("info " + firmware);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("the accepted release"), std::string::npos);
  // Lines typed from the slot table (offsets in decimal and hex), each frame's lit pixels
  // counted here; the columns as the heading sets them.
  const FirmwareImage image = Image();
  // A frame is packed one bit a pixel, so the set bits of its bytes are its lit pixels, whatever
  // the order of the bits within a byte.
  auto lit = [&](size_t row) {
    int n = 0;
    for (uint8_t b : ReadFrame(image, test::SLOT_ROWS[row])) n += __builtin_popcount(b);
    return std::to_string(n);
  };
  // Right-aligns in six columns. The subtraction is unsigned and would wrap for a text longer than
  // six characters; a count cannot be, since 64 x 48 pixels give at most 3072.
  auto padded = [](const std::string& s) { return std::string(6 - s.size(), ' ') + s; };
  // Rows from each group, two without a marker and two with one, so both words of that column are
  // covered. The indexes given to lit are positions in SLOT_ROWS: 0 is boot, 2 start-2, 5 start-5,
  // 14 quit-8.
  const std::string expected[] = {
      "name     control              offset  marker   lit\n",
      "boot         300   283284 (0x045294)    none" + padded(lit(0)) + "\n",
      "start-2      311  3206158 (0x30EC0E) present" + padded(lit(2)) + "\n",
      "start-5      314  3207361 (0x30F0C1)    none" + padded(lit(5)) + "\n",
      "quit-8       327  3214571 (0x310CEB) present" + padded(lit(14)) + "\n",
  };
  for (const std::string& line : expected)
    EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << r.out;
}

TEST_F(Cli, InfoStatesWhyAFileIsRefused) {
  const std::string shortFile = dir.File("short.bin");
  // The first 1000 bytes are genuine, so only the length is wrong.
  test::WriteFileBytes(shortFile, std::vector<uint8_t>(original.begin(), original.begin() + 1000));
  std::vector<uint8_t> wrong = original;
  // The length stays right, so the version text is what gets refused. "Product Version: " takes 17
  // characters and "100.100.10" ten more, which makes index 27 the last digit of the number.
  wrong[27] = '6';
  const std::string wrongFile = dir.File("wrong.bin");
  test::WriteFileBytes(wrongFile, wrong);
  // Two files with the wrong content, a name with nothing at it, and a folder: the last two must
  // come out as refusals of the same shape, not as another kind of error.
  const struct {
    std::string path, says;
  } cases[] = {
      {shortFile, "wrong length: 1000 bytes"},
      {wrongFile, "wrong version text: \"Product Version: 100.100.106\\r\\nComponent"},
      {dir.File("missing.bin"), "No such file or directory"},
      {dir.path().string(), "not a regular file"},
  };
  for (const auto& c : cases) {
    // A refusal is a message: on stderr, one line, with the program's name; stdout is
    // for the listing alone.
    const Result r = Run("info " + c.path);
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match only at the very start, so this asks for a prefix and not
    // merely for the text somewhere in the message.
    EXPECT_EQ(r.err.rfind("quorvane-cli: " + c.path + ": not the accepted release", 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // The version text quoted in one of these messages holds a line break. It is shown as the
    // characters \r\n, and this count fails if it is ever printed raw.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// The round trip is checked in two ways: bitmap by bitmap against the frames in the image, then as
// a whole, by importing the bitmaps over a file that holds other pictures.
TEST_F(Cli, ExportThenImportOfAllFifteenRewritesTheIdenticalFile) {
  const std::string out = dir.File("out");
  ASSERT_EQ(Run("export " + firmware + " " + out).status, 0);
  const FirmwareImage image = Image();
  std::string args;
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i) {
    const std::string bmp = out + "/" + NAMES[i] + ".bmp";
    // An exported bitmap imports back to the identical frame, and is what the dialog shows.
    const auto bytes = test::ReadFileBytes(bmp);
    // 54 is the 14 bytes of the BMP file header and the 40 of the info header; the pixels follow
    // at once, with no palette between. ASSERT, because the lines below index into the bytes.
    ASSERT_EQ(bytes.size(), 54u + PREVIEW_BYTES) << bmp;
    // Offset 14 is the low byte of the info header's own size field.
    EXPECT_EQ(bytes[14], 40) << "40-byte info header";
    const FramePreview preview = DecodeFrame(ReadFrame(image, test::SLOT_ROWS[i]));
    // The preview is compared byte for byte with the pixel data, so its row order and colour order
    // have to be those of the bitmap.
    EXPECT_TRUE(std::equal(preview.begin(), preview.end(), bytes.begin() + 54)) << bmp;
    EXPECT_EQ(ParseBitmap(bytes), ReadFrame(image, test::SLOT_ROWS[i])) << bmp;
    args += std::string(" ") + NAMES[i] + "=" + bmp;
  }
  // Imported over a file whose pictures were all changed, they give back the original.
  FirmwareImage other = Image();
  // Each slot gets another picture first. Without this the import would be putting back what is
  // already there, and a slot it skipped would go unnoticed.
  for (const FrameSlot& slot : test::SLOT_ROWS)
    EXPECT_TRUE(WriteFrame(other, slot, test::PatternFrame(slot.controlId)));
  test::WriteFileBytes(firmware, other.bytes);
  const Result r = Run("import " + firmware + args);
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole file is compared, not only the frames, so a stray byte written outside a picture, or
  // a marker not left as it was, fails here too.
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
}

TEST_F(Cli, ImportTakesNamesAndControlIdsThroughMarkers) {
  const std::string a = dir.File("a.bmp"), b = dir.File("b.bmp");
  test::WriteFileBytes(a, test::BitmapBuilder().FromFrame(test::PatternFrame(1)).Bytes());
  test::WriteFileBytes(b, test::BitmapBuilder().FromFrame(test::PatternFrame(2)).Bytes());
  // One picture is given by name and one by control id: start-2 is 311, and 324 is quit-5. Both
  // slots have a marker pair within their picture, which the import has to keep.
  const Result r = Run("import " + firmware + " start-2=" + a + " 324=" + b);
  ASSERT_EQ(r.status, 0) << r.err;
  FirmwareImage expected = Image();
  EXPECT_TRUE(WriteFrame(expected, *FindFrameSlot(311), test::PatternFrame(1)));
  EXPECT_TRUE(WriteFrame(expected, *FindFrameSlot(324), test::PatternFrame(2)));
  // The expected file is built in this process by WriteFrame, so the program must give the same
  // bytes as the library does, markers included.
  EXPECT_EQ(test::ReadFileBytes(firmware), expected.bytes);
  // The complete listing shows that the save added the kept original and left no temporary file
  // beside it.
  EXPECT_EQ(dir.Entries(),
            (std::vector<std::string>{"a.bmp", "b.bmp", "resource.bin", "resource.bin.orig"}));
  EXPECT_EQ(test::ReadFileBytes(firmware + ".orig"), original);
}

TEST_F(Cli, ARefusedBitmapLeavesTheFileUntouched) {
  // Its header says 64 x 48 at 24 bits, so the dialog's rule reads it, and refuses it.
  const std::string good = dir.File("good.bmp"), cut = dir.File("cut.bmp");
  test::WriteFileBytes(good, test::BitmapBuilder().Fill(255, 0, 0).Bytes());
  // Pixels of 64 x 48 at three bytes each take 9216 bytes, from offset 54 to 9270. Cut at 1000 the
  // header is whole but most of the pixels are gone.
  test::WriteFileBytes(cut, test::BitmapBuilder({.truncateTo = 1000}).Bytes());
  // The good bitmap comes first and the cut one second: one refusal must hold back the whole
  // import, including the picture already accepted.
  const Result r = Run("import " + firmware + " boot=" + good + " quit-1=" + cut);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(cut + ": refused: its pixels (from offset 54) do not lie wholly inside "
                             "the file of 1000 bytes"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(firmware + ": not changed"), std::string::npos) << r.err;
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
}

TEST_F(Cli, ARefusedFirmwareIsNamedWithItsReason) {
  const std::string good = dir.File("good.bmp");
  test::WriteFileBytes(good, test::BitmapBuilder().Bytes());
  // One byte less than the accepted length of 3294102, which gives the 3294101 in the message.
  test::WriteFileBytes(firmware, std::vector<uint8_t>(original.begin(), original.end() - 1));
  const Result r = Run("import " + firmware + " boot=" + good);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(firmware + ": refused: wrong length: 3294101 bytes"), std::string::npos)
      << r.err;
}

TEST_F(Cli, UsageErrorsAndHelp) {
  const std::string good = dir.File("good.bmp");
  test::WriteFileBytes(good, test::BitmapBuilder().Bytes());
  // FW and GOOD stand for paths known only when the test runs. The rows cover no command, an
  // unknown one, too few and too many arguments, an empty folder name, and pictures with no "=",
  // an unknown name or no name at all.
  const char* usage[] = {"", "frobnicate", "info", "info a b", "export ",
                         // An empty folder is no folder (never the root, "/boot.bmp").
                         "export FW ''", "import FW boot=GOOD --gifs ''", "import x",
                         "import FW boot", "import FW nothing=x.bmp", "import FW =x.bmp"};
  for (const char* args : usage) {
    std::string a = args;
    if (auto at = a.find("FW"); at != std::string::npos) a.replace(at, 2, firmware);
    if (auto at = a.find("GOOD"); at != std::string::npos) a.replace(at, 4, good);
    const Result r = Run(a);
    // Status 2 is for a command line that cannot be carried out as written; a file or bitmap that
    // is refused gives 1, as in the tests above.
    EXPECT_EQ(r.status, 2) << a;
    // One line of what is wrong, and where to read more; not the whole help.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << a << "\n" << r.err;
    // The leading line break pins the hint to the start of the second line.
    EXPECT_NE(r.err.find("\ntry 'quorvane-cli help"), std::string::npos) << a << "\n" << r.err;
  }
  // Control id 300 is boot, so the two arguments spell one slot in two ways. The duplicate has to
  // be found after both are resolved, not by comparing the texts.
  const Result twice = Run("import " + firmware + " boot=" + good + " 300=" + good);
  EXPECT_EQ(twice.status, 2);
  EXPECT_NE(twice.err.find("picture named twice: boot"), std::string::npos) << twice.err;
  // Help that was asked for is a success and goes to stdout, while the usage errors above go to
  // stderr.
  for (const char* args : {"--help", "info --help", "export --help", "import --help"}) {
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_NE(r.out.find("usage: quorvane-cli"), std::string::npos) << args;
  }
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
}

// Every command's help ends with what its exit status says, and its prose runs on to the
// width of its lines: a line much shorter than them, more of its paragraph after it, ends a
// sentence rather than breaking one.
TEST_F(Cli, EveryHelpSaysItsExitStatusAndBreaksNoSentence) {
  // The empty entry is the general help; the others carry their own leading space so that they can
  // be appended to "help".
  for (const char* command : {"", " info", " export", " import", " convert", " restore"}) {
    SCOPED_TRACE(command);
    const Result r = Run(std::string("help") + command);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Exit status"), std::string::npos) << r.out;
    std::vector<std::string> lines;
    // Each turn finds the next line break and stores what lies before it. Text after the last line
    // break is not collected, so the checks below see finished lines only.
    for (size_t from = 0, nl; (nl = r.out.find('\n', from)) != std::string::npos; from = nl + 1)
      lines.push_back(r.out.substr(from, nl - from));
    for (const std::string& line : lines) {
      // Characters, not bytes: the help has an ellipsis or two.
      size_t width = 0;
      // In UTF-8 a byte of the form 10xxxxxx continues a character, so only the other bytes are
      // counted. An ellipsis is three bytes, E2 80 A6, and counts as one column.
      for (const char c : line) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      EXPECT_LE(width, cli::HELP_WIDTH) << line;
    }
    // Written as i + 1 < size, since size - 1 would wrap round for an empty list.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      const std::string& line = lines[i];
      const std::string& next = lines[i + 1];
      // Only prose is judged: a blank line ends a paragraph, and an indented line belongs to a
      // list or table, whose breaks mean something. A line of 60 bytes or more counts as full. The
      // test for empty must come first, because line[0] and back() need a character.
      if (line.empty() || next.empty() || line[0] == ' ' || next[0] == ' ' || line.size() >= 60)
        continue;
      // A short line with prose after it may end only in a full stop, a colon or a closing
      // bracket.
      EXPECT_NE(std::string(".:)").find(line.back()), std::string::npos)
          << "a sentence broken after: " << line;
    }
  }
}

// The command line's page says of the options what the help says, both made from the core's
// table: when an exact BMP keeps the dialog's rule, and each option's row of its table.
TEST(Readme, SaysOfTheOptionsWhatTheHelpSays) {
  const std::vector<uint8_t> bytes = test::ReadFileBytes(QUORVANE_OPTIONS_PAGE);
  std::string readme(bytes.begin(), bytes.end());
  // With line breaks turned into spaces, a sentence is found wherever the page wraps it, and the
  // rows of the table join into one string.
  std::replace(readme.begin(), readme.end(), '\n', ' ');
  EXPECT_NE(readme.find(cli::DialogRuleUnless()), std::string::npos) << cli::DialogRuleUnless();
  std::string table;
  for (const RequestOption& o : RequestOptions()) {
    std::string usage = o.usage;
    // A bar within a Markdown table cell must be written \| or it would end the cell. The step of
    // two passes both characters: in "a|b" the bar at 1 becomes a backslash at 1 and a bar at 2,
    // and the search goes on at 3. A smaller step would find the same bar again without end.
    for (size_t at = 0; (at = usage.find('|', at)) != std::string::npos; at += 2)
      usage.replace(at, 1, "\\|");
    // The space at the end stands for the line break between two rows, which the replacement above
    // made a space.
    table += "| `" + usage + "` | " + o.help + " | ";
  }
  // The heading and the rows are sought as one unbroken string, so an option left out, out of
  // order or differently worded makes the search fail.
  EXPECT_NE(readme.find("| option | what it does | | --- | --- | " + table), std::string::npos)
      << table;
}

// The sheet and the animations, read back with the same libraries.
std::vector<uint8_t> ReadPng(const std::string& path, png_uint_32& w, png_uint_32& h) {
  // libpng's simplified interface needs a zeroed structure with its version set before the first
  // call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // EXPECT and not ASSERT: ASSERT returns without a value, and this function has one to return.
  EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
  // The format is set between the two calls: the first fills in the file's size and own format,
  // the second converts to the one asked for. It must come before PNG_IMAGE_SIZE, which reckons
  // with it.
  image.format = PNG_FORMAT_RGB;
  w = image.width;
  h = image.height;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without gaps, so pixel (x, y) starts at byte (y * w + x) *
  // 3.
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << path;
  return rgb;
}

TEST_F(Cli, SheetAndAnimationsShowTheFrames) {
  const std::string out = dir.File("out");
  ASSERT_EQ(Run("export " + firmware + " " + out).status, 0);
  const FirmwareImage image = Image();

  png_uint_32 w = 0, h = 0;
  const auto rgb = ReadPng(out + "/sheet.png", w, h);
  constexpr int SCALE = 4, GAP = 4;
  // Eight columns of 64 + 4 and a last gap make 548, times 4 is 2192. Three lines of 48 + 9 + 4
  // and a last gap make 187, times 4 is 748.
  EXPECT_EQ(w, static_cast<png_uint_32>((8 * (64 + GAP) + GAP) * SCALE));
  EXPECT_EQ(h, static_cast<png_uint_32>((3 * (48 + 9 + GAP) + GAP) * SCALE));
  // The group of each picture picks its line, and its place in the group the column: boot alone,
  // then six, then eight.
  const int rowOf[15] = {0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
  const int colOf[15] = {0, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 6, 7};
  for (size_t i = 0; i < 15 && !rgb.empty(); ++i) {
    const PackedFrame f = ReadFrame(image, test::SLOT_ROWS[i]);
    int wrong = 0;
    for (int y = 0; y < 48 * SCALE; ++y) {
      for (int x = 0; x < 64 * SCALE; ++x) {
        const size_t px = static_cast<size_t>(((rowOf[i] * 61 + GAP) * SCALE + y)) * w +
                          (colOf[i] * 68 + GAP) * SCALE + x;
        // Here a pixel is either the lit colour or not; what the unlit ones and the background
        // look like is checked in the SheetPng test.
        const bool lit = rgb[px * 3] == PREVIEW_LIT.red && rgb[px * 3 + 1] == PREVIEW_LIT.green &&
                         rgb[px * 3 + 2] == PREVIEW_LIT.blue;
        // Mismatches are counted and reported once a frame, as 256 x 192 separate expectations
        // would bury the output. Dividing by SCALE takes each 4 x 4 block back to its one frame
        // pixel.
        wrong += lit != FramePixel(f, x / SCALE, y / SCALE);
      }
    }
    EXPECT_EQ(wrong, 0) << NAMES[i];
  }

  // first and count are a range of SLOT_ROWS: 1 to 6 for the start animation, 7 to 14 for the quit
  // one. Boot is a single picture and is in neither.
  const struct {
    const char* file;
    size_t first, count;
  } animations[] = {{"/start.gif", 1, 6}, {"/quit.gif", 7, 8}};
  for (const auto& a : animations) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName((out + a.file).c_str(), &error);
    ASSERT_NE(gif, nullptr) << a.file;
    // Reads the whole file into gif->SavedImages. A failure or a wrong count has to stop the test,
    // because the lines below index into that array.
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    ASSERT_EQ(static_cast<size_t>(gif->ImageCount), a.count) << a.file;
    // giflib files the extensions before the first image with that image.
    bool loops = false;
    const SavedImage& first = gif->SavedImages[0];
    // The loop count is held in two blocks in a row: the application name of 11 bytes, then 3
    // bytes whose last two are the count, low byte first. Zero there means to repeat for ever. The
    // lengths are tested before the bytes are read, and the bound leaves room for block e + 1.
    for (int e = 0; e + 1 < first.ExtensionBlockCount; ++e)
      loops |= first.ExtensionBlocks[e].ByteCount == 11 &&
               std::memcmp(first.ExtensionBlocks[e].Bytes, "NETSCAPE2.0", 11) == 0 &&
               first.ExtensionBlocks[e + 1].ByteCount == 3 &&
               first.ExtensionBlocks[e + 1].Bytes[1] == 0 &&
               first.ExtensionBlocks[e + 1].Bytes[2] == 0;
    EXPECT_TRUE(loops) << a.file << " does not loop";
    for (size_t k = 0; k < a.count; ++k) {
      const SavedImage& s = gif->SavedImages[k];
      // The raster below is read as 64 x 48, so the size must be known to be right before that.
      ASSERT_EQ(s.ImageDesc.Width, 64);
      ASSERT_EQ(s.ImageDesc.Height, 48);
      GraphicsControlBlock gcb;
      // Fails if the image has no graphics control block, which is where its delay is kept.
      ASSERT_EQ(DGifSavedExtensionToGCB(gif, static_cast<int>(k), &gcb), GIF_OK);
      EXPECT_GT(gcb.DelayTime, 0);
      const PackedFrame f = ReadFrame(image, test::SLOT_ROWS[a.first + k]);
      // Colour 1 of the global map is the lit one, and the raster holds one map index a byte,
      // which is why the pixels below are compared with 1.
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

// The sheet drawn at every scale, not only the four of export: each frame's pixels, in the
// dialog's colours, on the background, wherever a frame's edge falls within a byte. Where
// each frame lies is worked out here again: a line a group, 68 pixels a column, 52 a line.
TEST(SheetPng, EveryScaleShowsEveryPixel) {
  // The frames are made here and no program is run, so this checks the drawing by itself; each
  // index seeds its own pattern, so that two frames swapped on the sheet would show.
  std::array<PackedFrame, FRAME_SLOT_COUNT> frames;
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i)
    frames[i] = test::PatternFrame(static_cast<uint32_t>(i));
  const int lineOf[15] = {0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
  const int columnOf[15] = {0, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 6, 7};
  for (int scale : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const std::vector<uint8_t> png = SheetPng(frames, scale);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    // The same 548 x 187 as in the exported sheet, before scaling.
    const int width = 548 * scale, height = 187 * scale;
    ASSERT_EQ(image.width, static_cast<png_uint_32>(width));
    ASSERT_EQ(image.height, static_cast<png_uint_32>(height));
    // Each pixel's frame, if any, and whether it is lit there.
    // A line is 61 rows: the picture's 48, its name's 9 (from the row after the picture's
    // last), the gap's 4. A pixel of a name is -2.
    std::vector<int> frameAt(static_cast<size_t>(548 * 187), -1);
    for (int i = 0; i < 15; ++i) {
      for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
          frameAt[static_cast<size_t>((4 + lineOf[i] * 61 + y) * 548 + 4 + columnOf[i] * 68 + x)] =
              i;
      // The name comes as a packed frame with its text in the top seven rows. It is placed at row
      // 49 of its line, which leaves row 48, just below the picture, empty. Only its lit pixels
      // are marked, so the rest stays background.
      const PackedFrame label = LabelOnSheet(static_cast<size_t>(i));
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 64; ++x)
          if (FramePixel(label, x, y))
            frameAt[static_cast<size_t>((4 + lineOf[i] * 61 + 49 + y) * 548 + 4 + columnOf[i] * 68 +
                                        x)] = -2;
    }
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Whole-number division takes each block of scale x scale pixels back to its one pixel in
        // the map.
        const int fx = x / scale, fy = y / scale;
        const int i = frameAt[static_cast<size_t>(fy * 548 + fx)];
        uint8_t want[3] = {0x40, 0x40, 0x40};
        if (i == -2) want[0] = want[1] = want[2] = 0xD8;
        if (i >= 0) {
          // Undoes the placing above to get the position within the frame; as the map says the
          // pixel lies in frame i, px is within 0 to 63 and py within 0 to 47.
          const int px = fx - 4 - columnOf[i] * 68, py = fy - 4 - lineOf[i] * 61;
          if (FramePixel(frames[static_cast<size_t>(i)], px, py))
            want[0] = PREVIEW_LIT.red, want[1] = PREVIEW_LIT.green, want[2] = PREVIEW_LIT.blue;
          else
            want[0] = want[1] = want[2] = 0;
        }
        // Widened before multiplying, so that the index is worked out as size_t.
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        wrong += p[0] != want[0] || p[1] != want[1] || p[2] != want[2];
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The content decides, not the extension: a file named text.bmp is said to be no picture at all,
// while a WebP or SVG is named as what it is even though it cannot be read.
TEST_F(Cli, ARefusedBitmapIsNamedWithWhatWasFound) {
  const struct {
    std::string file;
    std::vector<uint8_t> bytes;
    const char* says;
  } cases[] = {
      {"cut.bmp", test::BitmapBuilder({.truncateTo = 29}).Bytes(), "a BMP this tool cannot read"},
      {"text.bmp",
       {'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "not a picture (PNG, JPEG, GIF, BMP, WebP, HEIC or AVIF)"},
      {"photo.webp",
       {'R', 'I', 'F', 'F', 1, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '},
       "damaged WebP: its header cannot be read"},
      {"logo.svg",
       {'<', 's', 'v', 'g', ' ', '/', '>'},
       "an SVG picture, a format this tool does not read (it reads PNG, JPEG, GIF, BMP, WebP, "
       "HEIC and AVIF): export it as PNG, or use the page"},
      {"missing.bmp", {}, "cannot be opened: No such file or directory"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File(c.file);
    // Empty bytes mean that no file is made, which is how the missing.bmp case comes to be
    // missing.
    if (!c.bytes.empty()) test::WriteFileBytes(path, c.bytes);
    const Result r = Run("import " + firmware + " boot=" + path);
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_NE(r.err.find(path + ": refused: " + c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
}

TEST_F(Cli, APictureThatWouldForgeAMarkerPairIsRefused) {
  const FrameSlot& slot = test::SLOT_ROWS[3];  // start-3
  // Breaks the first byte of the pair. It is changed in original as well as on disk, so the last
  // comparison of this test is with the damaged file.
  original[slot.markerOffset] = 0x00;
  test::WriteFileBytes(firmware, original);
  PackedFrame forging = test::PatternFrame(3);
  // The marker lies within the picture's own bytes, so its place in the frame is the difference of
  // the two file offsets.
  const size_t at = slot.markerOffset - slot.frameOffset;
  // Both bytes are set, so storing this frame as it is would put a complete pair where the file
  // has none.
  forging[at] = forging[at + 1] = MARKER_BYTE;
  const std::string bmp = Bitmap("forge.bmp", forging);
  // A second picture that is acceptable goes along, to show that the refusal of start-3 holds back
  // boot too.
  const Result r = Run("import " + firmware + " boot=" + Bitmap("ok.bmp", test::PatternFrame(1)) +
                       " start-3=" + bmp);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(bmp + ": refused for start-3: its bytes would make the firmware's marker "
                             "pair"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(firmware + ": not changed"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("saved"), std::string::npos) << r.out;
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
}

TEST_F(Cli, AFailedSaveExitsOneAndNeverSaysSaved) {
  // A file size limit below the firmware's length, with the signal it raises ignored, makes
  // the write of the new file fail part way: the kept original's first, else the save's.
  const std::string bmp = Bitmap("a.bmp", test::PatternFrame(1));
  // With a backup the kept original is written first and is what fails; without one the failure
  // moves on to the save itself. Neither may change the file, so the second case starts from the
  // same state as the first.
  const struct {
    const char* options;
    std::string says;
  } cases[] = {
      {"", firmware + ".orig: cannot be written: writing the new file failed: File too large; " +
               firmware + " not changed"},
      {" --no-backup", firmware + ": the save failed: writing the new file failed: File too "
                                  "large; the file is as it was"},
  };
  for (const auto& c : cases) {
    // The limit is counted in blocks, of 512 or 1024 bytes by the shell, so 2048 is 1 or 2 MiB:
    // less than the firmware's 3294102 bytes either way, and ample for the messages. With the
    // signal ignored, the write returns "File too large" instead of killing the process.
    const Result r =
        Run("import " + firmware + " boot=" + bmp + c.options, "ulimit -f 2048; trap '' XFSZ;");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.find("saved"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(test::ReadFileBytes(firmware), original);
    // Neither a part-written .orig nor a temporary file may be left.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.bmp", "resource.bin"}));
  }
}

TEST_F(Cli, ImportRefusesAFileAnotherProgramHoldsAndOneWithSeveralNames) {
  const std::string bmp = Bitmap("a.bmp", test::PatternFrame(1));
  {
    // This process holds the file while the child tries to import. The inner block ends the hold,
    // as the hard link case would otherwise meet the same refusal and test nothing of its own.
    auto holder = platform::ExclusiveFile::Open(firmware);
    ASSERT_TRUE(holder);
    const Result r = Run("import " + firmware + " boot=" + bmp);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(firmware + ": refused: in use by another program"), std::string::npos)
        << r.err;
  }
  const std::string other = dir.File("other-name.bin");
  // Both names now lead to one file. A save that put a new file at one name would leave the other
  // on the old content, so the import must refuse.
  std::filesystem::create_hard_link(firmware, other);
  const Result r = Run("import " + firmware + " boot=" + bmp);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the file has 2 names (hard links)"), std::string::npos) << r.err;
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
  EXPECT_EQ(test::ReadFileBytes(other), original);
}

TEST_F(Cli, InfoReadsWithoutLockingAndTellsWhetherASaveWouldBeAllowed) {
  std::vector<uint8_t> missingPair = original;
  // Spoils the second byte of the pair for quit-6 only. The file must still be listed, with that
  // row "missing" and its neighbour quit-5 "present".
  missingPair[test::SLOT_ROWS[12].markerOffset + 1] = 0x00;  // quit-6
  test::WriteFileBytes(firmware, missingPair);
  {
    auto holder = platform::ExclusiveFile::Open(firmware);
    ASSERT_TRUE(holder);
    // The listing succeeds although the file is held, so info reads without taking the lock, and
    // reports the hold as the reason a save would fail.
    const Result r = Run("info " + firmware);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("can be changed: no, in use by another program"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("quit-6       325  3213769 (0x3109C9) missing"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("quit-5       324  3213368 (0x310838) present"), std::string::npos)
        << r.out;
  }
  // With the holder gone the same file can be changed, missing marker or not.
  EXPECT_NE(Run("info " + firmware).out.find("can be changed: yes"), std::string::npos);

  const std::string link = dir.File("link.bin");
  // Reading through a link is allowed, and the answer about saving is given for the link, not for
  // the file it leads to.
  std::filesystem::create_symlink(firmware, link);
  const Result viaLink = Run("info " + link);
  EXPECT_EQ(viaLink.status, 0);
  EXPECT_NE(viaLink.out.find("can be changed: no, it is a symbolic link"), std::string::npos)
      << viaLink.out;

  // Kept for last, since the file stays without write permission from here on.
  chmod(firmware.c_str(), 0444);
  const Result readOnly = Run("info " + firmware);
  EXPECT_EQ(readOnly.status, 0);
  EXPECT_NE(readOnly.out.find("can be changed: no, the file is read-only"), std::string::npos)
      << readOnly.out;
}

TEST_F(Cli, OutputThatCannotBeWrittenIsAFailure) {
  const std::string err = dir.File(".err");
  // Run directly, because the test needs stdout for itself: on Linux a write to /dev/full fails
  // with "No space left on device".
  const int raw = std::system(
      (std::string(QUORVANE_CLI) + " info " + firmware + " >/dev/full 2>" + err).c_str());
  // std::system returns a wait status and not the exit code, so it has to be taken apart.
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
  const auto e = test::ReadFileBytes(err);
  EXPECT_NE(
      std::string(e.begin(), e.end()).find("cannot write the output: No space left on device"),
      std::string::npos);
}

TEST_F(Cli, VersionHelpAndTheEndOfOptions) {
  const Result version = Run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("quorvane-cli 2", 0), 0u) << version.out;
  for (const char* args :
       {"help", "help import", "import FW --help", "import --help FW boot=x", "export FW -h"}) {
    // Help wins over what else is wrong with the line: "import FW --help" names no picture, and
    // boot=x names a bitmap that was not made, yet both must exit 0.
    std::string a = args;
    if (auto at = a.find("FW"); at != std::string::npos) a.replace(at, 2, firmware);
    const Result r = Run(a);
    EXPECT_EQ(r.status, 0) << a;
    EXPECT_NE(r.out.find("usage: quorvane-cli"), std::string::npos) << a;
  }
  EXPECT_EQ(Run("help frobnicate").status, 2);
  EXPECT_EQ(Run("info --frobnicate " + firmware).status, 2);

  // After "--" a file may begin with '-', and "--help" is a file name.
  const std::string dashed = dir.File("-fw.bin");
  test::WriteFileBytes(dashed, original);
  const std::string bmp = Bitmap("a.bmp", test::PatternFrame(1));
  // Names must be relative for an argument to begin with '-'. The working folder belongs to the
  // whole process, and the child started next takes it over.
  std::filesystem::current_path(dir.path());
  const Result r = Run("import -- -fw.bin boot=a.bmp");
  EXPECT_EQ(r.status, 0) << r.err;
  FirmwareImage expected{original, dashed};
  EXPECT_TRUE(WriteFrame(expected, test::SLOT_ROWS[0], test::PatternFrame(1)));
  EXPECT_EQ(test::ReadFileBytes(dashed), expected.bytes);
  // Status 1 shows "--help" was taken as a file that is not there; as an option it would have
  // given 0.
  EXPECT_EQ(Run("info -- --help").status, 1);
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
}

TEST_F(Cli, TheSampleMakerPrintsItsUsageForHelp) {
  std::filesystem::current_path(dir.path());
  const std::string out = dir.File(".out");
  const int raw = std::system((std::string(SAMPLE_MAKER) + " --help >" + out).c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
  const auto said = test::ReadFileBytes(out);
  EXPECT_EQ(std::string(said.begin(), said.end()).rfind("usage: make_sample_firmware PATH", 0), 0u);
  // Without its own handling the argument would be taken as PATH, and a file of that name made.
  EXPECT_FALSE(std::filesystem::exists(dir.File("--help")));
  std::filesystem::remove(out);
  // After "--" the same kind of name is an ordinary path, and the sample must equal the bytes the
  // tests build for themselves.
  ASSERT_EQ(std::system((std::string(SAMPLE_MAKER) + " -- -sample.bin").c_str()), 0);
  EXPECT_EQ(test::ReadFileBytes(dir.File("-sample.bin")), test::PictureFirmware());
}

TEST_F(Cli, ExportReplacesLinksWithoutFollowingThemAndRefusesSpecialFiles) {
  const std::string out = dir.File("out");
  std::filesystem::create_directory(out);
  // A second folder for the targets of the links, so that anything written through one can be seen
  // apart from the export.
  test::ScratchDir outside;
  const std::vector<uint8_t> keep{'k', 'e', 'e', 'p'};
  test::WriteFileBytes(outside.File("kept.bmp"), keep);
  // One link leads to an existing file and the other to nothing. Opening the first for writing
  // would overwrite its target, and opening the second would create one.
  std::filesystem::create_symlink(outside.File("kept.bmp"), out + "/boot.bmp");
  std::filesystem::create_symlink(outside.File("made-outside.png"), out + "/sheet.png");
  ASSERT_EQ(Run("export " + firmware + " " + out).status, 0);
  EXPECT_EQ(test::ReadFileBytes(outside.File("kept.bmp")), keep)
      << "the export wrote through a link";
  EXPECT_EQ(outside.Entries(), std::vector<std::string>{"kept.bmp"})
      << "the export followed a dangling link";
  // The link itself must have been replaced by a regular file that holds the picture.
  EXPECT_FALSE(std::filesystem::is_symlink(out + "/boot.bmp"));
  EXPECT_EQ(ParseBitmap(test::ReadFileBytes(out + "/boot.bmp")),
            ReadFrame(Image(), test::SLOT_ROWS[0]));

  // A link that leads to the firmware itself is refused before anything is read.
  std::filesystem::remove(out + "/boot.bmp");
  std::filesystem::create_symlink(firmware, out + "/boot.bmp");
  const Result toInput = Run("export " + firmware + " " + out);
  // Status 2, as for usage errors, since it is the choice of folder that cannot be right; the link
  // has to be still there afterwards.
  EXPECT_EQ(toInput.status, 2);
  EXPECT_NE(toInput.err.find("is the same file as FIRMWARE"), std::string::npos) << toInput.err;
  EXPECT_TRUE(std::filesystem::is_symlink(out + "/boot.bmp"));
  EXPECT_EQ(test::ReadFileBytes(firmware), original);

  // A pipe at a name is refused at once, before anything is written (it used to hang).
  const std::string fresh = dir.File("fresh");
  std::filesystem::create_directory(fresh);
  // Opening a pipe for writing waits until somebody reads it, so the kind of file must be looked
  // at before it is opened.
  ASSERT_EQ(mkfifo((fresh + "/quit.gif").c_str(), 0644), 0);
  const Result r = Run("export " + firmware + " " + fresh);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(fresh + "/quit.gif: not replaced: something other than a file stands at "
                               "that name"),
            std::string::npos)
      << r.err;
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(fresh))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"quit.gif"});
}

TEST_F(Cli, AnExportThatRunsOutOfSpaceStopsAndLeavesNoPartialFile) {
  const std::string out = dir.File("out");
  // Eight blocks are 4096 or 8192 bytes, and a bitmap of 64 x 48 pixels at three bytes each is
  // 9270, so the very first one does not fit.
  const Result r = Run("export " + firmware + " " + out, "ulimit -f 8; trap '' XFSZ;");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the export stopped here"), std::string::npos) << r.err;
  // Every file left is whole: here the first bitmap already did not fit, and the folder
  // made for it goes with it.
  EXPECT_FALSE(std::filesystem::exists(out));
  // Into a folder that was there, nothing is left in it, and it stays.
  std::filesystem::create_directory(out);
  // The same failure, but the folder was there before the run, so the program may not remove it.
  EXPECT_EQ(Run("export " + firmware + " " + out, "ulimit -f 8; trap '' XFSZ;").status, 1);
  EXPECT_TRUE(std::filesystem::is_directory(out));
  for (auto& e : std::filesystem::directory_iterator(out))
    ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(Cli, InterruptedImportsLeaveTheFileWholeAndNoTemporaryFiles) {
  // The bitmap and the captured messages are kept apart, so that dir lists only what the import
  // itself makes.
  test::ScratchDir pictures;
  const std::string bmp = pictures.File("a.bmp"), orig = firmware + ".orig";
  test::WriteFileBytes(bmp, test::BitmapBuilder().FromFrame(test::PatternFrame(1)).Bytes());
  FirmwareImage changed = Image();
  EXPECT_TRUE(WriteFrame(changed, test::SLOT_ROWS[0], test::PatternFrame(1)));
  // A fixed seed repeats the same delays from run to run; where in its work the child is hit still
  // depends on the machine.
  std::mt19937 random(20261218);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};

  // SIGINT, SIGTERM and SIGHUP: the process cleans up after itself and says, of the file and
  // of its kept original, what became of each.
  int interrupted = 0, changedFiles = 0;
  for (int i = 0; i < 60; ++i) {
    // Each round starts from the original and without a kept one, so that both can be judged
    // afterwards by this import alone.
    test::WriteFileBytes(firmware, original);
    std::filesystem::remove(orig);
    const pid_t child = Start({"import", firmware, "boot=" + bmp}, pictures.File("err"));
    // Up to 40 ms, so that the signal may fall in the start, in the writing, or after the end.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    const int sig = signals[i % 3];
    // A child that has already finished keeps its process id until it is waited for, so the signal
    // cannot reach some other process.
    kill(child, sig);
    const int status = Wait(child);
    // Zero if the import ended before the signal took effect, else 128 and the signal's number, as
    // shells report it: 130 for SIGINT.
    ASSERT_TRUE(status == 0 || status == 128 + sig) << "signal " << sig << ": status " << status;
    interrupted += status != 0;
    const auto now = test::ReadFileBytes(firmware);
    changedFiles += now != original;
    ASSERT_TRUE(now == original || now == changed.bytes) << "the file is neither old nor new";
    const bool kept = std::filesystem::exists(orig);
    if (kept) {
      ASSERT_EQ(test::ReadFileBytes(orig), original) << "the kept original is not whole";
    }
    // The order the save must keep: the original is put aside before the new file takes its place,
    // so a changed file without a kept original is an error at whatever moment the signal came.
    ASSERT_TRUE(now == original || kept) << "saved without keeping the original";
    // Interrupted, it says what became of each file (a signal before the handlers were set
    // up, while the program was starting, leaves no word and no change).
    const auto said = test::ReadFileBytes(pictures.File("err"));
    const std::string err(said.begin(), said.end());
    if (status != 0 && !err.empty()) {
      EXPECT_NE(err.find(firmware + (now == original ? ": interrupted, the file is as it was\n"
                                                     : ": interrupted; the file was saved\n")),
                std::string::npos)
          << err;
      EXPECT_NE(err.find(orig + (kept ? ": interrupted; the file was saved\n"
                                      : ": interrupted, not written\n")),
                std::string::npos)
          << err;
    }
    if (status != 0) {
      // Silence is allowed only when nothing has happened yet: the file unchanged and no original
      // kept.
      ASSERT_TRUE(!err.empty() || (now == original && !kept)) << err;
    }
    std::vector<std::string> expected{"resource.bin"};
    if (kept) expected.push_back("resource.bin.orig");
    ASSERT_EQ(dir.Entries(), expected) << "after signal " << sig;
  }
  // Printed and not checked, because the numbers depend on timing; they show whether the signals
  // hit the work at all.
  std::printf("%d of 60 imports interrupted, %d saved\n", interrupted, changedFiles);
  // SIGKILL: what a dead process leaves, the next save removes.
  int leftovers = 0;
  // SIGKILL cannot be caught, so no cleaning up is asked for here, only that the file is whole. It
  // is not reset between rounds: once an import got through, later ones write the same picture
  // again.
  for (int i = 0; i < 100; ++i) {
    const pid_t child = Start({"import", firmware, "boot=" + bmp});
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    kill(child, SIGKILL);
    Wait(child);
    const auto now = test::ReadFileBytes(firmware);
    ASSERT_TRUE(now == original || now == changed.bytes) << "the file is neither old nor new";
    const auto entries = dir.Entries();
    // The comparison binds before the +=, so a round adds at most one however many temporary files
    // it finds.
    leftovers += std::count_if(entries.begin(), entries.end(), [](const std::string& name) {
                   return name.rfind(".~qv", 0) == 0;
                 }) > 0;
  }
  std::printf("a killed import left a temporary file %d times of 100\n", leftovers);
  std::filesystem::remove(orig);
  // One import left alone has to clear away what the killed ones left; the listing after it shows
  // that only the file and its kept original remain.
  EXPECT_EQ(Wait(Start({"import", firmware, "boot=" + bmp})), 0);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"resource.bin", "resource.bin.orig"}));
  EXPECT_EQ(test::ReadFileBytes(firmware), changed.bytes);
}

TEST_F(Cli, TwoImportsAtOnceNeverLoseAChange) {
  test::ScratchDir pictures;
  const std::string a = pictures.File("a.bmp"), b = pictures.File("b.bmp");
  test::WriteFileBytes(a, test::BitmapBuilder().FromFrame(test::PatternFrame(1)).Bytes());
  test::WriteFileBytes(b, test::BitmapBuilder().FromFrame(test::PatternFrame(2)).Bytes());
  int bothApplied = 0, oneRefused = 0;
  for (int i = 0; i < 20; ++i) {
    test::WriteFileBytes(firmware, original);
    // Both are started before either is waited for, and they change different slots, so a save
    // that worked from an outdated copy would wipe out the other's picture.
    const pid_t first = Start({"import", firmware, "boot=" + a});
    const pid_t second = Start({"import", firmware, "quit-8=" + b});
    const int s1 = Wait(first), s2 = Wait(second);
    auto image = LoadFirmware(firmware);
    ASSERT_TRUE(image);
    const bool hasA = ReadFrame(*image, test::SLOT_ROWS[0]) == test::PatternFrame(1);
    const bool hasB = ReadFrame(*image, test::SLOT_ROWS[14]) == test::PatternFrame(2);
    // A change reported as saved is in the file.
    ASSERT_TRUE(s1 == 0 || s1 == 1) << s1;
    ASSERT_TRUE(s2 == 0 || s2 == 1) << s2;
    // The picture is there exactly when its import reported success. A lost change would show as
    // status 0 with the picture missing.
    EXPECT_EQ(hasA, s1 == 0) << "run " << i;
    EXPECT_EQ(hasB, s2 == 0) << "run " << i;
    bothApplied += s1 == 0 && s2 == 0;
    // Both statuses are 0 or 1 by now, so unequal means that exactly one was refused. Which
    // outcome comes up is a matter of timing, so the counts are only printed.
    oneRefused += s1 != s2;
  }
  std::printf("both applied %d times, one refused %d times\n", bothApplied, oneRefused);
}

}  // namespace
