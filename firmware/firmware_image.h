// The firmware resource file "resource.bin" of release 100.100.105: loaded whole, accepted
// only by its exact length and version text, and written back whole over the same path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

inline constexpr size_t FIRMWARE_SIZE = 3294102;  // 0x324396
// The release accepted, as the tools name it.
inline constexpr const char* FIRMWARE_RELEASE = "100.100.105";

// The file begins with these 62 bytes, no terminator.
inline constexpr std::string_view FIRMWARE_SIGNATURE =
    "Product Version: 100.100.105\r\nComponent Version: 002.511.100\r\n";
static_assert(FIRMWARE_SIGNATURE.size() == 62);

struct FirmwareImage {
  std::vector<uint8_t> bytes;  // exactly FIRMWARE_SIZE
  std::string path;            // where it was loaded from, and where it is saved
};

namespace platform {
class ExclusiveFile;
}

// Accepts `bytes` as an image when they are the accepted release; the checks of a load
// without the file.
Result<FirmwareImage> ParseFirmware(std::vector<uint8_t> bytes, std::string path);

// Opens the existing file for reading and writing, shared with nobody, checks its length
// before reading it, reads it whole, closes it and checks the version text. Lack of memory
// fails like any other refusal.
//
// With `keepOpen`, the file is not closed but handed there, still shared with nobody, so
// that nobody can change it before SaveFirmware is given it back.
Result<FirmwareImage> LoadFirmware(const std::string& path,
                                   platform::ExclusiveFile* keepOpen = nullptr);

// Reads the file for inspection only: for reading, shared with everyone, so that it never
// keeps a save from the file. The same checks as a load.
Result<FirmwareImage> ReadFirmware(const std::string& path);

// Replaces the file at image.path with the image's bytes in one step; on failure the file on
// disk is as it was. The image is never changed. `held` is the file as LoadFirmware kept it
// open: the save is then refused if the path no longer names that file.
Result<> SaveFirmware(const FirmwareImage& image, platform::ExclusiveFile* held = nullptr);

// The refusal of a file of `size` bytes, in words.
std::string WrongLengthText(uint64_t size);

// Text as it stands in a file, with control bytes shown as escapes (\r, \n, \xNN).
std::string PrintableText(const uint8_t* bytes, size_t count);
