// The file layer on POSIX, for the native build, the tools and the tests.
//
// POSIX has no share modes. "Shared with nobody" is kept as an exclusive advisory lock
// (flock with LOCK_EX | LOCK_NB) on the open file: another Quorvane process, or any program
// that locks the file, makes the open fail, as a second open with share mode 0 fails on
// Windows. Programs that take no lock are not kept out.
//
// The read-only attribute is the absence of every write bit in the file's mode: such a file
// is refused even for root, who could otherwise open it for writing.
//
// A save's temporary file is named ".~qvXXXXXXXX.tmp" and is locked by its writer from the
// moment it exists until it is renamed or removed. One that is found unlocked was left by a
// process that died (killed, or a power cut), and the next save in that folder removes it.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/command_files.h"
#include "platform/file_io.h"
#include "platform/file_io_testing.h"

namespace platform {
namespace {

// Owns a file descriptor and closes it on every way out.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() { Close(); }
  bool Valid() const { return fd_ >= 0; }
  int Get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  bool Close() {
    if (fd_ < 0) return true;
    int r = ::close(fd_);
    fd_ = -1;
    return r == 0;
  }

 private:
  int fd_;
};

constexpr size_t READ_BACK_CHUNK = 64 * 1024;
constexpr mode_t ANY_WRITE_BIT = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr int OPEN_ATTEMPTS = 8;
constexpr const char TEMP_PREFIX[] = ".~qv";
constexpr const char TEMP_SUFFIX[] = ".tmp";
constexpr size_t TEMP_HEX_DIGITS = 8;

std::string ErrnoText() { return std::strerror(errno); }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

uint64_t WriteStamp(const struct stat& st) {
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
         static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut == 0 ? 1 : cut);
}

// Opens an existing regular file for reading and writing and takes the exclusive lock. The
// lock is taken on the file the descriptor names; should a save have renamed another file
// over the path meanwhile, the path is opened again, so the lock held is always on the file
// that the path names.
Result<int> OpenExclusive(const std::string& path) {
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
    // O_NONBLOCK: a pipe at the path must not hang the open; it is refused below.
    ScopedFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid()) {
      return Refuse("cannot be opened: " + ErrnoText());
    }
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) {
      return Refuse("cannot be examined: " + ErrnoText());
    }
    if (!S_ISREG(st.st_mode)) {
      return Refuse("not a regular file");
    }
    if ((st.st_mode & ANY_WRITE_BIT) == 0) {
      return Refuse("the file is read-only");
    }
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      return Refuse(errno == EWOULDBLOCK ? "in use by another program (it holds the file locked)"
                                    : "cannot be locked: " + ErrnoText());
    }
    struct stat named;
    if (::stat(path.c_str(), &named) == 0 && SameFile(named, st)) return fd.Release();
  }
  return Refuse("the file keeps being replaced on disk");
}

