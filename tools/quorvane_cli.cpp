// quorvane-cli: inspect a resource.bin, export its fifteen pictures, or import new ones, with
// the same checks, marker rule and one-step save as the dialog. Every refusal names the file
// and the cause.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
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
#include "platform/file_io.h"
#include "tools/picture_files.h"
#include "tools/picture_input.h"

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "2"
#endif

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;

// The player shows the animations at about this pace.
constexpr int ANIMATION_DELAY_CS = 10;
constexpr int SHEET_SCALE = 4;

// The pictures' names, in the order of FRAME_SLOTS.
constexpr const char* PICTURE_NAMES[FRAME_SLOT_COUNT] = {
    "boot",   "start-1", "start-2", "start-3", "start-4", "start-5", "start-6", "quit-1",
    "quit-2", "quit-3",  "quit-4",  "quit-5",  "quit-6",  "quit-7",  "quit-8"};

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
    "  import FIRMWARE NAME=PICTURE…  replaces pictures (PNG, JPEG, GIF or BMP)\n"
    "  convert PICTURE OUT        a picture as the player will show it: OUT.bmp or OUT.png\n"
    "  help [COMMAND]             this text, or more of one command\n"
    "\n"
    "'quorvane-cli COMMAND --help' tells more of each. After '--', every argument is a\n"
    "file, even one that begins with '-'. Exit status: 0 done, 1 refused (nothing changed),\n"
    "2 a usage error.\n";

const char* const INFO_HELP =
    "usage: quorvane-cli info FIRMWARE\n"
    "\n"
    "Tells whether FIRMWARE is the accepted release (3,294,102 bytes, beginning with the\n"
    "version text of 100.100.105) and, if not, why. For an accepted file, tells whether a\n"
    "save could replace it now, and lists the fifteen pictures: name, the dialog's control\n"
    "id, offset, whether its marker pair is present, and how many pixels are lit. The file\n"
    "is opened for reading only. Exit status 0 when accepted, 1 when not.\n";

const char* const EXPORT_HELP =
    "usage: quorvane-cli export FIRMWARE DIR\n"
    "\n"
    "Writes into DIR (made if missing) the fifteen pictures as 64 x 48, 24-bit BMPs, light\n"
    "blue on black as the dialog shows them: boot.bmp, start-1.bmp to start-6.bmp and\n"
    "quit-1.bmp to quit-8.bmp; sheet.png with all of them laid out as in the dialog, four\n"
    "times larger; and start.gif and quit.gif, the two animations, looping.\n"
    "Each file is written whole under a temporary name and then renamed, so a file or link\n"
    "of that name in DIR is replaced (a link is never followed); the first failure stops\n"
    "the export. FIRMWARE is only read.\n";

#define CONVERSION_HELP                                                                      \
  "conversion (any picture but an exact 64 x 48, 24-bit BMP, or any picture once one of\n"   \
  "these is given):\n"                                                                       \
  "  --fit contain|cover|stretch  contain (the default): the whole picture, centred, the\n"  \
  "                               rest unlit; cover: fills the frame, cut evenly; stretch\n" \
  "  --dither none|floyd-steinberg|atkinson|ordered   none is the default\n"                 \
  "  --threshold N                0-255, the lightness at which a pixel is lit (128);\n"     \
  "                               without dithering only\n"                                  \
  "  --invert                     dark parts lit, for dark-on-light art\n"                   \
  "Transparent parts are unlit. Resampling is done in linear light.\n"

const char* const IMPORT_HELP =
    "usage: quorvane-cli import FIRMWARE NAME=PICTURE [NAME=PICTURE ...] [options]\n"
    "\n"
    "Replaces the named pictures of FIRMWARE. NAME is boot, start-1 to start-6, quit-1 to\n"
    "quit-8, or the dialog's control id (300, 310 to 315, 320 to 327); or start or quit, the\n"
    "whole animation, from one animated GIF or a comma-separated list of pictures. With as\n"
    "many frames as the animation has, they go in order; with another count, frames are\n"
    "picked evenly from first to last, and the choice is shown.\n"
    "\n"
    "A 64 x 48, 24-bit BMP is read by the dialog's rule when no conversion option is given:\n"
    "a pixel is lit when its blue is 127 or more. Any other PNG, JPEG (turned upright as its\n"
    "EXIF orientation says), GIF or BMP is converted. Pictures are only read.\n"
    "\n"
    "All or nothing: if any picture is refused, FIRMWARE is not touched. FIRMWARE is held\n"
    "locked from its reading to its replacement, which is done in one step, never\n"
    "half-written; the new file keeps the old one's owner, group and mode. Interrupted\n"
    "(Ctrl-C, SIGTERM, SIGHUP), it leaves the file as it was.\n"
    "\n"
    "options:\n"
    "  -o OUT, --output OUT  write the result to OUT and leave FIRMWARE as it is\n"
    "  --dry-run             read and convert everything, say what would change, write\n"
    "                        nothing to FIRMWARE\n"
    "  --sheet PATH          also write a PNG sheet of the result's fifteen "
    "pictures\n" CONVERSION_HELP;

