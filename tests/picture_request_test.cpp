// The picture request: its table read back word for word, the command line's spellings, the
// rule of the dialog's exact BMP for every option, and the words the front ends show.
#include "picture/picture_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "bitmap/bitmap_import.h"
#include "picture/picture_convert.h"
#include "test_support.h"

namespace {

using test::BitmapBuilder;

// The values of an option worth trying: each choice; a number's ends and middle; both ways
// of a switch.
std::vector<std::string> ValuesOf(const RequestOption& o) {
  std::vector<std::string> values;
  if (o.kind == OptionKind::CHOICE)
    for (const OptionChoice& c : o.choices) values.push_back(c.name);
  if (o.kind == OptionKind::SWITCH) values = {"yes", "no"};
  if (o.kind == OptionKind::PAIR) {
    values = {std::to_string(o.min) + "," + std::to_string(o.maxY),
              std::to_string(o.max) + "," + std::to_string(o.minY)};
    if (o.defaultValue.empty()) values.push_back("");
  }
  if (o.kind == OptionKind::WORDS) values = {"Jane Doe", ""};
  if (o.kind == OptionKind::NUMBER)
    for (int n : {o.min, (o.min + o.max) / 2, o.max}) {
      PictureRequest r;
      o.set(r, "", n);
      values.push_back(o.get(r));
    }
  return values;
}

TEST(PictureRequest, EveryValueOfTheTableIsReadBackAsWritten) {
  std::set<std::string> names;
  for (const RequestOption& o : RequestOptions()) {
    EXPECT_TRUE(names.insert(o.name).second) << o.name << " twice";
    EXPECT_EQ(o.defaultValue, o.get(PictureRequest{})) << o.name;
    for (const std::string& value : ValuesOf(o)) {
      const std::vector<OptionWord> words = {{o.name, value}};
      auto request = RequestOf(words);
      ASSERT_TRUE(request) << o.name << "=" << value << ": " << request.reason();
      EXPECT_EQ(o.get(*request), value) << o.name;
    }
  }
  // Every option at once, as the page sends them, gives the request back.
  PictureRequest changed;
  changed.convert.fit = PictureFit::COVER;
  changed.convert.gamma = 250;
  changed.convert.levels = true;
  changed.text.font = "9x15";
  std::vector<OptionWord> every;
  for (const RequestOption& o : RequestOptions()) every.push_back({o.name, o.get(changed)});
  auto again = RequestOf(every);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->convert.fit, PictureFit::COVER);
  EXPECT_EQ(again->convert.gamma, 250);
  EXPECT_TRUE(again->convert.levels);
  EXPECT_EQ(again->text.font, "9x15");
  EXPECT_EQ(again->convert.dither, PictureDither::AUTO) << "the dithering was given";
}

