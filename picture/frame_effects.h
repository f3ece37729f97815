// Effects that fill a whole animation from words or a picture: words scrolled or typed, a
// picture or words faded, slid or zoomed, one picture carried into another. The table of
// effects and of their options, from which the command line reads its words and writes its
// help and the page builds its controls, and the one function that makes the frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "firmware/frame_format.h"
#include "firmware/frame_slots.h"
#include "picture/frame_text.h"

enum class EffectKind : uint8_t { SCROLL, TYPE, FADE, SLIDE, ZOOM, CARRY };

// What an effect is made from: words drawn in the text options' font, or a picture (a file,
// words drawn, or a picture already in the firmware).
enum class EffectTakes : uint8_t { WORDS, PICTURE };

// Which way the words or the picture move (scroll, slide): towards that edge.
enum class EffectDirection : uint8_t { LEFT, RIGHT, UP, DOWN };

// Whether the effect brings its words or picture in (whole and still on the last frame),
// takes them out (whole on the first), or both (whole and still on the middle frame). AUTO
// is in for the start animation and out for the quit animation.
enum class EffectSpan : uint8_t { AUTO, IN, OUT, THROUGH };

struct EffectRequest {
  EffectKind kind = EffectKind::SCROLL;
  EffectDirection direction = EffectDirection::LEFT;
  EffectSpan span = EffectSpan::AUTO;
  bool byWord = false;  // type: a word at a time rather than a letter
  bool cursor = false;  // type: an underscore after the last letter typed
};

// The options an effect may read, as bits of EffectInfo::options.
enum EffectOptionBit : uint8_t {
  EFFECT_DIRECTION = 1,
  EFFECT_SPAN = 2,
  EFFECT_BY = 4,
  EFFECT_CURSOR = 8,
};

struct EffectInfo {
  const char* name;  // as written before the colon: "scroll" (scroll:WORDS)
  EffectKind kind;
  EffectTakes takes;
  uint8_t options;    // EffectOptionBit
  const char* usage;  // "scroll:WORDS"
  const char* help;   // a line of what it does
};

// Every effect, in the order the help and the page give them.
std::span<const EffectInfo> Effects();
const EffectInfo* EffectOf(EffectKind kind);

// An effect's name as written: its table name, or for an effect with a span the name with
// -in, -out or -through after it (fade-in). Nothing for any other word.
struct EffectName {
  const EffectInfo* info = nullptr;
  EffectSpan span = EffectSpan::AUTO;
};
std::optional<EffectName> EffectByName(std::string_view name);

// An effect's option: the request's word and the page's control, the command line's flags
// (the span is three switches, --in, --out and --through), its choices and help.
struct EffectOption {
  const char* name;   // "direction"
  uint8_t bit;        // EffectOptionBit
  const char* usage;  // "--direction left|right|up|down"
  const char* help;
  std::vector<std::string> choices;  // the words it takes, its default first
  // For an option spelled as switches, the switch of each choice: "--in" for "in".
  std::vector<std::string> switches;
  const char* flag;  // the flag that takes a value, or nullptr when the switches spell it
};
std::span<const EffectOption> EffectOptions();

// An option's value as a word, by the table's name ("direction", "up").
struct EffectWord {
  std::string name, value;
};

// The command line's spelling of an effect option ("--direction up", "--through",
// "--cursor"), as a word; nothing when the flag is not one of the effects'.
bool IsEffectFlag(std::string_view flag);
bool EffectFlagTakesValue(std::string_view flag);
Result<EffectWord> EffectWordOfFlag(std::string_view flag, const std::optional<std::string>& value);

// The request of an effect named as written (EffectByName) with its words, each in turn (a
// later one wins; a span in the name is overridden by a later word). Refused, saying why:
// an unknown name or value, and an option the effect does not read ("fade: takes no
// direction").
Result<EffectRequest> EffectRequestOf(std::string_view name, std::span<const EffectWord> words);

// The request's options as words (only those its effect reads), that EffectRequestOf takes
// back, its name as written first.
std::string EffectNameOf(const EffectRequest& request);
std::vector<EffectWord> EffectWordsOf(const EffectRequest& request);

// What an effect is made from: the words (WORDS), or the picture (PICTURE); for carry, also
// the animation's own first and last frames as they are now: the picture is carried into
// the last (in), or the first into the picture (out).
struct EffectSource {
  std::string words = {};
  PackedFrame picture{};
  PackedFrame first{}, last{};
};

// The span an AUTO span takes for the animation.
EffectSpan SpanFor(EffectSpan span, FrameGroup animation);

// The frames of the effect for the animation (start's six, quit's eight), the words drawn
// as the text options say. Each frame is a frame as any other: the slot writer's marker rule
// applies to it when it is written. Refused, saying why: words that do not fit the frame in
// the font asked for (they are shown whole on one frame of any span, so they must fit it;
// the refusal names the fonts that would), and an animation of one picture.
Result<std::vector<PackedFrame>> MakeEffect(const EffectRequest& request,
                                            const EffectSource& source, const TextOptions& text,
                                            FrameGroup animation);

// The order in which a dissolve lights the frame's pixels: each pixel's rank, 0 to 3071,
// every rank once, spread as a blue-noise threshold matrix spreads its levels. A fade of
// share s shows the pixels ranked below s x 3072.
int DissolveRank(int x, int y);

// The effects and their options as JSON, for the page: {effects: [{name, takes, options,
// usage, help}], options: [{name, usage, help, choices, switches, flag}], spanFor: {start,
// quit}}, the last the span each animation takes when none is given.
std::string EffectsJson();