const char* const CONVERT_HELP =
    "usage: quorvane-cli convert PICTURE OUT [options]\n"
    "\n"
    "Converts PICTURE (PNG, JPEG, GIF or BMP; a GIF's first frame) as import would, and\n"
    "writes the frame: OUT ending in .bmp, a 64 x 48, 24-bit BMP, light blue on black, that\n"
    "the dialog accepts and that imports to exactly this frame; OUT ending in .png, a\n"
    "preview four times larger.\n"
    "\n" CONVERSION_HELP;

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

int Usage(const char* text, const std::string& problem) {
  std::fprintf(stderr, "quorvane-cli: %s\n\n%s", problem.c_str(), text);
  return EXIT_USAGE;
}

void Refusal(const std::string& file, const std::string& why) {
  std::fprintf(stderr, "quorvane-cli: %s: %s\n", file.c_str(), why.c_str());
}

// A command's arguments as POSIX tools take them: --help or -h (before "--") asks for the
// command's help, "--" ends the options, an option's value follows it ("--fit cover") or
// its '=' ("--fit=cover"), and any other argument beginning with '-' is an unknown option.
// What is left are the operands.
struct OptionSpec {
  const char* name;  // "--fit"
  bool takesValue;
  const char* shortName = nullptr;  // "-o"
};

struct Arguments {
  std::vector<std::string> operands;
  std::map<std::string, std::string> values;  // by the option's long name
  std::set<std::string> flags;
  bool help = false;
  std::string problem;  // the first thing wrong with the options
};

Arguments ParseArguments(const std::vector<std::string>& args,
                         const std::vector<OptionSpec>& known = {}) {
  Arguments parsed;
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options || arg.size() < 2 || arg[0] != '-') {
      parsed.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    if (IsHelp(arg)) {
      parsed.help = true;
      continue;
    }
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const OptionSpec* option = nullptr;
    for (const OptionSpec& o : known)
      if (name == o.name || (o.shortName && name == o.shortName)) option = &o;
    if (!option) {
      if (parsed.problem.empty()) parsed.problem = "unknown option: " + arg;
      continue;
    }
    if (!option->takesValue) {
      if (eq != std::string::npos && parsed.problem.empty())
        parsed.problem = std::string(option->name) + " takes no value";
      parsed.flags.insert(option->name);
    } else if (eq != std::string::npos) {
      parsed.values[option->name] = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      parsed.values[option->name] = args[++i];
    } else if (parsed.problem.empty()) {
      parsed.problem = std::string(option->name) + " needs a value";
    }
  }
  return parsed;
}

const std::vector<OptionSpec> CONVERSION_OPTIONS = {
    {"--fit", true}, {"--dither", true}, {"--threshold", true}, {"--invert", false}};

// The conversion options of a command line; on a bad value, nothing and `problem` says why.
std::optional<PictureOptions> ConversionOf(const Arguments& args, std::string& problem) {
  PictureOptions options;
  for (const char* name : {"--fit", "--dither", "--threshold", "--invert"})
    if (args.values.count(name) || args.flags.count(name)) options.conversionGiven = true;
  if (auto v = args.values.find("--fit"); v != args.values.end()) {
    auto fit = FitByName(v->second);
    if (!fit)
      return problem = "--fit takes contain, cover or stretch, not " + v->second, std::nullopt;
    options.convert.fit = *fit;
  }
  if (auto v = args.values.find("--dither"); v != args.values.end()) {
    auto dither = DitherByName(v->second);
    if (!dither)
      return problem =
                 "--dither takes none, floyd-steinberg, atkinson or ordered, not " + v->second,
             std::nullopt;
    options.convert.dither = *dither;
  }
  if (auto v = args.values.find("--threshold"); v != args.values.end()) {
    char* end = nullptr;
    const long n = std::strtol(v->second.c_str(), &end, 10);
    if (v->second.empty() || *end != '\0' || n < 0 || n > 255)
      return problem = "--threshold takes a number from 0 to 255, not " + v->second, std::nullopt;
    options.convert.threshold = static_cast<int>(n);
  }
  options.convert.invert = args.flags.count("--invert") > 0;
  return options;
}

