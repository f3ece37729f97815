// A command's arguments as POSIX tools take them, and which of the conversion options
// written among several pictures belong to each.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cli {

bool IsHelp(const std::string& arg);

// --help or -h (before "--") asks for the command's help, "--" ends the options, an option's
// value follows it ("--fit cover") or its '=' ("--fit=cover"), and any other argument
// beginning with '-' is an unknown option. A value is never empty, and one that begins with
// '-' is taken only after '=': "--sheet --dry-run" is a forgotten value, not a sheet named
// "--dry-run". What is left are the operands.
struct OptionSpec {
  const char* name;  // "--fit"
  bool takesValue;
  const char* shortName = nullptr;  // "-o"
  // A flag that may be given a value, only as --name=VALUE: it never takes the next word.
  bool mayTakeValue = false;
  // Its value names a file (-o, --sheet): one beginning with '-' is offered as ./-NAME.
  bool namesFile = false;
};

struct Arguments {
  std::vector<std::string> operands;
  std::map<std::string, std::string> values;  // by the option's long name
  std::set<std::string> flags;
  bool help = false;
  std::string problem;  // the first thing wrong with the options
  // Each option as given, in order, with how many operands came before it: what lets an
  // option apply to the pictures after it alone.
  struct Placed {
    size_t operandsBefore;
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Placed> placed;
};

Arguments ParseArguments(const std::vector<std::string>& args,
                         const std::vector<OptionSpec>& known = {});

// The conversion options of picture `k` of the command's `pictures`, whose first is operand
// `first`, in the order they take effect: those written before the first picture apply to
// every picture; those written after picture k, up to the next (or the end), are its own,
// and win.
std::vector<Arguments::Placed> OptionsOfPicture(const Arguments& args, size_t first, size_t k,
                                                size_t pictures);

// A picture written as words to draw, text:WORDS (a file of that name is ./text:...): the
// words, or nothing for a file.
std::optional<std::string> TextOf(const std::string& picture);

}  // namespace cli
