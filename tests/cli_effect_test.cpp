// The command line's effects: every effect of the core's table imported into the slots,
// through the slot writer's marker rule, as the core makes its frames; their options picture
// by picture; what is refused and what is warned of.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "cli_fixture.h"
#include "firmware/frame_slots.h"
#include "picture/frame_effects.h"
#include "sheet/animation_gif.h"
#include "test_support.h"

namespace {

using test::Cli;
using test::Result;

class Effects : public Cli {
 protected:
  std::vector<PackedFrame> Animation(FrameGroup group) {
    const FirmwareImage image{test::ReadFileBytes(firmware), ""};
    std::vector<PackedFrame> frames;
    const GroupRows rows = RowsOf(group);
    for (size_t r = rows.first; r < rows.first + rows.count; ++r)
      frames.push_back(ReadFrame(image, test::SLOT_ROWS[r]));
    return frames;
  }
  PackedFrame Own(size_t row) {
    return ReadFrame(FirmwareImage{original, ""}, test::SLOT_ROWS[row]);
  }
  static std::vector<PackedFrame> Expected(const EffectRequest& request, const EffectSource& source,
                                           FrameGroup group, TextOptions text = {}) {
    auto frames = MakeEffect(request, source, text, group);
    EXPECT_TRUE(frames) << frames.reason();
    return frames.value_or(std::vector<PackedFrame>{});
  }
};

// A 20 x 12 lit block in the middle of the frame: a picture that reads.
PackedFrame Block() {
  PackedFrame f{};
  for (int y = 18; y < 30; ++y)
    for (int x = 22; x < 42; ++x) SetFramePixel(f, x, y, true);
  return f;
}

// Each effect of the core's table, as the command line writes it, fills its animation in
// the firmware with the frames the core makes of it (the quit animation's slots hold marker
// pairs: each frame is read back past them).
TEST_F(Effects, EveryEffectOfTheTableFillsItsAnimationAsTheCoreMakesIt) {
  const std::string block = Bitmap("block.bmp", Block());
  const struct {
    const char* name;
    std::string args;
    FrameGroup group;
    EffectRequest request;
    EffectSource source;
    TextOptions text = {};
  } cases[] = {
      {"scroll",
       "quit=scroll:'Bye Jane' --direction left --through",
       FrameGroup::QUIT,
       {.kind = EffectKind::SCROLL, .span = EffectSpan::THROUGH},
       {.words = "Bye Jane"}},
      {"scroll",
       "start=scroll-in:Hi --direction up --font 9x15",
       FrameGroup::START,
       {.kind = EffectKind::SCROLL, .direction = EffectDirection::UP, .span = EffectSpan::IN},
       {.words = "Hi"},
       {.font = "9x15"}},
      {"type",
       "start=type:'Hello you' --by word --cursor",
       FrameGroup::START,
       {.kind = EffectKind::TYPE, .byWord = true, .cursor = true},
       {.words = "Hello you"}},
      {"fade",
       "start=fade-in:" + block,
       FrameGroup::START,
       {.kind = EffectKind::FADE, .span = EffectSpan::IN},
       {.picture = Block()}},
      {"fade",
       "quit=fade-out:boot",
       FrameGroup::QUIT,
       {.kind = EffectKind::FADE, .span = EffectSpan::OUT},
       {.picture = Own(0)}},
      {"slide",
       "quit=slide:" + block + " --direction down --through",
       FrameGroup::QUIT,
       {.kind = EffectKind::SLIDE, .direction = EffectDirection::DOWN, .span = EffectSpan::THROUGH},
       {.picture = Block()}},
      {"zoom",
       "start=zoom:text:Hi --font 5x7",
       FrameGroup::START,
       {.kind = EffectKind::ZOOM},
       {.picture = *DrawText({}, "Hi", {.font = "5x7"})}},
      {"carry",
       "start=carry:boot",
       FrameGroup::START,
       {.kind = EffectKind::CARRY, .span = EffectSpan::IN},
       {.picture = Own(0), .first = Own(1), .last = Own(6)}},
      {"carry",
       "quit=carry:dark",
       FrameGroup::QUIT,
       {.kind = EffectKind::CARRY, .span = EffectSpan::OUT},
       {.picture = {}, .first = Own(7), .last = Own(14)}},
  };
  std::set<std::string> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    test::WriteFileBytes(firmware, original);
    const Result r = Run("import " + firmware + " " + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Animation(c.group), Expected(c.request, c.source, c.group, c.text));
    covered.insert(c.name);
  }
  for (const EffectInfo& e : ::Effects()) EXPECT_TRUE(covered.count(e.name)) << e.name;
}

