// The page's C ABI over the pure core: the firmware checks, the frames and the marker rule,
// the dialog's exact BMP rule and the conversion of any picture's pixels, so the page's
// bytes are the command line's bytes. It holds one image, and the bytes as they were
// loaded, to check a download against.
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
#include "firmware/frame_slots.h"
#include "picture/frame_effects.h"
#include "picture/frame_text.h"
#include "picture/gif_decode.h"
#include "picture/picture_convert.h"
#include "picture/picture_request.h"
#include "sheet/sheet.h"

// How far a decoding has read its file, in tenths, told to the page's function
// Module.qvRead while it runs (none set: told to nobody).
EM_JS(void, qv_tell_read, (int tenths), {
  if (Module["qvRead"]) Module["qvRead"](tenths);
});

namespace {

// Bytes in memory read as a stream, each tenth of them read told to the page.
class TellingStream final : public ByteStream {
 public:
  explicit TellingStream(std::span<const uint8_t> bytes) : in_(bytes) {}
  uint64_t Size() const override { return in_.Size(); }
  size_t Read(uint8_t* out, size_t size) override {
    const size_t n = in_.Read(out, size);
    read_ += n;
    const int tenths = Size() ? static_cast<int>(read_ * 10 / Size()) : 10;
    if (tenths != told_) qv_tell_read(told_ = tenths);
    return n;
  }

