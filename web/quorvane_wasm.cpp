// The page's C ABI over the pure core: the firmware checks, the frames and the marker rule,
// the core's pipeline from pictures to frames (qv_frames), the one call the worker makes for
// each preview, so the page's bytes and words are the command line's, and the constants the
// page draws and reads by. It holds one image, and the bytes as they were loaded, to check a
// download against.
//
// A call that can be refused returns its reason (a string the caller gives back to
// qv_reason_free) or nullptr when it succeeded: each call carries its own outcome.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "bitmap/bitmap_import.h"
#include "decode/gif_decode.h"
#include "firmware/frame_slots.h"
#include "fonts/font_file.h"
#include "picture/frame_effects.h"
#include "picture/frame_text.h"
#include "picture/picture_convert.h"
#include "picture/picture_pipeline.h"
#include "picture/picture_request.h"
#include "sheet/sheet.h"

// How far a decoding has read its file, in tenths, told to the page's function
// Module.qvRead while it runs (none set: told to nobody); with qv_frames, which of its
// pictures (`input`) too.
EM_JS(void, qv_tell_read, (int input, int tenths), {
  if (Module["qvRead"]) Module["qvRead"](tenths, input);
});

// `count` whole rows from row `y` of frame `frame` of picture `input`, as the browser decoded
// it, asked of the page's function Module.qvRows, which copies them to `out` (`room` bytes):
// the bytes it gave (a decoding that gave other than count rows of RGBA is refused).
EM_JS(int, qv_page_rows, (int input, int frame, int y, int count, uint8_t* out, int room),
      { return Module["qvRows"] ? Module["qvRows"](input, frame, y, count, out, room) : -1; });

namespace {

// Bytes in memory, how far into them the decoder has read told to the page in tenths.
class TellingSource final : public ByteSource {
 public:
  TellingSource(std::span<const uint8_t> bytes, int input) : in_(bytes), input_(input) {}
  uint64_t Size() const override { return in_.Size(); }
  Result<size_t> ReadAt(uint64_t offset, uint8_t* out, size_t size) override {
    auto n = in_.ReadAt(offset, out, size);
    if (n) read_ = std::max(read_, offset + *n);
    const int tenths = Size() ? static_cast<int>(read_ * 10 / Size()) : 10;
    if (tenths != told_) qv_tell_read(input_, told_ = tenths);
    return n;
  }

