// The picture request's table of options, read by the command line and the page alike, and
// the rules both front ends follow.
#include "picture/picture_request.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "bitmap/bitmap_import.h"
#include "firmware/frame_slots.h"

namespace {

// The whole part and the remainder are taken from the absolute value and the sign is put back
// last, because division alone would lose it below one: -50 at scale 100 gives 0 and 50, and comes
// out as "-0.5".
std::string Number(int units, int scale) {
  if (scale == 1) return std::to_string(units);
  // Hundredths written as a decimal with no trailing zeros: 10 -> 0.1, 100 -> 1, 125 -> 1.25.
  std::string s = std::to_string(std::abs(units) / scale);
  int rest = std::abs(units) % scale;
  if (rest != 0) {
    std::string fraction = std::to_string(rest);
    // A remainder under a tenth of the scale needs its leading zero: at scale 100, 105 leaves 5,
    // which is below 10, so "5" becomes "05" and the result is "1.05". A remainder of 10 gets none
    // and is then trimmed to "1".
    for (int w = scale / 10; w > 1 && rest < w; w /= 10) fraction = "0" + fraction, rest *= 10;
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    s += "." + fraction;
  }
  return (units < 0 ? "-" : "") + s;
}

// `last` goes before the final name in place of the comma, so three choices joined with " or "
// read "a, b or c", two read "a or b", and a single one stands alone.
std::string ChoiceNames(const std::vector<OptionChoice>& choices, const char* last) {
  std::string s;
  for (size_t i = 0; i < choices.size(); ++i)
    s += (i == 0 ? "" : i + 1 == choices.size() ? last : ", ") + choices[i].name;
  return s;
}

// These are the same two words that ValueOf takes for a switch, so a value read from a request can
// be given back as one.
std::string YesNo(bool b) { return b ? "yes" : "no"; }

// X,Y as two whole numbers, nothing else: "-8,0".
std::optional<std::pair<int, int>> PairOf(std::string_view word) {
  // The word is split at its first comma. A second one stays in the second part, where strtol
  // stops at it and the test for the end refuses the word: "1,2,3" gives "1" and "2,3".
  const size_t comma = word.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  int n[2] = {0, 0};
  const std::string_view parts[2] = {word.substr(0, comma), word.substr(comma + 1)};
  for (int i = 0; i < 2; ++i) {
    const std::string part(parts[i]);
    // strtol would skip leading blanks and read an empty part as 0, so both are refused before it
    // runs. Six characters at most keep the value within an int, so the cast below loses nothing.
    if (part.empty() || part.size() > 6 || std::isspace(static_cast<unsigned char>(part[0])))
      return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(part.c_str(), &end, 10);
    // A part with no digits, such as "-", leaves `end` at its start, so this test refuses it along
    // with trailing characters.
    if (*end != '\0' || errno != 0) return std::nullopt;
    n[i] = static_cast<int>(v);
  }
  return std::pair{n[0], n[1]};
}

// Whether the word is a number, but not a whole one written as one ("100.5", "100.0",
// "1e2"), where a whole one is taken: the refusal then says so, rather than give a range the
// number may well be in.
bool NotWhole(std::string_view word) {
  // A string_view need not end in a zero byte, which strtod and strtol rely on, hence the copy.
  const std::string w(word);
  if (w.empty() || std::isspace(static_cast<unsigned char>(w[0]))) return false;
  char* end = nullptr;
  const double d = std::strtod(w.c_str(), &end);
  // The word must be a finite number to its last character. "abc", "12x", "inf" and "nan" all give
  // false, and the caller then answers with its ordinary refusal.
  if (*end != '\0' || !std::isfinite(d)) return false;
  (void)std::strtol(w.c_str(), &end, 10);
  // strtol stops at the first character no whole number has: at the point of "100.5", at the e of
  // "1e2". It reads "100" to its end, and an overlong run of digits too, so those are not reported
  // here but left to the range check.
  return *end != '\0';
}

// The counterpart of PairOf: what it writes for a pair within its option's range, PairOf reads
// back as the same two numbers.
std::string PairWord(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

// Each choice's name and the page's label, in the order of its enum's values, whose names
// these are: each array's size is checked against its enum's last value.
struct Named {
  // In the tables of choices this is the exact word a field's getter gives and its setter looks
  // up. In the alias tables it is the other spelling, and `label` holds the name of the choice
  // meant.
  const char* name;
  const char* label;
};
constexpr std::array<Named, 3> FITS = {{{"contain", "contain: whole, centred"},
                                        {"cover", "cover: fill, cut evenly"},
                                        {"stretch", "stretch"}}};
// The position in the array is the enum's value, used as an index by the getter and the setter, so
// the two orders must be kept alike by hand: the assertion compares sizes alone. A value added
// after the last one needs the assertion moved to it as well.
static_assert(FITS.size() == static_cast<size_t>(PictureFit::STRETCH) + 1);
constexpr std::array<Named, 6> DITHERS = {{{"none", "none (the threshold)"},
                                           {"floyd-steinberg", "Floyd-Steinberg"},
                                           {"atkinson", "Atkinson"},
                                           {"ordered", "ordered (Bayer 8 × 8)"},
                                           {"blue-noise", "ordered (blue noise)"},
                                           {"auto", "automatic: for each picture"}}};
static_assert(DITHERS.size() == static_cast<size_t>(PictureDither::AUTO) + 1);
// The readings' names are ReadingName's.
constexpr std::array<const char*, 5> READING_LABELS = {
    "automatic: as the picture is", "a photograph: diffused",
    "art: the subject lit, its ground unlit", "line art: the dark lit", "two tones: the light lit"};
// Labels alone are listed here. ReadingNames pairs the label at place i with the name of the
// ReadAs value i, so this order must be the enum's too.
static_assert(READING_LABELS.size() == static_cast<size_t>(ReadAs::TEXT) + 1);
constexpr std::array<Named, 3> OUTLINES = {{{"outline", "outline: one dark pixel around"},
                                            {"no", "none: its pixels lit, no more"},
                                            {"box", "box: dark behind each line"}}};
static_assert(OUTLINES.size() == static_cast<size_t>(TextOutline::BOX) + 1);
constexpr std::array<Named, 3> ALIGNS = {
    {{"left", "left"}, {"centre", "centre"}, {"right", "right"}}};
static_assert(ALIGNS.size() == static_cast<size_t>(TextAlign::RIGHT) + 1);

// Other spellings a choice takes, {alias, the choice}: the names owners know from other tools
// (case and hyphens are ignored besides).
constexpr Named DITHER_ALIASES[] = {
    {"fs", "floyd-steinberg"}, {"bayer", "ordered"}, {"bayer8x8", "ordered"}, {"o8x8", "ordered"}};
// "none" can be an alias here because no outline choice has that name. ChoiceSpelled tries the
// names before the aliases, so an alias equal to a name would never be reached.
constexpr Named OUTLINE_ALIASES[] = {{"none", "no"}};
constexpr Named ALIGN_ALIASES[] = {{"center", "centre"}};

// Each array given as the template's argument yields a function of its own with no parameters,
// which is the form Row::names holds. The arrays have static storage, so the span stays valid
// after the return.
template <const auto& ARRAY>
std::span<const Named> NamesOf() {
  return ARRAY;
}
std::span<const Named> ReadingNames() {
  // Joined on the first call and kept in a static, since the span returned points into it.
  static const auto names = [] {
    std::array<Named, READING_LABELS.size()> n{};
    for (size_t i = 0; i < n.size(); ++i)
      n[i] = {ReadingName(static_cast<ReadAs>(i)), READING_LABELS[i]};
    return n;
  }();
  return names;
}
// The font names come from Fonts() at run time, so they cannot sit in a constant array as the
// other choices do. This is why a row holds a function for its names rather than a span. A font's
// name serves as its label too.
std::span<const Named> FontNames() {
  static const std::vector<Named> names = [] {
    std::vector<Named> n;
    for (const BitmapFont& f : Fonts()) n.push_back({f.name, f.name});
    return n;
  }();
  return names;
}

// The match is exact, with case and hyphens counted. An unknown name gives names.size(), which is
// no enum value and no place in the list, so callers pass names already known: the setter gets
// what ChoiceSpelled returned, MakeTable a row's own listedFirst.
size_t IndexOf(std::span<const Named> names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i].name == name) return i;
  return names.size();
}

