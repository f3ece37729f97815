// Whether what stands at FIRMWARE.orig can be trusted as the original.
#include "tools/cli/kept_original.h"

#include "firmware/firmware_image.h"
#include "platform/file_write_posix.h"
#include "tools/cli/messages.h"

namespace cli {

Result<> OriginalStandsAlone(const std::string& path) {
  const platform::Standing at = platform::WhatStandsAt(path);
  switch (at.kind) {
    case platform::Standing::NOTHING:
      return Refuse("there is nothing there");
    case platform::Standing::FILE:
      if (at.names > 1)
        return Refuse("it has " + std::to_string(at.names) +
                      " names (hard links): another name may be the firmware, or change it");
      return {};
    case platform::Standing::LINK:
      return Refuse("it is a symbolic link (to " + Quoted(at.linkTarget) +
                    "), not a file of its own");
    case platform::Standing::FOLDER:
      return Refuse("it is a folder");
    case platform::Standing::PIPE:
      return Refuse("it is a pipe");
    case platform::Standing::SOCKET:
      return Refuse("it is a socket");
    case platform::Standing::DEVICE:
      return Refuse("it is a device");
  }
  return Refuse("it is not a file");
}

Result<> TrustedOriginal(const std::string& path) {
  if (auto alone = OriginalStandsAlone(path); !alone) return alone;
  if (auto image = ReadFirmware(path); !image)
    return Refuse(std::string("it is not the accepted release (") + FIRMWARE_RELEASE +
                  "): " + image.reason());
  return {};
}

std::string WaysOnFromOriginal(const std::string& path) {
  return "move " + Quoted(path) +
         " away (the next import in place keeps the original there), or give --no-backup";
}

}  // namespace cli