 private:
  MemorySource in_;
  int input_;
  uint64_t read_ = 0;
  int told_ = -1;
};

std::optional<FirmwareImage> g_image;
std::vector<uint8_t> g_loaded;

// The reason a call gives when even its words find no memory: not to be freed.
char NO_MEMORY_FOR_REASON[] = "not enough memory in this page";

// A text for the page, in memory it gives back to qv_reason_free.
char* Copied(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return NO_MEMORY_FOR_REASON;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

char* Refused(const std::string& reason) { return Copied(reason); }

// The page names an option by its label, and a value by its choice's label: "Dither:
// Floyd-Steinberg".
std::string SpellForPage(const RequestOption& option, std::string_view value) {
  const std::string label = option.label.substr(0, option.label.find(" ("));
  for (const OptionChoice& c : option.choices)
    if (c.name == value) return "\"" + label + ": " + c.label + "\"";
  return "\"" + label + "\"";
}

template <typename T>
char* Outcome(const Result<T>& result) {
  return result ? nullptr : Refused(result.reason());
}

void ToRgba(const PackedFrame& frame, uint8_t* out) {
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x) {
      const PreviewColour& c = FramePixel(frame, x, y) ? PREVIEW_LIT : PREVIEW_DARK;
      uint8_t* p = out + (static_cast<size_t>(y) * FRAME_WIDTH + x) * 4;
      p[0] = c.red;
      p[1] = c.green;
      p[2] = c.blue;
      p[3] = 255;
    }
}

// The font file the page was given (qv_font_file), by its name, and its last reading, at the
// size asked for then.
struct HeldFont {
  std::string name;
  std::vector<uint8_t> bytes;
  std::shared_ptr<const FontFile> read;
  int size = 0;
};
HeldFont g_font;

// A request whose font is a file is given the one the page holds, read at its size, as the
// command line reads the file it names; a name the page holds no file of is left for the
// drawing to refuse.
Result<PictureRequest> WithFontFile(Result<PictureRequest> request) {
  if (!request || !FontIsFile(*request) || request->text.font != g_font.name) return request;
  if (!g_font.read || g_font.size != request->text.fontSize) {
    auto font = ReadFontFile(g_font.bytes, g_font.name, request->text.fontSize);
    if (!font) return font.refusal();
    g_font.read = std::make_shared<const FontFile>(std::move(*font));
    g_font.size = request->text.fontSize;
  }
  request->text.file = g_font.read;
  return request;
}

// A picture request as the page sends it, one value: its words serialised (SerialiseWords).
Result<PictureRequest> RequestFrom(const char* words, size_t length) {
  auto parsed = ParseRequestWords(std::string_view(words, length));
  if (!parsed) return parsed.refusal();
  return WithFontFile(RequestOf(*parsed));
}

PackedFrame AsFrame(const uint8_t* bytes) {
  PackedFrame f;
  std::memcpy(f.data(), bytes, FRAME_BYTES);
  return f;
}

// The most of a picture the page's rows bring into this memory at once: a band of whole rows.
constexpr size_t BAND_BYTES = size_t{4} << 20;

// One of the page's pictures, as qv_frames takes it: its file's bytes (none for a picture the
// page drew itself), and the frames the browser decoded of it, each whole RGBA in this memory
// or rows asked of the page a band at a time (qv_page_rows). A GIF's, and those the dialog's
// rule reads, need none: the core reads them itself.
class PagePicture final : public PictureInput {
 public:
  struct Frame {
    const uint8_t* rgba;  // nullptr: rows asked of the page
    int width, height;
  };
  PagePicture(int input, std::span<const uint8_t> bytes, std::vector<Frame> frames)
      : input_(input), bytes_(bytes), frames_(std::move(frames)) {}
  Result<std::vector<uint8_t>> Head(size_t size) override {
    const auto head = bytes_.first(std::min(size, bytes_.size()));
    return std::vector<uint8_t>(head.begin(), head.end());
  }
  Result<std::vector<uint8_t>> Whole() override {
    return std::vector<uint8_t>(bytes_.begin(), bytes_.end());
  }
  Result<size_t> Decode(const PictureSink& sink, const DecodeHints& hints) override {
    if (frames_.empty() && IsGif(bytes_)) {
      TellingSource file(bytes_, input_);
      return DecodeGif(file, sink, hints);
    }
    if (frames_.empty()) return Refuse("not decoded by this browser");
    for (size_t k = 0; k < frames_.size() && k < hints.maxFrames; ++k) {
      const Frame& f = frames_[k];
      if (f.width < 1 || f.height < 1 || f.width > PICTURE_MAX_SIDE || f.height > PICTURE_MAX_SIDE)
        return ConvertPicture({}, f.width, f.height, hints.convert).refusal();
      const ShrinkPlan plan = PlanShrink(f.width, f.height, hints.convert);
      PictureShrinker shrinker(plan);
      const size_t stride = static_cast<size_t>(f.width) * 4;
      if (f.rgba) {
        for (int y = plan.y0; y < plan.y1; ++y)
          shrinker.AddRow(y, f.rgba + static_cast<size_t>(y) * stride);
      } else {
        const int band = static_cast<int>(std::max<size_t>(1, BAND_BYTES / stride));
        std::vector<uint8_t> rows(static_cast<size_t>(std::min(band, plan.y1 - plan.y0)) * stride);
        for (int y = plan.y0; y < plan.y1; y += band) {
          const int count = std::min(band, plan.y1 - y);
          const int given = qv_page_rows(input_, static_cast<int>(k), y, count, rows.data(),
                                         static_cast<int>(rows.size()));
          if (given != count * static_cast<int>(stride))
            return Refuse("the decoding gave " + std::to_string(given) + " bytes for rows " +
                          std::to_string(y) + " to " + std::to_string(y + count - 1) +
                          " of a picture " + std::to_string(f.width) + " pixels wide");
          for (int i = 0; i < count; ++i)
            shrinker.AddRow(y + i, rows.data() + static_cast<size_t>(i) * stride);
          qv_tell_read(input_, (y + count - plan.y0) * 10 / (plan.y1 - plan.y0));
        }
      }
      if (auto taken = sink(shrinker.Finish()); !taken) return taken.refusal();
    }
    return frames_.size();
  }

