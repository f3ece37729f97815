// The effects: each frame's distance from the words' or picture's rest, spread evenly over
// the animation, and what each effect makes of it (an offset, a share of letters, of pixels,
// a scale).
#include "picture/frame_effects.h"

#include <algorithm>
#include <array>

#include "picture/picture_matrices.h"
#include "picture/picture_request.h"

namespace {

// Turns a named effect and its options into one packed frame for each picture of the start or quit
// animation, and describes the effects as JSON. Two tables, EFFECTS and OptionTable, drive the
// parsing of names and flags, the writing back of a request as words, and the JSON. MakeEffect
// settles the span, has PhasesOf say how far each frame is from rest, and passes those fractions
// to the shifting, scaling, dissolving or text drawing. Choices are tied to enum values by their
// position in the tables, so the orders must stay in step.
constexpr uint8_t MOVING = EFFECT_DIRECTION | EFFECT_SPAN;

// The option mask decides which words EffectRequestOf accepts, which ones EffectWordsOf and the
// JSON list, and whether EffectByName lets the name carry a span suffix.
const EffectInfo EFFECTS[] = {
    {"scroll", EffectKind::SCROLL, EffectTakes::WORDS, MOVING, "scroll:WORDS",
     "the words scrolled in past an edge, out past the other, or through"},
    {"type", EffectKind::TYPE, EffectTakes::WORDS, EFFECT_SPAN | EFFECT_BY | EFFECT_CURSOR,
     "type:WORDS", "the words typed a letter or a word at a time (out: taken back)"},
    {"fade", EffectKind::FADE, EffectTakes::PICTURE, EFFECT_SPAN, "fade:PICTURE",
     "the picture dissolved in from dark or out to dark, a lit pixel staying lit"},
    {"slide", EffectKind::SLIDE, EffectTakes::PICTURE, MOVING, "slide:PICTURE",
     "the picture slid in past an edge, out past the other, or through"},
    {"zoom", EffectKind::ZOOM, EffectTakes::PICTURE, EFFECT_SPAN, "zoom:PICTURE",
     "the picture grown from the middle (in) or shrunk into it (out)"},
    {"carry", EffectKind::CARRY, EffectTakes::PICTURE, EFFECT_SPAN, "carry:PICTURE",
     "the picture dissolved into the animation's own last frame (in), or its own first "
     "frame into the picture (out)"},
};

// A choice's position is its value: it is cast to EffectDirection or EffectSpan, or compared with
// 1 for `by` and `cursor`, so reordering choices changes their meaning. Where switches are given
// they run parallel to the choices, an empty one marking a choice without a switch: `--in` at
// index 1 stands for "in".
const std::vector<EffectOption>& OptionTable() {
  // Built on the first call and kept, so the spans and pointers into it that other functions
  // return stay valid after they return.
  static const std::vector<EffectOption> options = {
      {"direction",
       EFFECT_DIRECTION,
       "--direction left|right|up|down",
       "scroll, slide: the way the words or the picture move; left unless given",
       {"left", "right", "up", "down"},
       {},
       "--direction"},
      {"span",
       EFFECT_SPAN,
       "--in|--out|--through",
       "whole and still on the last frame (in), on the first (out), or on the middle "
       "(through); without one, in for start and out for quit; fade-in:, zoom-out:, "
       "scroll-through: and the like say the same",
       {"auto", "in", "out", "through"},
       {"", "--in", "--out", "--through"},
       nullptr},
      {"by",
       EFFECT_BY,
       "--by letter|word",
       "type: a letter at a time, or a word",
       {"letter", "word"},
       {},
       "--by"},
      {"cursor",
       EFFECT_CURSOR,
       "--cursor",
       "type: an underscore after the last letter typed",
       {"no", "yes"},
       {"", "--cursor"},
       nullptr},
  };
  return options;
}

const EffectOption* OptionNamed(std::string_view name) {
  for (const EffectOption& o : OptionTable())
    if (name == o.name) return &o;
  return nullptr;
}

// The index is cast to EffectSpan, so the order must be that of the span option's choices: "-out"
// and "out" are both at index 2.
constexpr const char* SPAN_SUFFIXES[] = {"", "-in", "-out", "-through"};

// How far a frame is from the rest, num / den of the whole way: 0 at rest, towards 1 out
// of the frame (or dark, or nothing); and whether the words or picture are on their way in
// or out there.
struct Phase {
  // In the phases made by PhasesOf, num stays below den, so den - num is at least 1. Zooming
  // relies on that, since Scaled divides by it.
  int num, den;
  bool leaving;
};

// With n = 6, IN gives 5/6, 4/6 down to 0/6, and OUT gives 0/6 up to 5/6. Through with n = 8 rests
// at frame 3: 3/4, 2/4, 1/4, 0/4, then 1/5 up to 4/5, the two sides having their own denominators.
// AUTO would fall into the through branch, so SpanFor must have resolved it first.
std::vector<Phase> PhasesOf(EffectSpan span, int n) {
  std::vector<Phase> phases;
  const int rest = (n - 1) / 2;  // through: the middle frame, the earlier of two
  for (int k = 0; k < n; ++k) {
    if (span == EffectSpan::IN)
      phases.push_back({n - 1 - k, n, false});
    else if (span == EffectSpan::OUT)
      phases.push_back({k, n, true});
    else if (k <= rest)
      phases.push_back({rest - k, rest + 1, false});
    else
      phases.push_back({k - rest, n - rest, true});
  }
  return phases;
}

// d x num / den, rounded half up (d, num, den not negative).
int Part(int d, int num, int den) { return (2 * d * num + den) / (2 * den); }

// Rounds towards minus infinity where plain division rounds towards zero: FloorDiv(-5, 4) is -((5
// + 3) / 4) = -2, not -1. b must be positive. Scaled negates both the argument and the result to
// round up instead.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

struct Ink {
  // The edges start inverted so that the first lit pixel sets all four. A frame with nothing lit
  // keeps right at -1, which is how MakeEffect recognises it.
  int left = FRAME_WIDTH, top = FRAME_HEIGHT, right = -1, bottom = -1;  // inclusive
};
Ink InkOf(const PackedFrame& frame) {
  Ink ink;
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x)
      if (FramePixel(frame, x, y)) {
        ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
      }
  return ink;
}