// Declared ahead because the functions in Field take a Row, while Row in turn holds a Field.
struct Row;
// Where a row's value lives in a request: read as a word, and set from the word (a choice's
// name, as the table spells it) or its number (in the row's units; 1 or 0 for a switch).
struct Field {
  // Plain function pointers capture nothing, so the rows can be compile-time constants. The row is
  // handed in at each call instead, for its names and its scale.
  std::string (*get)(const PictureRequest&, const Row&);
  void (*set)(PictureRequest&, const Row&, const std::string& word, int number);
};

// One option, declared once. `help` is a sentence in which {min}, {max}, {minY}, {maxY},
// {default} and {choices} (the choices' names, the default's marked) stand for the row's
// own values, so that no range is written twice.
struct Row {
  // The key of the option: request words carry it and RequestOptionByName finds the row by it, so
  // it must differ from row to row.
  const char* name;
  // Two rows may share a flag when one of them has a flagValue: `invert` and `keep-tones` are both
  // --invert, told apart by WordsOfFlag.
  const char* flag;
  const char* flagValue =
      "";  // a switch written as another option's value: keep-tones, --invert=no
  OptionKind kind;
  OptionGroup group;
  const char* label;         // the page's name for it
  const char* metavar = "";  // the usage's value ("N", "X,Y"); a choice's usage lists its choices
  const char* help;
  Field field;
  std::span<const Named> (*names)() = nullptr;  // CHOICE: in the enum's order
  // This changes the list shown, not the enum's order. It must be one of the row's names, since
  // MakeTable moves the entry found at its index.
  const char* listedFirst = nullptr;            // CHOICE: the one listed first, if not the first
  std::span<const Named> aliases = {};          // CHOICE
  // With this set, ValueOf passes any word that is not empty, and RequestOf stores a word that
  // spells no choice just as it was written.
  bool orFile = false;                          // CHOICE: any other value names a file
  // The limits are in the row's units, not in what the owner types: gamma's 10 to 1000 at scale
  // 100 is 0.1 to 10.
  int min = 0, max = 0, scale = 1;              // NUMBER, PAIR's X
  int minY = 0, maxY = 0;                       // PAIR's Y
  // Whether a value other than its default (or `alsoKeepsDialogRule`) reads an exact 64 x 48,
  // 24-bit BMP by conversion rather than by the dialog's rule.
  bool leavesDialogRule = false;
  // One further value, besides the default, that keeps the dialog's rule: for dither the default
  // is "auto" and "none" keeps it too.
  const char* alsoKeepsDialogRule = "";
};

// The member a path of member pointers reaches: (r.*a).*b ...
template <auto... PATH>
auto& At(PictureRequest& r) {
  // A fold over .* from the left: for &R::convert, &C::place, &Placement::zoom it is
  // ((r.*convert).*place).*zoom. The return is a reference, so the setters write into the request
  // itself.
  return (r.*....*PATH);
}
template <auto... PATH>
const auto& At(const PictureRequest& r) {
  // The same path through a const request, which is what the getters are given.
  return (r.*....*PATH);
}

// A field read by its type: a whole number (in the row's units), a switch, an enum named by
// the row's names, or words (a font's name is kept as it is).
template <auto... PATH>
constexpr Field AT = {[](const PictureRequest& r, const Row& row) -> std::string {
                        // The member's type picks the branch at compile time, so a row names no
                        // type. An enum's value is used as an index into the row's names with no
                        // check, so the request must hold one of the enum's own values.
                        const auto& v = At<PATH...>(r);
                        using T = std::remove_cvref_t<decltype(v)>;
                        if constexpr (std::is_same_v<T, bool>)
                          return YesNo(v);
                        else if constexpr (std::is_enum_v<T>)
                          return row.names()[static_cast<size_t>(v)].name;
                        else if constexpr (std::is_same_v<T, int>)
                          return Number(v, row.scale);
                        else
                          return v;
                      },
                      [](PictureRequest& r, const Row& row, const std::string& word, int number) {
                        // A switch or a whole number is set from `number`, an enum or a string
                        // from `word`; the other argument is not looked at. Nothing is checked
                        // here: ValueOf has to have passed the value first, and an enum's word
                        // must be the name as the table spells it.
                        auto& v = At<PATH...>(r);
                        using T = std::remove_cvref_t<decltype(v)>;
                        if constexpr (std::is_same_v<T, bool>)
                          v = number != 0;
                        else if constexpr (std::is_enum_v<T>)
                          v = static_cast<T>(IndexOf(row.names(), word));
                        else if constexpr (std::is_same_v<T, int>)
                          v = number;
                        else
                          v = word;
                      }};