int LitPixels(const PackedFrame& frame) {
  int lit = 0;
  for (uint8_t b : frame) lit += __builtin_popcount(b);
  return lit;
}

std::optional<size_t> RowByName(const std::string& name) {
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i)
    if (name == PICTURE_NAMES[i] || name == std::to_string(FRAME_SLOTS[i].controlId)) return i;
  return std::nullopt;
}

int Info(const Arguments& args) {
  if (args.help) return std::printf("%s", INFO_HELP), EXIT_OK;
  if (!args.problem.empty()) return Usage(INFO_HELP, args.problem);
  if (args.operands.size() != 1) return Usage(INFO_HELP, "info takes one FIRMWARE");
  const std::string& path = args.operands[0];
  std::string why;
  auto image = ReadFirmware(path, &why);
  if (!image) {
    std::printf("%s: not the accepted release (100.100.105): %s\n", path.c_str(), why.c_str());
    return EXIT_REFUSED;
  }
  std::printf("%s: the accepted release (100.100.105), %zu bytes\n", path.c_str(), FIRMWARE_SIZE);
  if (platform::CanReplace(path, &why))
    std::printf("can be changed: yes\n");
  else
    std::printf("can be changed: no, %s\n", why.c_str());
  std::printf("\n%-8s %7s %19s %7s %5s\n", "name", "control", "offset", "marker", "lit");
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i) {
    const FrameSlot& slot = FRAME_SLOTS[i];
    const char* marker = slot.markerOffset == 0        ? "none"
                         : HasMarkerPair(*image, slot) ? "present"
                                                       : "missing";
    std::printf("%-8s %7u %8u (0x%06X) %7s %5d\n", PICTURE_NAMES[i], slot.controlId,
                slot.frameOffset, slot.frameOffset, marker, LitPixels(ReadFrame(*image, slot)));
  }
  return EXIT_OK;
}

// The pictures in the dialog's rows: the boot logo; the start animation; the quit animation.
std::vector<std::vector<PackedFrame>> SheetRows(const FirmwareImage& image) {
  std::vector<std::vector<PackedFrame>> rows(3);
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i)
    rows[i == 0 ? 0 : i <= 6 ? 1 : 2].push_back(ReadFrame(image, FRAME_SLOTS[i]));
  return rows;
}

int Export(const Arguments& args) {
  if (args.help) return std::printf("%s", EXPORT_HELP), EXIT_OK;
  if (!args.problem.empty()) return Usage(EXPORT_HELP, args.problem);
  if (args.operands.size() != 2) return Usage(EXPORT_HELP, "export takes FIRMWARE and DIR");
  const std::string& firmware = args.operands[0];
  const std::string& dir = args.operands[1];
  std::string why;
  auto image = ReadFirmware(firmware, &why);
  if (!image) {
    Refusal(firmware, "not the accepted release (100.100.105): " + why);
    return EXIT_REFUSED;
  }
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    Refusal(dir, std::string("cannot make the folder: ") + std::strerror(errno));
    return EXIT_REFUSED;
  }

  // Everything is made in memory first; then each file is written whole, in turn.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> outputs;
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i)
    outputs.emplace_back(std::string(PICTURE_NAMES[i]) + ".bmp",
                         PreviewBitmapFile(DecodeFrame(ReadFrame(*image, FRAME_SLOTS[i]))));
  const auto rows = SheetRows(*image);
  outputs.emplace_back("sheet.png", SheetPng(rows, SHEET_SCALE));
  outputs.emplace_back("start.gif", AnimationGif(rows[1], ANIMATION_DELAY_CS));
  outputs.emplace_back("quit.gif", AnimationGif(rows[2], ANIMATION_DELAY_CS));
  // A folder, a device or a pipe at one of the names stops the export before anything is
  // written; a file or a link there is replaced.
  for (const auto& output : outputs) {
    struct stat st;
    const std::string path = dir + "/" + output.first;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      Refusal(path,
              "not replaced: it is not a file (a folder, a device or a pipe); nothing "
              "was written");
      return EXIT_REFUSED;
    }
  }
  for (const auto& [name, bytes] : outputs) {
    const std::string path = dir + "/" + name;
    if (bytes.empty()) {
      Refusal(path, "cannot be encoded; the export stopped here");
      return EXIT_REFUSED;
    }
    if (!platform::WriteNewFile(path, bytes.data(), bytes.size(), &why)) {
      Refusal(path, "cannot be written: " + why + "; the export stopped here");
      return EXIT_REFUSED;
    }
  }
  std::printf("wrote 15 bitmaps, sheet.png, start.gif and quit.gif to %s\n", dir.c_str());
  return EXIT_OK;
}

