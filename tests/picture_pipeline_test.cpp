// The pipeline from pictures and their request to frames and what to say of them, with
// pictures given as pixels by the test: which rule reads a file, which frames fill the slots,
// each frame's reading and advice, the note, the words over each, and refusals by file.
#include "picture/picture_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bitmap/bitmap_import.h"
#include "firmware/frame_slots.h"
#include "test_support.h"

namespace {

// Pictures of w x h grey pixels, each with its alpha.
struct Pixels {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};
Pixels Flat(int w, int h, uint8_t grey, uint8_t alpha = 255) {
  Pixels p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, grey)};
  for (size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = alpha;
  return p;
}

// A file whose bytes are `bytes` and whose decoding gives `frames` (none: refused, as a
// decoder refuses a file it cannot read), shrunk as the pipeline's hints say; it counts its
// decodings and keeps the hints it was given.
class GivenPicture final : public PictureInput {
 public:
  GivenPicture(std::vector<uint8_t> bytes, std::vector<Pixels> frames)
      : bytes_(std::move(bytes)), frames_(std::move(frames)) {}
  Result<std::vector<uint8_t>> Head(size_t size) override {
    return std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + std::min(size, bytes_.size()));
  }
  Result<std::vector<uint8_t>> Whole() override { return bytes_; }
  Result<size_t> Decode(const PictureSink& sink, const DecodeHints& hints) override {
    ++decoded;
    given = hints;
    if (frames_.empty()) return Refuse("not a picture");
    for (size_t k = 0; k < frames_.size() && k < hints.maxFrames; ++k) {
      const Pixels& p = frames_[k];
      PictureShrinker shrinker(PlanShrink(p.w, p.h, hints.convert));
      for (int y = 0; y < p.h; ++y) shrinker.AddRow(y, &p.rgba[static_cast<size_t>(y) * p.w * 4]);
      if (auto taken = sink(shrinker.Finish()); !taken) return taken.refusal();
    }
    return frames_.size();
  }
  int decoded = 0;
  DecodeHints given;

 private:
  std::vector<uint8_t> bytes_;
  std::vector<Pixels> frames_;
};

std::string Spell(const RequestOption& option, std::string_view value) {
  return option.flag + (value.empty() ? "" : " " + std::string(value));
}

PictureFrames Through(std::vector<GivenPicture*> files, const PictureRequest& request,
                      size_t slots) {
  std::vector<PictureInput*> inputs(files.begin(), files.end());
  return FramesOfPictures(inputs, request, slots, Spell);
}

int Lit(const PackedFrame& f) { return LitPixels(f); }

TEST(PicturePipeline, AnExactBmpGoesByTheDialogsRuleUndecodedUnlessTheRequestChangesIt) {
  // Red: no blue, so dark by the dialog's rule, though light to the eye.
  const std::vector<uint8_t> red = test::BitmapBuilder().Fill(0, 0, 255).Bytes();
  GivenPicture file(red, {Flat(64, 48, 200)});
  PictureRequest request;
  request.overlay = "Hi";
  const PictureFrames byRule = Through({&file}, request, 1);
  ASSERT_TRUE(byRule.refused.empty());
  ASSERT_EQ(byRule.frames.size(), 1u);
  EXPECT_EQ(file.decoded, 0);
  EXPECT_TRUE(byRule.frames[0].reading.dialogRule);
  // The words are drawn over it all the same, and its advice is the dialog rule's.
  EXPECT_EQ(byRule.frames[0].frame, *WithWords(*ParseBitmap(red), request));
  EXPECT_NE(byRule.frames[0].advice.find("counts blue alone"), std::string::npos)
      << byRule.frames[0].advice;
  // A threshold of its own converts the decoded pixels (grey 200: lit whole but the words).
  request.convert.threshold = 100;
  request.convert.dither = PictureDither::NONE;
  const PictureFrames converted = Through({&file}, request, 1);
  EXPECT_EQ(file.decoded, 1);
  EXPECT_FALSE(converted.frames[0].reading.dialogRule);
  EXPECT_GT(Lit(converted.frames[0].frame), 2900);
  EXPECT_EQ(converted.frames[0].advice, "");
}

