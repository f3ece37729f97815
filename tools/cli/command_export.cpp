// export: the fifteen pictures as BMPs, a sheet and the two animations, into a folder.
#include <cctype>
#include <cstdlib>

#include "files/firmware_file.h"
#include "sheet/animation_gif.h"
#include "sheet/sheet.h"
#include "tools/cli/command.h"
#include "tools/cli/command_files.h"
#include "tools/cli/help.h"
#include "tools/cli/messages.h"
#include "tools/frame_pictures.h"

namespace cli {
namespace {

// The frames of a group, in order: an animation's.
std::vector<PackedFrame> GroupFrames(const std::array<PackedFrame, FRAME_SLOT_COUNT>& frames,
                                     FrameGroup group) {
  const GroupRows rows = RowsOf(group);
  return {frames.begin() + static_cast<ptrdiff_t>(rows.first),
          frames.begin() + static_cast<ptrdiff_t>(rows.first + rows.count)};
}

}  // namespace

int Export(const Arguments& args, CommandFiles& files) {
  if (args.help) return Print(*HelpOf("export")), EXIT_OK;
  if (!args.problem.empty()) return Usage("export", args.problem);
  if (args.operands.size() != 2) return Usage("export", "export takes FIRMWARE and DIR");
  int scale = 1;
  if (auto v = args.values.find("--scale"); v != args.values.end()) {
    // strtol passes over blanks before a number; the value is the number alone.
    char* end = nullptr;
    const long n = std::strtol(v->second.c_str(), &end, 10);
    if (std::isspace(static_cast<unsigned char>(v->second[0])) || *end != '\0' || n < 1 || n > 8)
      return Usage("export", "--scale takes a number from 1 to 8, not " + Quoted(v->second));
    scale = static_cast<int>(n);
  }
  const std::string& firmware = args.operands[0];
  const std::string& dir = args.operands[1];
  // An empty DIR would put the pictures at the root of the file system, "/boot.bmp".
  if (dir.empty()) return Usage("export", "DIR: an empty name");
  std::vector<std::string> names;
  for (const FrameSlot& slot : FRAME_SLOTS) names.push_back(std::string(slot.name) + ".bmp");
  for (const char* name : {"sheet.png", "start.gif", "quit.gif"}) names.push_back(name);
  files.AddInput(firmware, "FIRMWARE");
  for (const std::string& name : names)
    files.AddOutput(dir + "/" + name, platform::OutputKind::PICTURE, "DIR's", true);
  if (auto checked = files.CheckNames(); !checked) return Usage("export", checked.reason());

  auto image = ReadFirmware(firmware);
  if (!image) {
    SayRefused(firmware, std::string("not the accepted release (") + FIRMWARE_RELEASE +
                             "): " + image.reason());
    return EXIT_REFUSED;
  }
  // Everything is made in memory first; then each file is written whole, in turn.
  std::vector<std::vector<uint8_t>> outputs;
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i)
    outputs.push_back(FrameBitmapFile(ReadFrame(*image, FRAME_SLOTS[i]), scale));
  const auto frames = Frames(*image);
  outputs.push_back(SheetPng(frames, SHEET_SCALE * scale));
  outputs.push_back(AnimationGif(GroupFrames(frames, FrameGroup::START), scale));
  outputs.push_back(AnimationGif(GroupFrames(frames, FrameGroup::QUIT), scale));
  // What stands in the way of one file stops the export before anything is written.
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].empty()) {
      SayRefused(files.Path(i), "cannot be encoded; nothing was written");
      return EXIT_REFUSED;
    }
    if (auto can = files.CanWrite(i); !can) {
      SayRefused(files.Path(i), "not replaced: " + can.reason() + "; nothing was written");
      return EXIT_REFUSED;
    }
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (auto written = files.Write(i, outputs[i].data(), outputs[i].size()); !written) {
      SayRefused(files.Path(i), "cannot be written: " + written.reason() +
                                    "; the export stopped here" +
                                    (files.AnyChanged() ? ", after writing " + WrittenFiles(files)
                                                        : std::string("; nothing was written")));
      return StoppedStatus(files);
    }
  }
  List("wrote 15 bitmaps, sheet.png, start.gif and quit.gif to %s", Quoted(dir).c_str());
  return EXIT_OK;
}

}  // namespace cli