 private:
  int input_;
  std::span<const uint8_t> bytes_;
  std::vector<Frame> frames_;
};

// The reading's kind as the page names it.
const char* KindName(ConvertChoice::Kind kind) {
  switch (kind) {
    case ConvertChoice::AS_ASKED:
      return "as asked";
    case ConvertChoice::TWO_TONE:
      return "two tones";
    case ConvertChoice::PHOTO:
      return "photo";
    case ConvertChoice::ANIMATION:
      return "animation";
    case ConvertChoice::LINES:
      return "lines";
    case ConvertChoice::ART:
      return "art";
  }
  return "as asked";
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE uint8_t* qv_alloc(size_t size) {
  return static_cast<uint8_t*>(std::malloc(size ? size : 1));
}
EMSCRIPTEN_KEEPALIVE void qv_free(void* p) { std::free(p); }

EMSCRIPTEN_KEEPALIVE void qv_reason_free(char* reason) {
  if (reason != NO_MEMORY_FOR_REASON) std::free(reason);
}

// Takes a firmware file's bytes, which when they are the accepted release replace the image
// held; a refused file leaves the image held as it was.
EMSCRIPTEN_KEEPALIVE char* qv_load(const uint8_t* bytes, size_t size) {
  auto image = ParseFirmware(std::vector<uint8_t>(bytes, bytes + size), "resource.bin");
  if (!image) return Outcome(image);
  g_loaded = image->bytes;
  g_image = std::move(*image);
  return nullptr;
}

EMSCRIPTEN_KEEPALIVE int qv_slot_count() { return static_cast<int>(FRAME_SLOT_COUNT); }
// The picture's name, as the command line and the page name it ("boot", "start-1", ...).
EMSCRIPTEN_KEEPALIVE const char* qv_slot_name(size_t row) {
  return row < FRAME_SLOT_COUNT ? FRAME_SLOTS[row].name : "";
}
// The row's group: "boot" (the logo), "start" or "quit" (the animations), by FrameGroup.
constexpr std::array<const char*, 3> GROUP_NAMES = {"boot", "start", "quit"};
static_assert(GROUP_NAMES.size() == static_cast<size_t>(FrameGroup::QUIT) + 1);
EMSCRIPTEN_KEEPALIVE const char* qv_slot_group(size_t row) {
  return row < FRAME_SLOT_COUNT ? GROUP_NAMES[static_cast<size_t>(FRAME_SLOTS[row].group)] : "";
}

// The frame's size: its width and height in pixels, and its bytes.
EMSCRIPTEN_KEEPALIVE int qv_frame_width() { return FRAME_WIDTH; }
EMSCRIPTEN_KEEPALIVE int qv_frame_height() { return FRAME_HEIGHT; }
EMSCRIPTEN_KEEPALIVE size_t qv_frame_size() { return FRAME_BYTES; }
// The pixels the shrinker keeps at least, each way, for each of the frame's: a picture drawn at
// that many times the frame's size gives the frame it gives whole.
EMSCRIPTEN_KEEPALIVE int qv_preshrink_samples() { return PRESHRINK_SAMPLES; }

// The sheet of the image's fifteen pictures, as the command line draws it (DrawSheet): its
// SHEET_WIDTH x SHEET_HEIGHT pixels, an index of SHEET_COLOURS each, into `out`; 0 without an
// image. The page writes it qv_sheet_scale() times larger, each index as qv_sheet_colour says.
EMSCRIPTEN_KEEPALIVE int qv_sheet(uint8_t* out) {
  if (!g_image) return 0;
  std::array<PackedFrame, FRAME_SLOT_COUNT> frames;
  for (size_t row = 0; row < FRAME_SLOT_COUNT; ++row)
    frames[row] = ReadFrame(*g_image, FRAME_SLOTS[row]);
  const SheetPixels sheet = DrawSheet(frames);
  std::memcpy(out, sheet.index.data(), sheet.index.size());
  return 1;
}
EMSCRIPTEN_KEEPALIVE int qv_sheet_width() { return SHEET_WIDTH; }
EMSCRIPTEN_KEEPALIVE int qv_sheet_height() { return SHEET_HEIGHT; }
EMSCRIPTEN_KEEPALIVE int qv_sheet_scale() { return SHEET_SCALE; }
// The colour of a sheet's index as 0xRRGGBB.
EMSCRIPTEN_KEEPALIVE int qv_sheet_colour(size_t index) {
  if (index >= SHEET_COLOURS.size()) return 0;
  const PreviewColour& c = SHEET_COLOURS[index];
  return c.red << 16 | c.green << 8 | c.blue;
}
// An animation's time a frame, in milliseconds, as it is played and written.
EMSCRIPTEN_KEEPALIVE int qv_animation_ms() { return ANIMATION_FRAME_MS; }

// The length of the accepted release: a file of another is refused before it is read.
EMSCRIPTEN_KEEPALIVE size_t qv_firmware_size() { return FIRMWARE_SIZE; }

// "none": the slot has no marker pair; "present": its pair is; "missing": its pair is not.
EMSCRIPTEN_KEEPALIVE const char* qv_slot_marker(int row) {
  if (!g_image || row < 0 || row >= static_cast<int>(FRAME_SLOT_COUNT)) return "none";
  const FrameSlot& slot = FRAME_SLOTS[row];
  return slot.markerOffset == 0 ? "none" : HasMarkerPair(*g_image, slot) ? "present" : "missing";
}

// The 384 bytes of a row's frame; 0 without an image.
EMSCRIPTEN_KEEPALIVE int qv_frame_bytes(int row, uint8_t* out) {
  if (!g_image || row < 0 || row >= static_cast<int>(FRAME_SLOT_COUNT)) return 0;
  const PackedFrame f = ReadFrame(*g_image, FRAME_SLOTS[row]);
  std::memcpy(out, f.data(), f.size());
  return 1;
}

// A frame as 64 x 48 RGBA, light blue on black as the player shows it.
EMSCRIPTEN_KEEPALIVE void qv_frame_rgba(const uint8_t* frame, uint8_t* out) {
  ToRgba(AsFrame(frame), out);
}

// The picture request's options, as JSON (RequestOptionsJson): their names, kinds, ranges,
// defaults, labels and help, from which the page builds its controls.
EMSCRIPTEN_KEEPALIVE const char* qv_request_options() {
  static const std::string json = RequestOptionsJson();
  return json.c_str();
}

// How a frame looks (LookOf): "fine", "dark" (all but dark) or "lit" (all but lit), by
// FrameLook.
constexpr std::array<const char*, 3> LOOK_NAMES = {"fine", "dark", "lit"};
static_assert(LOOK_NAMES.size() == static_cast<size_t>(FrameLook::NEARLY_LIT) + 1);
EMSCRIPTEN_KEEPALIVE const char* qv_frame_look(const uint8_t* frame) {
  return LOOK_NAMES[static_cast<size_t>(LookOf(AsFrame(frame)))];
}

// Why a file of `size` bytes is not the accepted release, before it is read; and the release.
EMSCRIPTEN_KEEPALIVE char* qv_wrong_length(size_t size) { return Copied(WrongLengthText(size)); }
EMSCRIPTEN_KEEPALIVE const char* qv_release() { return FIRMWARE_RELEASE; }

// The frames for `slots` pictures from `count` of the page's pictures under a request (its
// words serialised, as SerialiseWords writes them), as the command line's import and convert
// make them (FramesOfPictures). Each picture crosses as numbers in `pictures`: its bytes'
// address and length (0, 0 for a picture the page drew), its frame count N, then N times the
// address of a frame's RGBA (0: its rows asked of the page, qv_page_rows), its width and its
// height. The frames go to `out` (384 bytes each, slot by slot); the answer is JSON, given back
// to qv_reason_free: {"frames": [{"input", "frame", "count", "dialogRule", "kind",
// "inverted", "said", "advice"}], "note", "invertedNote", "refused": [{"input", "reason"}]},
// the frames empty where any picture was refused.
EMSCRIPTEN_KEEPALIVE char* qv_frames(const int32_t* pictures, size_t numbers, size_t count,
                                     const char* words, size_t length, size_t slots, uint8_t* out) {
  auto refusedAll = [](const std::string& reason) {
    return Copied(
        "{\"frames\":[],\"note\":\"\",\"invertedNote\":\"\",\"refused\":[{\"input\":0,"
        "\"reason\":" +
        JsonString(reason) + "}]}");
  };
  auto request = RequestFrom(words, length);
  if (!request) return refusedAll(request.reason());
  if (slots < 1 || slots > FRAME_SLOT_COUNT) return refusedAll("1 to 15 pictures may be asked for");
  std::vector<PagePicture> given;
  size_t at = 0;
  auto next = [&]() -> std::optional<int32_t> {
    if (at >= numbers) return std::nullopt;
    return pictures[at++];
  };
  for (size_t k = 0; k < count; ++k) {
    const auto address = next(), size = next(), frames = next();
    if (!frames || *size < 0 || *frames < 0) return refusedAll("pictures not as described");
    std::vector<PagePicture::Frame> decoded;
    for (int32_t f = 0; f < *frames; ++f) {
      const auto rgba = next(), width = next(), height = next();
      if (!height) return refusedAll("pictures not as described");
      decoded.push_back(
          {reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(static_cast<uint32_t>(*rgba))),
           *width, *height});
    }
    const auto* bytes =
        reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(static_cast<uint32_t>(*address)));
    given.emplace_back(static_cast<int>(k),
                       std::span<const uint8_t>(bytes, static_cast<size_t>(*size)),
                       std::move(decoded));
  }
  std::vector<PictureInput*> inputs;
  for (PagePicture& p : given) inputs.push_back(&p);
  const PictureFrames read = FramesOfPictures(inputs, *request, slots, SpellForPage);
  std::string json = "{\"frames\":[";
  for (size_t k = 0; k < read.frames.size(); ++k) {
    const PictureFrame& f = read.frames[k];
    std::memcpy(out + k * FRAME_BYTES, f.frame.data(), FRAME_BYTES);
    const ConvertChoice& c = f.reading.choice;
    json += (k ? "," : "") + std::string("{\"input\":") + std::to_string(f.input) +
            ",\"frame\":" + std::to_string(f.frameOfInput) +
            ",\"count\":" + std::to_string(f.reading.count) +
            ",\"dialogRule\":" + (f.reading.dialogRule ? "true" : "false") + ",\"kind\":\"" +
            KindName(f.reading.dialogRule ? ConvertChoice::AS_ASKED : c.kind) +
            "\",\"inverted\":" + (c.inverted ? "true" : "false") +
            ",\"said\":" + JsonString(DescribeChoice(c)) + ",\"advice\":" + JsonString(f.advice) +
            "}";
  }
  json += "],\"note\":" + JsonString(read.note) +
          ",\"invertedNote\":" + JsonString(InvertedDrawingNote(SpellForPage)) + ",\"refused\":[";
  for (size_t k = 0; k < read.refused.size(); ++k)
    json += (k ? "," : "") + std::string("{\"input\":") + std::to_string(read.refused[k].input) +
            ",\"reason\":" + JsonString(read.refused[k].reason) + "}";
  return Copied(json + "]}");
}

