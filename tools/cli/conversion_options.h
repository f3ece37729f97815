// The conversion options of the command line: their words, their help, their values in a
// picture request, and what is said of the frame a conversion made.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "firmware/frame_format.h"
#include "tools/cli/arguments.h"
#include "tools/picture_input.h"

namespace cli {

extern const char CONVERSION_HELP[];
extern const std::vector<OptionSpec> CONVERSION_OPTIONS;
bool IsConversionOption(const std::string& name);

// The conversion options of a command line; on a bad value, nothing and `problem` says why.
std::optional<PictureOptions> ConversionOf(const Arguments& args, std::string& problem);

// A picture that comes out all but dark or all but lit is named (`slot` the picture it
// goes to, or none), with what may help it.
void WarnIfBlank(const PackedFrame& frame, const std::string& source, const char* slot,
                 const PictureReport& report, const ConvertOptions& options);

// What the automatic choice did that a person would not expect, said: a drawing inverted.
extern const char INVERTED_DRAWING[];
void SayChoice(const std::string& source, const PictureReport& report);

// The frames an animation was given, where they are not one for each of its `slots`: the
// number of each frame used (a list's file numbers, or an animation's frame numbers).
void SayFramesPicked(const char* group, size_t offered, size_t slots,
                     const std::vector<size_t>& shown);

}  // namespace cli
