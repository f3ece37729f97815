// The file layer on POSIX, for the native build, the tools and the tests.
//
// POSIX has no share modes. "Shared with nobody" is kept as an exclusive advisory lock
// (flock with LOCK_EX | LOCK_NB) on the open file: another Quorvane process, or any program
// that locks the file, makes the open fail, as a second open with share mode 0 fails on
// Windows. Programs that take no lock are not kept out.
//
// The read-only attribute is the absence of every write bit in the file's mode: such a file
// is refused even for root, who could otherwise open it for writing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "platform/file_io.h"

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

// Opens an existing regular file for reading and writing and takes the exclusive lock.
int OpenExclusive(const std::string& path) {
  ScopedFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!fd.Valid()) return -1;
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & ANY_WRITE_BIT) == 0)
    return -1;
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return -1;
  return fd.Release();
}

bool WriteExactly(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadExactlyAt(int fd, uint8_t* buffer, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pread(fd, buffer, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut == 0 ? 1 : cut);
}

}  // namespace

std::optional<ExclusiveFile> ExclusiveFile::Open(const std::string& path) {
  int fd = OpenExclusive(path);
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

std::optional<uint64_t> ExclusiveFile::Size() const {
  struct stat st;
  if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0 || st.st_size < 0)
    return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool ExclusiveFile::ReadAll(uint8_t* buffer, size_t size) {
  if (handle_ < 0) return false;
  return ReadExactlyAt(static_cast<int>(handle_), buffer, size, 0);
}

bool ExclusiveFile::Close() {
  if (handle_ < 0) return true;
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  return ::close(fd) == 0;
}

bool ReplaceFileContents(const std::string& path, const uint8_t* data, size_t size) {
  // The existing file must be writable and unlocked; its lock is held until the rename is
  // done, so no other locking process sees a moment between the two files.
  ScopedFd target;
  mode_t mode = 0644;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    target.Reset(OpenExclusive(path));
    if (!target.Valid() || !S_ISREG(st.st_mode)) return false;
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return false;
  }

  const std::string folder = FolderOf(path);
  std::string temp;
  ScopedFd file;
  std::random_device entropy;
  for (int attempt = 0; attempt < 64 && !file.Valid(); ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "/.~qv%08x.tmp", static_cast<unsigned>(entropy()));
    temp = folder + name;
    file.Reset(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file.Valid() && errno != EEXIST) return false;
  }
  if (!file.Valid()) return false;

  bool ok = ::flock(file.Get(), LOCK_EX | LOCK_NB) == 0 && ::fchmod(file.Get(), mode) == 0 &&
            WriteExactly(file.Get(), data, size) && ::fsync(file.Get()) == 0;
  // Read back what went to disk, a piece at a time, and compare it with what was meant.
  std::vector<uint8_t> back(std::min(size, READ_BACK_CHUNK));
  for (size_t at = 0; ok && at < size; at += back.size()) {
    const size_t n = std::min(back.size(), size - at);
    ok = ReadExactlyAt(file.Get(), back.data(), n, static_cast<off_t>(at)) &&
         std::memcmp(back.data(), data + at, n) == 0;
  }
  ok = file.Close() && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  ScopedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid()) ::fsync(dir.Get());
  return true;
}

}  // namespace platform