bool WriteExactly(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly `size` bytes at `offset`; a file that ends first fails with errno 0.
bool ReadExactlyAt(int fd, uint8_t* buffer, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pread(fd, buffer, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = 0;
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

std::string ReadFailure() {
  return errno == 0 ? std::string("the file ended early") : "cannot be read: " + ErrnoText();
}

// What a signal handler may need of one output: its name, its temporary file's path (copied
// here before the file exists) and where it stands. The state changes only while the signals
// are blocked.
enum : int { OUTPUT_PENDING, OUTPUT_WRITING, OUTPUT_WRITTEN, OUTPUT_KEPT };
struct OutputRecord {
  char target[PATH_MAX];
  char temporary[PATH_MAX];
  volatile sig_atomic_t state;
  volatile sig_atomic_t existed;  // something stood at the name when the command began
  volatile sig_atomic_t firmware;
};

// A save or file written on its own (ReplaceFileContents, WriteNewFile), for AbandonSave.
OutputRecord g_save;
// The outputs of the one CommandFiles, for its signal handler.
constexpr size_t MAX_OUTPUTS = 32;
OutputRecord g_outputs[MAX_OUTPUTS];
volatile sig_atomic_t g_outputCount = 0;
char g_program[64];

// Holds off SIGINT, SIGTERM and SIGHUP for a step that must not be cut in two.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockedSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

 private:
  sigset_t old_;
};

bool IsTemporaryName(const char* name) {
  const size_t prefix = sizeof TEMP_PREFIX - 1, suffix = sizeof TEMP_SUFFIX - 1;
  if (std::strlen(name) != prefix + TEMP_HEX_DIGITS + suffix) return false;
  if (std::strncmp(name, TEMP_PREFIX, prefix) != 0) return false;
  if (std::strcmp(name + prefix + TEMP_HEX_DIGITS, TEMP_SUFFIX) != 0) return false;
  for (size_t i = prefix; i < prefix + TEMP_HEX_DIGITS; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// Removes the temporary files in `folder` that no live process holds: each is locked first,
// which fails while its writer is alive, and removed only if the name still leads to it.
void RemoveStaleTemporaries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsTemporaryName(entry->d_name)) continue;
    const std::string path = folder + "/" + entry->d_name;
    ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st, named;
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer is alive
    if (::lstat(path.c_str(), &named) == 0 && SameFile(named, st)) ::unlink(path.c_str());
  }
  ::closedir(dir);
}

// A new file beside the target, locked while it lives, its path and state kept in `record`
// for a signal handler. Unless committed, it is removed when the object goes.
class TemporaryFile {
 public:
  explicit TemporaryFile(OutputRecord& record) : record_(record) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!fd_.Valid()) return;
    BlockedSignals blocked;
    if (!committed_) {
      ::unlink(path_.c_str());
      record_.state = OUTPUT_PENDING;
    }
    fd_.Close();
  }

  int Fd() const { return fd_.Get(); }

  Result<> Create(const std::string& folder) {
    static std::random_device entropy;
    for (int attempt = 0; attempt < 64; ++attempt) {
      char name[32];
      std::snprintf(name, sizeof name, "/%s%08x%s", TEMP_PREFIX, static_cast<unsigned>(entropy()),
                    TEMP_SUFFIX);
      const std::string path = folder + name;
      if (path.size() >= sizeof record_.temporary) {
        return Refuse("the folder's path is too long");
      }
      int fd;
      {
        BlockedSignals blocked;
        std::memcpy(record_.temporary, path.c_str(), path.size() + 1);
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        record_.state = fd >= 0 ? OUTPUT_WRITING : OUTPUT_PENDING;
      }
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return Refuse("the folder cannot take a new file: " + ErrnoText());
      }
      fd_.Reset(fd);
      path_ = path;
      // Until the lock is taken another save may take the file for a dead one and remove
      // it; then the name no longer leads here, and another name is tried.
      struct stat st, named;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 &&
          ::lstat(path.c_str(), &named) == 0 && SameFile(st, named))
        return {};
      BlockedSignals blocked;
      fd_.Close();
      record_.state = OUTPUT_PENDING;
    }
    return Refuse("the folder cannot take a new file: no free temporary name");
  }

  // Writes the bytes, flushes them to disk, reads them back and compares.
  Result<> WriteAndVerify(const uint8_t* data, size_t size) {
    if (auto r = Write(data, size); !r) return r.refusal();
    if (::fsync(Fd()) != 0) {
      return Refuse("flushing the new file to disk failed: " + ErrnoText());
    }
    std::vector<uint8_t> back(std::min(size, READ_BACK_CHUNK));
    for (size_t at = 0; at < size; at += back.size()) {
      const size_t n = std::min(back.size(), size - at);
      if (!ReadExactlyAt(Fd(), back.data(), n, static_cast<off_t>(at))) {
        return Refuse("reading the new file back failed: " + ReadFailure());
      }
      if (testing::readBackHook) testing::readBackHook(back.data(), n);
      if (std::memcmp(back.data(), data + at, n) != 0) {
        return Refuse("the new file read back differently from what was written");
      }
    }
    return {};
  }

  Result<> Write(const uint8_t* data, size_t size) {
    if (WriteExactly(Fd(), data, size)) return {};
    return Refuse("writing the new file failed: " + ErrnoText());
  }

  // Gives the file the name `target`: over what stands there when `replace`, else only if
  // the name is still free, so that a file another program made meanwhile is never lost.
  // The lock on the file is kept until then.
  Result<> Commit(const std::string& target, bool replace) {
    if (testing::beforeRenameHook) testing::beforeRenameHook(path_, target);
    BlockedSignals blocked;
    int done;
    if (replace) {
      done = ::rename(path_.c_str(), target.c_str());
    } else {
      done = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
      if (done != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without that rename: a second name cannot replace anything either.
        done = ::link(path_.c_str(), target.c_str());
        if (done == 0) ::unlink(path_.c_str());
      }
    }
    if (done != 0) {
      return Refuse(errno == EEXIST ? std::string("created by another program meanwhile; left as it is")
                               : "renaming the new file into place failed: " + ErrnoText());
    }
    committed_ = true;
    record_.state = OUTPUT_WRITTEN;
    return {};
  }

 private:
  OutputRecord& record_;
  ScopedFd fd_;
  std::string path_;
  bool committed_ = false;
};