// What a signal handler needs to word its message, set before the handlers are installed.
char g_interruptedFile[4096];

void OnInterrupt(int signal) {
  const bool saved = platform::AbandonSave() == platform::SAVE_COMMITTED;
  const char* const head = "quorvane-cli: ";
  const char* const tail =
      saved ? ": interrupted; the file was saved\n" : ": interrupted, the file is as it was\n";
  (void)!::write(STDERR_FILENO, head, std::strlen(head));
  (void)!::write(STDERR_FILENO, g_interruptedFile, std::strlen(g_interruptedFile));
  (void)!::write(STDERR_FILENO, tail, std::strlen(tail));
  ::_exit(128 + signal);
}

void CatchInterrupts(const std::string& file) {
  std::snprintf(g_interruptedFile, sizeof g_interruptedFile, "%s", file.c_str());
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

const std::vector<OptionSpec> IMPORT_OPTIONS = [] {
  std::vector<OptionSpec> o = CONVERSION_OPTIONS;
  o.push_back({"--output", true, "-o"});
  o.push_back({"--dry-run", false});
  o.push_back({"--sheet", true});
  return o;
}();

// The two animations and their rows of FRAME_SLOTS.
struct Animation {
  const char* name;
  size_t first, count;
};
constexpr Animation ANIMATIONS[] = {{"start", 1, 6}, {"quit", 7, 8}};

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t comma = list.find(',', from);
    parts.push_back(list.substr(from, comma - from));
    if (comma == std::string::npos) return parts;
    from = comma + 1;
  }
}

std::string Join(const std::vector<size_t>& numbers) {
  std::string s;
  for (size_t n : numbers) s += (s.empty() ? "" : ", ") + std::to_string(n);
  return s;
}

// One picture of the command line on its way into the image.
struct Change {
  size_t row;
  std::string source;  // the file, and which of its frames
  PackedFrame frame;
};

