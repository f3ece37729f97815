// The effects' frames against frames worked out by hand: where scrolled words and a slid
// picture are on each frame, which letters are typed, how many pixels a fade lights, the
// zoom's extent, and what is refused.
#include "picture/frame_effects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::vector<PackedFrame> Made(const EffectRequest& request, const EffectSource& source,
                              FrameGroup animation, TextOptions text = {.font = "5x7"}) {
  std::string why;
  auto frames = test::Said(MakeEffect(request, source, text, animation), why);
  EXPECT_TRUE(frames) << why;
  return frames.value_or(std::vector<PackedFrame>{});
}

// Words drawn with their first line's top at y, starting at x, cut where they pass the
// frame's edge: where an effect's frame must have put them.
PackedFrame Placed(const std::string& words, int x, int y) {
  auto f = DrawText(
      {}, words,
      {.font = "5x7", .align = TextAlign::LEFT, .placed = true, .x = x, .y = y, .pastEdges = true});
  EXPECT_TRUE(f) << f.reason();
  return f.value_or(PackedFrame{});
}

PackedFrame Lit() {
  PackedFrame f;
  f.fill(0xFF);
  return f;
}

// The lit pixels' box: x0, y0, x1, y1 (inclusive).
std::array<int, 4> Box(const PackedFrame& f) {
  std::array<int, 4> b{FRAME_WIDTH, FRAME_HEIGHT, -1, -1};
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x)
      if (FramePixel(f, x, y))
        b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
  return b;
}

// "HI" in 5 x 7, centred, has its cells from column 27 and row 20; its ink is columns 27 to
// 35 and rows 20 to 25. Wholly out past the left edge it has moved 36 columns, past the
// right 64 - 27 = 37, past the top 26 rows, past the bottom 48 - 20 = 28.
// Through, the words rest on frame (n - 1) / 2, come in over the frames before it (3 of 4
// the way out, then 2, then 1, for quit's eight) and leave over those after it (1 to 4
// fifths of the way out). In: 5 of 6 the way out to none; out: none to 7 of 8. Each
// distance is rounded half up.
TEST(FrameEffects, ScrolledWordsAreWhereWorkedOutOnEachFrame) {
  const struct {
    EffectDirection direction;
    EffectSpan span;
    FrameGroup animation;
    std::vector<int> dx, dy;
  } cases[] = {
      // 37 x 3/4 = 27.75, x 2/4 = 18.5, x 1/4 = 9.25; 36 x 1/5 = 7.2, 14.4, 21.6, 28.8.
      {EffectDirection::LEFT,
       EffectSpan::THROUGH,
       FrameGroup::QUIT,
       {28, 19, 9, 0, -7, -14, -22, -29},
       {0, 0, 0, 0, 0, 0, 0, 0}},
      // 36 x 5/6 = 30, 24, 18, 12, 6, 0: from the left edge.
      {EffectDirection::RIGHT,
       EffectSpan::IN,
       FrameGroup::START,
       {-30, -24, -18, -12, -6, 0},
       {0, 0, 0, 0, 0, 0}},
      // 26 x k/8: 0, 3.25, 6.5, 9.75, 13, 16.25, 19.5, 22.75.
      {EffectDirection::UP,
       EffectSpan::OUT,
       FrameGroup::QUIT,
       {0, 0, 0, 0, 0, 0, 0, 0},
       {0, -3, -7, -10, -13, -16, -20, -23}},
      // No span given: in, for start. From the top: 26 x 5/6 = 21.67, 17.33, 13, 8.67, 4.33.
      {EffectDirection::DOWN,
       EffectSpan::AUTO,
       FrameGroup::START,
       {0, 0, 0, 0, 0, 0},
       {-22, -17, -13, -9, -4, 0}},
      // No span given: out, for quit. Past the bottom: 28 x k/8 = 3.5, 7, 10.5, 14, ...
      {EffectDirection::DOWN,
       EffectSpan::AUTO,
       FrameGroup::QUIT,
       {0, 0, 0, 0, 0, 0, 0, 0},
       {0, 4, 7, 11, 14, 18, 21, 25}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "direction " << static_cast<int>(c.direction) << ", span "
                                    << static_cast<int>(c.span));
    const auto frames = Made({.kind = EffectKind::SCROLL, .direction = c.direction, .span = c.span},
                             {.words = "HI"}, c.animation);
    ASSERT_EQ(frames.size(), c.dx.size());
    for (size_t k = 0; k < frames.size(); ++k)
      EXPECT_EQ(frames[k], Placed("HI", 27 + c.dx[k], 20 + c.dy[k])) << "frame " << k + 1;
  }
}