// Whether the core reads the file itself under the request, with no decoding of the
// browser's: a GIF, or a BMP the dialog's rule reads. 1 yes, 0 no, -1 a request refused.
EMSCRIPTEN_KEEPALIVE int qv_reads_itself(const uint8_t* bytes, size_t size, const char* words,
                                         size_t length) {
  auto request = RequestFrom(words, length);
  if (!request) return -1;
  return IsGif({bytes, size}) || TakesDialogRule({bytes, size}, *request) ? 1 : 0;
}

// The most of a picture's rows the page gives at once (qv_page_rows): a band of whole rows.
EMSCRIPTEN_KEEPALIVE size_t qv_band_bytes() { return BAND_BYTES; }

// Stores `count` frames (384 bytes each, one after another) into their rows, all or none
// (ApplyFrames); refused, `refusedAt` says which, and nothing changed.
EMSCRIPTEN_KEEPALIVE char* qv_apply(const uint32_t* rows, const uint8_t* frames, size_t count,
                                    uint32_t* refusedAt) {
  if (!g_image) return Refused("no firmware is loaded");
  std::vector<FrameChange> changes;
  for (size_t i = 0; i < count; ++i)
    changes.push_back({rows[i], AsFrame(frames + i * FRAME_BYTES)});
  size_t at = 0;
  auto applied = ApplyFrames(*g_image, changes, &at);
  *refusedAt = static_cast<uint32_t>(at);
  return Outcome(applied);
}

