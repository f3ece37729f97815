// The slot table and the marker rule.
#include "firmware/frame_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>

#include "sheet/sheet.h"
#include "test_support.h"

namespace {

FirmwareImage Image(uint32_t seed = 1) { return FirmwareImage{test::SyntheticFirmware(seed), "x"}; }

// A frame whose byte i is i + 1 (mod 256), so positions are easy to check.
PackedFrame CountingFrame() {
  PackedFrame f;
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i + 1);
  return f;
}

TEST(FrameSlots, EveryRowMatchesTheLayoutTypedFromItsHexOffsets) {
  for (size_t i = 0; i < FRAME_SLOT_COUNT; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(FRAME_SLOTS[i].frameOffset, test::SLOT_ROWS[i].frameOffset);
    EXPECT_EQ(FRAME_SLOTS[i].markerOffset, test::SLOT_ROWS[i].markerOffset);
    EXPECT_EQ(FRAME_SLOTS[i].controlId, test::SLOT_ROWS[i].controlId);
    EXPECT_STREQ(FRAME_SLOTS[i].name, test::SLOT_ROWS[i].name);
    EXPECT_EQ(FRAME_SLOTS[i].group, test::SLOT_ROWS[i].group);
    EXPECT_EQ(RowByName(test::SLOT_ROWS[i].name), i);
    EXPECT_EQ(RowByName(std::to_string(test::SLOT_ROWS[i].controlId)), i);
  }
  EXPECT_FALSE(RowByName("start-7"));
  EXPECT_FALSE(RowByName("316"));
  EXPECT_FALSE(RowByName(""));
}

// The sheet's layout, worked out by hand: a line a group, 68 pixels a column, 52 a line.
TEST(FrameSlots, TheSheetLaysTheGroupsOutInLines) {
  EXPECT_EQ(RowsOf(FrameGroup::START).first, 1u);
  EXPECT_EQ(RowsOf(FrameGroup::START).count, 6u);
  EXPECT_EQ(RowsOf(FrameGroup::QUIT).first, 7u);
  EXPECT_EQ(RowsOf(FrameGroup::QUIT).count, 8u);
  EXPECT_EQ(PlaceOnSheet(0).left, 4);
  EXPECT_EQ(PlaceOnSheet(0).top, 4);
  EXPECT_EQ(PlaceOnSheet(3).left, 4 + 2 * 68);   // start-3
  EXPECT_EQ(PlaceOnSheet(3).top, 4 + 61);        // a line: 48 rows, a 9-row name, a 4-row gap
  EXPECT_EQ(PlaceOnSheet(14).left, 4 + 7 * 68);  // quit-8
  EXPECT_EQ(PlaceOnSheet(14).top, 4 + 2 * 61);
  EXPECT_EQ(SHEET_WIDTH, 548);
  EXPECT_EQ(SHEET_HEIGHT, 187);
}

TEST(FindFrameSlot, ByControlId) {
  EXPECT_EQ(FindFrameSlot(200), nullptr);
  EXPECT_EQ(FindFrameSlot(316), nullptr);
  EXPECT_EQ(FindFrameSlot(0), nullptr);
  ASSERT_NE(FindFrameSlot(327), nullptr);
  EXPECT_EQ(FindFrameSlot(327), &FRAME_SLOTS[14]);
  EXPECT_EQ(FindFrameSlot(300), &FRAME_SLOTS[0]);
  EXPECT_EQ(FindFrameSlot(311)->frameOffset, 3206158u);
  EXPECT_EQ(FindFrameSlot(311)->markerOffset, 3206209u);
}

TEST(ReadFrame, StepsOverThePairWhereTheTablePutsIt) {
  // Control 311: 51 bytes, the pair at 3206209, then 333 bytes. Control 324: the pair 9 bytes in.
  const struct {
    uint32_t controlId, frameOffset;
    size_t bytesBeforePair;
  } cases[] = {{311, 3206158, 51}, {324, 3213368, 9}, {327, 3214571, 342}};
  const FirmwareImage image = Image();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.controlId);
    const FrameSlot& slot = *FindFrameSlot(c.controlId);
    ASSERT_EQ(slot.frameOffset, c.frameOffset);
    ASSERT_EQ(slot.markerOffset, c.frameOffset + c.bytesBeforePair);
    const PackedFrame f = ReadFrame(image, slot);
    for (size_t i = 0; i < 384; ++i)
      ASSERT_EQ(f[i], image.bytes[c.frameOffset + i + (i < c.bytesBeforePair ? 0 : 2)]) << i;
  }
}

