// import: pictures into the firmware, all or none, its original kept, saved in one step.
#include "tools/cli/command.h"
#include "tools/cli/conversion_options.h"
#include "tools/cli/firmware_save.h"
#include "tools/cli/help.h"
#include "tools/cli/messages.h"
#include "tools/cli/picture_requests.h"

namespace cli {

const std::vector<OptionSpec>& ImportOptions() {
  static const std::vector<OptionSpec> options = [] {
    std::vector<OptionSpec> o = CONVERSION_OPTIONS;
    o.insert(o.end(), EFFECT_OPTIONS.begin(), EFFECT_OPTIONS.end());
    o.push_back({"--output", true, "-o", false, true});
    o.push_back({"--dry-run", false});
    o.push_back({"--sheet", true, nullptr, false, true});
    o.push_back({"--gifs", true, nullptr, false, true});
    o.push_back({"--no-backup", false});
    return o;
  }();
  return options;
}

int Import(const Arguments& args, CommandFiles& files) {
  if (args.help) return Print(*HelpOf("import")), EXIT_OK;
  if (!args.problem.empty()) return Usage("import", args.problem);
  if (args.operands.size() < 2)
    return Usage("import", "import takes FIRMWARE and at least one NAME=PICTURE");
  std::string problem;
  // Each NAME=PICTURE takes the conversion options written before the first, and its own,
  // written after it up to the next; all are checked before anything is read.
  std::vector<PictureRequest> optionsOf;
  std::vector<std::set<std::string>> optionNames;
  for (size_t k = 0; k + 1 < args.operands.size(); ++k) {
    const auto given = OptionsOfPicture(args, 1, k, args.operands.size() - 1);
    const auto own = ConversionOf(given, problem);
    if (!own) return Usage("import", problem);
    optionsOf.push_back(*own);
    std::set<std::string> names;
    for (const Arguments::Placed& p : given) names.insert(p.name);
    optionNames.push_back(names);
  }
  const auto terms = SaveTermsOf("import", args, problem);
  if (!terms) return Usage("import", problem);
  auto requests = PictureArgumentsOf(args.operands, problem);
  if (!requests || !AttachEffects(args, 1, *requests, problem)) return Usage("import", problem);
  return SavePictures(*terms, *requests, optionsOf, optionNames, files);
}

}  // namespace cli