 private:
  MemoryStream in_;
  uint64_t read_ = 0;
  int told_ = -1;
};

std::optional<FirmwareImage> g_image;
std::vector<uint8_t> g_loaded;

// A picture converted as it is read, a band of rows at a time (qv_stream_begin, _rows, _end):
// the shrinker takes each band as the command line's decoders give it theirs, so a large
// picture never lies whole in this memory, and the page can say how far it got.
struct Streamed {
  PictureRequest request;
  ShrinkPlan plan;
  PictureShrinker shrinker;
  int next;  // the row the next band begins at: bands come in order, from the kept part's top
};
std::unique_ptr<Streamed> g_stream;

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

// A picture request as the page sends it, one value: its words serialised (SerialiseWords).
Result<PictureRequest> RequestFrom(const char* words, size_t length, bool animation) {
  auto parsed = ParseRequestWords(std::string_view(words, length));
  if (!parsed) return parsed.refusal();
  auto request = RequestOf(*parsed);
  if (request) request->convert.animation = animation;
  return request;
}

// What the automatic choice made of a picture, as it crosses to the page: CHOICE_INTS
// numbers, its kind, its flags (1: it inverted a drawing; the others what the reading's words
// say of it), its threshold, the picture's darkest and lightest and whether it was
// transparent. The page reads the kind, the first flag and the last four, and gives all six
// back as they came, so that the words it is given are the command line's.
constexpr int CHOICE_INTS = 6;
enum ChoiceFlag : int32_t {
  INVERTED = 1,
  STRETCHED = 2,
  FAINT_LIT = 4,
  ON_FIELD = 8,
  ON_PAPER = 16,
  SPLIT = 32,
  DARK_ART = 64,
  SHADE = 128,
};
void PutChoice(const ConvertChoice& choice, int32_t* out) {
  out[0] = static_cast<int32_t>(choice.kind);
  out[1] = (choice.inverted ? INVERTED : 0) | (choice.stretched ? STRETCHED : 0) |
           (choice.faintLit ? FAINT_LIT : 0) | (choice.onField ? ON_FIELD : 0) |
           (choice.onPaper ? ON_PAPER : 0) | (choice.split ? SPLIT : 0) |
           (choice.darkArt ? DARK_ART : 0) | (choice.shade >= 0 ? SHADE : 0);
  out[2] = choice.threshold;
  out[3] = choice.darkest;
  out[4] = choice.lightest;
  out[5] = choice.transparent ? 1 : 0;
}
ConvertChoice ChoiceFrom(const int32_t* in) {
  ConvertChoice choice;
  choice.kind = static_cast<ConvertChoice::Kind>(in[0]);
  choice.inverted = (in[1] & INVERTED) != 0;
  choice.stretched = (in[1] & STRETCHED) != 0;
  choice.faintLit = (in[1] & FAINT_LIT) != 0;
  choice.onField = (in[1] & ON_FIELD) != 0;
  choice.onPaper = (in[1] & ON_PAPER) != 0;
  choice.split = (in[1] & SPLIT) != 0;
  choice.darkArt = (in[1] & DARK_ART) != 0;
  // The words say whether the art was lit in a pattern of its shade, not how dense.
  if (in[1] & SHADE) choice.shade = 0;
  choice.threshold = in[2];
  choice.darkest = in[3];
  choice.lightest = in[4];
  choice.transparent = in[5] != 0;
  return choice;
}

PackedFrame AsFrame(const uint8_t* bytes) {
  PackedFrame f;
  std::memcpy(f.data(), bytes, FRAME_BYTES);
  return f;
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
EMSCRIPTEN_KEEPALIVE int qv_slot_control(int row) {
  return row >= 0 && row < static_cast<int>(FRAME_SLOT_COUNT)
             ? static_cast<int>(FRAME_SLOTS[row].controlId)
             : 0;
}

// The picture's name, as the command line and the page name it ("boot", "start-1", ...).
EMSCRIPTEN_KEEPALIVE const char* qv_slot_name(size_t row) {
  return row < FRAME_SLOT_COUNT ? FRAME_SLOTS[row].name : "";
}
// The row's group: 0 the boot logo, 1 the start animation, 2 the quit animation.
EMSCRIPTEN_KEEPALIVE int qv_slot_group(size_t row) {
  return row < FRAME_SLOT_COUNT ? static_cast<int>(FRAME_SLOTS[row].group) : -1;
}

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

// 0: the slot has no marker pair; 1: its pair is present; 2: its pair is missing.
EMSCRIPTEN_KEEPALIVE int qv_slot_marker(int row) {
  if (!g_image || row < 0 || row >= static_cast<int>(FRAME_SLOT_COUNT)) return 0;
  const FrameSlot& slot = FRAME_SLOTS[row];
  return slot.markerOffset == 0 ? 0 : HasMarkerPair(*g_image, slot) ? 1 : 2;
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

// Whether the bytes are a BMP whose header says 64 x 48 at 24 bits: the dialog's picture.
EMSCRIPTEN_KEEPALIVE int qv_is_exact_bitmap(const uint8_t* bytes, size_t size) {
  return IsExactBitmap({bytes, size}) ? 1 : 0;
}

// The picture request's options, as JSON (RequestOptionsJson): their names, kinds, ranges,
// defaults, labels and help, from which the page builds its controls.
EMSCRIPTEN_KEEPALIVE const char* qv_request_options() {
  static const std::string json = RequestOptionsJson();
  return json.c_str();
}

// Whether the file is read by the dialog's rule under the request (TakesDialogRule): 1 yes,
// 0 no, -1 a request the core refuses.
EMSCRIPTEN_KEEPALIVE int qv_takes_dialog_rule(const uint8_t* bytes, size_t size, const char* words,
                                              size_t length) {
  auto request = RequestFrom(words, length, false);
  if (!request) return -1;
  return TakesDialogRule({bytes, size}, *request) ? 1 : 0;
}

// How a frame looks: 0 fine, 1 all but dark, 2 all but lit (LookOf).
EMSCRIPTEN_KEEPALIVE int qv_frame_look(const uint8_t* frame) {
  return static_cast<int>(LookOf(AsFrame(frame)));
}

// The frames that fill an animation's `slots` slots (at most 8), from `files` files that
// gave `counts[i]` frames each (PickAnimationFrames): each one's file and frame in `out`.
EMSCRIPTEN_KEEPALIVE char* qv_pick_animation(const uint32_t* counts, size_t files, size_t slots,
                                             uint32_t* out) {
  if (slots == 0 || slots > 8) return Refused("an animation has 1 to 8 pictures");
  const std::vector<size_t> framesOfEach(counts, counts + files);
  const std::vector<AnimationFrame> picked = PickAnimationFrames(framesOfEach, slots);
  if (picked.empty()) return Refused("no frames");
  for (size_t i = 0; i < slots; ++i) {
    out[2 * i] = static_cast<uint32_t>(picked[i].file);
    out[2 * i + 1] = static_cast<uint32_t>(picked[i].frame);
  }
  return nullptr;
}

// How many frames of each of `files` files an animation takes (FramesTakenOfEach), at most
// `cap`.
EMSCRIPTEN_KEEPALIVE size_t qv_frames_taken(size_t files) {
  return std::min(FramesTakenOfEach(files), ANIMATION_MAX_FRAMES);
}

// The note for an animation whose files gave `counts[i]` frames each, for `slots` pictures
// (AnimationFramesNote): empty when each picture has a frame of its own. Given back to
// qv_reason_free.
EMSCRIPTEN_KEEPALIVE char* qv_animation_note(const uint32_t* counts, size_t files, size_t slots) {
  const std::vector<size_t> framesOfEach(counts, counts + files);
  return Copied(AnimationFramesNote(framesOfEach, slots));
}

// What is wrong with a frame that comes out all but dark or lit, and what helps
// (BlankFrameAdvice), for a frame read by the dialog's rule (`dialogRule`) or converted under
// the request, the automatic choice having made of it `chose` (kind, inverted, threshold, as
// qv_convert gives them). Empty for a frame that reads; given back to qv_reason_free.
EMSCRIPTEN_KEEPALIVE char* qv_blank_advice(const uint8_t* frame, const char* words, size_t length,
                                           int dialogRule, const int32_t* chose) {
  auto request = RequestFrom(words, length, false);
  if (!request) return Copied("");
  PictureReading reading;
  reading.dialogRule = dialogRule != 0;
  reading.choice = ChoiceFrom(chose);
  return Copied(BlankFrameAdvice(AsFrame(frame), reading, *request, SpellForPage));
}

// The reading the automatic choice took (`chose` as qv_convert gives it), in the words both
// front ends show: "a photograph: diffused"; given back to qv_reason_free.
EMSCRIPTEN_KEEPALIVE char* qv_describe_choice(const int32_t* chose) {
  return Copied(DescribeChoice(ChoiceFrom(chose)));
}

// The note for a drawing the automatic choice inverted; given back to qv_reason_free.
EMSCRIPTEN_KEEPALIVE char* qv_inverted_note() { return Copied(InvertedDrawingNote(SpellForPage)); }

// Why a file of `size` bytes is not the accepted release, before it is read; and the release.
EMSCRIPTEN_KEEPALIVE char* qv_wrong_length(size_t size) { return Copied(WrongLengthText(size)); }
EMSCRIPTEN_KEEPALIVE const char* qv_release() { return FIRMWARE_RELEASE; }

// The dialog's rule on a BMP file's bytes: the frame in `out`, or refused.
EMSCRIPTEN_KEEPALIVE char* qv_parse_bitmap(const uint8_t* bytes, size_t size, uint8_t* out) {
  auto frame = ParseBitmap({bytes, size});
  if (frame) std::memcpy(out, frame->data(), FRAME_BYTES);
  return Outcome(frame);
}

// A frame with the request's words drawn over it (WithWords), as after its conversion: for
// a frame read by the dialog's rule.
EMSCRIPTEN_KEEPALIVE char* qv_words(const uint8_t* frame, const char* words, size_t length,
                                    uint8_t* out) {
  auto request = RequestFrom(words, length, false);
  if (!request) return Outcome(request);
  auto drawn = WithWords(AsFrame(frame), *request);
  if (drawn) std::memcpy(out, drawn->data(), FRAME_BYTES);
  return Outcome(drawn);
}

// Any picture's RGBA (rows top-down) to a frame under a request (its words serialised, as
// SerialiseWords writes them), with the request's words drawn over it, `animation` for a
// frame of an animation. What the automatic
// choice made goes to `chose`: its kind (ConvertChoice::Kind: 0 as asked, 1 two tones, 2 a
// photo, 3 an animation, 4 line art, 5 art on a transparent field),
// whether it inverted a drawing, its threshold, the picture's darkest and lightest lightness
// (-1 if wholly transparent), and whether it is wholly transparent.
EMSCRIPTEN_KEEPALIVE char* qv_convert(const uint8_t* rgba, int width, int height, const char* words,
                                      size_t length, int animation, uint8_t* out, int32_t* chose) {
  auto request = RequestFrom(words, length, animation != 0);
  if (!request) return Outcome(request);
  const size_t bytes = width > 0 && height > 0 ? static_cast<size_t>(width) * height * 4 : 0;
  ConvertChoice choice;
  auto frame = ConvertPicture({rgba, bytes}, width, height, request->convert, &choice);
  if (frame) frame = WithWords(*frame, *request);
  if (frame) std::memcpy(out, frame->data(), FRAME_BYTES);
  PutChoice(choice, chose);
  return Outcome(frame);
}

// A picture of width x height converted as it is read, under a request (as qv_convert's):
// the part of it to give (`kept`: x0, y0, x1, y1, in pixels), band by band, to qv_stream_rows,
// then qv_stream_end for the frame, the same frame qv_convert gives from the whole picture.
// A picture of a size the conversion refuses is refused here, in its words.
EMSCRIPTEN_KEEPALIVE char* qv_stream_begin(int width, int height, const char* words, size_t length,
                                           int animation, int32_t* kept) {
  g_stream.reset();
  auto request = RequestFrom(words, length, animation != 0);
  if (!request) return Outcome(request);
  if (width < 1 || height < 1 || width > PICTURE_MAX_SIDE || height > PICTURE_MAX_SIDE)
    return Outcome(ConvertPicture({}, width, height, request->convert));
  const ShrinkPlan plan = PlanShrink(width, height, request->convert);
  g_stream.reset(new Streamed{*request, plan, PictureShrinker(plan), plan.y0});
  kept[0] = plan.x0;
  kept[1] = plan.y0;
  kept[2] = plan.x1;
  kept[3] = plan.y1;
  return nullptr;
}

// `count` rows from row `y`, each `width` pixels from column `x` (RGBA, rows top-down, each
// `stride` pixels after the one before: the rows of a band of the whole picture). The bands
// come in order, each from the row after the last, and each row covers the kept part's
// columns; a band that does not (no rows, rows past the kept part, a row overlapping the
// next) is refused and the picture with it, so that it never gives a wrong frame.
EMSCRIPTEN_KEEPALIVE char* qv_stream_rows(int x, int y, int width, int count, const uint8_t* rgba,
                                          int stride) {
  if (!g_stream) return Refused("no picture is being read");
  const ShrinkPlan& plan = g_stream->plan;
  std::string wrong;
  const std::string rows = std::to_string(count) + " rows from row " + std::to_string(y);
  if (count < 1)
    wrong = "no rows, from row " + std::to_string(y);
  else if (y != g_stream->next)
    wrong = rows + " where the next are from row " + std::to_string(g_stream->next);
  else if (count > plan.y1 - y)
    wrong = rows + ", past the rows to be given, " + std::to_string(plan.y0) + " to " +
            std::to_string(plan.y1 - 1);
  else if (x < 0 || x > plan.x0 || width < 1 || int64_t{x} + width < plan.x1 ||
           int64_t{x} + width > plan.width)
    wrong = "columns " + std::to_string(x) + " to " + std::to_string(int64_t{x} + width - 1) +
            " where columns " + std::to_string(plan.x0) + " to " + std::to_string(plan.x1 - 1) +
            " are needed";
  else if (stride < width)
    wrong = "rows " + std::to_string(stride) + " pixels apart of " + std::to_string(width);
  if (!wrong.empty()) {
    g_stream.reset();
    return Refused("a band of a picture refused: " + wrong);
  }
  for (int i = 0; i < count; ++i)
    g_stream->shrinker.Add(x, y + i, 1, 0, width, rgba + static_cast<size_t>(i) * stride * 4);
  g_stream->next = y + count;
  return nullptr;
}

// The frame of the picture given, as qv_convert's `out` and `chose`; refused unless every row
// of the kept part was given.
EMSCRIPTEN_KEEPALIVE char* qv_stream_end(uint8_t* out, int32_t* chose) {
  if (!g_stream) return Refused("no picture is being read");
  const std::unique_ptr<Streamed> stream = std::move(g_stream);
  if (stream->next != stream->plan.y1)
    return Refused("rows " + std::to_string(stream->next) + " to " +
                   std::to_string(stream->plan.y1 - 1) + " of the picture were not given");
  ConvertChoice choice;
  auto frame = ConvertShrunk(stream->shrinker.Finish(), stream->request.convert, &choice);
  if (frame) frame = WithWords(*frame, stream->request);
  if (frame) std::memcpy(out, frame->data(), FRAME_BYTES);
  PutChoice(choice, chose);
  return Outcome(frame);
}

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

// Draws UTF-8 text into `frame` (DrawText): align 0 left, 1 centre, 2 right; placed, the
// first line's top at y and each line from, around or up to x; outline 0 a dark outline, 1
// none, 2 a dark box (TextOutline).
EMSCRIPTEN_KEEPALIVE char* qv_text(const uint8_t* frame, const char* text, size_t length,
                                   const char* font, int align, int placed, int x, int y,
                                   int outline, uint8_t* out) {
  if (align < 0 || align > 2) return Refused("unknown alignment");
  if (outline < 0 || outline > 2) return Refused("unknown outline");
  TextOptions options{font, static_cast<TextAlign>(align), placed != 0, x, y};
  options.outline = static_cast<TextOutline>(outline);
  auto drawn = DrawText(AsFrame(frame), std::string_view(text, length), options);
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

// Whether the bytes begin as a GIF does (IsGif), which the core decodes itself.
EMSCRIPTEN_KEEPALIVE int qv_is_gif(const uint8_t* bytes, size_t size) {
  return IsGif({bytes, size}) ? 1 : 0;
}

// A GIF file's frames, each converted under a request as qv_convert converts a picture, the
// request's words drawn over each (its words serialised, `animation` for the frames of an
// animation): the frames in order, drawn on the canvas as the file's disposals say, as the command
// line decodes them, so that every browser gets every frame. At most `maxFrames` (1 to
// ANIMATION_MAX_FRAMES) are decoded, each 384 bytes in `frames`, what the automatic choice made of
// each six numbers in `chose` (as qv_convert gives them); `counts` receives the frames given and
// the frames the file has. How far it read the file is told as it goes (qv_tell_read).
EMSCRIPTEN_KEEPALIVE char* qv_gif_frames(const uint8_t* bytes, size_t size, const char* words,
                                         size_t length, int animation, size_t maxFrames,
                                         uint8_t* frames, int32_t* chose, uint32_t* counts) {
  counts[0] = counts[1] = 0;
  auto request = RequestFrom(words, length, animation != 0);
  if (!request) return Outcome(request);
  if (maxFrames < 1 || maxFrames > ANIMATION_MAX_FRAMES)
    return Refused("1 to " + std::to_string(ANIMATION_MAX_FRAMES) + " frames may be asked for");
  DecodeHints hints;
  hints.convert = request->convert;
  hints.maxFrames = maxFrames;
  size_t given = 0;
  TellingStream file({bytes, size});
  auto decoded = DecodeGif(
      file,
      [&](const ShrunkPicture& picture) -> Result<> {
        if (given == maxFrames) return Refuse("more frames than were asked for");
        ConvertChoice choice;
        auto frame = ConvertShrunk(picture, request->convert, &choice);
        if (frame) frame = WithWords(*frame, *request);
        if (!frame) return frame.refusal();
        std::memcpy(frames + given * FRAME_BYTES, frame->data(), FRAME_BYTES);
        PutChoice(choice, chose + CHOICE_INTS * given);
        ++given;
        return {};
      },
      hints);
  counts[0] = static_cast<uint32_t>(given);
  counts[1] = decoded ? static_cast<uint32_t>(*decoded) : 0;
  return Outcome(decoded);
}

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
  auto text = RequestOf(requestWords);
  if (!text) return Outcome(text);
  auto frames = MakeEffect(*request, source, text->text,
                           animation == "start" ? FrameGroup::START : FrameGroup::QUIT);
  if (frames)
    for (size_t k = 0; k < frames->size(); ++k)
      std::memcpy(out + k * FRAME_BYTES, (*frames)[k].data(), FRAME_BYTES);
  return Outcome(frames);
}

}  // extern "C"