TEST(ReadFrame, Slot314IsContiguousEvenBeforeAPair) {
  FirmwareImage image = Image();
  const FrameSlot& slot = *FindFrameSlot(314);
  image.bytes[slot.frameOffset + 384] = image.bytes[slot.frameOffset + 385] = MARKER_BYTE;
  image.bytes[slot.frameOffset + 100] = image.bytes[slot.frameOffset + 101] = MARKER_BYTE;
  const PackedFrame f = ReadFrame(image, slot);
  for (size_t i = 0; i < 384; ++i) ASSERT_EQ(f[i], image.bytes[slot.frameOffset + i]) << i;
}

// Each kind of marker position: a pair at the frame's first byte, inside it, as the last two
// bytes, just after the span, missing, half there, and a slot with no marker at all. The rule
// is exercised through a slot of our own over the same image.
struct MarkerCase {
  const char* name;
  size_t markerDelta;     // markerOffset - frameOffset
  uint8_t first, second;  // what the image holds there
  bool stepped;
  // Where three of the frame's bytes lie, from the frame's first byte, worked out by hand:
  // a byte at or after a present pair lies two further on.
  std::array<std::pair<size_t, size_t>, 3> at;
  // The new picture's bytes that land at the marker position (or the last two, for a
  // position past the frame) are DE DE; a write that would make a pair from them is refused.
  bool pictureHoldsAPair = false;
  bool refused = false;
};