// A picture slides as words scroll: a lit square of 8 at columns 28 to 35 and rows 20 to 27,
// slid out to the right over start's six frames, goes 36 x k/6 columns.
TEST(FrameEffects, SlidPictureMovesByItsInk) {
  PackedFrame square{};
  for (int y = 20; y < 28; ++y)
    for (int x = 28; x < 36; ++x) SetFramePixel(square, x, y, true);
  const auto frames = Made(
      {.kind = EffectKind::SLIDE, .direction = EffectDirection::RIGHT, .span = EffectSpan::OUT},
      {.picture = square}, FrameGroup::START);
  ASSERT_EQ(frames.size(), 6u);
  const int left[] = {28, 34, 40, 46, 52, 58};
  for (size_t k = 0; k < 6; ++k) {
    const int right = std::min(left[k] + 7, FRAME_WIDTH - 1);
    EXPECT_EQ(Box(frames[k]), (std::array<int, 4>{left[k], 20, right, 27})) << "frame " << k + 1;
    EXPECT_EQ(LitPixels(frames[k]), (right - left[k] + 1) * 8);
  }
}

// Typed a letter at a time, five letters over six frames show ceil(5 x k / 6): 1, 2, 3, 4,
// 5, 5, each where it is in the whole words ("Hi you" in 5 x 7: 30 wide, from column 17);
// a word at a time taken back over quit's eight, three words show ceil(3 x (8 - k) / 8); the
// cursor is the underscore in the next letter's cell.
TEST(FrameEffects, TypedLettersAndWordsAreThoseWorkedOut) {
  const struct {
    std::string words;
    EffectRequest request;
    FrameGroup animation;
    int left;
    std::vector<std::string> shown;
  } cases[] = {
      {"Hi you",
       {.kind = EffectKind::TYPE},
       FrameGroup::START,
       17,
       {"H", "Hi", "Hi y", "Hi yo", "Hi you", "Hi you"}},
      {"one two six",
       {.kind = EffectKind::TYPE, .span = EffectSpan::OUT, .byWord = true},
       FrameGroup::QUIT,
       4,
       {"one two six", "one two six", "one two six", "one two", "one two", "one two", "one",
        "one"}},
      {"ab",
       {.kind = EffectKind::TYPE, .cursor = true},
       FrameGroup::START,
       27,
       {"a_", "a_", "a_", "ab_", "ab_", "ab_"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    const auto frames = Made(c.request, {.words = c.words}, c.animation);
    ASSERT_EQ(frames.size(), c.shown.size());
    for (size_t k = 0; k < frames.size(); ++k)
      EXPECT_EQ(frames[k], Placed(c.shown[k], c.left, 20)) << "frame " << k + 1;
  }
}

// A dissolve's order takes each of the 3,072 pixels once.
TEST(FrameEffects, DissolveRanksEveryPixelOnce) {
  std::set<int> ranks;
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x) ranks.insert(DissolveRank(x, y));
  EXPECT_EQ(ranks.size(), 3072u);
  EXPECT_EQ(*ranks.begin(), 0);
  EXPECT_EQ(*ranks.rbegin(), 3071);
}

// A lit frame faded in over start's six frames lights 512 more pixels a frame; out over
// quit's eight, 384 fewer from all of them; through, in over three and out over three. A
// picture faded in only ever lights its own pixels, keeps lit what it has lit, and ends
// whole; faded out, it never lights a pixel again once dark.
TEST(FrameEffects, FadeLightsCountsWorkedOutAndNoPixelComesAndGoes) {
  const struct {
    EffectSpan span;
    FrameGroup animation;
    std::vector<int> lit;
  } cases[] = {
      {EffectSpan::IN, FrameGroup::START, {512, 1024, 1536, 2048, 2560, 3072}},
      {EffectSpan::AUTO, FrameGroup::QUIT, {3072, 2688, 2304, 1920, 1536, 1152, 768, 384}},
      // Whole on the third frame; out over the three after it: 3/4, 2/4, 1/4 of the pixels.
      {EffectSpan::THROUGH, FrameGroup::START, {1024, 2048, 3072, 2304, 1536, 768}},
  };
  for (const auto& c : cases) {
    const auto frames =
        Made({.kind = EffectKind::FADE, .span = c.span}, {.picture = Lit()}, c.animation);
    std::vector<int> lit;
    for (const PackedFrame& f : frames) lit.push_back(LitPixels(f));
    EXPECT_EQ(lit, c.lit);
  }
  const PackedFrame picture = test::PatternFrame(7);
  for (const EffectSpan span : {EffectSpan::IN, EffectSpan::OUT}) {
    const auto frames =
        Made({.kind = EffectKind::FADE, .span = span}, {.picture = picture}, FrameGroup::QUIT);
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames[span == EffectSpan::IN ? 7 : 0], picture);
    for (size_t k = 0; k + 1 < frames.size(); ++k) {
      // The earlier frame of the two in the order of the fade's light: in, k before k + 1.
      const PackedFrame& less = span == EffectSpan::IN ? frames[k] : frames[k + 1];
      const PackedFrame& more = span == EffectSpan::IN ? frames[k + 1] : frames[k];
      EXPECT_LT(LitPixels(less), LitPixels(more)) << "frame " << k + 1;
      for (int y = 0; y < FRAME_HEIGHT; ++y)
        for (int x = 0; x < FRAME_WIDTH; ++x) {
          if (FramePixel(less, x, y)) {
            EXPECT_TRUE(FramePixel(more, x, y)) << x << "," << y;
          }
          if (FramePixel(more, x, y)) {
            EXPECT_TRUE(FramePixel(picture, x, y)) << x << "," << y;
          }
        }
    }
  }
}

