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

void Say(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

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
int OpenExclusive(const std::string& path, std::string* why) {
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
    // O_NONBLOCK: a pipe at the path must not hang the open; it is refused below.
    ScopedFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid()) {
      Say(why, "cannot be opened: " + ErrnoText());
      return -1;
    }
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) {
      Say(why, "cannot be examined: " + ErrnoText());
      return -1;
    }
    if (!S_ISREG(st.st_mode)) {
      Say(why, "not a regular file");
      return -1;
    }
    if ((st.st_mode & ANY_WRITE_BIT) == 0) {
      Say(why, "the file is read-only");
      return -1;
    }
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      Say(why, errno == EWOULDBLOCK ? "in use by another program (it holds the file locked)"
                                    : "cannot be locked: " + ErrnoText());
      return -1;
    }
    struct stat named;
    if (::stat(path.c_str(), &named) == 0 && SameFile(named, st)) return fd.Release();
  }
  Say(why, "the file keeps being replaced on disk");
  return -1;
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

// What a signal handler may need of the save under way. The temporary file's path is copied
// here before the file exists, and the state changes only while the signals are blocked.
enum : int { STATE_IDLE, STATE_WRITING, STATE_COMMITTED };
volatile sig_atomic_t g_saveState = STATE_IDLE;
char g_temporaryPath[PATH_MAX];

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

// A new file beside the target, locked while it lives. Unless committed, it is removed when
// the object goes.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!fd_.Valid()) return;
    BlockedSignals blocked;
    if (!committed_) {
      ::unlink(path_.c_str());
      g_saveState = STATE_IDLE;
    }
    fd_.Close();
  }

  int Fd() const { return fd_.Get(); }
  const std::string& Path() const { return path_; }

  bool Create(const std::string& folder, std::string* why) {
    static std::random_device entropy;
    for (int attempt = 0; attempt < 64; ++attempt) {
      char name[32];
      std::snprintf(name, sizeof name, "/%s%08x%s", TEMP_PREFIX, static_cast<unsigned>(entropy()),
                    TEMP_SUFFIX);
      const std::string path = folder + name;
      if (path.size() >= sizeof g_temporaryPath) {
        Say(why, "the folder's path is too long");
        return false;
      }
      int fd;
      {
        BlockedSignals blocked;
        std::memcpy(g_temporaryPath, path.c_str(), path.size() + 1);
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        g_saveState = fd >= 0 ? STATE_WRITING : STATE_IDLE;
      }
      if (fd < 0) {
        if (errno == EEXIST) continue;
        Say(why, "the folder cannot take a new file: " + ErrnoText());
        return false;
      }
      fd_.Reset(fd);
      path_ = path;
      // Until the lock is taken another save may take the file for a dead one and remove
      // it; then the name no longer leads here, and another name is tried.
      struct stat st, named;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 &&
          ::lstat(path.c_str(), &named) == 0 && SameFile(st, named))
        return true;
      BlockedSignals blocked;
      fd_.Close();
      g_saveState = STATE_IDLE;
    }
    Say(why, "the folder cannot take a new file: no free temporary name");
    return false;
  }

  // Writes the bytes, flushes them to disk, reads them back and compares.
  bool WriteAndVerify(const uint8_t* data, size_t size, std::string* why) {
    if (!Write(data, size, why)) return false;
    if (::fsync(Fd()) != 0) {
      Say(why, "flushing the new file to disk failed: " + ErrnoText());
      return false;
    }
    std::vector<uint8_t> back(std::min(size, READ_BACK_CHUNK));
    for (size_t at = 0; at < size; at += back.size()) {
      const size_t n = std::min(back.size(), size - at);
      if (!ReadExactlyAt(Fd(), back.data(), n, static_cast<off_t>(at))) {
        Say(why, "reading the new file back failed: " + ReadFailure());
        return false;
      }
      if (testing::readBackHook) testing::readBackHook(back.data(), n);
      if (std::memcmp(back.data(), data + at, n) != 0) {
        Say(why, "the new file read back differently from what was written");
        return false;
      }
    }
    return true;
  }

  bool Write(const uint8_t* data, size_t size, std::string* why) {
    if (WriteExactly(Fd(), data, size)) return true;
    Say(why, "writing the new file failed: " + ErrnoText());
    return false;
  }

  // Renames the file over `target`. The lock on it is kept until then.
  bool Commit(const std::string& target, std::string* why) {
    if (testing::beforeRenameHook) testing::beforeRenameHook(path_, target);
    BlockedSignals blocked;
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      Say(why, "renaming the new file over the old one failed: " + ErrnoText());
      return false;
    }
    committed_ = true;
    g_saveState = STATE_COMMITTED;
    return true;
  }

 private:
  ScopedFd fd_;
  std::string path_;
  bool committed_ = false;
};

void SyncFolder(const std::string& folder) {
  ScopedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid()) ::fsync(dir.Get());
}

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Whether a save may replace what stands at a path: a regular file of one name. A link is
// refused rather than replaced, and so is a file with other names, which would keep the old
// content.
bool MayBeReplaced(const struct stat& st, std::string* why) {
  if (S_ISLNK(st.st_mode)) {
    Say(why, "it is a symbolic link; name the file it leads to instead");
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    Say(why, "not a regular file");
    return false;
  }
  if (st.st_nlink > 1) {
    Say(why, "the file has " + std::to_string(st.st_nlink) +
                 " names (hard links), and the others would keep the old content; copy it "
                 "to a file of its own first");
    return false;
  }
  return true;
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

}  // namespace