// Effect options go with their pictures as conversion options do: before the first for all,
// after a picture (the last one too) for that one alone.
TEST_F(Effects, OptionsGoWithTheirPicture) {
  ASSERT_EQ(Run("import " + firmware +
                " --through start=scroll:Hi --direction up quit=scroll:Hi --direction down")
                .status,
            0);
  EXPECT_EQ(Animation(FrameGroup::START), Expected({.kind = EffectKind::SCROLL,
                                                    .direction = EffectDirection::UP,
                                                    .span = EffectSpan::THROUGH},
                                                   {.words = "Hi"}, FrameGroup::START));
  EXPECT_EQ(Animation(FrameGroup::QUIT), Expected({.kind = EffectKind::SCROLL,
                                                   .direction = EffectDirection::DOWN,
                                                   .span = EffectSpan::THROUGH},
                                                  {.words = "Hi"}, FrameGroup::QUIT));
  // After the last picture, that one's own: the start animation keeps its defaults.
  ASSERT_EQ(Run("import " + firmware + " start=scroll:Ho quit=scroll:Hi --direction up").status, 0);
  EXPECT_EQ(Animation(FrameGroup::START),
            Expected({.kind = EffectKind::SCROLL}, {.words = "Ho"}, FrameGroup::START));
  EXPECT_EQ(Animation(FrameGroup::QUIT),
            Expected({.kind = EffectKind::SCROLL, .direction = EffectDirection::UP},
                     {.words = "Hi"}, FrameGroup::QUIT));
}

TEST_F(Effects, WhatCannotBeDoneIsRefusedWithItsCause) {
  ExpectImportsRefused({
      {"boot=scroll:Hi", 2, "scroll: fills an animation, start= or quit=, not boot"},
      {"start-2=fade-in:boot", 2, "fade-in: fills an animation, start= or quit=, not start-2"},
      {"quit=scroll:", 2, "scroll: needs what it is made from"},
      {"quit=fade:boot --direction up", 2, "fade: takes no direction"},
      {"quit=scroll:Hi --direction sideways", 2, "direction takes left|right|up|down"},
      {"quit=carry:boot --through", 2, "carry: goes in or out, not through"},
      {"boot=text:Hi --cursor", 2, "--cursor is an effect's option, and boot=text:Hi is no effect"},
      {"--cursor boot=text:Hi", 2, "--cursor is an effect's option, and no picture is an effect"},
      {"boot=text:Hi --by word quit=scroll:Hi", 2,
       "--by is an effect's option, and boot=text:Hi is no effect"},
      {"quit=scroll:Hi --by word", 2, "scroll: takes no by"},
      {"quit=scroll:Anticipations", 1,
       "shown whole on one frame: the word \"Anticipations\" has 13 characters"},
      {"quit=scroll:Hi --text Yo", 1, "--text draws words over a picture"},
      {"quit=fade:missing.png", 1, "missing.png"},
  });
}

