// The one writer of everything the command line says.
#include "tools/cli/messages.h"

#include <cstdarg>
#include <cstdio>

#include "tools/cli/command.h"
#include "tools/cli/command_files.h"

namespace cli {

void Say(const std::string& text) { std::fprintf(stderr, "%s: %s\n", PROGRAM, text.c_str()); }

void SayRefused(const std::string& file, const std::string& reason) { Say(file + ": " + reason); }

void SayWarning(const std::string& text) { Say("warning: " + text); }

void SayNotes(const CommandFiles& files) {
  for (const std::string& note : files.Notes()) Say("note: " + note);
}

int Usage(const char* command, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\ntry '%s help%s%s'\n", PROGRAM, problem.c_str(), PROGRAM,
               command ? " " : "", command ? command : "");
  return EXIT_USAGE;
}

void List(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
}

void Print(const std::string& text) { std::fputs(text.c_str(), stdout); }

}  // namespace cli