// A lit frame zoomed in over start's six frames is 1/6, 2/6, ... of its size about the
// middle (32, 24). At 1/6 a frame pixel x covers the picture's columns 6x - 160 to 6x - 154,
// so columns 26 to 37 and rows 20 to 27 reach it; at 2/6, 21 to 42 and 16 to 31; at 3/6,
// 16 to 47 and 12 to 35.
TEST(FrameEffects, ZoomGrowsAndShrinksAboutTheMiddle) {
  const auto in = Made({.kind = EffectKind::ZOOM, .span = EffectSpan::IN}, {.picture = Lit()},
                       FrameGroup::START);
  ASSERT_EQ(in.size(), 6u);
  EXPECT_EQ(Box(in[0]), (std::array<int, 4>{26, 20, 37, 27}));
  EXPECT_EQ(LitPixels(in[0]), 12 * 8);
  EXPECT_EQ(Box(in[1]), (std::array<int, 4>{21, 16, 42, 31}));
  EXPECT_EQ(LitPixels(in[1]), 22 * 16);
  EXPECT_EQ(Box(in[2]), (std::array<int, 4>{16, 12, 47, 35}));
  EXPECT_EQ(LitPixels(in[2]), 32 * 24);
  EXPECT_EQ(in[5], Lit());
  // Out is in played backwards, for the same count of frames.
  const auto out = Made({.kind = EffectKind::ZOOM, .span = EffectSpan::OUT}, {.picture = Lit()},
                        FrameGroup::START);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], Lit());
  EXPECT_EQ(Box(out[5]), Box(in[0]));
}

// Carried, the first frame is one picture and the last the other, and each pixel that
// differs changes once: in, the picture into the animation's own last frame; out, its own
// first frame (here lit) into the picture (dark) over quit's eight, 3072 x k / 7 gone by
// frame k.
TEST(FrameEffects, CarryGoesFromOnePictureToTheOtherChangingEachPixelOnce) {
  const PackedFrame logo = test::PatternFrame(3), own = test::PatternFrame(4);
  // In: into the animation's own last frame, its first not looked at.
  const auto in = Made({.kind = EffectKind::CARRY, .span = EffectSpan::IN},
                       {.picture = logo, .first = Lit(), .last = own}, FrameGroup::START);
  ASSERT_EQ(in.size(), 6u);
  EXPECT_EQ(in.front(), logo);
  EXPECT_EQ(in.back(), own);
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x) {
      int changes = 0;
      for (size_t k = 0; k + 1 < in.size(); ++k)
        changes += FramePixel(in[k], x, y) != FramePixel(in[k + 1], x, y);
      EXPECT_EQ(changes, FramePixel(logo, x, y) != FramePixel(own, x, y) ? 1 : 0);
    }
  const auto out = Made({.kind = EffectKind::CARRY}, {.picture = {}, .first = Lit(), .last = own},
                        FrameGroup::QUIT);
  std::vector<int> lit;
  for (const PackedFrame& f : out) lit.push_back(LitPixels(f));
  // 3072 x k / 7 rounded: 439 (438.86), 878 (877.71), 1317 (1316.57), 1755 (1755.43), ...
  EXPECT_EQ(lit, (std::vector<int>{3072, 2633, 2194, 1755, 1317, 878, 439, 0}));
}