// Two whole numbers written X,Y, the members x and y of what the path reaches; where it has a
// `placed` member, nothing written leaves it unplaced.
template <auto... PATH>
constexpr Field PAIR_AT = {[](const PictureRequest& r, const Row&) -> std::string {
                             const auto& p = At<PATH...>(r);
                             // The test is made at compile time, so one template serves both a
                             // type with a `placed` member and one without. An unplaced pair is
                             // given as an empty word, which thereby becomes the option's default.
                             if constexpr (requires { p.placed; })
                               if (!p.placed) return {};
                             return PairWord(p.x, p.y);
                           },
                           [](PictureRequest& r, const Row&, const std::string& word, int) {
                             // The word is parsed again because ValueOf returns a single int,
                             // which cannot carry two numbers, and so gives 0 for a pair. An empty
                             // word sets 0,0 and, where there is a `placed` member, clears it.
                             auto& p = At<PATH...>(r);
                             const auto xy = PairOf(word);
                             if constexpr (requires { p.placed; }) p.placed = xy.has_value();
                             p.x = xy ? xy->first : 0;
                             p.y = xy ? xy->second : 0;
                           }};

using R = PictureRequest;
using C = ConvertOptions;
using K = OptionKind;
using G = OptionGroup;

// Every option, in the order the help and the page give them.
constexpr Row ROWS[] = {
    {.name = "fit",
     .flag = "--fit",
     .kind = K::CHOICE,
     .group = G::CONVERSION,
     .label = "Fit",
     .help = "contain (the default): the whole picture, centred, the rest unlit; cover: fills "
             "the frame, cut evenly; stretch",
     .field = AT<&R::convert, &C::fit>,
     .names = NamesOf<FITS>},
    {.name = "dither",
     .flag = "--dither",
     .kind = K::CHOICE,
     .group = G::CONVERSION,
     .label = "Dither",
     .help = "auto (the default) chooses for each picture: two-tone art (logos, text) a "
             "threshold between its two tones; a photograph, shaded art and a drawing on white "
             "paper toned for their shapes, in a few large masses, and diffused by Atkinson's "
             "kernel; an animation the blue-noise matrix, which keeps still "
             "parts still. none: the plain threshold; ordered: Bayer's 8 x 8 matrix. Other "
             "tools' names are taken too (fs, bayer, o8x8; case and hyphens ignored)",
     .field = AT<&R::convert, &C::dither>,
     .names = NamesOf<DITHERS>,
     .listedFirst = "auto",  // the page lists the automatic choice first, as the default
     .aliases = DITHER_ALIASES,
     .leavesDialogRule = true,
     .alsoKeepsDialogRule = "none"},
    {.name = "as",
     .flag = "--as",
     .kind = K::CHOICE,
     .group = G::CONVERSION,
     .label = "Read as",
     .help = "how the automatic choice reads the picture: auto (the default) as it is; photo "
             "diffused; art the subject lit and its ground or transparent field unlit; lines "
             "the dark lit; text two tones, the light lit",
     .field = AT<&R::convert, &C::reading>,
     .names = ReadingNames,
     .leavesDialogRule = true},
    {.name = "threshold",
     .flag = "--threshold",
     .kind = K::NUMBER,
     .group = G::CONVERSION,
     .label = "Threshold",
     .metavar = "N",
     .help = "{min}-{max}, the lightness at which a pixel is lit ({default}); given without "
             "--dither, it asks for none",
     .field = AT<&R::convert, &C::threshold>,
     .min = 0,
     .max = 255,
     .leavesDialogRule = true},
    {.name = "invert",
     .flag = "--invert",
     .kind = K::SWITCH,
     .group = G::CONVERSION,
     .label = "Invert (for dark-on-light art)",
     .help = "dark parts lit, for dark-on-light art (--invert=yes)",
     .field = AT<&R::convert, &C::invert>,
     .leavesDialogRule = true},
    {.name = "keep-tones",
     .flag = "--invert",
     .flagValue = "no",
     .kind = K::SWITCH,
     .group = G::CONVERSION,
     .label = "Never invert",
     .help = "never inverted: auto lights the lines of a drawing on light paper, and says so; "
             "this keeps its paper lit",
     .field = AT<&R::convert, &C::keepTones>},
    {.name = "contrast",
     .flag = "--contrast",
     .kind = K::NUMBER,
     .group = G::TONE,
     .label = "Contrast",
     .metavar = "N",
     .help = "{min} to {max} ({default}): the lightness's distance from the middle times "
             "1 + N / 100",
     .field = AT<&R::convert, &C::contrast>,
     .min = -100,
     .max = 100,
     .leavesDialogRule = true},
    {.name = "brightness",
     .flag = "--brightness",
     .kind = K::NUMBER,
     .group = G::TONE,
     .label = "Brightness",
     .metavar = "N",
     .help = "{min} to {max} ({default}): N / 200 of full lightness added (a negative N as "
             "--brightness=-20, --contrast=-20)",
     .field = AT<&R::convert, &C::brightness>,
     .min = -100,
     .max = 100,
     .leavesDialogRule = true},
    {.name = "gamma",
     .flag = "--gamma",
     .kind = K::NUMBER,
     .group = G::TONE,
     .label = "Gamma",
     .metavar = "G",
     .help = "{min} to {max} ({default}): the lightness to the power 1 / G; above 1 lightens "
             "the mid tones. Contrast, brightness, then gamma",
     .field = AT<&R::convert, &C::gamma>,
     .min = 10,
     .max = 1000,
     .scale = 100,
     .leavesDialogRule = true},
    {.name = "levels",
     .flag = "--levels",
     .kind = K::SWITCH,
     .group = G::TONE,
     .label = "Stretch the levels (hazy or dim pictures)",
     .help = "a picture whose lightness spans less than half the range (hazy, dim) stretched "
             "to all of it (off: auto keeps a picture's own levels)",
     .field = AT<&R::convert, &C::levels>,
     .leavesDialogRule = true},
    {.name = "zoom",
     .flag = "--zoom",
     .kind = K::NUMBER,
     .group = G::PLACEMENT,
     .label = "Zoom (%)",
     .metavar = "PERCENT",
     .help = "{min} to {max} ({default}, the fit's own size): the fitted picture zoomed about "
             "the frame's centre; what falls outside is cut, what is left uncovered unlit",
     .field = AT<&R::convert, &C::place, &Placement::zoom>,
     .min = ZOOM_MIN,
     .max = ZOOM_MAX,
     .leavesDialogRule = true},
    {.name = "offset",
     .flag = "--offset",
     .kind = K::PAIR,
     .group = G::PLACEMENT,
     .label = "Move (right, down)",
     .metavar = "X,Y",
     .help = "{min} to {max} each ({default}): the picture moved right by X and down by Y "
             "frame pixels after the fit and the zoom, for every fit (negative: left, up; "
             "written --offset=-8,0)",
     .field = PAIR_AT<&R::convert, &C::place>,
     .min = -OFFSET_MAX,
     .max = OFFSET_MAX,
     .minY = -OFFSET_MAX,
     .maxY = OFFSET_MAX,
     .leavesDialogRule = true},
    {.name = "overlay-text",
     .flag = "--text",
     .kind = K::WORDS,
     .group = G::TEXT,
     .label = "Words over it",
     .metavar = "WORDS",
     .help = "words drawn over the picture once it is converted, in --font and --align, lit, "
             "outlined as --text-outline says, at --text-at or the frame's foot",
     .field = AT<&R::overlay>},
    {.name = "overlay",
     .flag = "--text-at",
     .kind = K::PAIR,
     .group = G::TEXT,
     .label = "Place of the words (x, y)",
     .metavar = "X,Y",
     .help = "where text goes, as the page's editor places it: the first line's top at Y "
             "({minY}-{maxY}), each line from (left), around (centre) or up to (right) X "
             "({min}-{max}); without it, words over a picture sit at the frame's foot, where "
             "over a logo they read best, and text:WORDS is centred",
     .field = PAIR_AT<&R::text>,
     .min = 0,
     .max = FRAME_WIDTH - 1,
     .minY = 0,
     .maxY = FRAME_HEIGHT - 1},
    {.name = "outline",
     .flag = "--text-outline",
     .kind = K::CHOICE,
     .group = G::TEXT,
     .label = "Outline",
     .help = "how text stands out from what is under it: outline (the default) a dark "
             "outline a pixel wide, so every pixel of a character is lit and every pixel "
             "around it dark; no: its pixels lit, the rest as it was; box: a dark box behind "
             "each line",
     .field = AT<&R::text, &TextOptions::outline>,
     .names = NamesOf<OUTLINES>,
     .aliases = OUTLINE_ALIASES},
    {.name = "font",
     .flag = "--font",
     .kind = K::CHOICE,
     .group = G::TEXT,
     .label = "Font",
     .metavar = "NAME|FILE",
     .help = "{choices}: the misc-fixed font, cell by cell; or a font file (BDF, PCF, TrueType "
             "or OpenType), each letter drawn one bit, with no smoothing",
     .field = AT<&R::text, &TextOptions::font>,
     .names = FontNames,
     .orFile = true},
    {.name = "font-size",
     .flag = "--font-size",
     .kind = K::NUMBER,
     .group = G::TEXT,
     .label = "Font size",
     .metavar = "N",
     .help = "{min} to {max} ({default}): the pixels to the em a TrueType or OpenType font file "
             "is drawn at; a bitmap font at the size it has nearest to it",
     .field = AT<&R::text, &TextOptions::fontSize>,
     .min = FONT_SIZE_MIN,
     .max = FONT_SIZE_MAX},
    {.name = "align",
     .flag = "--align",
     .kind = K::CHOICE,
     .group = G::TEXT,
     .label = "Align",
     .help = "each line within the frame ({default}); the lines are centred top to bottom and "
             "wrapped at spaces",
     .field = AT<&R::text, &TextOptions::align>,
     .names = NamesOf<ALIGNS>,
     .aliases = ALIGN_ALIASES},
};

