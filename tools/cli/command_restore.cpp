// restore: the original's pictures back in the firmware, from FIRMWARE.orig or another
// accepted file, with the checks, lock and one-step save of import.
#include "platform/file_write_posix.h"
#include "tools/cli/command.h"
#include "tools/cli/firmware_save.h"
#include "tools/cli/help.h"
#include "tools/cli/kept_original.h"
#include "tools/cli/messages.h"
#include "tools/cli/picture_requests.h"

namespace cli {

const std::vector<OptionSpec>& RestoreOptions() {
  static const std::vector<OptionSpec> options = {{"--output", true, "-o", false, true},
                                                  {"--dry-run", false},
                                                  {"--sheet", true, nullptr, false, true},
                                                  {"--no-backup", false}};
  return options;
}

int Restore(const Arguments& args, CommandFiles& files) {
  if (args.help) return Print(*HelpOf("restore")), EXIT_OK;
  if (!args.problem.empty()) return Usage("restore", args.problem);
  if (args.operands.empty() || args.operands.size() > 2)
    return Usage("restore",
                 "restore takes FIRMWARE and, if not FIRMWARE.orig, the file to restore from");
  std::string problem;
  auto made = SaveTermsOf("restore", args, problem);
  if (!made) return Usage("restore", problem);
  const SaveTerms& terms = *made;
  const std::string kept = terms.firmware + ORIGINAL_SUFFIX;
  const std::string from = args.operands.size() == 2 ? args.operands[1] : kept;
  if (terms.firmware.empty()) return Usage("restore", "FIRMWARE: an empty name");
  if (from.empty()) return Usage("restore", "FROM: an empty name");
  // The original kept beside the firmware is restored from only when it is one: a link (to
  // the firmware itself, say) or a file of several names is not, whatever it holds. It is
  // known by its name's folder and last part, however FROM spells it.
  const bool fromKept = platform::NameIdentityOf(from) == platform::NameIdentityOf(kept);
  if (fromKept) {
    if (auto alone = OriginalStandsAlone(from); !alone) {
      SayRefused(from, "not an original to restore: " + alone.reason() + "; " +
                           Quoted(terms.firmware) + " not changed");
      return EXIT_REFUSED;
    }
  }
  PictureArgument all;
  all.arg = "all=" + from;
  all.group = &ALL_PICTURES;
  all.files = {from};
  all.restoring = true;
  all.fromKept = fromKept;
  return SavePictures(terms, {all}, {PictureRequest{}}, {}, files);
}

}  // namespace cli
