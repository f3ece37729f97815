// Loading and saving of the firmware image through the file layer.
#include "files/firmware_file.h"

#include <new>
#include <utility>

Result<FirmwareImage> LoadFirmware(const std::string& path, platform::ExclusiveFile* keepOpen) {
  try {
    auto file = platform::ExclusiveFile::Open(path);
    if (!file) return file.refusal();
    // The length is taken as 64 bits and checked before anything is read, so a file of
    // 4 GiB + FIRMWARE_SIZE is refused rather than read as its low 32 bits.
    auto size = file->Size();
    if (!size) return Refuse("its length cannot be found");
    if (*size != FIRMWARE_SIZE) return Refuse(WrongLengthText(*size));
    std::vector<uint8_t> bytes(FIRMWARE_SIZE);
    if (auto read = file->ReadAll(bytes.data(), bytes.size()); !read) return read.refusal();
    auto image = ParseFirmware(std::move(bytes), path);
    if (!image) return image;
    if (keepOpen) {
      *keepOpen = std::move(*file);
    } else if (!file->Close()) {
      return Refuse("cannot be closed");
    }
    return image;
  } catch (const std::bad_alloc&) {
    return Refuse("not enough memory to read it");
  }
}

Result<FirmwareImage> ReadFirmware(const std::string& path) {
  try {
    auto file = platform::ReadOnlyFile::Open(path);
    if (!file) return file.refusal();
    if (file->Size() != FIRMWARE_SIZE) return Refuse(WrongLengthText(file->Size()));
    std::vector<uint8_t> bytes(FIRMWARE_SIZE);
    if (auto read = file->ReadAll(bytes.data(), bytes.size()); !read) return read.refusal();
    return ParseFirmware(std::move(bytes), path);
  } catch (const std::bad_alloc&) {
    return Refuse("not enough memory to read it");
  }
}

Result<> SaveFirmware(const FirmwareImage& image, platform::ExclusiveFile* held) {
  if (image.bytes.size() != FIRMWARE_SIZE) {
    return Refuse("the image in memory is not of the accepted length");
  }
  try {
    return platform::ReplaceFileContents(image.path, image.bytes.data(), image.bytes.size(), held);
  } catch (const std::bad_alloc&) {
    return Refuse("not enough memory to save it");
  }
}