// A row's help with its own values written in for their names.
std::string HelpOf(const Row& row, const RequestOption& o) {
  // The mark goes on the name equal to o.defaultValue, so the option's choices and default must be
  // filled in before this is called.
  std::string choices;
  for (size_t i = 0; i < o.choices.size(); ++i)
    choices += (i == 0                      ? ""
                : i + 1 == o.choices.size() ? " or "
                                            : ", ") +
               o.choices[i].name + (o.choices[i].name == o.defaultValue ? " (the default)" : "");
  // The closing brace is part of each key, so "{min}" cannot match the start of "{minY}". The Y
  // limits are written at scale 1, as pairs are whole numbers.
  const std::pair<std::string_view, std::string> values[] = {
      {"{min}", Number(row.min, row.scale)}, {"{max}", Number(row.max, row.scale)},
      {"{minY}", Number(row.minY, 1)},       {"{maxY}", Number(row.maxY, 1)},
      {"{default}", o.defaultValue},         {"{choices}", choices}};
  std::string help;
  // The help is read once from left to right. A value put in goes straight to the output and is
  // not searched again, so a brace within a value would stay as it is.
  for (std::string_view rest = row.help; !rest.empty();) {
    bool named = false;
    for (const auto& [name, value] : values)
      if (rest.starts_with(name)) {
        help += value;
        rest.remove_prefix(name.size());
        named = true;
        break;
      }
    // No key starts here, so one character is copied and the search goes on from the next. A brace
    // that opens no known key is therefore kept as text.
    if (!named) {
      help += rest.front();
      rest.remove_prefix(1);
    }
  }
  return help;
}

