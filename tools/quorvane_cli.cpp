// quorvane-cli: inspect a resource.bin, export its fifteen pictures, or import new ones, with
// the same checks, marker rule and one-step save as the dialog. Every refusal names the file
// and the cause.
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bitmap/bitmap_import.h"
#include "firmware/frame_slots.h"
#include "platform/command_files.h"
#include "platform/file_io.h"
#include "tools/picture_files.h"
#include "tools/picture_input.h"

#ifndef QUORVANE_VERSION
// Stands in when the build defines no QUORVANE_VERSION. A build that does define one must pass a
// quoted string, since --version prints it with %s.
#define QUORVANE_VERSION "2"
#endif

namespace {

// These four numbers are promised to scripts by EXIT_STATUS_HELP, so a number changed here has to
// change in that text too.
constexpr int EXIT_OK = 0;
// For a stop that left the named files alone. Where a command may already have written something,
// StoppedStatus chooses between this and EXIT_PARTLY.
constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;
// Reached in two ways: through StoppedStatus, when a command fails after a write, and in main,
// when the listing cannot be printed although files were changed.
constexpr int EXIT_PARTLY = 3;
// Begins the messages on stderr and is handed to CommandFiles in main, so that its messages can
// carry the same name.
constexpr const char PROGRAM[] = "quorvane-cli";
// Beside a firmware changed in place: its original, kept before the first change.
constexpr const char ORIGINAL_SUFFIX[] = ".orig";

// A GIF tells its delay in hundredths of a second.
constexpr int ANIMATION_DELAY_CS = ANIMATION_FRAME_MS / 10;

// A macro rather than a constant, because the help texts join it to their own literals at compile
// time. Adjacent string literals merge only when all of them are literals.
#define EXIT_STATUS_HELP                                                                    \
  "Exit status: 0 done; 1 refused, and FIRMWARE and every file named on the command line\n" \
  "are as they were; 2 a usage error, nothing read or written; 3 done only in part: what\n" \
  "was written is said on stderr (a listing that could not be written after a save, a\n"    \
  "sheet that could not be written after one); 128 + N killed by signal N, each file\n"     \
  "named saying whether it was written or is as it was.\n"

// The help command in main compares its chosen text with this pointer to recognise an unknown
// topic, so no topic's own text may be made to point here.
const char* const USAGE =
    "usage: quorvane-cli COMMAND ...\n"
    "       quorvane-cli --version\n"
    "\n"
    "Reads and changes the boot logo and the start and quit animation frames in the\n"
    "player's firmware resource file, resource.bin of release 100.100.105.\n"
    "\n"
    "commands:\n"
    "  info FIRMWARE              whether the file is the accepted release; its pictures\n"
    "  export FIRMWARE DIR        the fifteen pictures as BMPs, a sheet and two animations\n"
    "  import FIRMWARE NAME=PICTURE…  replaces pictures (PNG, JPEG, GIF, BMP, WebP, HEIC)\n"
    "  convert PICTURE OUT        a picture as the player will show it: OUT.bmp or OUT.png\n"
    "  help [COMMAND]             this text, or more of one command\n"
    "\n"
    "'quorvane-cli COMMAND --help' tells more of each. After '--', every argument is a\n"
    "file, even one that begins with '-'; an option's value that begins with '-' is given\n"
    "as --option=VALUE.\n" EXIT_STATUS_HELP;

const char* const INFO_HELP =
    "usage: quorvane-cli info FIRMWARE\n"
    "\n"
    "Tells whether FIRMWARE is the accepted release (3,294,102 bytes, beginning with the\n"
    "version text of 100.100.105) and, if not, why. For an accepted file, tells whether a\n"
    "save could replace it now, whether its original is kept beside it as FIRMWARE.orig\n"
    "(and is the accepted release), and lists the fifteen pictures: name, the dialog's\n"
    "control id, offset, whether its marker pair is present, and how many pixels are lit.\n"
    "The file is opened for reading only. Exit status 0 when accepted, 1 when not.\n";

const char* const EXPORT_HELP =
    "usage: quorvane-cli export FIRMWARE DIR [--scale N]\n"
    "\n"
    "Writes into DIR (made if missing) the fifteen pictures as 64 x 48, 24-bit BMPs, light\n"
    "blue on black as the dialog shows them: boot.bmp, start-1.bmp to start-6.bmp and\n"
    "quit-1.bmp to quit-8.bmp; sheet.png with all of them laid out as in the dialog, each\n"
    "named under it, four times larger; and start.gif and quit.gif, the two animations,\n"
    "looping. --scale N (1 to 8) writes every one of them N times larger, to look at; the\n"
    "BMPs are then no longer the dialog's size.\n"
    "Each file is written whole under a temporary name and then renamed, so a file or link\n"
    "of that name in DIR is replaced (a link is never followed); a folder, device or pipe\n"
    "at one of the names stops the export before anything is written, and so does a name\n"
    "that is FIRMWARE. The first failure stops the export. FIRMWARE is only read.\n"
    "\n" EXIT_STATUS_HELP;

// Shared by the import and convert help. The options and ranges it states are checked by
// ConversionOf and listed in CONVERSION_OPTIONS, and a change to one of the three needs the others
// changed as well.
#define CONVERSION_HELP                                                                      \
  "conversion (any picture but an exact 64 x 48, 24-bit BMP, which takes the dialog's\n"     \
  "rule unless a dithering, a --threshold other than 128, --invert or a tone is given):\n"  \
  "  --fit contain|cover|stretch  contain (the default): the whole picture, centred, the\n"  \
  "                               rest unlit; cover: fills the frame, cut evenly; stretch\n" \
  "  --dither auto|none|floyd-steinberg|atkinson|ordered|blue-noise\n"                       \
  "                               auto (the default) chooses for each picture: two-tone\n"  \
  "                               art (logos, drawings, text) a threshold between its two\n" \
  "                               tones; a photograph error diffusion, refined as an eye\n" \
  "                               sees it at a distance; an animation the blue-noise\n"     \
  "                               matrix, which keeps still parts still.\n"                 \
  "                               none: the plain threshold; ordered: Bayer's 8 x 8 matrix\n" \
  "  --threshold N                0-255, the lightness at which a pixel is lit (128); given\n" \
  "                               without --dither, it asks for none\n"                      \
  "  --invert                     dark parts lit, for dark-on-light art (--invert=yes)\n"    \
  "  --invert=no                  never inverted: auto lights the lines of a drawing on\n"   \
  "                               light paper, and says so; this keeps its paper lit\n"      \
  "  --contrast N                 -100 to 100 (0): the lightness's distance from the middle\n" \
  "                               times 1 + N / 100\n"                                        \
  "  --brightness N               -100 to 100 (0): N / 200 of full lightness added (a\n"     \
  "                               negative N as --brightness=-20, --contrast=-20)\n"          \
  "  --gamma G                    0.1 to 10 (1): the lightness to the power 1 / G; above 1\n" \
  "                               lightens the mid tones. Contrast, brightness, then gamma\n" \
  "  --levels                     a picture whose lightness spans less than half the range\n" \
  "                               (hazy, dim) stretched to all of it (off: auto keeps a\n"   \
  "                               picture's own levels)\n"                                    \
  "Transparent parts are unlit. Resampling is done in linear light.\n"                       \
  "text (for PICTURE written text:WORDS, words drawn lit on dark; ./text:x is a file):\n"    \
  "  --font NAME                  5x7, 5x8, 6x9, 6x10, 6x12, 6x13 (the default), 7x13,\n"    \
  "                               7x14, 8x13 or 9x15: the misc-fixed font, cell by cell\n"  \
  "  --align left|centre|right    each line within the frame (centre); the lines are\n"     \
  "                               centred top to bottom and wrapped at spaces\n"

const char* const IMPORT_HELP =
    "usage: quorvane-cli import FIRMWARE NAME=PICTURE [NAME=PICTURE ...] [options]\n"
    "\n"
    "Replaces the named pictures of FIRMWARE. NAME is boot, start-1 to start-6, quit-1 to\n"
    "quit-8, or the dialog's control id (300, 310 to 315, 320 to 327); or start or quit, the\n"
    "whole animation, from one animated GIF or a comma-separated list of pictures. With as\n"
    "many frames as the animation has, they go in order; with another count, frames are\n"
    "picked evenly from first to last, and the choice is shown.\n"
    "\n"
    "PICTURE may be text:WORDS, the words drawn in a bitmap font (see --font).\n"
    "PICTURE may also be an accepted firmware file: NAME=OTHER.bin takes that picture from\n"
    "it, start=OTHER.bin and quit=OTHER.bin the animation, and all=OTHER.bin all fifteen,\n"
    "so 'import resource.bin all=resource.bin.orig' gives back the original.\n"
    "\n"
    "A 64 x 48, 24-bit BMP is read by the dialog's rule unless a dithering, a threshold\n"
    "other than 128 or --invert is asked for (--fit leaves it as it is): a pixel is lit when\n"
    "its blue is 127 or more. Any other PNG, JPEG or WebP (turned\n"
    "upright as its EXIF orientation says), GIF, BMP, HEIC or AVIF is converted. Pictures\n"
    "are only read, as a stream: a picture of any size costs a few megabytes.\n"
    "\n"
    "Conversion options written before the first NAME=PICTURE or after the last apply to\n"
    "every picture; those written between one NAME=PICTURE and the next are that one's\n"
    "own and win: 'boot=logo.png --invert start=anim.gif --fit cover' inverts the logo\n"
    "alone and covers both.\n"
    "\n"
    "All or nothing: if any picture is refused, FIRMWARE is not touched. Before the first\n"
    "change in place, the original is kept beside it as FIRMWARE.orig (never replacing one\n"
    "that is there). FIRMWARE is held locked from its reading to its replacement, which is\n"
    "done in one step, never half-written; the new file keeps the old one's owner, group,\n"
    "mode and extended attributes. Interrupted (Ctrl-C, SIGTERM, SIGHUP), it says of each\n"
    "file whether it was written or is as it was. No output may be an input.\n"
    "\n"
    "options:\n"
    "  -o OUT, --output OUT  write the result to OUT and leave FIRMWARE as it is\n"
    "  --dry-run             read and convert everything, check everything a save checks,\n"
    "                        say what would change, write nothing to FIRMWARE\n"
    "  --sheet PATH          also write a PNG sheet of the result's fifteen pictures\n"
    "  --no-backup           do not keep the original as FIRMWARE.orig\n" CONVERSION_HELP
    "\n" EXIT_STATUS_HELP;

const char* const CONVERT_HELP =
    "usage: quorvane-cli convert PICTURE OUT [options]\n"
    "\n"
    "Converts PICTURE (PNG, JPEG, GIF, BMP, WebP, HEIC or AVIF; an animation's first\n"
    "frame) as import would, and\n"
    "writes the frame: OUT ending in .bmp, a 64 x 48, 24-bit BMP, light blue on black, that\n"
    "the dialog accepts and that imports to exactly this frame; OUT ending in .png, a\n"
    "preview four times larger. OUT may not be PICTURE.\n"
    "\n" CONVERSION_HELP;

// Used in two places: main tests the command word itself with it, and ParseArguments tests the
// words after the command.
bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// A usage error: its one line, and where to read more.
int Usage(const char* command, const std::string& problem) {
  // A null command leaves the hint general. Usage("info", "info takes one FIRMWARE") ends with
  // "try 'quorvane-cli help info'", while Usage(nullptr, "no command") ends with "try
  // 'quorvane-cli help'".
  std::fprintf(stderr, "%s: %s\ntry '%s help%s%s'\n", PROGRAM, problem.c_str(), PROGRAM,
               command ? " " : "", command ? command : "");
  return EXIT_USAGE;
}

// The name given need not be the file at fault: Import calls this once for the refused picture and
// again for the firmware, to say that it was not changed.
void SayRefused(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, file.c_str(), reason.c_str());
}

