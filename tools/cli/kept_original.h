// The original of a firmware changed in place, kept beside it as FIRMWARE.orig: whether
// what stands there can be trusted as it, worded for a refusal and for info.
#pragma once

#include <string>

#include "base/result.h"
#include "firmware/firmware_image.h"

namespace cli {

// Beside a firmware changed in place: its original, kept before the first change.
constexpr const char ORIGINAL_SUFFIX[] = ".orig";

// Whether the name holds something other than a regular file of one name: a link (to
// anything, the firmware itself among them), a folder, a pipe, a device, a file of several
// names. What stands there, in words, or nothing. A look at the name only: nothing is read.
Result<> OriginalStandsAlone(const std::string& path);

// Whether `path` holds an original this tool trusts for `firmware`: a regular file of one
// name, of the accepted release, nothing mounted over it, and not `firmware` itself (the
// same device and inode, as a bind mount shows one file at two names). The refusal says
// what is there instead.
Result<> TrustedOriginal(const std::string& path, const std::string& firmware);

// The original read as one: opened once without following a link and judged on that
// descriptor, so that nothing put at the name after a look at it is read in its place; a
// mount point is none, and neither is `firmware` itself, when given. The refusal says what
// is there instead, or, with `ofRelease` set, why a file of its own is not of the accepted
// release.
Result<FirmwareImage> ReadOriginal(const std::string& path, bool* ofRelease = nullptr,
                                   const std::string& firmware = "");

// The ways on from an original that is not trusted, for a save in place refused by it.
std::string WaysOnFromOriginal(const std::string& path);

}  // namespace cli
