// The firmware resource file "resource.bin" of release 100.100.105, as bytes in memory:
// accepted only by its exact length and version text (its file is loaded and saved whole
// by files/firmware_file.h).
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

// Accepts `bytes` as an image when they are the accepted release; the checks of a load
// without the file.
Result<FirmwareImage> ParseFirmware(std::vector<uint8_t> bytes, std::string path);

// The refusal of a file of `size` bytes, in words.
std::string WrongLengthText(uint64_t size);

// Text as it stands in a file, with control bytes shown as escapes (\r, \n, \xNN).
std::string PrintableText(const uint8_t* bytes, size_t count);