// What the writes did without (an attribute that could not be kept), as notes.
void SayNotes(const platform::CommandFiles& files) {
  // Notes go to stderr, which keeps the listing on stdout free of them, and they do not alter the
  // exit status.
  for (const std::string& note : files.Notes())
    std::fprintf(stderr, "%s: note: %s\n", PROGRAM, note.c_str());
}

// A command's arguments as POSIX tools take them: --help or -h (before "--") asks for the
// command's help, "--" ends the options, an option's value follows it ("--fit cover") or
// its '=' ("--fit=cover"), and any other argument beginning with '-' is an unknown option.
// A value is never empty, and one that begins with '-' is taken only after '=': "--sheet
// --dry-run" is a forgotten value, not a sheet named "--dry-run". What is left are the
// operands.
struct OptionSpec {
  // Compared with the part of the argument before '=', so it is written with its dashes and
  // without a '='.
  const char* name;  // "--fit"
  bool takesValue;
  // Only another spelling for the lookup. ParseArguments stores what it finds under the long name,
  // so "-o x" is read back as values["--output"].
  const char* shortName = nullptr;  // "-o"
  // A flag that may be given a value, only as --name=VALUE: it never takes the next word.
  bool mayTakeValue = false;
};

// Holds the same options in two forms: values and flags answer "was it given, and with what",
// where the last value wins, while placed keeps every known option accepted, with its position,
// for OptionsOfPicture.
struct Arguments {
  std::vector<std::string> operands;
  std::map<std::string, std::string> values;  // by the option's long name
  // Holds the options that take no value, including one given as --name=VALUE where that is
  // allowed. Options that need a value are found in values alone.
  std::set<std::string> flags;
  bool help = false;
  // Every command looks at help before this, so a line that asks for help gets it even when
  // another option on it is wrong.
  std::string problem;  // the first thing wrong with the options
  // Each option as given, in order, with how many operands came before it: what lets an
  // option apply to the pictures after it alone.
  struct Placed {
    // FIRMWARE counts as an operand here. In "import f.bin --invert boot=a.png" the value for
    // --invert is 1, and an option after boot=a.png gets 2.
    size_t operandsBefore;
    std::string name;
    // Empty for a bare flag, which lets OptionsOfPicture tell --invert from --invert=no.
    std::optional<std::string> value;
  };
  std::vector<Placed> placed;
};

// Parsing does not stop at a mistake: the first one is noted in problem and the loop goes on, so a
// later --help is still seen. Callers must test problem before relying on the rest.
Arguments ParseArguments(const std::vector<std::string>& args,
                         const std::vector<OptionSpec>& known = {}) {
  Arguments parsed;
  // Later mistakes are dropped, since they may only follow from the first one.
  auto problem = [&](const std::string& text) {
    if (parsed.problem.empty()) parsed.problem = text;
  };
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument are operands, being shorter than two characters. Once "--"
    // has been seen every argument lands here, a second "--" included.
    if (!options || arg.size() < 2 || arg[0] != '-') {
      parsed.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    // Tested before the lookup in known, so no command has to list --help among its options. In
    // "--fit --help" the word is not swallowed as the value of --fit, and help is still shown.
    if (IsHelp(arg)) {
      parsed.help = true;
      continue;
    }
    // The first '=' divides name from value, so "--output=a=b" gives the value "a=b". Without a
    // '=', eq is npos and substr(0, npos) takes the whole argument as the name.
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const OptionSpec* option = nullptr;
    for (const OptionSpec& o : known)
      if (name == o.name || (o.shortName && name == o.shortName)) option = &o;
    if (!option) {
      problem("unknown option: " + arg);
      continue;
    }
    // From here on the long name is the key, whichever spelling was typed; the messages below
    // about a missing value quote the typed one.
    const std::string longName = option->name;
    if (!option->takesValue) {
      if (eq != std::string::npos && !option->mayTakeValue) problem(longName + " takes no value");
      std::optional<std::string> given;
      // Stays empty for a bare flag. For --invert=no it is "no", and the flag is then recorded in
      // flags as well, so a reader must look in values first to learn that it was refused rather
      // than asked for.
      if (eq != std::string::npos && option->mayTakeValue) given = arg.substr(eq + 1);
      if (given) parsed.values[longName] = *given;
      parsed.flags.insert(longName);
      parsed.placed.push_back({parsed.operands.size(), longName, given});
      continue;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] == '-') {
      // The next word is left unread: i is not advanced, so the loop parses it as an option of its
      // own. For "--sheet --dry-run" the message offers --sheet=./--dry-run as the way to name
      // such a file.
      problem(name + " needs a value, and takes one that begins with '-' only as " + longName +
              "=VALUE (" + longName + "=./" + args[i + 1] + " for a file of that name)");
      continue;
    } else if (i + 1 < args.size()) {
      // Advancing i consumes the value. Without that it would come round again as an operand and
      // shift the positions that OptionsOfPicture relies on.
      value = args[++i];
    } else {
      problem(name + " needs a value");
      continue;
    }
    // Catches both spellings of an empty value, "--fit=" and "--fit" followed by an empty
    // argument. The number parsing in ConversionOf and Export leans on this, because strtol would
    // read an empty text as 0.
    if (value.empty()) {
      problem(name + " needs a value, not an empty one");
      continue;
    }
    // A repeated option overwrites its earlier value here, while placed keeps both in order.
    parsed.values[longName] = value;
    parsed.placed.push_back({parsed.operands.size(), longName, value});
  }
  return parsed;
}