// A frame's pixels one byte each (1 lit, 0 dark), row by row from the top: what the page's
// editor draws on; and back.
EMSCRIPTEN_KEEPALIVE void qv_frame_pixels(const uint8_t* frame, uint8_t* out) {
  const PackedFrame f = AsFrame(frame);
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x) out[y * FRAME_WIDTH + x] = FramePixel(f, x, y) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE void qv_pack_pixels(const uint8_t* pixels, uint8_t* out) {
  PackedFrame f{};
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x) SetFramePixel(f, x, y, pixels[y * FRAME_WIDTH + x] != 0);
  std::memcpy(out, f.data(), FRAME_BYTES);
}

// The fonts text is drawn with, smallest first: name, width and height of each, by index.
EMSCRIPTEN_KEEPALIVE int qv_font_count() { return static_cast<int>(Fonts().size()); }
EMSCRIPTEN_KEEPALIVE const char* qv_font_name(int i) {
  return i >= 0 && i < qv_font_count() ? Fonts()[static_cast<size_t>(i)].name : FONT_DEFAULT;
}
EMSCRIPTEN_KEEPALIVE int qv_font_width(int i) {
  return i >= 0 && i < qv_font_count() ? Fonts()[static_cast<size_t>(i)].width : 0;
}
EMSCRIPTEN_KEEPALIVE int qv_font_height(int i) {
  return i >= 0 && i < qv_font_count() ? Fonts()[static_cast<size_t>(i)].height : 0;
}
EMSCRIPTEN_KEEPALIVE const char* qv_font_default() { return FONT_DEFAULT; }

