// Whole-file operations the core needs: an existing file opened for reading and writing and
// shared with nobody, and the replacement of a file's whole content in one step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// An existing file opened for both reading and writing and shared with nobody, so that a
// missing file, a read-only file and a file another process holds open all fail to open.
// The handle is closed when the object goes, on every way out.
class ExclusiveFile {
 public:
  static std::optional<ExclusiveFile> Open(const std::string& path);

  ExclusiveFile(ExclusiveFile&& other) noexcept;
  ExclusiveFile& operator=(ExclusiveFile&& other) noexcept;
  ExclusiveFile(const ExclusiveFile&) = delete;
  ExclusiveFile& operator=(const ExclusiveFile&) = delete;
  ~ExclusiveFile();

  // The file's length, as a 64-bit value.
  std::optional<uint64_t> Size() const;
  // Reads exactly `size` bytes from the start of the file into `buffer`.
  bool ReadAll(uint8_t* buffer, size_t size);
  // Closes the file now and reports whether the close succeeded.
  bool Close();

 private:
  explicit ExclusiveFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;
};

// Replaces the content of the file at `path` with `size` bytes, so that the file is at any
// moment either wholly the old content or wholly the new one. The bytes go to a new file in
// the same folder, shared with nobody, are flushed to disk, read back and compared, and only
// then take the old file's place in one rename. On failure the old file is untouched and the
// temporary file is removed. Fails when the existing file cannot be opened for writing
// (read-only, or held open by another process).
bool ReplaceFileContents(const std::string& path, const uint8_t* data, size_t size);

}  // namespace platform