// Declared ahead of its definition because the list it searches, CONVERSION_OPTIONS, stands below
// the function that calls it.
bool IsConversionOption(const std::string& name);

// The conversion options of picture `k` of the command's `pictures`, whose first is operand
// `first`: those written before the first picture or after the last apply to every picture;
// those written between picture k and the next are its own, and win.
Arguments OptionsOfPicture(const Arguments& args, size_t first, size_t k, size_t pictures) {
  // Only values and flags are filled in the result, which is all ConversionOf reads. For "f.bin
  // boot=a.png --invert start=b.gif --fit cover", first is 1 and last is 3. --invert stands at 2,
  // so it belongs to picture 0 alone (1 + 0 + 1 = 2); --fit stands at 3 and goes to both.
  Arguments own;
  // A bare flag must erase a value taken earlier. If a shared --invert=no were left in values, a
  // picture's own --invert would lose to it, since ConversionOf prefers the value to the flag.
  auto take = [&](const Arguments::Placed& p) {
    if (p.value)
      own.values[p.name] = *p.value;
    else
      own.values.erase(p.name);
    own.flags.insert(p.name);
  };
  const size_t last = first + pictures;  // operands before an option after the last picture
  // The shared options are taken first so that the second pass can overwrite them. Swapping the
  // two loops would make the shared ones win.
  for (const Arguments::Placed& p : args.placed)
    if (IsConversionOption(p.name) && (p.operandsBefore <= first || p.operandsBefore >= last))
      take(p);
  // The test first + k + 1 < last leaves out the last picture: an option after it was already
  // taken as shared, and taking it again would put it above a shared one written later.
  for (const Arguments::Placed& p : args.placed)
    if (IsConversionOption(p.name) && p.operandsBefore == first + k + 1 && first + k + 1 < last)
      take(p);
  return own;
}

// The braces follow the fields of OptionSpec: name, takesValue, shortName, mayTakeValue. --invert
// needs the nullptr to reach the last field, which allows --invert=yes and --invert=no while a
// bare --invert leaves the next word alone.
const std::vector<OptionSpec> CONVERSION_OPTIONS = {
    {"--fit", true},        {"--dither", true},     {"--threshold", true},
    {"--contrast", true},   {"--brightness", true}, {"--gamma", true},
    {"--invert", false, nullptr, true}, {"--levels", false},
    {"--font", true},       {"--align", true}};

bool IsConversionOption(const std::string& name) {
  // Import accepts other options too, such as --output and --sheet. This test keeps them out of
  // the options given to a picture.
  for (const OptionSpec& o : CONVERSION_OPTIONS)
    if (name == o.name) return true;
  return false;
}

// The conversion options of a command line; on a bad value, nothing and `problem` says why.
std::optional<PictureOptions> ConversionOf(const Arguments& args, std::string& problem) {
  // Starts from the defaults of PictureOptions and changes only what was given, apart from levels
  // and invert, which are set from the flags either way.
  PictureOptions options;
  if (auto v = args.values.find("--fit"); v != args.values.end()) {
    auto fit = FitByName(v->second);
    // The returns in this function use the comma operator: the message is assigned to problem
    // first, and std::nullopt is then the value returned.
    if (!fit)
      return problem = "--fit takes contain, cover or stretch, not " + v->second, std::nullopt;
    options.convert.fit = *fit;
  }
  if (auto v = args.values.find("--dither"); v != args.values.end()) {
    auto dither = DitherByName(v->second);
    if (!dither)
      return problem = "--dither takes auto, none, floyd-steinberg, atkinson, ordered or "
                       "blue-noise, not " +
                       v->second,
             std::nullopt;
    options.convert.dither = *dither;
  }
  if (auto v = args.values.find("--threshold"); v != args.values.end()) {
    char* end = nullptr;
    // end points at the first character not read, so "12x" is refused for its 'x'. A number too
    // large for long comes back as LONG_MAX or LONG_MIN and fails the range test, so errno need
    // not be looked at.
    const long n = std::strtol(v->second.c_str(), &end, 10);
    if (v->second.empty() || *end != '\0' || n < 0 || n > 255)
      return problem = "--threshold takes a number from 0 to 255, not " + v->second, std::nullopt;
    options.convert.threshold = static_cast<int>(n);
    // A threshold is for the plain threshold: given alone, it asks for that.
    if (!args.values.count("--dither")) options.convert.dither = PictureDither::NONE;
  }
  // Two options with one range and one check, each paired with a pointer to the field it sets.
  // Another option from -100 to 100 needs only another pair.
  for (const auto& [name, field] : {std::pair{"--contrast", &ConvertOptions::contrast},
                                    std::pair{"--brightness", &ConvertOptions::brightness}}) {
    auto v = args.values.find(name);
    if (v == args.values.end()) continue;
    char* end = nullptr;
    const long n = std::strtol(v->second.c_str(), &end, 10);
    if (*end != '\0' || n < -100 || n > 100)
      return problem = std::string(name) + " takes a number from -100 to 100, not " + v->second,
             std::nullopt;
    options.convert.*field = static_cast<int>(n);
  }
  if (auto v = args.values.find("--gamma"); v != args.values.end()) {
    char* end = nullptr;
    const double g = std::strtod(v->second.c_str(), &end);
    // Written as a negated "in range" so that "nan", which strtod accepts, is refused: comparisons
    // with NaN are false, and the plain form g < 0.1 || g > 10 would let it through.
    if (*end != '\0' || !(g >= 0.1 && g <= 10))
      return problem = "--gamma takes a number from 0.1 to 10, not " + v->second, std::nullopt;
    // Kept as whole hundredths. The added 0.5 rounds where the cast alone would cut: 1.15 * 100 is
    // slightly under 115 in a double and would become 114, but with 0.5 added it becomes 115.
    options.convert.gamma = static_cast<int>(g * 100 + 0.5);
  }
  options.convert.levels = args.flags.count("--levels") > 0;
  if (auto v = args.values.find("--font"); v != args.values.end()) {
    // The font is looked up only to check its name; the options carry the name itself. The message
    // is built from Fonts(), so a font added there appears in it without a change here.
    if (!FontByName(v->second)) {
      std::string names;
      for (const BitmapFont& f : Fonts()) names += std::string(names.empty() ? "" : ", ") + f.name;
      return problem = "--font takes " + names + ", not " + v->second, std::nullopt;
    }
    options.text.font = v->second;
  }
  if (auto v = args.values.find("--align"); v != args.values.end()) {
    auto align = AlignByName(v->second);
    if (!align) return problem = "--align takes left, centre or right, not " + v->second, std::nullopt;
    options.text.align = *align;
  }
  // Three outcomes besides the default. --invert and --invert=yes set invert; --invert=no leaves
  // invert off and sets keepTones, which is what tells it apart from giving nothing. The value is
  // examined before the flag because --invert=no sets both.
  if (auto v = args.values.find("--invert"); v != args.values.end()) {
    if (v->second != "yes" && v->second != "no")
      return problem = "--invert takes yes or no, as --invert=no, not " + v->second, std::nullopt;
    options.convert.invert = v->second == "yes";
    options.convert.keepTones = v->second == "no";
  } else {
    options.convert.invert = args.flags.count("--invert") > 0;
  }
  return options;
}

