// From pictures and their request to the frames of the pictures they fill, and what to say of
// them: the one way the command line's import and convert and the page's module go. Whether
// the dialog's rule reads a file, its decoding, the conversion, the words over it, the frames
// an animation takes, each frame's reading and advice and the note on the frames picked are
// all decided here; a front end reads its files, calls it, and words the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "firmware/frame_format.h"
#include "picture/picture_request.h"
#include "picture/picture_stream.h"

// One picture file as its front end reads it: its bytes, and its decoding (a library's at the
// edge, the browser's, or the core's own).
class PictureInput {
 public:
  virtual ~PictureInput() = default;
  // Up to `size` of the file's first bytes (fewer where it is shorter).
  virtual Result<std::vector<uint8_t>> Head(size_t size) = 0;
  // All of the file's bytes: asked for only of a file the dialog's rule reads, a small one.
  virtual Result<std::vector<uint8_t>> Whole() = 0;
  // Each of its frames to `sink` in order, shrunk as `hints` say, up to hints.maxFrames: the
  // frames the file has, or a refusal (the sink's own among them).
  virtual Result<size_t> Decode(const PictureSink& sink, const DecodeHints& hints) = 0;
};

// The bytes that tell a BMP of the dialog's kind (IsExactBitmap reads its header alone).
inline constexpr size_t PICTURE_HEAD_BYTES = 64;

// The hints for a conversion: a JPEG decoded at no less than twice the frame's size each way,
// and as many times more as the picture is zoomed in, so that the part shown keeps the
// resolution it needs; the frames wanted, at most ANIMATION_MAX_FRAMES.
DecodeHints DecodeHintsFor(const ConvertOptions& options, size_t maxFrames);

// One frame the pipeline gives a picture, and what to say of it.
struct PictureFrame {
  PackedFrame frame = {};
  size_t input = 0;         // the picture file it came from, by its place among the inputs
  size_t frameOfInput = 0;  // which of that file's frames, from 0
  // How its file was read (its frame count, the dialog's rule) and what the automatic choice
  // made of this frame.
  PictureReading reading;
  std::string advice;  // for a frame that comes out all but dark or lit (BlankFrameAdvice)
};

struct PictureFrames {
  std::vector<PictureFrame> frames;  // one for each slot, in order
  std::vector<size_t> framesOfEach;  // the frames each file gave (FramesTakenOfEach allows)
  std::string note;                  // on the frames picked (AnimationFramesNote), or empty
  // The files refused, each with why (the frames then empty); or, with no file to blame (an
  // input of no frames), one whose `input` is the number of inputs.
  struct Refused {
    size_t input;
    std::string reason;
  };
  std::vector<Refused> refused;
};

// The frames for `slots` pictures (1 for a picture alone, an animation's count for one) from
// the files under the request: the first frame of a file for one slot; for an animation every
// frame of one file, or the first of each file of a list, picked evenly when their count is
// not the slots' (PickAnimationFrames), each a frame of an animation (its still parts kept
// still). An exact 64 x 48, 24-bit BMP is read by the dialog's rule when the request asks for
// nothing that would change it (TakesDialogRule); any other is decoded and converted; the
// request's words are drawn over each frame either way. Every file is read, so that each
// refusal is said. The advice and the note name options as `spell` does.
// With `slots` EVERY_FRAME, every frame each file has (up to ANIMATION_MAX_FRAMES), in order,
// each a frame of an animation: an animation shown as it is, for its preview.
inline constexpr size_t EVERY_FRAME = SIZE_MAX;
PictureFrames FramesOfPictures(std::span<PictureInput* const> inputs, const PictureRequest& request,
                               size_t slots, const OptionSpelling& spell);