void SyncFolder(const std::string& folder) {
  ScopedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid()) ::fsync(dir.Get());
}

// The mode a new file is given, read once: umask can only be read by setting it.
mode_t NewFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
  }();
  return mode;
}

// Whether a save may replace what stands at a path: a regular file of one name. A link is
// refused rather than replaced, and so is a file with other names, which would keep the old
// content.
Result<> MayBeReplaced(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) {
    return Refuse("it is a symbolic link; name the file it leads to instead");
  }
  if (!S_ISREG(st.st_mode)) {
    return Refuse("not a regular file");
  }
  if (st.st_nlink > 1) {
    return Refuse("the file has " + std::to_string(st.st_nlink) +
                 " names (hard links), and the others would keep the old content; copy it "
                 "to a file of its own first");
  }
  return {};
}

// Whether another process holds a lock on the file, from the kernel's table of locks.
bool LockedByAnother(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string word;
    while (words >> word)
      if (word == id) return true;
  }
  return false;
}

std::string BaseOf(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Hands the old file's owner, group, mode and extended attributes (POSIX ACLs among them) on
// to the new one. The owner and group go where this process may give them (root may; others
// may give a group they belong to), then the mode, which a change of owner can clear. An
// attribute that may not be set here (security.* without privilege) is left out with a note.
Result<> CopyMetadata(int from, const struct stat& st, int to, const std::string& path,
                  std::vector<std::string>* notes) {
  if (::fchown(to, st.st_uid, st.st_gid) != 0)
    (void)::fchown(to, static_cast<uid_t>(-1), st.st_gid);
  if (::fchmod(to, st.st_mode & 07777) != 0) {
    return Refuse("the new file's mode cannot be set: " + ErrnoText());
  }
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return {};  // none, or a file system without them
  std::vector<char> names(static_cast<size_t>(size));
  size = ::flistxattr(from, names.data(), names.size());
  if (size < 0 && notes)  // another program changed them between the two calls
    notes->push_back(path + ": its extended attributes are not kept: " + ErrnoText());
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(&names[at])) + 1) {
    const char* name = &names[at];
    std::vector<char> value;
    ssize_t n = ::fgetxattr(from, name, nullptr, 0);
    if (n > 0) {
      value.resize(static_cast<size_t>(n));
      n = ::fgetxattr(from, name, value.data(), value.size());
    }
    if (n < 0 || ::fsetxattr(to, name, value.data(), static_cast<size_t>(n), 0) != 0) {
      if (notes)
        notes->push_back(path + ": the extended attribute " + name +
                         " is not kept: " + ErrnoText());
    }
  }
  return {};
}

// What one write is to do, beyond its bytes.
struct WriteTerms {
  OutputKind kind = OutputKind::FIRMWARE;
  bool freeAtStart = false;  // the name was free when the command began: it must still be
  bool makeFolder = false;
  std::string like;        // ORIGINAL: whose owner, mode and attributes it takes
  int held = -1;           // FIRMWARE in place: the file as it was locked at load
  bool mustExist = false;  // FIRMWARE in place: the file it replaces must still be there
  bool sweep = true;       // remove the folder's stale temporary files first
  std::vector<std::string>* notes = nullptr;
};