void WarnIfBlank(const Change& change) {
  const int lit = LitPixels(change.frame);
  if (lit != 0 && lit != FRAME_WIDTH * FRAME_HEIGHT) return;
  std::fprintf(stderr,
               "quorvane-cli: warning: %s: %s comes out wholly %s (a 64 x 48, 24-bit BMP given "
               "no option counts blue alone, so a red logo is dark; for dark-on-light art try "
               "--invert, or another --threshold)\n",
               change.source.c_str(), PICTURE_NAMES[change.row], lit ? "lit" : "dark");
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int Import(const Arguments& args) {
  if (args.help) return std::printf("%s", IMPORT_HELP), EXIT_OK;
  if (!args.problem.empty()) return Usage(IMPORT_HELP, args.problem);
  if (args.operands.size() < 2)
    return Usage(IMPORT_HELP, "import takes FIRMWARE and at least one NAME=PICTURE");
  std::string problem;
  const auto options = ConversionOf(args, problem);
  if (!options) return Usage(IMPORT_HELP, problem);
  const bool dryRun = args.flags.count("--dry-run") > 0;
  const std::string output = args.values.count("--output") ? args.values.at("--output") : "";
  const std::string sheet = args.values.count("--sheet") ? args.values.at("--sheet") : "";
  if (dryRun && !output.empty()) return Usage(IMPORT_HELP, "--dry-run writes nothing: no --output");
  const std::string& firmware = args.operands[0];
  const bool inPlace = !dryRun && (output.empty() || SameFile(output, firmware));
  if (inPlace) CatchInterrupts(firmware);

  // Every argument is checked, and every picture read, before the firmware is touched.
  std::vector<Change> changes;
  std::set<size_t> named;
  bool refused = false;
  auto take = [&](size_t row) {
    if (!named.insert(row).second) {
      Usage(IMPORT_HELP, std::string("picture named twice: ") + PICTURE_NAMES[row]);
      return false;
    }
    return true;
  };
  for (size_t a = 1; a < args.operands.size(); ++a) {
    const std::string& arg = args.operands[a];
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size())
      return Usage(IMPORT_HELP, "not NAME=PICTURE: " + arg);
    const std::string name = arg.substr(0, eq), value = arg.substr(eq + 1);
    std::string why;
    const Animation* animation = nullptr;
    for (const Animation& candidate : ANIMATIONS)
      if (name == candidate.name) animation = &candidate;

    if (!animation) {
      const auto row = RowByName(name);
      if (!row) return Usage(IMPORT_HELP, "no picture is named " + name);
      if (!take(*row)) return EXIT_USAGE;
      auto frames = FramesOfFile(value, *options, &why);
      if (!frames) {
        Refusal(value, "refused: " + why);
        refused = true;
        continue;
      }
      std::string source = value;
      if (frames->size() > 1) source += " (frame 1 of " + std::to_string(frames->size()) + ")";
      changes.push_back({*row, source, frames->front()});
      continue;
    }

    // A whole animation: every frame of one file, or the first of each file of a list.
    const std::vector<std::string> files = SplitList(value);
    std::vector<PackedFrame> frames;
    std::vector<std::string> sources;
    for (const std::string& file : files) {
      if (file.empty()) return Usage(IMPORT_HELP, "an empty name in the list: " + arg);
      auto got = FramesOfFile(file, *options, &why);
      if (!got) {
        Refusal(file, "refused: " + why);
        refused = true;
        continue;
      }
      const size_t keep = files.size() == 1 ? got->size() : 1;
      for (size_t k = 0; k < keep; ++k) {
        frames.push_back((*got)[k]);
        sources.push_back(files.size() == 1 && got->size() > 1
                              ? file + " (frame " + std::to_string(k + 1) + ")"
                              : file);
      }
    }
    if (frames.empty()) continue;
    const std::vector<size_t> picked = PickEvenly(frames.size(), animation->count);
    if (frames.size() != animation->count) {
      std::vector<size_t> shown;
      for (size_t p : picked) shown.push_back(p + 1);
      std::printf("%s: %zu frames for %zu slots: frames %s are used\n", animation->name,
                  frames.size(), animation->count, Join(shown).c_str());
    }
    for (size_t k = 0; k < animation->count; ++k) {
      const size_t row = animation->first + k;
      if (!take(row)) return EXIT_USAGE;
      changes.push_back({row, sources[picked[k]], frames[picked[k]]});
    }
  }
  if (refused) {
    Refusal(firmware, "not changed");
    return EXIT_REFUSED;
  }

  // Changed in place, the firmware stays locked from here to its replacement, so no other
  // save comes between; otherwise it is only read.
  platform::ExclusiveFile held;
  std::string why;
  auto image = inPlace ? LoadFirmware(firmware, &why, &held) : ReadFirmware(firmware, &why);
  if (!image) {
    Refusal(firmware, "refused: " + why);
    return EXIT_REFUSED;
  }
  for (const Change& change : changes) {
    if (!WriteFrame(*image, FRAME_SLOTS[change.row], change.frame, &why)) {
      Refusal(change.source, std::string("refused for ") + PICTURE_NAMES[change.row] + ": " + why);
      Refusal(firmware, "not changed");
      return EXIT_REFUSED;
    }
  }
  for (const Change& change : changes) WarnIfBlank(change);
  if (!sheet.empty()) {
    const std::vector<uint8_t> png = SheetPng(SheetRows(*image), SHEET_SCALE);
    if (png.empty() || !platform::WriteNewFile(sheet, png.data(), png.size(), &why)) {
      Refusal(sheet, "cannot be written: " + (png.empty() ? std::string("encoding failed") : why) +
                         "; " + firmware + " not changed");
      return EXIT_REFUSED;
    }
  }
  const char* verb = dryRun ? "would change" : "";
  for (const Change& change : changes)
    std::printf("%s%s%s <- %s\n", verb, dryRun ? ": " : "", PICTURE_NAMES[change.row],
                change.source.c_str());
  if (!sheet.empty()) std::printf("sheet written to %s\n", sheet.c_str());
  if (dryRun) {
    std::printf("dry run: %s not changed\n", firmware.c_str());
    return EXIT_OK;
  }
  if (!inPlace) {
    // A firmware file to flash, so it is saved as FIRMWARE would be: flushed, read back,
    // and put in place in one step.
    if (!platform::ReplaceFileContents(output, image->bytes.data(), image->bytes.size(), &why)) {
      Refusal(output, "cannot be written: " + why);
      return EXIT_REFUSED;
    }
    std::printf("saved %s; %s not changed\n", output.c_str(), firmware.c_str());
    return EXIT_OK;
  }
  if (!SaveFirmware(*image, &why, &held)) {
    Refusal(firmware, "the save failed: " + why + "; the file is as it was");
    return EXIT_REFUSED;
  }
  std::printf("saved %s\n", firmware.c_str());
  return EXIT_OK;
}