TEST(PictureRequest, ValuesOutsideAnOptionAreRefusedInTheCommandLinesWords) {
  const struct {
    const char* name;
    const char* value;
    const char* reason;
  } cases[] = {
      {"fit", "fill", "--fit takes contain, cover or stretch, not fill"},
      {"dither", "floyd",
       "--dither takes auto, none, floyd-steinberg, atkinson, ordered or blue-noise, not floyd"},
      {"dither", "",
       "--dither takes auto, none, floyd-steinberg, atkinson, ordered or blue-noise, not "},
      {"dither", "-",
       "--dither takes auto, none, floyd-steinberg, atkinson, ordered or blue-noise, not -"},
      {"threshold", "256", "--threshold takes a number from 0 to 255, not 256"},
      {"threshold", "-1", "--threshold takes a number from 0 to 255, not -1"},
      {"threshold", "12x", "--threshold takes a number from 0 to 255, not 12x"},
      {"threshold", "", "--threshold takes a number from 0 to 255, not "},
      // strtol and strtod pass over blanks before a number; a value is the number alone.
      {"threshold", " 12", "--threshold takes a number from 0 to 255, not  12"},
      {"threshold", "\t12", "--threshold takes a number from 0 to 255, not \t12"},
      {"gamma", " 2", "--gamma takes a number from 0.1 to 10, not  2"},
      {"contrast", "\n-5", "--contrast takes a number from -100 to 100, not \n-5"},
      {"contrast", "101", "--contrast takes a number from -100 to 100, not 101"},
      {"gamma", "0.09", "--gamma takes a number from 0.1 to 10, not 0.09"},
      {"gamma", "nan", "--gamma takes a number from 0.1 to 10, not nan"},
      {"gamma", "10.01", "--gamma takes a number from 0.1 to 10, not 10.01"},
      {"align", "middle", "--align takes left, centre or right, not middle"},
      {"levels", "maybe", "levels takes yes or no, not maybe"},
      {"sharpen", "3", "no option is named sharpen"},
      {"zoom", "9", "--zoom takes a number from 10 to 800, not 9"},
      {"zoom", "801", "--zoom takes a number from 10 to 800, not 801"},
      {"offset", "513,0",
       "--offset takes X,Y, X from -512 to 512 and Y from -512 to 512, not 513,0"},
      {"offset", "1", "--offset takes X,Y, X from -512 to 512 and Y from -512 to 512, not 1"},
      {"offset", "1,2,3",
       "--offset takes X,Y, X from -512 to 512 and Y from -512 to 512, not 1,2,3"},
      {"offset", "1, 2", "--offset takes X,Y, X from -512 to 512 and Y from -512 to 512, not 1, 2"},
      {"offset", "", "--offset takes X,Y, X from -512 to 512 and Y from -512 to 512, not "},
      {"overlay", "64,0", "--text-at takes X,Y, X from 0 to 63 and Y from 0 to 47, not 64,0"},
      {"overlay", "0,-1", "--text-at takes X,Y, X from 0 to 63 and Y from 0 to 47, not 0,-1"},
      {"outline", "shadow", "--text-outline takes outline, no or box, not shadow"},
  };
  for (const auto& c : cases) {
    const std::vector<OptionWord> words = {{c.name, c.value}};
    auto r = RequestOf(words);
    ASSERT_FALSE(r) << c.name << "=" << c.value;
    EXPECT_EQ(r.reason(), c.reason);
  }
  // Gamma in hundredths, rounded; "center" is centre.
  const std::vector<OptionWord> words = {{"gamma", "0.7"}, {"align", "center"}};
  auto r = RequestOf(words);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->convert.gamma, 70);
  EXPECT_EQ(r->text.align, TextAlign::CENTRE);
}

// A choice is taken by the names owners know from other tools, whatever its case and hyphens.
// The conversion checks its numbers against the same rows: a number just outside a row's
// range is refused by ConvertPicture in the words RequestOf refuses the word in.
TEST(PictureRequest, TheConversionRefusesANumberOutsideItsRowInTheRowsWords) {
  const std::vector<uint8_t> pixels(64 * 48 * 4, 255);
  int tried = 0;
  for (const RequestOption& o : RequestOptions()) {
    if (o.kind == OptionKind::WORDS || o.group == OptionGroup::TEXT) continue;
    if (o.kind != OptionKind::NUMBER && o.kind != OptionKind::PAIR) continue;
    for (const int n : {o.min - 1, o.max + 1}) {
      PictureRequest r;
      if (o.kind == OptionKind::NUMBER)
        o.set(r, "", n);
      else
        o.set(r, std::to_string(n) + ",0", 0);
      const std::vector<OptionWord> words = {{o.name, o.get(r)}};
      auto asked = RequestOf(words);
      ASSERT_FALSE(asked) << o.name << " " << n;
      auto converted = ConvertPicture(pixels, 64, 48, r.convert);
      ASSERT_FALSE(converted) << o.name << " " << n;
      EXPECT_EQ(converted.reason(), asked.reason());
      ++tried;
    }
  }
  // threshold, contrast, brightness, gamma, zoom and offset at the least, at each end.
  EXPECT_GE(tried, 12);
}

// Each row's help says its range and default in words made from its own numbers.
TEST(PictureRequest, EachRowsHelpHasItsOwnRangeWrittenIn) {
  for (const RequestOption& o : RequestOptions()) {
    EXPECT_EQ(o.help.find('{'), std::string::npos) << o.name << ": " << o.help;
    EXPECT_EQ(o.help.find('}'), std::string::npos) << o.name << ": " << o.help;
  }
  const struct {
    const char* name;
    const char* says;
  } cases[] = {
      {"threshold", "0-255, the lightness at which a pixel is lit (128);"},
      {"contrast", "-100 to 100 (0):"},
      {"gamma", "0.1 to 10 (1):"},
      {"zoom", "10 to 800 (100, the fit's own size):"},
      {"offset", "-512 to 512 each (0,0):"},
      {"overlay",
       "the first line's top at Y (0-47), each line from (left), around (centre) or "
       "up to (right) X (0-63);"},
      {"font", "6x13 (the default)"},
      {"align", "each line within the frame (centre);"},
  };
  for (const auto& c : cases)
    EXPECT_NE(RequestOptionByName(c.name)->help.find(c.says), std::string::npos)
        << c.name << ": " << RequestOptionByName(c.name)->help;
}