bool Flushed(OutputKind kind) { return kind != OutputKind::PICTURE; }

// The checks a write makes before it writes, on the name as it stands now.
Result<> Preflight(const std::string& path, const WriteTerms& terms) {
  if (path.empty()) {
    return Refuse("an empty name");
  }
  struct stat st;
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT && errno != ENOTDIR) {
    return Refuse("cannot be examined: " + ErrnoText());
  }
  if (exists && terms.freeAtStart) {
    return Refuse("created by another program meanwhile; left as it is");
  }
  if (!exists && terms.mustExist) {
    return Refuse("the file changed on disk since it was read: it is no longer there");
  }
  if (exists && terms.kind == OutputKind::FIRMWARE) {
    if (auto r = MayBeReplaced(st); !r) return r.refusal();
    if ((st.st_mode & ANY_WRITE_BIT) == 0) {
      return Refuse("the file is read-only");
    }
    if (::access(path.c_str(), W_OK) != 0) {
      return Refuse("the file cannot be written: " + ErrnoText());
    }
    if (terms.held < 0 && LockedByAnother(st)) {
      return Refuse("in use by another program (it holds the file locked)");
    }
  }
  if (exists && terms.kind == OutputKind::PICTURE && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return Refuse("something other than a file stands at that name (a folder, a device or a pipe)");
  }
  const std::string folder = FolderOf(path);
  struct stat fst;
  if (::stat(folder.c_str(), &fst) != 0 && terms.makeFolder) {
    const std::string parent = FolderOf(folder);
    if (::access(parent.c_str(), W_OK | X_OK) != 0) {
      return Refuse("the folder " + folder + " cannot be made: " + ErrnoText());
    }
    return {};
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return Refuse("the folder cannot take a new file: " + ErrnoText());
  }
  return {};
}

// The one write of every output: a new file beside the target, locked by its writer, given
// the old file's (or `like`'s) owner, mode and attributes, written whole (flushed and read
// back for a firmware), then renamed into place in one step. Nothing is left on failure.
Result<> WriteOutputFile(OutputRecord& record, const std::string& path, const uint8_t* data,
                     size_t size, const WriteTerms& terms) {
  if (auto r = Preflight(path, terms); !r) return r.refusal();
  struct stat st;
  const bool exists = ::lstat(path.c_str(), &st) == 0;

  // An existing firmware must be writable and unlocked; its lock is held until the rename
  // is done, so no other locking process sees a moment between the two files.
  ScopedFd opened;
  int source = -1;
  if (exists && terms.kind == OutputKind::FIRMWARE) {
    if (auto r = MayBeReplaced(st); !r) return r.refusal();
    source = terms.held;
    if (source < 0) {
      auto fd = OpenExclusive(path);
      if (!fd) return fd.refusal();
      opened.Reset(*fd);
      source = opened.Get();
    }
    struct stat lockedSt;
    if (::fstat(source, &lockedSt) != 0 || !SameFile(lockedSt, st)) {
      return Refuse("the file changed on disk since it was read");
    }
  } else if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return Refuse("something other than a file stands at that name (a folder, a device or a pipe)");
  }
  struct stat sourceSt = st;
  if (source < 0 && !terms.like.empty()) {
    opened.Reset(::open(terms.like.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!opened.Valid() || ::fstat(opened.Get(), &sourceSt) != 0) {
      return Refuse("cannot read what to take from " + terms.like + ": " + ErrnoText());
    }
    source = opened.Get();
  }

  const std::string folder = FolderOf(path);
  if (terms.makeFolder && ::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    return Refuse("the folder " + folder + " cannot be made: " + ErrnoText());
  }
  if (terms.sweep) RemoveStaleTemporaries(folder);
  TemporaryFile temp(record);
  if (auto r = temp.Create(folder); !r) return r.refusal();
  if (source >= 0) {
    if (auto r = CopyMetadata(source, sourceSt, temp.Fd(), path, terms.notes); !r) return r.refusal();
  } else if (::fchmod(temp.Fd(), NewFileMode()) != 0) {
    return Refuse("the new file's mode cannot be set: " + ErrnoText());
  }
  if (auto r = Flushed(terms.kind) ? temp.WriteAndVerify(data, size) : temp.Write(data, size); !r)
    return r.refusal();

  // The name must still lead to the file that was there (a new file's name is checked by
  // the rename itself).
  struct stat now;
  if (exists && (::lstat(path.c_str(), &now) != 0 || !SameFile(now, st))) {
    return Refuse("the file changed on disk since it was read");
  }
  if (auto r = temp.Commit(path, exists); !r) return r.refusal();
  if (Flushed(terms.kind)) SyncFolder(folder);
  return {};
}

}  // namespace

