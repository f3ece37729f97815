// The one writer of everything the command line says: its messages, one line each on
// standard error, beginning with the program's name; and its listings, on standard output.
#pragma once

#include <string>

namespace cli {

class CommandFiles;

constexpr const char PROGRAM[] = "quorvane-cli";

// A message: "quorvane-cli: TEXT".
void Say(const std::string& text);
// A refusal of a file: "quorvane-cli: FILE: REASON".
void SayRefused(const std::string& file, const std::string& reason);
// "quorvane-cli: warning: TEXT".
void SayWarning(const std::string& text);
// What the writes did without (an attribute that could not be kept), as notes.
void SayNotes(const CommandFiles& files);
// A usage error: its one line, and where to read more. Returns the usage status.
int Usage(const char* command, const std::string& problem);

// A line of a listing, on standard output, as printf formats it.
void List(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A help text, as it is.
void Print(const std::string& text);

}  // namespace cli
