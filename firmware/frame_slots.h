// Where the fifteen pictures lie in a 100.100.105 image, and the marker rule by which a
// frame's 384 bytes step over the two 0xDE bytes the firmware keeps inside some frames.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/firmware_image.h"
#include "firmware/frame_format.h"

inline constexpr uint8_t MARKER_BYTE = 0xDE;

// The three rows of pictures, as the dialog shows them.
enum class FrameGroup : uint8_t { BOOT, START, QUIT };

struct FrameSlot {
  uint32_t frameOffset;   // the frame's first byte in the image
  uint32_t markerOffset;  // the marker pair inside the frame's span, or 0 for none
  uint32_t controlId;     // the dialog button showing and selecting this frame
  const char* name = "";  // as the command line and the page name it: boot, start-1, ...
  FrameGroup group = FrameGroup::BOOT;
};

inline constexpr size_t FRAME_SLOT_COUNT = 15;

// In the order previews are drawn after a load and rows are searched by control.
inline constexpr std::array<FrameSlot, FRAME_SLOT_COUNT> FRAME_SLOTS{{
    {283284, 0, 300, "boot", FrameGroup::BOOT},       // boot logo
    {3205759, 0, 310, "start-1", FrameGroup::START},  // start animation, 1st to 6th
    {3206158, 3206209, 311, "start-2", FrameGroup::START},
    {3206559, 3206721, 312, "start-3", FrameGroup::START},
    {3206960, 3207233, 313, "start-4", FrameGroup::START},
    {3207361, 0, 314, "start-5", FrameGroup::START},
    {3207762, 0, 315, "start-6", FrameGroup::START},
    {3211766, 3211841, 320, "quit-1", FrameGroup::QUIT},  // quit animation, 1st to 8th
    {3212167, 3212353, 321, "quit-2", FrameGroup::QUIT},
    {3212568, 3212865, 322, "quit-3", FrameGroup::QUIT},
    {3212969, 0, 323, "quit-4", FrameGroup::QUIT},
    {3213368, 3213377, 324, "quit-5", FrameGroup::QUIT},
    {3213769, 3213889, 325, "quit-6", FrameGroup::QUIT},
    {3214170, 3214401, 326, "quit-7", FrameGroup::QUIT},
    {3214571, 3214913, 327, "quit-8", FrameGroup::QUIT},
}};

// A group's rows of FRAME_SLOTS: the first, and how many.
struct GroupRows {
  size_t first, count;
};
constexpr GroupRows RowsOf(FrameGroup group) {
  size_t first = FRAME_SLOT_COUNT, count = 0;
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i)
    if (FRAME_SLOTS[i].group == group) first = std::min(first, i), ++count;
  return {first, count};
}

// The row a picture is named by: its name or its dialog control id ("start-2", "311").
std::optional<size_t> RowByName(std::string_view name);

// The table's invariants, which let the slot code index the image without further checks.
constexpr bool FrameSlotsAreSound() {
  uint32_t previousEnd = 0;
  for (const FrameSlot& s : FRAME_SLOTS) {
    if (s.markerOffset != 0 &&
        (s.markerOffset < s.frameOffset || s.markerOffset >= s.frameOffset + FRAME_BYTES ||
         s.markerOffset % 512 != 65))
      return false;
    if (s.frameOffset < FIRMWARE_SIGNATURE.size() || s.frameOffset < previousEnd) return false;
    previousEnd = s.frameOffset + FRAME_BYTES + 2;
    if (previousEnd > FIRMWARE_SIZE) return false;
  }
  return true;
}
static_assert(FrameSlotsAreSound());

// The first row whose controlId matches, or nullptr.
const FrameSlot* FindFrameSlot(uint32_t controlId);

PackedFrame ReadFrame(const FirmwareImage& image, const FrameSlot& slot);
// Stores the frame into the slot under the marker rule, but only when the slot then reads back
// as exactly this frame. Where the image lacks the slot's marker pair, picture bytes landing
// as DE DE at markerOffset would make one: the frame would read back shifted, and the next
// write would run two bytes past the span. Such a write is refused and changes nothing.
Result<> WriteFrame(FirmwareImage& image, const FrameSlot& slot, const PackedFrame& frame);

// Whether the slot's marker pair is present in the image (both bytes 0xDE at markerOffset).
bool HasMarkerPair(const FirmwareImage& image, const FrameSlot& slot);

// Whether `after` differs from `before`, two images of FIRMWARE_SIZE bytes, in the pictures'
// bytes alone: every byte outside the fifteen frames as it was, and each slot's marker pair
// present or missing as it was (a frame without its pair ends two bytes sooner, and those two
// are not the picture's). A refusal names the first byte that changed. A save runs it
// before it writes, on the command line and in the page alike.
Result<> OnlyPicturesChanged(std::span<const uint8_t> before, std::span<const uint8_t> after);

// Which of `count` frames go into `slots` slots: evenly from the first to the last, so a
// longer animation is thinned and a shorter one has some frames shown twice. The command
// line and the page pick alike.
std::vector<size_t> PickEvenly(size_t count, size_t slots);

// How many frames of each file given for an animation are taken: every frame of one file,
// the first of each file of a list.
constexpr size_t FramesTakenOfEach(size_t files) { return files == 1 ? SIZE_MAX : 1; }

// Which frames fill an animation's `slots` slots, given how many frames each of its files
// gave (as FramesTakenOfEach allows): one file's frames, or the first of each file of a list,
// picked evenly. Empty when there are none.
struct AnimationFrame {
  size_t file, frame;
};
std::vector<AnimationFrame> PickAnimationFrames(std::span<const size_t> framesOfEach, size_t slots);

// A picture for a row of FRAME_SLOTS.
struct FrameChange {
  size_t row;
  PackedFrame frame;
};

// Writes every change into the image, or none: a refused one puts back those written before
// it, and `refusedAt`, when given, receives its index.
Result<> ApplyFrames(FirmwareImage& image, std::span<const FrameChange> changes,
                     size_t* refusedAt = nullptr);