Result<ExclusiveFile> ExclusiveFile::Open(const std::string& path) {
  auto fd = OpenExclusive(path);
  if (!fd) return fd.refusal();
  return ExclusiveFile(*fd);
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

ExclusiveFile::~ExclusiveFile() { Close(); }

bool ExclusiveFile::IsOpen() const { return handle_ >= 0; }

std::optional<uint64_t> ExclusiveFile::Size() const {
  struct stat st;
  if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0 || st.st_size < 0)
    return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

Result<> ExclusiveFile::ReadAll(uint8_t* buffer, size_t size) {
  if (handle_ < 0) return Refuse("the file is not open");
  if (ReadExactlyAt(static_cast<int>(handle_), buffer, size, 0)) return {};
  return Refuse(ReadFailure());
}

bool ExclusiveFile::Close() {
  if (handle_ < 0) return true;
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  return ::close(fd) == 0;
}

Result<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path) {
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) {
    return Refuse("cannot be opened: " + ErrnoText());
  }
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) {
    return Refuse("cannot be examined: " + ErrnoText());
  }
  if (!S_ISREG(st.st_mode)) {
    return Refuse("not a regular file");
  }
  return ReadOnlyFile(fd.Release(), static_cast<uint64_t>(st.st_size), WriteStamp(st));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(other.size_), stamp_(other.stamp_) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    size_ = other.size_;
    stamp_ = other.stamp_;
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<> ReadOnlyFile::ReadAll(uint8_t* buffer, size_t size) {
  const int fd = static_cast<int>(handle_);
  const std::string changing = "it changed while it was read; try again once nothing writes to it";
  if (fd < 0) return Refuse("the file is not open");
  if (size != size_) return Refuse(changing);
  if (!ReadExactlyAt(fd, buffer, size, 0)) {
    return Refuse(errno == 0 ? changing : ReadFailure());
  }
  // Nothing more may follow, and the file must not have been written meanwhile.
  uint8_t extra;
  struct stat st;
  if (::pread(fd, &extra, 1, static_cast<off_t>(size)) != 0 || ::fstat(fd, &st) != 0 ||
      static_cast<uint64_t>(st.st_size) != size_ || WriteStamp(st) != stamp_) {
    return Refuse(changing);
  }
  return {};
}

Result<> ReplaceFileContents(const std::string& path, const uint8_t* data, size_t size,
                         ExclusiveFile* held) {
  WriteTerms terms;
  terms.kind = OutputKind::FIRMWARE;
  terms.held = held && held->IsOpen() ? static_cast<int>(held->handle_) : -1;
  terms.mustExist = held != nullptr;
  return WriteOutputFile(g_save, path, data, size, terms);
}

Result<> WriteNewFile(const std::string& path, const uint8_t* data, size_t size) {
  WriteTerms terms;
  terms.kind = OutputKind::PICTURE;
  return WriteOutputFile(g_save, path, data, size, terms);
}

Result<> CanReplace(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    return Refuse("cannot be examined: " + ErrnoText());
  }
  WriteTerms terms;
  terms.kind = OutputKind::FIRMWARE;
  return Preflight(path, terms);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

