// The NAME=PICTURE words of the command line, and the frames each brings.
#include "tools/cli/picture_requests.h"

#include <algorithm>
#include <set>

#include "files/firmware_file.h"
#include "firmware/firmware_image.h"
#include "firmware/frame_slots.h"
#include "tools/cli/arguments.h"
#include "tools/cli/conversion_options.h"
#include "tools/cli/kept_original.h"
#include "tools/cli/messages.h"

namespace cli {

// Command-line words pass through two steps: RequestsOf turns each operand into a Request without
// opening a file, and FramesOf turns one Request into Changes appended to the caller's list, by
// way of PicturesOf, then draws the words over each new one. A Request from RequestsOf has either
// a row or a group, and PicturesOf depends on that: it tries the text, then the single row, and
// takes what is left as a group. ALL_PICTURES is recognised by its address, so a Request must
// point at this object and not at a copy.
const Group ALL_PICTURES = {"all", 0, FRAME_SLOT_COUNT};

namespace {

constexpr Group ANIMATIONS[] = {
    {"start", RowsOf(FrameGroup::START).first, RowsOf(FrameGroup::START).count},
    {"quit", RowsOf(FrameGroup::QUIT).first, RowsOf(FrameGroup::QUIT).count}};

// Empty pieces are kept, so "a,,b" gives "a", "" and "b", and "a," gives "a" and ""; RequestsOf
// relies on this to refuse a list with an empty name.
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t comma = list.find(',', from);
    // At the last piece comma is npos, and npos - from still exceeds what remains, so substr takes
    // the whole tail.
    parts.push_back(list.substr(from, comma - from));
    if (comma == std::string::npos) return parts;
    from = comma + 1;
  }
}

// An accepted firmware file named as a picture, or nothing when the file is something else.
Result<FirmwareImage> FirmwareSource(const std::string& path) { return ReadFirmware(path); }

// A firmware file's picture at `row`, taken as it is, bit for bit: no option changes it.
Change Taken(const FirmwareImage& image, const std::string& file, size_t row) {
  Change change;
  change.row = row;
  change.source = Quoted(file) + " (its " + FRAME_SLOTS[row].name + ")";
  change.frame = ReadFrame(image, FRAME_SLOTS[row]);
  change.fromFirmware = true;
  return change;
}

// The frames picture files bring to `slots` rows from `first`, as the core's pipeline reads
// them; false when a file was refused (said).
bool PicturesOfFiles(const PictureArgument& request, const PictureRequest& options, size_t first,
                     size_t slots, std::vector<Change>& changes) {
  const PictureFrames read = FramesOfPictureFiles(request.files, options, slots, SpellOption);
  for (const PictureFrames::Refused& r : read.refused)
    SayRefused(r.input < request.files.size() ? request.files[r.input] : request.arg,
               "refused: " + r.reason);
  if (!read.refused.empty()) return false;
  if (!read.note.empty()) List("%s: %s", request.group->name, read.note.c_str());
  for (size_t k = 0; k < read.frames.size(); ++k) {
    const PictureFrame& f = read.frames[k];
    std::string source = Quoted(request.files[f.input]);
    if (slots == 1 && f.reading.count > 1)
      source += " (frame 1 of " + std::to_string(f.reading.count) + ")";
    else if (slots > 1 && read.framesOfEach.size() == 1 && read.framesOfEach[0] > 1)
      source += " (frame " + std::to_string(f.frameOfInput + 1) + ")";
    changes.push_back({first + k, source, f.frame, false, f.reading, false, f.advice});
  }
  return true;
}

// The frames a request brings, each with its row, as read or drawn; false when a file was
// refused (said).
bool PicturesOf(const PictureArgument& request, const PictureRequest& options,
                std::vector<Change>& changes, std::vector<uint8_t>* firmware) {
  if (request.text) {
    auto frame = WordsPicture(*request.text, options);
    if (!frame) {
      SayRefused(request.arg, "refused: " + frame.reason());
      return false;
    }
    changes.push_back(
        {*request.row, "the text " + QuotedText(*request.text), *frame, false, {}, true, {}});
    return true;
  }
  if (request.row) {
    const std::string& file = request.files[0];
    if (auto other = FirmwareSource(file)) {
      changes.push_back(Taken(*other, file, *request.row));
      if (firmware) *firmware = other->bytes;
      return true;
    }
    return PicturesOfFiles(request, options, *request.row, 1, changes);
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
      changes.push_back(Taken(*kept, request.files[0], row));
    if (firmware) *firmware = kept->bytes;
    return true;
  }
  // A firmware file gives the same pictures of its own, the same rows.
  if (request.files.size() == 1) {
    if (auto other = FirmwareSource(request.files[0])) {
      for (size_t row = group.first; row < group.first + group.count; ++row)
        changes.push_back(Taken(*other, request.files[0], row));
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
  return PicturesOfFiles(request, options, group.first, group.count, changes);
}

}  // namespace

bool FramesOf(const PictureArgument& request, const PictureRequest& options,
              std::vector<Change>& changes, std::vector<uint8_t>* firmware) {
  if (request.effect) return EffectFramesOf(request, options, changes);
  return PicturesOf(request, options, changes, firmware);
}

// The NAME=PICTURE arguments, checked as words; on a usage error, nothing and `problem`.
std::optional<std::vector<PictureArgument>> PictureArgumentsOf(
    const std::vector<std::string>& operands, std::string& problem) {
  std::vector<PictureArgument> requests;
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
    PictureArgument request{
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
