// Loading and saving of the firmware image through the file layer.
#include <new>
#include <utility>

#include "firmware/firmware_image.h"
#include "platform/file_io.h"

namespace {

// Carries a firmware image between disk and memory. Both loaders refuse a file by its length
// before allocating or reading, then hand the bytes to ParseFirmware to accept or refuse their
// content. The exclusive loader can leave its open handle with the caller, and the save takes such
// a handle as `held`. A failure comes back as an empty optional or false, and a std::bad_alloc is
// turned into the same kind of refusal.
void Say(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

}  // namespace

std::optional<FirmwareImage> LoadFirmware(const std::string& path, std::string* why,
                                          platform::ExclusiveFile* keepOpen) {
  try {
    auto file = platform::ExclusiveFile::Open(path, why);
    if (!file) return std::nullopt;
    // The length is taken as 64 bits and checked before anything is read, so a file of
    // 4 GiB + FIRMWARE_SIZE is refused rather than read as its low 32 bits.
    auto size = file->Size();
    if (!size) {
      Say(why, "its length cannot be found");
      return std::nullopt;
    }
    if (*size != FIRMWARE_SIZE) {
      Say(why, WrongLengthText(*size));
      return std::nullopt;
    }
    std::vector<uint8_t> bytes(FIRMWARE_SIZE);
    if (!file->ReadAll(bytes.data(), bytes.size(), why)) return std::nullopt;
    auto image = ParseFirmware(std::move(bytes), path, why);
    if (!image) return std::nullopt;
    // The handle is moved out after the image has parsed, so a refusal leaves `*keepOpen` as the
    // caller had it. With no keeper the close is checked, and a failed close refuses an image
    // already read.
    if (keepOpen) {
      *keepOpen = std::move(*file);
    } else if (!file->Close()) {
      Say(why, "cannot be closed");
      return std::nullopt;
    }
    return image;
  } catch (const std::bad_alloc&) {
    Say(why, "not enough memory to read it");
    return std::nullopt;
  }
}

std::optional<FirmwareImage> ReadFirmware(const std::string& path, std::string* why) {
  try {
    auto file = platform::ReadOnlyFile::Open(path, why);
    if (!file) return std::nullopt;
    if (file->Size() != FIRMWARE_SIZE) {
      Say(why, WrongLengthText(file->Size()));
      return std::nullopt;
    }
    std::vector<uint8_t> bytes(FIRMWARE_SIZE);
    if (!file->ReadAll(bytes.data(), bytes.size(), why)) return std::nullopt;
    return ParseFirmware(std::move(bytes), path, why);
  } catch (const std::bad_alloc&) {
    Say(why, "not enough memory to read it");
    return std::nullopt;
  }
}

bool SaveFirmware(const FirmwareImage& image, std::string* why, platform::ExclusiveFile* held) {
  // Checked before the file layer is called: an image of another length would leave a file that
  // both loaders refuse.
  if (image.bytes.size() != FIRMWARE_SIZE) {
    Say(why, "the image in memory is not of the accepted length");
    return false;
  }
  try {
    return platform::ReplaceFileContents(image.path, image.bytes.data(), image.bytes.size(), why,
                                         held);
  } catch (const std::bad_alloc&) {
    Say(why, "not enough memory to save it");
    return false;
  }
}