// Needs no CommandFiles because it writes no file: the answer goes to stdout, and the exit status
// tells only whether the release was accepted.
int Info(const Arguments& args) {
  // The comma expression prints first and then returns EXIT_OK. The text goes through "%s" so that
  // a percent sign in it would be printed as it stands. Export, Import and Convert begin in the
  // same way.
  if (args.help) return std::printf("%s", INFO_HELP), EXIT_OK;
  if (!args.problem.empty()) return Usage("info", args.problem);
  if (args.operands.size() != 1) return Usage("info", "info takes one FIRMWARE");
  const std::string& path = args.operands[0];
  auto image = ReadFirmware(path);
  // A file that is not the release is an answer here rather than an error, so the reason goes to
  // stdout, unlike the refusals of the other commands.
  if (!image) {
    std::printf("%s: not the accepted release (100.100.105): %s\n", path.c_str(),
                image.reason().c_str());
    return EXIT_REFUSED;
  }
  std::printf("%s: the accepted release (100.100.105), %zu bytes\n", path.c_str(), FIRMWARE_SIZE);
  // This and the check of the kept original only inform: neither changes the exit status, so a
  // release that cannot be replaced still gives 0.
  if (auto replace = platform::CanReplace(path))
    std::printf("can be changed: yes\n");
  else
    std::printf("can be changed: no, %s\n", replace.reason().c_str());
  const std::string original = path + ORIGINAL_SUFFIX;
  if (!platform::Exists(original))
    std::printf("original kept: no, there is no %s (the next import in place makes it)\n",
                original.c_str());
  else if (auto kept = ReadFirmware(original))
    std::printf("original kept: %s, the accepted release\n", original.c_str());
  else
    std::printf("original kept: %s, but it is not the accepted release: %s\n", original.c_str(),
                kept.reason().c_str());
  // The widths match the rows printed below. The offset column is 19 wide because a row fills it
  // with eight digits, a space and "(0x", six hex digits and ")": 8 + 1 + 10.
  std::printf("\n%-8s %7s %19s %7s %5s\n", "name", "control", "offset", "marker", "lit");
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i) {
    const FrameSlot& slot = FRAME_SLOTS[i];
    // A markerOffset of 0 says that the slot has no marker pair. It must be tested first, so that
    // HasMarkerPair is asked only about slots that have one.
    const char* marker = slot.markerOffset == 0        ? "none"
                         : HasMarkerPair(*image, slot) ? "present"
                                                       : "missing";
    std::printf("%-8s %7u %8u (0x%06X) %7s %5d\n", FRAME_SLOTS[i].name, slot.controlId,
                slot.frameOffset, slot.frameOffset, marker, LitPixels(ReadFrame(*image, slot)));
  }
  return EXIT_OK;
}

// The fifteen pictures, in the order of FRAME_SLOTS.
std::array<PackedFrame, FRAME_SLOT_COUNT> Frames(const FirmwareImage& image) {
  // An index in the result is a row of FRAME_SLOTS, which GroupFrames and SheetPng both depend on.
  std::array<PackedFrame, FRAME_SLOT_COUNT> frames;
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i) frames[i] = ReadFrame(image, FRAME_SLOTS[i]);
  return frames;
}

// The frames of a group, in order: an animation's.
std::vector<PackedFrame> GroupFrames(const std::array<PackedFrame, FRAME_SLOT_COUNT>& frames,
                                     FrameGroup group) {
  // The group is cut out as one run of rows, from first up to but not including first + count, so
  // the frames of a group must stay side by side in FRAME_SLOTS.
  const GroupRows rows = RowsOf(group);
  return {frames.begin() + static_cast<ptrdiff_t>(rows.first),
          frames.begin() + static_cast<ptrdiff_t>(rows.first + rows.count)};
}

// The status of a command that stopped at a failure: nothing changed, or only part.
int StoppedStatus(const platform::CommandFiles& files) {
  // Asks the files what was really changed instead of trusting a count kept by the caller, so it
  // gives the right answer at whatever step the command stopped.
  return files.AnyChanged() ? EXIT_PARTLY : EXIT_REFUSED;
}

// Works in four stages: check the names, read and encode everything, ask whether each file can be
// written, then write. Only the last stage touches DIR, so a failure in the others can say that
// nothing was written.
int Export(const Arguments& args, platform::CommandFiles& files) {
  if (args.help) return std::printf("%s", EXPORT_HELP), EXIT_OK;
  if (!args.problem.empty()) return Usage("export", args.problem);
  if (args.operands.size() != 2) return Usage("export", "export takes FIRMWARE and DIR");
  int scale = 1;
  if (auto v = args.values.find("--scale"); v != args.values.end()) {
    char* end = nullptr;
    const long n = std::strtol(v->second.c_str(), &end, 10);
    // The upper limit also bounds the pictures' size: at 8 a 64 x 48 frame becomes 512 x 384. The
    // same limit is stated in EXPORT_HELP.
    if (*end != '\0' || n < 1 || n > 8)
      return Usage("export", "--scale takes a number from 1 to 8, not " + v->second);
    scale = static_cast<int>(n);
  }
  const std::string& firmware = args.operands[0];
  const std::string& dir = args.operands[1];
  // The order of this list matters. The loops below use one index for outputs, files.CanWrite and
  // files.Path, so outputs must be filled in the same order: a BMP for each slot, the sheet,
  // start.gif, quit.gif.
  std::vector<std::string> names;
  for (const FrameSlot& slot : FRAME_SLOTS) names.push_back(std::string(slot.name) + ".bmp");
  for (const char* name : {"sheet.png", "start.gif", "quit.gif"}) names.push_back(name);
  files.AddInput(firmware, "FIRMWARE");
  for (const std::string& name : names)
    files.AddOutput(dir + "/" + name, platform::OutputKind::PICTURE, "DIR's", true);
  // Comes before ReadFirmware, so a clash of names is a usage error with status 2 and nothing has
  // been read.
  if (auto checked = files.CheckNames(); !checked) return Usage("export", checked.reason());

  auto image = ReadFirmware(firmware);
  if (!image) {
    SayRefused(firmware, "not the accepted release (100.100.105): " + image.reason());
    return EXIT_REFUSED;
  }
  // Everything is made in memory first; then each file is written whole, in turn.
  std::vector<std::vector<uint8_t>> outputs;
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i)
    outputs.push_back(FrameBitmapFile(ReadFrame(*image, FRAME_SLOTS[i]), scale));
  const auto frames = Frames(*image);
  // The sheet is already enlarged by SHEET_SCALE, and --scale multiplies that rather than
  // replacing it.
  outputs.push_back(SheetPng(frames, SHEET_SCALE * scale));
  outputs.push_back(AnimationGif(GroupFrames(frames, FrameGroup::START), ANIMATION_DELAY_CS, scale));
  outputs.push_back(AnimationGif(GroupFrames(frames, FrameGroup::QUIT), ANIMATION_DELAY_CS, scale));
  // What stands in the way of one file stops the export before anything is written.
  for (size_t i = 0; i < outputs.size(); ++i) {
    // The encoders report failure as an empty result. Every output is checked in this loop before
    // the writing loop starts; with one loop for both, a bad last file would be found after the
    // others had been replaced.
    if (outputs[i].empty()) {
      SayRefused(files.Path(i), "cannot be encoded; nothing was written");
      return EXIT_REFUSED;
    }
    if (auto can = files.CanWrite(i); !can) {
      SayRefused(files.Path(i), "not replaced: " + can.reason() + "; nothing was written");
      return EXIT_REFUSED;
    }
  }
  // CanWrite having agreed does not rule out a failure here, such as a disk that fills up. Files
  // written earlier in the loop stay, and StoppedStatus then gives 3 instead of 1.
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (auto written = files.Write(i, outputs[i].data(), outputs[i].size()); !written) {
      SayRefused(files.Path(i),
                 "cannot be written: " + written.reason() + "; the export stopped here");
      return StoppedStatus(files);
    }
  }
  std::printf("wrote 15 bitmaps, sheet.png, start.gif and quit.gif to %s\n", dir.c_str());
  return EXIT_OK;
}

