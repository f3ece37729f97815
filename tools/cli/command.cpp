// What the commands share.
#include "tools/cli/command.h"

#include "tools/cli/command_files.h"
#include "tools/cli/messages.h"

namespace cli {

// Reads an image's frames slot by slot, and turns what CommandFiles recorded into an exit status
// and a list for messages.
std::array<PackedFrame, FRAME_SLOT_COUNT> Frames(const FirmwareImage& image) {
  std::array<PackedFrame, FRAME_SLOT_COUNT> frames;
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i) frames[i] = ReadFrame(image, FRAME_SLOTS[i]);
  return frames;
}

int StoppedStatus(const CommandFiles& files) {
  return files.AnyChanged() ? EXIT_PARTLY : EXIT_REFUSED;
}

std::string WrittenFiles(const CommandFiles& files) {
  std::string list;
  // The separator goes before each name but the first, so the list stays empty when nothing was
  // written.
  for (size_t i = 0; i < files.Count(); ++i)
    if (files.Written(i)) list += (list.empty() ? "" : ", ") + Quoted(files.Path(i));
  return list;
}

}  // namespace cli
