// convert's animated preview: the frames made as import makes them, written as a GIF.
#include "tools/cli/animation_preview.h"

#include <cctype>
#include <cstdlib>

#include "sheet/animation_gif.h"
#include "sheet/sheet.h"
#include "tools/cli/command.h"
#include "tools/cli/command_files.h"
#include "tools/cli/conversion_options.h"
#include "tools/cli/effect_requests.h"
#include "tools/cli/messages.h"
#include "tools/cli/picture_requests.h"

namespace cli {

// Turns one picture operand into an animated GIF and answers the option questions that come before
// it. ConvertAnimation settles scale and conversion options first, then splits on the operand:
// start=... or quit=... goes through import's request parsing and may carry effects, while
// anything else is drawn words or a picture file. Both paths register their file names with
// CommandFiles, check them, build the frames, encode the GIF in memory and write it in one call.
// Warnings and the summary line come only after that write has succeeded.
const std::vector<OptionSpec>& ConvertOptions() {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid.
  static const std::vector<OptionSpec> options = [] {
    std::vector<OptionSpec> o = CONVERSION_OPTIONS;
    o.insert(o.end(), EFFECT_OPTIONS.begin(), EFFECT_OPTIONS.end());
    o.push_back({"--scale", true});
    return o;
  }();
  return options;
}

// Whether OUT ends in .png, any case.
bool IsPngPreview(const std::string& out) {
  // Without this check size() - 4 would wrap round for a shorter name and substr would throw.
  if (out.size() < 4) return false;
  std::string end = out.substr(out.size() - 4);
  // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
  // can give for non-ASCII bytes.
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ".png";
}

bool IsAnimationPreview(const std::string& out) {
  // ".gif" alone is a name too (a hidden file), as "dir/.gif" is.
  if (out.size() < 4) return false;
  std::string end = out.substr(out.size() - 4);
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ".gif";
}

// Gives the message for the first misplaced option in the order typed, or an empty string when
// there is none. --scale passes only with exactly two operands and a PNG as the second; an
// effect's option is refused even then.
std::string OptionForPreviewOnly(const Arguments& args) {
  for (const Arguments::Placed& p : args.placed) {
    if (p.name == "--scale" && !IsPngPreview(args.operands.size() == 2 ? args.operands[1] : ""))
      return "--scale is for OUT.png and OUT.gif, previews: OUT.bmp stays the dialog's 64 x 48";
    if (IsEffectFlag(p.name))
      return p.name + " is an effect's option: for start=EFFECT:... or quit=EFFECT:... and OUT.gif";
  }
  return "";
}

// Leaves `fallback` in `scale` both when the option is absent and when it is refused; only a
// refusal returns false and fills `problem`.
bool ScaleOf(const Arguments& args, int fallback, int& scale, std::string& problem) {
  scale = fallback;
  const auto v = args.values.find("--scale");
  if (v == args.values.end()) return true;
  // strtol passes over blanks before a number; the value is the number alone.
  char* end = nullptr;
  const long n = std::strtol(v->second.c_str(), &end, 10);
  // An empty value ends at once with n = 0 and fails n < 1; "2x" stops at the x, so *end is not
  // the terminator; " 2" fails on its leading blank.
  if (std::isspace(static_cast<unsigned char>(v->second[0])) || *end != '\0' || n < 1 ||
      n > ANIMATION_GIF_MAX_SCALE) {
    problem = "--scale takes a number from 1 to " + std::to_string(ANIMATION_GIF_MAX_SCALE) +
              ", not " + Quoted(v->second);
    return false;
  }
  scale = static_cast<int>(n);
  return true;
}

int ConvertAnimation(const Arguments& args, CommandFiles& files) {
  const std::string &picture = args.operands[0], &out = args.operands[1];
  std::string problem;
  // The player's own size unless asked: a GIF of it imports back to the very frames.
  int scale = 1;
  if (!ScaleOf(args, 1, scale, problem)) return Usage("convert", problem);
  // ConversionOf gets only the options IsRequestFlag accepts, in the order typed; --scale has been
  // read above, and effect options are dealt with further down.
  std::vector<Arguments::Placed> conversion;
  for (const Arguments::Placed& p : args.placed)
    if (IsRequestFlag(p.name)) conversion.push_back(p);
  const auto options = ConversionOf(conversion, problem);
  if (!options) return Usage("convert", problem);

  // start=... and quit=... name the animation, as import takes them; FIRMWARE is none.
  const size_t eq = picture.find('=');
  // "start=a.png" has its sign at 5 and gives "start". Any other prefix, as in "my=a.png", leaves
  // the whole operand to be taken as a picture.
  const std::string name = eq == std::string::npos ? "" : picture.substr(0, eq);
  std::vector<Change> changes;
  std::string shown = Quoted(picture);
  if (name == "start" || name == "quit") {
    auto requests = PictureArgumentsOf({"", picture}, problem);
    // The order of the two calls matters: AttachEffects dereferences `requests`, so it may run
    // only once parsing has succeeded.
    if (!requests || !AttachEffects(args, 0, *requests, problem)) return Usage("convert", problem);
    // What only a firmware holds cannot be previewed without one: said before a file is read.
    if (const auto& effect = requests->front().effect) {
      if (effect->request.kind == EffectKind::CARRY)
        return Usage("convert", effect->name +
                                    ": carries between the picture and the animation's own "
                                    "frames, which only import reads from FIRMWARE");
      if (effect->ownRow)
        return Usage("convert", effect->name + ": " + FRAME_SLOTS[*effect->ownRow].name +
                                    " is a picture of FIRMWARE, which convert reads none of (" +
                                    Quoted("./" + effect->source) + " for a file of that name)");
    }
    // Inputs and output are all registered before CheckNames, so a bad name ends the command
    // before frames are made or OUT is written.
    for (const std::string& file : requests->front().files) files.AddInput(file, "PICTURE");
    const size_t output = files.AddOutput(out, OutputKind::PICTURE, "OUT");
    if (auto names = files.CheckNames(); !names) return Usage("convert", names.reason());
    if (!FramesOf(requests->front(), *options, changes)) return EXIT_REFUSED;
    std::vector<PackedFrame> frames;
    for (const Change& change : changes) frames.push_back(change.frame);
    const std::vector<uint8_t> gif = AnimationGif(frames, scale);
    if (auto written = files.Write(output, gif.data(), gif.size()); !written) {
      SayRefused(out, "cannot be written: " + written.reason());
      return EXIT_REFUSED;
    }
    // Frames that were drawn or came from firmware are passed over; the blank warning is for those
    // made from a picture.
    for (const Change& change : changes)
      if (!change.drawn && !change.fromFirmware)
        WarnIfBlank(change.advice, change.source, FRAME_SLOTS[change.row].name);
    List("%s -> %s, %zu frames of %d ms", shown.c_str(), Quoted(out).c_str(), frames.size(),
         ANIMATION_FRAME_MS);
    return EXIT_OK;
  }
  // Reached only without a start= or quit= prefix, so an effect given bare is answered with the
  // two spellings that would work.
  if (const auto effect = EffectOfPicture(picture))
    return Usage("convert", effect->name + ": fills an animation: write " +
                                Quoted("start=" + picture) + " or " + Quoted("quit=" + picture));
  for (const Arguments::Placed& p : args.placed)
    if (IsEffectFlag(p.name))
      return Usage("convert", p.name + " is an effect's option, and " + shown + " is no effect");

  // A picture alone: each of its frames, as it has them.
  const std::optional<std::string> text = TextOf(picture);
  // Words are drawn from the operand itself, so there is no input file to register.
  if (!text) files.AddInput(picture, "PICTURE");
  const size_t output = files.AddOutput(out, OutputKind::PICTURE, "OUT");
  if (auto names = files.CheckNames(); !names) return Usage("convert", names.reason());
  std::vector<PackedFrame> frames;
  PictureReading report;
  std::string advice;
  if (text) {
    auto drawn = WordsPicture(*text, *options);
    if (!drawn) {
      SayRefused(picture, "refused: " + drawn.reason());
      return EXIT_REFUSED;
    }
    frames.push_back(*drawn);
  } else {
    // Every frame the file has, as the core's pipeline reads an animation's, words and all.
    const std::string paths[] = {picture};
    const PictureFrames read = FramesOfPictureFiles(paths, *options, EVERY_FRAME, SpellOption);
    // Each refusal is reported before the return, and a single one is enough to keep OUT from
    // being written.
    for (const PictureFrames::Refused& r : read.refused)
      SayRefused(picture, "refused: " + r.reason);
    if (!read.refused.empty()) return EXIT_REFUSED;
    for (const PictureFrame& f : read.frames) frames.push_back(f.frame);
    // The closing report speaks for the first frame only, however many the file has; for words
    // both values keep their defaults.
    report = read.frames.front().reading;
    advice = read.frames.front().advice;
  }
  const std::vector<uint8_t> gif = AnimationGif(frames, scale);
  if (auto written = files.Write(output, gif.data(), gif.size()); !written) {
    SayRefused(out, "cannot be written: " + written.reason());
    return EXIT_REFUSED;
  }
  WarnIfBlank(advice, shown, nullptr);
  SayChoice(shown, report);
  List("%s -> %s, %zu %s of %d ms", shown.c_str(), Quoted(out).c_str(), frames.size(),
       frames.size() == 1 ? "frame" : "frames", ANIMATION_FRAME_MS);
  return EXIT_OK;
}

}  // namespace cli
