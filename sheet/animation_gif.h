// An animation as a looping GIF, written here for every front end: one-bit frames in the
// preview's two colours, at the pace the player shows them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "firmware/frame_format.h"

// The largest scale a preview is written at: 512 x 384 pixels a frame.
inline constexpr int ANIMATION_GIF_MAX_SCALE = 8;

// A GIF89a of the frames in order, each shown ANIMATION_FRAME_MS, looping for ever, each
// frame pixel `scale` pixels each way (1 to ANIMATION_GIF_MAX_SCALE; outside that, nothing):
// a global table of two colours, dark and lit as the preview shows them, and every frame
// whole, so that any reader takes each frame alone.
std::vector<uint8_t> AnimationGif(std::span<const PackedFrame> frames, int scale = 1);
