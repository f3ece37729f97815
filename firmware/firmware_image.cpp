// Loading and saving of the firmware image.
#include "firmware/firmware_image.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

#include "platform/file_io.h"

namespace {

void Say(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

std::string WrongLength(uint64_t size) {
  return "wrong length: " + std::to_string(size) + " bytes, the accepted release has " +
         std::to_string(FIRMWARE_SIZE);
}

}  // namespace

std::string PrintableText(const uint8_t* bytes, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = bytes[i];
    if (c == '\r') {
      s += "\\r";
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '\\') {
      s += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
  }
  return s;
}

std::optional<FirmwareImage> ParseFirmware(std::vector<uint8_t> bytes, std::string path,
                                           std::string* why) {
  if (bytes.size() != FIRMWARE_SIZE) {
    Say(why, WrongLength(bytes.size()));
    return std::nullopt;
  }
  // Compared as 62 raw bytes, not as a string: nothing from byte 62 on is examined.
  if (!std::equal(FIRMWARE_SIGNATURE.begin(), FIRMWARE_SIGNATURE.end(), bytes.begin(),
                  [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; })) {
    const auto* expected = reinterpret_cast<const uint8_t*>(FIRMWARE_SIGNATURE.data());
    Say(why, "wrong version text: \"" + PrintableText(bytes.data(), FIRMWARE_SIGNATURE.size()) +
                 "\", the accepted release begins \"" +
                 PrintableText(expected, FIRMWARE_SIGNATURE.size()) + "\"");
    return std::nullopt;
  }
  return FirmwareImage{std::move(bytes), std::move(path)};
}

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
      Say(why, WrongLength(*size));
      return std::nullopt;
    }
    std::vector<uint8_t> bytes(FIRMWARE_SIZE);
    if (!file->ReadAll(bytes.data(), bytes.size(), why)) return std::nullopt;
    auto image = ParseFirmware(std::move(bytes), path, why);
    if (!image) return std::nullopt;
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
      Say(why, WrongLength(file->Size()));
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