// Copies CONVERSION_OPTIONS while the program starts, so it must stay below it in this file: such
// objects are initialised in the order of their definitions, and a copy made too early would read
// a list not yet built.
const std::vector<OptionSpec> IMPORT_OPTIONS = [] {
  std::vector<OptionSpec> o = CONVERSION_OPTIONS;
  o.push_back({"--output", true, "-o"});
  o.push_back({"--dry-run", false});
  o.push_back({"--sheet", true});
  o.push_back({"--no-backup", false});
  return o;
}();

// The groups of pictures a NAME= may stand for, and their rows of FRAME_SLOTS: the two
// animations, and all fifteen (from a firmware file only).
struct Group {
  const char* name;
  // The rows run from first up to but not including first + count.
  size_t first, count;
};
// A Request keeps a pointer to one of these entries, which lasts because they are static.
constexpr Group ANIMATIONS[] = {
    {"start", RowsOf(FrameGroup::START).first, RowsOf(FrameGroup::START).count},
    {"quit", RowsOf(FrameGroup::QUIT).first, RowsOf(FrameGroup::QUIT).count}};
// Kept apart from ANIMATIONS because it obeys other rules: one file only, and that a firmware. The
// code recognises it by its address, so it must be referred to and never copied.
constexpr Group ALL_PICTURES = {"all", 0, FRAME_SLOT_COUNT};

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> parts;
  size_t from = 0;
  // Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty list gives one empty part.
  // RequestsOf then refuses an empty name instead of silently closing the gap.
  for (;;) {
    const size_t comma = list.find(',', from);
    // For the last part comma is npos, and the length npos - from is far past the end, which
    // substr cuts to what is left.
    parts.push_back(list.substr(from, comma - from));
    if (comma == std::string::npos) return parts;
    from = comma + 1;
  }
}

std::string Join(const std::vector<size_t>& numbers) {
  // An empty s marks the first number, which gets no comma before it: 1, 3 and 5 become "1, 3, 5".
  std::string s;
  for (size_t n : numbers) s += (s.empty() ? "" : ", ") + std::to_string(n);
  return s;
}

// One picture of the command line on its way into the image.
struct Change {
  // A row of FRAME_SLOTS, used both for the name that is printed and for where ApplyFrames puts
  // the frame.
  size_t row;
  std::string source;  // the file, and which of its frames
  PackedFrame frame;
  // A picture taken from another firmware file is copied as it is, so Import gives no warning
  // about one that is nearly blank.
  bool fromFirmware = false;
  PictureReport report = {};  // how its file was read, and what the automatic choice made
  bool drawn = false;         // text drawn: a few words light few pixels, and are meant to
};

// A picture that comes out all but dark or all but lit is named, with what may help it,
// worded for how it was read: the dialog's rule, a threshold (which way to move it), a
// dithering, the automatic choice; --invert offered only to one who is not inverting.
void WarnIfBlank(const PackedFrame& frame, const std::string& source, const char* slot,
                 const PictureReport& report, const ConvertOptions& options) {
  // Only warns and returns nothing, so a blank picture is still written. Its advice depends on how
  // the picture was read, which is why it needs both the report and the options.
  const FrameLook look = LookOf(frame);
  if (look == FrameLook::FINE) return;
  // 64 x 48 gives 3072 pixels in all. A dark frame is called "wholly" dark at 0 lit and a lit one
  // "wholly" lit at 3072; anything between is "nearly wholly".
  const int lit = LitPixels(frame), all = FRAME_WIDTH * FRAME_HEIGHT;
  const bool dark = look == FrameLook::NEARLY_DARK;
  const std::string how = (dark ? lit == 0 : lit == all) ? "wholly" : "nearly wholly";
  const bool inverted = options.invert || report.choice.inverted;
  std::string advice;
  // Must be tested before the dithering: under the dialog's rule the pixels were chosen by their
  // blue alone, so advice about a threshold or a two-tone choice would not describe what happened.
  if (report.dialogRule) {
    advice = std::string("a 64 x 48, 24-bit BMP given no option counts blue alone, so ") +
             (dark ? "a red or green logo is dark" : "a blue or white field is lit") +
             "; --dither auto converts it by its light";
  } else if (options.dither == PictureDither::NONE) {
    advice = std::string(dark ? "a lower" : "a higher") + " --threshold lights " +
             (dark ? "more" : "less") + " (now " + std::to_string(options.threshold) + ")" +
             ", or a --dither shows its greys";
  } else if (report.choice.kind == ConvertChoice::TWO_TONE) {
    advice = "read as two-tone art, lit from lightness " +
             std::to_string(report.choice.threshold) +
             "; --dither floyd-steinberg shows its greys instead";
  } else {
    advice = std::string("it is ") + (dark ? "dark" : "light") + " all over";
  }
  if (!inverted && dark) advice += "; for dark-on-light art try --invert";
  // The advice names what would undo the inversion: leaving out --invert when it was asked for, or
  // giving --invert=no when the automatic choice made it.
  if (inverted) advice += std::string("; without ") + (options.invert ? "--invert" : "--invert=no") +
                          " its light parts are lit";
  // Convert passes a null slot, since its frame has no name in the firmware.
  const std::string where = slot ? std::string(slot) + " comes out" : std::string("it comes out");
  std::fprintf(stderr, "%s: warning: %s: %s %s %s, %d of %d pixels lit (%s)\n", PROGRAM,
               source.c_str(), where.c_str(), how.c_str(), dark ? "dark" : "lit", lit, all,
               advice.c_str());
}

// What the automatic choice did that a person would not expect, said: a drawing inverted.
constexpr const char INVERTED_DRAWING[] =
    "a drawing on light paper: its lines are lit, its paper dark (--invert=no keeps its "
    "paper lit)";
void SayChoice(const std::string& source, const PictureReport& report) {
  if (report.choice.inverted) std::printf("%s: %s\n", source.c_str(), INVERTED_DRAWING);
}

// One NAME=PICTURE of the command line, as written, before anything is read.
struct Request {
  // Kept whole so that a message can quote the argument as it was typed.
  std::string arg;
  // RequestsOf sets exactly one of row and group, and FramesOf relies on it: without a row it uses
  // group without a further test.
  std::optional<size_t> row;     // one picture
  const Group* group = nullptr;  // or a whole animation, or all fifteen
  // Empty only when text is set. A single picture and all= have exactly one name here; start= and
  // quit= may have several.
  std::vector<std::string> files;
  std::optional<std::string> text;  // NAME=text:WORDS: words drawn, no file
};

// A picture written as words to draw, NAME=text:WORDS (a file of that name is ./text:...):
// the words, or nothing for a file.
std::optional<std::string> TextOf(const std::string& picture) {
  constexpr std::string_view PREFIX = "text:";
  // A picture shorter than the prefix is compared by what it has and so does not match. "text:"
  // alone does match and gives empty words, which is different from no value.
  if (picture.compare(0, PREFIX.size(), PREFIX) != 0) return std::nullopt;
  return picture.substr(PREFIX.size());
}

// An accepted firmware file named as a picture, or nothing when the file is something else.
Result<FirmwareImage> FirmwareSource(const std::string& path) { return ReadFirmware(path); }

