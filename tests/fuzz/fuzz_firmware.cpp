// Fuzz target: the firmware checks on any bytes, and the frame reader, writer and decoder on
// an accepted image whose fifteen frame spans (markers included) come from the input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "firmware/frame_slots.h"

namespace {

constexpr size_t SPAN = FRAME_BYTES + 2;

FirmwareImage& AcceptedImage() {
  static FirmwareImage image = [] {
    std::vector<uint8_t> bytes(FIRMWARE_SIZE, 0);
    std::copy(FIRMWARE_SIGNATURE.begin(), FIRMWARE_SIGNATURE.end(), bytes.begin());
    auto parsed = ParseFirmware(std::move(bytes), "fuzz");
    if (!parsed) std::abort();
    return std::move(*parsed);
  }();
  return image;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input as a whole file: only the exact length with the version text is accepted.
  {
    std::vector<uint8_t> file(data, data + size);
    auto parsed = ParseFirmware(file, "fuzz");
    Check(parsed.has_value() ==
          (size == FIRMWARE_SIZE &&
           std::equal(FIRMWARE_SIGNATURE.begin(), FIRMWARE_SIGNATURE.end(), file.begin(),
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; })));
  }
  if (size == 0) return 0;

  FirmwareImage& image = AcceptedImage();
  size_t at = 0;
  auto next = [&] { return data[at++ % size]; };
  for (const FrameSlot& slot : FRAME_SLOTS)
    for (size_t i = 0; i < SPAN; ++i) image.bytes[slot.frameOffset + i] = next();

  for (const FrameSlot& slot : FRAME_SLOTS) {
    const std::vector<uint8_t> span(image.bytes.begin() + slot.frameOffset,
                                    image.bytes.begin() + slot.frameOffset + SPAN);
    const bool pair = HasMarkerPair(image, slot);
    const PackedFrame read = ReadFrame(image, slot);
    const FramePreview preview = DecodeFrame(read);
    for (int y = 0; y < FRAME_HEIGHT; y += 7)
      for (int x = 0; x < FRAME_WIDTH; x += 9)
        Check(preview[PreviewOffset(x, y)] == (FramePixel(read, x, y) ? PREVIEW_LIT.blue : 0));

    // Writing back what was read changes nothing.
    WriteFrame(image, slot, read);
    Check(std::equal(span.begin(), span.end(), image.bytes.begin() + slot.frameOffset));

    // A new frame reads back as itself where the marker pair is present (or there is none),
    // and a present pair is never overwritten. Where the pair is missing the frame is 384
    // plain bytes, so only they change.
    PackedFrame fresh;
    for (auto& b : fresh) b = next();
    WriteFrame(image, slot, fresh);
    if (pair || slot.markerOffset == 0) Check(ReadFrame(image, slot) == fresh);
    if (pair) Check(HasMarkerPair(image, slot));
    const size_t used = pair ? SPAN : FRAME_BYTES;
    Check(
        std::equal(span.begin() + used, span.end(), image.bytes.begin() + slot.frameOffset + used));
  }
  return 0;
}