TEST(PicturePipeline, SlotsAreFilledFromOneFilesFramesOrTheFirstOfEachAndSaidSo) {
  const struct {
    std::vector<size_t> frames;  // each file's frame count
    size_t slots;
    std::vector<std::pair<size_t, size_t>> taken;  // file and frame of each slot
    std::string note;
    size_t maxFrames;  // the frames each file was asked for
  } cases[] = {
      {{3},
       6,
       {{0, 0}, {0, 0}, {0, 1}, {0, 1}, {0, 2}, {0, 2}},
       "3 frames for 6 pictures: frames 1, 1, 2, 2, 3, 3 are used",
       ANIMATION_MAX_FRAMES},
      {{6}, 6, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}, "", ANIMATION_MAX_FRAMES},
      {{3, 2},
       6,
       {{0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 0}},
       "2 frames for 6 pictures: frames 1, 1, 1, 2, 2, 2 are used",
       1},
      // One picture: the first frame, the rest only counted.
      {{4}, 1, {{0, 0}}, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slots);
    std::vector<GivenPicture> files;
    for (size_t n : c.frames) {
      std::vector<Pixels> frames;
      for (size_t k = 0; k < n; ++k) frames.push_back(Flat(32, 24, static_cast<uint8_t>(k * 80)));
      files.emplace_back(std::vector<uint8_t>{'P', 'X'}, frames);
    }
    std::vector<GivenPicture*> given;
    for (GivenPicture& f : files) given.push_back(&f);
    const PictureFrames r = Through(given, {}, c.slots);
    ASSERT_TRUE(r.refused.empty());
    ASSERT_EQ(r.frames.size(), c.slots);
    for (size_t k = 0; k < c.slots; ++k) {
      EXPECT_EQ(r.frames[k].input, c.taken[k].first) << k;
      EXPECT_EQ(r.frames[k].frameOfInput, c.taken[k].second) << k;
      EXPECT_EQ(r.frames[k].reading.count, c.frames[c.taken[k].first]);
    }
    EXPECT_EQ(r.note, c.note);
    for (const GivenPicture& f : files) EXPECT_EQ(f.given.maxFrames, c.maxFrames);
  }
}

TEST(PicturePipeline, EachFrameIsReadAndAdvisedByItsOwnPixels) {
  // A lit frame, then a black one, then one half lit: the second is advised by its own tones
  // (black all over), the first's reading not lent to it.
  Pixels half = Flat(64, 48, 0);
  for (size_t i = 0; i < half.rgba.size() / 2; ++i) half.rgba[i] = 255;
  GivenPicture file({'P', 'X'}, {Flat(64, 48, 255), Flat(64, 48, 0), half});
  PictureRequest request;
  request.convert.dither = PictureDither::NONE;
  const PictureFrames r = Through({&file}, request, 3);
  ASSERT_EQ(r.frames.size(), 3u);
  EXPECT_EQ(Lit(r.frames[0].frame), 3072);
  EXPECT_EQ(Lit(r.frames[1].frame), 0);
  EXPECT_EQ(r.frames[0].reading.choice.lightest, 255);
  EXPECT_EQ(r.frames[1].reading.choice.lightest, 0);
  EXPECT_EQ(r.frames[1].advice,
            "wholly dark, 0 of 3072 pixels lit (it is black all over; for dark-on-light art try "
            "--invert)");
  // The first comes out wholly lit and is said so; the third reads.
  EXPECT_NE(r.frames[0].advice.find("wholly lit"), std::string::npos) << r.frames[0].advice;
  EXPECT_EQ(r.frames[2].advice, "");
}

