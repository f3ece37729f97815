// The one way the command line changes a firmware, for import and restore alike: every
// picture read first, all applied or none, nothing but the pictures changed, every write
// checked before the first is made, the original kept, the save made in one step.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/cli/picture_requests.h"
#include "tools/picture_file.h"

namespace cli {

class CommandFiles;
struct Arguments;

struct SaveTerms {
  const char* command = "import";  // where a usage error sends to read more
  std::string firmware;
  std::optional<std::string> output;  // -o: the result there, the firmware only read
  std::optional<std::string> sheet;   // --sheet: a PNG of the result's fifteen pictures
  std::optional<std::string> gifs;    // --gifs: a folder for start.gif and quit.gif of the result
  bool dryRun = false;
  bool backup = true;  // keep the original as FIRMWARE.orig before the first change in place
};

// The terms an import's or a restore's words give: FIRMWARE (the first operand), -o, --sheet,
// --dry-run and --no-backup. Empty, with `problem` set, where they do not go together.
std::optional<SaveTerms> SaveTermsOf(const char* command, const Arguments& args,
                                     std::string& problem);

// The requests applied to the firmware as the terms say. `optionsOf` holds each request's
// conversion options, and `optionNames` the words that gave them (none for restore).
// Returns the exit status; everything said is said here.
int SavePictures(const SaveTerms& terms, const std::vector<PictureArgument>& requests,
                 const std::vector<PictureRequest>& optionsOf,
                 const std::vector<std::set<std::string>>& optionNames, CommandFiles& files);

}  // namespace cli
