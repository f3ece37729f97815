// Importing a BMP file through the file layer, opened as the dialog opens it.
#include "files/bitmap_file.h"

#include <new>
#include <utility>
#include <vector>

#include "platform/file_io.h"

Result<PackedFrame> ImportBitmap(const std::string& path) {
  try {
    auto file = platform::ExclusiveFile::Open(path);
    if (!file) return file.refusal();
    auto size = file->Size();
    if (!size) return Refuse("its length cannot be found");
    if (*size > BITMAP_MAX_FILE_SIZE)
      return Refuse("too large for a 64 x 48 BMP (" + std::to_string(*size) + " bytes)");
    std::vector<uint8_t> bytes(static_cast<size_t>(*size));
    if (auto read = file->ReadAll(bytes.data(), bytes.size()); !read) return read.refusal();
    if (!file->Close()) return Refuse("cannot be closed");
    return ParseBitmap(bytes);
  } catch (const std::bad_alloc&) {
    return Refuse("not enough memory to read it");
  }
}