void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class MarkerRule : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerRule, ReadAndWriteFollowTheSamePositions) {
  const MarkerCase& c = GetParam();
  FirmwareImage image = Image(5);
  const uint32_t base = 1000000;
  const FrameSlot slot{base, static_cast<uint32_t>(base + c.markerDelta), 999};
  image.bytes[base + c.markerDelta] = c.first;
  image.bytes[base + c.markerDelta + 1] = c.second;
  const std::vector<uint8_t> before = image.bytes;

  const PackedFrame read = ReadFrame(image, slot);
  for (const auto& [byte, offset] : c.at) ASSERT_EQ(read[byte], image.bytes[base + offset]) << byte;

  // Writing back what was read changes nothing.
  EXPECT_TRUE(WriteFrame(image, slot, read));
  EXPECT_EQ(image.bytes, before);

  // A new frame lands at exactly those positions; every other byte is untouched.
  PackedFrame fresh = CountingFrame();
  if (c.pictureHoldsAPair) {
    const size_t at = std::min<size_t>(c.markerDelta, FRAME_BYTES - 2);
    fresh[at] = fresh[at + 1] = MARKER_BYTE;
  }
  std::string why;
  ASSERT_EQ(static_cast<bool>(test::Said(WriteFrame(image, slot, fresh), why)), !c.refused);
  if (c.refused) {
    EXPECT_EQ(image.bytes, before) << "a refused write changed the image";
    EXPECT_NE(why.find("marker pair"), std::string::npos) << why;
    return;
  }
  EXPECT_EQ(ReadFrame(image, slot), fresh);
  for (const auto& [byte, offset] : c.at)
    EXPECT_EQ(image.bytes[base + offset], fresh[byte]) << byte;
  // Nothing outside the frame's span (and its pair) changed, and only 384 bytes in it.
  size_t changed = 0;
  for (size_t i = 0; i < image.bytes.size(); ++i) {
    if (image.bytes[i] == before[i]) continue;
    ++changed;
    EXPECT_TRUE(i >= base && i < base + FRAME_BYTES + (c.stepped ? 2 : 0)) << "byte " << i;
  }
  EXPECT_LE(changed, FRAME_BYTES);
  if (c.stepped) {
    EXPECT_EQ(image.bytes[base + c.markerDelta], MARKER_BYTE);
    EXPECT_EQ(image.bytes[base + c.markerDelta + 1], MARKER_BYTE);
    EXPECT_EQ(ReadFrame(image, slot), fresh);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, MarkerRule,
    ::testing::Values(
        MarkerCase{"pair_at_first_byte", 0, 0xDE, 0xDE, true, {{{0, 2}, {1, 3}, {383, 385}}}},
        MarkerCase{"pair_inside", 51, 0xDE, 0xDE, true, {{{50, 50}, {51, 53}, {383, 385}}}},
        MarkerCase{"pair_at_last_two_bytes",
                   382,
                   0xDE,
                   0xDE,
                   true,
                   {{{381, 381}, {382, 384}, {383, 385}}}},
        MarkerCase{"pair_at_last_byte", 383, 0xDE, 0xDE, true, {{{0, 0}, {382, 382}, {383, 385}}}},
        MarkerCase{
            "pair_just_after_span", 384, 0xDE, 0xDE, false, {{{0, 0}, {200, 200}, {383, 383}}}},
        MarkerCase{"half_pair_DE_00", 51, 0xDE, 0x00, false, {{{50, 50}, {51, 51}, {383, 383}}}},
        MarkerCase{"half_pair_00_DE", 51, 0x00, 0xDE, false, {{{50, 50}, {51, 51}, {383, 383}}}},
        MarkerCase{"no_pair", 51, 0x12, 0x34, false, {{{50, 50}, {51, 51}, {383, 383}}}},
        // A picture whose bytes would make the missing pair is refused ...
        MarkerCase{"no_pair_picture_makes_one",
                   51,
                   0x12,
                   0x34,
                   false,
                   {{{50, 50}, {51, 51}, {383, 383}}},
                   true,
                   true},
        MarkerCase{"half_DE_00_picture_makes_one",
                   51,
                   0xDE,
                   0x00,
                   false,
                   {{{50, 50}, {51, 51}, {383, 383}}},
                   true,
                   true},
        MarkerCase{"half_00_DE_picture_makes_one",
                   51,
                   0x00,
                   0xDE,
                   false,
                   {{{50, 50}, {51, 51}, {383, 383}}},
                   true,
                   true},
        MarkerCase{"no_pair_at_first_byte_picture_makes_one",
                   0,
                   0,
                   0,
                   false,
                   {{{0, 0}, {1, 1}, {383, 383}}},
                   true,
                   true},
        // ... but DE DE in a picture is data wherever no pair can come of it.
        MarkerCase{"pair_present_picture_holds_one",
                   51,
                   0xDE,
                   0xDE,
                   true,
                   {{{50, 50}, {51, 53}, {383, 385}}},
                   true},
        MarkerCase{"pair_at_first_byte_picture_holds_one",
                   0,
                   0xDE,
                   0xDE,
                   true,
                   {{{0, 2}, {1, 3}, {383, 385}}},
                   true},
        MarkerCase{"pair_after_span_picture_holds_one",
                   384,
                   0xDE,
                   0xDE,
                   false,
                   {{{0, 0}, {200, 200}, {383, 383}}},
                   true}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(WriteFrame, NoMarkerSlotIgnoresPairsInItsData) {
  FirmwareImage image = Image();
  const FrameSlot& slot = *FindFrameSlot(300);
  PackedFrame f = CountingFrame();
  f[10] = f[11] = MARKER_BYTE;  // a pair of 0xDE inside the picture is picture data
  EXPECT_TRUE(WriteFrame(image, slot, f));
  for (size_t i = 0; i < 384; ++i) ASSERT_EQ(image.bytes[slot.frameOffset + i], f[i]);
  EXPECT_EQ(ReadFrame(image, slot), f);
}

TEST(WriteFrame, HalfPairAtMarkerIsOverwritten) {
  FirmwareImage image = Image();
  const FrameSlot& slot = *FindFrameSlot(312);
  image.bytes[slot.markerOffset] = 0xDE;
  image.bytes[slot.markerOffset + 1] = 0x00;
  const PackedFrame f = CountingFrame();
  EXPECT_TRUE(WriteFrame(image, slot, f));
  const size_t k = slot.markerOffset - slot.frameOffset;
  EXPECT_EQ(image.bytes[slot.markerOffset], f[k]);
  EXPECT_EQ(image.bytes[slot.markerOffset + 1], f[k + 1]);
  EXPECT_EQ(image.bytes[slot.frameOffset + 384], Image().bytes[slot.frameOffset + 384]);
}

TEST(WriteFrame, APictureCannotForgeTheMissingPairOfSlot311) {
  // With DE 00 at 3206209, a picture whose bytes 51 and 52 are DE DE would make a pair: it
  // would then read back shifted, and the next write would reach 3206542 and 3206543.
  FirmwareImage image = Image(3);
  const FrameSlot& slot = *FindFrameSlot(311);
  image.bytes[3206209] = 0xDE;
  image.bytes[3206210] = 0x00;
  const std::vector<uint8_t> before = image.bytes;
  PackedFrame forging = CountingFrame();
  forging[51] = forging[52] = MARKER_BYTE;
  EXPECT_FALSE(WriteFrame(image, slot, forging));
  EXPECT_EQ(image.bytes, before);

  // Any other picture goes in as 384 plain bytes, and the bytes after them stay.
  const PackedFrame plain = CountingFrame();
  ASSERT_TRUE(WriteFrame(image, slot, plain));
  ASSERT_TRUE(WriteFrame(image, slot, test::PatternFrame(4)));
  EXPECT_EQ(ReadFrame(image, slot), test::PatternFrame(4));
  EXPECT_EQ(image.bytes[3206542], before[3206542]);
  EXPECT_EQ(image.bytes[3206543], before[3206543]);
}

TEST(FrameSlots, EverySlotReadsBackWhatWasWrittenAndLeavesTheRestAlone) {
  FirmwareImage image = Image(9);
  const std::vector<uint8_t> before = image.bytes;
  std::vector<bool> touched(FIRMWARE_SIZE, false);
  for (const FrameSlot& slot : FRAME_SLOTS) {
    SCOPED_TRACE(slot.controlId);
    const PackedFrame f = test::PatternFrame(slot.controlId);
    EXPECT_TRUE(WriteFrame(image, slot, f));
    EXPECT_EQ(ReadFrame(image, slot), f);
    EXPECT_EQ(HasMarkerPair(image, slot), slot.markerOffset != 0);
    const size_t span = FRAME_BYTES + (slot.markerOffset ? 2 : 0);
    for (size_t p = slot.frameOffset; p < slot.frameOffset + span; ++p) touched[p] = true;
    if (slot.markerOffset) touched[slot.markerOffset] = touched[slot.markerOffset + 1] = false;
  }
  // Writing one slot never disturbed another.
  for (const FrameSlot& slot : FRAME_SLOTS)
    EXPECT_EQ(ReadFrame(image, slot), test::PatternFrame(slot.controlId)) << slot.controlId;
  size_t changedOutside = 0;
  for (size_t p = 0; p < FIRMWARE_SIZE; ++p)
    if (!touched[p] && image.bytes[p] != before[p]) ++changedOutside;
  EXPECT_EQ(changedOutside, 0u);
}

}  // namespace

// What a save checks before it writes: the pictures' bytes may change, nothing else may, and
// the two bytes after a frame without its marker pair are not the picture's.
TEST(OnlyPicturesChanged, ThePicturesMayChangeAndNothingElse) {
  const std::vector<uint8_t> original = test::SyntheticFirmware(5);
  FirmwareImage image{original, ""};
  for (const FrameSlot& slot : test::SLOT_ROWS)
    ASSERT_TRUE(WriteFrame(image, slot, test::PatternFrame(slot.controlId)));
  std::string why;
  EXPECT_TRUE(test::Said(OnlyPicturesChanged(original, image.bytes), why)) << why;

  const FrameSlot& paired = test::SLOT_ROWS[2];  // 311, its pair at 3206209
  const FrameSlot& plain = test::SLOT_ROWS[1];   // 310, no pair
  const struct {
    const char* what;
    size_t at;
    const char* says;
  } cases[] = {
      {"the version text", 27, "byte 27 outside the pictures changed"},
      {"the byte before a frame", paired.frameOffset - 1, "outside the pictures changed"},
      {"the first byte after a paired frame's 386", paired.frameOffset + 386,
       "outside the pictures changed"},
      {"the byte after a pairless frame's 384", plain.frameOffset + 384,
       "outside the pictures changed"},
      {"a marker byte", paired.markerOffset + 1, "the marker pair at byte 3206209 was lost"},
      {"the last byte", FIRMWARE_SIZE - 1, "byte 3294101 outside the pictures changed"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> changed = image.bytes;
    changed[c.at] ^= 0x01;
    EXPECT_FALSE(test::Said(OnlyPicturesChanged(original, changed), why)) << c.what;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
  }
  EXPECT_FALSE(
      OnlyPicturesChanged(original, std::vector<uint8_t>(original.begin(), original.end() - 1)));
}

namespace {

// Frames for an animation, worked out by hand: PickEvenly's (i * (n - 1) * 2 + s - 1) /
// (2 * (s - 1)) of n offered for s slots; one file offers all its frames, a list the first
// of each file.
TEST(PickAnimationFrames, OneFileGivesEveryFrameAListTheFirstOfEach) {
  using Picks = std::vector<std::pair<size_t, size_t>>;
  auto picks = [](std::vector<size_t> counts, size_t slots) {
    Picks out;
    for (const AnimationFrame& p : PickAnimationFrames(counts, slots))
      out.push_back({p.file, p.frame});
    return out;
  };
  EXPECT_EQ(picks({4}, 6), (Picks{{0, 0}, {0, 1}, {0, 1}, {0, 2}, {0, 2}, {0, 3}}));
  EXPECT_EQ(picks({12}, 8),
            (Picks{{0, 0}, {0, 2}, {0, 3}, {0, 5}, {0, 6}, {0, 8}, {0, 9}, {0, 11}}));
  EXPECT_EQ(picks({1}, 3), (Picks{{0, 0}, {0, 0}, {0, 0}}));
  // An animated GIF in a list gives its first frame only.
  EXPECT_EQ(picks({5, 1, 2}, 6), (Picks{{0, 0}, {0, 0}, {1, 0}, {1, 0}, {2, 0}, {2, 0}}));
  EXPECT_EQ(picks({1, 1, 1, 1, 1, 1, 1, 1, 1}, 8),
            (Picks{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}}));
  EXPECT_EQ(picks({}, 6), Picks{});
  EXPECT_EQ(picks({0, 0}, 6), Picks{});
}

TEST(ApplyFrames, AllOrNone) {
  FirmwareImage image = Image();
  // Slot 311 (start-2) without its pair: a picture of DE DE there would forge one.
  image.bytes[FRAME_SLOTS[2].markerOffset + 1] = 0;
  const std::vector<uint8_t> before = image.bytes;
  PackedFrame forging = ReadFrame(image, FRAME_SLOTS[2]);
  const size_t at = FRAME_SLOTS[2].markerOffset - FRAME_SLOTS[2].frameOffset;
  forging[at] = forging[at + 1] = MARKER_BYTE;
  const std::vector<FrameChange> changes = {{0, test::PatternFrame(1)},
                                            {7, test::PatternFrame(2)},
                                            {0, test::PatternFrame(3)},
                                            {2, forging}};
  size_t refusedAt = 99;
  std::string why;
  EXPECT_FALSE(test::Said(ApplyFrames(image, changes, &refusedAt), why));
  EXPECT_EQ(refusedAt, 3u);
  EXPECT_NE(why.find("marker pair"), std::string::npos) << why;
  EXPECT_EQ(image.bytes, before) << "a refused set of changes left some behind";
  // Without the refused one, every change is made, the later of two for a row kept.
  EXPECT_TRUE(ApplyFrames(image, std::span(changes).first(3)));
  EXPECT_EQ(ReadFrame(image, FRAME_SLOTS[0]), test::PatternFrame(3));
  EXPECT_EQ(ReadFrame(image, FRAME_SLOTS[7]), test::PatternFrame(2));
  EXPECT_FALSE(ApplyFrames(image, std::vector<FrameChange>{{15, {}}}));
}

}  // namespace
