// Picture files to frames for the command line: the dialog's exact rule for a 64 x 48,
// 24-bit BMP when nothing that would change it is asked for, and otherwise any picture
// decoded, fitted and brought to one bit per pixel; the frames of an animation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/frame_format.h"
#include "picture/frame_text.h"
#include "picture/picture_convert.h"

// An exact 64 x 48, 24-bit BMP is read by the dialog's rule, bit for bit, unless these ask
// for what would change the result (TakesDialogRule).
struct PictureOptions {
  ConvertOptions convert;
  TextOptions text;  // for NAME=text:WORDS
};

// A picture file's frames: one, or each frame of an animated GIF, up to `maxFrames` (the
// others are only counted). The file is opened for reading only.
// A refusal says what is wrong.
// What reading a picture file found, for the command line to say.
struct PictureReport {
  size_t count = 0;           // the frames the file has
  bool dialogRule = false;    // read by the dialog's rule, bit for bit
  ConvertChoice choice = {};  // what the automatic choice made of the first frame
};
Result<std::vector<PackedFrame>> FramesOfFile(const std::string& path,
                                              const PictureOptions& options,
                                              size_t maxFrames = SIZE_MAX,
                                              PictureReport* report = nullptr);
