// The command line's files: the table of a command's outputs, what a signal says of each,
// and the standard streams made safe before anything is opened.
#include "tools/cli/command_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/cli/messages.h"

namespace cli {
namespace {

// The outputs of the one CommandFiles, for its signal handler.
constexpr size_t MAX_OUTPUTS = 32;
platform::OutputRecord g_outputs[MAX_OUTPUTS];
volatile sig_atomic_t g_outputCount = 0;
char g_program[64];
// A folder the write under way may make (--gifs DIR), which was not there before it: taken
// away again if the command stops before a file is in it. Empty when there is none.
char g_madeFolder[4096];

#ifdef _WIN32
void SayToStderr(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written,
            nullptr);
}

// An empty folder only: one that holds a file written, or another's, stays.
void RemoveFolder(const char* folder) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, folder, -1, nullptr, 0);
  if (n <= 0) return;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, folder, -1, wide.data(), n);
  RemoveDirectoryW(wide.c_str());
}
#else
void SayToStderr(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }
void RemoveFolder(const char* folder) { (void)::rmdir(folder); }
#endif

// Removes every temporary file under way, says what became of each output, and ends.
void OnInterrupt(int signal) {
  const sig_atomic_t count = g_outputCount;
#ifdef _WIN32
  // The write under way, if any, is between two steps (this handler holds them off): its
  // temporary file goes with the process.
  platform::AbandonSave();
#else
  for (sig_atomic_t i = 0; i < count; ++i)
    if (g_outputs[i].state == platform::OUTPUT_WRITING) {
      ::unlink(g_outputs[i].temporary);
      g_outputs[i].state = platform::OUTPUT_PENDING;
    }
#endif
  // Only an empty folder goes: one that holds a file written, or another's, stays.
  if (g_madeFolder[0] != '\0') RemoveFolder(g_madeFolder);
  for (sig_atomic_t i = 0; i < count; ++i) {
    const platform::OutputRecord& r = g_outputs[i];
    SayToStderr(g_program);
    SayToStderr(": ");
    SayToStderr(r.target);
    SayToStderr(r.state == platform::OUTPUT_WRITTEN
                    ? (r.firmware ? ": interrupted; the file was saved\n"
                                  : ": interrupted; the file was written\n")
                : r.existed ? ": interrupted, the file is as it was\n"
                            : ": interrupted, not written\n");
  }
  if (count == 0) {
    SayToStderr(g_program);
    SayToStderr(": interrupted; nothing was written\n");
  }
#ifdef _WIN32
  // As _exit: nothing more of the process runs, its stdio is not flushed.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(128 + signal));
#else
  ::_exit(128 + signal);
#endif
}

#ifdef _WIN32
// A console's Ctrl+C, Ctrl+Break or close, on a thread of its own: it waits for the step
// under way to end, and ends the process there. A Ctrl+C the process was started to ignore
// (start /b, a console without input) is left to the system, which ignores it.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
      event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
    return FALSE;
  platform::BlockedSignals blocked;
  OnInterrupt(event == CTRL_C_EVENT ? SIGINT : SIGBREAK);
  return TRUE;
}

void CatchInterrupts() {
  static const bool caught = SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  (void)caught;
}
#else
// From here on a signal says what became of each output. A signal the process was started
// with ignored (nohup, a background job) stays ignored.
void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : platform::ENDING_SIGNALS) sigaddset(&action.sa_mask, signal);
  for (int signal : platform::ENDING_SIGNALS) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
      sigaction(signal, &action, nullptr);
  }
}
#endif

platform::WriteTerms TermsOf(OutputKind kind, bool existed, bool makeFolder,
                             const std::string& like, const ExclusiveFile* held,
                             std::vector<std::string>* notes) {
  platform::WriteTerms terms;
  terms.kind = kind;
  terms.freeAtStart = !existed;
  terms.makeFolder = makeFolder;
  terms.like = like;
  terms.held = held;
  terms.mustExist = held != nullptr;
  terms.notes = notes;
  return terms;
}

}  // namespace

CommandFiles::CommandFiles(const char* program) {
  // A file grown past the limit of its size (ulimit -f) fails its write with EFBIG, which is
  // said, rather than ending the process with a temporary file left and nothing said.
#ifdef SIGXFSZ
  ::signal(SIGXFSZ, SIG_IGN);
#endif
  platform::BlockedSignals blocked;
  std::snprintf(g_program, sizeof g_program, "%s", program);
  g_outputCount = 0;
#ifdef _WIN32
  // A console's Ctrl+C is caught from the start, where a signal is caught once the names are
  // checked: before then it says that nothing was written, and ends with the same status.
  CatchInterrupts();
#endif
}

// The handlers and the table stay to the end of the process: a signal after the last write
// still says what was written.
CommandFiles::~CommandFiles() = default;

void CommandFiles::AddInput(const std::string& path, const std::string& role) {
  inputs_.push_back({path, role, std::string::npos});
}

size_t CommandFiles::AddOutput(const std::string& path, OutputKind kind, const std::string& role,
                               bool makeFolder, const std::string& like) {
  const bool existed = platform::Exists(path);
  const size_t i = outputs_.size();
  outputs_.push_back({path, role, like, kind, makeFolder, existed});
  if (i < MAX_OUTPUTS) {
    platform::BlockedSignals blocked;
    platform::OutputRecord& r = g_outputs[i];
    // As a message shows it: the handler can only copy it out.
    std::snprintf(r.target, sizeof r.target, "%s", Quoted(path).c_str());
    r.temporary[0] = '\0';
    r.existed = existed;
    r.firmware = kind != OutputKind::PICTURE;
    r.state =
        kind == OutputKind::ORIGINAL && existed ? platform::OUTPUT_KEPT : platform::OUTPUT_PENDING;
    g_outputCount = static_cast<sig_atomic_t>(i + 1);
  }
  return i;
}