// Works backwards from each target pixel to its source: with dx = -10, column 0 takes column 10.
// What leaves the frame is lost, and what has no source stays dark; nothing wraps round.
PackedFrame Shifted(const PackedFrame& frame, int dx, int dy) {
  PackedFrame out{};
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x) {
      const int sx = x - dx, sy = y - dy;
      if (sx >= 0 && sx < FRAME_WIDTH && sy >= 0 && sy < FRAME_HEIGHT && FramePixel(frame, sx, sy))
        SetFramePixel(out, x, y, true);
    }
  return out;
}

// The picture scaled by a / b about the frame's middle: a pixel is lit when any pixel of the
// picture under it is, so that thin strokes stay in sight as the picture shrinks.
PackedFrame Scaled(const PackedFrame& frame, int a, int b) {
  PackedFrame out{};
  constexpr int CX = FRAME_WIDTH / 2, CY = FRAME_HEIGHT / 2;
  // Gives the half-open range of source pixels under one target pixel, the start rounded down and
  // the end rounded up. At a = 3, b = 6, column 33 about centre 32 covers 34 up to 36, that is 34
  // and 35. Clamping leaves the range empty for a target outside the shrunken picture, so it stays
  // dark; with a equal to b each pixel maps to itself.
  const auto span = [&](int at, int centre, int size, int& from, int& to) {
    from = std::max(0, FloorDiv((at - centre) * b + centre * a, a));
    to = std::min(size, -FloorDiv(-((at + 1 - centre) * b + centre * a), a));
  };
  for (int y = 0; y < FRAME_HEIGHT; ++y) {
    int y0, y1;
    span(y, CY, FRAME_HEIGHT, y0, y1);
    for (int x = 0; x < FRAME_WIDTH; ++x) {
      int x0, x1;
      span(x, CX, FRAME_WIDTH, x0, x1);
      bool lit = false;
      for (int sy = y0; sy < y1 && !lit; ++sy)
        for (int sx = x0; sx < x1 && !lit; ++sx) lit = FramePixel(frame, sx, sy);
      if (lit) SetFramePixel(out, x, y, true);
    }
  }
  return out;
}