SaveProgress AbandonSave() {
  switch (g_save.state) {
    case OUTPUT_WRITING:
      ::unlink(g_save.temporary);
      g_save.state = OUTPUT_PENDING;
      return SAVE_ABANDONED;
    case OUTPUT_WRITTEN:
      return SAVE_COMMITTED;
    default:
      return SAVE_NONE;
  }
}

// The command line's files.

namespace {

void SayToStderr(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

// Removes every temporary file under way, says what became of each output, and ends.
void OnInterrupt(int signal) {
  const sig_atomic_t count = g_outputCount;
  for (sig_atomic_t i = 0; i < count; ++i)
    if (g_outputs[i].state == OUTPUT_WRITING) {
      ::unlink(g_outputs[i].temporary);
      g_outputs[i].state = OUTPUT_PENDING;
    }
  for (sig_atomic_t i = 0; i < count; ++i) {
    const OutputRecord& r = g_outputs[i];
    SayToStderr(g_program);
    SayToStderr(": ");
    SayToStderr(r.target);
    SayToStderr(r.state == OUTPUT_WRITTEN ? (r.firmware ? ": interrupted; the file was saved\n"
                                                        : ": interrupted; the file was written\n")
                : r.existed               ? ": interrupted, the file is as it was\n"
                                          : ": interrupted, not written\n");
  }
  if (count == 0) {
    SayToStderr(g_program);
    SayToStderr(": interrupted; nothing was written\n");
  }
  ::_exit(128 + signal);
}

constexpr int CAUGHT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// What a name stands for: the file it leads to (links resolved), or, where nothing is there,
// its folder and last part, or, where the folder is missing too, the words of the path.
struct Identity {
  enum { FILE, NAME, TEXT } kind;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;
  bool operator==(const Identity& o) const {
    return kind == o.kind && dev == o.dev && ino == o.ino && name == o.name;
  }
};

Identity IdentityOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return {Identity::FILE, st.st_dev, st.st_ino, ""};
  const std::string folder = FolderOf(path);
  if (::stat(folder.c_str(), &st) == 0) return {Identity::NAME, st.st_dev, st.st_ino, BaseOf(path)};
  return {Identity::TEXT, 0, 0, path};
}

}  // namespace

CommandFiles::CommandFiles(const char* program) {
  BlockedSignals blocked;
  std::snprintf(g_program, sizeof g_program, "%s", program);
  g_outputCount = 0;
}

namespace {
// From here on a signal says what became of each output. A signal the process was started
// with ignored (nohup, a background job) stays ignored.
void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : CAUGHT_SIGNALS) sigaddset(&action.sa_mask, signal);
  for (int signal : CAUGHT_SIGNALS) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
      sigaction(signal, &action, nullptr);
  }
}
}  // namespace

// The handlers and the table stay to the end of the process: a signal after the last write
// still says what was written.
CommandFiles::~CommandFiles() = default;

void CommandFiles::AddInput(const std::string& path, const std::string& role) {
  inputs_.push_back({path, role, std::string::npos});
}

size_t CommandFiles::AddOutput(const std::string& path, OutputKind kind, const std::string& role,
                               bool makeFolder, const std::string& like) {
  struct stat st;
  const bool existed = ::lstat(path.c_str(), &st) == 0;
  const size_t i = outputs_.size();
  outputs_.push_back({path, role, like, kind, makeFolder, existed});
  if (i < MAX_OUTPUTS) {
    BlockedSignals blocked;
    OutputRecord& r = g_outputs[i];
    std::snprintf(r.target, sizeof r.target, "%s", path.c_str());
    r.temporary[0] = '\0';
    r.existed = existed;
    r.firmware = kind != OutputKind::PICTURE;
    r.state = kind == OutputKind::ORIGINAL && existed ? OUTPUT_KEPT : OUTPUT_PENDING;
    g_outputCount = static_cast<sig_atomic_t>(i + 1);
  }
  return i;
}

size_t CommandFiles::AddInPlace(const std::string& path, const std::string& role) {
  const size_t i = AddOutput(path, OutputKind::FIRMWARE, role);
  inputs_.push_back({path, role, i});
  return i;
}

