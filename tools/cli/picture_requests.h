// The NAME=PICTURE words of the command line: checked as words before anything is read,
// then each read into the frames it brings, with the rows they go to.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "firmware/frame_format.h"
#include "tools/cli/effect_requests.h"
#include "tools/picture_file.h"

namespace cli {

// The groups of pictures a NAME= may stand for, and their rows of FRAME_SLOTS: the two
// animations, and all fifteen (from a firmware file only).
struct Group {
  const char* name;
  size_t first, count;
};
extern const Group ALL_PICTURES;

// One NAME=PICTURE of the command line, as written, before anything is read.
struct PictureArgument {
  std::string arg;
  std::optional<size_t> row;     // one picture
  const Group* group = nullptr;  // or a whole animation, or all fifteen
  std::vector<std::string> files;
  std::optional<std::string> text;  // NAME=text:WORDS: words drawn, no file
  // all= given by restore: its file is refused as "not an original to restore".
  bool restoring = false;
  // ... from the original kept beside the firmware: read as one (ReadOriginal), never
  // through a link or a second name.
  bool fromKept = false;
  // start=EFFECT:SOURCE and quit=EFFECT:SOURCE: the whole animation made by an effect.
  std::optional<EffectAsked> effect = {};
};

// One picture of the command line on its way into the image.
struct Change {
  size_t row = 0;
  std::string source;  // the file, quoted as a message shows it, and which of its frames
  PackedFrame frame;
  bool fromFirmware = false;
  PictureReading report = {};  // how its file was read, and what the automatic choice made
  bool drawn = false;          // text drawn: a few words light few pixels, and are meant to
  std::string advice;          // the core's, for a frame that comes out all but dark or lit
};

// The NAME=PICTURE arguments, operands 1 on, checked as words; on a usage error, nothing and
// `problem`.
std::optional<std::vector<PictureArgument>> PictureArgumentsOf(
    const std::vector<std::string>& operands, std::string& problem);

// The frames a request brings, each with its row: picture files as the core's pipeline reads
// them, the request's words drawn over each (--text) and over text:WORDS; a firmware file's
// pictures as they are, bit for bit, which no option changes. False when a file was refused
// (said). A request of a firmware file gives its bytes to `firmware`, when given.
bool FramesOf(const PictureArgument& request, const PictureRequest& options,
              std::vector<Change>& changes, std::vector<uint8_t>* firmware = nullptr);

}  // namespace cli