size_t CommandFiles::AddInPlace(const std::string& path, const std::string& role) {
  const size_t i = AddOutput(path, OutputKind::FIRMWARE, role);
  inputs_.push_back({path, role, i});
  return i;
}

void CommandFiles::AddGuarded(const std::string& path, const std::string& what) {
  guarded_.push_back({path, what});
}

Result<> CommandFiles::CheckNames() {
  if (outputs_.size() > MAX_OUTPUTS) {
    return Refuse("too many outputs for one command");
  }
  std::vector<platform::FileIdentity> outputs;
  for (const Output& o : outputs_) {
    if (o.path.empty()) {
      return Refuse(o.role + ": an empty name");
    }
    outputs.push_back(platform::IdentityOf(o.path));
  }
  for (size_t i = 0; i < outputs_.size(); ++i) {
    if (outputs_[i].kind == OutputKind::ORIGINAL && outputs_[i].existed) continue;  // kept
    for (const Input& in : inputs_) {
      // An input that is not there is no file an output could be: it is refused as missing.
      const platform::FileIdentity input = platform::IdentityOf(in.path);
      if (in.owner == i || input.kind != platform::FileIdentity::FILE || !(input == outputs[i]))
        continue;
      return Refuse(outputs_[i].role + " " + Quoted(outputs_[i].path) + " is the same file as " +
                    in.role + " " + Quoted(in.path) +
                    ": an output may not be one of the command's inputs");
    }
    for (size_t j = 0; j < i; ++j) {
      if (!(outputs[j] == outputs[i])) continue;
      return Refuse(outputs_[i].role + " " + Quoted(outputs_[i].path) + " is the same file as " +
                    outputs_[j].role + " " + Quoted(outputs_[j].path) +
                    ": two outputs may not be the same file");
    }
  }
  for (size_t i = 0; i < outputs_.size(); ++i) {
    if (outputs_[i].kind == OutputKind::ORIGINAL) continue;
    for (const Guarded& g : guarded_) {
      // By name: a link there is not followed by any write, and a file of several names is
      // refused by every write that would replace it.
      if (!(platform::NameIdentityOf(g.path) == platform::NameIdentityOf(outputs_[i].path)))
        continue;
      return Refuse(outputs_[i].role + " " + Quoted(outputs_[i].path) + " is " + g.what +
                    ": an output may not take its place");
    }
  }
  if (!checked_) CatchInterrupts();
  checked_ = true;
  return {};
}

Result<> CommandFiles::CanWrite(size_t i, const ExclusiveFile* held) const {
  const Output& o = outputs_.at(i);
  if (o.kind == OutputKind::ORIGINAL && o.existed) return {};
  return platform::CheckWrite(o.path,
                              TermsOf(o.kind, o.existed, o.makeFolder, o.like, held, nullptr));
}

Result<> CommandFiles::Write(size_t i, const uint8_t* data, size_t size, ExclusiveFile* held) {
  const Output& o = outputs_.at(i);
  if (!checked_) {
    return Refuse("not written: the command's names were not checked");
  }
  if (o.kind == OutputKind::ORIGINAL && o.existed) return {};  // kept as it is
  // A folder is swept of stale temporary files, and made, once a command.
  const std::string folder = platform::FolderOf(o.path);
  const bool first = folders_.insert(folder).second;
  platform::WriteTerms terms =
      TermsOf(o.kind, o.existed, o.makeFolder && first, o.like, held, &notes_);
  terms.sweep = first;
  // A folder this write makes is taken away again when the write fails or is stopped, so
  // that a refused command leaves nothing behind.
  const bool makes =
      terms.makeFolder && !platform::Exists(folder) && folder.size() < sizeof g_madeFolder;
  if (makes) {
    platform::BlockedSignals blocked;
    std::snprintf(g_madeFolder, sizeof g_madeFolder, "%s", folder.c_str());
  }
  auto written = platform::WriteWholeFile(g_outputs[i], o.path, data, size, terms);
  if (!written) {
    folders_.erase(folder);
    if (makes) RemoveFolder(folder.c_str());
  }
  if (makes) {
    platform::BlockedSignals blocked;
    g_madeFolder[0] = '\0';
  }
  return written;
}

const std::string& CommandFiles::Path(size_t i) const { return outputs_.at(i).path; }

bool CommandFiles::Written(size_t i) const {
  return i < MAX_OUTPUTS && i < outputs_.size() && g_outputs[i].state == platform::OUTPUT_WRITTEN;
}

bool CommandFiles::Kept(size_t i) const {
  return outputs_.at(i).kind == OutputKind::ORIGINAL && outputs_.at(i).existed;
}

bool CommandFiles::AnyChanged() const {
  for (size_t i = 0; i < outputs_.size(); ++i)
    if (Written(i) && outputs_[i].kind != OutputKind::ORIGINAL) return true;
  return false;
}

#ifdef _WIN32
// A stream a Windows program is started without has no handle: writing to it fails, and is
// said as any failed write is; no file a command opens can take its place.
bool OpenStandardStreams() { return true; }
#else
bool OpenStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is the one given, which is this one.
    const int opened = ::open("/dev/null", O_RDONLY | O_NOCTTY);
    if (opened != fd) return false;
  }
  return true;
}

#endif

}  // namespace cli