std::vector<RequestOption> MakeTable() {
  std::vector<RequestOption> t;
  // The defaults shown come from a request as it is constructed, read through each row's own
  // getter. Changing a member's initial value therefore changes the help, the page's default and
  // the test of the dialog's rule together.
  const PictureRequest defaults;
  for (const Row& row : ROWS) {
    RequestOption& o = t.emplace_back();
    o.name = row.name;
    o.flag = row.flag;
    o.flagValue = row.flagValue;
    o.kind = row.kind;
    o.group = row.group;
    o.label = row.label;
    if (row.names) {
      for (const Named& n : row.names()) o.choices.push_back({n.name, n.label});
      if (row.listedFirst) {
        // Rotating a range that ends just after the chosen entry brings it to the front and leaves
        // the others in order: none, floyd-steinberg, atkinson, ordered, blue-noise, auto becomes
        // auto, none, floyd-steinberg and so on. Setters are unaffected, as they go by name and
        // not by place in this list.
        const auto first =
            o.choices.begin() + static_cast<std::ptrdiff_t>(IndexOf(row.names(), row.listedFirst));
        std::rotate(o.choices.begin(), first, first + 1);
      }
    }
    // An alias reuses the type of a choice: its `label` is the name of the choice it stands for,
    // which ChoiceSpelled returns.
    for (const Named& a : row.aliases) o.aliases.push_back({a.name, a.label});
    o.orFile = row.orFile;
    o.min = row.min;
    o.max = row.max;
    o.scale = row.scale;
    o.minY = row.minY;
    o.maxY = row.maxY;
    o.leavesDialogRule = row.leavesDialogRule;
    o.alsoKeepsDialogRule = row.alsoKeepsDialogRule;
    // The row is captured by reference, which holds for as long as the program runs because ROWS
    // is a constant at namespace scope. A row copied into a local variable could not be captured
    // so.
    o.get = [&row](const PictureRequest& r) { return row.field.get(r, row); };
    o.set = [&row](PictureRequest& r, const std::string& v, int n) { row.field.set(r, row, v, n); };
    // The order matters: the default is read through the getter just set, and HelpOf needs both
    // the default and the list of choices.
    o.defaultValue = o.get(defaults);
    o.help = HelpOf(row, o);
    // The command line's usage: "--fit contain|cover|stretch", "--threshold N", "--invert=no".
    std::string value = row.metavar;
    // A metavar wins over the list of choices, so the font's usage is "--font NAME|FILE" and not
    // the name of each font.
    if (value.empty() && o.kind == OptionKind::CHOICE)
      for (const OptionChoice& c : o.choices) value += (value.empty() ? "" : "|") + c.name;
    o.usage = o.flag + (o.flagValue.empty() ? "" : "=" + o.flagValue) +
              (value.empty() ? "" : " " + value);
  }
  return t;
}

// Built on the first call and never changed after, so pointers and spans into it stay valid.
// WordsOfFlag and RequestOptionByName hand such pointers on.
const std::vector<RequestOption>& Table() {
  static const std::vector<RequestOption> table = MakeTable();
  return table;
}

