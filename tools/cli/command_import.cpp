// import: pictures into the firmware, all or none, its original kept, saved in one step.
#include <set>

#include "bitmap/bitmap_import.h"
#include "tools/cli/command.h"
#include "tools/cli/command_files.h"
#include "tools/cli/conversion_options.h"
#include "tools/cli/help.h"
#include "tools/cli/messages.h"
#include "tools/picture_files.h"
#include "tools/picture_input.h"
#include "sheet/sheet.h"

namespace cli {
namespace {

// The groups of pictures a NAME= may stand for, and their rows of FRAME_SLOTS: the two
// animations, and all fifteen (from a firmware file only).
struct Group {
  const char* name;
  size_t first, count;
};
constexpr Group ANIMATIONS[] = {
    {"start", RowsOf(FrameGroup::START).first, RowsOf(FrameGroup::START).count},
    {"quit", RowsOf(FrameGroup::QUIT).first, RowsOf(FrameGroup::QUIT).count}};
constexpr Group ALL_PICTURES = {"all", 0, FRAME_SLOT_COUNT};

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t comma = list.find(',', from);
    parts.push_back(list.substr(from, comma - from));
    if (comma == std::string::npos) return parts;
    from = comma + 1;
  }
}

// One picture of the command line on its way into the image.
struct Change {
  size_t row;
  std::string source;  // the file, and which of its frames
  PackedFrame frame;
  bool fromFirmware = false;
  PictureReading report = {};  // how its file was read, and what the automatic choice made
  bool drawn = false;         // text drawn: a few words light few pixels, and are meant to
};

// One NAME=PICTURE of the command line, as written, before anything is read.
struct Request {
  std::string arg;
  std::optional<size_t> row;     // one picture
  const Group* group = nullptr;  // or a whole animation, or all fifteen
  std::vector<std::string> files;
  std::optional<std::string> text;  // NAME=text:WORDS: words drawn, no file
};

// An accepted firmware file named as a picture, or nothing when the file is something else.
Result<FirmwareImage> FirmwareSource(const std::string& path) { return ReadFirmware(path); }

// The frames a request brings, each with its row; false when a file was refused (said).
bool FramesOf(const Request& request, const PictureRequest& options, std::vector<Change>& changes) {
  if (request.text) {
    auto frame = DrawText({}, *request.text, options.text);
    if (!frame) {
      SayRefused(request.arg, "refused: " + frame.reason());
      return false;
    }
    changes.push_back(
        {*request.row, "the text \"" + *request.text + "\"", *frame, false, {}, true});
    return true;
  }
  if (request.row) {
    const std::string& file = request.files[0];
    if (auto other = FirmwareSource(file)) {
      changes.push_back({*request.row, file + " (its " + FRAME_SLOTS[*request.row].name + ")",
                         ReadFrame(*other, FRAME_SLOTS[*request.row]), true});
      return true;
    }
    PictureReading report;
    auto frames = FramesOfFile(file, options, 1, &report);
    if (!frames) {
      SayRefused(file, "refused: " + frames.reason());
      return false;
    }
    std::string source = file;
    if (report.count > 1) source += " (frame 1 of " + std::to_string(report.count) + ")";
    changes.push_back({*request.row, source, frames->front(), false, report});
    return true;
  }

  const Group& group = *request.group;
  // A firmware file gives the same pictures of its own, the same rows.
  if (request.files.size() == 1) {
    if (auto other = FirmwareSource(request.files[0])) {
      for (size_t row = group.first; row < group.first + group.count; ++row)
        changes.push_back({row, request.files[0] + " (its " + FRAME_SLOTS[row].name + ")",
                           ReadFrame(*other, FRAME_SLOTS[row]), true});
      return true;
    }
  }
  if (&group == &ALL_PICTURES) {
    SayRefused(request.files[0],
               "refused: all= takes an accepted firmware file, and this is not one: " +
                   ReadFirmware(request.files[0]).reason());
    return false;
  }
  // A whole animation, its frames picked as the core picks them.
  std::vector<std::vector<PackedFrame>> frames;
  std::vector<size_t> counts;
  std::vector<PictureReading> reports;
  bool refused = false;
  PictureRequest animated = options;
  animated.convert.animation = true;
  for (const std::string& file : request.files) {
    PictureReading report;
    auto got = FramesOfFile(file, animated, FramesTakenOfEach(request.files.size()), &report);
    if (!got) {
      SayRefused(file, "refused: " + got.reason());
      refused = true;
      continue;
    }
    counts.push_back(got->size());
    frames.push_back(std::move(*got));
    reports.push_back(report);
  }
  if (refused) return false;
  const std::vector<AnimationFrame> picked = PickAnimationFrames(counts, group.count);
  if (picked.empty()) return false;
  if (const std::string note = AnimationFramesNote(counts, group.count); !note.empty())
    List("%s: %s\n", group.name, note.c_str());
  for (size_t k = 0; k < group.count; ++k) {
    const AnimationFrame& p = picked[k];
    const std::string& file = request.files[p.file];
    const std::string source = counts.size() == 1 && counts[0] > 1
                                   ? file + " (frame " + std::to_string(p.frame + 1) + ")"
                                   : file;
    changes.push_back({group.first + k, source, frames[p.file][p.frame], false, reports[p.file]});
  }
  return true;
}

