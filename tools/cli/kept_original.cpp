// Whether what stands at FIRMWARE.orig can be trusted as the original.
#include "tools/cli/kept_original.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <new>

#include "firmware/firmware_image.h"
#include "platform/file_write_posix.h"
#include "tools/cli/messages.h"

namespace cli {

namespace {

// Judges only what kind of thing stands at the name, not its content.
Result<> StandsAlone(const platform::Standing& at) {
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
  // The switch has no default, so a compiler can warn of a kind added later; until it gets a case,
  // it is refused here.
  return Refuse("it is not a file");
}

}  // namespace

Result<> OriginalStandsAlone(const std::string& path) {
  return StandsAlone(platform::WhatStandsAt(path));
}

// The checks go from the place to the content. A null `ofRelease` is allowed, and an empty
// `firmware` skips the comparison with it.
Result<FirmwareImage> ReadOriginal(const std::string& path, bool* ofRelease,
                                   const std::string& firmware) {
  if (ofRelease) *ofRelease = false;
  try {
    // Preset to a plain file with one name, so that when the read fails without filling it in,
    // StandsAlone passes and the read's own reason is returned.
    platform::Standing at;
    at.kind = platform::Standing::FILE;
    at.names = 1;
    auto file = platform::ReadFileOfItsOwn(path, FIRMWARE_SIZE, &at);
    if (!file) {
      if (auto alone = StandsAlone(at); !alone) return alone.refusal();
      return file.refusal();
    }
    // Shown at this name but held elsewhere, it would be lost with that file, or saved over.
    const platform::FileIdentity itself = platform::IdentityOf(firmware);
    // Both numbers must match, as an inode number is unique only within its device.
    if (!firmware.empty() && itself.kind == platform::FileIdentity::FILE &&
        itself.dev == file->dev && itself.ino == file->ino)
      return Refuse("it is " + Quoted(firmware) +
                    " itself (the same device and inode, as a bind mount shows it), not a copy");
    if (file->mounted)
      return Refuse(
          "another file is mounted over it (a mount point): what shows there is not a file "
          "of its own at that name");
    // Set before the length and content checks, so their refusals leave it true, and cleared again
    // on success. A file one byte short is thus reported by TrustedOriginal as not the accepted
    // release, while a link or a folder keeps its plain reason.
    if (ofRelease) *ofRelease = true;
    if (file->size != FIRMWARE_SIZE) return Refuse(WrongLengthText(file->size));
    auto image = ParseFirmware(std::move(file->bytes), path);
    if (!image) return image.refusal();
    if (ofRelease) *ofRelease = false;
    return image;
  } catch (const std::bad_alloc&) {
    return Refuse("not enough memory to read it");
  }
}

// Reads and parses the whole file, then drops the image: only the verdict is wanted.
Result<> TrustedOriginal(const std::string& path, const std::string& firmware) {
  bool ofRelease = false;
  if (auto image = ReadOriginal(path, &ofRelease, firmware); !image)
    return ofRelease ? Refuse(std::string("it is not the accepted release (") + FIRMWARE_RELEASE +
                              "): " + image.reason())
                     : image.refusal();
  return {};
}

// The result is a phrase, without capital or full stop, because SavePictures puts it at the end of
// its own message.
std::string WaysOnFromOriginal(const std::string& path) {
  // What is mounted over a name moves nowhere: the mount must go first.
  if (platform::MountedAt(path)) return "unmount " + Quoted(path) + ", or give --no-backup";
  return "move " + Quoted(path) +
         " away (the next import in place keeps the original there), or give --no-backup";
}

}  // namespace cli
