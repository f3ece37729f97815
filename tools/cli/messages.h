// The one writer of everything the command line says: its messages, one line each on
// standard error, beginning with the program's name; and its listings, one line at a time on
// standard output. Whatever came from the user is shown by one rule (Quoted), and no line
// that leaves here holds a control character, whatever it was made of.
#pragma once

#include <string>

namespace cli {

class CommandFiles;

constexpr const char PROGRAM[] = "quorvane-cli";

// A name or value taken from the user as a message shows it. As it is, when every character
// of it prints and it is not long; otherwise in double quotes, with C's escapes for what does
// not print ("a\nb", "\033[2J", "\\" and "\"" within), as coreutils' c quoting writes a
// name. A long one is cut in the middle, at characters, so that its start and its end both
// show (a name and the same name with ".orig" stay two), and its length added:
// "AAAA…AAAA" (100000 bytes).
std::string Quoted(const std::string& value);
// The same, always in quotes: words given to draw.
std::string QuotedText(const std::string& value);

// A word as a POSIX shell reads it back, for a command a message offers to be pasted: as it
// is when every byte of it is safe, otherwise in single quotes ('\'' for a quote), with
// $'\n' (and the like) for a byte that does not print. Never cut.
std::string ShellWord(const std::string& value);

// A message: "quorvane-cli: TEXT".
void Say(const std::string& text);
// A refusal of a file: "quorvane-cli: FILE: REASON", the file quoted.
void SayRefused(const std::string& file, const std::string& reason);
// "quorvane-cli: warning: TEXT".
void SayWarning(const std::string& text);
// What the writes did without (an attribute that could not be kept), as notes.
void SayNotes(const CommandFiles& files);
// A usage error: its one line, and where to read more. Returns the usage status.
int Usage(const char* command, const std::string& problem);

// One line of a listing, on standard output, as printf formats it (no newline in it).
// (On Windows by MinGW's own printf, which knows %zu as glibc's does: see tools/CMakeLists.txt.)
void List(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
// A help text, as it is.
void Print(const std::string& text);

}  // namespace cli