// A font file the page was given, held by its name for the requests that name it as their
// font: read at once at `size`, so that a file that is no font is refused when it is chosen.
// Whether one of `size` bytes is read at all, asked before the page reads it.
EMSCRIPTEN_KEEPALIVE char* qv_font_file_fits(const char* name, double size) {
  return Outcome(FontFileFits(name, size < 0 ? 0 : static_cast<uint64_t>(size)));
}
EMSCRIPTEN_KEEPALIVE char* qv_font_file(const char* name, const uint8_t* bytes, size_t size,
                                        int fontSize) {
  if (auto fits = FontFileFits(name, size); !fits) return Outcome(fits);
  const std::vector<uint8_t> held(bytes, bytes + size);
  auto font = ReadFontFile(held, name, std::clamp(fontSize, FONT_SIZE_MIN, FONT_SIZE_MAX));
  if (!font) return Outcome(font);
  g_font = {name, held, std::make_shared<const FontFile>(std::move(*font)), fontSize};
  return nullptr;
}

// Draws UTF-8 text into `frame` (DrawText) in a request's text options (its words
// serialised, as SerialiseWords writes them): its font, alignment and outline, and its place
// (overlay), the first line's top and the x each line starts from, is centred on or ends at.
EMSCRIPTEN_KEEPALIVE char* qv_text(const uint8_t* frame, const char* text, size_t length,
                                   const char* words, size_t wordsLength, uint8_t* out) {
  auto request = RequestFrom(words, wordsLength);
  if (!request) return Outcome(request);
  auto drawn = DrawText(AsFrame(frame), std::string_view(text, length), request->text);
  if (drawn) std::memcpy(out, drawn->data(), FRAME_BYTES);
  return Outcome(drawn);
}