// A choice's name as it is compared: lower case, with no hyphen, underscore or space, so that
// FloydSteinberg, floyd_steinberg and Floyd-Steinberg are one.
std::string Folded(std::string_view name) {
  std::string folded;
  // The cast to unsigned char is needed because tolower is undefined for the negative values a
  // plain char may have.
  for (const char c : name)
    if (c != '-' && c != '_' && c != ' ')
      folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// The name of the choice a word spells, by its name or an alias of it, however it is cased
// and hyphenated; empty when it spells none.
std::string ChoiceSpelled(const RequestOption& o, std::string_view value) {
  // The result is the table's own spelling, the only one IndexOf finds: "FS" matches the alias
  // "fs" and gives "floyd-steinberg", and "Blue Noise" gives "blue-noise".
  const std::string folded = Folded(value);
  for (const OptionChoice& c : o.choices)
    if (Folded(c.name) == folded) return c.name;
  for (const OptionChoice& a : o.aliases)
    if (Folded(a.name) == folded) return a.label;
  return {};
}

// A word's value for its option: the choice's name, or the number in the option's units; a
// refusal in the command line's words.
Result<int> ValueOf(const RequestOption& o, const std::string& value) {
  // The flag as the owner writes it for this very option, so a refusal about `keep-tones` would
  // name --invert=no and not --invert.
  const std::string flag = o.flagValue.empty() ? o.flag : o.flag + "=" + o.flagValue;
  switch (o.kind) {
    case OptionKind::CHOICE: {
      // The 0 says no more than that the word is accepted; RequestOf finds the choice's name for
      // itself. An empty word is refused even where a file may be named.
      if (!value.empty() && (o.orFile || !ChoiceSpelled(o, value).empty())) return 0;
      return Refuse(flag + " takes " + ChoiceNames(o.choices, " or ") + ", not " + value);
    }
    case OptionKind::NUMBER: {
      const std::string range = flag + " takes a number from " + Number(o.min, o.scale) + " to " +
                                Number(o.max, o.scale) + ", not " + value;
      // The conversions pass over blanks before a number; a value is the number alone.
      if (value.empty() || std::isspace(static_cast<unsigned char>(value[0]))) return Refuse(range);
      char* end = nullptr;
      errno = 0;
      // A whole number and a scaled one are read apart: strtol sees that "100.5" is not whole,
      // while gamma's "1.25" needs strtod.
      if (o.scale == 1) {
        const long n = std::strtol(value.c_str(), &end, 10);
        // Tested before the range, so that a threshold of "100.5" is told to be whole and not that
        // it lies outside 0 to 255, which it does not.
        if (NotWhole(value))
          return Refuse(flag + " takes a whole number from " + Number(o.min, 1) + " to " +
                        Number(o.max, 1) + ", not " + value);
        // The comparison is made on the long, before the cast, so a number too large for an int is
        // refused and not cut short. One too large even for a long is caught by errno.
        if (*end != '\0' || errno != 0 || n < o.min || n > o.max) return Refuse(range);
        return static_cast<int>(n);
      }
      const double d = std::strtod(value.c_str(), &end);
      const double lo = static_cast<double>(o.min) / o.scale,
                   hi = static_cast<double>(o.max) / o.scale;
      // Written as a negated "within the limits" so that NaN, for which both comparisons are
      // false, is refused as well.
      if (*end != '\0' || !(d >= lo && d <= hi)) return Refuse(range);
      // Adding a half rounds to the nearest unit where a bare cast would cut: 0.29 * 100 falls
      // just short of 29 in binary and would become 28. This suits values from zero up, such as
      // those of gamma, the one row with a scale. The clamp keeps the result within the row's
      // limits.
      return std::clamp(static_cast<int>(d * o.scale + 0.5), o.min, o.max);
    }
    case OptionKind::SWITCH:
      if (value == "yes") return 1;
      if (value == "no") return 0;
      return Refuse(o.name + " takes yes or no, not " + value);
    case OptionKind::PAIR: {
      // An empty word is taken only where the default is itself empty, that is for a pair that may
      // be left unplaced. Another pair goes on to PairOf, which refuses an empty word.
      if (value.empty() && o.defaultValue.empty()) return 0;
      const auto xy = PairOf(value);
      // The refusal adds "in whole numbers" when either side of the comma is a number written
      // otherwise, as in "1.5,0", so that the range is not taken for the fault.
      if (!xy || xy->first < o.min || xy->first > o.max || xy->second < o.minY ||
          xy->second > o.maxY)
        return Refuse(
            flag + " takes X,Y" +
            (value.find(',') != std::string::npos && (NotWhole(value.substr(0, value.find(','))) ||
                                                      NotWhole(value.substr(value.find(',') + 1)))
                 ? " in whole numbers"
                 : "") +
            ", X from " + std::to_string(o.min) + " to " + std::to_string(o.max) + " and Y from " +
            std::to_string(o.minY) + " to " + std::to_string(o.maxY) + ", not " + value);
      return 0;
    }
    // Words are free text, an empty string included, which WithWords takes as nothing to draw.
    case OptionKind::WORDS:
      return 0;
  }
  // Each kind named in the switch has returned by now. This ends the function for any other value.
  return Refuse("unknown option kind");
}

}  // namespace

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    // Compared as unsigned, bytes from 0x80 up are not mistaken for control characters. They are
    // copied as they are, so UTF-8 text such as the × in a label passes through whole.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      static const char HEX[] = "0123456789abcdef";
      out += "\\u00";
      out += HEX[u >> 4];
      out += HEX[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::span<const RequestOption> RequestOptions() { return Table(); }

// The pointer is into the shared table and stays valid. It is null for an unknown name, which
// RequestOf turns into a refusal, while callers that pass a fixed name rely on its row being
// there.
const RequestOption* RequestOptionByName(std::string_view name) {
  for (const RequestOption& o : Table())
    if (o.name == name) return &o;
  return nullptr;
}

// Words are applied in order onto a default request, so a later word for the same option replaces
// an earlier one, and options not named keep their defaults. The first bad word refuses the whole
// list.
Result<PictureRequest> RequestOf(std::span<const OptionWord> words) {
  PictureRequest request;
  // These record that the option was named at all, whatever its value: naming the default counts
  // too.
  bool dither = false, threshold = false;
  for (const OptionWord& w : words) {
    const RequestOption* o = RequestOptionByName(w.name);
    if (!o) return Refuse("no option is named " + w.name);
    auto value = ValueOf(*o, w.value);
    if (!value) return value.refusal();
    std::string name = o->kind == OptionKind::CHOICE ? ChoiceSpelled(*o, w.value) : w.value;
    // Only an option that may name a file gets here with a word that spells no choice. The word is
    // kept in its own case and punctuation, while a known font's name has been put in the table's
    // spelling.
    if (name.empty() && o->orFile) name = w.value;
    o->set(request, name, *value);
    dither |= w.name == "dither";
    threshold |= w.name == "threshold";
  }
  // Done after the loop, so the order of the words makes no difference: a dither named before or
  // after the threshold is left as asked.
  if (threshold && !dither) request.convert.dither = PictureDither::NONE;
  return request;
}

// Each value is written out as the word an owner would type and checked by ValueOf, so options set
// directly obey the same limits as typed ones. A gamma of 5 units, for instance, becomes "0.05"
// and is refused as below 0.1.
Result<void> InOptionRanges(const ConvertOptions& options) {
  // Only the conversion is the caller's. The words' options keep their defaults, so their rows are
  // checked as well but against values of this file's own request.
  PictureRequest request;
  request.convert = options;
  for (const RequestOption& o : Table()) {
    if (o.kind != OptionKind::NUMBER && o.kind != OptionKind::PAIR) continue;
    auto value = ValueOf(o, o.get(request));
    if (!value) return value.refusal();
  }
  return {};
}

bool IsRequestFlag(std::string_view flag) {
  for (const RequestOption& o : Table())
    if (o.flag == flag) return true;
  return false;
}

// The first row with the flag decides, so rows that share a flag must agree on whether they are
// switches. For --invert both are, and the answer is false.
bool FlagTakesValue(std::string_view flag) {
  for (const RequestOption& o : Table())
    if (o.flag == flag) return o.kind != OptionKind::SWITCH;
  return false;
}

// True for a switch whose flag also has a row with a flagValue, as --invert has in `keep-tones`.
// Such a flag can stand alone or be written with "=", while --levels has no such row and gives
// false.
bool FlagMayTakeValue(std::string_view flag) {
  for (const RequestOption& o : Table())
    if (o.flag == flag && o.kind == OptionKind::SWITCH && !o.flagValue.empty()) return true;
  return false;
}

Result<std::vector<OptionWord>> WordsOfFlag(std::string_view flag,
                                            const std::optional<std::string>& value) {
  // The row with no flagValue, the one the bare flag means. With none, the flag is unknown.
  const RequestOption* plain = nullptr;
  std::vector<const RequestOption*> spelled;  // switches written as this flag's value
  for (const RequestOption& o : Table()) {
    if (o.flag != flag) continue;
    if (o.flagValue.empty())
      plain = &o;
    else
      spelled.push_back(&o);
  }
  if (!plain) return Refuse("unknown option: " + std::string(flag));
  // For a flag that needs a value the word is passed on unchecked; ValueOf judges it when the
  // request is made.
  if (plain->kind != OptionKind::SWITCH) {
    if (!value) return Refuse(std::string(flag) + " needs a value");
    return std::vector<OptionWord>{{plain->name, *value}};
  }
  if (value && spelled.empty()) return Refuse(std::string(flag) + " takes no value");
  // The bare flag and "yes" mean the same. Any other value leaves this null until a row spelled
  // that way is found.
  const RequestOption* chosen = !value || *value == "yes" ? plain : nullptr;
  for (const RequestOption* o : spelled)
    if (value && *value == o->flagValue) chosen = o;
  // Reaching this means that a value was given and that `spelled` has an entry, as the cases
  // without them have been dealt with above. That is what makes *value and spelled.back() valid
  // here.
  if (!chosen) {
    std::string values = "yes";
    for (size_t i = 0; i < spelled.size(); ++i)
      values += (i + 1 == spelled.size() ? " or " : ", ") + spelled[i]->flagValue;
    return Refuse(std::string(flag) + " takes " + values + ", as " + std::string(flag) + "=" +
                  spelled.back()->flagValue + ", not " + *value);
  }
  // Every switch under the flag gets a word, the one chosen "yes" and the rest "no", so a later
  // use undoes an earlier one: --invert gives invert yes, keep-tones no, and a following
  // --invert=no gives invert no, keep-tones yes.
  std::vector<OptionWord> words = {{plain->name, chosen == plain ? "yes" : "no"}};
  for (const RequestOption* o : spelled) words.push_back({o->name, o == chosen ? "yes" : "no"});
  return words;
}

// Each name and each value is ended by a zero byte, so neither may contain one. ParseRequestWords
// reads this form back; an empty value is kept, as two zero bytes in a row after the name.
std::string SerialiseWords(std::span<const OptionWord> words) {
  std::string bytes;
  for (const OptionWord& w : words) {
    bytes += w.name;
    bytes += '\0';
    bytes += w.value;
    bytes += '\0';
  }
  return bytes;
}

Result<std::vector<OptionWord>> ParseRequestWords(std::string_view bytes) {
  std::vector<OptionWord> words;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t nameEnd = bytes.find('\0', at);
    // The name's end is tested first because npos + 1 wraps round to 0, and the search would then
    // start again from the beginning of the bytes.
    const size_t valueEnd =
        nameEnd == std::string_view::npos ? nameEnd : bytes.find('\0', nameEnd + 1);
    // A missing end of either the name or the value refuses the whole input. No bytes at all is a
    // valid empty list, since the loop does not run.
    if (valueEnd == std::string_view::npos) return Refuse("a request word without its end");
    words.push_back({std::string(bytes.substr(at, nameEnd - at)),
                     std::string(bytes.substr(nameEnd + 1, valueEnd - nameEnd - 1))});
    at = valueEnd + 1;
  }
  return words;
}

