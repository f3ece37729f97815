// The files one command of the command line reads and writes, all named before anything is
// read, and the one way every output is written: a new file beside the target, locked by its
// writer, renamed into place in one step; the same refusals (links, special files, several
// names, an output that is an input), the same signal discipline, the same owner, mode and
// attributes. The command line runs on POSIX; this is its side of the POSIX file layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/file_write_posix.h"

namespace cli {

using platform::ExclusiveFile;
using platform::OutputKind;

// The table a signal handler reads is the process's own, so one CommandFiles is made in a
// process. Once its names are checked (so every output is known) and to the process's end,
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM and SIGXCPU (unless they were
// ignored from the start) remove every output's
// temporary file and print, for each output, whether it was written or is as it was, then
// end the process with 128 + the signal. Before that nothing has been written.
class CommandFiles {
 public:
  // `program` begins each line an interruption prints. SIGXFSZ is ignored from here: a write
  // past the file size limit fails, and is said, as any failed write is.
  explicit CommandFiles(const char* program);
  ~CommandFiles();
  CommandFiles(const CommandFiles&) = delete;
  CommandFiles& operator=(const CommandFiles&) = delete;

  // An input of the command. `role` names it in a refusal ("FIRMWARE", "the picture").
  void AddInput(const std::string& path, const std::string& role);
  // An output, by the number returned. `role` names it in a refusal ("-o", "--sheet").
  // With `makeFolder`, a missing folder of its (one level) is made when it is written.
  // For ORIGINAL, `like` is the file whose owner, group, mode and attributes it takes.
  size_t AddOutput(const std::string& path, OutputKind kind, const std::string& role,
                   bool makeFolder = false, const std::string& like = "");
  // The firmware changed in place: an input and a FIRMWARE output at once.
  size_t AddInPlace(const std::string& path, const std::string& role);
  // A name no output but an ORIGINAL may take, found by what it is (its folder and last
  // part), not by how it is spelt: a firmware's kept original, which a
  // picture or another firmware written over it would make a false one. `what` names it in
  // the refusal ("the original kept for FIRMWARE 'a.bin'").
  void AddGuarded(const std::string& path, const std::string& what);

  // Whether every output is a name of its own: not empty, not the same file as any input
  // (device and inode, links resolved) nor as another output. Checked once every input and
  // output is added and before anything is read; a refusal names the two. Nothing is
  // written before this has passed.
  Result<> CheckNames();

  // Whether output `i` could be written now: every check Write makes, nothing written.
  // `held` as for Write.
  Result<> CanWrite(size_t i, const ExclusiveFile* held = nullptr) const;

  // Writes output `i` whole. For the firmware in place, `held` is the file as LoadFirmware
  // kept it locked: the lock is kept to the rename, and the write is refused if the name no
  // longer leads to that file. A name that was free when the command began and is taken
  // when the new file would take it is refused ("created by another program meanwhile").
  Result<> Write(size_t i, const uint8_t* data, size_t size, ExclusiveFile* held = nullptr);

  size_t Count() const { return outputs_.size(); }
  const std::string& Path(size_t i) const;
  // Written by this command.
  bool Written(size_t i) const;
  // An ORIGINAL that stood there already and was left as it is.
  bool Kept(size_t i) const;
  // Whether any output but a kept original has been written: what tells a refusal, after
  // which everything named on the command line is as it was, from a command done in part.
  bool AnyChanged() const;
  // What a write did without and went on (an attribute this process may not set), in words.
  const std::vector<std::string>& Notes() const { return notes_; }

 private:
  struct Input {
    std::string path, role;
    size_t owner;  // the output that is this same file by design (in place), or npos
  };
  struct Output {
    std::string path, role, like;
    OutputKind kind;
    bool makeFolder;
    bool existed;  // something stood at the name when the output was added
  };
  struct Guarded {
    std::string path, what;
  };
  std::vector<Input> inputs_;
  std::vector<Output> outputs_;
  std::vector<Guarded> guarded_;
  std::vector<std::string> notes_;
  std::set<std::string> folders_;  // swept of stale temporary files, and made, already
  bool checked_ = false;
};

// Makes sure descriptors 0, 1 and 2 are open before anything else is: a closed one is opened
// on /dev/null, for reading only, so that no file opened later takes its number (and its
// messages), and whatever is written to it fails as a write to a closed stream does. False
// when one could not be opened: then nothing may be opened either.
bool OpenStandardStreams();

}  // namespace cli
