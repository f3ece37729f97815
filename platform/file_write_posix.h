// The file layer's one write of a whole file, for a program that writes several files in one
// run and answers signals itself: what a write is to do, the checks it makes before it
// writes, and where it stands, kept where a signal handler may read it. POSIX's is
// file_io_posix.cpp; the Win32 layer (file_io_win32.cpp) gives the command line the same,
// with a console's Ctrl+C, Ctrl+Break and close for the signals.
#pragma once

#include <limits.h>
#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/file_io.h"

namespace platform {

enum class OutputKind {
  // A firmware file to flash: flushed to disk, read back and compared before it takes the
  // name. A file already there must be a writable regular file of one name that no other
  // program holds; the new file keeps its mode and extended attributes, and its owner and
  // group where the process may give them (a note says when it may not).
  FIRMWARE,
  // The original of a firmware changed in place, kept beside it: written as FIRMWARE is,
  // with the firmware's owner, group, mode and attributes, but only where nothing stands.
  // One already there is kept as it is, never replaced.
  ORIGINAL,
  // A file to look at (a picture, a sheet): written whole under a new name and renamed into
  // place, not flushed; a file or a link at the name is replaced, a link never followed.
  PICTURE,
};

// Where one write stands, for a signal handler: its name, its temporary file's path (copied
// here before the file exists) and its state. The state changes only while the signals are
// blocked.
enum : int { OUTPUT_PENDING, OUTPUT_WRITING, OUTPUT_WRITTEN, OUTPUT_KEPT };
struct OutputRecord {
  char target[PATH_MAX];
  char temporary[PATH_MAX];
  volatile sig_atomic_t state;
  volatile sig_atomic_t existed;  // something stood at the name when the command began
  volatile sig_atomic_t firmware;
};

#ifdef _WIN32
// A console's Ctrl+C and Ctrl+Break, and its window closed, end a command as these signals
// would; the number in its status is SIGINT's for Ctrl+C and SIGBREAK's for the others.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGBREAK};

// Holds off the console's ending events for a step that must not be cut in two: their
// handler runs on a thread of its own and waits for the step to end. Held again by the
// thread that holds it, it nests.
class BlockedSignals {
 public:
  BlockedSignals();
  ~BlockedSignals();
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;
};
#else
// The signals that end a command the way an interruption does: its temporary files removed,
// each output said.
constexpr int ENDING_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                  SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU};

// Holds off the ending signals for a step that must not be cut in two.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : ENDING_SIGNALS) sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockedSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

 private:
  sigset_t old_;
};
#endif

// What one write is to do, beyond its bytes.
struct WriteTerms {
  OutputKind kind = OutputKind::FIRMWARE;
  bool freeAtStart = false;  // the name was free when the command began: it must still be
  bool makeFolder = false;
  std::string like;                     // ORIGINAL: whose owner, mode and attributes it takes
  const ExclusiveFile* held = nullptr;  // FIRMWARE in place: the file as it was locked at load
  bool mustExist = false;  // FIRMWARE in place: the file it replaces must still be there
  bool sweep = true;       // remove the folder's stale temporary files first
  std::vector<std::string>* notes = nullptr;  // what the write did without, in words
};

// The checks a write makes before it writes, on the name as it stands now: nothing written.
Result<> CheckWrite(const std::string& path, const WriteTerms& terms);

// The one write of every output: a new file beside the target, locked by its writer, given
// the old file's (or `like`'s) owner, mode and attributes, written whole (flushed and read
// back for a firmware), then renamed into place in one step. Nothing is left on failure.
// `record` says at every moment where the write stands.
Result<> WriteWholeFile(OutputRecord& record, const std::string& path, const uint8_t* data,
                        size_t size, const WriteTerms& terms);

// A file's identity as the system numbers it: a device and an inode (POSIX), a volume's serial
// number and a file index (Windows).
#ifdef _WIN32
using FileDevice = uint32_t;
using FileNumber = uint64_t;
#else
using FileDevice = dev_t;
using FileNumber = ino_t;
#endif

// What a name stands for: the file it leads to (links resolved), or, where nothing is there,
// its folder and last part, or, where the folder is missing too, the words of the path.
struct FileIdentity {
  enum { FILE, NAME, TEXT } kind;
  FileDevice dev = 0;
  FileNumber ino = 0;
  std::string name;
  bool operator==(const FileIdentity& o) const {
    return kind == o.kind && dev == o.dev && ino == o.ino && name == o.name;
  }
};
FileIdentity IdentityOf(const std::string& path);
// What a name is as a name: its folder (links resolved) and its last part, whatever stands
// there, so that "a.orig" and "./a.orig" are one name and a link at it is not followed; the
// words of the path where the folder is missing.
FileIdentity NameIdentityOf(const std::string& path);

// What stands at a name, the name itself looked at (a link is not followed).
struct Standing {
  enum Kind { NOTHING, FILE, LINK, FOLDER, PIPE, DEVICE, SOCKET } kind = NOTHING;
  uint64_t names = 0;      // a FILE's number of names (hard links)
  std::string linkTarget;  // a LINK's target, as the link holds it
};
Standing WhatStandsAt(const std::string& path);

// Whether something is mounted over the name (a file bind-mounted over another, say): a
// mount point, which no rename replaces and which hides the file that is there.
bool MountedAt(const std::string& path);
// The same as a write's refusal: what a save says of a mount point at its name.
Result<> NothingMountedAt(const std::string& path);

// A file read whole only if it is one of its own: opened once without following a link, and
// judged on that descriptor (a regular file of one name), so that nothing put at the name
// meanwhile is read in its place. `what` says what stood there when it was none; a file
// longer than `most` bytes is not read (its size says so).
struct OwnFile {
  uint64_t size = 0;
  std::vector<uint8_t> bytes;  // empty when longer than `most`
  FileDevice dev = 0;          // the file read, as the descriptor knows it
  FileNumber ino = 0;
  bool mounted = false;  // it is mounted over its name (a mount point), hiding what is there
};
Result<OwnFile> ReadFileOfItsOwn(const std::string& path, uint64_t most, Standing* what);

namespace testing {
// Called with the path just before ReadFileOfItsOwn or ReadOnlyFile::Open opens it: a test
// may put something else at the name.
extern void (*beforeReadOpenHook)(const std::string& path);
}  // namespace testing

// The folder a path's last part is in ("." for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace platform
