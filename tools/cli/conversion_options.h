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
#include "picture/picture_request.h"
#include "tools/cli/arguments.h"

namespace cli {

// The width of the help's lines.
inline constexpr size_t HELP_WIDTH = 91;
// Words wrapped at spaces into lines of HELP_WIDTH at most.
std::string Paragraph(const std::string& text);

// The help of the conversion and text options, written from the core's table.
std::string ConversionHelp();
// When an exact 64 x 48, 24-bit BMP leaves the dialog's rule, from the core's table: "unless
// --dither other than auto or none, ... is given".
std::string DialogRuleUnless();
// The options as the argument reader takes them: each flag of the core's table once.
extern const std::vector<OptionSpec> CONVERSION_OPTIONS;

// The picture request the options make, in the order written, with the font file --font
// names read; on a bad value or a font that cannot be read, nothing and `problem` says why.
std::optional<PictureRequest> ConversionOf(std::span<const Arguments::Placed> placed,
                                           std::string& problem);

// The font file at `path`, read as the core reads a font (ReadFontFile), named as the
// command line shows a name.
Result<FontFile> FontFileOf(const std::string& path, int pixelSize);

// A refusal of the core's that ends with the value refused, as given ("..., not VALUE"),
// with that value shown by the command line's rule: quoted where it does not print, and cut
// when long. Any other reason as it is.
std::string WithValueShown(std::string reason, std::span<const Arguments::Placed> placed);

// How the command line names an option, and one of its values, in what it says.
std::string SpellOption(const RequestOption& option, std::string_view value);

// A picture that comes out all but dark or all but lit is named (`slot` the picture it
// goes to, or none), with what may help it: the core's advice (none for a frame that reads).
void WarnIfBlank(const std::string& advice, const std::string& source, const char* slot);

// What the automatic choice did that a person would not expect, said: a drawing inverted.
std::string InvertedDrawing();
void SayChoice(const std::string& source, const PictureReading& reading);

}  // namespace cli