// The frames a request brings, each with its row; false when a file was refused (said).
bool FramesOf(const Request& request, const PictureOptions& options, std::vector<Change>& changes) {
  // Appends to changes only once the whole request has succeeded: each return of false comes
  // before a push_back, so a refused request leaves no part of itself behind.
  if (request.text) {
    auto frame = DrawText({}, *request.text, options.text);
    if (!frame) {
      SayRefused(request.arg, "refused: " + frame.reason());
      return false;
    }
    changes.push_back({*request.row, "the text \"" + *request.text + "\"", *frame, false, {}, true});
    return true;
  }
  if (request.row) {
    const std::string& file = request.files[0];
    // Each file is tried as a firmware first, and a failure there only means that it should be
    // read as a picture, so the reason is dropped.
    if (auto other = FirmwareSource(file)) {
      changes.push_back({*request.row, file + " (its " + FRAME_SLOTS[*request.row].name + ")",
                         ReadFrame(*other, FRAME_SLOTS[*request.row]), true});
      return true;
    }
    PictureReport report;
    // Only the first frame is kept, but report.count still tells how many the file holds, which
    // the source text then shows: "(frame 1 of 12)".
    auto frames = FramesOfFile(file, options, 1, &report);
    if (!frames) {
      SayRefused(file, "refused: " + frames.reason());
      return false;
    }
    std::string source = file;
    if (report.count > 1) source += " (frame 1 of " + std::to_string(report.count) + ")";
    changes.push_back({*request.row, source, frames->front(), false, report});
    return true;
  }

  // The row case has returned above, so group is set here.
  const Group& group = *request.group;
  // A firmware file gives the same pictures of its own, the same rows.
  if (request.files.size() == 1) {
    if (auto other = FirmwareSource(request.files[0])) {
      for (size_t row = group.first; row < group.first + group.count; ++row)
        changes.push_back({row, request.files[0] + " (its " + FRAME_SLOTS[row].name + ")",
                           ReadFrame(*other, FRAME_SLOTS[row]), true});
      return true;
    }
  }
  // Reached when the single file of all= was not a firmware. It is read a second time just to get
  // the reason for the message.
  if (&group == &ALL_PICTURES) {
    SayRefused(request.files[0],
               "refused: all= takes an accepted firmware file, and this is not one: " +
                   ReadFirmware(request.files[0]).reason());
    return false;
  }
  // A whole animation, its frames picked as the core picks them.
  std::vector<std::vector<PackedFrame>> frames;
  std::vector<size_t> counts;
  std::vector<PictureReport> reports;
  // A refusal does not end the loop, so one run names every bad picture of the list.
  bool refused = false;
  // A copy is changed, so the caller's options keep their own setting. The mark lets the
  // conversion treat the frames as parts of one movement, as the automatic choice of dithering
  // does.
  PictureOptions animated = options;
  animated.convert.animation = true;
  for (const std::string& file : request.files) {
    PictureReport report;
    auto got = FramesOfFile(file, animated, FramesTakenOfEach(request.files.size()), &report);
    if (!got) {
      SayRefused(file, "refused: " + got.reason());
      refused = true;
      continue;
    }
    // The size is taken before the frames are moved away. counts, frames and reports are filled
    // together, so an index into any of them is also an index into request.files, provided that no
    // file was refused.
    counts.push_back(got->size());
    frames.push_back(std::move(*got));
    reports.push_back(report);
  }
  // Must come before the picking: a skipped file would leave the three lists shorter than
  // request.files, and p.file would then name the wrong file.
  if (refused) return false;
  const std::vector<AnimationFrame> picked = PickAnimationFrames(counts, group.count);
  if (picked.empty()) return false;
  size_t offered = 0;
  for (size_t n : counts) offered += std::min(n, FramesTakenOfEach(counts.size()));
  // Nothing is said when the counts agree. With 12 frames offered for the 6 slots of start, the
  // line lists which ones were used.
  if (offered != group.count) {
    std::vector<size_t> shown;
    // Numbers are shown from 1. From one file they are its frame numbers; from a list they are the
    // positions of the files in it.
    for (const AnimationFrame& p : picked)
      shown.push_back((counts.size() == 1 ? p.frame : p.file) + 1);
    std::printf("%s: %zu frames for %zu slots: frames %s are used\n", group.name, offered,
                group.count, Join(shown).c_str());
  }
  // The k-th frame picked goes to the k-th row of the group, which keeps the animation in order.
  for (size_t k = 0; k < group.count; ++k) {
    const AnimationFrame& p = picked[k];
    const std::string& file = request.files[p.file];
    const std::string source = counts.size() == 1 && counts[0] > 1
                                   ? file + " (frame " + std::to_string(p.frame + 1) + ")"
                                   : file;
    changes.push_back({group.first + k, source, frames[p.file][p.frame], false, reports[p.file]});
  }
  return true;
}

// The NAME=PICTURE arguments, checked as words; on a usage error, nothing and `problem`.
std::optional<std::vector<Request>> RequestsOf(const std::vector<std::string>& operands,
                                               std::string& problem) {
  std::vector<Request> requests;
  // Rows rather than names, so that two spellings of one picture are caught, and so is an overlap:
  // after start=a.gif, start-2=b.png is refused because its row is already taken.
  std::set<size_t> named;
  // insert reports whether the row was new. On a repeat this sets problem itself, so its callers
  // only have to return.
  auto take = [&](size_t row) {
    if (named.insert(row).second) return true;
    problem = std::string("picture named twice: ") + FRAME_SLOTS[row].name;
    return false;
  };
  // Operand 0 is FIRMWARE.
  for (size_t a = 1; a < operands.size(); ++a) {
    const std::string& arg = operands[a];
    // The first '=' divides the argument, so a file name may contain others: "boot=a=b.png" names
    // the file a=b.png.
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size())
      return problem = "not NAME=PICTURE: " + arg, std::nullopt;
    const std::string value = arg.substr(eq + 1);
    const std::optional<std::string> text = TextOf(value);
    const bool isText = text.has_value();
    // Words to draw are not split, so their commas stay; only file names go through SplitList.
    Request request{arg, {}, nullptr, isText ? std::vector<std::string>{} : SplitList(value), text};
    const std::string name = arg.substr(0, eq);
    for (const Group& candidate : ANIMATIONS)
      if (name == candidate.name) request.group = &candidate;
    if (name == ALL_PICTURES.name) request.group = &ALL_PICTURES;
    // The group names are tried first, and a name that is one of them is not looked up as a single
    // picture.
    if (!request.group) request.row = RowByName(name);
    if (!request.group && !request.row)
      return problem = "no picture is named " + name, std::nullopt;
    if (isText && request.group)
      return problem = "text: draws one picture, not " + name + ": " + arg, std::nullopt;
    if (isText && request.text->empty())
      return problem = "text: needs the words to draw: " + arg, std::nullopt;
    for (const std::string& file : request.files)
      if (file.empty()) return problem = "an empty name in the list: " + arg, std::nullopt;
    // The condition lets a list through only for a group other than ALL_PICTURES, which means
    // start and quit.
    if (request.files.size() > 1 && !(request.group && request.group != &ALL_PICTURES))
      return problem = "only start= and quit= take a list of pictures: " + arg, std::nullopt;
    if (request.row && !take(*request.row)) return std::nullopt;
    if (request.group)
      for (size_t row = request.group->first; row < request.group->first + request.group->count;
           ++row)
        if (!take(row)) return std::nullopt;
    requests.push_back(std::move(request));
  }
  return requests;
}