// `to` where a pixel's dissolve rank is below `shown`, `from` elsewhere.
PackedFrame Dissolved(const PackedFrame& from, const PackedFrame& to, int shown) {
  // A pixel's rank is the same on every frame, so as `shown` grows a pixel goes from `from` to
  // `to` once and does not flicker back.
  PackedFrame out{};
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x)
      if (FramePixel(DissolveRank(x, y) < shown ? to : from, x, y)) SetFramePixel(out, x, y, true);
  return out;
}

}  // namespace

std::span<const EffectInfo> Effects() { return EFFECTS; }

// Returns nullptr for a kind without a row in EFFECTS.
const EffectInfo* EffectOf(EffectKind kind) {
  for (const EffectInfo& e : EFFECTS)
    if (e.kind == kind) return &e;
  return nullptr;
}

std::optional<EffectName> EffectByName(std::string_view name) {
  for (const EffectInfo& e : EFFECTS) {
    const std::string_view base = e.name;
    if (name.substr(0, base.size()) != base) continue;
    // What follows the base name must be exactly a suffix: "zoom-out" leaves "-out", index 2. A
    // bare name matches the empty suffix at index 0, which is AUTO, whether or not the effect
    // takes a span.
    const std::string_view rest = name.substr(base.size());
    for (size_t s = 0; s < std::size(SPAN_SUFFIXES); ++s)
      if (rest == SPAN_SUFFIXES[s] && (s == 0 || (e.options & EFFECT_SPAN)))
        return EffectName{&e, static_cast<EffectSpan>(s)};
  }
  return std::nullopt;
}

std::span<const EffectOption> EffectOptions() { return OptionTable(); }

bool IsEffectFlag(std::string_view flag) {
  for (const EffectOption& o : OptionTable()) {
    if (o.flag && flag == o.flag) return true;
    // Empty switches are placeholders that keep the positions aligned, so an empty flag must not
    // match them.
    for (const std::string& s : o.switches)
      if (!s.empty() && flag == s) return true;
  }
  return false;
}

// Options with a `flag` take the next word as their value; a switch such as `--out` already names
// its choice.
bool EffectFlagTakesValue(std::string_view flag) {
  for (const EffectOption& o : OptionTable())
    if (o.flag && flag == o.flag) return true;
  return false;
}

// `--out` becomes the word span = "out" through the shared index. A valued flag is not checked
// here: a missing value becomes an empty string, which EffectRequestOf refuses because it is among
// no option's choices.
Result<EffectWord> EffectWordOfFlag(std::string_view flag,
                                    const std::optional<std::string>& value) {
  for (const EffectOption& o : OptionTable()) {
    if (o.flag && flag == o.flag) return EffectWord{o.name, value.value_or("")};
    for (size_t c = 0; c < o.switches.size(); ++c)
      if (!o.switches[c].empty() && flag == o.switches[c]) {
        if (value) return Refuse(std::string(flag) + " takes no value");
        return EffectWord{o.name, o.choices[c]};
      }
  }
  return Refuse("not an effect's option: " + std::string(flag));
}