// What cannot be done is refused with its cause.
TEST(FrameEffects, RefusesWhatCannotBeDone) {
  const struct {
    EffectRequest request;
    EffectSource source;
    FrameGroup animation;
    TextOptions text;
    std::string said;
  } cases[] = {
      // Twelve 5-pixel columns fit the frame: a word of 13 letters fits no font, and the
      // words are shown whole on one frame of any span.
      {{.kind = EffectKind::SCROLL, .span = EffectSpan::THROUGH},
       {.words = "Anticipations"},
       FrameGroup::QUIT,
       {.font = "5x7"},
       "shown whole on one frame: the word \"Anticipations\" has 13 characters, and a line of "
       "5x7 holds 12: no font's line holds it"},
      {{.kind = EffectKind::SCROLL},
       {.words = "Wonderful"},
       FrameGroup::QUIT,
       {.font = "9x15"},
       "a font whose line holds it: 5x7 (12), 5x8 (12), 6x9 (10), 6x10 (10), 6x12 (10), 6x13 "
       "(10), 7x13 (9), 7x14 (9)"},
      {{.kind = EffectKind::TYPE},
       {.words = "Anticipations"},
       FrameGroup::START,
       {},
       "shown whole on the last frame: the word"},
      {{.kind = EffectKind::FADE},
       {.picture = Lit()},
       FrameGroup::BOOT,
       {},
       "fade: fills an animation (start or quit), not one picture"},
      {{.kind = EffectKind::SLIDE}, {}, FrameGroup::START, {}, "slide: nothing lit to move"},
      {{.kind = EffectKind::CARRY, .span = EffectSpan::THROUGH},
       {},
       FrameGroup::START,
       {},
       "carry: goes in or out, not through"},
  };
  for (const auto& c : cases) {
    auto made = MakeEffect(c.request, c.source, c.text, c.animation);
    ASSERT_FALSE(made) << c.said;
    EXPECT_NE(made.reason().find(c.said), std::string::npos) << made.reason();
  }
}

// The names and words of an effect: NAME-in: is NAME: with --in, a later word wins, and an
// option the effect does not read, or a value it does not take, is refused by name; the
// words of a request give it back.
TEST(FrameEffects, NamesAndWordsMakeTheRequest) {
  auto fade = EffectRequestOf("fade-in", {});
  ASSERT_TRUE(fade);
  EXPECT_EQ(fade->kind, EffectKind::FADE);
  EXPECT_EQ(fade->span, EffectSpan::IN);
  const EffectWord later[] = {{"span", "through"}};
  EXPECT_EQ(EffectRequestOf("scroll-out", later)->span, EffectSpan::THROUGH);
  EXPECT_FALSE(EffectByName("scroll-sideways"));
  EXPECT_FALSE(EffectByName("text"));
  const struct {
    std::string name;
    std::vector<EffectWord> words;
    std::string said;
  } refused[] = {
      {"fade", {{"direction", "up"}}, "fade: takes no direction (--direction left|right|up|down)"},
      {"scroll", {{"direction", "sideways"}}, "direction takes left|right|up|down, not sideways"},
      {"zoom", {{"cursor", "yes"}}, "zoom: takes no cursor"},
      {"spin", {}, "no effect is named spin"},
  };
  for (const auto& c : refused) {
    auto r = EffectRequestOf(c.name, c.words);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.reason().find(c.said), std::string::npos) << r.reason();
  }
  const EffectRequest typed = {
      .kind = EffectKind::TYPE, .span = EffectSpan::OUT, .byWord = true, .cursor = true};
  auto back = EffectRequestOf(EffectNameOf(typed), EffectWordsOf(typed));
  ASSERT_TRUE(back);
  EXPECT_EQ(EffectWordsOf(*back).size(), 3u);
  EXPECT_TRUE(back->byWord && back->cursor && back->span == EffectSpan::OUT);
  // The command line's flags are the table's.
  EXPECT_EQ(EffectWordOfFlag("--through", std::nullopt)->value, "through");
  EXPECT_EQ(EffectWordOfFlag("--direction", "up")->name, "direction");
  EXPECT_FALSE(EffectWordOfFlag("--in", "yes"));
}

}  // namespace