// The order of the steps carries the promise of all or nothing: check the words, register every
// name, read the pictures, lock and change the image in memory, check every write, and only then
// write the original, the firmware and the sheet.
int Import(const Arguments& args, platform::CommandFiles& files) {
  if (args.help) return std::printf("%s", IMPORT_HELP), EXIT_OK;
  if (!args.problem.empty()) return Usage("import", args.problem);
  if (args.operands.size() < 2)
    return Usage("import", "import takes FIRMWARE and at least one NAME=PICTURE");
  std::string problem;
  // Each NAME=PICTURE takes the conversion options written before the first and after the
  // last, and its own, written between it and the next; all are checked before anything is
  // read.
  std::vector<PictureOptions> optionsOf;
  // There is one picture fewer than there are operands, as the first is FIRMWARE. optionsOf[k]
  // belongs to the k-th request because RequestsOf makes one request for each operand, in the same
  // order.
  for (size_t k = 0; k + 1 < args.operands.size(); ++k) {
    const auto own = ConversionOf(OptionsOfPicture(args, 1, k, args.operands.size() - 1), problem);
    if (!own) return Usage("import", problem);
    optionsOf.push_back(*own);
  }
  const bool dryRun = args.flags.count("--dry-run") > 0;
  const bool backup = args.flags.count("--no-backup") == 0;
  const bool toOutput = args.values.count("--output") > 0;
  const bool withSheet = args.values.count("--sheet") > 0;
  if (dryRun && toOutput) return Usage("import", "--dry-run writes nothing: no --output");
  const std::string& firmware = args.operands[0];
  const auto requests = RequestsOf(args.operands, problem);
  if (!requests) return Usage("import", problem);

  // Every file the command reads and writes is known before any is read. Changed in place,
  // the firmware is its own output, with its original kept beside it; a dry run checks
  // those as a save would, and writes only the sheet.
  constexpr size_t NONE = static_cast<size_t>(-1);
  // Each is an index handed out by files, or NONE when this run has no such file. The loops and
  // messages below skip those that are NONE.
  size_t target = NONE, original = NONE, sheet = NONE;
  if (toOutput) {
    files.AddInput(firmware, "FIRMWARE");
    target = files.AddOutput(args.values.at("--output"), platform::OutputKind::FIRMWARE, "-o");
  } else {
    // A dry run takes this branch too, so the same names are checked as for a real save.
    target = files.AddInPlace(firmware, "FIRMWARE");
    if (backup)
      original = files.AddOutput(firmware + ORIGINAL_SUFFIX, platform::OutputKind::ORIGINAL,
                                 "the original kept as", false, firmware);
  }
  // Registering the sources lets CheckNames see an output that is also an input. Words to draw add
  // nothing, as their file list is empty.
  for (const Request& request : *requests)
    for (const std::string& file : request.files) files.AddInput(file, request.arg);
  if (withSheet)
    sheet = files.AddOutput(args.values.at("--sheet"), platform::OutputKind::PICTURE, "--sheet");
  if (auto names = files.CheckNames(); !names) return Usage("import", names.reason());

  // Every picture is read before the firmware is touched.
  std::vector<Change> changes;
  bool refused = false;
  std::vector<ConvertOptions> conversionOf;  // of each change, for its warning
  for (size_t k = 0; k < requests->size(); ++k) {
    const size_t before = changes.size();
    // |= evaluates its right side even when refused is already true, so every request is read and
    // every bad picture is named. A short-circuit || with refused on its left would stop at the
    // first.
    refused |= !FramesOf((*requests)[k], optionsOf[k], changes);
    // A request for an animation adds several changes, so its options are repeated once for each
    // of them; that way conversionOf[i] always matches changes[i].
    for (size_t i = before; i < changes.size(); ++i) conversionOf.push_back(optionsOf[k].convert);
  }
  if (refused) {
    SayRefused(firmware, "not changed");
    return EXIT_REFUSED;
  }

  // Changed in place, the firmware stays locked from here to its replacement, so no other
  // save comes between; otherwise it is only read.
  const bool inPlace = !toOutput && !dryRun;
  // Declared at this level because the lock must last through the checks and the write further
  // down. It stays unused for --output and for a dry run, which only read the firmware.
  platform::ExclusiveFile held;
  auto image = inPlace ? LoadFirmware(firmware, &held) : ReadFirmware(firmware);
  if (!image) {
    SayRefused(firmware, "refused: " + image.reason());
    return EXIT_REFUSED;
  }
  // A copy, because ApplyFrames changes image in place. It serves twice: to check that nothing but
  // pictures changed, and as the bytes of the kept original, which are thus exactly those read
  // under the lock.
  const std::vector<uint8_t> before = image->bytes;
  std::vector<FrameChange> frameChanges;
  for (const Change& change : changes) frameChanges.push_back({change.row, change.frame});
  // Tells which change ApplyFrames refused. frameChanges was built from changes in order, so the
  // same index finds the source to name.
  size_t at = 0;
  if (auto applied = ApplyFrames(*image, frameChanges, &at); !applied) {
    SayRefused(changes[at].source, std::string("refused for ") + FRAME_SLOTS[changes[at].row].name +
                                       ": " + applied.reason());
    SayRefused(firmware, "not changed");
    return EXIT_REFUSED;
  }
  // Firmware pictures and drawn words are left out. The warnings wait until the changes have been
  // applied, so a refused import does not print them as well.
  for (size_t i = 0; i < changes.size(); ++i)
    if (!changes[i].fromFirmware && !changes[i].drawn)
      WarnIfBlank(changes[i].frame, changes[i].source, FRAME_SLOTS[changes[i].row].name,
                  changes[i].report, conversionOf[i]);
  // The sheet is encoded now, though written last: a failure to encode it can then still leave the
  // firmware alone.
  std::vector<uint8_t> png;
  if (withSheet && (png = SheetPng(Frames(*image), SHEET_SCALE)).empty()) {
    SayRefused(files.Path(sheet), "cannot be encoded; " + firmware + " not changed");
    return EXIT_REFUSED;
  }

  // Nothing but the pictures may have changed: the page's download checks the same.
  if (auto only = OnlyPicturesChanged(before, image->bytes); !only) {
    SayRefused(firmware,
               "not changed: the new image would differ from it in more than its pictures (" +
                   only.reason() + ")");
    return EXIT_REFUSED;
  }

  // Whatever would stop a write is found before the first is made.
  for (size_t i : {target, original, sheet}) {
    if (i == NONE) continue;
    // The held lock is passed only for the firmware itself; the other files are not the locked
    // one.
    auto can = files.CanWrite(i, i == target && inPlace ? &held : nullptr);
    if (can) continue;
    // In a dry run the firmware and its original would only have been written, so an obstacle
    // there is the result of the trial and goes to stdout. The sheet really is written, so its
    // failure is an ordinary refusal below.
    if (dryRun && (i == target || i == original)) {
      std::printf("dry run: %s would be refused: %s\n", files.Path(i).c_str(),
                  can.reason().c_str());
      return EXIT_REFUSED;
    }
    SayRefused(files.Path(i), (i == target && inPlace ? "refused: " : "cannot be written: ") +
                                  can.reason() + "; " + firmware + " not changed");
    return EXIT_REFUSED;
  }

  const char* verb = dryRun ? "would change: " : "";
  for (const Change& change : changes) {
    std::printf("%s%s <- %s\n", verb, FRAME_SLOTS[change.row].name, change.source.c_str());
    if (change.report.choice.inverted) std::printf("  %s\n", INVERTED_DRAWING);
  }
  // The original is written before the firmware is replaced: if that fails, the firmware has not
  // been touched and the import stops.
  if (original != NONE) {
    // An original from an earlier import is left alone, as overwriting it would put an already
    // changed firmware in its place.
    if (files.Kept(original)) {
      std::printf("%s already holds an original; left as it is\n", files.Path(original).c_str());
    } else if (dryRun) {
      std::printf("would keep the original as %s\n", files.Path(original).c_str());
    } else if (auto kept = files.Write(original, before.data(), before.size())) {
      std::printf("kept the original as %s\n", files.Path(original).c_str());
    } else {
      SayRefused(files.Path(original), "cannot be written: " + kept.reason() + "; " + firmware +
                                           " not changed (--no-backup goes without it)");
      // This is the first write of the run, so nothing has changed yet and the status can be given
      // directly.
      return EXIT_REFUSED;
    }
  }
  if (!dryRun) {
    // Here the kept original may already have been written, so StoppedStatus decides the exit
    // status rather than a fixed value.
    if (auto saved = files.Write(target, image->bytes.data(), image->bytes.size(),
                                 inPlace ? &held : nullptr);
        !saved) {
      if (inPlace)
        SayRefused(firmware, "the save failed: " + saved.reason() + "; the file is as it was");
      else
        SayRefused(files.Path(target), "cannot be written: " + saved.reason());
      SayNotes(files);
      return StoppedStatus(files);
    }
    // The lock may go only once the replacement is done. The sheet needs no lock, being made from
    // the image in memory.
    held.Close();
    if (inPlace)
      std::printf("saved %s\n", firmware.c_str());
    else
      std::printf("saved %s; %s not changed\n", files.Path(target).c_str(), firmware.c_str());
  }
  if (sheet != NONE) {
    // A dry run also writes the sheet. After a save a failure here means part of the work is done;
    // in a dry run no firmware was written, and the message adds that it was not changed.
    if (auto written = files.Write(sheet, png.data(), png.size()); !written) {
      SayRefused(files.Path(sheet), "cannot be written: " + written.reason() +
                                     (dryRun ? "; " + firmware + " not changed" : std::string()));
      SayNotes(files);
      return StoppedStatus(files);
    }
    std::printf("sheet written to %s\n", files.Path(sheet).c_str());
  }
  SayNotes(files);
  if (dryRun) std::printf("dry run: %s not changed\n", firmware.c_str());
  return EXIT_OK;
}