std::optional<ExclusiveFile> ExclusiveFile::Open(const std::string& path, std::string* why) {
  int fd = OpenExclusive(path, why);
  if (fd < 0) return std::nullopt;
  return ExclusiveFile(fd);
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

bool ExclusiveFile::ReadAll(uint8_t* buffer, size_t size, std::string* why) {
  if (handle_ < 0) return false;
  if (ReadExactlyAt(static_cast<int>(handle_), buffer, size, 0)) return true;
  Say(why, ReadFailure());
  return false;
}

bool ExclusiveFile::Close() {
  if (handle_ < 0) return true;
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  return ::close(fd) == 0;
}

std::optional<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path, std::string* why) {
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) {
    Say(why, "cannot be opened: " + ErrnoText());
    return std::nullopt;
  }
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) {
    Say(why, "cannot be examined: " + ErrnoText());
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    Say(why, "not a regular file");
    return std::nullopt;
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

bool ReadOnlyFile::ReadAll(uint8_t* buffer, size_t size, std::string* why) {
  const int fd = static_cast<int>(handle_);
  const std::string changing = "it changed while it was read; try again once nothing writes to it";
  if (fd < 0 || size != size_) return false;
  if (!ReadExactlyAt(fd, buffer, size, 0)) {
    Say(why, errno == 0 ? changing : ReadFailure());
    return false;
  }
  // Nothing more may follow, and the file must not have been written meanwhile.
  uint8_t extra;
  struct stat st;
  if (::pread(fd, &extra, 1, static_cast<off_t>(size)) != 0 || ::fstat(fd, &st) != 0 ||
      static_cast<uint64_t>(st.st_size) != size_ || WriteStamp(st) != stamp_) {
    Say(why, changing);
    return false;
  }
  return true;
}

bool ReplaceFileContents(const std::string& path, const uint8_t* data, size_t size,
                         std::string* why, ExclusiveFile* held) {
  // The existing file must be writable and unlocked; its lock is held until the rename is
  // done, so no other locking process sees a moment between the two files.
  ScopedFd opened;
  struct stat st;
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    Say(why, "cannot be examined: " + ErrnoText());
    return false;
  }
  if (!exists && held) {
    Say(why, "the file changed on disk since it was read: it is no longer there");
    return false;
  }
  if (exists) {
    if (!MayBeReplaced(st, why)) return false;
    int locked = held && held->IsOpen() ? static_cast<int>(held->handle_) : -1;
    if (locked < 0) {
      opened.Reset(OpenExclusive(path, why));
      if (!opened.Valid()) return false;
      locked = opened.Get();
    }
    struct stat lockedSt;
    if (::fstat(locked, &lockedSt) != 0 || !SameFile(lockedSt, st)) {
      Say(why, "the file changed on disk since it was read");
      return false;
    }
  }

  const std::string folder = FolderOf(path);
  RemoveStaleTemporaries(folder);
  TemporaryFile temp;
  if (!temp.Create(folder, why)) return false;
  // The old file's owner and group where this process may give them (root may; others may
  // give a group they belong to), then its mode, which a change of owner can clear.
  if (exists && ::fchown(temp.Fd(), st.st_uid, st.st_gid) != 0)
    (void)::fchown(temp.Fd(), static_cast<uid_t>(-1), st.st_gid);
  if (::fchmod(temp.Fd(), exists ? st.st_mode & 07777 : 0644) != 0) {
    Say(why, "the new file's mode cannot be set: " + ErrnoText());
    return false;
  }
  if (!temp.WriteAndVerify(data, size, why)) return false;

  // The path must still lead to the file that was locked (or to nothing, for a new file).
  struct stat now;
  const bool existsNow = ::lstat(path.c_str(), &now) == 0;
  if (existsNow != exists || (exists && !SameFile(now, st))) {
    Say(why, "the file changed on disk since it was read");
    return false;
  }
  if (!temp.Commit(path, why)) return false;
  SyncFolder(folder);
  return true;
}

bool WriteNewFile(const std::string& path, const uint8_t* data, size_t size, std::string* why) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    Say(why, "something other than a file stands at that name (a folder, a device or a pipe)");
    return false;
  }
  const std::string folder = FolderOf(path);
  RemoveStaleTemporaries(folder);
  TemporaryFile temp;
  if (!temp.Create(folder, why)) return false;
  if (::fchmod(temp.Fd(), NewFileMode()) != 0) {
    Say(why, "the new file's mode cannot be set: " + ErrnoText());
    return false;
  }
  return temp.Write(data, size, why) && temp.Commit(path, why);
}

bool CanReplace(const std::string& path, std::string* why) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    Say(why, "cannot be examined: " + ErrnoText());
    return false;
  }
  if (!MayBeReplaced(st, why)) return false;
  if ((st.st_mode & ANY_WRITE_BIT) == 0) {
    Say(why, "the file is read-only");
    return false;
  }
  if (::access(path.c_str(), W_OK) != 0) {
    Say(why, "the file cannot be written: " + ErrnoText());
    return false;
  }
  if (::access(FolderOf(path).c_str(), W_OK | X_OK) != 0) {
    Say(why, "the folder cannot take a new file: " + ErrnoText());
    return false;
  }
  if (LockedByAnother(st)) {
    Say(why, "in use by another program (it holds the file locked)");
    return false;
  }
  return true;
}

SaveProgress AbandonSave() {
  switch (g_saveState) {
    case STATE_WRITING:
      ::unlink(g_temporaryPath);
      g_saveState = STATE_IDLE;
      return SAVE_ABANDONED;
    case STATE_COMMITTED:
      return SAVE_COMMITTED;
    default:
      return SAVE_NONE;
  }
}

}  // namespace platform
