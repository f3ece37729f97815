// Writing frames out as pictures: a 24-bit BMP per frame, a PNG contact sheet laid out as the
// dialog shows the frames.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "firmware/frame_format.h"
#include "firmware/frame_slots.h"
#include "sheet/sheet.h"

// A 64 x 48, 24-bit BMP with a 40-byte header: the preview's pixels as they are.
std::vector<uint8_t> PreviewBitmapFile(const FramePreview& preview);

// The frame `scale` times larger as a 24-bit BMP, light blue on black (scale 1: the
// preview's BMP).
std::vector<uint8_t> FrameBitmapFile(const PackedFrame& frame, int scale);

// A PNG of the fifteen frames (in the order of FRAME_SLOTS) laid out as the core's
// PlaceOnSheet says, each with its name under it (LabelOnSheet), scaled `scale` times, on a
// dark background. Empty on failure.
std::vector<uint8_t> SheetPng(const std::array<PackedFrame, FRAME_SLOT_COUNT>& frames, int scale);

// A PNG of one frame alone, scaled `scale` times. Empty on failure.
std::vector<uint8_t> FramePng(const PackedFrame& frame, int scale);
