// From pictures and their request to frames and what to say of them.
#include "picture/picture_pipeline.h"

#include <algorithm>
#include <new>

#include "bitmap/bitmap_import.h"
#include "firmware/frame_slots.h"

namespace {

// A file's frames under the request (its animation flag set), at most `maxFrames`, numbered as
// the input `input`; each frame's reading its own.
Result<std::vector<PictureFrame>> FramesOfFile(PictureInput& file, const PictureRequest& request,
                                               size_t maxFrames, size_t input) {
  // The head alone decides the path, so the whole file is read here only when the dialog rule
  // takes it.
  auto head = file.Head(PICTURE_HEAD_BYTES);
  if (!head) return head.refusal();
  std::vector<PictureFrame> frames;
  if (TakesDialogRule(*head, request)) {
    auto bytes = file.Whole();
    if (!bytes) return bytes.refusal();
    auto frame = ParseBitmap(*bytes);
    if (!frame) return frame.refusal();
    auto drawn = WithWords(*frame, request);
    if (!drawn) return drawn.refusal();
    // Such a bitmap is one frame, its count known at once, and it does not go through
    // ConvertShrunk.
    frames.push_back({*drawn, input, 0, {1, true, {}}, {}});
    return frames;
  }
  auto count = file.Decode(
      [&](const ShrunkPicture& picture) -> Result<> {
        // A fresh choice for each picture, so one frame's reading does not carry over to the next.
        ConvertChoice made;
        auto frame = ConvertShrunk(picture, request.convert, &made);
        if (frame) frame = WithWords(*frame, request);
        if (!frame) return frame.refusal();
        // The size before the push is the frame's number within its file, from 0. The count stays
        // 0 until Decode has returned it.
        frames.push_back({*frame, input, frames.size(), {0, false, made}, {}});
        return {};
      },
      DecodeHintsFor(request.convert, maxFrames));
  if (!count) return count.refusal();
  for (PictureFrame& f : frames) f.reading.count = *count;
  return frames;
}

}  // namespace

DecodeHints DecodeHintsFor(const ConvertOptions& options, size_t maxFrames) {
  // A zoom below 100 still asks for twice the frame, 128 x 96. Above it the size grows along and
  // is rounded up: at 101 percent, 130 x 97.
  const int zoom = std::max(100, options.place.zoom);
  DecodeHints hints{(2 * FRAME_WIDTH * zoom + 99) / 100, (2 * FRAME_HEIGHT * zoom + 99) / 100};
  hints.convert = options;
  hints.maxFrames = std::min(maxFrames, ANIMATION_MAX_FRAMES);
  return hints;
}

PictureFrames FramesOfPictures(std::span<PictureInput* const> inputs, const PictureRequest& request,
                               size_t slots, const OptionSpelling& spell) {
  PictureFrames out;
  PictureRequest asked = request;
  const bool every = slots == EVERY_FRAME;
  // Set on the copy before any file is read, because both the conversion and the decode hints take
  // it from there.
  asked.convert.animation = every || slots > 1;
  // A picture for one slot is a file's first frame alone (the others only counted).
  const size_t taken = every       ? ANIMATION_MAX_FRAMES
                       : slots > 1 ? FramesTakenOfEach(inputs.size())
                                   : 1;
  std::vector<std::vector<PictureFrame>> read(inputs.size());
  for (size_t k = 0; k < inputs.size(); ++k) {
    // Declared outside the try so that the handler can put a refusal in its place: running out of
    // memory on one file refuses that file, and the loop goes on to the others.
    Result<std::vector<PictureFrame>> frames = Refuse("");
    try {
      frames = FramesOfFile(*inputs[k], asked, taken, k);
    } catch (const std::bad_alloc&) {
      frames = Refuse("not enough memory to read it");
    }
    if (!frames) {
      out.refused.push_back({k, frames.reason()});
      continue;
    }
    read[k] = std::move(*frames);
    // A refused input adds no entry, so these counts line up with `read` only when nothing was
    // refused. The return after the loop ensures that before frames are picked by file index.
    out.framesOfEach.push_back(read[k].size());
  }
  if (!out.refused.empty()) return out;
  std::vector<AnimationFrame> picked;
  if (every) {
    for (size_t k = 0; k < read.size(); ++k)
      for (size_t f = 0; f < read[k].size(); ++f) picked.push_back({k, f});
  } else {
    picked = PickAnimationFrames(out.framesOfEach, slots);
  }
  if (picked.empty()) {
    // The index one past the last input marks a refusal that belongs to no single file.
    out.refused.push_back({inputs.size(), "no frames"});
    return out;
  }
  if (!every && slots > 1) out.note = AnimationFramesNote(out.framesOfEach, slots);
  for (const AnimationFrame& p : picked) {
    // Copied rather than moved out of `read`, so `picked` may name the same frame more than once.
    PictureFrame f = read[p.file][p.frame];
    f.advice = BlankFrameAdvice(f.frame, f.reading, asked, spell);
    out.frames.push_back(std::move(f));
  }
  return out;
}