// A picture that comes out all but dark is warned of once, not once a frame; the frames an
// effect makes dark (a fade's first, a scroll's last) are not warned of.
TEST_F(Effects, APictureAllButDarkIsWarnedOfOnceAndTheEffectsDarkFramesNot) {
  PackedFrame dot{};
  SetFramePixel(dot, 30, 20, true);
  const Result faint = Run("import " + firmware + " quit=fade-in:" + Bitmap("dot.bmp", dot));
  ASSERT_EQ(faint.status, 0) << faint.err;
  size_t warnings = 0;
  for (size_t at = 0; (at = faint.err.find("warning", at)) != std::string::npos; ++at) ++warnings;
  EXPECT_EQ(warnings, 1u) << faint.err;
  EXPECT_NE(faint.err.find("nearly wholly dark"), std::string::npos) << faint.err;
  const Result fine = Run("import " + firmware + " start=fade-in:boot quit=scroll:Hi --out");
  ASSERT_EQ(fine.status, 0) << fine.err;
  EXPECT_EQ(fine.err, "");
}

// giflib's reading of a GIF in memory: each frame's pixels as lit (the preview's lit
// colour) or not, its delay, and whether it loops.
struct ReadGif {
  int width = 0, height = 0;
  std::vector<std::vector<bool>> frames;
  std::vector<int> delays;
  bool loops = false;
};
ReadGif GiflibRead(const std::vector<uint8_t>& bytes) {
  struct Source {
    const std::vector<uint8_t>* bytes;
    size_t at;
  } source{&bytes, 0};
  const auto read = [](GifFileType* gif, GifByteType* into, int n) {
    auto* s = static_cast<Source*>(gif->UserData);
    const size_t take = std::min(static_cast<size_t>(n), s->bytes->size() - s->at);
    std::memcpy(into, s->bytes->data() + s->at, take);
    s->at += take;
    return static_cast<int>(take);
  };
  int error = 0;
  GifFileType* gif = DGifOpen(&source, read, &error);
  ReadGif out;
  if (!gif) return out;
  if (DGifSlurp(gif) == GIF_OK) {
    out.width = gif->SWidth;
    out.height = gif->SHeight;
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& image = gif->SavedImages[i];
      const ColorMapObject* map =
          image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
      std::vector<bool> lit;
      for (int p = 0; p < image.ImageDesc.Width * image.ImageDesc.Height; ++p) {
        const GifColorType& c = map->Colors[image.RasterBits[p]];
        lit.push_back(c.Red == PREVIEW_LIT.red && c.Green == PREVIEW_LIT.green &&
                      c.Blue == PREVIEW_LIT.blue);
      }
      out.frames.push_back(lit);
      GraphicsControlBlock gcb;
      out.delays.push_back(DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK ? gcb.DelayTime : -1);
      for (int e = 0; e < image.ExtensionBlockCount; ++e)
        if (image.ExtensionBlocks[e].ByteCount == 11 &&
            std::memcmp(image.ExtensionBlocks[e].Bytes, "NETSCAPE2.0", 11) == 0)
          out.loops = true;
    }
    for (int e = 0; e < gif->ExtensionBlockCount; ++e)
      if (gif->ExtensionBlocks[e].ByteCount == 11 &&
          std::memcmp(gif->ExtensionBlocks[e].Bytes, "NETSCAPE2.0", 11) == 0)
        out.loops = true;
  }
  DGifCloseFile(gif, &error);
  return out;
}

// The GIF writer's frames as giflib reads them: each frame pixel a scale x scale square of
// the lit colour or of dark, every frame shown 100 ms, looping. At scale 8 a pattern of
// pixels fills the LZW table many times over: the writer clears it as a reader expects.
TEST(AnimationGif, GiflibReadsBackEachFrameAtThePlayersPace) {
  for (const int scale : {1, 3, 8}) {
    SCOPED_TRACE(scale);
    std::vector<PackedFrame> frames = {test::PatternFrame(1), {}, test::PatternFrame(2)};
    frames[1].fill(0xFF);
    const ReadGif gif = GiflibRead(AnimationGif(frames, scale));
    ASSERT_EQ(gif.frames.size(), frames.size());
    EXPECT_EQ(gif.width, 64 * scale);
    EXPECT_EQ(gif.height, 48 * scale);
    EXPECT_TRUE(gif.loops);
    for (size_t k = 0; k < frames.size(); ++k) {
      EXPECT_EQ(gif.delays[k], 10);
      int wrong = 0;
      for (int y = 0; y < gif.height; ++y)
        for (int x = 0; x < gif.width; ++x)
          wrong += gif.frames[k][static_cast<size_t>(y * gif.width + x)] !=
                   FramePixel(frames[k], x / scale, y / scale);
      EXPECT_EQ(wrong, 0) << "frame " << k + 1;
    }
  }
  EXPECT_TRUE(AnimationGif({}, 0).empty());
  EXPECT_TRUE(AnimationGif({}, 9).empty());
}

