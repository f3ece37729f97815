// The file layer on Win32: CreateFileW with share mode 0, a single ReadFile/WriteFile, and
// MoveFileExW for the one-step replacement; the dialog's paths in the system's code page, the
// command line's in UTF-8.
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
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_io_testing.h"
#include "platform/file_write_posix.h"

namespace platform {
namespace {

// Replaces a file by writing a new one beside it and renaming that over it, so a failed save
// leaves the old file standing. ReplaceFileContents checks the target and notes its identity, has
// a TemporaryFile written, flushed and read back, looks at the identity again and then renames.
// WriteNewFile goes the same way without the flush, the read-back and the identity checks.
// ExclusiveFile shuts other programs out while it is open; ReadOnlyFile lets them in and compares
// size and write time to notice a change.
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
  // The handle is forgotten even if CloseHandle fails, so the destructor cannot close the same
  // value twice and hit a handle the system has since given out again.
  bool Close() {
    if (!Valid()) return true;
    BOOL ok = CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok != FALSE;
  }

 private:
  HANDLE h_;
};

// How the paths given are encoded: the dialog's in the system's code page, as its file
// pickers give them, the command line's in UTF-8 (TakePathsAsUtf8).
UINT g_pathCodePage = CP_ACP;

std::wstring Wide(const std::string& text) {
  const int n = MultiByteToWideChar(g_pathCodePage, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(n, 0)), L'\0');
  if (n > 0)
    MultiByteToWideChar(g_pathCodePage, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        n);
  return wide;
}

std::string Utf8(const wchar_t* text, int size) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(std::max(n, 0)), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, size, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

// The system's words for an error code, in UTF-8 (the dialog shows none of them).
std::string ErrorText(DWORD error) {
  wchar_t text[256] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, 256, nullptr);
  while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L'.')) --n;
  if (n == 0) return "error " + std::to_string(error);
  return Utf8(text, static_cast<int>(n));
}

// Call it straight after the failure, since a later Win32 call may overwrite the code.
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
  // Access can be denied for other reasons, so the attribute must have been seen.
  // INVALID_FILE_ATTRIBUTES has all its bits set and would pass for read-only if it were not ruled
  // out first.
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY))
    return "the file is read-only";
  return "cannot be opened: " + ErrorText(error);
}

std::string FolderWithSeparator(const std::string& path) {
  size_t cut = path.find_last_of("\\/:");
  if (cut == std::string::npos) return std::string();
  // Keep the separator, and the colon of a drive-relative "C:name".
  return path.substr(0, cut + 1);
}

// WriteFile takes a DWORD count, so a larger size is turned down instead of being cut by the cast.
// A short write is no error to the system, so a code is set for LastErrorText to find.
bool WriteExactly(HANDLE h, const uint8_t* data, size_t size) {
  DWORD written = 0;
  if (size > MAXDWORD) return false;
  if (!WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr)) return false;
  if (written != size) SetLastError(ERROR_HANDLE_DISK_FULL);
  return written == size;
}

// Reads from the handle's current position. A short read counts as failure and is marked
// ERROR_HANDLE_EOF, by which ReadOnlyFile::ReadAll tells a shrunken file from a read error.
bool ReadExactly(HANDLE h, uint8_t* buffer, size_t size) {
  DWORD read = 0;
  if (size > MAXDWORD) return false;
  if (!ReadFile(h, buffer, static_cast<DWORD>(size), &read, nullptr)) return false;
  if (read != size) SetLastError(ERROR_HANDLE_EOF);
  return read == size;
}

struct HandleIdentity {
  DWORD volume = 0, high = 0, low = 0, links = 0;
  bool operator==(const HandleIdentity& o) const {
    return volume == o.volume && high == o.high && low == o.low;
  }
};

bool IdentityOf(HANDLE h, HandleIdentity& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, info.nNumberOfLinks};
  return true;
}

