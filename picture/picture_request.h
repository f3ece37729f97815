// A picture request: the one description of how a picture becomes a frame (its fit, its
// dithering or threshold, invert, tone and levels, and the font and alignment of drawn
// text), with the table of its options from which the command line reads its words and
// writes its help, the page builds its controls, and the tests iterate. The rules both front
// ends follow live here too: which picture is read by the dialog's exact BMP rule, the advice
// for a frame that comes out all but dark or lit, and the note on an animation's frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "firmware/frame_format.h"
#include "picture/frame_text.h"
#include "picture/picture_convert.h"

struct PictureRequest {
  ConvertOptions convert;
  TextOptions text;     // for words drawn (text:WORDS, and the words over a picture)
  std::string overlay;  // words drawn over the picture once converted (none when empty)
};

enum class OptionKind {
  CHOICE,  // one of a few names
  NUMBER,  // a whole number, or with `scale` hundredths, in [min, max] (in those units)
  SWITCH,  // yes or no
  PAIR,    // two whole numbers written X,Y: X in [min, max], Y in [minY, maxY]; or, where the
           // default is empty, nothing
  WORDS,   // any words (none when empty)
};

// Where the page shows an option: with the conversion, in its tone part, with the picture's
// placement, or with text.
enum class OptionGroup { CONVERSION, TONE, PLACEMENT, TEXT };

struct OptionChoice {
  std::string name;   // "cover"
  std::string label;  // "cover: fill, cut evenly"
};

struct RequestOption {
  std::string name;  // the request's word and the page's control: "fit", "keep-tones"
  // The command line's option, and for a switch written as another option's value, that
  // value: keep-tones is --invert=no, so {"--invert", "no"}; invert itself is {"--invert",
  // ""}, also written --invert=yes.
  std::string flag, flagValue;
  OptionKind kind = OptionKind::SWITCH;
  OptionGroup group = OptionGroup::CONVERSION;
  std::string label;  // the page's name for it
  std::string usage;  // how the command line's help writes it (made from the row): "--fit
                      // contain|cover|stretch", "--threshold N", "--invert=no"
  std::string help;   // what it does, in a sentence or two
  std::vector<OptionChoice> choices;  // CHOICE
  std::vector<OptionChoice> aliases;  // CHOICE: other spellings taken, {alias, the choice}
  bool orFile = false;              // CHOICE: any other value names a file (the font: a font file)
  int min = 0, max = 0, scale = 1;  // NUMBER: min and max in units of 1 / scale
  int minY = 0, maxY = 0;           // PAIR: the second number's range
  std::string defaultValue;         // as a word: "contain", "128", "1", "no"
  // Whether a value of it other than its default (or `alsoKeepsDialogRule`) reads an exact
  // 64 x 48, 24-bit BMP by conversion rather than by the dialog's rule (TakesDialogRule).
  bool leavesDialogRule = false;
  std::string alsoKeepsDialogRule;
  // The option's value in a request, as a word; and the word set into a request.
  std::function<std::string(const PictureRequest&)> get;
  std::function<void(PictureRequest&, const std::string& choice, int number)> set;
};

// Every option, in the order the help and the page give them.
std::span<const RequestOption> RequestOptions();
const RequestOption* RequestOptionByName(std::string_view name);

// An option's value as a word, by the table's name ("fit", "cover").
struct OptionWord {
  std::string name;
  std::string value;
};

// The request the words make, each word in turn (a later one wins). Refused, saying why: a
// name not in the table, a value outside the option's choices or range. A threshold given
// without a dithering asks for none: a threshold is for the plain threshold.
Result<PictureRequest> RequestOf(std::span<const OptionWord> words);

// Whether each of the conversion's numbers lies in its option's range, refused in the words
// RequestOf refuses it in: "--threshold takes a number from 0 to 255, not 256".
Result<void> InOptionRanges(const ConvertOptions& options);