int Convert(const Arguments& args) {
  if (args.help) return std::printf("%s", CONVERT_HELP), EXIT_OK;
  if (!args.problem.empty()) return Usage(CONVERT_HELP, args.problem);
  if (args.operands.size() != 2) return Usage(CONVERT_HELP, "convert takes PICTURE and OUT");
  std::string problem;
  const auto options = ConversionOf(args, problem);
  if (!options) return Usage(CONVERT_HELP, problem);
  const std::string &picture = args.operands[0], &out = args.operands[1];
  auto ends = [&](const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (out.size() <= n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(out[out.size() - n + i])) != suffix[i])
        return false;
    return true;
  };
  if (!ends(".bmp") && !ends(".png")) return Usage(CONVERT_HELP, "OUT must end in .bmp or .png");
  std::string why;
  auto frames = FramesOfFile(picture, *options, &why);
  if (!frames) {
    Refusal(picture, "refused: " + why);
    return EXIT_REFUSED;
  }
  const PackedFrame& frame = frames->front();
  const std::vector<uint8_t> bytes =
      ends(".bmp") ? PreviewBitmapFile(DecodeFrame(frame)) : FramePng(frame, SHEET_SCALE);
  if (bytes.empty() || !platform::WriteNewFile(out, bytes.data(), bytes.size(), &why)) {
    Refusal(out, "cannot be written: " + (bytes.empty() ? std::string("encoding failed") : why));
    return EXIT_REFUSED;
  }
  WarnIfBlank({0, picture, frame});
  std::printf("%s%s -> %s, %d pixels lit\n", picture.c_str(),
              frames->size() > 1 ? " (frame 1)" : "", out.c_str(), LitPixels(frame));
  return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = EXIT_USAGE;
  try {
    const std::string command = args.empty() ? std::string() : args[0];
    if (!args.empty()) args.erase(args.begin());
    const Arguments parsed =
        ParseArguments(args, command == "import"    ? IMPORT_OPTIONS
                             : command == "convert" ? CONVERSION_OPTIONS
                                                    : std::vector<OptionSpec>{});
    if (command.empty()) {
      status = Usage(USAGE, "no command");
    } else if (IsHelp(command)) {
      status = (std::printf("%s", USAGE), EXIT_OK);
    } else if (command == "--version") {
      status = (std::printf("quorvane-cli %s\n", QUORVANE_VERSION), EXIT_OK);
    } else if (command == "help") {
      const std::string topic = parsed.operands.empty() ? "" : parsed.operands[0];
      const char* text = topic == "info"      ? INFO_HELP
                         : topic == "export"  ? EXPORT_HELP
                         : topic == "import"  ? IMPORT_HELP
                         : topic == "convert" ? CONVERT_HELP
                                              : USAGE;
      status = topic.empty() || text != USAGE ? (std::printf("%s", text), EXIT_OK)
                                              : Usage(USAGE, "no command is named " + topic);
    } else if (command == "info") {
      status = Info(parsed);
    } else if (command == "export") {
      status = Export(parsed);
    } else if (command == "import") {
      status = Import(parsed);
    } else if (command == "convert") {
      status = Convert(parsed);
    } else {
      status = Usage(USAGE, "unknown command: " + command);
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "quorvane-cli: not enough memory; nothing was changed\n");
    status = EXIT_REFUSED;
  }
  // What could not be written to standard output is a failure too (a full disk, a closed
  // pipe): the caller would otherwise take a cut-off listing for the whole.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "quorvane-cli: cannot write the output: %s\n", std::strerror(errno));
    if (status == EXIT_OK) status = EXIT_REFUSED;
  }
  return status;
}