TEST(PictureRequest, AChoiceIsTakenByItsUsualNamesWhateverItsCaseAndHyphens) {
  const struct {
    const char* name;
    const char* value;
    const char* chosen;
  } cases[] = {
      {"dither", "floydsteinberg", "floyd-steinberg"},
      {"dither", "FloydSteinberg", "floyd-steinberg"},
      {"dither", "Floyd_Steinberg", "floyd-steinberg"},
      {"dither", "fs", "floyd-steinberg"},
      {"dither", "FS", "floyd-steinberg"},
      {"dither", "bayer", "ordered"},
      {"dither", "bayer8x8", "ordered"},
      {"dither", "Bayer-8x8", "ordered"},
      {"dither", "o8x8", "ordered"},
      {"dither", "BlueNoise", "blue-noise"},
      {"dither", "ATKINSON", "atkinson"},
      {"fit", "Cover", "cover"},
      {"align", "Center", "centre"},
      {"outline", "None", "no"},
  };
  for (const auto& c : cases) {
    const std::vector<OptionWord> words = {{c.name, c.value}};
    auto r = RequestOf(words);
    ASSERT_TRUE(r) << c.name << "=" << c.value << ": " << r.reason();
    EXPECT_EQ(RequestOptionByName(c.name)->get(*r), c.chosen) << c.value;
  }
}

TEST(PictureRequest, AThresholdGivenWithoutADitheringAsksForNone) {
  const std::vector<OptionWord> alone = {{"threshold", "90"}};
  EXPECT_EQ(RequestOf(alone)->convert.dither, PictureDither::NONE);
  const std::vector<OptionWord> both = {{"threshold", "90"}, {"dither", "atkinson"}};
  EXPECT_EQ(RequestOf(both)->convert.dither, PictureDither::ATKINSON);
  EXPECT_EQ(RequestOf(both)->convert.threshold, 90);
}

TEST(PictureRequest, TheCommandLinesSpellingsAndTheirLastOneWins) {
  auto words = [](const char* flag, std::optional<std::string> value) {
    std::string said;
    auto w = WordsOfFlag(flag, value);
    if (!w) return "refused: " + w.reason();
    for (const OptionWord& word : *w) said += word.name + "=" + word.value + " ";
    return said;
  };
  EXPECT_EQ(words("--fit", "cover"), "fit=cover ");
  EXPECT_EQ(words("--invert", std::nullopt), "invert=yes keep-tones=no ");
  EXPECT_EQ(words("--invert", "yes"), "invert=yes keep-tones=no ");
  EXPECT_EQ(words("--invert", "no"), "invert=no keep-tones=yes ");
  EXPECT_EQ(words("--invert", "maybe"),
            "refused: --invert takes yes or no, as --invert=no, not maybe");
  EXPECT_EQ(words("--levels", std::nullopt), "levels=yes ");
  EXPECT_EQ(words("--levels", "yes"), "refused: --levels takes no value");
  EXPECT_EQ(words("--fit", std::nullopt), "refused: --fit needs a value");
  EXPECT_EQ(words("--sharpen", "2"), "refused: unknown option: --sharpen");
  EXPECT_TRUE(IsRequestFlag("--gamma"));
  EXPECT_FALSE(IsRequestFlag("--sheet"));
  EXPECT_TRUE(FlagTakesValue("--font"));
  EXPECT_FALSE(FlagTakesValue("--invert"));
  EXPECT_TRUE(FlagMayTakeValue("--invert"));
  EXPECT_FALSE(FlagMayTakeValue("--levels"));

  // --invert=no after --invert: never inverted, and not inverted either.
  std::vector<OptionWord> all = *WordsOfFlag("--invert", std::nullopt);
  const std::vector<OptionWord> no = *WordsOfFlag("--invert", "no");
  all.insert(all.end(), no.begin(), no.end());
  auto r = RequestOf(all);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->convert.invert);
  EXPECT_TRUE(r->convert.keepTones);
}

