// info: whether a file is the accepted release, whether it could be changed and its
// original is kept, and its fifteen pictures.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>

#include "firmware/frame_format.h"
#include "platform/file_io.h"
#include "platform/file_write_posix.h"
#include "tools/cli/command.h"
#include "tools/cli/help.h"
#include "tools/cli/kept_original.h"
#include "tools/cli/messages.h"

namespace cli {

int Info(const Arguments& args) {
  if (args.help) return Print(*HelpOf("info")), EXIT_OK;
  if (!args.problem.empty()) return Usage("info", args.problem);
  if (args.operands.size() != 1) return Usage("info", "info takes one FIRMWARE");
  const std::string& path = args.operands[0];
  const std::string shown = Quoted(path);
  auto image = ReadFirmware(path);
  if (!image) {
    SayRefused(path, std::string("not the accepted release (") + FIRMWARE_RELEASE +
                         "): " + image.reason());
    return EXIT_REFUSED;
  }
  List("%s: the accepted release (%s), %zu bytes", shown.c_str(), FIRMWARE_RELEASE, FIRMWARE_SIZE);
  if (auto replace = platform::CanReplace(path))
    List("can be changed: yes");
  else
    List("can be changed: no, %s", replace.reason().c_str());
  const std::string original = path + ORIGINAL_SUFFIX;
  const std::string shownOriginal = Quoted(original);
#ifdef _WIN32
  // A name past what a folder takes is refused by the write itself, and said there.
  const bool tooLong = false;
#else
  struct stat st;
  const bool tooLong = ::lstat(original.c_str(), &st) != 0 && errno == ENAMETOOLONG;
#endif
  if (tooLong)
    List(
        "original kept: no, and none can be: %s would be a name too long for its folder; an "
        "import in place needs --no-backup",
        shownOriginal.c_str());
  else if (!platform::Exists(original))
    List("original kept: no, there is no %s (the next import in place makes it)",
         shownOriginal.c_str());
  else if (auto kept = TrustedOriginal(original, path))
    List("original kept: %s, the accepted release; its pictures back: quorvane-cli restore %s%s",
         shownOriginal.c_str(), path[0] == '-' ? "-- " : "", ShellWord(path).c_str());
  else
    List(
        "original kept: no, %s is not one: %s; an import in place is refused until it is "
        "%s (or given --no-backup)",
        shownOriginal.c_str(), kept.reason().c_str(),
        platform::MountedAt(original) ? "unmounted" : "moved away");
  List("%s", "");
  List("%-8s %7s %19s %7s %5s", "name", "control", "offset", "marker", "lit");
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i) {
    const FrameSlot& slot = FRAME_SLOTS[i];
    const char* marker = slot.markerOffset == 0        ? "none"
                         : HasMarkerPair(*image, slot) ? "present"
                                                       : "missing";
    List("%-8s %7u %8u (0x%06X) %7s %5d", FRAME_SLOTS[i].name, slot.controlId, slot.frameOffset,
         slot.frameOffset, marker, LitPixels(ReadFrame(*image, slot)));
  }
  return EXIT_OK;
}

}  // namespace cli