// Follows import's conversion, but for one picture and with no firmware. There is a single output,
// so a failed write is a plain refusal and never a partial result.
int Convert(const Arguments& args, platform::CommandFiles& files) {
  if (args.help) return std::printf("%s", CONVERT_HELP), EXIT_OK;
  if (!args.problem.empty()) return Usage("convert", args.problem);
  if (args.operands.size() != 2) return Usage("convert", "convert takes PICTURE and OUT");
  std::string problem;
  const auto options = ConversionOf(args, problem);
  if (!options) return Usage("convert", problem);
  const std::string &picture = args.operands[0], &out = args.operands[1];
  // Only OUT is turned to lower case, so a suffix passed in must already be lower case: "LOGO.BMP"
  // matches ".bmp". A name that is nothing but the suffix does not match, since size() <= n
  // refuses it.
  auto ends = [&](const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (out.size() <= n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(out[out.size() - n + i])) != suffix[i])
        return false;
    return true;
  };
  if (!ends(".bmp") && !ends(".png")) return Usage("convert", "OUT must end in .bmp or .png");
  // text:WORDS is words drawn, not a file.
  const std::optional<std::string> text = TextOf(picture);
  if (!text) files.AddInput(picture, "PICTURE");
  const size_t output = files.AddOutput(out, platform::OutputKind::PICTURE, "OUT");
  if (auto names = files.CheckNames(); !names) return Usage("convert", names.reason());
  PictureReport report;
  // A starting value only; each of the three branches below replaces it.
  Result<PackedFrame> converted = Refuse("");
  if (text) {
    converted = DrawText({}, *text, options->text);
  } else if (auto frames = FramesOfFile(picture, *options, 1, &report)) {
    converted = frames->front();
  } else {
    converted = frames.refusal();
  }
  if (!converted) {
    SayRefused(picture, "refused: " + converted.reason());
    return EXIT_REFUSED;
  }
  const PackedFrame& frame = *converted;
  // The two formats differ in size: the BMP keeps the frame's own size so that it can be imported
  // again, while the PNG is enlarged by SHEET_SCALE for looking at.
  const std::vector<uint8_t> bytes =
      ends(".bmp") ? PreviewBitmapFile(DecodeFrame(frame)) : FramePng(frame, SHEET_SCALE);
  if (bytes.empty()) {
    SayRefused(out, "cannot be written: encoding failed");
    return EXIT_REFUSED;
  }
  if (auto written = files.Write(output, bytes.data(), bytes.size()); !written) {
    SayRefused(out, "cannot be written: " + written.reason());
    return EXIT_REFUSED;
  }
  // Words that are drawn light few pixels by nature and get no warning, as in Import.
  if (!text) WarnIfBlank(frame, picture, nullptr, report, options->convert);
  SayChoice(picture, report);
  std::printf("%s%s -> %s, %d pixels lit\n", picture.c_str(), report.count > 1 ? " (frame 1)" : "",
              out.c_str(), LitPixels(frame));
  return EXIT_OK;
}

// What was written, for a message about a listing that was not.
std::string WrittenFiles(const platform::CommandFiles& files) {
  std::string list;
  // Goes by what files recorded as written, so it is right even when an exception cut a command
  // short.
  for (size_t i = 0; i < files.Count(); ++i)
    if (files.Written(i)) list += (list.empty() ? "" : ", ") + files.Path(i);
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard stream must not be given to a file, and a
  // reader that went away (| head) is a failed write, not a death in the middle.
  if (!platform::OpenStandardStreams()) return EXIT_REFUSED;
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = EXIT_USAGE;
  // Declared outside the try block, because the handler and the check of stdout after it still
  // need to know what was changed.
  platform::CommandFiles files(PROGRAM);
  try {
    const std::string command = args.empty() ? std::string() : args[0];
    // The command word is removed before parsing, so operand 0 is the command's own first operand,
    // which is FIRMWARE for info, export and import.
    if (!args.empty()) args.erase(args.begin());
    // Parsed before the command is chosen, with the option list that suits it. An unknown command,
    // like info and help, gets an empty list, and a problem found is reported only by a command
    // that looks at it.
    const Arguments parsed =
        ParseArguments(args, command == "import"    ? IMPORT_OPTIONS
                             : command == "convert" ? CONVERSION_OPTIONS
                             : command == "export"  ? std::vector<OptionSpec>{{"--scale", true}}
                                                    : std::vector<OptionSpec>{});
    if (command.empty()) {
      status = Usage(nullptr, "no command");
    } else if (IsHelp(command)) {
      status = (std::printf("%s", USAGE), EXIT_OK);
    } else if (command == "--version") {
      status = (std::printf("quorvane-cli %s\n", QUORVANE_VERSION), EXIT_OK);
    } else if (command == "help") {
      const std::string topic = parsed.operands.empty() ? "" : parsed.operands[0];
      // USAGE at the end of the chain stands for two cases, no topic and an unknown one, which the
      // next statement separates.
      const char* text = topic == "info"      ? INFO_HELP
                         : topic == "export"  ? EXPORT_HELP
                         : topic == "import"  ? IMPORT_HELP
                         : topic == "convert" ? CONVERT_HELP
                                              : USAGE;
      // "help" prints USAGE and gives 0; "help import" has its own text and gives 0; "help foo"
      // falls through to USAGE with a topic that is not empty, and so becomes a usage error.
      status = topic.empty() || text != USAGE ? (std::printf("%s", text), EXIT_OK)
                                              : Usage(nullptr, "no command is named " + topic);
    } else if (command == "info") {
      status = Info(parsed);
    } else if (command == "export") {
      status = Export(parsed, files);
    } else if (command == "import") {
      status = Import(parsed, files);
    } else if (command == "convert") {
      status = Convert(parsed, files);
    } else {
      status = Usage(nullptr, "unknown command: " + command);
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: not enough memory; %s\n", PROGRAM,
                 files.AnyChanged() ? ("written before it ran out: " + WrittenFiles(files)).c_str()
                                    : "nothing was changed");
    // The exception may have come before or after a write, so the status is taken from files here
    // too.
    status = StoppedStatus(files);
  }
  // What could not be written to standard output is a failure too (a full disk, a closed
  // pipe): the caller would otherwise take a cut-off listing for the whole. Once files were
  // written, the status says so rather than "nothing changed".
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    // Copied at once, since the fprintf calls that follow may change errno.
    const std::string cause = std::strerror(errno);
    if (files.AnyChanged()) {
      std::fprintf(stderr, "%s: cannot write the output: %s; written all the same: %s\n", PROGRAM,
                   cause.c_str(), WrittenFiles(files).c_str());
      // Only a success is changed: a command that already failed keeps its own status, which says
      // more about what happened.
      if (status == EXIT_OK) status = EXIT_PARTLY;
    } else {
      std::fprintf(stderr, "%s: cannot write the output: %s\n", PROGRAM, cause.c_str());
      if (status == EXIT_OK) status = EXIT_REFUSED;
    }
  }
  return status;
}