TEST(PictureRequest, TheRequestCrossesAsOneValueAndBackWordForWord) {
  const std::vector<OptionWord> words = {{"fit", "cover"}, {"gamma", "1.5"}, {"font", "5x7"}};
  const std::string bytes = SerialiseWords(words);
  EXPECT_EQ(bytes, std::string("fit\0cover\0gamma\0001.5\0font\0005x7\0", 29));
  auto back = ParseRequestWords(bytes);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 3u);
  EXPECT_EQ((*back)[1].name, "gamma");
  EXPECT_EQ((*back)[1].value, "1.5");
  EXPECT_TRUE(ParseRequestWords("")->empty());
  EXPECT_FALSE(ParseRequestWords(std::string("fit\0cover", 9)));
  EXPECT_FALSE(ParseRequestWords("fit"));
  // The table as the page reads it: each option named, with its default.
  const std::string json = RequestOptionsJson();
  for (const RequestOption& o : RequestOptions())
    EXPECT_NE(json.find("{\"name\":\"" + o.name + "\""), std::string::npos) << o.name;
  EXPECT_NE(
      json.find("\"min\":10,\"max\":1000,\"scale\":100,\"minY\":0,\"maxY\":0,\"default\":\"1\""),
      std::string::npos);
}

// Worked out by hand: the options that leave an exact BMP's result as the dialog makes it
// (the fit, never inverting, the text's font, its size and alignment, and the dithering left
// to the automatic choice or none); every other value of every option converts it.
TEST(PictureRequest, AnExactBitmapTakesTheDialogsRuleUnlessAnOptionChangesItsResult) {
  const std::vector<uint8_t> exact = BitmapBuilder().Fill(200, 0, 0).Bytes();
  const std::vector<uint8_t> other = BitmapBuilder({.width = 65}).Bytes();
  EXPECT_TRUE(TakesDialogRule(exact, PictureRequest{}));
  EXPECT_FALSE(TakesDialogRule(other, PictureRequest{}));
  // The words over a picture are drawn after it is read, whichever rule read it.
  const std::set<std::string> keeps = {"fit",   "keep-tones",   "font",    "font-size",
                                       "align", "overlay-text", "overlay", "outline"};
  for (const RequestOption& o : RequestOptions())
    for (const std::string& value : ValuesOf(o)) {
      const std::vector<OptionWord> words = {{o.name, value}};
      auto request = RequestOf(words);
      ASSERT_TRUE(request);
      const bool same = value == o.defaultValue || keeps.count(o.name) > 0 ||
                        (o.name == "dither" && value == "none");
      EXPECT_EQ(TakesDialogRule(exact, *request), same) << o.name << "=" << value;
    }
}