Result<EffectRequest> EffectRequestOf(std::string_view name, std::span<const EffectWord> words) {
  const auto named = EffectByName(name);
  if (!named) {
    std::string names;
    for (const EffectInfo& e : EFFECTS) names += std::string(names.empty() ? "" : ", ") + e.name;
    return Refuse("no effect is named " + std::string(name) + " (there are " + names + ")");
  }
  const EffectInfo& info = *named->info;
  EffectRequest request;
  request.kind = info.kind;
  // The suffix's span is a starting value. A span word below replaces it, so "fade-in" with span
  // "out" fades out, and of repeated words the last one counts.
  request.span = named->span;
  for (const EffectWord& word : words) {
    const EffectOption* option = OptionNamed(word.name);
    if (!option) return Refuse("not an effect's option: " + word.name);
    if (!(info.options & option->bit))
      return Refuse(std::string(info.name) + ": takes no " + option->name + " (" + option->usage +
                    ")");
    const auto at = std::find(option->choices.begin(), option->choices.end(), word.value);
    if (at == option->choices.end()) {
      std::string choices;
      for (const std::string& c : option->choices)
        choices += std::string(choices.empty() ? "" : "|") + c;
      return Refuse(std::string(option->name) + " takes " + choices + ", not " + word.value);
    }
    // The position becomes the enum's value: "up", at index 2, is cast to the EffectDirection of
    // value 2.
    const int index = static_cast<int>(at - option->choices.begin());
    switch (option->bit) {
      case EFFECT_DIRECTION:
        request.direction = static_cast<EffectDirection>(index);
        break;
      case EFFECT_SPAN:
        request.span = static_cast<EffectSpan>(index);
        break;
      case EFFECT_BY:
        request.byWord = index == 1;
        break;
      case EFFECT_CURSOR:
        request.cursor = index == 1;
        break;
    }
  }
  // Tested after the loop because the span may come from the name's suffix or from a word.
  if (info.kind == EffectKind::CARRY && request.span == EffectSpan::THROUGH)
    return Refuse("carry: goes in or out, not through");
  return request;
}

// The kind must have a row in EFFECTS, as one from EffectRequestOf has; the same holds for
// EffectWordsOf.
std::string EffectNameOf(const EffectRequest& request) { return EffectOf(request.kind)->name; }

// The reverse of EffectRequestOf: each option the effect takes is written out, defaults included,
// so an unset span appears as "auto".
std::vector<EffectWord> EffectWordsOf(const EffectRequest& request) {
  const EffectInfo& info = *EffectOf(request.kind);
  std::vector<EffectWord> words;
  for (const EffectOption& o : OptionTable()) {
    if (!(info.options & o.bit)) continue;
    // The last arm stands for the cursor, so a new option bit needs its own arm here as well as a
    // case in EffectRequestOf.
    const size_t index = o.bit == EFFECT_DIRECTION ? static_cast<size_t>(request.direction)
                         : o.bit == EFFECT_SPAN    ? static_cast<size_t>(request.span)
                         : o.bit == EFFECT_BY      ? (request.byWord ? 1 : 0)
                                                   : (request.cursor ? 1 : 0);
    words.push_back({o.name, o.choices[index]});
  }
  return words;
}

EffectSpan SpanFor(EffectSpan span, FrameGroup animation) {
  if (span != EffectSpan::AUTO) return span;
  return animation == FrameGroup::QUIT ? EffectSpan::OUT : EffectSpan::IN;
}

int DissolveRank(int x, int y) {
  using picture::BLUE;
  // Within one level of the blue-noise matrix, its twelve tiles of the frame take turns in
  // an order that keeps neighbouring tiles apart.
  static constexpr int TILE_ORDER[12] = {0, 6, 9, 3, 10, 4, 1, 7, 5, 11, 2, 8};
  constexpr int TILES = (FRAME_WIDTH / BLUE) * (FRAME_HEIGHT / BLUE);
  // The noise value weighs twelve times the tile's place, so one noise level is used up across all
  // the tiles before the next begins. A pixel of noise value 5 in the second tile, whose place is
  // 6, ranks 5 * 12 + 6 = 66.
  return picture::BLUE_NOISE[static_cast<size_t>((y % BLUE) * BLUE + x % BLUE)] * TILES +
         TILE_ORDER[(y / BLUE) * (FRAME_WIDTH / BLUE) + x / BLUE];
}