// convert's OUT.gif of an effect, and import --gifs of the result, are read back by import
// to the very frames they show.
TEST_F(Effects, PreviewGifsImportBackToTheSameFrames) {
  const std::string bye = dir.File("bye.gif");
  const auto scrolled = Expected({.kind = EffectKind::SCROLL, .span = EffectSpan::THROUGH},
                                 {.words = "Bye Jane"}, FrameGroup::QUIT);
  for (const char* scale : {"", " --scale 2"}) {
    SCOPED_TRACE(scale);
    test::WriteFileBytes(firmware, original);
    const Result made = Run("convert \"quit=scroll:Bye Jane\" --through " + bye + scale);
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(Run("import " + firmware + " quit=" + bye).status, 0);
    EXPECT_EQ(Animation(FrameGroup::QUIT), scrolled);
  }

  test::WriteFileBytes(firmware, original);
  const std::string gifs = dir.File("gifs");
  const Result dry =
      Run("import " + firmware + " --dry-run --gifs " + gifs + " start=type:Hey --cursor");
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
  const auto typed =
      Expected({.kind = EffectKind::TYPE, .cursor = true}, {.words = "Hey"}, FrameGroup::START);
  const std::vector<PackedFrame> quitBefore = Animation(FrameGroup::QUIT);
  ASSERT_EQ(
      Run("import " + firmware + " start=" + gifs + "/start.gif quit=" + gifs + "/quit.gif").status,
      0);
  EXPECT_EQ(Animation(FrameGroup::START), typed);
  EXPECT_EQ(Animation(FrameGroup::QUIT), quitBefore);
  for (const char* bad : {"--scale 0", "--scale 9", "--scale=x"})
    EXPECT_EQ(Run("convert text:Hi " + dir.File("x.gif") + " " + bad).status, 2) << bad;
  for (const auto& [args, said] : std::vector<std::pair<std::string, std::string>>{
           {"text:Hi x.bmp --scale 2", "--scale is for OUT.png and OUT.gif"},
           {"text:Hi x.bmp --through", "--through is an effect's option"},
           // An effect or an animation to a still picture: words, not a file's name.
           {"scroll:Hi x.png",
            "scroll: fills an animation, which OUT.gif shows: write start=scroll:Hi or "
            "quit=scroll:Hi and OUT.gif"},
           {"fade-in:logo.png x.bmp", "fade-in: fills an animation, which OUT.gif shows"},
           {"start=fade-in:logo.png x.png",
            "start=fade-in:logo.png is a whole animation, which OUT.gif shows"},
           {"quit=a.gif,b.gif x.bmp", "quit=a.gif,b.gif is a whole animation"}}) {
    const Result r = Run("convert " + args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  }
  // A name that is its ending alone is a name as any other, here as in a folder.
  for (const char* name : {".gif", ".png", ".bmp"}) {
    std::filesystem::remove(dir.File(name));
    const Result r =
        Run(std::string("convert text:Hi ") + name, "cd " + dir.path().string() + " &&");
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir.File(name))) << name;
  }
  const Result oneFrame = Run("convert scroll:Hi " + dir.File("x.gif"));
  EXPECT_EQ(oneFrame.status, 2);
  EXPECT_NE(
      oneFrame.err.find("scroll: fills an animation: write start=scroll:Hi or quit=scroll:Hi"),
      std::string::npos)
      << oneFrame.err;
}

}  // namespace

