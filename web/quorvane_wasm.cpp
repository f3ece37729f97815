// The page's C ABI over the pure core: the firmware checks, the frames and the marker rule,
// the dialog's exact BMP rule and the conversion of any picture's pixels, so the page's
// bytes are the command line's bytes. It holds one image, and the bytes as they were
// loaded, to check a download against.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bitmap/bitmap_import.h"
#include "firmware/byte_reader.h"
#include "firmware/frame_slots.h"
#include "picture/picture_convert.h"

namespace {

std::optional<FirmwareImage> g_image;
std::vector<uint8_t> g_loaded;
std::string g_reason;

bool Fail(std::string why) {
  g_reason = std::move(why);
  return false;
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

// Why the last call that failed did.
EMSCRIPTEN_KEEPALIVE const char* qv_reason() { return g_reason.c_str(); }

// Takes a firmware file's bytes; 1 when they are the accepted release, which then replaces
// the image held; 0 otherwise, with the image held left as it was.
EMSCRIPTEN_KEEPALIVE int qv_load(const uint8_t* bytes, size_t size) {
  std::string why;
  auto image = ParseFirmware(std::vector<uint8_t>(bytes, bytes + size), "resource.bin", &why);
  if (!image) return Fail(why);
  g_loaded = image->bytes;
  g_image = std::move(image);
  return 1;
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

// Whether the file is read by the dialog's rule under these options (TakesDialogRule).
EMSCRIPTEN_KEEPALIVE int qv_takes_dialog_rule(const uint8_t* bytes, size_t size, int dither,
                                              int threshold, int invert) {
  ConvertOptions options;
  options.dither = static_cast<PictureDither>(dither);
  options.threshold = threshold;
  options.invert = invert != 0;
  return TakesDialogRule({bytes, size}, options) ? 1 : 0;
}

// How a frame looks: 0 fine, 1 all but dark, 2 all but lit (LookOf).
EMSCRIPTEN_KEEPALIVE int qv_frame_look(const uint8_t* frame) {
  return static_cast<int>(LookOf(AsFrame(frame)));
}

// Which of `count` frames fill `slots` slots (at most 8): their indices in `out`.
EMSCRIPTEN_KEEPALIVE int qv_pick_evenly(size_t count, size_t slots, uint32_t* out) {
  if (count == 0 || slots == 0 || slots > 8) return Fail("no frames, or no slots");
  const std::vector<size_t> picked = PickEvenly(count, slots);
  for (size_t i = 0; i < slots; ++i) out[i] = static_cast<uint32_t>(picked[i]);
  return 1;
}

// The dialog's rule on a BMP file's bytes; 1 with the frame in `out`, 0 refused.
EMSCRIPTEN_KEEPALIVE int qv_parse_bitmap(const uint8_t* bytes, size_t size, uint8_t* out) {
  std::string why;
  auto frame = ParseBitmap({bytes, size}, &why);
  if (!frame) return Fail(why);
  std::memcpy(out, frame->data(), FRAME_BYTES);
  return 1;
}

// Any picture's RGBA (rows top-down) to a frame, with the command line's options: fit 0-2
// (contain, cover, stretch), dither 0-3 (none, floyd-steinberg, atkinson, ordered).
EMSCRIPTEN_KEEPALIVE int qv_convert(const uint8_t* rgba, int width, int height, int fit, int dither,
                                    int threshold, int invert, uint8_t* out) {
  if (fit < 0 || fit > 2 || dither < 0 || dither > 3) return Fail("unknown fit or dithering");
  const ConvertOptions options{static_cast<PictureFit>(fit), static_cast<PictureDither>(dither),
                               threshold, invert != 0};
  const size_t bytes = width > 0 && height > 0 ? static_cast<size_t>(width) * height * 4 : 0;
  std::string why;
  auto frame = ConvertPicture({rgba, bytes}, width, height, options, &why);
  if (!frame) return Fail(why);
  std::memcpy(out, frame->data(), FRAME_BYTES);
  return 1;
}

// Stores a frame into a row under the marker rule; 0 when refused (it would not read back
// as itself), and then nothing changed.
EMSCRIPTEN_KEEPALIVE int qv_write_frame(int row, const uint8_t* frame) {
  if (!g_image) return Fail("no firmware is loaded");
  if (row < 0 || row >= static_cast<int>(FRAME_SLOT_COUNT)) return Fail("no such picture");
  std::string why;
  if (!WriteFrame(*g_image, FRAME_SLOTS[row], AsFrame(frame), &why)) return Fail(why);
  return 1;
}

// Checks the image before it is downloaded: still the accepted release, and every byte
// outside the fifteen frames' spans as it was loaded. 1 when it may be downloaded.
EMSCRIPTEN_KEEPALIVE int qv_verify() {
  if (!g_image) return Fail("no firmware is loaded");
  std::string why;
  if (!ParseFirmware(g_image->bytes, "check", &why)) return Fail(why);
  if (!OnlyPicturesChanged(g_loaded, g_image->bytes, &why)) return Fail(why);
  return 1;
}

EMSCRIPTEN_KEEPALIVE const uint8_t* qv_image() { return g_image ? g_image->bytes.data() : nullptr; }
EMSCRIPTEN_KEEPALIVE size_t qv_image_size() { return g_image ? g_image->bytes.size() : 0; }

}  // extern "C"
