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
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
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

#include "platform/file_io.h"
#include "platform/file_io_testing.h"
#include "platform/file_write_posix.h"

namespace platform {

std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut == 0 ? 1 : cut);
}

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

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif
#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif

// Whether what `at` and `path` name (statx's terms; a link not followed) is the root of a
// mount. The kernel says so since Linux 5.8; before, a mount point is known by a device or
// a mount other than its folder's, as a file that is no mount point is always on its
// folder's.
bool MountRoot(int at, const char* path, int flags, const std::string& folder) {
  struct statx stx {};
  constexpr unsigned ASKED = STATX_BASIC_STATS | STATX_MNT_ID;
  if (::statx(at, path, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, ASKED, &stx) != 0)
    return false;
  if (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
    return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  struct statx up {};
  if (folder.empty() || ::statx(AT_FDCWD, folder.c_str(), AT_NO_AUTOMOUNT, ASKED, &up) != 0)
    return false;
  if (stx.stx_dev_major != up.stx_dev_major || stx.stx_dev_minor != up.stx_dev_minor) return true;
  return (stx.stx_mask & up.stx_mask & STATX_MNT_ID) && stx.stx_mnt_id != up.stx_mnt_id;
}

uint64_t WriteStamp(const struct stat& st) {
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
         static_cast<uint64_t>(st.st_mtim.tv_nsec);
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

// A flush a test fails, with the error a failing disk gives.
bool FlushFailsInTest() {
  if (!testing::flushFailsHook || !testing::flushFailsHook()) return false;
  errno = EIO;
  return true;
}

std::string ReadFailure() {
  return errno == 0 ? std::string("the file ended early") : "cannot be read: " + ErrnoText();
}

// A save or file written on its own (ReplaceFileContents, WriteNewFile), for AbandonSave.
OutputRecord g_save;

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

  // Removes the file now, saying so where it cannot be removed (a folder that lets no name
  // go): it is then left, unlocked, for a later save there, or a person, to remove.
  Result<> Discard() {
    if (!fd_.Valid() || committed_) return {};
    BlockedSignals blocked;
    const bool gone = ::unlink(path_.c_str()) == 0 || errno == ENOENT;
    const std::string why = gone ? "" : ErrnoText();
    record_.state = OUTPUT_PENDING;
    fd_.Close();
    if (gone) return {};
    return Refuse("its temporary file " + path_ + " is left, and cannot be removed: " + why);
  }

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
    if (::fsync(Fd()) != 0 || FlushFailsInTest()) {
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
      return Refuse(errno == EEXIST
                        ? std::string("created by another program meanwhile; left as it is")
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
  struct stat given;
  if (notes && ::fstat(to, &given) == 0 &&
      (given.st_uid != st.st_uid || given.st_gid != st.st_gid)) {
    const bool owner = given.st_uid != st.st_uid, group = given.st_gid != st.st_gid;
    notes->push_back(path + ": " +
                     (owner && group ? "its owner and group are"
                      : owner        ? "its owner is"
                                     : "its group is") +
                     " not kept (only root may give a file to another user, or to a group this "
                     "user is not in): the new file's are this user's");
  }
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

bool Flushed(OutputKind kind) { return kind != OutputKind::PICTURE; }

// The system's folders of devices, processes and the kernel hold no file of ours: what
// stands there (the link /dev/stdout) is the system's, and replacing it would break the
// system for root, or fail after the other writes for anyone else. /dev/shm is a folder of
// files like /tmp.
Result<> NotASystemFolder(const std::string& folder) {
  char real[PATH_MAX];
  if (!::realpath(folder.c_str(), real)) return {};
  const std::string at = real;
  auto under = [&](const std::string& root) { return at == root || at.rfind(root + "/", 0) == 0; };
  if (under("/dev/shm")) return {};
  for (const char* root : {"/dev", "/proc", "/sys"})
    if (under(root)) {
      return Refuse("its folder is " + at + ", the system's, which holds no file of this tool's");
    }
  return {};
}

// A file's or folder's attributes (chattr), or 0 where it has none or they cannot be read.
unsigned AttributesOf(const std::string& path, bool folder) {
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY |
                                       (folder ? O_DIRECTORY : 0)));
  int flags = 0;
  if (!fd.Valid() || ::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) != 0) return 0;
  return static_cast<unsigned>(flags);
}

// Whether the new file can be renamed in `folder` onto `path` (over `target`, what stands
// there, if anything). An append-only or immutable folder lets no name go, and an append-only
// or immutable file cannot be replaced, even by root; in a sticky folder (as /tmp is) only the
// owner of the file or of the folder, or root, may replace a file.
Result<> MayRenameIn(const std::string& folder, const struct stat& fst, const struct stat* target,
                     const std::string& path) {
  const unsigned folderFlags = AttributesOf(folder, true);
  if (folderFlags & FS_IMMUTABLE_FL) {
    return Refuse("the folder is immutable (chattr +i): no file in it can be written or replaced");
  }
  if (folderFlags & FS_APPEND_FL) {
    return Refuse(
        "the folder is append-only (chattr +a): a new file in it cannot be renamed into "
        "place, nor removed");
  }
  if (!target) return {};
  if (S_ISREG(target->st_mode)) {
    const unsigned fileFlags = AttributesOf(path, false);
    if (fileFlags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) {
      return Refuse(
          std::string("the file is ") +
          (fileFlags & FS_IMMUTABLE_FL ? "immutable (chattr +i)" : "append-only (chattr +a)") +
          ": it cannot be replaced");
    }
  }
  const uid_t me = ::geteuid();
  if ((fst.st_mode & S_ISVTX) && me != 0 && target->st_uid != me && fst.st_uid != me) {
    return Refuse(
        "the folder is sticky (as /tmp is), and neither the file nor the folder is this "
        "user's: only their owners may replace the file");
  }
  return {};
}

// The checks a write makes before it writes, on the name as it stands now. `held` is the
// descriptor of the file as it was locked at load, or -1.
Result<> Preflight(const std::string& path, const WriteTerms& terms, int held) {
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
  if (exists) {
    if (auto r = NothingMountedAt(path); !r) return r.refusal();
  }
  if (exists && terms.kind == OutputKind::FIRMWARE) {
    if (auto r = MayBeReplaced(st); !r) return r.refusal();
    if ((st.st_mode & ANY_WRITE_BIT) == 0) {
      return Refuse("the file is read-only");
    }
    if (::access(path.c_str(), W_OK) != 0) {
      return Refuse("the file cannot be written: " + ErrnoText());
    }
    if (held < 0 && LockedByAnother(st)) {
      return Refuse("in use by another program (it holds the file locked)");
    }
  }
  if (exists && terms.kind == OutputKind::PICTURE && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return Refuse("something other than a file stands at that name (a folder, a device or a pipe)");
  }
  const std::string folder = FolderOf(path);
  struct stat fst;
  const bool folderThere = ::stat(folder.c_str(), &fst) == 0;
  if (folderThere && !S_ISDIR(fst.st_mode)) {
    return Refuse(S_ISREG(fst.st_mode) ? "its folder is a file, not a folder"
                                       : "its folder is not a folder");
  }
  if (!folderThere && errno == ENOTDIR) {
    return Refuse("a part of its folder's path is not a folder");
  }
  if (!folderThere && terms.makeFolder) {
    const std::string parent = FolderOf(folder);
    if (::access(parent.c_str(), W_OK | X_OK) != 0) {
      return Refuse("its folder cannot be made: " + ErrnoText());
    }
    return {};
  }
  if (auto r = NotASystemFolder(folder); !r) return r.refusal();
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return Refuse("the folder cannot take a new file: " + ErrnoText());
  }
  // Every write ends in a rename in the folder, which write permission alone does not allow.
  if (auto r = MayRenameIn(folder, fst, exists ? &st : nullptr, path); !r) return r.refusal();
  return {};
}

