// Loading and saving of the firmware image.
#include "firmware/firmware_image.h"

#include <algorithm>
#include <utility>

#include "platform/file_io.h"

std::optional<FirmwareImage> ParseFirmware(std::vector<uint8_t> bytes, std::string path) {
  if (bytes.size() != FIRMWARE_SIZE) return std::nullopt;
  // Compared as 62 raw bytes, not as a string: nothing from byte 62 on is examined.
  if (!std::equal(FIRMWARE_SIGNATURE.begin(), FIRMWARE_SIGNATURE.end(), bytes.begin(),
                  [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
    return std::nullopt;
  return FirmwareImage{std::move(bytes), std::move(path)};
}

std::optional<FirmwareImage> LoadFirmware(const std::string& path) {
  auto file = platform::ExclusiveFile::Open(path);
  if (!file) return std::nullopt;
  // The length is taken as 64 bits and checked before anything is read, so a file of
  // 4 GiB + FIRMWARE_SIZE is refused rather than read as its low 32 bits.
  auto size = file->Size();
  if (!size || *size != FIRMWARE_SIZE) return std::nullopt;
  std::vector<uint8_t> bytes(FIRMWARE_SIZE);
  if (!file->ReadAll(bytes.data(), bytes.size())) return std::nullopt;
  if (!file->Close()) return std::nullopt;
  return ParseFirmware(std::move(bytes), path);
}

bool SaveFirmware(const FirmwareImage& image) {
  if (image.bytes.size() != FIRMWARE_SIZE) return false;
  return platform::ReplaceFileContents(image.path, image.bytes.data(), image.bytes.size());
}