TEST(PicturePipeline, AFrameOfAnAnimationIsReadAsTheSamePictureAlone) {
  // A dim bar on a transparent field, turning: each frame of the animation is the frame of the
  // still, read the same way.
  constexpr double PI = 3.14159265358979323846;
  std::vector<Pixels> turning;
  for (int step = 0; step < 4; ++step) {
    const double c = std::cos(step * PI / 4), s = std::sin(step * PI / 4);
    Pixels p = Flat(128, 96, 90, 0);
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 128; ++x) {
        const double dx = x + 0.5 - 64, dy = y + 0.5 - 48;
        if (std::abs(dx * c + dy * s) < 40 && std::abs(-dx * s + dy * c) < 8)
          p.rgba[(static_cast<size_t>(y) * 128 + x) * 4 + 3] = 255;
      }
    turning.push_back(p);
  }
  GivenPicture animation({'P', 'X'}, turning);
  const PictureFrames frames = Through({&animation}, {}, 4);
  ASSERT_EQ(frames.frames.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    GivenPicture still({'P', 'X'}, {turning[k]});
    const PictureFrames alone = Through({&still}, {}, 1);
    EXPECT_EQ(frames.frames[k].frame, alone.frames[0].frame);
    EXPECT_EQ(DescribeChoice(frames.frames[k].reading.choice),
              DescribeChoice(alone.frames[0].reading.choice));
    EXPECT_GT(Lit(alone.frames[0].frame), 100);
  }
}

TEST(PicturePipeline, EveryRefusedFileIsNamedAndNoFrameIsGiven) {
  GivenPicture good({'P', 'X'}, {Flat(64, 48, 255)}), bad({'N', 'O'}, {}), worse({'N', 'O'}, {});
  const PictureFrames one = Through({&good, &bad}, {}, 6);
  EXPECT_TRUE(one.frames.empty());
  ASSERT_EQ(one.refused.size(), 1u);
  EXPECT_EQ(one.refused[0].input, 1u);
  EXPECT_EQ(one.refused[0].reason, "not a picture");
  const PictureFrames two = Through({&bad, &good, &worse}, {}, 6);
  ASSERT_EQ(two.refused.size(), 2u);
  EXPECT_EQ(two.refused[0].input, 0u);
  EXPECT_EQ(two.refused[1].input, 2u);
  // Words that do not fit refuse the file they are drawn over.
  PictureRequest request;
  request.overlay = "Alexandrine";
  const PictureFrames worded = Through({&good}, request, 1);
  ASSERT_EQ(worded.refused.size(), 1u);
  EXPECT_EQ(worded.refused[0].reason.rfind("the words over it: the word", 0), 0u)
      << worded.refused[0].reason;
}

TEST(PicturePipeline, AJpegIsAskedForTheResolutionTheZoomedPartNeeds) {
  const struct {
    int zoom, minWidth, minHeight;
  } cases[] = {{100, 128, 96}, {50, 128, 96}, {250, 320, 240}, {801, 1026, 769}};
  for (const auto& c : cases) {
    ConvertOptions options;
    options.place.zoom = c.zoom;
    const DecodeHints hints = DecodeHintsFor(options, 5000);
    EXPECT_EQ(hints.minWidth, c.minWidth) << c.zoom;
    EXPECT_EQ(hints.minHeight, c.minHeight) << c.zoom;
    EXPECT_EQ(hints.maxFrames, ANIMATION_MAX_FRAMES);
  }
}

}  // namespace

namespace {

// Placed wholly out of the frame, an opaque picture is neither read nor called transparent;
// the frame is what each rule makes of nothing: dark, but lit whole by a threshold of 0, which
// lights black too.
TEST(PicturePipeline, APicturePlacedOutOfTheFrameIsSaidToBeAndReadAsNothing) {
  const Pixels white = Flat(64, 48, 255);
  const struct {
    PictureDither dither;
    int threshold, lit;
  } cases[] = {{PictureDither::AUTO, 128, 0},
               {PictureDither::NONE, 128, 0},
               {PictureDither::NONE, 0, 3072},
               {PictureDither::FLOYD_STEINBERG, 128, 0}};
  for (const auto& c : cases) {
    ConvertOptions options;
    options.dither = c.dither;
    options.threshold = c.threshold;
    options.place.x = 64;
    ConvertChoice choice;
    const auto frame = ConvertPicture(white.rgba, 64, 48, options, &choice);
    ASSERT_TRUE(frame);
    EXPECT_EQ(LitPixels(*frame), c.lit) << c.threshold;
    EXPECT_TRUE(choice.outside);
    EXPECT_FALSE(choice.transparent);
    EXPECT_EQ(choice.kind, ConvertChoice::AS_ASKED);
  }
}

}  // namespace
