// The effects of the command line, and the frames each makes.
#include "tools/cli/effect_requests.h"

#include "files/firmware_file.h"
#include "firmware/firmware_image.h"
#include "firmware/frame_slots.h"
#include "tools/cli/conversion_options.h"
#include "tools/cli/messages.h"
#include "tools/cli/picture_requests.h"
#include "tools/picture_file.h"

namespace cli {

namespace {

constexpr const char DARK[] = "dark";

// "  usage  help", the help wrapped beside the usage, as the conversion options' help is.
std::string HelpLine(const std::string& usage, const std::string& help) {
  constexpr size_t COLUMN = 31, WIDTH = 91;
  std::string out, line = "  " + usage;
  if (line.size() + 1 > COLUMN) {
    out += line + "\n";
    line.clear();
  }
  line.resize(COLUMN, ' ');
  bool first = true;
  for (size_t at = 0; at < help.size();) {
    size_t end = help.find(' ', at);
    if (end == std::string::npos) end = help.size();
    const std::string word = help.substr(at, end - at);
    if (!first && line.size() + 1 + word.size() > WIDTH) {
      out += line + "\n";
      line.assign(COLUMN, ' ');
      first = true;
    }
    line += (first ? "" : " ") + word;
    first = false;
    at = end + 1;
  }
  return out + line + "\n";
}

FrameGroup AnimationOf(const Group& group) {
  return group.first == RowsOf(FrameGroup::START).first ? FrameGroup::START : FrameGroup::QUIT;
}

}  // namespace

std::optional<EffectAsked> EffectOfPicture(const std::string& picture) {
  const size_t colon = picture.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto named = EffectByName(std::string_view(picture).substr(0, colon));
  if (!named) return std::nullopt;
  EffectAsked asked;
  asked.name = picture.substr(0, colon);
  asked.source = picture.substr(colon + 1);
  if (named->info->takes == EffectTakes::PICTURE && !asked.source.empty()) {
    if (asked.source == DARK)
      asked.dark = true;
    else if (const auto row = RowByName(asked.source))
      asked.ownRow = row;
    else if (const auto text = TextOf(asked.source))
      asked.text = text;
    else
      asked.file = asked.source;
  }
  return asked;
}

const std::vector<OptionSpec> EFFECT_OPTIONS = [] {
  std::vector<OptionSpec> specs;
  for (const EffectOption& o : EffectOptions()) {
    if (o.flag) specs.push_back({o.flag, true});
    for (const std::string& s : o.switches)
      if (!s.empty()) specs.push_back({s.c_str(), false});
  }
  return specs;
}();

std::string EffectHelp() {
  std::string help =
      "effects (start=EFFECT:SOURCE and quit=EFFECT:SOURCE fill the whole animation; ./scroll:x\n"
      "is a file; a PICTURE is a file, text:WORDS, a picture of FIRMWARE by its name (boot,\n"
      "start-1 ...), or dark, an unlit frame; words are shown whole on one frame, so they\n"
      "must fit it in the font asked for):\n";
  for (const EffectInfo& e : Effects()) help += HelpLine(e.usage, e.help);
  for (const EffectOption& o : EffectOptions()) help += HelpLine(o.usage, o.help);
  return help;
}

bool AttachEffects(const Arguments& args, size_t first, std::vector<PictureArgument>& requests,
                   std::string& problem) {
  bool anyEffect = false;
  for (size_t k = 0; k < requests.size(); ++k) {
    std::vector<EffectWord> words;
    // Read as the conversion options are (OptionsOfPicture): those before the first picture
    // are every picture's, those after a picture (the last one's too) that picture's own.
    const size_t after = first + k + 1;
    const bool lastPicture = k + 1 == requests.size();
    for (const bool own : {false, true})
      for (const Arguments::Placed& p : args.placed) {
        if (!IsEffectFlag(p.name)) continue;
        const bool shared = p.operandsBefore <= first;
        const bool mine = p.operandsBefore == after || (lastPicture && p.operandsBefore > after);
        if (own ? !mine : !shared) continue;
        auto word = EffectWordOfFlag(p.name, p.value);
        if (!word) return problem = word.reason(), false;
        if (!requests[k].effect) {
          if (own)
            return problem = p.name + " is an effect's option, and " + Quoted(requests[k].arg) +
                             " is no effect",
                   false;
          continue;
        }
        words.push_back(*word);
      }
    if (!requests[k].effect) continue;
    anyEffect = true;
    auto request = EffectRequestOf(requests[k].effect->name, words);
    if (!request)
      return problem =
                 WithValueShown(request.reason(), args.placed) + ": " + Quoted(requests[k].arg),
             false;
    requests[k].effect->request = *request;
  }
  if (!anyEffect)
    for (const Arguments::Placed& p : args.placed)
      if (IsEffectFlag(p.name))
        return problem = p.name +
                         " is an effect's option, and no picture is an effect "
                         "(start=scroll:WORDS, quit=fade-out:PICTURE ...)",
               false;
  return true;
}

bool EffectFramesOf(const PictureArgument& request, const PictureRequest& options,
                    std::vector<Change>& changes) {
  const EffectAsked& asked = *request.effect;
  const Group& group = *request.group;
  const FrameGroup animation = AnimationOf(group);
  const EffectInfo& info = *EffectOf(asked.request.kind);
  const auto refused = [&](const std::string& why) {
    SayRefused(request.arg, "refused: " + why);
    return false;
  };
  // FIRMWARE's own pictures, read when the effect needs one.
  std::optional<FirmwareImage> image;
  const auto firmware = [&]() -> bool {
    if (image) return true;
    if (asked.firmware.empty())
      return refused(asked.name + ": takes a picture of the firmware, and convert reads none (" +
                     Quoted("./" + asked.source) + " for a file of that name)");
    auto read = ReadFirmware(asked.firmware);
    if (!read) {
      SayRefused(asked.firmware, "refused: " + read.reason());
      return false;
    }
    image = std::move(*read);
    return true;
  };

  EffectSource source;
  PictureReading report;
  std::string shown = asked.name + ": ";
  if (info.takes == EffectTakes::WORDS) {
    if (!options.overlay.empty())
      return refused("--text draws words over a picture, and " + asked.name +
                     ": draws its own words");
    source.words = asked.source;
    shown += QuotedText(asked.source);
  } else {
    bool worded = false;  // the pipeline draws the words over a file's picture itself
    if (asked.dark) {
      shown += DARK;
    } else if (asked.ownRow) {
      if (!firmware()) return false;
      source.picture = ReadFrame(*image, FRAME_SLOTS[*asked.ownRow]);
      shown += std::string("the firmware's ") + FRAME_SLOTS[*asked.ownRow].name;
    } else if (asked.text) {
      auto drawn = DrawText({}, *asked.text, options.text);
      if (!drawn) return refused(drawn.reason());
      source.picture = *drawn;
      shown += "the text " + QuotedText(*asked.text);
    } else {
      // The picture as the core's pipeline reads one, its words drawn over it.
      const std::string files[] = {*asked.file};
      const PictureFrames read = FramesOfPictureFiles(files, options, 1, SpellOption);
      for (const PictureFrames::Refused& r : read.refused)
        SayRefused(*asked.file, "refused: " + r.reason);
      if (!read.refused.empty()) return false;
      source.picture = read.frames.front().frame;
      report = read.frames.front().reading;
      worded = true;
      shown += Quoted(*asked.file);
      // Said of the picture, once: the effect's own frames are as dark or lit as it asks.
      WarnIfBlank(read.frames.front().advice, Quoted(*asked.file), nullptr);
    }
    if (!worded) {
      auto drawn = WithWords(source.picture, options);
      if (!drawn) return refused(drawn.reason());
      source.picture = *drawn;
    }
  }
  if (asked.request.kind == EffectKind::CARRY) {
    if (!firmware()) return false;
    source.first = ReadFrame(*image, FRAME_SLOTS[group.first]);
    source.last = ReadFrame(*image, FRAME_SLOTS[group.first + group.count - 1]);
  }
  auto frames = MakeEffect(asked.request, source, options.text, animation);
  if (!frames) return refused(frames.reason());
  for (size_t k = 0; k < frames->size(); ++k)
    changes.push_back(
        {group.first + k,
         shown + " (frame " + std::to_string(k + 1) + " of " + std::to_string(frames->size()) + ")",
         (*frames)[k],
         false,
         k == 0 ? report : PictureReading{},
         true,
         {}});
  return true;
}

}  // namespace cli
