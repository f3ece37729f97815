// The conversion options of the command line: the core's picture request table read as
// words, its help, and what is said of the frame a conversion made.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/frame_format.h"
#include "tools/cli/arguments.h"
#include "tools/picture_input.h"

namespace cli {

// The help of the conversion and text options, written from the core's table.
std::string ConversionHelp();
// The options as the argument reader takes them: each flag of the core's table once.
extern const std::vector<OptionSpec> CONVERSION_OPTIONS;

// The picture request the options make, in the order written; on a bad value, nothing and
// `problem` says why.
std::optional<PictureRequest> ConversionOf(std::span<const Arguments::Placed> placed,
                                           std::string& problem);

// A refusal of the core's that ends with the value refused, as given ("..., not VALUE"),
// with that value shown by the command line's rule: quoted where it does not print, and cut
// when long. Any other reason as it is.
std::string WithValueShown(std::string reason, std::span<const Arguments::Placed> placed);

// How the command line names an option, and one of its values, in what it says.
std::string SpellOption(const RequestOption& option, std::string_view value);

// A picture that comes out all but dark or all but lit is named (`slot` the picture it
// goes to, or none), with what may help it: the core's advice.
void WarnIfBlank(const PackedFrame& frame, const std::string& source, const char* slot,
                 const PictureReading& reading, const PictureRequest& request);

// What the automatic choice did that a person would not expect, said: a drawing inverted.
std::string InvertedDrawing();
void SayChoice(const std::string& source, const PictureReading& reading);

}  // namespace cli