Result<> CommandFiles::CheckNames() {
  if (outputs_.size() > MAX_OUTPUTS) {
    return Refuse("too many outputs for one command");
  }
  std::vector<Identity> outputs;
  for (const Output& o : outputs_) {
    if (o.path.empty()) {
      return Refuse(o.role + ": an empty name");
    }
    outputs.push_back(IdentityOf(o.path));
  }
  for (size_t i = 0; i < outputs_.size(); ++i) {
    if (outputs_[i].kind == OutputKind::ORIGINAL && outputs_[i].existed) continue;  // kept
    for (const Input& in : inputs_) {
      if (in.owner == i || !(IdentityOf(in.path) == outputs[i])) continue;
      return Refuse(outputs_[i].role + " " + outputs_[i].path + " is the same file as " + in.role + " " +
                   in.path + ": an output may not be one of the command's inputs");
    }
    for (size_t j = 0; j < i; ++j) {
      if (!(outputs[j] == outputs[i])) continue;
      return Refuse(outputs_[i].role + " " + outputs_[i].path + " is the same file as " +
                   outputs_[j].role + " " + outputs_[j].path +
                   ": two outputs may not be the same file");
    }
  }
  if (!checked_) CatchInterrupts();
  checked_ = true;
  return {};
}

namespace {
WriteTerms TermsOf(OutputKind kind, bool existed, bool makeFolder, const std::string& like,
                   const ExclusiveFile* held, int heldFd, std::vector<std::string>* notes) {
  WriteTerms terms;
  terms.kind = kind;
  terms.freeAtStart = !existed;
  terms.makeFolder = makeFolder;
  terms.like = like;
  terms.held = heldFd;
  terms.mustExist = held != nullptr;
  terms.notes = notes;
  return terms;
}
}  // namespace

Result<> CommandFiles::CanWrite(size_t i, const ExclusiveFile* held) const {
  const Output& o = outputs_.at(i);
  if (o.kind == OutputKind::ORIGINAL && o.existed) return {};
  // A file this process holds locked is not in another's use.
  const int heldFd = held && held->IsOpen() ? static_cast<int>(held->handle_) : -1;
  return Preflight(o.path, TermsOf(o.kind, o.existed, o.makeFolder, o.like, held, heldFd, nullptr));
}

Result<> CommandFiles::Write(size_t i, const uint8_t* data, size_t size, ExclusiveFile* held) {
  const Output& o = outputs_.at(i);
  if (!checked_) {
    return Refuse("not written: the command's names were not checked");
  }
  if (o.kind == OutputKind::ORIGINAL && o.existed) return {};  // kept as it is
  const int heldFd = held && held->IsOpen() ? static_cast<int>(held->handle_) : -1;
  // A folder is swept of stale temporary files, and made, once a command.
  const std::string folder = FolderOf(o.path);
  const bool first = folders_.insert(folder).second;
  WriteTerms terms =
      TermsOf(o.kind, o.existed, o.makeFolder && first, o.like, held, heldFd, &notes_);
  terms.sweep = first;
  auto written = WriteOutputFile(g_outputs[i], o.path, data, size, terms);
  if (!written) folders_.erase(folder);
  return written;
}

const std::string& CommandFiles::Path(size_t i) const { return outputs_.at(i).path; }

bool CommandFiles::Written(size_t i) const {
  return i < MAX_OUTPUTS && i < outputs_.size() && g_outputs[i].state == OUTPUT_WRITTEN;
}

bool CommandFiles::Kept(size_t i) const {
  return outputs_.at(i).kind == OutputKind::ORIGINAL && outputs_.at(i).existed;
}

bool CommandFiles::AnyChanged() const {
  for (size_t i = 0; i < outputs_.size(); ++i)
    if (Written(i) && outputs_[i].kind != OutputKind::ORIGINAL) return true;
  return false;
}

bool OpenStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is the one given, which is this one.
    const int opened = ::open("/dev/null", O_RDONLY | O_NOCTTY);
    if (opened != fd) return false;
  }
  return true;
}

}  // namespace platform