// The NAME=PICTURE arguments, checked as words; on a usage error, nothing and `problem`.
std::optional<std::vector<Request>> RequestsOf(const std::vector<std::string>& operands,
                                               std::string& problem) {
  std::vector<Request> requests;
  std::set<size_t> named;
  auto take = [&](size_t row) {
    if (named.insert(row).second) return true;
    problem = std::string("picture named twice: ") + FRAME_SLOTS[row].name;
    return false;
  };
  for (size_t a = 1; a < operands.size(); ++a) {
    const std::string& arg = operands[a];
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size())
      return problem = "not NAME=PICTURE: " + arg, std::nullopt;
    const std::string value = arg.substr(eq + 1);
    const std::optional<std::string> text = TextOf(value);
    const bool isText = text.has_value();
    Request request{arg, {}, nullptr, isText ? std::vector<std::string>{} : SplitList(value), text};
    const std::string name = arg.substr(0, eq);
    for (const Group& candidate : ANIMATIONS)
      if (name == candidate.name) request.group = &candidate;
    if (name == ALL_PICTURES.name) request.group = &ALL_PICTURES;
    if (!request.group) request.row = RowByName(name);
    if (!request.group && !request.row)
      return problem = "no picture is named " + name, std::nullopt;
    if (isText && request.group)
      return problem = "text: draws one picture, not " + name + ": " + arg, std::nullopt;
    if (isText && request.text->empty())
      return problem = "text: needs the words to draw: " + arg, std::nullopt;
    for (const std::string& file : request.files)
      if (file.empty()) return problem = "an empty name in the list: " + arg, std::nullopt;
    if (request.files.size() > 1 && !(request.group && request.group != &ALL_PICTURES))
      return problem = "only start= and quit= take a list of pictures: " + arg, std::nullopt;
    if (request.row && !take(*request.row)) return std::nullopt;
    if (request.group)
      for (size_t row = request.group->first; row < request.group->first + request.group->count;
           ++row)
        if (!take(row)) return std::nullopt;
    requests.push_back(std::move(request));
  }
  return requests;
}

}  // namespace

const std::vector<OptionSpec>& ImportOptions() {
  static const std::vector<OptionSpec> options = [] {
    std::vector<OptionSpec> o = CONVERSION_OPTIONS;
    o.push_back({"--output", true, "-o"});
    o.push_back({"--dry-run", false});
    o.push_back({"--sheet", true});
    o.push_back({"--no-backup", false});
    return o;
  }();
  return options;
}

