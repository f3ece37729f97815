// The file layer on Win32: CreateFileA with share mode 0, a single ReadFile/WriteFile, and
// MoveFileExA for the one-step replacement.
//
// A save's temporary file is named "~qvXXXX.tmp" and is held open with share mode 0 by its
// writer until just before its rename, so no other process can remove it meanwhile. One
// that can be deleted was left by a process that died, and the next save in that folder
// removes it.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_io_testing.h"

namespace platform {
namespace {

constexpr size_t READ_BACK_CHUNK = 64 * 1024;
// The attributes a replaced file hands on to its successor.
constexpr DWORD KEPT_ATTRIBUTES =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
intptr_t NoHandle() { return reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE); }

// Owns a HANDLE and closes it on every way out.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE h) : h_(h) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { Close(); }
  bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE h) {
    Close();
    h_ = h;
  }
  HANDLE Get() const { return h_; }
  bool Close() {
    if (!Valid()) return true;
    BOOL ok = CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok != FALSE;
  }

 private:
  HANDLE h_;
};

// The system's words for an error code.
std::string ErrorText(DWORD error) {
  char text[256] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) --n;
  if (n == 0) return "error " + std::to_string(error);
  return std::string(text, n);
}

std::string LastErrorText() { return ErrorText(GetLastError()); }

// A flush a test fails, with the error a failing disk gives.
bool FlushFailsInTest() {
  if (!testing::flushFailsHook || !testing::flushFailsHook()) return false;
  SetLastError(ERROR_IO_DEVICE);
  return true;
}

// Why an open failed; `attributes` are the file's, to tell a read-only file from others.
std::string OpenFailure(DWORD error, DWORD attributes = INVALID_FILE_ATTRIBUTES) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
    return "in use by another program";
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY))
    return "the file is read-only";
  return "cannot be opened: " + ErrorText(error);
}

std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/:");
  if (cut == std::string::npos) return std::string();
  // Keep the separator, and the colon of a drive-relative "C:name".
  return path.substr(0, cut + 1);
}

bool WriteExactly(HANDLE h, const uint8_t* data, size_t size) {
  DWORD written = 0;
  if (size > MAXDWORD) return false;
  if (!WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr)) return false;
  if (written != size) SetLastError(ERROR_HANDLE_DISK_FULL);
  return written == size;
}

bool ReadExactly(HANDLE h, uint8_t* buffer, size_t size) {
  DWORD read = 0;
  if (size > MAXDWORD) return false;
  if (!ReadFile(h, buffer, static_cast<DWORD>(size), &read, nullptr)) return false;
  if (read != size) SetLastError(ERROR_HANDLE_EOF);
  return read == size;
}

struct FileIdentity {
  DWORD volume = 0, high = 0, low = 0, links = 0;
  bool operator==(const FileIdentity& o) const {
    return volume == o.volume && high == o.high && low == o.low;
  }
};

bool IdentityOf(HANDLE h, FileIdentity& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, info.nNumberOfLinks};
  return true;
}