TEST(PictureRequest, TheNoteOnAnAnimationsFramesNumbersThemAsTheyArePicked) {
  const struct {
    std::vector<size_t> counts;
    size_t pictures;
    const char* note;
  } cases[] = {
      {{4}, 6, "4 frames for 6 pictures: frames 1, 2, 2, 3, 3, 4 are used"},
      {{12}, 8, "12 frames for 8 pictures: frames 1, 3, 4, 6, 7, 9, 10, 12 are used"},
      {{1}, 6, "1 frame for 6 pictures: frames 1, 1, 1, 1, 1, 1 are used"},
      {{6}, 6, ""},
      // A list: the first frame of each file, the files numbered.
      {{5, 1, 2}, 6, "3 frames for 6 pictures: frames 1, 1, 2, 2, 3, 3 are used"},
      {{2, 2, 2, 2, 2, 2}, 6, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AnimationFramesNote(c.counts, c.pictures), c.note);
}

std::string Cli(const RequestOption& o, std::string_view value) {
  std::string s = o.flagValue.empty() ? o.flag : o.flag + "=" + o.flagValue;
  return value.empty() ? s : s + " " + std::string(value);
}

TEST(PictureRequest, ABlankFramesAdviceIsWordedForHowItWasRead) {
  PackedFrame dark{}, lit;
  lit.fill(0xFF);
  PictureRequest plain;
  plain.convert.dither = PictureDither::NONE;
  EXPECT_EQ(BlankFrameAdvice(dark, {}, plain, Cli),
            "wholly dark, 0 of 3072 pixels lit (a lower --threshold lights more (now 128), or a "
            "--dither shows its greys; for dark-on-light art try --invert)");
  EXPECT_EQ(BlankFrameAdvice(lit, {}, plain, Cli),
            "wholly lit, 3072 of 3072 pixels lit (a higher --threshold lights less (now 128), or "
            "a --dither shows its greys)");
  // Read by the dialog's rule: the advice is one that leaves the rule (the automatic choice
  // keeps it).
  PictureReading dialog;
  dialog.dialogRule = true;
  const std::string bmp = BlankFrameAdvice(dark, dialog, PictureRequest{}, Cli);
  EXPECT_NE(bmp.find("--dither floyd-steinberg converts it by its light"), std::string::npos)
      << bmp;
  const std::vector<uint8_t> exact = BitmapBuilder().Fill(0, 250, 250).Bytes();
  const std::vector<OptionWord> advised = {{"dither", "floyd-steinberg"}};
  EXPECT_FALSE(TakesDialogRule(exact, *RequestOf(advised)));
  // Inverted: the way back is named.
  PictureRequest inverted;
  inverted.convert.invert = true;
  EXPECT_NE(
      BlankFrameAdvice(lit, {}, inverted, Cli).find("without --invert its light parts are lit"),
      std::string::npos);
  PictureReading drawing;
  drawing.choice = {ConvertChoice::TWO_TONE, true, false, 120};
  const std::string two = BlankFrameAdvice(dark, drawing, PictureRequest{}, Cli);
  EXPECT_NE(two.find("read as two-tone art, lit from lightness 120"), std::string::npos) << two;
  EXPECT_NE(two.find("with --invert=no its light parts are lit"), std::string::npos) << two;
  // A frame that reads is not warned of.
  PackedFrame half{};
  for (size_t i = 0; i < half.size(); i += 2) half[i] = 0xFF;
  EXPECT_EQ(BlankFrameAdvice(half, {}, plain, Cli), "");
  EXPECT_EQ(InvertedDrawingNote(Cli),
            "a drawing on light paper: its lines are lit, its paper dark (--invert=no keeps its "
            "paper lit)");
}

// Every suggestion a blank frame's advice makes is followed, as a person would: the option
// it names given (a lower or a higher threshold by a quarter of the range, a choice by the
// value named, or another than the one given), the picture converted again, and the frame
// must differ from the blank one.
TEST(PictureRequest, EveryBlankFramesAdviceChangesTheFrameWhenFollowed) {
  struct Case {
    const char* what;
    std::vector<uint8_t> rgba;
    int width, height;
    std::vector<OptionWord> words;
    std::vector<uint8_t> bmp = {};  // read as a file: the dialog's rule may take it
  };
  auto flat = [](int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < p.size(); i += 4) p[i] = r, p[i + 1] = g, p[i + 2] = b, p[i + 3] = 255;
    return p;
  };
  // Dark specks, a few on white: read as line art, the lines lit; nearly dark.
  std::vector<uint8_t> specks = flat(128, 96, 250, 250, 250);
  for (int k = 0; k < 6; ++k)
    for (int y = 40; y < 44; ++y)
      for (int x = 10 + 20 * k; x < 14 + 20 * k; ++x)
        for (int c = 0; c < 3; ++c) specks[(static_cast<size_t>(y) * 128 + x) * 4 + c] = 10;
  // A red logo as an exact BMP: the dialog's rule counts blue alone.
  const std::vector<uint8_t> red = BitmapBuilder().Fill(200, 0, 0).Bytes();
  std::vector<uint8_t> redRgba = flat(64, 48, 200, 0, 0);
  std::vector<Case> cases;
  cases.push_back({"black, as it is", flat(80, 60, 0, 0, 0), 80, 60, {}});
  cases.push_back({"mid grey above the threshold",
                   flat(80, 60, 120, 120, 120),
                   80,
                   60,
                   {{"dither", "none"}, {"threshold", "200"}}});
  cases.push_back({"mid grey below the threshold",
                   flat(80, 60, 120, 120, 120),
                   80,
                   60,
                   {{"dither", "none"}, {"threshold", "20"}}});
  cases.push_back({"white, inverted", flat(80, 60, 255, 255, 255), 80, 60, {{"invert", "yes"}}});
  cases.push_back({"dark specks on white", specks, 128, 96, {}});
  cases.push_back({"a red logo, an exact BMP", redRgba, 64, 48, {}, red});
  int followed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto convert = [&](const PictureRequest& request, PictureReading& reading) {
      reading = {};
      if (!c.bmp.empty() && TakesDialogRule(c.bmp, request)) {
        reading.dialogRule = true;
        return *ParseBitmap(c.bmp);
      }
      return *ConvertPicture(c.rgba, c.width, c.height, request.convert, &reading.choice);
    };
    const PictureRequest request = *RequestOf(c.words);
    PictureReading reading;
    const PackedFrame blank = convert(request, reading);
    const std::string advice = BlankFrameAdvice(blank, reading, request, Cli);
    ASSERT_NE(advice, "") << "the case is not blank";
    // Each option named, and the words before and after it.
    for (size_t at = advice.find("--"); at != std::string::npos; at = advice.find("--", at + 2)) {
      const size_t end = advice.find_first_of(" ;,)", at);
      const std::string flag = advice.substr(at, end - at);
      const size_t next = end + 1, nextEnd = advice.find_first_of(" ;,)", next);
      const std::string after = advice.substr(next, nextEnd - next);
      const std::string before = advice.substr(0, at);
      std::vector<OptionWord> words = c.words;
      auto give = [&](const std::string& name, const std::string& value) {
        std::erase_if(words, [&](const OptionWord& w) { return w.name == name; });
        words.push_back({name, value});
      };
      const RequestOption* option = nullptr;
      for (const RequestOption& o : RequestOptions())
        if (Cli(o, {}) == flag) option = &o;
      ASSERT_TRUE(option) << flag << " in: " << advice;
      if (option->kind == OptionKind::NUMBER) {
        // "a --threshold of N or lower": N, as told.
        ASSERT_EQ(after, "of") << advice;
        give(option->name, advice.substr(nextEnd + 1, advice.find(' ', nextEnd + 1) - nextEnd - 1));
      } else if (option->kind == OptionKind::CHOICE) {
        bool named = false;
        for (const OptionChoice& ch : option->choices) named |= ch.name == after;
        // "a --dither shows its greys": any dithering but the one given.
        give(option->name, named ? after : "floyd-steinberg");
      } else {
        const bool without = before.size() >= 8 && before.substr(before.size() - 8) == "without ";
        give(option->name, without ? "no" : "yes");
      }
      const auto followedRequest = RequestOf(words);
      ASSERT_TRUE(followedRequest) << followedRequest.reason();
      PictureReading again;
      EXPECT_NE(convert(*followedRequest, again), blank)
          << "followed " << flag << " of: " << advice;
      ++followed;
    }
  }
  EXPECT_GE(followed, static_cast<int>(cases.size()));
}

