// The conversion options of the command line: the core's picture request table read as
// words, its help, and what is said of the frame a conversion made.
#include "tools/cli/conversion_options.h"

#include <algorithm>
#include <initializer_list>

#include "fonts/font_file.h"
#include "platform/file_io.h"
#include "tools/cli/messages.h"

namespace cli {

namespace {

// An option's usage and its help wrapped beside it, for the options of some groups of the
// table.
std::string OptionHelp(std::initializer_list<OptionGroup> groups) {
  constexpr size_t COLUMN = 31, WIDTH = HELP_WIDTH;
  std::string help;
  for (const RequestOption& o : RequestOptions()) {
    if (std::find(groups.begin(), groups.end(), o.group) == groups.end()) continue;
    std::string line = "  " + o.usage;
    if (line.size() + 1 > COLUMN) {
      help += line + "\n";
      line.clear();
    }
    line.resize(COLUMN, ' ');
    bool first = true;
    for (size_t at = 0; at < o.help.size();) {
      size_t end = o.help.find(' ', at);
      if (end == std::string::npos) end = o.help.size();
      const std::string word = o.help.substr(at, end - at);
      if (!first && line.size() + 1 + word.size() > WIDTH) {
        help += line + "\n";
        line.assign(COLUMN, ' ');
        first = true;
      }
      line += (first ? "" : " ") + word;
      first = false;
      at = end + 1;
    }
    help += line + "\n";
  }
  return help;
}

}  // namespace

std::string Paragraph(const std::string& text) {
  std::string out, line;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (!line.empty() && line.size() + 1 + word.size() > HELP_WIDTH) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  return out + line + "\n";
}

std::string DialogRuleUnless() { return "unless " + DialogRuleLeftBy(SpellOption) + " is given"; }

std::string ConversionHelp() {
  return Paragraph(
             "conversion (any picture but an exact 64 x 48, 24-bit BMP, which takes the "
             "dialog's rule " +
             DialogRuleUnless() + "):") +
         OptionHelp({OptionGroup::CONVERSION, OptionGroup::TONE}) +
         "Transparent parts are unlit. Resampling is done in linear light.\n"
         "placement (after the fit, for contain, cover and stretch alike):\n" +
         OptionHelp({OptionGroup::PLACEMENT}) +
         "text (for PICTURE written text:WORDS, words drawn lit on dark; ./text:x is a file;\n"
         "and for --text, words drawn over a picture; a word longer than a line is refused):\n" +
         OptionHelp({OptionGroup::TEXT});
}

// Built once during static initialization. The specs hold pointers into the table's own flag
// strings, so that table must outlive them and stay unchanged.
const std::vector<OptionSpec> CONVERSION_OPTIONS = [] {
  std::vector<OptionSpec> specs;
  for (const RequestOption& o : RequestOptions()) {
    // Rows may share a flag and differ in the value joined to it, but a flag gets one spec, at the
    // place of its first row.
    bool known = false;
    for (const OptionSpec& s : specs) known |= o.flag == s.name;
    if (!known)
      specs.push_back({o.flag.c_str(), FlagTakesValue(o.flag), nullptr, FlagMayTakeValue(o.flag)});
  }
  return specs;
}();

// A refusal of the core's ends with the value refused, as given ("..., not VALUE"): shown
// here by the command line's rule, quoted where it does not print and cut when long.
std::string WithValueShown(std::string reason, std::span<const Arguments::Placed> placed) {
  for (const Arguments::Placed& p : placed) {
    if (!p.value) continue;
    const std::string tail = ", not " + *p.value;
    // The length is checked first because the subtraction is unsigned: a reason shorter than the
    // tail would wrap round and make compare throw.
    if (reason.size() >= tail.size() &&
        reason.compare(reason.size() - tail.size(), tail.size(), tail) == 0)
      return reason.substr(0, reason.size() - p.value->size()) + Quoted(*p.value);
  }
  // A reason that ends in none of the given values is passed on as it is.
  return reason;
}

std::optional<PictureRequest> ConversionOf(std::span<const Arguments::Placed> placed,
                                           std::string& problem) {
  std::vector<OptionWord> words;
  for (const Arguments::Placed& p : placed) {
    auto word = WordsOfFlag(p.name, p.value);
    if (!word) return problem = WithValueShown(word.reason(), placed), std::nullopt;
    words.insert(words.end(), word->begin(), word->end());
  }
  auto request = RequestOf(words);
  if (!request) return problem = WithValueShown(request.reason(), placed), std::nullopt;
  if (FontIsFile(*request)) {
    auto font = FontFileOf(request->text.font, request->text.fontSize);
    if (!font) return problem = font.reason(), std::nullopt;
    request->text.file = std::make_shared<const FontFile>(std::move(*font));
  }
  return *request;
}

Result<FontFile> FontFileOf(const std::string& path, int pixelSize) {
  const std::string name = Quoted(path);
  auto file = platform::ReadOnlyFile::Open(path);
  if (!file) {
    // Most likely a built-in font's name mistyped: the names are said too.
    const RequestOption& font = *RequestOptionByName("font");
    std::string names;
    for (const OptionChoice& c : font.choices) names += c.name + ", ";
    return Refuse(SpellOption(font, {}) + " takes " + names + "or a font file, and " + name + " " +
                  file.reason());
  }
  // The core refuses a file larger than a font is before a byte of it is read.
  if (auto fits = FontFileFits(name, file->Size()); !fits) return fits.refusal();
  std::vector<uint8_t> bytes(static_cast<size_t>(file->Size()));
  if (auto read = file->ReadAll(bytes.data(), bytes.size()); !read)
    return Refuse("the font " + name + " cannot be read: " + read.reason());
  return ReadFontFile(bytes, name, pixelSize);
}

std::string SpellOption(const RequestOption& option, std::string_view value) {
  std::string s = option.flag;
  if (!option.flagValue.empty()) s.append("=").append(option.flagValue);
  if (!value.empty()) s.append(" ").append(value);
  return s;
}

void WarnIfBlank(const std::string& advice, const std::string& source, const char* slot) {
  if (advice.empty()) return;
  const std::string where = slot ? std::string(slot) + " comes out" : std::string("it comes out");
  SayWarning(source + ": " + where + " " + advice);
}

std::string InvertedDrawing() { return InvertedDrawingNote(SpellOption); }

// The two lines are independent: a reading done as asked can still be reported as inverted, and
// one that is neither prints nothing.
void SayChoice(const std::string& source, const PictureReading& reading) {
  if (reading.choice.kind != ConvertChoice::AS_ASKED)
    List("%s: read as %s", source.c_str(), DescribeChoice(reading.choice).c_str());
  if (reading.choice.inverted) List("%s: %s", source.c_str(), InvertedDrawing().c_str());
}

}  // namespace cli