int Import(const Arguments& args, CommandFiles& files) {
  if (args.help) return Print(*HelpOf("import")), EXIT_OK;
  if (!args.problem.empty()) return Usage("import", args.problem);
  if (args.operands.size() < 2)
    return Usage("import", "import takes FIRMWARE and at least one NAME=PICTURE");
  std::string problem;
  // Each NAME=PICTURE takes the conversion options written before the first and after the
  // last, and its own, written between it and the next; all are checked before anything is
  // read.
  std::vector<PictureRequest> optionsOf;
  for (size_t k = 0; k + 1 < args.operands.size(); ++k) {
    const auto own = ConversionOf(OptionsOfPicture(args, 1, k, args.operands.size() - 1), problem);
    if (!own) return Usage("import", problem);
    optionsOf.push_back(*own);
  }
  const bool dryRun = args.flags.count("--dry-run") > 0;
  const bool backup = args.flags.count("--no-backup") == 0;
  const bool toOutput = args.values.count("--output") > 0;
  const bool withSheet = args.values.count("--sheet") > 0;
  if (dryRun && toOutput) return Usage("import", "--dry-run writes nothing: no --output");
  const std::string& firmware = args.operands[0];
  const auto requests = RequestsOf(args.operands, problem);
  if (!requests) return Usage("import", problem);

  // Every file the command reads and writes is known before any is read. Changed in place,
  // the firmware is its own output, with its original kept beside it; a dry run checks
  // those as a save would, and writes only the sheet.
  constexpr size_t NONE = static_cast<size_t>(-1);
  size_t target = NONE, original = NONE, sheet = NONE;
  if (toOutput) {
    files.AddInput(firmware, "FIRMWARE");
    target = files.AddOutput(args.values.at("--output"), OutputKind::FIRMWARE, "-o");
  } else {
    target = files.AddInPlace(firmware, "FIRMWARE");
    if (backup)
      original = files.AddOutput(firmware + ORIGINAL_SUFFIX, OutputKind::ORIGINAL,
                                 "the original kept as", false, firmware);
  }
  for (const Request& request : *requests)
    for (const std::string& file : request.files) files.AddInput(file, request.arg);
  if (withSheet) sheet = files.AddOutput(args.values.at("--sheet"), OutputKind::PICTURE, "--sheet");
  if (auto names = files.CheckNames(); !names) return Usage("import", names.reason());

  // Every picture is read before the firmware is touched.
  std::vector<Change> changes;
  bool refused = false;
  std::vector<PictureRequest> conversionOf;  // of each change, for its warning
  for (size_t k = 0; k < requests->size(); ++k) {
    const size_t before = changes.size();
    refused |= !FramesOf((*requests)[k], optionsOf[k], changes);
    for (size_t i = before; i < changes.size(); ++i) conversionOf.push_back(optionsOf[k]);
  }
  if (refused) {
    SayRefused(firmware, "not changed");
    return EXIT_REFUSED;
  }

  // Changed in place, the firmware stays locked from here to its replacement, so no other
  // save comes between; otherwise it is only read.
  const bool inPlace = !toOutput && !dryRun;
  platform::ExclusiveFile held;
  auto image = inPlace ? LoadFirmware(firmware, &held) : ReadFirmware(firmware);
  if (!image) {
    SayRefused(firmware, "refused: " + image.reason());
    return EXIT_REFUSED;
  }
  const std::vector<uint8_t> before = image->bytes;
  std::vector<FrameChange> frameChanges;
  for (const Change& change : changes) frameChanges.push_back({change.row, change.frame});
  size_t at = 0;
  if (auto applied = ApplyFrames(*image, frameChanges, &at); !applied) {
    SayRefused(changes[at].source, std::string("refused for ") + FRAME_SLOTS[changes[at].row].name +
                                       ": " + applied.reason());
    SayRefused(firmware, "not changed");
    return EXIT_REFUSED;
  }
  for (size_t i = 0; i < changes.size(); ++i)
    if (!changes[i].fromFirmware && !changes[i].drawn)
      WarnIfBlank(changes[i].frame, changes[i].source, FRAME_SLOTS[changes[i].row].name,
                  changes[i].report, conversionOf[i]);
  std::vector<uint8_t> png;
  if (withSheet && (png = SheetPng(Frames(*image), SHEET_SCALE)).empty()) {
    SayRefused(files.Path(sheet), "cannot be encoded; " + firmware + " not changed");
    return EXIT_REFUSED;
  }

  // Nothing but the pictures may have changed: the page's download checks the same.
  if (auto only = OnlyPicturesChanged(before, image->bytes); !only) {
    SayRefused(firmware,
               "not changed: the new image would differ from it in more than its pictures (" +
                   only.reason() + ")");
    return EXIT_REFUSED;
  }

  // Whatever would stop a write is found before the first is made.
  for (size_t i : {target, original, sheet}) {
    if (i == NONE) continue;
    auto can = files.CanWrite(i, i == target && inPlace ? &held : nullptr);
    if (can) continue;
    if (dryRun && (i == target || i == original)) {
      List("dry run: %s would be refused: %s\n", files.Path(i).c_str(), can.reason().c_str());
      return EXIT_REFUSED;
    }
    SayRefused(files.Path(i), (i == target && inPlace ? "refused: " : "cannot be written: ") +
                                  can.reason() + "; " + firmware + " not changed");
    return EXIT_REFUSED;
  }

  const char* verb = dryRun ? "would change: " : "";
  for (const Change& change : changes) {
    List("%s%s <- %s\n", verb, FRAME_SLOTS[change.row].name, change.source.c_str());
    if (change.report.choice.inverted) List("  %s\n", InvertedDrawing().c_str());
  }
  if (original != NONE) {
    if (files.Kept(original)) {
      List("%s already holds an original; left as it is\n", files.Path(original).c_str());
    } else if (dryRun) {
      List("would keep the original as %s\n", files.Path(original).c_str());
    } else if (auto kept = files.Write(original, before.data(), before.size())) {
      List("kept the original as %s\n", files.Path(original).c_str());
    } else {
      SayRefused(files.Path(original), "cannot be written: " + kept.reason() + "; " + firmware +
                                           " not changed (--no-backup goes without it)");
      return EXIT_REFUSED;
    }
  }
  if (!dryRun) {
    if (auto saved = files.Write(target, image->bytes.data(), image->bytes.size(),
                                 inPlace ? &held : nullptr);
        !saved) {
      if (inPlace)
        SayRefused(firmware, "the save failed: " + saved.reason() + "; the file is as it was");
      else
        SayRefused(files.Path(target), "cannot be written: " + saved.reason());
      SayNotes(files);
      return StoppedStatus(files);
    }
    held.Close();
    if (inPlace)
      List("saved %s\n", firmware.c_str());
    else
      List("saved %s; %s not changed\n", files.Path(target).c_str(), firmware.c_str());
  }
  if (sheet != NONE) {
    if (auto written = files.Write(sheet, png.data(), png.size()); !written) {
      SayRefused(files.Path(sheet),
                 "cannot be written: " + written.reason() +
                     (dryRun ? "; " + firmware + " not changed" : std::string()));
      SayNotes(files);
      return StoppedStatus(files);
    }
    List("sheet written to %s\n", files.Path(sheet).c_str());
  }
  SayNotes(files);
  if (dryRun) List("dry run: %s not changed\n", firmware.c_str());
  return EXIT_OK;
}

}  // namespace cli
