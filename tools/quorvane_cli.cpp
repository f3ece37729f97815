// quorvane-cli: inspect a resource.bin, export its fifteen pictures, or import new ones, with
// the same checks, marker rule and one-step save as the dialog. Every refusal names the file
// and the cause.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bitmap/bitmap_import.h"
#include "firmware/frame_slots.h"
#include "platform/file_io.h"
#include "tools/picture_files.h"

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
    "  import FIRMWARE NAME=BMP…  replaces pictures by 64 x 48, 24-bit BMPs\n"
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

const char* const IMPORT_HELP =
    "usage: quorvane-cli import FIRMWARE NAME=BMP [NAME=BMP ...]\n"
    "\n"
    "Replaces the named pictures of FIRMWARE by the bitmaps, under the dialog's rules: each\n"
    "BMP must be 64 x 48 pixels at 24 bits; a pixel is lit when its blue is 127 or more.\n"
    "NAME is boot, start-1 to start-6, quit-1 to quit-8, or the dialog's control id (300,\n"
    "310 to 315, 320 to 327). All or nothing: if any bitmap is refused, FIRMWARE is not\n"
    "touched. FIRMWARE is held locked from its reading to its replacement, which is done in\n"
    "one step, never half-written; the new file keeps the old one's owner, group and mode.\n"
    "Interrupted (Ctrl-C, SIGTERM, SIGHUP), it leaves the file as it was.\n";

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

int Usage(const char* text, const std::string& problem) {
  std::fprintf(stderr, "quorvane-cli: %s\n\n%s", problem.c_str(), text);
  return EXIT_USAGE;
}

void Refusal(const std::string& file, const std::string& why) {
  std::fprintf(stderr, "quorvane-cli: %s: %s\n", file.c_str(), why.c_str());
}

// A command's arguments as POSIX tools take them: --help or -h (before "--") asks for the
// command's help, "--" ends the options, and any other argument beginning with '-' is an
// unknown option. What is left are the operands.
struct Arguments {
  std::vector<std::string> operands;
  bool help = false;
  std::string unknown;  // the first unknown option
};

Arguments ParseArguments(const std::vector<std::string>& args) {
  Arguments parsed;
  bool options = true;
  for (const std::string& arg : args) {
    if (options && arg == "--") {
      options = false;
    } else if (options && IsHelp(arg)) {
      parsed.help = true;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      if (parsed.unknown.empty()) parsed.unknown = arg;
    } else {
      parsed.operands.push_back(arg);
    }
  }
  return parsed;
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
  if (!args.unknown.empty()) return Usage(INFO_HELP, "unknown option: " + args.unknown);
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

int Export(const Arguments& args) {
  if (args.help) return std::printf("%s", EXPORT_HELP), EXIT_OK;
  if (!args.unknown.empty()) return Usage(EXPORT_HELP, "unknown option: " + args.unknown);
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
  std::vector<PackedFrame> frames;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> outputs;
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i) {
    frames.push_back(ReadFrame(*image, FRAME_SLOTS[i]));
    outputs.emplace_back(std::string(PICTURE_NAMES[i]) + ".bmp",
                         PreviewBitmapFile(DecodeFrame(frames.back())));
  }
  const std::vector<PackedFrame> start(frames.begin() + 1, frames.begin() + 7);
  const std::vector<PackedFrame> quit(frames.begin() + 7, frames.end());
  outputs.emplace_back("sheet.png", SheetPng({{frames[0]}, start, quit}, SHEET_SCALE));
  outputs.emplace_back("start.gif", AnimationGif(start, ANIMATION_DELAY_CS));
  outputs.emplace_back("quit.gif", AnimationGif(quit, ANIMATION_DELAY_CS));
  // A folder, a device or a pipe at one of the names stops the export before anything is
  // written; a file or a link there is replaced.
  for (const auto& output : outputs) {
    struct stat st;
    const std::string path = dir + "/" + output.first;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      Refusal(path, "not replaced: it is not a file (a folder, a device or a pipe); nothing "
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

int Import(const Arguments& args) {
  if (args.help) return std::printf("%s", IMPORT_HELP), EXIT_OK;
  if (!args.unknown.empty()) return Usage(IMPORT_HELP, "unknown option: " + args.unknown);
  if (args.operands.size() < 2)
    return Usage(IMPORT_HELP, "import takes FIRMWARE and at least one NAME=BMP");
  const std::string& firmware = args.operands[0];
  CatchInterrupts(firmware);

  // Every argument is checked, and every bitmap read, before the firmware is touched.
  std::map<size_t, std::pair<std::string, PackedFrame>> changes;
  bool refused = false;
  for (size_t a = 1; a < args.operands.size(); ++a) {
    const std::string& arg = args.operands[a];
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size())
      return Usage(IMPORT_HELP, "not NAME=BMP: " + arg);
    const std::string name = arg.substr(0, eq), bitmap = arg.substr(eq + 1);
    const auto row = RowByName(name);
    if (!row) return Usage(IMPORT_HELP, "no picture is named " + name);
    if (changes.count(*row))
      return Usage(IMPORT_HELP, std::string("picture named twice: ") + PICTURE_NAMES[*row]);
    std::string why;
    auto frame = ImportBitmap(bitmap, &why);
    if (!frame) {
      Refusal(bitmap, "refused: " + why);
      refused = true;
      continue;
    }
    changes[*row] = {bitmap, *frame};
  }
  if (refused) {
    Refusal(firmware, "not changed");
    return EXIT_REFUSED;
  }

  // The firmware stays locked from here to its replacement, so no other save comes between.
  platform::ExclusiveFile held;
  std::string why;
  auto image = LoadFirmware(firmware, &why, &held);
  if (!image) {
    Refusal(firmware, "refused: " + why);
    return EXIT_REFUSED;
  }
  for (const auto& [row, change] : changes) {
    if (!WriteFrame(*image, FRAME_SLOTS[row], change.second, &why)) {
      Refusal(change.first, std::string("refused for ") + PICTURE_NAMES[row] + ": " + why);
      Refusal(firmware, "not changed");
      return EXIT_REFUSED;
    }
  }
  if (!SaveFirmware(*image, &why, &held)) {
    Refusal(firmware, "the save failed: " + why + "; the file is as it was");
    return EXIT_REFUSED;
  }
  for (const auto& [row, change] : changes)
    std::printf("%s <- %s\n", PICTURE_NAMES[row], change.first.c_str());
  std::printf("saved %s\n", firmware.c_str());
  return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = EXIT_USAGE;
  try {
    const std::string command = args.empty() ? std::string() : args[0];
    if (!args.empty()) args.erase(args.begin());
    const Arguments parsed = ParseArguments(args);
    if (command.empty()) {
      status = Usage(USAGE, "no command");
    } else if (IsHelp(command)) {
      status = (std::printf("%s", USAGE), EXIT_OK);
    } else if (command == "--version") {
      status = (std::printf("quorvane-cli %s\n", QUORVANE_VERSION), EXIT_OK);
    } else if (command == "help") {
      const std::string topic = parsed.operands.empty() ? "" : parsed.operands[0];
      const char* text = topic == "info"     ? INFO_HELP
                         : topic == "export" ? EXPORT_HELP
                         : topic == "import" ? IMPORT_HELP
                                             : USAGE;
      status = topic.empty() || text != USAGE ? (std::printf("%s", text), EXIT_OK)
                                              : Usage(USAGE, "no command is named " + topic);
    } else if (command == "info") {
      status = Info(parsed);
    } else if (command == "export") {
      status = Export(parsed);
    } else if (command == "import") {
      status = Import(parsed);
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
