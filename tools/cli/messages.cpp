// The one writer of everything the command line says, and the one rule by which a name or a
// value from the user is shown in it.
#include "tools/cli/messages.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/characters.h"
#include "tools/cli/command.h"
#include "tools/cli/command_files.h"

namespace cli {
namespace {

// A value longer than this is cut, at character boundaries, to its first SHOWN_HEAD_BYTES
// and its last SHOWN_TAIL_BYTES.
constexpr size_t LONG_VALUE_BYTES = 160;
constexpr size_t SHOWN_HEAD_BYTES = 80;
constexpr size_t SHOWN_TAIL_BYTES = 40;

// The length of the UTF-8 character at `at` when it is one that prints; 0 for a byte that
// does not print: a byte that begins no valid character, and a character that prints
// nothing (PrintsNothing: controls, the marks of direction, the zero-width ones, tags...).
size_t PrintingCharacter(const std::string& s, size_t at) {
  const uint8_t b = static_cast<uint8_t>(s[at]);
  if (b < 0x20 || b == 0x7F) return 0;
  if (b < 0x80) return 1;
  size_t n;
  uint32_t c, least;
  if ((b & 0xE0) == 0xC0) {
    n = 2, c = b & 0x1F, least = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, c = b & 0x0F, least = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, c = b & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (at + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    const uint8_t next = static_cast<uint8_t>(s[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    c = c << 6 | (next & 0x3F);
  }
  if (c < least || PrintsNothing(c)) return 0;
  return n;
}

// A byte that does not print, in C's escape: \n and its kin by letter, others in octal.
std::string Escape(uint8_t b) {
  switch (b) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default: {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", b);
      return octal;
    }
  }
}

// `s` with every character that does not print escaped; within quotes, the quote and the
// backslash too.
std::string Escaped(const std::string& s, bool quoted) {
  std::string out;
  for (size_t at = 0; at < s.size();) {
    const size_t n = PrintingCharacter(s, at);
    if (n == 0) {
      out += Escape(static_cast<uint8_t>(s[at]));
      ++at;
      continue;
    }
    if (quoted && (s[at] == '"' || s[at] == '\\')) out += '\\';
    out.append(s, at, n);
    at += n;
  }
  return out;
}

bool AllPrints(const std::string& s) {
  for (size_t at = 0; at < s.size();) {
    const size_t n = PrintingCharacter(s, at);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

std::string Shown(const std::string& value, bool alwaysQuoted) {
  if (value.size() > LONG_VALUE_BYTES) {
    // Each cut at the start of a character, so that it never splits one.
    auto continues = [&](size_t at) { return (static_cast<uint8_t>(value[at]) & 0xC0) == 0x80; };
    size_t head = SHOWN_HEAD_BYTES, tail = value.size() - SHOWN_TAIL_BYTES;
    while (head > 0 && continues(head)) --head;
    while (tail < value.size() && continues(tail)) ++tail;
    std::string shown = "\"";
    shown.append(Escaped(value.substr(0, head), true)).append("…");
    shown.append(Escaped(value.substr(tail), true)).append("\" (");
    return shown.append(std::to_string(value.size())).append(" bytes)");
  }
  if (!alwaysQuoted && !value.empty() && AllPrints(value)) return value;
  std::string shown = "\"";
  return shown.append(Escaped(value, true)).append("\"");
}

// Text as it leaves. A Windows console is given it as UTF-16, which it shows whatever its
// code page; a file or a pipe takes the UTF-8 bytes, as on Linux.
void Emit(FILE* stream, const std::string& text) {
#ifdef _WIN32
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode)) {
    std::fflush(stream);
    std::wstring wide(text.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      wide.data(), static_cast<int>(wide.size()));
    DWORD written = 0;
    if (n > 0) WriteConsoleW(console, wide.data(), static_cast<DWORD>(n), &written, nullptr);
    return;
  }
#endif
  std::fwrite(text.data(), 1, text.size(), stream);
}

// A whole line as it leaves: whatever still holds a control character is escaped, so that
// a line is one line and says nothing to the terminal.
void WriteLine(FILE* stream, const std::string& line) { Emit(stream, Escaped(line, false) + "\n"); }

}  // namespace

std::string Quoted(const std::string& value) { return Shown(value, false); }

std::string QuotedText(const std::string& value) { return Shown(value, true); }

std::string ShellWord(const std::string& value) {
  static const std::string SAFE =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./,:=@%+-";
  if (!value.empty() && value.find_first_not_of(SAFE) == std::string::npos) return value;
  std::string word = "'";
  for (size_t at = 0; at < value.size();) {
    const size_t n = PrintingCharacter(value, at);
    if (n == 0) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", static_cast<uint8_t>(value[at]));
      word += "'$'" + std::string(escape) + "''";
      ++at;
    } else if (value[at] == '\'') {
      word += "'\\''";
      ++at;
    } else {
      word.append(value, at, n);
      at += n;
    }
  }
  return word + "'";
}

void Say(const std::string& text) { WriteLine(stderr, std::string(PROGRAM) + ": " + text); }

void SayRefused(const std::string& file, const std::string& reason) {
  Say(Quoted(file) + ": " + reason);
}

void SayWarning(const std::string& text) { Say("warning: " + text); }

void SayNotes(const CommandFiles& files) {
  for (const std::string& note : files.Notes()) Say("note: " + note);
}

int Usage(const char* command, const std::string& problem) {
  Say(problem);
  Emit(stderr, std::string("try '") + PROGRAM + " help" + (command ? " " : "") +
                   (command ? command : "") + "'\n");
  return EXIT_USAGE;
}

void List(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  WriteLine(stdout, line);
}

void Print(const std::string& text) { Emit(stdout, text); }

}  // namespace cli
