// Reading and writing frames through the marker rule.
#include "firmware/frame_slots.h"

#include <algorithm>

namespace {

// Visits the image position of each of the 384 frame bytes in order. Before every byte, the
// first included, a marker pair standing exactly at markerOffset is stepped over; a pair
// anywhere else, or one just after the last byte, is picture data.
template <typename Visit>
void ForEachFramePosition(const FirmwareImage& image, const FrameSlot& slot, Visit visit) {
  size_t p = slot.frameOffset;
  for (size_t i = 0; i < FRAME_BYTES; ++i) {
    // In start-2 the marker lies 51 bytes in, so frame bytes 0 to 50 precede it and, with the pair
    // present, byte 51 lands at 3206211. A markerOffset of 0 never matches, because the table
    // keeps frames clear of the signature.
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

Result<> WriteFrame(FirmwareImage& image, const FrameSlot& slot, const PackedFrame& frame) {
  // The longest span a frame can have; the table's invariants keep it inside the image.
  constexpr size_t SPAN = FRAME_BYTES + 2;
  // Saved before the first write, so that a refused frame can be undone. It covers two bytes more
  // than a frame without a pair uses.
  std::array<uint8_t, SPAN> before;
  const auto start = image.bytes.begin() + slot.frameOffset;
  std::copy(start, start + SPAN, before.begin());
  // The marker test reads bytes the loop has not written yet, so writing in order sees the
  // same pair as reading would.
  ForEachFramePosition(image, slot, [&](size_t i, size_t p) { image.bytes[p] = frame[i]; });
  // Reading back tests the result with the same rule a later reader applies. If start-2 had no
  // pair and frame bytes 51 and 52 were both 0xDE, the read would skip them and take byte 51 from
  // where byte 53 was stored.
  if (ReadFrame(image, slot) == frame) return {};
  std::copy(before.begin(), before.end(), start);
  return Refuse("its bytes would make the firmware's marker pair (DE DE) at offset " +
                std::to_string(slot.markerOffset) +
                ", where this file has none, so the picture would not read back as written");
}

bool HasMarkerPair(const FirmwareImage& image, const FrameSlot& slot) {
  return slot.markerOffset != 0 && image.bytes[slot.markerOffset] == MARKER_BYTE &&
         image.bytes[slot.markerOffset + 1] == MARKER_BYTE;
}

namespace {
bool PairIn(std::span<const uint8_t> bytes, const FrameSlot& slot) {
  return slot.markerOffset != 0 && bytes[slot.markerOffset] == MARKER_BYTE &&
         bytes[slot.markerOffset + 1] == MARKER_BYTE;
}
}  // namespace

Result<> OnlyPicturesChanged(std::span<const uint8_t> before, std::span<const uint8_t> after) {
  if (before.size() != FIRMWARE_SIZE || after.size() != FIRMWARE_SIZE)
    return Refuse("an image of another length than the accepted release's");
  auto same = [&](size_t from, size_t to) -> Result<> {
    const auto at = std::mismatch(before.begin() + static_cast<ptrdiff_t>(from),
                                  before.begin() + static_cast<ptrdiff_t>(to),
                                  after.begin() + static_cast<ptrdiff_t>(from));
    if (at.first == before.begin() + static_cast<ptrdiff_t>(to)) return {};
    return Refuse("byte " + std::to_string(at.first - before.begin()) +
                  " outside the pictures changed");
  };
  size_t from = 0;
  // The gaps between pictures are compared in one forward pass, which relies on the table's rows
  // being ascending and not overlapping.
  for (const FrameSlot& slot : FRAME_SLOTS) {
    if (auto r = same(from, slot.frameOffset); !r) return r;
    const bool pair = PairIn(before, slot);
    // Settled before the next gap is placed, because the pair decides where this picture ends in
    // both images.
    if (pair != PairIn(after, slot)) {
      return Refuse("the marker pair at byte " + std::to_string(slot.markerOffset) + " was " +
                    (pair ? "lost" : "made"));
    }
    // With its pair start-2 ends before 3206544; without it, before 3206542, and the two bytes
    // after that are compared as part of the gap.
    from = slot.frameOffset + FRAME_BYTES + (pair ? 2 : 0);
  }
  return same(from, FIRMWARE_SIZE);
}

std::vector<size_t> PickEvenly(size_t count, size_t slots) {
  std::vector<size_t> picked;
  // Rounds i * (count - 1) / (slots - 1) to the nearest index, halves upward: 10 frames into 6
  // slots give 0, 2, 4, 5, 7, 9, and 3 into 6 give 0, 0, 1, 1, 2, 2. One slot is handled apart to
  // avoid dividing by zero. The count must be at least 1 when there are slots, or count - 1 wraps.
  for (size_t i = 0; i < slots; ++i)
    picked.push_back(
        slots == 1 || count == 1 ? 0 : (i * (count - 1) * 2 + (slots - 1)) / (2 * (slots - 1)));
  return picked;
}

std::vector<AnimationFrame> PickAnimationFrames(std::span<const size_t> framesOfEach,
                                                size_t slots) {
  std::vector<AnimationFrame> offered;
  for (size_t file = 0; file < framesOfEach.size(); ++file) {
    // A file without frames adds nothing: files of 4, 0 and 2 frames offer frame 0 of the first
    // and of the third.
    const size_t taken = std::min(framesOfEach[file], FramesTakenOfEach(framesOfEach.size()));
    for (size_t frame = 0; frame < taken; ++frame) offered.push_back({file, frame});
  }
  std::vector<AnimationFrame> picked;
  // Keeps a count of zero away from PickEvenly.
  if (offered.empty() || slots == 0) return picked;
  for (size_t i : PickEvenly(offered.size(), slots)) picked.push_back(offered[i]);
  return picked;
}

Result<> ApplyFrames(FirmwareImage& image, std::span<const FrameChange> changes,
                     size_t* refusedAt) {
  std::vector<PackedFrame> before;
  for (size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].row >= FRAME_SLOT_COUNT) {
      if (refusedAt) *refusedAt = i;
      // Undone from the newest to the oldest, so when a row occurs twice in the changes its
      // earliest saved frame is put back last.
      for (size_t k = i; k-- > 0;) (void)WriteFrame(image, FRAME_SLOTS[changes[k].row], before[k]);
      return Refuse("no such picture");
    }
    const FrameSlot& slot = FRAME_SLOTS[changes[i].row];
    // Read just before its own write, which keeps before[k] paired with changes[k] and lets a
    // repeated row save what the earlier change left.
    before.push_back(ReadFrame(image, slot));
    if (auto written = WriteFrame(image, slot, changes[i].frame); !written) {
      // The refused write has already restored its own slot, so the undoing starts at the change
      // before it.
      if (refusedAt) *refusedAt = i;
      // What was read from a slot always writes back.
      for (size_t k = i; k-- > 0;) (void)WriteFrame(image, FRAME_SLOTS[changes[k].row], before[k]);
      return written;
    }
  }
  return {};
}

std::optional<size_t> RowByName(std::string_view name) {
  // The id must match as plain decimal text: "311" finds start-2, while "0311" finds nothing.
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i)
    if (name == FRAME_SLOTS[i].name || name == std::to_string(FRAME_SLOTS[i].controlId)) return i;
  return std::nullopt;
}
