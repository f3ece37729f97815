// The firmware file on disk: loaded, read and saved whole through the file layer
// (platform/), its bytes checked by the core (firmware/firmware_image.h). The dialog and the
// command line both open it so.
#pragma once

#include <string>

#include "base/result.h"
#include "firmware/firmware_image.h"
#include "platform/file_io.h"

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
