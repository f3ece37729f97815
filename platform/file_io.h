// Whole-file operations the core needs: an existing file opened for reading and writing and
// shared with nobody, a file read for reading only, and the replacement of a file's whole
// content in one step.
//
// Each operation that can fail returns a Result: on failure it carries the cause in words,
// for the command line to show. The dialog shows its fixed text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace platform {

struct OutputRecord;
struct WriteTerms;

// An existing regular file opened for both reading and writing and shared with nobody, so
// that a missing file, a read-only file and a file another process holds open all fail to
// open. The handle is closed when the object goes, on every way out.
class ExclusiveFile {
 public:
  static Result<ExclusiveFile> Open(const std::string& path);

  // A file that is not open, to be given one by a move.
  ExclusiveFile() : handle_(-1) {}  // -1 is INVALID_HANDLE_VALUE on Win32 too
  ExclusiveFile(ExclusiveFile&& other) noexcept;
  ExclusiveFile& operator=(ExclusiveFile&& other) noexcept;
  ExclusiveFile(const ExclusiveFile&) = delete;
  ExclusiveFile& operator=(const ExclusiveFile&) = delete;
  ~ExclusiveFile();

  // The file's length, as a 64-bit value.
  std::optional<uint64_t> Size() const;
  // Reads exactly `size` bytes from the start of the file into `buffer`.
  Result<> ReadAll(uint8_t* buffer, size_t size);
  // Closes the file now and reports whether the close succeeded.
  bool Close();
  bool IsOpen() const;

 private:
  friend Result<> ReplaceFileContents(const std::string&, const uint8_t*, size_t, ExclusiveFile*);
  friend Result<> CheckWrite(const std::string&, const WriteTerms&);
  friend Result<> WriteWholeFile(OutputRecord&, const std::string&, const uint8_t*, size_t,
                                 const WriteTerms&);
  explicit ExclusiveFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;
};

// An existing regular file opened for reading only and shared with everyone: it never keeps
// another program, or a save, from the file.
class ReadOnlyFile {
 public:
  static Result<ReadOnlyFile> Open(const std::string& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // The length the file had when it was opened.
  uint64_t Size() const { return size_; }
  // Reads the whole file, Size() bytes, into `buffer`. Fails, saying so, when the file
  // changed while it was read (another length, or written meanwhile).
  Result<> ReadAll(uint8_t* buffer, size_t size);
  // Reads up to `size` bytes from `offset` into `buffer`, as a decoder reading a file as a
  // stream asks: fewer only where the file ends. Gives how many were read.
  Result<size_t> ReadAt(uint64_t offset, uint8_t* buffer, size_t size);
  // Whether the file still has the length and the write time it had when it was opened: a
  // reader of parts asks once it is done.
  Result<> Unchanged() const;

 private:
  ReadOnlyFile(intptr_t handle, uint64_t size, uint64_t stamp)
      : handle_(handle), size_(size), stamp_(stamp) {}
  intptr_t handle_;
  uint64_t size_;
  uint64_t stamp_;  // when the file was last written, as the system records it
};

// Replaces the content of the file at `path` with `size` bytes, so that the file is at any
// moment either wholly the old content or wholly the new one. The bytes go to a new file in
// the same folder, shared with nobody, given the old file's owner, group, mode and extended
// attributes (POSIX) or attributes (Windows), flushed to disk, read back and compared, and
// only then take the old file's place in one rename. On failure the old file is untouched and the
// temporary file is removed. Refused: a target that cannot be opened for writing (read-only, or
// held open by another process), a link, and a file with more than one name (hard links), whose
// other names would keep the old content.
//
// `held`, when given, is the target as it was opened exclusively at load: its lock is kept
// to the rename, and the save is refused if the path no longer names that same file.
Result<> ReplaceFileContents(const std::string& path, const uint8_t* data, size_t size,
                             ExclusiveFile* held = nullptr);

// Writes a file that the tool makes (a picture to look at, a sample), through a new file in
// the same folder renamed over the name: a link at that name is replaced, never followed,
// and the name shows either its old file or the whole new one; a name that was free is
// taken only if it still is. A folder, a device or a pipe at that name is refused. Unlike a
// save it is neither flushed to disk nor read back, on either platform: these are files to
// look at, made again at will, and a flush apiece made an export of eighteen files slow.
Result<> WriteNewFile(const std::string& path, const uint8_t* data, size_t size);

// Whether ReplaceFileContents would be allowed on `path` now, found without opening the file
// for writing or locking it; a refusal says what stands in the way.
Result<> CanReplace(const std::string& path);

// Whether anything stands at `path` (a link is not followed).
bool Exists(const std::string& path);

// For a signal handler: if a save is under way, removes its temporary file and reports
// SAVE_ABANDONED (the target is as it was); SAVE_COMMITTED once its rename is done;
// SAVE_NONE otherwise. Async-signal-safe.
enum SaveProgress { SAVE_NONE, SAVE_ABANDONED, SAVE_COMMITTED };
SaveProgress AbandonSave();

#ifdef _WIN32
// From here on the paths given are UTF-8 (the command line's, converted from the UTF-16 the
// system gives it), not in the system's code page (the dialog's, as its pickers give them).
void TakePathsAsUtf8();
#endif

}  // namespace platform
