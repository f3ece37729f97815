// A command's arguments as POSIX tools take them, and each picture's own options.
#include "tools/cli/arguments.h"

#include "picture/frame_effects.h"
#include "picture/picture_request.h"
#include "tools/cli/messages.h"

namespace cli {

// Splits a command line into operands, flags and values in one left-to-right pass, noting with
// each option how many operands came before it. OptionsOfPicture later uses those counts to pick
// out the options that apply to one picture. Mistakes are not thrown but left as text in the
// result, so a caller has to look at the problem field before relying on the rest.
bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

Arguments ParseArguments(const std::vector<std::string>& args,
                         const std::vector<OptionSpec>& known) {
  Arguments parsed;
  auto problem = [&](const std::string& text) {
    if (parsed.problem.empty()) parsed.problem = text;
  };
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
      problem("unknown option: " + Quoted(arg));
      continue;
    }
    const std::string longName = option->name;
    if (!option->takesValue) {
      if (eq != std::string::npos && !option->mayTakeValue) problem(longName + " takes no value");
      std::optional<std::string> given;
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
      // Offered as it can be pasted: a file's name as ./-NAME, a value as it is after '='.
      problem(name + " needs a value, and takes one that begins with '-' only as " + longName +
              "=VALUE (" +
              (option->namesFile
                   ? Quoted(longName + "=./" + args[i + 1]) + " for a file of that name"
                   : Quoted(longName + "=" + args[i + 1]) + " for that value") +
              ")");
      continue;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      problem(name + " needs a value");
      continue;
    }
    if (value.empty()) {
      problem(name + " needs a value, not an empty one");
      continue;
    }
    // A conversion option may be given again (a later one wins, picture by picture); an
    // output or a scale given twice is a slip, and taking either would write where not meant.
    if (auto given = parsed.values.find(longName);
        given != parsed.values.end() && !IsRequestFlag(longName) && !IsEffectFlag(longName)) {
      problem(longName + " is given twice (" + Quoted(given->second) + " and " + Quoted(value) +
              "): give it once");
      continue;
    }
    parsed.values[longName] = value;
    parsed.placed.push_back({parsed.operands.size(), longName, value});
  }
  return parsed;
}

std::vector<Arguments::Placed> OptionsOfPicture(const Arguments& args, size_t first, size_t k,
                                                size_t pictures) {
  // Read as a person writes them: an option after a picture is that picture's, the last's
  // as any other's, and only those before the first are every picture's.
  std::vector<Arguments::Placed> own;
  const size_t after = first + k + 1;  // the operands before an option of picture k's own
  for (const Arguments::Placed& p : args.placed)
    if (IsRequestFlag(p.name) && p.operandsBefore <= first) own.push_back(p);
  for (const Arguments::Placed& p : args.placed)
    if (IsRequestFlag(p.name) &&
        (p.operandsBefore == after || (k + 1 == pictures && p.operandsBefore > after)))
      own.push_back(p);
  return own;
}

// A bare "text:" gives an empty string, not nullopt, so it still counts as words and not as a
// file.
std::optional<std::string> TextOf(const std::string& picture) {
  constexpr std::string_view PREFIX = "text:";
  if (picture.compare(0, PREFIX.size(), PREFIX) != 0) return std::nullopt;
  return picture.substr(PREFIX.size());
}

}  // namespace cli