Result<std::vector<PackedFrame>> MakeEffect(const EffectRequest& request,
                                            const EffectSource& source, const TextOptions& text,
                                            FrameGroup animation) {
  const EffectInfo* info = EffectOf(request.kind);
  if (!info) return Refuse("no such effect");
  if (animation == FrameGroup::BOOT)
    return Refuse(std::string(info->name) +
                  ": fills an animation (start or quit), not one picture");
  // One frame for each of the group's rows in FRAME_SLOTS: six for start, eight for quit.
  const int n = static_cast<int>(RowsOf(animation).count);
  const EffectSpan span = SpanFor(request.span, animation);
  // The carry case below reads any span but IN as out, so a through must be stopped here.
  if (request.kind == EffectKind::CARRY && span == EffectSpan::THROUGH)
    return Refuse("carry: goes in or out, not through");
  const std::vector<Phase> phases = PhasesOf(span, n);

  // The words or picture at rest: words are shown whole on one frame of any span, so they
  // must fit it as any words drawn do.
  PackedFrame rest = source.picture;
  // Typing is left out because its case draws the text anew for each frame, with a growing or
  // shrinking part of it.
  if (info->takes == EffectTakes::WORDS && request.kind != EffectKind::TYPE) {
    auto drawn = DrawText({}, source.words, text);
    if (!drawn) return Refuse("the words are shown whole on one frame: " + drawn.reason());
    rest = *drawn;
  }

  std::vector<PackedFrame> frames;
  switch (request.kind) {
    case EffectKind::SCROLL:
    case EffectKind::SLIDE: {
      const Ink ink = InkOf(rest);
      if (ink.right < 0) return Refuse(std::string(info->name) + ": nothing lit to move");
      // How far the words or picture go to be wholly out past each edge.
      const int toLeft = ink.right + 1, toRight = FRAME_WIDTH - ink.left;
      // Measured from the lit pixels, not the frame's edges. With ink in rows 10 to 17, toTop is
      // 18, which puts row 17 at -1, and toBottom is 38, which puts row 10 at 48. The first of six
      // frames coming in is at 5/6 of the way: Part(38, 5, 6) = 32 rows off.
      const int toTop = ink.bottom + 1, toBottom = FRAME_HEIGHT - ink.top;
      for (const Phase& p : phases) {
        // On the way in they come from the edge opposite their direction.
        int dx = 0, dy = 0;
        switch (request.direction) {
          case EffectDirection::LEFT:
            // Moving left, the offset falls from positive to 0 on the way in and goes below 0 on
            // the way out, so the motion keeps one direction through the rest. The other
            // directions follow the same pattern.
            dx = p.leaving ? -Part(toLeft, p.num, p.den) : Part(toRight, p.num, p.den);
            break;
          case EffectDirection::RIGHT:
            dx = p.leaving ? Part(toRight, p.num, p.den) : -Part(toLeft, p.num, p.den);
            break;
          case EffectDirection::UP:
            dy = p.leaving ? -Part(toTop, p.num, p.den) : Part(toBottom, p.num, p.den);
            break;
          case EffectDirection::DOWN:
            dy = p.leaving ? Part(toBottom, p.num, p.den) : -Part(toTop, p.num, p.den);
            break;
        }
        frames.push_back(Shifted(rest, dx, dy));
      }
      break;
    }
    case EffectKind::TYPE: {
      auto total = TextPartCount(source.words, request.byWord);
      if (!total) return total.refusal();
      // Five letters typed in over six frames show 1, 2, 3, 4, 5 and 5. Typed out, the last frame
      // still shows at least one part, since den - num does not reach 0.
      for (const Phase& p : phases) {
        // Rounded up: the first letter shows on the first frame of a typing in.
        const size_t shown =
            (*total * static_cast<size_t>(p.den - p.num) + static_cast<size_t>(p.den) - 1) /
            static_cast<size_t>(p.den);
        auto drawn = DrawTextPart({}, source.words, text, {shown, request.byWord, request.cursor});
        if (!drawn) return Refuse("the words are shown whole on the last frame: " + drawn.reason());
        frames.push_back(*drawn);
      }
      break;
    }
    // den - num is the share lit: fading in over six frames passes 512, 1024 and so on up to 3072,
    // the number of pixels in a frame.
    case EffectKind::FADE:
      for (const Phase& p : phases)
        frames.push_back(
            Dissolved({}, rest, Part(FRAME_WIDTH * FRAME_HEIGHT, p.den - p.num, p.den)));
      break;
    // Zooming in over six frames scales by 1/6, 2/6 and so on up to 6/6, which copies the picture
    // unchanged.
    case EffectKind::ZOOM:
      for (const Phase& p : phases) frames.push_back(Scaled(rest, p.den - p.num, p.den));
      break;
    case EffectKind::CARRY: {
      // From the first frame's picture to the last's, each changing pixel changing once.
      const bool in = span == EffectSpan::IN;
      // `first` and `last` are the animation's own end frames, and no other effect here reads
      // them.
      const PackedFrame& from = in ? source.picture : source.first;
      const PackedFrame& to = in ? source.last : source.picture;
      // Counts in steps of n - 1 and not by phase, so that both ends are reached: over six frames
      // the thresholds are 0, 614, 1229, 1843, 2458 and 3072. This needs an animation of at least
      // two frames.
      for (int k = 0; k < n; ++k)
        frames.push_back(Dissolved(from, to, Part(FRAME_WIDTH * FRAME_HEIGHT, k, n - 1)));
      break;
    }
  }
  return frames;
}

