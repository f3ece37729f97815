// The sheet of the fifteen pictures, drawn once for the command line and the page.
#include "sheet/sheet.h"

#include "picture/frame_text.h"

// Paints the sheet as colour indexes: over a background fill, each slot's frame goes down in lit
// and dark pixels, then the lit pixels of its name, which is first drawn as a frame of its own.
PackedFrame LabelOnSheet(size_t row) {
  if (row >= FRAME_SLOT_COUNT) return {};
  TextOptions options{"5x7", TextAlign::LEFT, true, 0, 0};
  // A name that cannot be drawn gives a blank frame, and the picture stands without a label.
  return DrawText({}, FRAME_SLOTS[row].name, options).value_or(PackedFrame{});
}

SheetPixels DrawSheet(const std::array<PackedFrame, FRAME_SLOT_COUNT>& frames) {
  SheetPixels sheet{SHEET_WIDTH, SHEET_HEIGHT, {}};
  sheet.index.assign(static_cast<size_t>(SHEET_WIDTH) * SHEET_HEIGHT, SHEET_INDEX_BACKGROUND);
  auto set = [&](int x, int y, uint8_t index) {
    sheet.index[static_cast<size_t>(y) * SHEET_WIDTH + static_cast<size_t>(x)] = index;
  };
  for (size_t row = 0; row < FRAME_SLOT_COUNT; ++row) {
    const SheetPlace at = PlaceOnSheet(row);
    const PackedFrame label = LabelOnSheet(row);
    for (int y = 0; y < FRAME_HEIGHT; ++y)
      for (int x = 0; x < FRAME_WIDTH; ++x)
        set(at.left + x, at.top + y,
            FramePixel(frames[row], x, y) ? SHEET_INDEX_LIT : SHEET_INDEX_DARK);
    // Unlit label pixels are skipped, so the background shows between the letters.
    for (int y = 0; y < LABEL_ROWS; ++y)
      for (int x = 0; x < FRAME_WIDTH; ++x)
        if (FramePixel(label, x, y))
          set(at.left + x, at.top + SHEET_LABEL_TOP + y, SHEET_INDEX_LABEL);
  }
  return sheet;
}
