// The one way the command line changes a firmware, for import and restore alike.
#include "tools/cli/firmware_save.h"

#include "bitmap/bitmap_import.h"
#include "files/firmware_file.h"
#include "firmware/firmware_image.h"
#include "firmware/frame_slots.h"
#include "sheet/animation_gif.h"
#include "sheet/sheet.h"
#include "tools/cli/arguments.h"
#include "tools/cli/command.h"
#include "tools/cli/command_files.h"
#include "tools/cli/conversion_options.h"
#include "tools/cli/kept_original.h"
#include "tools/cli/messages.h"
#include "tools/frame_pictures.h"

namespace cli {
namespace {

// "--fit", "--fit and --invert", "--fit, --gamma and --invert".
std::string Listed(const std::set<std::string>& names) {
  std::string list;
  size_t k = 0;
  for (const std::string& name : names) {
    list += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + name;
    ++k;
  }
  return list;
}

// A picture taken from a firmware file is taken bit for bit: a conversion option that
// reaches it and no picture that is converted does nothing, and is said to do nothing.
void WarnOfOptionsUnused(const std::vector<PictureArgument>& requests,
                         const std::vector<bool>& fromFirmware,
                         const std::vector<std::set<std::string>>& optionNames) {
  if (optionNames.size() != requests.size()) return;
  std::set<std::string> used;
  for (size_t k = 0; k < requests.size(); ++k)
    if (!fromFirmware[k]) used.insert(optionNames[k].begin(), optionNames[k].end());
  for (size_t k = 0; k < requests.size(); ++k) {
    if (!fromFirmware[k]) continue;
    std::set<std::string> unused;
    for (const std::string& name : optionNames[k])
      if (!used.count(name)) unused.insert(name);
    if (unused.empty()) continue;
    SayWarning(Quoted(requests[k].arg) + ": " + Listed(unused) +
               (unused.size() == 1 ? " does" : " do") +
               " nothing here: a picture taken from a firmware file is taken as it is, bit "
               "for bit");
  }
}

// Whether `cp -- ORIGINAL FIRMWARE` would put the original back and touch nothing else: cp
// writes through the name, so only where nothing stands there (and a new file may be made),
// or a writable file of its own stands there that no other program holds, no link, nothing
// mounted over it.
bool CopyOverIsSafe(const std::string& firmware) {
  platform::WriteTerms terms;
  terms.kind = OutputKind::FIRMWARE;
  const platform::Standing at = platform::WhatStandsAt(firmware);
  if (at.kind == platform::Standing::NOTHING) return bool(platform::CheckWrite(firmware, terms));
  return at.kind == platform::Standing::FILE && at.names == 1 &&
         bool(platform::CanReplace(firmware));
}

}  // namespace

std::optional<SaveTerms> SaveTermsOf(const char* command, const Arguments& args,
                                     std::string& problem) {
  SaveTerms terms;
  terms.command = command;
  terms.firmware = args.operands[0];
  terms.dryRun = args.flags.count("--dry-run") > 0;
  terms.backup = args.flags.count("--no-backup") == 0;
  if (auto v = args.values.find("--output"); v != args.values.end()) terms.output = v->second;
  if (auto v = args.values.find("--sheet"); v != args.values.end()) terms.sheet = v->second;
  if (auto v = args.values.find("--gifs"); v != args.values.end()) terms.gifs = v->second;
  // An empty folder would put the GIFs at the root of the file system, "/start.gif".
  if (terms.gifs && terms.gifs->empty()) {
    problem = "--gifs: an empty name";
    return std::nullopt;
  }
  if (terms.dryRun && terms.output) {
    problem = "--dry-run writes nothing: no --output";
    return std::nullopt;
  }
  return terms;
}

int SavePictures(const SaveTerms& terms, const std::vector<PictureArgument>& requests,
                 const std::vector<PictureRequest>& optionsOf,
                 const std::vector<std::set<std::string>>& optionNames, CommandFiles& files) {
  const std::string& firmware = terms.firmware;
  const std::string shownFirmware = Quoted(firmware);
  const bool dryRun = terms.dryRun;
  const bool toOutput = terms.output.has_value();

  // Every file the command reads and writes is known before any is read. Changed in place,
  // the firmware is its own output, with its original kept beside it; a dry run checks
  // those as a save would, and writes only the sheet.
  constexpr size_t NONE = static_cast<size_t>(-1);
  size_t target = NONE, original = NONE, sheet = NONE, startGif = NONE, quitGif = NONE;
  if (toOutput) {
    files.AddInput(firmware, "FIRMWARE");
    target = files.AddOutput(*terms.output, OutputKind::FIRMWARE, "-o");
  } else {
    target = files.AddInPlace(firmware, "FIRMWARE");
    if (terms.backup)
      original = files.AddOutput(firmware + ORIGINAL_SUFFIX, OutputKind::ORIGINAL,
                                 "the original kept as", false, firmware);
  }
  for (const PictureArgument& request : requests)
    for (const std::string& file : request.files)
      files.AddInput(file, request.restoring ? "FROM" : Quoted(request.arg));
  if (terms.sheet) sheet = files.AddOutput(*terms.sheet, OutputKind::PICTURE, "--sheet");
  if (terms.gifs) {
    startGif = files.AddOutput(*terms.gifs + "/start.gif", OutputKind::PICTURE, "--gifs", true);
    quitGif = files.AddOutput(*terms.gifs + "/quit.gif", OutputKind::PICTURE, "--gifs", true);
  }
  // Whatever is written over the original kept beside the firmware would be taken for it by
  // the next import, info and restore.
  files.AddGuarded(firmware + ORIGINAL_SUFFIX, "the original kept for FIRMWARE " + shownFirmware);
  if (auto names = files.CheckNames(); !names) return Usage(terms.command, names.reason());
  // A firmware with another file mounted over its name cannot be saved: found before
  // anything is read.
  if (!toOutput)
    if (auto mount = platform::NothingMountedAt(firmware); !mount) {
      if (dryRun)
        Say("dry run: " + shownFirmware + " would be refused: " + mount.reason());
      else
        SayRefused(firmware, "refused: " + mount.reason() + "; not changed");
      return EXIT_REFUSED;
    }

  // Every picture is read before the firmware is touched.
  std::vector<Change> changes;
  bool refused = false;
  std::vector<bool> fromFirmware;  // of each request
  std::vector<std::vector<uint8_t>> firmwareOf(requests.size());
  for (size_t k = 0; k < requests.size(); ++k) {
    refused |= !FramesOf(requests[k], optionsOf[k], changes, &firmwareOf[k]);
    fromFirmware.push_back(!firmwareOf[k].empty());
  }
  if (refused) {
    SayRefused(firmware, "not changed");
    return EXIT_REFUSED;
  }
  WarnOfOptionsUnused(requests, fromFirmware, optionNames);

  // Changed in place, the firmware stays locked from here to its replacement, so no other
  // save comes between; otherwise it is only read.
  const bool inPlace = !toOutput && !dryRun;
  std::vector<FrameChange> frameChanges;
  for (const Change& change : changes) frameChanges.push_back({change.row, change.frame});
  // A firmware that already holds every picture asked for is not written, so nothing is
  // asked of it but to be read, as a dry run reads it: a read-only file, or one another
  // program holds, is then said to hold them, in a dry run as in a save.
  Result<FirmwareImage> image = Refuse("not read");
  bool holdsThem = false;
  if (inPlace)
    if (auto read = ReadFirmware(firmware)) {
      FirmwareImage tried = *read;
      holdsThem = ApplyFrames(tried, frameChanges) && tried.bytes == read->bytes;
      if (holdsThem) image = std::move(read);
    }
  platform::ExclusiveFile held;
  if (!holdsThem) image = inPlace ? LoadFirmware(firmware, &held) : ReadFirmware(firmware);
  if (!image) {
    std::string why = "refused: " + image.reason();
    if (platform::Exists(firmware)) why += "; not changed";
    // A firmware that is missing or no longer of the release takes no pictures, but its
    // trusted original, just read, is the whole of it: a copy over it is offered where a
    // copy writes that file and nothing else.
    if (!toOutput && requests.size() == 1 && requests[0].fromKept && CopyOverIsSafe(firmware)) {
      const std::string& from = requests[0].files[0];
      why += "; to have the original back whole, copy it over the file: cp -- " + ShellWord(from) +
             " " + ShellWord(firmware);
    }
    SayRefused(firmware, why);
    return EXIT_REFUSED;
  }
  const std::vector<uint8_t> before = image->bytes;
  size_t at = 0;
  if (auto applied = ApplyFrames(*image, frameChanges, &at); !applied) {
    Say(changes[at].source + ": refused for " + FRAME_SLOTS[changes[at].row].name + ": " +
        applied.reason());
    SayRefused(firmware, "not changed");
    return EXIT_REFUSED;
  }
  for (size_t i = 0; i < changes.size(); ++i)
    if (!changes[i].fromFirmware && !changes[i].drawn)
      WarnIfBlank(changes[i].advice, changes[i].source, FRAME_SLOTS[changes[i].row].name);
  std::vector<uint8_t> png;
  if (terms.sheet && (png = SheetPng(Frames(*image), SHEET_SCALE)).empty()) {
    SayRefused(files.Path(sheet), "cannot be encoded; " + shownFirmware + " not changed");
    return EXIT_REFUSED;
  }
  // The two animations of the result, as the player will play them.
  std::vector<uint8_t> gifs[2];
  if (terms.gifs)
    for (const FrameGroup group : {FrameGroup::START, FrameGroup::QUIT}) {
      const GroupRows rows = RowsOf(group);
      std::vector<PackedFrame> frames;
      for (size_t row = rows.first; row < rows.first + rows.count; ++row)
        frames.push_back(ReadFrame(*image, FRAME_SLOTS[row]));
      gifs[group == FrameGroup::QUIT] = AnimationGif(frames);
    }

  // Nothing but the pictures may have changed: the page's download checks the same.
  if (auto only = OnlyPicturesChanged(before, image->bytes); !only) {
    SayRefused(firmware,
               "not changed: the new image would differ from it in more than its pictures (" +
                   only.reason() + ")");
    return EXIT_REFUSED;
  }
  // A firmware that already holds every picture asked for is left as it is, not saved
  // again as a new file; its original is kept at the first change, which this is not.
  const bool unchanged = !toOutput && image->bytes == before;
  const FirmwareImage beforeImage{before, firmware};
  std::vector<bool> changesPicture;
  for (const Change& change : changes)
    changesPicture.push_back(ReadFrame(*image, FRAME_SLOTS[change.row]) !=
                             ReadFrame(beforeImage, FRAME_SLOTS[change.row]));

  // Whatever would stop a write is found before the first is made; an original kept
  // already must be one (a link to the firmware, a folder or another release is none, and
  // would leave nothing of the first content once the firmware is saved).
  for (size_t i : {target, original, sheet, startGif, quitGif}) {
    if (i == NONE || (unchanged && (i == target || i == original))) continue;
    if (i == original && files.Kept(i)) {
      const auto trusted = TrustedOriginal(files.Path(i), firmware);
      if (trusted) continue;
      const std::string why = "not an original this tool can keep: " + trusted.reason();
      if (dryRun)
        Say("dry run: " + Quoted(files.Path(i)) + ": " + why +
            "; a save would be refused: " + WaysOnFromOriginal(files.Path(i)));
      else
        SayRefused(files.Path(i), why + "; " + shownFirmware +
                                      " not changed: " + WaysOnFromOriginal(files.Path(i)));
      return EXIT_REFUSED;
    }
    auto can = files.CanWrite(i, i == target && inPlace ? &held : nullptr);
    if (can) continue;
    if (dryRun && (i == target || i == original)) {
      Say("dry run: " + Quoted(files.Path(i)) + " would be refused: " + can.reason());
      return EXIT_REFUSED;
    }
    SayRefused(files.Path(i), (i == target && inPlace ? "refused: " : "cannot be written: ") +
                                  can.reason() + "; " + shownFirmware + " not changed");
    return EXIT_REFUSED;
  }

  // The original, then the firmware: what each line of the listing says is done once it is.
  std::string originalLine;
  if (original != NONE && !unchanged) {
    const std::string shown = Quoted(files.Path(original));
    if (files.Kept(original)) {
      originalLine = shown + " already holds an original; left as it is";
    } else if (dryRun) {
      originalLine = "would keep the original as " + shown;
    } else if (auto kept = files.Write(original, before.data(), before.size())) {
      originalLine = "kept the original as " + shown;
    } else {
      SayRefused(files.Path(original), "cannot be written: " + kept.reason() + "; " +
                                           shownFirmware +
                                           " not changed (--no-backup goes without it)");
      return EXIT_REFUSED;
    }
  }
  if (!dryRun && !unchanged) {
    if (auto saved = files.Write(target, image->bytes.data(), image->bytes.size(),
                                 inPlace ? &held : nullptr);
        !saved) {
      if (files.Written(original)) List("%s", originalLine.c_str());
      if (inPlace)
        SayRefused(firmware, "the save failed: " + saved.reason() + "; the file is as it was");
      else
        SayRefused(files.Path(target), "cannot be written: " + saved.reason());
      SayNotes(files);
      return StoppedStatus(files);
    }
  }
  held.Close();

  const char* verb = dryRun ? "would change: " : "";
  std::string same;
  for (size_t i = 0; i < changes.size(); ++i) {
    const Change& change = changes[i];
    if (!changesPicture[i]) {
      same += std::string(same.empty() ? "" : ", ") + FRAME_SLOTS[change.row].name;
      continue;
    }
    const std::string read = change.report.choice.kind == ConvertChoice::AS_ASKED
                                 ? std::string()
                                 : ", read as " + DescribeChoice(change.report.choice);
    List("%s%s <- %s%s", verb, FRAME_SLOTS[change.row].name, change.source.c_str(), read.c_str());
    if (change.report.choice.inverted) List("  %s", InvertedDrawing().c_str());
  }
  if (unchanged)
    List("%s%s already holds these pictures; %s", dryRun ? "dry run: " : "", shownFirmware.c_str(),
         dryRun ? "a save would write nothing" : "not written");
  else if (!same.empty())
    List("unchanged, as %s already holds them: %s", shownFirmware.c_str(), same.c_str());
  // Taken whole from a file that differs from the firmware outside its pictures, the result
  // is that file's pictures in this firmware, not that file.
  for (size_t k = 0; k < requests.size(); ++k)
    if (requests[k].group == &ALL_PICTURES && fromFirmware[k])
      if (auto only = OnlyPicturesChanged(before, firmwareOf[k]); !only)
        Say("note: only the pictures were taken from " + Quoted(requests[k].files[0]) +
            ": it differs from " + shownFirmware + " outside them too (" + only.reason() +
            "), and there the result is " + shownFirmware + "'s");
  if (!originalLine.empty()) List("%s", originalLine.c_str());
  if (!dryRun && inPlace && !unchanged) List("saved %s", shownFirmware.c_str());
  if (!dryRun && !inPlace)
    List("saved %s; %s not changed", Quoted(files.Path(target)).c_str(), shownFirmware.c_str());
  if (sheet != NONE) {
    if (auto written = files.Write(sheet, png.data(), png.size()); !written) {
      SayRefused(files.Path(sheet),
                 "cannot be written: " + written.reason() +
                     (files.AnyChanged() ? "; written before it: " + WrittenFiles(files)
                                         : "; " + shownFirmware + " not changed"));
      SayNotes(files);
      return StoppedStatus(files);
    }
    List("sheet written to %s", Quoted(files.Path(sheet)).c_str());
  }
  for (const size_t i : {startGif, quitGif}) {
    if (i == NONE) continue;
    const std::vector<uint8_t>& gif = gifs[i == quitGif];
    if (auto written = files.Write(i, gif.data(), gif.size()); !written) {
      SayRefused(files.Path(i),
                 "cannot be written: " + written.reason() +
                     (files.AnyChanged() ? "; written before it: " + WrittenFiles(files)
                                         : "; " + shownFirmware + " not changed"));
      SayNotes(files);
      return StoppedStatus(files);
    }
    List("%s written to %s", i == quitGif ? "quit.gif" : "start.gif",
         Quoted(files.Path(i)).c_str());
  }
  SayNotes(files);
  if (dryRun && !unchanged) List("dry run: %s not changed", shownFirmware.c_str());
  return EXIT_OK;
}

}  // namespace cli
