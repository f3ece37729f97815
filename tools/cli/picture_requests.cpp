// The NAME=PICTURE words of the command line, and the frames each brings.
#include "tools/cli/picture_requests.h"

#include <algorithm>
#include <set>

#include "firmware/firmware_image.h"
#include "firmware/frame_slots.h"
#include "tools/cli/arguments.h"
#include "tools/cli/conversion_options.h"
#include "tools/cli/kept_original.h"
#include "tools/cli/messages.h"

namespace cli {

const Group ALL_PICTURES = {"all", 0, FRAME_SLOT_COUNT};

namespace {

constexpr Group ANIMATIONS[] = {
    {"start", RowsOf(FrameGroup::START).first, RowsOf(FrameGroup::START).count},
    {"quit", RowsOf(FrameGroup::QUIT).first, RowsOf(FrameGroup::QUIT).count}};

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

// An accepted firmware file named as a picture, or nothing when the file is something else.
Result<FirmwareImage> FirmwareSource(const std::string& path) { return ReadFirmware(path); }

// The frames a request brings, each with its row, as read or drawn; false when a file was
// refused (said).
bool PicturesOf(const Request& request, const PictureRequest& options, std::vector<Change>& changes,
                std::vector<uint8_t>* firmware) {
  if (request.text) {
    auto frame = DrawText({}, *request.text, options.text);
    if (!frame) {
      SayRefused(request.arg, "refused: " + frame.reason());
      return false;
    }
    changes.push_back(
        {*request.row, "the text " + QuotedText(*request.text), *frame, false, {}, true});
    return true;
  }
  if (request.row) {
    const std::string& file = request.files[0];
    if (auto other = FirmwareSource(file)) {
      changes.push_back({*request.row,
                         Quoted(file) + " (its " + FRAME_SLOTS[*request.row].name + ")",
                         ReadFrame(*other, FRAME_SLOTS[*request.row]), true});
      if (firmware) *firmware = other->bytes;
      return true;
    }
    PictureReading report;
    auto frames = FramesOfFile(file, options, 1, &report);
    if (!frames) {
      SayRefused(file, "refused: " + frames.reason());
      return false;
    }
    std::string source = Quoted(file);
    if (report.count > 1) source += " (frame 1 of " + std::to_string(report.count) + ")";
    changes.push_back({*request.row, source, frames->front(), false, report});
    return true;
  }

  const Group& group = *request.group;
  if (request.fromKept) {
    bool ofRelease = false;
    auto kept = ReadOriginal(request.files[0], &ofRelease);
    if (!kept) {
      SayRefused(request.files[0],
                 ofRelease ? "refused: not the accepted release (" + std::string(FIRMWARE_RELEASE) +
                                 "), so not an original to restore: " + kept.reason()
                           : "not an original to restore: " + kept.reason());
      return false;
    }
    for (size_t row = group.first; row < group.first + group.count; ++row)
      changes.push_back({row, Quoted(request.files[0]) + " (its " + FRAME_SLOTS[row].name + ")",
                         ReadFrame(*kept, FRAME_SLOTS[row]), true});
    if (firmware) *firmware = kept->bytes;
    return true;
  }
  // A firmware file gives the same pictures of its own, the same rows.
  if (request.files.size() == 1) {
    if (auto other = FirmwareSource(request.files[0])) {
      for (size_t row = group.first; row < group.first + group.count; ++row)
        changes.push_back({row, Quoted(request.files[0]) + " (its " + FRAME_SLOTS[row].name + ")",
                           ReadFrame(*other, FRAME_SLOTS[row]), true});
      if (firmware) *firmware = other->bytes;
      return true;
    }
  }
  if (&group == &ALL_PICTURES) {
    SayRefused(request.files[0],
               std::string(request.restoring
                               ? std::string("refused: not the accepted release (") +
                                     FIRMWARE_RELEASE + "), so not an original to restore: "
                               : "refused: all= takes an accepted firmware file, and this is not "
                                 "one: ") +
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
    List("%s: %s", group.name, note.c_str());
  for (size_t k = 0; k < group.count; ++k) {
    const AnimationFrame& p = picked[k];
    const std::string& file = request.files[p.file];
    const std::string source = counts.size() == 1 && counts[0] > 1
                                   ? Quoted(file) + " (frame " + std::to_string(p.frame + 1) + ")"
                                   : Quoted(file);
    changes.push_back({group.first + k, source, frames[p.file][p.frame], false, reports[p.file]});
  }
  return true;
}

}  // namespace

bool FramesOf(const Request& request, const PictureRequest& options, std::vector<Change>& changes,
              std::vector<uint8_t>* firmware) {
  if (request.effect) return EffectFramesOf(request, options, changes);
  const size_t before = changes.size();
  if (!PicturesOf(request, options, changes, firmware)) return false;
  // The words over each picture (--text), drawn once it is read.
  for (size_t i = before; i < changes.size(); ++i) {
    auto drawn = WithWords(changes[i].frame, options);
    if (!drawn) {
      SayRefused(request.arg, "refused: " + drawn.reason());
      return false;
    }
    changes[i].frame = *drawn;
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
      return problem = "not NAME=PICTURE: " + Quoted(arg), std::nullopt;
    const std::string value = arg.substr(eq + 1);
    const std::optional<std::string> text = TextOf(value);
    const bool isText = text.has_value();
    std::optional<EffectAsked> effect = isText ? std::nullopt : EffectOfPicture(value);
    Request request{
        arg, {}, nullptr, isText || effect ? std::vector<std::string>{} : SplitList(value), text};
    const std::string name = arg.substr(0, eq);
    for (const Group& candidate : ANIMATIONS)
      if (name == candidate.name) request.group = &candidate;
    if (name == ALL_PICTURES.name) request.group = &ALL_PICTURES;
    if (!request.group) request.row = RowByName(name);
    if (!request.group && !request.row)
      return problem = "no picture is named " + Quoted(name), std::nullopt;
    if (effect) {
      if (!request.group || request.group == &ALL_PICTURES)
        return problem = effect->name + ": fills an animation, start= or quit=, not " + name +
                         ": " + Quoted(arg),
               std::nullopt;
      if (effect->source.empty())
        return problem = effect->name + ": needs what it is made from: " + Quoted(arg),
               std::nullopt;
      if (effect->file) request.files = {*effect->file};
      effect->firmware = operands[0];
      request.effect = std::move(effect);
    }
    if (isText && request.group)
      return problem = "text: draws one picture, not " + name + ": " + Quoted(arg), std::nullopt;
    if (isText && request.text->empty())
      return problem = "text: needs the words to draw: " + Quoted(arg), std::nullopt;
    for (const std::string& file : request.files)
      if (file.empty()) return problem = "an empty name in the list: " + Quoted(arg), std::nullopt;
    if (request.files.size() > 1 && !(request.group && request.group != &ALL_PICTURES))
      return problem = "only start= and quit= take a list of pictures: " + Quoted(arg),
             std::nullopt;
    if (request.row && !take(*request.row)) return std::nullopt;
    if (request.group)
      for (size_t row = request.group->first; row < request.group->first + request.group->count;
           ++row)
        if (!take(row)) return std::nullopt;
    requests.push_back(std::move(request));
  }
  return requests;
}

}  // namespace cli
