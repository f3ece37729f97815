// Fuzz target: the firmware checks on any bytes, and the frame reader, writer and decoder on
// an accepted image whose frame span (markers included) comes from the input.
//
// One image is kept for the whole run; each input touches one slot's span, chosen by its
// first byte, and the span is put back afterwards, so an input costs only what it tests.
#include <algorithm>
#include <array>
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

bool SignatureMatches(const uint8_t* data, size_t size) {
  return size >= FIRMWARE_SIGNATURE.size() &&
         std::equal(FIRMWARE_SIGNATURE.begin(), FIRMWARE_SIGNATURE.end(), data,
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input as a whole file: only the exact length with the version text is accepted.
  Check(ParseFirmware(std::vector<uint8_t>(data, data + size), "fuzz").has_value() ==
        (size == FIRMWARE_SIZE && SignatureMatches(data, size)));
  if (size < 2) return 0;

  FirmwareImage& image = AcceptedImage();
  const FrameSlot& slot = FRAME_SLOTS[data[0] % FRAME_SLOT_COUNT];
  ++data;
  --size;
  size_t at = 0;
  auto next = [&] { return data[at++ % size]; };
  const auto start = image.bytes.begin() + slot.frameOffset;
  for (size_t i = 0; i < SPAN; ++i) start[static_cast<ptrdiff_t>(i)] = next();
  // The bytes around the span, which no write may reach.
  const uint8_t before = start[-1], after = start[SPAN];

  std::array<uint8_t, SPAN> span;
  std::copy(start, start + SPAN, span.begin());
  const bool pair = HasMarkerPair(image, slot);
  const PackedFrame read = ReadFrame(image, slot);
  const FramePreview preview = DecodeFrame(read);
  for (int y = 0; y < FRAME_HEIGHT; y += 7)
    for (int x = 0; x < FRAME_WIDTH; x += 9)
      Check(preview[PreviewOffset(x, y)] == (FramePixel(read, x, y) ? PREVIEW_LIT.blue : 0));

  // Writing back what was read changes nothing.
  Check(static_cast<bool>(WriteFrame(image, slot, read)));
  Check(std::equal(span.begin(), span.end(), start));

  // A new frame either reads back as exactly itself, or is refused and changes nothing; a
  // present pair is never overwritten, and nothing outside the span is touched.
  PackedFrame fresh;
  for (auto& b : fresh) b = next();
  if (WriteFrame(image, slot, fresh)) {
    Check(ReadFrame(image, slot) == fresh);
    if (pair) Check(HasMarkerPair(image, slot));
    const size_t used = pair ? SPAN : FRAME_BYTES;
    Check(std::equal(span.begin() + used, span.end(), start + used));
  } else {
    Check(!pair && slot.markerOffset != 0);
    Check(std::equal(span.begin(), span.end(), start));
  }
  Check(start[-1] == before && start[SPAN] == after);
  std::fill(start, start + SPAN, 0);
  return 0;
}
