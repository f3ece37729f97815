// quorvane-cli: inspect a resource.bin, export its fifteen pictures, or import new ones, with
// the same checks, marker rule and one-step save as the dialog.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bitmap/bitmap_import.h"
#include "firmware/frame_slots.h"
#include "tools/picture_files.h"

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
    "\n"
    "Reads and changes the boot logo and the start and quit animation frames in the\n"
    "player's firmware resource file, resource.bin of release 100.100.105.\n"
    "\n"
    "commands:\n"
    "  info FIRMWARE              whether the file is the accepted release; its pictures\n"
    "  export FIRMWARE DIR        the fifteen pictures as BMPs, a sheet and two animations\n"
    "  import FIRMWARE NAME=BMP…  replaces pictures by 64 x 48, 24-bit BMPs\n"
    "\n"
    "'quorvane-cli COMMAND --help' tells more of each.\n";

const char* const INFO_HELP =
    "usage: quorvane-cli info FIRMWARE\n"
    "\n"
    "Tells whether FIRMWARE is the accepted release (3,294,102 bytes, beginning with the\n"
    "version text of 100.100.105) and, if not, why. For an accepted file, lists the fifteen\n"
    "pictures: name, the dialog's control id, offset, whether its marker pair is present,\n"
    "and how many pixels are lit. Exit status 0 when accepted, 1 when not.\n";

const char* const EXPORT_HELP =
    "usage: quorvane-cli export FIRMWARE DIR\n"
    "\n"
    "Writes into DIR (made if missing) the fifteen pictures as 64 x 48, 24-bit BMPs, light\n"
    "blue on black as the dialog shows them: boot.bmp, start-1.bmp to start-6.bmp and\n"
    "quit-1.bmp to quit-8.bmp; sheet.png with all of them laid out as in the dialog, four\n"
    "times larger; and start.gif and quit.gif, the two animations, looping.\n"
    "Files of those names in DIR are replaced. FIRMWARE is only read.\n";

const char* const IMPORT_HELP =
    "usage: quorvane-cli import FIRMWARE NAME=BMP [NAME=BMP ...]\n"
    "\n"
    "Replaces the named pictures of FIRMWARE by the bitmaps, under the dialog's rules: each\n"
    "BMP must be 64 x 48 pixels at 24 bits; a pixel is lit when its blue is 127 or more.\n"
    "NAME is boot, start-1 to start-6, quit-1 to quit-8, or the dialog's control id (300,\n"
    "310 to 315, 320 to 327). All or nothing: if any bitmap is refused, FIRMWARE is not\n"
    "touched. The file is replaced in one step, never left half-written.\n";

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

int Usage(const char* text, const std::string& problem) {
  std::fprintf(stderr, "quorvane-cli: %s\n\n%s", problem.c_str(), text);
  return EXIT_USAGE;
}

std::optional<std::vector<uint8_t>> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  return out.good();
}

// The version text as it stands in the file, with control bytes shown as escapes.
std::string Printable(const std::vector<uint8_t>& bytes, size_t count) {
  std::string s;
  for (size_t i = 0; i < count && i < bytes.size(); ++i) {
    const uint8_t c = bytes[i];
    if (c == '\r')
      s += "\\r";
    else if (c == '\n')
      s += "\\n";
    else if (c == '\\')
      s += "\\\\";
    else if (c >= 0x20 && c < 0x7F)
      s += static_cast<char>(c);
    else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
  }
  return s;
}

// Reads the firmware for inspection (read only) and says why it is refused, if it is.
std::optional<FirmwareImage> ReadFirmware(const std::string& path, std::string& why) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return std::nullopt;
  }
  if (static_cast<uint64_t>(st.st_size) != FIRMWARE_SIZE) {
    why = "wrong length: " + std::to_string(st.st_size) + " bytes, the accepted release has " +
          std::to_string(FIRMWARE_SIZE);
    return std::nullopt;
  }
  auto bytes = ReadWhole(path);
  if (!bytes) {
    why = "unreadable: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  auto image = ParseFirmware(*bytes, path);
  if (!image) {
    why = "wrong version text: \"" + Printable(*bytes, FIRMWARE_SIGNATURE.size()) +
          "\", the accepted release begins \"" +
          Printable(std::vector<uint8_t>(FIRMWARE_SIGNATURE.begin(), FIRMWARE_SIGNATURE.end()),
                    FIRMWARE_SIGNATURE.size()) +
          "\"";
  }
  return image;
}

int LitPixels(const PackedFrame& frame) {
  int lit = 0;
  for (uint8_t b : frame) lit += __builtin_popcount(b);
  return lit;
}

const FrameSlot* SlotByName(const std::string& name, size_t* row) {
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i) {
    if (name == PICTURE_NAMES[i] || name == std::to_string(FRAME_SLOTS[i].controlId)) {
      if (row) *row = i;
      return &FRAME_SLOTS[i];
    }
  }
  return nullptr;
}

