// The file layer on Win32: CreateFileA with share mode 0, a single ReadFile/WriteFile, and
// MoveFileExA for the one-step replacement.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/file_io.h"

namespace platform {
namespace {

constexpr size_t READ_BACK_CHUNK = 64 * 1024;

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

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
  return written == size;
}

bool ReadExactly(HANDLE h, uint8_t* buffer, size_t size) {
  DWORD read = 0;
  if (size > MAXDWORD) return false;
  if (!ReadFile(h, buffer, static_cast<DWORD>(size), &read, nullptr)) return false;
  return read == size;
}

}  // namespace

std::optional<ExclusiveFile> ExclusiveFile::Open(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  return ExclusiveFile(reinterpret_cast<intptr_t>(h));
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  }
  return *this;
}

ExclusiveFile::~ExclusiveFile() { Close(); }

std::optional<uint64_t> ExclusiveFile::Size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(AsHandle(handle_), &size) || size.QuadPart < 0) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

bool ExclusiveFile::ReadAll(uint8_t* buffer, size_t size) {
  if (handle_ == reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)) return false;
  return ReadExactly(AsHandle(handle_), buffer, size);
}

bool ExclusiveFile::Close() {
  HANDLE h = AsHandle(handle_);
  if (h == INVALID_HANDLE_VALUE) return true;
  handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  return CloseHandle(h) != FALSE;
}

bool ReplaceFileContents(const std::string& path, const uint8_t* data, size_t size) {
  // The existing file must be one we may write and that nobody holds open, as when it was
  // rewritten in place; it is only opened here, never truncated.
  {
    ScopedHandle target(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target.Valid() && GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    if (!target.Close()) return false;
  }

  // A new file beside the target, so that the rename stays on one volume. The name is kept
  // short: the target's path may already be close to MAX_PATH.
  const std::string folder = FolderOf(path);
  std::string temp;
  ScopedHandle file(INVALID_HANDLE_VALUE);
  const DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
  for (DWORD attempt = 0; attempt < 64 && !file.Valid(); ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "~qv%04lX.tmp",
                  static_cast<unsigned long>((seed + attempt * 7919) & 0xFFFF));
    temp = folder + name;
    HANDLE h = CreateFileA(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      file.Reset(h);
    } else if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
      return false;
    }
  }
  if (!file.Valid()) return false;

  bool ok = WriteExactly(file.Get(), data, size) && FlushFileBuffers(file.Get());
  // Read back what went to disk, a piece at a time, and compare it with what was meant.
  ok = ok && SetFilePointer(file.Get(), 0, nullptr, FILE_BEGIN) == 0;
  std::vector<uint8_t> back(std::min(size, READ_BACK_CHUNK));
  for (size_t at = 0; ok && at < size; at += back.size()) {
    const size_t n = std::min(back.size(), size - at);
    ok = ReadExactly(file.Get(), back.data(), n) && std::memcmp(back.data(), data + at, n) == 0;
  }
  ok = file.Close() && ok;
  ok = ok &&
       MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileA(temp.c_str());
  return ok;
}

}  // namespace platform