// The identity of the file at `path`, looked at without keeping anybody out.
bool IdentityAt(const std::string& path, FileIdentity& id) {
  ScopedHandle h(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return h.Valid() && IdentityOf(h.Get(), id);
}

bool IsTemporaryName(const char* name) {
  if (std::strlen(name) != 11 || std::strncmp(name, "~qv", 3) != 0 ||
      std::strcmp(name + 7, ".tmp") != 0)
    return false;
  for (int i = 3; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// Deletes the temporary files in the folder that no live process holds open: a writer
// keeps its own open with share mode 0, so deleting it fails.
void RemoveStaleTemporaries(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "~qv*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsTemporaryName(found.cFileName))
      DeleteFileA((folder + found.cFileName).c_str());
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

// A new file beside the target. Unless committed, it is deleted when the object goes.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    file_.Close();
    if (created_ && !committed_) DeleteFileA(path_.c_str());
  }

  Result<> Create(const std::string& folder) {
    // The name is kept short: the target's path may already be close to MAX_PATH.
    const DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (DWORD attempt = 0; attempt < 64; ++attempt) {
      char name[16];
      std::snprintf(name, sizeof name, "~qv%04lX.tmp",
                    static_cast<unsigned long>((seed + attempt * 7919) & 0xFFFF));
      path_ = folder + name;
      HANDLE h = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        file_.Reset(h);
        created_ = true;
        return {};
      }
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        return Refuse("the folder cannot take a new file: " + ErrorText(error));
      }
    }
    return Refuse("the folder cannot take a new file: no free temporary name");
  }

  // Writes the bytes, flushes them to disk, reads them back and compares, then closes.
  Result<> WriteAndVerify(const uint8_t* data, size_t size) {
    if (!WriteExactly(file_.Get(), data, size)) {
      return Refuse("writing the new file failed: " + LastErrorText());
    }
    if (!FlushFileBuffers(file_.Get()) || FlushFailsInTest()) {
      return Refuse("flushing the new file to disk failed: " + LastErrorText());
    }
    if (SetFilePointer(file_.Get(), 0, nullptr, FILE_BEGIN) != 0) {
      return Refuse("reading the new file back failed: " + LastErrorText());
    }
    std::vector<uint8_t> back(std::min(size, READ_BACK_CHUNK));
    for (size_t at = 0; at < size; at += back.size()) {
      const size_t n = std::min(back.size(), size - at);
      if (!ReadExactly(file_.Get(), back.data(), n)) {
        return Refuse("reading the new file back failed: " + LastErrorText());
      }
      if (testing::readBackHook) testing::readBackHook(back.data(), n);
      if (std::memcmp(back.data(), data + at, n) != 0) {
        return Refuse("the new file read back differently from what was written");
      }
    }
    if (!file_.Close()) {
      return Refuse("closing the new file failed: " + LastErrorText());
    }
    return {};
  }

  // Writes the bytes and closes the file, neither flushed nor read back.
  Result<> WriteAndClose(const uint8_t* data, size_t size) {
    if (!WriteExactly(file_.Get(), data, size)) {
      return Refuse("writing the new file failed: " + LastErrorText());
    }
    if (!file_.Close()) {
      return Refuse("closing the new file failed: " + LastErrorText());
    }
    return {};
  }

  Result<> SetAttributes(DWORD attributes) {
    if (SetFileAttributesA(path_.c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL))
      return {};
    return Refuse("the new file's attributes cannot be set: " + LastErrorText());
  }

  // Gives the file the name `target`: over what stands there when `replace`, else only if
  // the name is still free, so that a file another program made meanwhile is never lost.
  Result<> Commit(const std::string& target, bool replace = true) {
    if (testing::beforeRenameHook) testing::beforeRenameHook(path_, target);
    if (!MoveFileExA(path_.c_str(), target.c_str(),
                     (replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH)) {
      const DWORD error = GetLastError();
      return Refuse(!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
                        ? std::string("created by another program meanwhile; left as it is")
                        : "renaming the new file over the old one failed: " + ErrorText(error));
    }
    committed_ = true;
    return {};
  }

 private:
  ScopedHandle file_{INVALID_HANDLE_VALUE};
  std::string path_;
  bool created_ = false;
  bool committed_ = false;
};

}  // namespace

Result<ExclusiveFile> ExclusiveFile::Open(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return Refuse(OpenFailure(error, GetFileAttributesA(path.c_str())));
  }
  return ExclusiveFile(reinterpret_cast<intptr_t>(h));
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = NoHandle();
}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = NoHandle();
  }
  return *this;
}

ExclusiveFile::~ExclusiveFile() { Close(); }

bool ExclusiveFile::IsOpen() const { return handle_ != NoHandle(); }

std::optional<uint64_t> ExclusiveFile::Size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(AsHandle(handle_), &size) || size.QuadPart < 0) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

Result<> ExclusiveFile::ReadAll(uint8_t* buffer, size_t size) {
  if (!IsOpen()) return Refuse("the file is not open");
  if (ReadExactly(AsHandle(handle_), buffer, size)) return {};
  return Refuse("cannot be read: " + LastErrorText());
}

bool ExclusiveFile::Close() {
  HANDLE h = AsHandle(handle_);
  if (h == INVALID_HANDLE_VALUE) return true;
  handle_ = NoHandle();
  return CloseHandle(h) != FALSE;
}

namespace {
uint64_t WriteStamp(HANDLE h) {
  FILETIME written{};
  GetFileTime(h, nullptr, nullptr, &written);
  return (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
}
}  // namespace

Result<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return Refuse(OpenFailure(GetLastError()));
  }
  LARGE_INTEGER size;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size) || size.QuadPart < 0) {
    CloseHandle(h);
    return Refuse("not a regular file");
  }
  return ReadOnlyFile(reinterpret_cast<intptr_t>(h), static_cast<uint64_t>(size.QuadPart),
                      WriteStamp(h));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, NoHandle())), size_(other.size_), stamp_(other.stamp_) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != NoHandle()) CloseHandle(AsHandle(handle_));
    handle_ = std::exchange(other.handle_, NoHandle());
    size_ = other.size_;
    stamp_ = other.stamp_;
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ != NoHandle()) CloseHandle(AsHandle(handle_));
}

