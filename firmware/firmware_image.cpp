// The checks that accept a firmware image, on bytes in memory.
#include "firmware/firmware_image.h"

#include <algorithm>
#include <cstdio>
#include <utility>

// Accepts or refuses an image held in memory by its length, then by its leading bytes, and moves
// an accepted buffer into the result. The length must be tested first, since the signature
// comparison has no bound of its own on the buffer. A refusal's text is built by two helpers, and
// the bytes found pass through escaping so that even binary content prints on one line.
std::string WrongLengthText(uint64_t size) {
  return "wrong length: " + std::to_string(size) + " bytes, the accepted release has " +
         std::to_string(FIRMWARE_SIZE);
}

std::string PrintableText(const uint8_t* bytes, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = bytes[i];
    if (c == '\r') {
      s += "\\r";
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '\\') {
      // Doubled so that a backslash already in the file cannot be taken for the start of an escape
      // written here.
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

Result<FirmwareImage> ParseFirmware(std::vector<uint8_t> bytes, std::string path) {
  if (bytes.size() != FIRMWARE_SIZE) {
    return Refuse(WrongLengthText(bytes.size()));
  }
  // Compared as 62 raw bytes, not as a string: nothing from byte 62 on is examined.
  if (!std::equal(FIRMWARE_SIGNATURE.begin(), FIRMWARE_SIGNATURE.end(), bytes.begin(),
                  [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; })) {
    const auto* expected = reinterpret_cast<const uint8_t*>(FIRMWARE_SIGNATURE.data());
    return Refuse("wrong version text: \"" +
                  PrintableText(bytes.data(), FIRMWARE_SIGNATURE.size()) +
                  "\", the accepted release begins \"" +
                  PrintableText(expected, FIRMWARE_SIGNATURE.size()) + "\"");
  }
  return FirmwareImage{std::move(bytes), std::move(path)};
}
