// convert: one picture as the player will show it, as a BMP the dialog takes or a preview.
#include <cctype>
#include <cstring>

#include "sheet/sheet.h"
#include "tools/cli/animation_preview.h"
#include "tools/cli/command.h"
#include "tools/cli/command_files.h"
#include "tools/cli/conversion_options.h"
#include "tools/cli/effect_requests.h"
#include "tools/cli/help.h"
#include "tools/cli/messages.h"
#include "tools/frame_pictures.h"
#include "tools/picture_file.h"

namespace cli {

int Convert(const Arguments& args, CommandFiles& files) {
  if (args.help) return Print(*HelpOf("convert")), EXIT_OK;
  if (!args.problem.empty()) return Usage("convert", args.problem);
  if (args.operands.size() != 2) return Usage("convert", "convert takes PICTURE and OUT");
  if (IsAnimationPreview(args.operands[1])) return ConvertAnimation(args, files);
  if (const std::string only = OptionForPreviewOnly(args); !only.empty())
    return Usage("convert", only);
  const std::string &picture = args.operands[0], &out = args.operands[1];
  // An effect or a whole animation is words as import takes them, not a file's name: it is
  // shown by OUT.gif (./scroll:x and ./start=x.png are files).
  if (const auto effect = EffectOfPicture(picture))
    return Usage("convert", effect->name + ": fills an animation, which OUT.gif shows: write " +
                                Quoted("start=" + picture) + " or " + Quoted("quit=" + picture) +
                                " and OUT.gif");
  if (const std::string name = picture.substr(0, picture.find('='));
      name.size() < picture.size() && (name == "start" || name == "quit"))
    return Usage("convert", Quoted(picture) + " is a whole animation, which OUT.gif shows");
  std::string problem;
  std::vector<Arguments::Placed> conversion;  // all but --scale, which is the preview's
  for (const Arguments::Placed& p : args.placed)
    if (p.name != "--scale") conversion.push_back(p);
  const auto options = ConversionOf(conversion, problem);
  if (!options) return Usage("convert", problem);
  auto ends = [&](const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (out.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(out[out.size() - n + i])) != suffix[i])
        return false;
    return true;
  };
  if (!ends(".bmp") && !ends(".png")) return Usage("convert", "OUT must end in .bmp, .png or .gif");
  // The preview is SHEET_SCALE screen pixels to a frame pixel unless --scale says otherwise.
  int scale = SHEET_SCALE;
  if (!ScaleOf(args, SHEET_SCALE, scale, problem)) return Usage("convert", problem);
  // text:WORDS is words drawn, not a file.
  const std::optional<std::string> text = TextOf(picture);
  if (!text) files.AddInput(picture, "PICTURE");
  const size_t output = files.AddOutput(out, OutputKind::PICTURE, "OUT");
  if (auto names = files.CheckNames(); !names) return Usage("convert", names.reason());
  // text:WORDS drawn, or the picture as the core's pipeline reads it for one picture.
  PictureFrame read;
  if (text) {
    auto drawn = WordsPicture(*text, *options);
    if (!drawn) {
      SayRefused(picture, "refused: " + drawn.reason());
      return EXIT_REFUSED;
    }
    read.frame = *drawn;
  } else {
    const std::string paths[] = {picture};
    PictureFrames frames = FramesOfPictureFiles(paths, *options, 1, SpellOption);
    if (!frames.refused.empty()) {
      SayRefused(picture, "refused: " + frames.refused.front().reason);
      return EXIT_REFUSED;
    }
    read = std::move(frames.frames.front());
  }
  const PackedFrame& frame = read.frame;
  const PictureReading& report = read.reading;
  const std::vector<uint8_t> bytes =
      ends(".bmp") ? PreviewBitmapFile(DecodeFrame(frame)) : FramePng(frame, scale);
  if (bytes.empty()) {
    SayRefused(out, "cannot be written: encoding failed");
    return EXIT_REFUSED;
  }
  if (auto written = files.Write(output, bytes.data(), bytes.size()); !written) {
    SayRefused(out, "cannot be written: " + written.reason());
    return EXIT_REFUSED;
  }
  const std::string shown = Quoted(picture);
  WarnIfBlank(read.advice, shown, nullptr);
  SayChoice(shown, report);
  const int lit = LitPixels(frame);
  List("%s%s -> %s, %d %s lit", shown.c_str(), report.count > 1 ? " (frame 1)" : "",
       Quoted(out).c_str(), lit, lit == 1 ? "pixel" : "pixels");
  return EXIT_OK;
}

}  // namespace cli