// Checks the image before it is downloaded: still the accepted release, and every byte
// outside the fifteen frames' spans as it was loaded. Refused when it may not be downloaded.
EMSCRIPTEN_KEEPALIVE char* qv_verify() {
  if (!g_image) return Refused("no firmware is loaded");
  if (auto parsed = ParseFirmware(g_image->bytes, "check"); !parsed) return Outcome(parsed);
  return Outcome(OnlyPicturesChanged(g_loaded, g_image->bytes));
}

EMSCRIPTEN_KEEPALIVE const uint8_t* qv_image() { return g_image ? g_image->bytes.data() : nullptr; }
EMSCRIPTEN_KEEPALIVE size_t qv_image_size() { return g_image ? g_image->bytes.size() : 0; }

// The effects and their options (EffectsJson), from which the page builds its Animate
// controls.
EMSCRIPTEN_KEEPALIVE const char* qv_effects() {
  static const std::string json = EffectsJson();
  return json.c_str();
}

// An effect's frames for an animation (MakeEffect), its request as words serialised as a
// picture request's are (SerialiseWords): "effect" (its name as the command line writes it,
// fade-in), "animation" (start or quit), "words" (what a scroll or a typing draws), the
// effect's options by their table names (direction, span, by, cursor), and the picture
// request's own (the font, alignment and outline). `picture` is the picture an effect of a
// picture is made from, as the page converted it, and `own` the animation's own first and
// last frames (768 bytes), which a carry goes from or into. The frames go to `out`, 384 bytes
// each, as many as the animation has.
EMSCRIPTEN_KEEPALIVE char* qv_effect(const char* words, size_t length, const uint8_t* picture,
                                     const uint8_t* own, uint8_t* out) {
  auto parsed = ParseRequestWords(std::string_view(words, length));
  if (!parsed) return Outcome(parsed);
  std::string name, animation;
  EffectSource source{
      .picture = AsFrame(picture), .first = AsFrame(own), .last = AsFrame(own + FRAME_BYTES)};
  std::vector<EffectWord> effectWords;
  std::vector<OptionWord> requestWords;
  for (const OptionWord& w : *parsed) {
    bool ofEffect = false;
    for (const EffectOption& o : EffectOptions()) ofEffect |= w.name == o.name;
    if (w.name == "effect")
      name = w.value;
    else if (w.name == "animation")
      animation = w.value;
    else if (w.name == "words")
      source.words = w.value;
    else if (ofEffect)
      effectWords.push_back({w.name, w.value});
    else
      requestWords.push_back(w);
  }
  if (animation != "start" && animation != "quit")
    return Refused("an effect fills the start or the quit animation, not " + animation);
  auto request = EffectRequestOf(name, effectWords);
  if (!request) return Outcome(request);
  auto text = WithFontFile(RequestOf(requestWords));
  if (!text) return Outcome(text);
  auto frames = MakeEffect(*request, source, text->text,
                           animation == "start" ? FrameGroup::START : FrameGroup::QUIT);
  if (frames)
    for (size_t k = 0; k < frames->size(); ++k)
      std::memcpy(out + k * FRAME_BYTES, (*frames)[k].data(), FRAME_BYTES);
  return Outcome(frames);
}

}  // extern "C"
