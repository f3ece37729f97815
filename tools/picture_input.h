// Picture files to frames for the command line: the dialog's exact rule for a 64 x 48,
// 24-bit BMP when nothing that would change it is asked for, and otherwise any picture
// decoded, fitted and brought to one bit per pixel; the frames of an animation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/frame_format.h"
#include "picture/picture_request.h"

// A picture file's frames under a request: one, or each frame of an animated GIF, up to
// `maxFrames` (the others are only counted); an exact 64 x 48, 24-bit BMP by the dialog's
// rule unless the request asks for what would change it (TakesDialogRule). The file is
// opened for reading only. A refusal says what is wrong.
Result<std::vector<PackedFrame>> FramesOfFile(const std::string& path,
                                              const PictureRequest& request,
                                              size_t maxFrames = SIZE_MAX,
                                              PictureReading* reading = nullptr);
