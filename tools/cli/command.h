// What the commands share: their exit statuses, the file an original is kept in, the
// fifteen frames of an image, and each command's entry.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"
#include "firmware/frame_slots.h"
#include "tools/cli/arguments.h"

namespace cli {

class CommandFiles;

constexpr int EXIT_OK = 0;
constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_PARTLY = 3;

// The fifteen pictures, in the order of FRAME_SLOTS.
std::array<PackedFrame, FRAME_SLOT_COUNT> Frames(const FirmwareImage& image);

// The status of a command that stopped at a failure: nothing changed, or only part.
int StoppedStatus(const CommandFiles& files);

// What was written, quoted, for a message about what could not be: "a, b".
std::string WrittenFiles(const CommandFiles& files);

int Info(const Arguments& args);
int Export(const Arguments& args, CommandFiles& files);
int Import(const Arguments& args, CommandFiles& files);
int Convert(const Arguments& args, CommandFiles& files);
int Restore(const Arguments& args, CommandFiles& files);

// The options import takes: the conversion options and its own.
const std::vector<OptionSpec>& ImportOptions();
const std::vector<OptionSpec>& RestoreOptions();

}  // namespace cli