std::string RequestOptionsJson() {
  // Both lists are indexed by the enum's value, so they must follow the order in which OptionKind
  // and OptionGroup declare theirs, and grow with them.
  static const char* const KINDS[] = {"choice", "number", "switch", "pair", "words"};
  static const char* const GROUPS[] = {"conversion", "tone", "placement", "text"};
  std::string json = "[";
  for (const RequestOption& o : Table()) {
    // More than the opening bracket means an option has been written already, so a comma is due.
    if (json.size() > 1) json += ",";
    json += "{\"name\":" + JsonString(o.name) + ",\"flag\":" + JsonString(o.flag) +
            ",\"flagValue\":" + JsonString(o.flagValue) + ",\"kind\":\"" +
            KINDS[static_cast<int>(o.kind)] + "\",\"group\":\"" +
            GROUPS[static_cast<int>(o.group)] + "\",\"label\":" + JsonString(o.label) +
            ",\"help\":" + JsonString(o.help) + ",\"choices\":[";
    // Appended piece by piece: GCC 12 takes a literal joined to a temporary for a copy that
    // may overlap (-Wrestrict), which it is not.
    for (size_t i = 0; i < o.choices.size(); ++i)
      json.append(i ? "," : "")
          .append("{\"name\":")
          .append(JsonString(o.choices[i].name))
          .append(",\"label\":")
          .append(JsonString(o.choices[i].label))
          .append("}");
    // The limits go out in the option's units with the scale beside them, so a reader divides:
    // gamma gives min 10, max 1000, scale 100. The default, by contrast, is the word as an owner
    // would type it.
    for (const std::string& piece :
         {std::string("],\"min\":"), std::to_string(o.min), std::string(",\"max\":"),
          std::to_string(o.max), std::string(",\"scale\":"), std::to_string(o.scale),
          std::string(",\"minY\":"), std::to_string(o.minY), std::string(",\"maxY\":"),
          std::to_string(o.maxY), std::string(",\"default\":"), JsonString(o.defaultValue),
          std::string(",\"orFile\":"), std::string(o.orFile ? "true" : "false")})
      json += piece;
    json += "}";
  }
  return json + "]";
}

// A font setting that matches no built-in font can only be a file's name: ValueOf lets any word
// through for the font, and RequestOf keeps it as written.
bool FontIsFile(const PictureRequest& request) { return !FontByName(request.text.font); }

// Values are compared as words, so what counts is the value and not whether it was given: a
// threshold named at its default keeps the rule, even though RequestOf then sets dither to "none",
// which is the other value that keeps it. The file's bytes are looked at only once the options
// allow the rule.
bool TakesDialogRule(std::span<const uint8_t> file, const PictureRequest& request) {
  for (const RequestOption& o : Table()) {
    if (!o.leavesDialogRule) continue;
    const std::string value = o.get(request);
    if (value != o.defaultValue && value != o.alsoKeepsDialogRule) return false;
  }
  return IsExactBitmap(file);
}

std::string DialogRuleLeftBy(const OptionSpelling& spell) {
  std::vector<std::string> named;
  for (const RequestOption& o : Table()) {
    if (!o.leavesDialogRule) continue;
    std::string s = spell(o, {});
    // A switch leaves the rule by being given, so its name is enough. Other options leave it by
    // their value, so the values that keep it are named: dither reads "other than auto or none"
    // after its spelling.
    if (o.kind != OptionKind::SWITCH)
      s += " other than " + o.defaultValue +
           (o.alsoKeepsDialogRule.empty() ? "" : " or " + o.alsoKeepsDialogRule);
    named.push_back(s);
  }
  std::string list;
  for (size_t i = 0; i < named.size(); ++i)
    list += (i == 0 ? "" : i + 1 == named.size() ? " or " : ", ") + named[i];
  return list;
}

Result<PackedFrame> WithWords(const PackedFrame& frame, const PictureRequest& request) {
  if (request.overlay.empty()) return frame;
  // A copy, because whether the words sit at the foot is decided for this drawing alone: they do
  // unless a place was given.
  TextOptions options = request.text;
  options.atFoot = !options.placed;
  auto drawn = DrawText(frame, request.overlay, options);
  // The reason is prefixed so that the owner can tell a fault in the words from one in the
  // picture.
  if (!drawn) return Refuse("the words over it: " + drawn.reason());
  return drawn;
}

Result<PackedFrame> WordsPicture(std::string_view words, const PictureRequest& request) {
  // The words are the picture here, drawn on a fresh frame with the request's text options
  // untouched, so without a place they do not go to the foot. The overlay's words, if there are
  // any, are then drawn over the result.
  auto drawn = DrawText({}, words, request.text);
  if (!drawn) return drawn;
  return WithWords(*drawn, request);
}

// The least lightness a flat area needs for error diffusion to light some of it.
constexpr int DITHER_SHOWS = 8;