int Info(const std::vector<std::string>& args) {
  if (args.size() == 1 && IsHelp(args[0])) return std::printf("%s", INFO_HELP), EXIT_OK;
  if (args.size() != 1) return Usage(INFO_HELP, "info takes one FIRMWARE");
  std::string why;
  auto image = ReadFirmware(args[0], why);
  if (!image) {
    std::printf("%s: not the accepted release (100.100.105): %s\n", args[0].c_str(), why.c_str());
    return EXIT_REFUSED;
  }
  std::printf("%s: the accepted release (100.100.105), %zu bytes\n", args[0].c_str(),
              FIRMWARE_SIZE);
  if (!LoadFirmware(args[0]))
    std::printf(
        "note: it cannot be opened for writing now (read-only, or in use), so it cannot be "
        "changed\n");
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

int Export(const std::vector<std::string>& args) {
  if (args.size() == 1 && IsHelp(args[0])) return std::printf("%s", EXPORT_HELP), EXIT_OK;
  if (args.size() != 2) return Usage(EXPORT_HELP, "export takes FIRMWARE and DIR");
  std::string why;
  auto image = ReadFirmware(args[0], why);
  if (!image) {
    std::fprintf(stderr, "quorvane-cli: %s: not the accepted release (100.100.105): %s\n",
                 args[0].c_str(), why.c_str());
    return EXIT_REFUSED;
  }
  const std::string dir = args[1];
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "quorvane-cli: %s: cannot make the folder: %s\n", dir.c_str(),
                 std::strerror(errno));
    return EXIT_REFUSED;
  }
  std::vector<PackedFrame> frames;
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i) {
    frames.push_back(ReadFrame(*image, FRAME_SLOTS[i]));
    const std::string path = dir + "/" + PICTURE_NAMES[i] + ".bmp";
    if (!WriteWhole(path, PreviewBitmapFile(DecodeFrame(frames.back())))) {
      std::fprintf(stderr, "quorvane-cli: %s: cannot write: %s\n", path.c_str(),
                   std::strerror(errno));
      return EXIT_REFUSED;
    }
  }
  const std::vector<PackedFrame> start(frames.begin() + 1, frames.begin() + 7);
  const std::vector<PackedFrame> quit(frames.begin() + 7, frames.end());
  const struct {
    std::string name;
    bool ok;
  } outputs[] = {
      {"sheet.png", WriteSheetPng(dir + "/sheet.png", {{frames[0]}, start, quit}, SHEET_SCALE)},
      {"start.gif", WriteAnimationGif(dir + "/start.gif", start, ANIMATION_DELAY_CS)},
      {"quit.gif", WriteAnimationGif(dir + "/quit.gif", quit, ANIMATION_DELAY_CS)},
  };
  for (const auto& o : outputs) {
    if (!o.ok) {
      std::fprintf(stderr, "quorvane-cli: %s/%s: cannot write\n", dir.c_str(), o.name.c_str());
      return EXIT_REFUSED;
    }
  }
  std::printf("wrote 15 bitmaps, sheet.png, start.gif and quit.gif to %s\n", dir.c_str());
  return EXIT_OK;
}

int Import(const std::vector<std::string>& args) {
  if (args.size() == 1 && IsHelp(args[0])) return std::printf("%s", IMPORT_HELP), EXIT_OK;
  if (args.size() < 2) return Usage(IMPORT_HELP, "import takes FIRMWARE and at least one NAME=BMP");
  const std::string firmware = args[0];

  // Every argument is checked, and every bitmap read, before the firmware is touched.
  std::map<size_t, std::pair<std::string, PackedFrame>> changes;
  bool refused = false;
  for (size_t a = 1; a < args.size(); ++a) {
    const size_t eq = args[a].find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == args[a].size())
      return Usage(IMPORT_HELP, "not NAME=BMP: " + args[a]);
    const std::string name = args[a].substr(0, eq), bitmap = args[a].substr(eq + 1);
    size_t row = 0;
    if (!SlotByName(name, &row)) return Usage(IMPORT_HELP, "no picture is named " + name);
    if (changes.count(row))
      return Usage(IMPORT_HELP, std::string("picture named twice: ") + PICTURE_NAMES[row]);
    auto frame = ImportBitmap(bitmap);
    if (!frame) {
      std::fprintf(stderr,
                   "quorvane-cli: %s: refused: not a 64 x 48 BMP at 24 bits per pixel, or it "
                   "cannot be read (it is opened for writing too, so a read-only or busy file "
                   "is refused)\n",
                   bitmap.c_str());
      refused = true;
      continue;
    }
    changes[row] = {bitmap, *frame};
  }
  if (refused) {
    std::fprintf(stderr, "quorvane-cli: %s: not changed\n", firmware.c_str());
    return EXIT_REFUSED;
  }

  auto image = LoadFirmware(firmware);
  if (!image) {
    std::string why;
    if (ReadFirmware(firmware, why)) why = "it cannot be opened for writing (read-only, or in use)";
    std::fprintf(stderr, "quorvane-cli: %s: refused: %s\n", firmware.c_str(), why.c_str());
    return EXIT_REFUSED;
  }
  for (const auto& [row, change] : changes) WriteFrame(*image, FRAME_SLOTS[row], change.second);
  if (!SaveFirmware(*image)) {
    std::fprintf(stderr, "quorvane-cli: %s: the save failed; the file is as it was\n",
                 firmware.c_str());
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
  if (args.empty()) return Usage(USAGE, "no command");
  const std::string command = args[0];
  args.erase(args.begin());
  if (IsHelp(command)) return std::printf("%s", USAGE), EXIT_OK;
  if (command == "info") return Info(args);
  if (command == "export") return Export(args);
  if (command == "import") return Import(args);
  return Usage(USAGE, "unknown command: " + command);
}