Result<> WriteAndRename(TemporaryFile& temp, const std::string& path, const uint8_t* data,
                        size_t size, const WriteTerms& terms, bool exists, const struct stat& st,
                        int source, const struct stat& sourceSt);

Result<> WriteOutputFile(OutputRecord& record, const std::string& path, const uint8_t* data,
                         size_t size, const WriteTerms& terms, int held) {
  if (auto r = Preflight(path, terms, held); !r) return r.refusal();
  struct stat st;
  const bool exists = ::lstat(path.c_str(), &st) == 0;

  // An existing firmware must be writable and unlocked; its lock is held until the rename
  // is done, so no other locking process sees a moment between the two files.
  ScopedFd opened;
  int source = -1;
  if (exists && terms.kind == OutputKind::FIRMWARE) {
    if (auto r = MayBeReplaced(st); !r) return r.refusal();
    source = held;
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
      return Refuse("cannot read the file whose owner, mode and attributes it takes: " +
                    ErrnoText());
    }
    source = opened.Get();
  }

  const std::string folder = FolderOf(path);
  if (terms.makeFolder && ::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    return Refuse("its folder cannot be made: " + ErrnoText());
  }
  if (terms.sweep) RemoveStaleTemporaries(folder);
  TemporaryFile temp(record);
  if (auto r = temp.Create(folder); !r) return r.refusal();
  auto written = WriteAndRename(temp, path, data, size, terms, exists, st, source, sourceSt);
  if (written) return written;
  if (auto gone = temp.Discard(); !gone) return Refuse(written.reason() + "; " + gone.reason());
  return written;
}