std::string BlankFrameAdvice(const PackedFrame& frame, const PictureReading& reading,
                             const PictureRequest& request, const OptionSpelling& spell) {
  // A frame with a fair mix of lit and unlit pixels gets an empty string. Below this line the look
  // is one of the two extremes, which `dark` tells apart.
  const FrameLook look = LookOf(frame);
  if (look == FrameLook::FINE) return {};
  auto named = [&](const char* name, std::string_view value = {}) {
    // The lookup is not checked for null, so a name passed to `named` must be the name of a row in
    // ROWS; renaming a row means changing it here too.
    return spell(*RequestOptionByName(name), value);
  };
  const ConvertOptions& options = request.convert;
  const ConvertChoice& choice = reading.choice;
  const int lit = LitPixels(frame), all = FRAME_WIDTH * FRAME_HEIGHT;
  const bool dark = look == FrameLook::NEARLY_DARK;
  const std::string how = (dark ? lit == 0 : lit == all) ? "wholly" : "nearly wholly";
  // Whether the request or the automatic choice inverted the picture. The advice at the end must
  // know which, since each is undone by a different option.
  const bool inverted = options.invert || choice.inverted;
  // Each suggestion is made only where it changes the frame: a dithering where the picture
  // has a tone it would light some of (or leave some of unlit), a threshold that passes its
  // lightest (or darkest) pixel, inverting where any pixel is not transparent. A frame read by
  // the dialog's rule, or whose converter said nothing of its tones, is advised as before.
  const bool known = !reading.dialogRule && choice.lightest >= 0;
  const bool transparent = !reading.dialogRule && choice.transparent;
  // Where the tones are unknown, greys are assumed. Otherwise a dark frame needs a lightest pixel
  // of 8 or more and a lit one a darkest pixel of 247 or less: a dark picture whose lightest is 5
  // is not told to try a dithering.
  const bool greys =
      !known || (dark ? choice.lightest >= DITHER_SHOWS : choice.darkest <= 255 - DITHER_SHOWS);
  std::string advice;
  // The order of the cases matters. A picture outside the frame comes first because no change of
  // tone could show it, and the dialog's rule and full transparency come before the cases that
  // speak of thresholds and greys.
  if (choice.outside) {
    advice = "the picture lies wholly outside the frame; a smaller " + named("offset") + " or " +
             named("zoom") + " brings it in";
  } else if (reading.dialogRule) {
    advice = std::string("a 64 x 48, 24-bit BMP given no option counts blue alone, so ") +
             (dark ? "a red or green logo is dark" : "a blue or white field is lit") + "; " +
             named("dither", "floyd-steinberg") + " converts it by its light";
  } else if (transparent) {
    advice = "it is transparent all over";
  } else if (options.dither == PictureDither::NONE) {
    // A known dark frame can be helped if its lightest pixel is above 0, a lit one if its darkest
    // is below 255. With a lightest of 90 and a threshold of 128 the advice is "a threshold of 90
    // or lower lights some (now 128)". For a lit frame the value is one above the darkest, so that
    // this pixel falls below it and still at most 255.
    const bool passes = known ? (dark ? choice.lightest > 0 : choice.darkest < 255) : true;
    if (passes && known)
      advice = "a " + named("threshold") + " of " +
               std::to_string(dark ? choice.lightest : choice.darkest + 1) +
               (dark ? " or lower lights some" : " or higher leaves some unlit") + " (now " +
               std::to_string(options.threshold) + ")";
    else if (passes)
      advice = std::string(dark ? "a lower " : "a higher ") + named("threshold") + " lights " +
               (dark ? "more" : "less") + " (now " + std::to_string(options.threshold) + ")";
    else
      advice = std::string("it is ") + (dark ? "black" : "white") + " all over";
    if (greys)
      advice += std::string(passes ? ", or a " : "; a ") + named("dither") + " shows its greys";
  } else if (choice.kind == ConvertChoice::TWO_TONE) {
    // The threshold named is the one the automatic choice found for this picture, not the
    // request's own.
    advice = "read as two-tone art, lit from lightness " + std::to_string(choice.threshold);
    if (greys) advice += "; " + named("dither", "floyd-steinberg") + " shows its greys instead";
  } else if (choice.kind == ConvertChoice::LINES || choice.kind == ConvertChoice::ART) {
    advice = "read as " + DescribeChoice(choice);
    if (greys) advice += "; " + named("as", "photo") + " shows its greys instead";
  } else {
    advice = std::string("it is ") + (dark ? "dark" : "light") + " all over";
  }
  // Inverting is suggested for a dark frame alone, and not where it has been done already or where
  // no pixel of the picture would show.
  if (!inverted && dark && !transparent && !choice.outside)
    advice += "; for dark-on-light art try " + named("invert");
  // An inversion asked for is undone by leaving its option out; one the automatic choice made
  // needs `keep-tones` to forbid it.
  if (inverted)
    advice += options.invert ? "; without " + named("invert") + " its light parts are lit"
                             : "; with " + named("keep-tones") + " its light parts are lit";
  return how + (dark ? " dark, " : " lit, ") + std::to_string(lit) + " of " + std::to_string(all) +
         " pixels lit (" + advice + ")";
}

std::string AnimationFramesNote(std::span<const size_t> framesOfEach, size_t pictures) {
  size_t offered = 0;
  // Each file counts for no more than the frames taken of it, a limit that depends on how many
  // files there are, so a long animation does not swell the total.
  for (size_t n : framesOfEach) offered += std::min(n, FramesTakenOfEach(framesOfEach.size()));
  // As many frames as pictures means each is used once, and there is nothing to tell.
  if (offered == pictures) return {};
  const std::vector<AnimationFrame> picked = PickAnimationFrames(framesOfEach, pictures);
  std::string list;
  // Numbers are told from 1. With a single file the frame's place in it is given, with several the
  // file's place in the list.
  for (const AnimationFrame& p : picked)
    list += (list.empty() ? "" : ", ") +
            std::to_string((framesOfEach.size() == 1 ? p.frame : p.file) + 1);
  // Taken from the frames picked and not from `pictures`, so that "is used" or "are used" agrees
  // with the list just written.
  const size_t shown = picked.size();
  return std::to_string(offered) + (offered == 1 ? " frame for " : " frames for ") +
         std::to_string(pictures) + (pictures == 1 ? " picture: " : " pictures: ") +
         (shown == 1 ? "frame " + list + " is used" : "frames " + list + " are used");
}

// The option is spelled by the front end's own function, so the same note suits a command line and
// a page. It names `keep-tones`, the switch that stops the automatic choice from inverting a
// drawing.
std::string InvertedDrawingNote(const OptionSpelling& spell) {
  return "a drawing on light paper: its lines are lit, its paper dark (" +
         spell(*RequestOptionByName("keep-tones"), {}) + " keeps its paper lit)";
}
