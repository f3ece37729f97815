// The command line from its arguments to its exit status: the command picked, and what
// could not be written to standard output.
#include "tools/cli/run.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/cli/animation_preview.h"
#include "tools/cli/arguments.h"
#include "tools/cli/command.h"
#include "tools/cli/command_files.h"
#include "tools/cli/conversion_options.h"
#include "tools/cli/help.h"
#include "tools/cli/messages.h"

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "2"
#endif

namespace cli {

int Run(std::vector<std::string> args) {
  // Before anything is opened: a closed standard stream must not be given to a file, and a
  // reader that went away (| head) is a failed write, not a death in the middle.
  if (!OpenStandardStreams()) return EXIT_REFUSED;
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  int status = EXIT_USAGE;
  CommandFiles files(PROGRAM);
  try {
    const std::string command = args.empty() ? std::string() : args[0];
    if (!args.empty()) args.erase(args.begin());
    const Arguments parsed =
        ParseArguments(args, command == "import"    ? ImportOptions()
                             : command == "restore" ? RestoreOptions()
                             : command == "convert" ? ConvertOptions()
                             : command == "export"  ? std::vector<OptionSpec>{{"--scale", true}}
                                                    : std::vector<OptionSpec>{});
    if (command.empty()) {
      status = Usage(nullptr, "no command");
    } else if (IsHelp(command)) {
      status = (Print(*HelpOf("")), EXIT_OK);
    } else if (command == "--version") {
      status = (List("quorvane-cli %s", QUORVANE_VERSION), EXIT_OK);
    } else if (command == "help") {
      const std::string topic = parsed.operands.empty() ? "" : parsed.operands[0];
      const auto text = HelpOf(topic);
      status =
          text ? (Print(*text), EXIT_OK) : Usage(nullptr, "no command is named " + Quoted(topic));
    } else if (command == "info") {
      status = Info(parsed);
    } else if (command == "export") {
      status = Export(parsed, files);
    } else if (command == "import") {
      status = Import(parsed, files);
    } else if (command == "restore") {
      status = Restore(parsed, files);
    } else if (command == "convert") {
      status = Convert(parsed, files);
    } else {
      status = Usage(nullptr, "unknown command: " + Quoted(command));
    }
  } catch (const std::bad_alloc&) {
    Say(std::string("not enough memory; ") +
        (files.AnyChanged() ? "written before it ran out: " + WrittenFiles(files)
                            : "nothing was changed"));
    status = StoppedStatus(files);
  }
  // What could not be written to standard output is a failure too (a full disk, a closed
  // pipe): the caller would otherwise take a cut-off listing for the whole. Once files were
  // written, the status says so rather than "nothing changed".
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const std::string cause = std::strerror(errno);
    if (files.AnyChanged()) {
      Say("cannot write the output: " + cause + "; written all the same: " + WrittenFiles(files));
      if (status == EXIT_OK) status = EXIT_PARTLY;
    } else {
      Say("cannot write the output: " + cause);
      if (status == EXIT_OK) status = EXIT_REFUSED;
    }
  }
  return status;
}

}  // namespace cli
