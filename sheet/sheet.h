// The sheet of all fifteen pictures, as the command line writes it and the page downloads
// it: each picture laid out as the dialog lays them out, a line a group, its name under it
// in the 5 x 7 font; drawn here once, pixel by pixel, for both. And the pace an animation is
// played and written at.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "firmware/frame_format.h"
#include "firmware/frame_slots.h"

// Where a picture lies on the sheet: a line a group, in the group's order, SHEET_GAP pixels
// apart and around (before scaling), each with its name under it: SHEET_LABEL_HEIGHT rows, a
// line of the 5 x 7 font from the row below the picture (LabelOnSheet).
inline constexpr int SHEET_GAP = 4;
inline constexpr int SHEET_LABEL_HEIGHT = 9;
inline constexpr int SHEET_LABEL_TOP = FRAME_HEIGHT + 1;  // how far below a picture's top
inline constexpr int SHEET_COLUMNS = 8, SHEET_LINES = 3;
struct SheetPlace {
  int left, top;  // the frame's top-left pixel, before scaling
};
constexpr SheetPlace PlaceOnSheet(size_t row) {
  const GroupRows rows = RowsOf(FRAME_SLOTS[row].group);
  const int column = static_cast<int>(row - rows.first);
  const int line = static_cast<int>(FRAME_SLOTS[row].group);
  return {column * (FRAME_WIDTH + SHEET_GAP) + SHEET_GAP,
          line * (FRAME_HEIGHT + SHEET_LABEL_HEIGHT + SHEET_GAP) + SHEET_GAP};
}
inline constexpr int SHEET_WIDTH = SHEET_COLUMNS * (FRAME_WIDTH + SHEET_GAP) + SHEET_GAP;
inline constexpr int SHEET_HEIGHT =
    SHEET_LINES * (FRAME_HEIGHT + SHEET_LABEL_HEIGHT + SHEET_GAP) + SHEET_GAP;
// A sheet, and a picture written alone, is drawn this many times larger, on this background.
inline constexpr int SHEET_SCALE = 4;
inline constexpr PreviewColour SHEET_BACKGROUND{0x40, 0x40, 0x40};
inline constexpr PreviewColour SHEET_LABEL{0xD8, 0xD8, 0xD8};  // the names' colour
// An animation is played, and written as a GIF, at this time a frame.
inline constexpr int ANIMATION_FRAME_MS = 100;

// A picture's name as the sheet shows it under the picture: drawn in the 5 x 7 font from the
// frame's top left, in its first LABEL_ROWS rows.
inline constexpr int LABEL_ROWS = 7;
PackedFrame LabelOnSheet(size_t row);

// The sheet's pixels, each one of four colours, by index.
enum SheetIndex : uint8_t {
  SHEET_INDEX_BACKGROUND,
  SHEET_INDEX_DARK,
  SHEET_INDEX_LIT,
  SHEET_INDEX_LABEL
};
inline constexpr std::array<PreviewColour, 4> SHEET_COLOURS = {SHEET_BACKGROUND, PREVIEW_DARK,
                                                               PREVIEW_LIT, SHEET_LABEL};
struct SheetPixels {
  int width = 0, height = 0;
  std::vector<uint8_t> index;  // width x height, rows top-down: a SheetIndex each
};

// The fifteen frames (in the order of FRAME_SLOTS) on the sheet, SHEET_WIDTH x SHEET_HEIGHT
// pixels; a front end writes it larger (SHEET_SCALE) by repeating each pixel.
SheetPixels DrawSheet(const std::array<PackedFrame, FRAME_SLOT_COUNT>& frames);