// The command line's spelling of an option: "--fit cover" or "--fit=cover" (value), "--levels"
// (none), "--invert=no" (the keep-tones switch). The words it stands for (a flag that spells
// several switches sets each of them, so the last one written wins), or a refusal saying
// what the flag takes.
Result<std::vector<OptionWord>> WordsOfFlag(std::string_view flag,
                                            const std::optional<std::string>& value);
// Whether a command-line option is one of the table's, and whether it takes a value (a switch
// takes one only as --flag=VALUE, where the table has a value for it).
bool IsRequestFlag(std::string_view flag);
bool FlagTakesValue(std::string_view flag);
bool FlagMayTakeValue(std::string_view flag);

// The request's options in a serialised form that crosses into WebAssembly as one value:
// name, NUL, value, NUL, for each word. Read back by ParseRequestWords.
std::string SerialiseWords(std::span<const OptionWord> words);
Result<std::vector<OptionWord>> ParseRequestWords(std::string_view bytes);

// A string as a JSON string, quoted, its quotes, backslashes and control characters escaped.
std::string JsonString(std::string_view s);

// The table as JSON, for the page: [{name, flag, kind, group, label, help, choices: [{name,
// label}], min, max, scale, minY, maxY, default, orFile}].
std::string RequestOptionsJson();

// How a front end names an option, with one of its values when `value` is not empty.
using OptionSpelling =
    std::function<std::string(const RequestOption& option, std::string_view value)>;

// Whether a picture file is read by the dialog's rule rather than converted: an exact 64 x 48,
// 24-bit BMP with no option asked for that would change its result, as the table's rows say
// (leavesDialogRule); any fit leaves a 64 x 48 picture as it is, and words are drawn over it
// after.
bool TakesDialogRule(std::span<const uint8_t> file, const PictureRequest& request);
// The options that do, as the table's rows say, each named as `spell` names it: "--dither
// other than auto or none, --as other than auto, ..., --invert, ... or --offset other than
// 0,0".
std::string DialogRuleLeftBy(const OptionSpelling& spell);

// Whether the request's font is a font file, named by its font (the file's name): the front
// end reads the file (ReadFontFile, fonts/font_file.h) into its `file` before drawing.
bool FontIsFile(const PictureRequest& request);

// The frame with the request's words over it (`overlay`), drawn as DrawText draws them in the
// request's font, alignment and outline, at the request's place or, without one, at the
// frame's foot (over a logo, the bottom rows read best). The frame as it is without words.
Result<PackedFrame> WithWords(const PackedFrame& frame, const PictureRequest& request);
// A picture written text:WORDS: the words drawn lit on dark as the request's text options
// say, and the request's own words (--text) over them.
Result<PackedFrame> WordsPicture(std::string_view words, const PictureRequest& request);

// What reading a picture found, for a front end to say.
struct PictureReading {
  size_t count = 0;           // the frames the file has
  bool dialogRule = false;    // read by the dialog's rule, bit for bit
  ConvertChoice choice = {};  // what the automatic choice made of the first frame
};

// For a frame that comes out all but dark or all but lit (LookOf), what is wrong and what
// helps, worded once for both front ends, with an option named as `spell` names it (the
// command line "--threshold", the page its label): "nearly wholly dark, 12 of 3072 pixels lit
// (a lower --threshold lights more (now 128), or a --dither shows its greys)". Empty for a
// frame that reads. `spell` names an option, with one of its values when `value` is not empty.
std::string BlankFrameAdvice(const PackedFrame& frame, const PictureReading& reading,
                             const PictureRequest& request, const OptionSpelling& spell);

// The note for an animation of `pictures` pictures whose files gave `framesOfEach` frames (as
// FramesTakenOfEach allows), when they are not one to a picture: "4 frames for 6 pictures:
// frames 1, 2, 2, 3, 3, 4 are used", numbering each picture's frame (or file, for a list) from
// 1 as PickAnimationFrames picks them. Empty when each picture has a frame of its own.
std::string AnimationFramesNote(std::span<const size_t> framesOfEach, size_t pictures);

// What the automatic choice did that a person would not expect: a drawing inverted.
std::string InvertedDrawingNote(const OptionSpelling& spell);
