// The dialog's picture file on disk, read through the file layer (platform/) and read by the
// dialog's rule (bitmap/bitmap_import.h).
#pragma once

#include <string>

#include "base/result.h"
#include "bitmap/bitmap_import.h"

// Opens the existing file for reading and writing, shared with nobody (as the firmware file
// is), reads it whole, closes it, then parses it. The file is never modified. Lack of memory
// fails like any other refusal.
Result<PackedFrame> ImportBitmap(const std::string& path);