Result<> ReadOnlyFile::ReadAll(uint8_t* buffer, size_t size) {
  const std::string changing = "it changed while it was read; try again once nothing writes to it";
  HANDLE h = AsHandle(handle_);
  if (handle_ == NoHandle()) return Refuse("the file is not open");
  if (size != size_) return Refuse(changing);
  if (!ReadExactly(h, buffer, size)) {
    return Refuse(GetLastError() == ERROR_HANDLE_EOF ? changing
                                                     : "cannot be read: " + LastErrorText());
  }
  uint8_t extra;
  DWORD more = 0;
  LARGE_INTEGER now;
  if (!ReadFile(h, &extra, 1, &more, nullptr) || more != 0 || !GetFileSizeEx(h, &now) ||
      static_cast<uint64_t>(now.QuadPart) != size_ || WriteStamp(h) != stamp_) {
    return Refuse(changing);
  }
  return {};
}

Result<size_t> ReadOnlyFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t size) {
  if (handle_ == NoHandle()) return Refuse("the file is not open");
  size_t done = 0;
  while (done < size && offset + done < size_) {
    OVERLAPPED at{};
    const uint64_t from = offset + done;
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle_), buffer + done, wanted, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return Refuse("cannot be read: " + LastErrorText());
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

Result<> ReadOnlyFile::Unchanged() const {
  LARGE_INTEGER now;
  if (handle_ == NoHandle() || !GetFileSizeEx(AsHandle(handle_), &now) ||
      static_cast<uint64_t>(now.QuadPart) != size_ || WriteStamp(AsHandle(handle_)) != stamp_)
    return Refuse("it changed while it was read; try again once nothing writes to it");
  return {};
}

Result<> ReplaceFileContents(const std::string& path, const uint8_t* data, size_t size,
                             ExclusiveFile* held) {
  // A held file is let go first: the target must be opened here with share mode 0.
  FileIdentity heldId;
  const bool haveHeld = held && held->IsOpen() && IdentityOf(AsHandle(held->handle_), heldId);
  if (held) held->Close();

  // The existing file must be one we may write and that nobody holds open, as when it was
  // rewritten in place; it is only opened here, never truncated.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  FileIdentity id;
  bool exists = false;
  {
    ScopedHandle target(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target.Valid()) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND || held) {
        return Refuse(error == ERROR_FILE_NOT_FOUND
                          ? "the file changed on disk since it was read: it is no longer there"
                          : OpenFailure(error, attributes));
      }
    } else {
      exists = true;
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return Refuse("it is a link; name the file it leads to instead");
      }
      if (!IdentityOf(target.Get(), id)) {
        return Refuse("cannot be examined: " + LastErrorText());
      }
      if (id.links > 1) {
        return Refuse("the file has " + std::to_string(id.links) +
                      " names (hard links), and the others would keep the old content; copy "
                      "it to a file of its own first");
      }
      if (haveHeld && !(id == heldId)) {
        return Refuse("the file changed on disk since it was read");
      }
    }
    if (!target.Close()) {
      return Refuse("cannot be closed: " + LastErrorText());
    }
  }

  // A new file beside the target, so that the rename stays on one volume.
  const std::string folder = FolderOf(path);
  RemoveStaleTemporaries(folder);
  TemporaryFile temp;
  if (auto r = temp.Create(folder); !r) return r;
  if (auto r = temp.WriteAndVerify(data, size); !r) return r;
  if (exists) {
    if (auto r = temp.SetAttributes(attributes & KEPT_ATTRIBUTES); !r) return r;
  }
  FileIdentity now;
  if (exists && (!IdentityAt(path, now) || !(now == id))) {
    return Refuse("the file changed on disk since it was read");
  }
  return temp.Commit(path);
}

Result<> WriteNewFile(const std::string& path, const uint8_t* data, size_t size) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Refuse("something other than a file stands at that name (a folder)");
  }
  const bool free = attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND;
  const std::string folder = FolderOf(path);
  RemoveStaleTemporaries(folder);
  TemporaryFile temp;
  if (auto r = temp.Create(folder); !r) return r;
  if (auto r = temp.WriteAndClose(data, size); !r) return r;
  return temp.Commit(path, !free);
}

Result<> CanReplace(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return Refuse("cannot be examined: " + LastErrorText());
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return Refuse("it is a link; name the file it leads to instead");
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return Refuse("not a regular file");
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    return Refuse("the file is read-only");
  }
  FileIdentity id;
  if (IdentityAt(path, id) && id.links > 1) {
    return Refuse("the file has " + std::to_string(id.links) + " names (hard links)");
  }
  return {};
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

SaveProgress AbandonSave() { return SAVE_NONE; }

}  // namespace platform
