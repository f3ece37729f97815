// The effects of the command line: start=EFFECT:WORDS and quit=EFFECT:PICTURE, their
// options (--direction, --in, --out, --through, --by, --cursor) written as the conversion
// options are, picture by picture, and the frames each makes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "picture/frame_effects.h"
#include "picture/picture_request.h"
#include "tools/cli/arguments.h"

namespace cli {

struct PictureArgument;
struct Change;

// An effect as the command line writes it, NAME=EFFECT:SOURCE.
struct EffectAsked {
  std::string name;    // as written: "fade-in"
  std::string source;  // after the colon: the words, or the picture
  EffectRequest request;
  // A picture source: a picture of FIRMWARE by its name (boot, start-1, 311), an unlit
  // frame (dark), words drawn (text:WORDS), or else a file.
  std::optional<size_t> ownRow;
  bool dark = false;
  std::optional<std::string> text;
  std::optional<std::string> file;
  std::string firmware;  // the command's FIRMWARE, whose pictures ownRow and carry read
};

// The effect a picture's words name, EFFECT:SOURCE with EFFECT one of the core's table
// (./scroll:x is a file); nothing for anything else.
std::optional<EffectAsked> EffectOfPicture(const std::string& picture);

// The effects' options as the argument reader takes them, and their help.
extern const std::vector<OptionSpec> EFFECT_OPTIONS;
std::string EffectHelp();

// Each request's effect given its options: those written before the first NAME=PICTURE or
// after the last, and its own, as for the conversion options. On a usage error (an option an
// effect does not read, an effect option without an effect), false and `problem`.
bool AttachEffects(const Arguments& args, size_t first, std::vector<PictureArgument>& requests,
                   std::string& problem);

// The frames an effect makes for its animation, each with its row, the source read (a file
// converted as `options` say, a picture of FIRMWARE) and the words over it (--text) drawn
// before the effect; false when refused (said). A source that comes out all but dark or lit
// is warned of once; the frames, dark or lit as the effect makes them, are not.
bool EffectFramesOf(const PictureArgument& request, const PictureRequest& options,
                    std::vector<Change>& changes);

}  // namespace cli
