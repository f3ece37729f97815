// An animation previewed by itself: convert writing OUT.gif of an animated picture, a list
// or an effect, at the player's pace and a chosen --scale.
#pragma once

#include <string>
#include <vector>

#include "tools/cli/arguments.h"

namespace cli {

class CommandFiles;

// The options convert takes: the conversion options, the effects' and --scale.
const std::vector<OptionSpec>& ConvertOptions();

// Whether convert's OUT is an animation's preview: it ends in .gif (any case); or a still
// picture's preview: it ends in .png.
bool IsAnimationPreview(const std::string& out);
bool IsPngPreview(const std::string& out);

// convert PICTURE OUT.gif: PICTURE an animated picture (each of its frames), a picture or
// words (one frame), or start=... and quit=... as import takes them (a list, an animated
// picture picked to the animation's frames, an effect). Returns the exit status.
int ConvertAnimation(const Arguments& args, CommandFiles& files);

// For convert to OUT.bmp or OUT.png: the first option given that only an animation's preview
// takes (an effect's; --scale, which OUT.png takes too), said as a usage problem; empty when
// there is none.
std::string OptionForPreviewOnly(const Arguments& args);

// --scale N as convert and export take it (1 to 8), or `fallback` when not given; false and
// `problem` for any other value.
bool ScaleOf(const Arguments& args, int fallback, int& scale, std::string& problem);

}  // namespace cli