// The identity of the file at `path`, looked at without keeping anybody out.
bool IdentityAt(const std::string& path, HandleIdentity& id) {
  ScopedHandle h(CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return h.Valid() && IdentityOf(h.Get(), id);
}

bool IsTemporaryName(const wchar_t* name) {
  if (std::wcslen(name) != 11 || std::wcsncmp(name, L"~qv", 3) != 0 ||
      std::wcscmp(name + 7, L".tmp") != 0)
    return false;
  for (int i = 3; i < 7; ++i)
    if (!std::iswxdigit(name[i])) return false;
  return true;
}

// Deletes the temporary files in the folder that no live process holds open: a writer
// keeps its own open with share mode 0, so deleting it fails.
void RemoveStaleTemporaries(const std::string& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Wide(folder + "~qv*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsTemporaryName(found.cFileName))
      DeleteFileW((Wide(folder) + found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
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
    if (created_ && !committed_) DeleteFileW(Wide(path_).c_str());
  }

  Result<> Create(const std::string& folder) {
    // The name is kept short: the target's path may already be close to MAX_PATH.
    const DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (DWORD attempt = 0; attempt < 64; ++attempt) {
      char name[16];
      std::snprintf(name, sizeof name, "~qv%04lX.tmp",
                    static_cast<unsigned long>((seed + attempt * 7919) & 0xFFFF));
      path_ = folder + name;
      HANDLE h = CreateFileW(Wide(path_).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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

  // Writes the bytes, flushes them to disk, reads them back and compares, then closes (unless
  // `close` is false).
  Result<> WriteAndVerify(const uint8_t* data, size_t size, bool close = true) {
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
    if (close && !file_.Close()) {
      return Refuse("closing the new file failed: " + LastErrorText());
    }
    return {};
  }

  // Writes the bytes and closes the file (unless `close` is false), neither flushed nor read
  // back.
  Result<> WriteAndClose(const uint8_t* data, size_t size, bool close = true) {
    if (!WriteExactly(file_.Get(), data, size)) {
      return Refuse("writing the new file failed: " + LastErrorText());
    }
    if (close && !file_.Close()) {
      return Refuse("closing the new file failed: " + LastErrorText());
    }
    return {};
  }

  HANDLE Handle() const { return file_.Get(); }
  const std::string& Path() const { return path_; }
  Result<> CloseFile() {
    if (!file_.Close()) return Refuse("closing the new file failed: " + LastErrorText());
    return {};
  }

  Result<> SetAttributes(DWORD attributes) {
    if (SetFileAttributesW(Wide(path_).c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL))
      return {};
    return Refuse("the new file's attributes cannot be set: " + LastErrorText());
  }

  // Gives the file the name `target`: over what stands there when `replace`, else only if
  // the name is still free, so that a file another program made meanwhile is never lost.
  Result<> Commit(const std::string& target, bool replace = true) {
    if (testing::beforeRenameHook) testing::beforeRenameHook(path_, target);
    if (!MoveFileExW(Wide(path_).c_str(), Wide(target).c_str(),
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
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return Refuse(OpenFailure(error, GetFileAttributesW(Wide(path).c_str())));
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
  // Clearing the member first makes a second Close, or the destructor after it, find nothing to
  // do.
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
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ,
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
  // From the start, whatever a read in parts (ReadAt) left the file's position at.
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) {
    return Refuse("cannot be read: " + LastErrorText());
  }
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

// Returns the number of bytes read, which is less than `size` at the end of the file. With 100
// bytes in the file, 20 asked for at offset 90 gives 10: after the first pass 90 + 10 is no longer
// below 100. Changes are not looked for here; Unchanged does that.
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
      // With an offset in OVERLAPPED, reading at the end fails with this code. As the loop stays
      // below the size seen at Open, it means the file has shrunk, and the bytes so far are
      // returned.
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
  HandleIdentity heldId;
  const bool haveHeld = held && held->IsOpen() && IdentityOf(AsHandle(held->handle_), heldId);
  if (held) held->Close();

  // The existing file must be one we may write and that nobody holds open, as when it was
  // rewritten in place; it is only opened here, never truncated.
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  HandleIdentity id;
  bool exists = false;
  {
    ScopedHandle target(CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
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
  const std::string folder = FolderWithSeparator(path);
  RemoveStaleTemporaries(folder);
  TemporaryFile temp;
  if (auto r = temp.Create(folder); !r) return r;
  if (auto r = temp.WriteAndVerify(data, size); !r) return r;
  if (exists) {
    if (auto r = temp.SetAttributes(attributes & KEPT_ATTRIBUTES); !r) return r;
  }
  HandleIdentity now;
  if (exists && (!IdentityAt(path, now) || !(now == id))) {
    return Refuse("the file changed on disk since it was read");
  }
  return temp.Commit(path);
}

Result<> WriteNewFile(const std::string& path, const uint8_t* data, size_t size) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Refuse("something other than a file stands at that name (a folder)");
  }
  const bool free = attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND;
  const std::string folder = FolderWithSeparator(path);
  RemoveStaleTemporaries(folder);
  TemporaryFile temp;
  if (auto r = temp.Create(folder); !r) return r;
  if (auto r = temp.WriteAndClose(data, size); !r) return r;
  return temp.Commit(path, !free);
}

Result<> CanReplace(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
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
  HandleIdentity id;
  if (IdentityAt(path, id) && id.links > 1) {
    return Refuse("the file has " + std::to_string(id.links) + " names (hard links)");
  }
  return {};
}

namespace {

// Whether the system takes `path` for a device whatever its folder holds: a reserved name
// (CON, NUL, AUX, PRN, COM1, LPT1 ...) with an extension, dots or spaces after it too, in any
// folder ("CON.png", "lpt1.gif ", "Z:\\pics\\nul.txt"), or a device asked for by \\.\.
bool NamesDevice(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return false;
  wchar_t full[MAX_PATH];
  const DWORD n = GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr);
  return n >= 4 && n < MAX_PATH && full[0] == L'\\' && full[1] == L'\\' && full[2] == L'.' &&
         full[3] == L'\\' && _wcsnicmp(full + 4, L"pipe\\", 5) != 0;
}

}  // namespace

bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES || NamesDevice(path);
}

// The command line's writes (file_write_posix.h): several files a run, each through a new
// file beside it, with a console's Ctrl+C, Ctrl+Break and close for the signals.

void TakePathsAsUtf8() { g_pathCodePage = CP_UTF8; }

namespace {

// Held for each step the console's handler must not cut in two, and by the handler itself.
CRITICAL_SECTION& EndingLock() {
  static CRITICAL_SECTION* lock = [] {
    static CRITICAL_SECTION made;
    InitializeCriticalSection(&made);
    return &made;
  }();
  return *lock;
}

// The write under way, for AbandonSave: its record, its temporary file while open, and the
// file's name once it is closed and before its rename. Changed only under EndingLock.
OutputRecord* g_record = nullptr;
HANDLE g_writing = INVALID_HANDLE_VALUE;
std::wstring g_writingPath;

std::wstring Lower(std::wstring text) {
  if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// The path of the file or folder an open handle is, as the system resolves it (links
// followed), in lower case: names on Windows are one whatever their case.
std::string ResolvedPath(HANDLE h) {
  wchar_t buffer[32768];
  const DWORD n = GetFinalPathNameByHandleW(h, buffer, 32768, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= 32768) return {};
  const std::wstring lower = Lower(std::wstring(buffer, n));
  return Utf8(lower.data(), static_cast<int>(lower.size()));
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Opens what stands at `path` for its attributes only, a link itself rather than its
// target, a folder too.
HANDLE OpenToExamine(const std::string& path) {
  return CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The checks a write makes before it writes, on the name as it stands now.
Result<> Preflight(const std::string& path, const WriteTerms& terms, bool held) {
  if (path.empty()) return Refuse("an empty name");
  const Standing at = WhatStandsAt(path);
  const bool exists = at.kind != Standing::NOTHING;
  if (exists && terms.freeAtStart) {
    return Refuse("created by another program meanwhile; left as it is");
  }
  if (!exists && terms.mustExist) {
    return Refuse("the file changed on disk since it was read: it is no longer there");
  }
  if (exists && terms.kind == OutputKind::FIRMWARE) {
    if (at.kind == Standing::LINK)
      return Refuse("it is a symbolic link; name the file it leads to instead");
    if (at.kind != Standing::FILE) return Refuse("not a regular file");
    if (at.names > 1)
      return Refuse("the file has " + std::to_string(at.names) +
                    " names (hard links), and the others would keep the old content; copy it "
                    "to a file of its own first");
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      return Refuse("the file is read-only");
    if (!held) {
      // Opened as a save opens it, shared with nobody, and closed again at once.
      ScopedHandle probe(CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!probe.Valid()) return Refuse(OpenFailure(GetLastError(), attributes));
    }
  }
  if (exists && terms.kind != OutputKind::FIRMWARE && at.kind != Standing::FILE &&
      at.kind != Standing::LINK) {
    return Refuse("something other than a file stands at that name (a folder, a device or a pipe)");
  }
  const std::string folder = FolderOf(path);
  const DWORD folderAttributes = GetFileAttributesW(Wide(folder).c_str());
  if (folderAttributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (terms.makeFolder && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
      if (!IsFolder(FolderOf(folder)))
        return Refuse("its folder cannot be made: " + ErrorText(error));
      return {};
    }
    return Refuse("the folder cannot take a new file: " + ErrorText(error));
  }
  if (!(folderAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Refuse("its folder is a file, not a folder");
  }
  return {};
}

}  // namespace

BlockedSignals::BlockedSignals() { EnterCriticalSection(&EndingLock()); }
BlockedSignals::~BlockedSignals() { LeaveCriticalSection(&EndingLock()); }

// The console's handler holds EndingLock when it asks: the write under way is between two
// steps. A temporary file still open is marked to go when the process ends (which closes
// it); one closed and not yet renamed goes now.
SaveProgress AbandonSave() {
  if (!g_record) return SAVE_NONE;
  if (g_record->state == OUTPUT_WRITTEN) return SAVE_COMMITTED;
  if (g_record->state != OUTPUT_WRITING) return SAVE_NONE;
  if (g_writing != INVALID_HANDLE_VALUE) {
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(g_writing, FileDispositionInfo, &gone, sizeof gone);
  } else if (!g_writingPath.empty()) {
    DeleteFileW(g_writingPath.c_str());
  }
  g_record->state = OUTPUT_PENDING;
  return SAVE_ABANDONED;
}

Result<> CheckWrite(const std::string& path, const WriteTerms& terms) {
  return Preflight(path, terms, terms.held && terms.held->IsOpen());
}

Result<> WriteWholeFile(OutputRecord& record, const std::string& path, const uint8_t* data,
                        size_t size, const WriteTerms& terms) {
  const bool held = terms.held && terms.held->IsOpen();
  if (auto r = Preflight(path, terms, held); !r) return r.refusal();
  const Standing at = WhatStandsAt(path);
  const bool exists = at.kind != Standing::NOTHING;
  // The file it replaces, as it is now; a firmware held since it was loaded must still be
  // the file at the name.
  HandleIdentity id;
  const bool known = exists && IdentityAt(path, id);
  if (held) {
    HandleIdentity heldId;
    if (!IdentityOf(AsHandle(terms.held->handle_), heldId) || !known || !(heldId == id))
      return Refuse("the file changed on disk since it was read");
  }
  // The attributes the new file takes: the old file's, or `like`'s for a kept original.
  const std::string& from = terms.like.empty() ? path : terms.like;
  const DWORD fromAttributes = GetFileAttributesW(Wide(from).c_str());
  const DWORD attributes =
      fromAttributes == INVALID_FILE_ATTRIBUTES ? 0 : fromAttributes & KEPT_ATTRIBUTES;

  const std::string folder = FolderOf(path);
  if (terms.makeFolder && !CreateDirectoryW(Wide(folder).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return Refuse("its folder cannot be made: " + LastErrorText());
  }
  const std::string within = FolderWithSeparator(path);
  if (terms.sweep) RemoveStaleTemporaries(within);
  TemporaryFile temp;
  if (auto r = temp.Create(within); !r) return r;
  {
    BlockedSignals blocked;
    std::snprintf(record.temporary, sizeof record.temporary, "%s", temp.Path().c_str());
    g_record = &record;
    g_writing = temp.Handle();
    g_writingPath = Wide(temp.Path());
    record.state = OUTPUT_WRITING;
  }
  // However this ends, the write under way is no longer this one's.
  struct Done {
    OutputRecord& record;
    ~Done() {
      BlockedSignals blocked;
      if (record.state == OUTPUT_WRITING) record.state = OUTPUT_PENDING;
      g_writing = INVALID_HANDLE_VALUE;
      g_writingPath.clear();
    }
  } done{record};
  const bool flushed = terms.kind != OutputKind::PICTURE;
  if (auto r =
          flushed ? temp.WriteAndVerify(data, size, false) : temp.WriteAndClose(data, size, false);
      !r)
    return r;
  {
    BlockedSignals blocked;
    g_writing = INVALID_HANDLE_VALUE;
    if (auto r = temp.CloseFile(); !r) return r;
  }
  if (exists || !terms.like.empty()) {
    if (auto r = temp.SetAttributes(attributes); !r) return r;
  }
  HandleIdentity now;
  if (known && (!IdentityAt(path, now) || !(now == id))) {
    return Refuse("the file changed on disk since it was read");
  }
  // A held firmware is let go just before its rename: a file open with share mode 0 can be
  // neither replaced nor renamed over.
  if (held) const_cast<ExclusiveFile*>(terms.held)->Close();
  BlockedSignals blocked;
  if (auto r = temp.Commit(path, exists && terms.kind != OutputKind::ORIGINAL); !r) return r;
  record.state = OUTPUT_WRITTEN;
  return {};
}

Standing WhatStandsAt(const std::string& path) {
  Standing standing;
  if (path.empty()) return standing;
  ScopedHandle h(OpenToExamine(path));
  if (!h.Valid()) {
    if (NamesDevice(path)) {
      standing.kind = Standing::DEVICE;
      return standing;
    }
    // A device's name (NUL, CON) opens as itself only when asked for it whole.
    ScopedHandle device(CreateFileW(Wide(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    if (device.Valid() && GetFileType(device.Get()) != FILE_TYPE_DISK)
      standing.kind =
          GetFileType(device.Get()) == FILE_TYPE_PIPE ? Standing::PIPE : Standing::DEVICE;
    return standing;
  }
  const DWORD type = GetFileType(h.Get());
  if (type == FILE_TYPE_PIPE) {
    standing.kind = Standing::PIPE;
    return standing;
  }
  if (type != FILE_TYPE_DISK) {
    standing.kind = Standing::DEVICE;
    return standing;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.Get(), &info)) return standing;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    standing.kind = Standing::LINK;
    ScopedHandle target(CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (target.Valid()) standing.linkTarget = ResolvedPath(target.Get());
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    standing.kind = Standing::FOLDER;
  } else {
    standing.kind = Standing::FILE;
    standing.names = info.nNumberOfLinks;
  }
  return standing;
}

// Nothing is mounted over a file's name on Windows: a volume's mount point is a folder.
bool MountedAt(const std::string&) { return false; }
Result<> NothingMountedAt(const std::string&) { return {}; }

void (*testing::beforeReadOpenHook)(const std::string& path) = nullptr;

Result<OwnFile> ReadFileOfItsOwn(const std::string& path, uint64_t most, Standing* what) {
  if (testing::beforeReadOpenHook) testing::beforeReadOpenHook(path);
  ScopedHandle h(CreateFileW(
      Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.Valid()) {
    const DWORD error = GetLastError();
    if (what) *what = WhatStandsAt(path);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return Refuse("there is nothing there");
    return Refuse("it cannot be opened: " + ErrorText(error));
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h.Get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(h.Get(), &info)) {
    if (what) *what = WhatStandsAt(path);
    return Refuse("it is not a file");
  }
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY) ||
      info.nNumberOfLinks != 1) {
    if (what) *what = WhatStandsAt(path);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      return Refuse("it is a symbolic link, not a file of its own");
    return Refuse(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? "it is not a file"
                                                                   : "it has several names");
  }
  OwnFile file;
  file.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  file.dev = info.dwVolumeSerialNumber;
  file.ino = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  if (file.size > most) return file;
  file.bytes.resize(static_cast<size_t>(file.size));
  const uint64_t stamp = WriteStamp(h.Get());
  if (!ReadExactly(h.Get(), file.bytes.data(), file.bytes.size())) {
    return Refuse(GetLastError() == ERROR_HANDLE_EOF
                      ? "it changed while it was read; try again once nothing writes to it"
                      : "it cannot be read: " + LastErrorText());
  }
  uint8_t extra;
  DWORD more = 0;
  BY_HANDLE_FILE_INFORMATION after;
  if (!ReadFile(h.Get(), &extra, 1, &more, nullptr) || more != 0 ||
      !GetFileInformationByHandle(h.Get(), &after) || after.nFileSizeLow != info.nFileSizeLow ||
      after.nFileSizeHigh != info.nFileSizeHigh || WriteStamp(h.Get()) != stamp ||
      after.nNumberOfLinks != 1) {
    return Refuse("it changed while it was read; try again once nothing writes to it");
  }
  return file;
}

FileIdentity IdentityOf(const std::string& path) {
  HandleIdentity id;
  if (!path.empty() && IdentityAt(path, id))
    return {FileIdentity::FILE, id.volume, (static_cast<uint64_t>(id.high) << 32) | id.low, ""};
  return NameIdentityOf(path);
}

// The name the system opens for `path`: a stream's name (NAME:stream, NAME::$DATA) taken as
// its file's, the trailing dots and spaces the system drops dropped, and a short (8.3) name of
// something there made long, so that every spelling of one name is one name.
std::wstring NameOnDisk(const std::string& path) {
  std::wstring wide = Wide(path);
  const size_t sep = wide.find_last_of(L"\\/");
  size_t last = sep == std::wstring::npos ? 0 : sep + 1;
  if (sep == std::wstring::npos && wide.size() >= 2 && wide[1] == L':') last = 2;  // "C:name"
  const size_t stream = wide.find(L':', last);
  if (stream != std::wstring::npos) wide.resize(stream);
  if (wide.empty() || wide.size() == last) return wide;
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return wide;
  full.resize(n);
  std::wstring longer(full.size() + MAX_PATH, L'\0');
  DWORD m = GetLongPathNameW(full.c_str(), longer.data(), static_cast<DWORD>(longer.size()));
  if (m >= longer.size()) {
    longer.resize(m);
    m = GetLongPathNameW(full.c_str(), longer.data(), static_cast<DWORD>(longer.size()));
  }
  if (m > 0 && m < longer.size()) {
    longer.resize(m);
    full = longer;
  }
  return full;
}

FileIdentity NameIdentityOf(const std::string& path) {
  const std::wstring name = NameOnDisk(path);
  const size_t cut = name.find_last_of(L"\\/");
  // A full name has its folder; the folder's own last separator is kept for a drive's root.
  const std::wstring folderName = cut == std::wstring::npos     ? Wide(FolderOf(path))
                                  : cut == 2 && name[1] == L':' ? name.substr(0, 3)
                                                                : name.substr(0, cut);
  ScopedHandle folder(CreateFileW(folderName.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  HandleIdentity id;
  if (folder.Valid() && IdentityOf(folder.Get(), id)) {
    const std::wstring base = Lower(cut == std::wstring::npos ? name : name.substr(cut + 1));
    return {FileIdentity::NAME, id.volume, (static_cast<uint64_t>(id.high) << 32) | id.low,
            Utf8(base.data(), static_cast<int>(base.size()))};
  }
  return {FileIdentity::TEXT, 0, 0, path};
}

std::string FolderOf(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) {
    // "C:name" is in drive C's current folder.
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2) + ".";
    return ".";
  }
  if (cut == 0) return path.substr(0, 1);                    // "\name"
  if (cut == 2 && path[1] == ':') return path.substr(0, 3);  // "C:\name"
  return path.substr(0, cut);
}

}  // namespace platform
