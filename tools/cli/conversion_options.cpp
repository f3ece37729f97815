// The conversion options of the command line: their words, their help, their values in
// a picture request, and what is said of the frame a conversion made.
#include "tools/cli/conversion_options.h"

#include <cstdlib>
#include <utility>

#include "tools/cli/messages.h"

namespace cli {

const char CONVERSION_HELP[] =
    "conversion (any picture but an exact 64 x 48, 24-bit BMP, which takes the dialog's\n"
    "rule unless a dithering, a --threshold other than 128, --invert or a tone is given):\n"
    "  --fit contain|cover|stretch  contain (the default): the whole picture, centred, the\n"
    "                               rest unlit; cover: fills the frame, cut evenly; stretch\n"
    "  --dither auto|none|floyd-steinberg|atkinson|ordered|blue-noise\n"
    "                               auto (the default) chooses for each picture: two-tone\n"
    "                               art (logos, drawings, text) a threshold between its two\n"
    "                               tones; a photograph error diffusion, refined as an eye\n"
    "                               sees it at a distance; an animation the blue-noise\n"
    "                               matrix, which keeps still parts still.\n"
    "                               none: the plain threshold; ordered: Bayer's 8 x 8 matrix\n"
    "  --threshold N                0-255, the lightness at which a pixel is lit (128); given\n"
    "                               without --dither, it asks for none\n"
    "  --invert                     dark parts lit, for dark-on-light art (--invert=yes)\n"
    "  --invert=no                  never inverted: auto lights the lines of a drawing on\n"
    "                               light paper, and says so; this keeps its paper lit\n"
    "  --contrast N                 -100 to 100 (0): the lightness's distance from the middle\n"
    "                               times 1 + N / 100\n"
    "  --brightness N               -100 to 100 (0): N / 200 of full lightness added (a\n"
    "                               negative N as --brightness=-20, --contrast=-20)\n"
    "  --gamma G                    0.1 to 10 (1): the lightness to the power 1 / G; above 1\n"
    "                               lightens the mid tones. Contrast, brightness, then gamma\n"
    "  --levels                     a picture whose lightness spans less than half the range\n"
    "                               (hazy, dim) stretched to all of it (off: auto keeps a\n"
    "                               picture's own levels)\n"
    "Transparent parts are unlit. Resampling is done in linear light.\n"
    "text (for PICTURE written text:WORDS, words drawn lit on dark; ./text:x is a file):\n"
    "  --font NAME                  5x7, 5x8, 6x9, 6x10, 6x12, 6x13 (the default), 7x13,\n"
    "                               7x14, 8x13 or 9x15: the misc-fixed font, cell by cell\n"
    "  --align left|centre|right    each line within the frame (centre); the lines are\n"
    "                               centred top to bottom and wrapped at spaces\n";

const std::vector<OptionSpec> CONVERSION_OPTIONS = {{"--fit", true},
                                                    {"--dither", true},
                                                    {"--threshold", true},
                                                    {"--contrast", true},
                                                    {"--brightness", true},
                                                    {"--gamma", true},
                                                    {"--invert", false, nullptr, true},
                                                    {"--levels", false},
                                                    {"--font", true},
                                                    {"--align", true}};

bool IsConversionOption(const std::string& name) {
  for (const OptionSpec& o : CONVERSION_OPTIONS)
    if (name == o.name) return true;
  return false;
}

// The conversion options of a command line; on a bad value, nothing and `problem` says why.
std::optional<PictureOptions> ConversionOf(const Arguments& args, std::string& problem) {
  PictureOptions options;
  if (auto v = args.values.find("--fit"); v != args.values.end()) {
    auto fit = FitByName(v->second);
    if (!fit)
      return problem = "--fit takes contain, cover or stretch, not " + v->second, std::nullopt;
    options.convert.fit = *fit;
  }
  if (auto v = args.values.find("--dither"); v != args.values.end()) {
    auto dither = DitherByName(v->second);
    if (!dither)
      return problem =
                 "--dither takes auto, none, floyd-steinberg, atkinson, ordered or "
                 "blue-noise, not " +
                 v->second,
             std::nullopt;
    options.convert.dither = *dither;
  }
  if (auto v = args.values.find("--threshold"); v != args.values.end()) {
    char* end = nullptr;
    const long n = std::strtol(v->second.c_str(), &end, 10);
    if (v->second.empty() || *end != '\0' || n < 0 || n > 255)
      return problem = "--threshold takes a number from 0 to 255, not " + v->second, std::nullopt;
    options.convert.threshold = static_cast<int>(n);
    // A threshold is for the plain threshold: given alone, it asks for that.
    if (!args.values.count("--dither")) options.convert.dither = PictureDither::NONE;
  }
  for (const auto& [name, field] : {std::pair{"--contrast", &ConvertOptions::contrast},
                                    std::pair{"--brightness", &ConvertOptions::brightness}}) {
    auto v = args.values.find(name);
    if (v == args.values.end()) continue;
    char* end = nullptr;
    const long n = std::strtol(v->second.c_str(), &end, 10);
    if (*end != '\0' || n < -100 || n > 100)
      return problem = std::string(name) + " takes a number from -100 to 100, not " + v->second,
             std::nullopt;
    options.convert.*field = static_cast<int>(n);
  }
  if (auto v = args.values.find("--gamma"); v != args.values.end()) {
    char* end = nullptr;
    const double g = std::strtod(v->second.c_str(), &end);
    if (*end != '\0' || !(g >= 0.1 && g <= 10))
      return problem = "--gamma takes a number from 0.1 to 10, not " + v->second, std::nullopt;
    options.convert.gamma = static_cast<int>(g * 100 + 0.5);
  }
  options.convert.levels = args.flags.count("--levels") > 0;
  if (auto v = args.values.find("--font"); v != args.values.end()) {
    if (!FontByName(v->second)) {
      std::string names;
      for (const BitmapFont& f : Fonts()) names += std::string(names.empty() ? "" : ", ") + f.name;
      return problem = "--font takes " + names + ", not " + v->second, std::nullopt;
    }
    options.text.font = v->second;
  }
  if (auto v = args.values.find("--align"); v != args.values.end()) {
    auto align = AlignByName(v->second);
    if (!align)
      return problem = "--align takes left, centre or right, not " + v->second, std::nullopt;
    options.text.align = *align;
  }
  if (auto v = args.values.find("--invert"); v != args.values.end()) {
    if (v->second != "yes" && v->second != "no")
      return problem = "--invert takes yes or no, as --invert=no, not " + v->second, std::nullopt;
    options.convert.invert = v->second == "yes";
    options.convert.keepTones = v->second == "no";
  } else {
    options.convert.invert = args.flags.count("--invert") > 0;
  }
  return options;
}

// A picture that comes out all but dark or all but lit is named, with what may help it,
// worded for how it was read: the dialog's rule, a threshold (which way to move it), a
// dithering, the automatic choice; --invert offered only to one who is not inverting.
void WarnIfBlank(const PackedFrame& frame, const std::string& source, const char* slot,
                 const PictureReport& report, const ConvertOptions& options) {
  const FrameLook look = LookOf(frame);
  if (look == FrameLook::FINE) return;
  const int lit = LitPixels(frame), all = FRAME_WIDTH * FRAME_HEIGHT;
  const bool dark = look == FrameLook::NEARLY_DARK;
  const std::string how = (dark ? lit == 0 : lit == all) ? "wholly" : "nearly wholly";
  const bool inverted = options.invert || report.choice.inverted;
  std::string advice;
  if (report.dialogRule) {
    advice = std::string("a 64 x 48, 24-bit BMP given no option counts blue alone, so ") +
             (dark ? "a red or green logo is dark" : "a blue or white field is lit") +
             "; --dither auto converts it by its light";
  } else if (options.dither == PictureDither::NONE) {
    advice = std::string(dark ? "a lower" : "a higher") + " --threshold lights " +
             (dark ? "more" : "less") + " (now " + std::to_string(options.threshold) + ")" +
             ", or a --dither shows its greys";
  } else if (report.choice.kind == ConvertChoice::TWO_TONE) {
    advice = "read as two-tone art, lit from lightness " + std::to_string(report.choice.threshold) +
             "; --dither floyd-steinberg shows its greys instead";
  } else {
    advice = std::string("it is ") + (dark ? "dark" : "light") + " all over";
  }
  if (!inverted && dark) advice += "; for dark-on-light art try --invert";
  if (inverted)
    advice += std::string("; without ") + (options.invert ? "--invert" : "--invert=no") +
              " its light parts are lit";
  const std::string where = slot ? std::string(slot) + " comes out" : std::string("it comes out");
  SayWarning(source + ": " + where + " " + how + " " + (dark ? "dark" : "lit") + ", " +
             std::to_string(lit) + " of " + std::to_string(all) + " pixels lit (" + advice + ")");
}

// What the automatic choice did that a person would not expect, said: a drawing inverted.
const char INVERTED_DRAWING[] =
    "a drawing on light paper: its lines are lit, its paper dark (--invert=no keeps its "
    "paper lit)";
void SayChoice(const std::string& source, const PictureReport& report) {
  if (report.choice.inverted) List("%s: %s\n", source.c_str(), INVERTED_DRAWING);
}

// The frames an animation was given, where they are not one for each slot: which were used.
void SayFramesPicked(const char* group, size_t offered, size_t slots,
                     const std::vector<size_t>& shown) {
  std::string list;
  for (size_t n : shown) list += (list.empty() ? "" : ", ") + std::to_string(n);
  List("%s: %zu frames for %zu slots: frames %s are used\n", group, offered, slots, list.c_str());
}

}  // namespace cli