// The rest of WriteOutputFile, once the temporary file is made: its owner, mode and
// attributes, its bytes, and the rename.
Result<> WriteAndRename(TemporaryFile& temp, const std::string& path, const uint8_t* data,
                        size_t size, const WriteTerms& terms, bool exists, const struct stat& st,
                        int source, const struct stat& sourceSt) {
  const std::string folder = FolderOf(path);
  if (source >= 0) {
    if (auto r = CopyMetadata(source, sourceSt, temp.Fd(), path, terms.notes); !r)
      return r.refusal();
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
  if (testing::beforeReadOpenHook) testing::beforeReadOpenHook(path);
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

Result<size_t> ReadOnlyFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t size) {
  const int fd = static_cast<int>(handle_);
  if (fd < 0) return Refuse("the file is not open");
  size_t done = 0;
  while (done < size && offset + done < size_) {
    const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Refuse(ReadFailure());
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<> ReadOnlyFile::Unchanged() const {
  struct stat st;
  if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0 ||
      static_cast<uint64_t>(st.st_size) != size_ || WriteStamp(st) != stamp_)
    return Refuse("it changed while it was read; try again once nothing writes to it");
  return {};
}

Result<> ReplaceFileContents(const std::string& path, const uint8_t* data, size_t size,
                             ExclusiveFile* held) {
  WriteTerms terms;
  terms.kind = OutputKind::FIRMWARE;
  terms.mustExist = held != nullptr;
  return WriteOutputFile(g_save, path, data, size, terms,
                         held && held->IsOpen() ? static_cast<int>(held->handle_) : -1);
}

Result<> WriteNewFile(const std::string& path, const uint8_t* data, size_t size) {
  WriteTerms terms;
  terms.kind = OutputKind::PICTURE;
  return WriteOutputFile(g_save, path, data, size, terms, -1);
}

Result<> CanReplace(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    return Refuse("cannot be examined: " + ErrnoText());
  }
  WriteTerms terms;
  terms.kind = OutputKind::FIRMWARE;
  return Preflight(path, terms, -1);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool MountedAt(const std::string& path) {
  return !path.empty() && MountRoot(AT_FDCWD, path.c_str(), 0, FolderOf(path));
}

// A rename cannot take the name from what is mounted over it: the write would fail at its
// very end, and the file under the mount is not the one shown.
Result<> NothingMountedAt(const std::string& path) {
  if (!MountedAt(path)) return {};
  return Refuse(
      "another file is mounted over that name (a mount point): no save can replace it; "
      "unmount it first");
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

// A file this process holds locked (the firmware as it was loaded) is not in another's use.
Result<> CheckWrite(const std::string& path, const WriteTerms& terms) {
  const ExclusiveFile* held = terms.held;
  return Preflight(path, terms, held && held->IsOpen() ? static_cast<int>(held->handle_) : -1);
}

Result<> WriteWholeFile(OutputRecord& record, const std::string& path, const uint8_t* data,
                        size_t size, const WriteTerms& terms) {
  const ExclusiveFile* held = terms.held;
  return WriteOutputFile(record, path, data, size, terms,
                         held && held->IsOpen() ? static_cast<int>(held->handle_) : -1);
}

Standing WhatStandsAt(const std::string& path) {
  struct stat st;
  Standing standing;
  if (::lstat(path.c_str(), &st) != 0) return standing;
  if (S_ISLNK(st.st_mode)) {
    standing.kind = Standing::LINK;
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n > 0) standing.linkTarget.assign(target.data(), static_cast<size_t>(n));
  } else if (S_ISREG(st.st_mode)) {
    standing.kind = Standing::FILE;
    standing.names = st.st_nlink;
  } else if (S_ISDIR(st.st_mode)) {
    standing.kind = Standing::FOLDER;
  } else if (S_ISFIFO(st.st_mode)) {
    standing.kind = Standing::PIPE;
  } else if (S_ISSOCK(st.st_mode)) {
    standing.kind = Standing::SOCKET;
  } else {
    standing.kind = Standing::DEVICE;
  }
  return standing;
}

void (*testing::beforeReadOpenHook)(const std::string& path) = nullptr;

Result<OwnFile> ReadFileOfItsOwn(const std::string& path, uint64_t most, Standing* what) {
  if (testing::beforeReadOpenHook) testing::beforeReadOpenHook(path);
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.Valid()) {
    if (errno == ENOENT || errno == ELOOP) {
      if (what) *what = WhatStandsAt(path);
      if (errno == ELOOP) return Refuse("it is a symbolic link, not a file of its own");
      return Refuse("there is nothing there");
    }
    return Refuse("it cannot be opened: " + ErrnoText());
  }
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) {
    return Refuse("it cannot be examined: " + ErrnoText());
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    if (what) {
      what->kind = S_ISREG(st.st_mode)    ? Standing::FILE
                   : S_ISDIR(st.st_mode)  ? Standing::FOLDER
                   : S_ISFIFO(st.st_mode) ? Standing::PIPE
                   : S_ISSOCK(st.st_mode) ? Standing::SOCKET
                                          : Standing::DEVICE;
      what->names = st.st_nlink;
    }
    return Refuse(S_ISREG(st.st_mode) ? "it has several names" : "it is not a file");
  }
  OwnFile file;
  file.size = static_cast<uint64_t>(st.st_size);
  file.dev = st.st_dev;
  file.ino = st.st_ino;
  file.mounted = MountRoot(fd.Get(), "", AT_EMPTY_PATH, FolderOf(path));
  if (file.size > most) return file;
  file.bytes.resize(static_cast<size_t>(file.size));
  if (!ReadExactlyAt(fd.Get(), file.bytes.data(), file.bytes.size(), 0)) {
    return Refuse(errno == 0 ? "it changed while it was read; try again once nothing writes to it"
                             : "it cannot be read: " + ErrnoText());
  }
  uint8_t extra;
  struct stat after;
  if (::pread(fd.Get(), &extra, 1, static_cast<off_t>(file.size)) != 0 ||
      ::fstat(fd.Get(), &after) != 0 || after.st_size != st.st_size ||
      WriteStamp(after) != WriteStamp(st) || after.st_nlink != 1) {
    return Refuse("it changed while it was read; try again once nothing writes to it");
  }
  return file;
}

FileIdentity IdentityOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return {FileIdentity::FILE, st.st_dev, st.st_ino, ""};
  return NameIdentityOf(path);
}

FileIdentity NameIdentityOf(const std::string& path) {
  struct stat st;
  if (::stat(FolderOf(path).c_str(), &st) == 0)
    return {FileIdentity::NAME, st.st_dev, st.st_ino, BaseOf(path)};
  return {FileIdentity::TEXT, 0, 0, path};
}

}  // namespace platform
