// Importing a BMP file through the file layer, opened as the dialog opens it.
#include <new>
#include <utility>
#include <vector>

#include "bitmap/bitmap_import.h"
#include "platform/file_io.h"

namespace {

// Stores the reason only when the caller passed a non-null `why`, and returns the empty optional
// so a check can refuse in one statement.
std::optional<PackedFrame> Refuse(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return std::nullopt;
}

}  // namespace

std::optional<PackedFrame> ImportBitmap(const std::string& path, std::string* why) {
  try {
    auto file = platform::ExclusiveFile::Open(path, why);
    if (!file) return std::nullopt;
    auto size = file->Size();
    if (!size) return Refuse(why, "its length cannot be found");
    // Checked before the buffer is sized from it: exactly 64 MiB (67108864 bytes) still passes,
    // one byte more is refused unread.
    if (*size > BITMAP_MAX_FILE_SIZE)
      return Refuse(why, "too large for a 64 x 48 BMP (" + std::to_string(*size) + " bytes)");
    std::vector<uint8_t> bytes(static_cast<size_t>(*size));
    if (!file->ReadAll(bytes.data(), bytes.size(), why)) return std::nullopt;
    // A failed close refuses the import even though all the bytes were already read.
    if (!file->Close()) return Refuse(why, "cannot be closed");
    return ParseBitmap(bytes, why);
  } catch (const std::bad_alloc&) {
    // Turns a failed allocation, such as that of the file-sized buffer, into an ordinary refusal;
    // other exceptions still reach the caller.
    return Refuse(why, "not enough memory to read it");
  }
}