// The words over a picture: drawn outlined at the frame's foot, or at --text-at, in the
// request's font and alignment; a request without words leaves the frame as it is; a word
// that cannot be drawn is refused, saying so.
TEST(PictureRequest, TheWordsOverAPictureAreDrawnAsTheRequestSays) {
  PackedFrame lit{};
  lit.fill(0xFF);
  const PictureRequest none;
  EXPECT_EQ(WithWords(lit, none).value_or(PackedFrame{}), lit);
  const std::vector<OptionWord> words = {{"overlay-text", "HI"}, {"font", "5x7"}};
  auto request = RequestOf(words);
  ASSERT_TRUE(request);
  TextOptions foot{.font = "5x7", .atFoot = true};
  EXPECT_EQ(WithWords(lit, *request).value_or(PackedFrame{}),
            DrawText(lit, "HI", foot).value_or(PackedFrame{}));
  const std::vector<OptionWord> placed = {{"overlay-text", "HI"},
                                          {"font", "5x7"},
                                          {"overlay", "3,4"},
                                          {"outline", "box"},
                                          {"align", "left"}};
  request = RequestOf(placed);
  ASSERT_TRUE(request);
  TextOptions at{.font = "5x7",
                 .align = TextAlign::LEFT,
                 .placed = true,
                 .x = 3,
                 .y = 4,
                 .outline = TextOutline::BOX};
  EXPECT_EQ(WithWords(lit, *request).value_or(PackedFrame{}),
            DrawText(lit, "HI", at).value_or(PackedFrame{}));
  EXPECT_NE(WithWords(lit, *request).value_or(PackedFrame{}), lit);
  const std::vector<OptionWord> longer = {{"overlay-text", "Alexandrine"}};
  request = RequestOf(longer);
  ASSERT_TRUE(request);
  auto refused = WithWords(lit, *request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.reason().substr(0, 48), "the words over it: the word \"Alexandrine\" has 11");
}

}  // namespace
