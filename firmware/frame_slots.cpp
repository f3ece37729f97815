// Reading and writing frames through the marker rule.
#include "firmware/frame_slots.h"

namespace {

// Visits the image position of each of the 384 frame bytes in order. Before every byte, the
// first included, a marker pair standing exactly at markerOffset is stepped over; a pair
// anywhere else, or one just after the last byte, is picture data.
template <typename Visit>
void ForEachFramePosition(const FirmwareImage& image, const FrameSlot& slot, Visit visit) {
  size_t p = slot.frameOffset;
  for (size_t i = 0; i < FRAME_BYTES; ++i) {
    if (p == slot.markerOffset && image.bytes[p] == MARKER_BYTE &&
        image.bytes[p + 1] == MARKER_BYTE)
      p += 2;
    visit(i, p);
    ++p;
  }
}

}  // namespace

const FrameSlot* FindFrameSlot(uint32_t controlId) {
  for (const FrameSlot& slot : FRAME_SLOTS)
    if (slot.controlId == controlId) return &slot;
  return nullptr;
}

PackedFrame ReadFrame(const FirmwareImage& image, const FrameSlot& slot) {
  PackedFrame frame;
  ForEachFramePosition(image, slot, [&](size_t i, size_t p) { frame[i] = image.bytes[p]; });
  return frame;
}

void WriteFrame(FirmwareImage& image, const FrameSlot& slot, const PackedFrame& frame) {
  // The marker test reads bytes the loop has not written yet, so writing in order sees the
  // same pair as reading would.
  ForEachFramePosition(image, slot, [&](size_t i, size_t p) { image.bytes[p] = frame[i]; });
}

bool HasMarkerPair(const FirmwareImage& image, const FrameSlot& slot) {
  return slot.markerOffset != 0 && image.bytes[slot.markerOffset] == MARKER_BYTE &&
         image.bytes[slot.markerOffset + 1] == MARKER_BYTE;
}