std::string EffectsJson() {
  std::string out = "{\"effects\":[";
  for (const EffectInfo& e : EFFECTS) {
    // The comma depends on the row's address being the table's first, so the loop must bind by
    // reference; a copy would never compare equal. The options loop below relies on the same.
    out += std::string(&e == EFFECTS ? "" : ",") + "{\"name\":" + JsonString(e.name) +
           ",\"takes\":" + JsonString(e.takes == EffectTakes::WORDS ? "words" : "picture") +
           ",\"options\":[";
    bool first = true;
    for (const EffectOption& o : OptionTable())
      if (e.options & o.bit)
        out += std::string(first ? "" : ",") + JsonString(o.name), first = false;
    out += "],\"usage\":" + JsonString(e.usage) + ",\"help\":" + JsonString(e.help) + "}";
  }
  out += "],\"options\":[";
  for (const EffectOption& o : OptionTable()) {
    out += std::string(&o == OptionTable().data() ? "" : ",") + "{\"name\":" + JsonString(o.name) +
           ",\"usage\":" + JsonString(o.usage) + ",\"help\":" + JsonString(o.help) +
           ",\"choices\":[";
    for (size_t c = 0; c < o.choices.size(); ++c)
      out += std::string(c ? "," : "") + JsonString(o.choices[c]);
    out += "],\"switches\":[";
    // Empty switches are written too, so a reader can pair each switch with the choice at the same
    // index.
    for (size_t c = 0; c < o.switches.size(); ++c)
      out += std::string(c ? "," : "") + JsonString(o.switches[c]);
    out += "],\"flag\":" + (o.flag ? JsonString(o.flag) : std::string("null")) + "}";
  }
  // What a span left to the animation is, for each.
  out += "],\"spanFor\":{";
  for (const FrameGroup group : {FrameGroup::START, FrameGroup::QUIT}) {
    // Taken from SpanFor itself, so the defaults told here are those MakeEffect uses: "in" for
    // start and "out" for quit.
    const size_t span = static_cast<size_t>(SpanFor(EffectSpan::AUTO, group));
    out += std::string(group == FrameGroup::START ? "\"start\":" : ",\"quit\":") +
           JsonString(OptionNamed("span")->choices[span]);
  }
  return out + "}}";
}