namespace {

// What only a firmware holds (its own pictures, the animation carry goes into) cannot be
// previewed by convert, which reads none: a usage error, said before any file is read.
TEST_F(Effects, ConvertRefusesWhatOnlyAFirmwareHoldsBeforeReadingAnything) {
  PackedFrame dot{};
  SetFramePixel(dot, 30, 20, true);  // all but dark: a read of it would be warned of
  const std::string faint = Bitmap("faint.bmp", dot), out = dir.File("x.gif");
  const struct {
    std::string picture, says;
  } cases[] = {
      {"start=carry:" + faint,
       "carry: carries between the picture and the animation's own frames, which only import "
       "reads from FIRMWARE\n"},
      {"quit=carry:dark", "carry: carries between the picture and the animation's own frames"},
      {"quit=fade-out:boot",
       "fade-out: boot is a picture of FIRMWARE, which convert reads none of (./boot for a file "
       "of that name)\n"},
      {"start=zoom:311", "zoom: start-2 is a picture of FIRMWARE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    const Result r = Run("convert " + c.picture + " " + out);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("quorvane-cli: " + c.says, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// A folder --gifs makes is taken away again when its first GIF cannot be written: the
// refused command leaves nothing behind. One that was there stays.
TEST_F(Effects, AFolderMadeForTheGifsGoesAgainWhenTheyCannotBeWritten) {
  const std::string made = dir.File("previews"), there = dir.File("there");
  std::filesystem::create_directory(there);
  for (const std::string& folder : {made, there}) {
    SCOPED_TRACE(folder);
    // The start animation's GIF is some 1100 bytes: past a limit of 1024.
    const Result r =
        Run("import " + firmware + " \"quit=scroll:Bye Jane\" --dry-run --gifs " + folder,
            "ulimit -f 1;");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(folder + "/start.gif: cannot be written: writing the new file failed: "
                                  "File too large"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::filesystem::exists(folder), folder == there);
    if (folder == there) {
      EXPECT_TRUE(std::filesystem::is_empty(there));
    }
  }
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
}

}  // namespace

namespace {

// Each frame an effect makes is written by the marker rule, as any picture is: where a slot
// lacks its marker pair, a frame whose bytes would land there as DE DE is refused, and the
// firmware is left as it was. The picture whole and still lands on the frame of its rest:
// through, the start animation's third (start-3); out, the quit animation's first (quit-1), as
// carry in starts from the picture.
TEST_F(Effects, AFrameThatWouldForgeAMarkerPairIsRefusedAsAnyPictureIs) {
  for (const auto& [row, effect] :
       std::vector<std::pair<size_t, std::string>>{{3, "start=fade-through:"},
                                                   {3, "start=zoom:"},  // with --through below
                                                   {7, "quit=slide-out:"},
                                                   {7, "quit=carry-in:"}}) {
    SCOPED_TRACE(effect);
    const FrameSlot& slot = test::SLOT_ROWS[row];
    std::vector<uint8_t> missing = original;
    missing[slot.markerOffset] = 0x00;
    test::WriteFileBytes(firmware, missing);
    PackedFrame forging = Block();
    const size_t at = slot.markerOffset - slot.frameOffset;
    forging[at] = forging[at + 1] = MARKER_BYTE;
    const std::string bmp = Bitmap("forge.bmp", forging);
    const std::string span = effect == "start=zoom:" ? " --through" : "";
    const Result r = Run("import " + firmware + " " + effect + bmp + span);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("refused for " + std::string(slot.name) +
                         ": its bytes would make the firmware's marker pair"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(test::ReadFileBytes(firmware), missing);
    // Where the pair is, the same frame steps over it and reads back as made.
    test::WriteFileBytes(firmware, original);
    EXPECT_EQ(Run("import " + firmware + " " + effect + bmp + span).status, 0);
    EXPECT_EQ(ReadFrame(FirmwareImage{test::ReadFileBytes(firmware), ""}, slot), forging);
  }
}

}  // namespace
