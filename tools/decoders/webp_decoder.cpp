// WebP by libwebp: still, animated, turned upright by its EXIF orientation.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "tools/decoders/decode_common.h"
#include "tools/decoders/decoders.h"

namespace decoders {
namespace {

// A still WebP is decoded whole by libwebp, unless that would pass half the budget: then
// libwebp shrinks it while decoding to some twice what the shrinker keeps.
}  // namespace

// Headers come first: the size is checked and the EXIF orientation read before any pixel is
// decoded. Then an animation goes frame by frame through libwebp's animation decoder, and a still
// through one WebPDecode call. Both feed rows to a PictureShrinker and hand its result to the
// sink, whose refusal is returned at once.
Result<size_t> DecodeWebp(std::span<const uint8_t> file, const PictureSink& sink,
                          const DecodeHints& hints) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK)
    return Refuse("damaged WebP: its header cannot be read");
  if (auto allowed = SizeAllowed(static_cast<uint64_t>(features.width),
                                 static_cast<uint64_t>(features.height), file.size(), hints);
      !allowed)
    return allowed.refusal();
  const WebPData data{file.data(), file.size()};
  int orientation = 1;
  // Without a demuxer or an EXIF chunk the orientation stays 1, upright; neither refuses the
  // picture.
  if (WebPDemuxer* demux = WebPDemux(&data)) {
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
      // The chunk holds the TIFF header, with or without the "Exif\0\0" before it.
      std::vector<uint8_t> block;
      // OrientationOf gets a block that begins with the prefix either way. The size is tested
      // first, so memcmp never reads past a chunk shorter than 6 bytes.
      if (chunk.chunk.size < 6 || std::memcmp(chunk.chunk.bytes, "Exif\0\0", 6) != 0)
        block.assign({'E', 'x', 'i', 'f', 0, 0});
      block.insert(block.end(), chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
      // A result of 0 leaves the orientation at 1.
      if (const int o = OrientationOf(block.data(), block.size())) orientation = o;
      WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demux);
  }

  if (features.has_animation) {
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(
        WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
    WebPAnimInfo info;
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info))
      return Refuse("damaged WebP: its animation cannot be read");
    // libwebp keeps the canvas, and the one before it.
    const uint64_t canvas = uint64_t{info.canvas_width} * info.canvas_height * 4;
    // Half the budget, because two canvases are held at once: 4000 x 3000 is 48,000,000 bytes
    // each, 96,000,000 together.
    if (canvas > DECODE_MEMORY_BUDGET / 2)
      return Refuse("an animated WebP of " + Size(info.canvas_width, info.canvas_height) +
                    " needs " + Megabytes(2 * canvas) + "; this tool allows " +
                    Megabytes(DECODE_MEMORY_BUDGET));
    if (info.frame_count > ANIMATION_MAX_FRAMES)
      return Refuse("an animation of more than " + std::to_string(ANIMATION_MAX_FRAMES) +
                    " frames; this tool takes at most " + std::to_string(ANIMATION_MAX_FRAMES));
    const int w = static_cast<int>(info.canvas_width), h = static_cast<int>(info.canvas_height);
    const ShrinkPlan plan = PlanShrink(w, h, hints.convert);
    size_t frames = 0;
    while (frames < hints.maxFrames && WebPAnimDecoderHasMoreFrames(decoder.get())) {
      // The decoder owns these pixels and reuses them at the next call, so the rows are shrunk
      // before the loop goes on. Each frame comes as the whole composed canvas, hence rows of w *
      // 4 bytes.
      uint8_t* pixels = nullptr;
      int timestamp = 0;
      if (!WebPAnimDecoderGetNext(decoder.get(), &pixels, &timestamp))
        return Refuse("damaged WebP: frame " + std::to_string(frames + 1) + " cannot be decoded");
      PictureShrinker shrinker(plan);
      for (int y = plan.y0; y < plan.y1; ++y)
        shrinker.AddRow(y, pixels + static_cast<size_t>(y) * static_cast<size_t>(w) * 4);
      ++frames;
      if (auto taken = sink(shrinker.Finish()); !taken) return taken.refusal();
    }
    // The file's own count, not the number given to the sink: with 20 frames and maxFrames 15, the
    // sink gets 15 and this returns 20.
    return size_t{info.frame_count};
  }

  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = MODE_RGBA;
  int w = features.width, h = features.height;
  if (uint64_t{static_cast<uint32_t>(w)} * static_cast<uint32_t>(h) * 4 >
      DECODE_MEMORY_BUDGET / 2) {
    // Orientations 5 to 8 exchange width and height, and the plan is made for the upright picture.
    const bool swap = orientation >= 5;
    const ShrinkPlan plan = PlanShrink(swap ? h : w, swap ? w : h, hints.convert);
    // Half the smaller factor leaves the shrinker some reduction to do: factors 10 and 7 give 3,
    // and a width of 16000 becomes 5334. Below 4 the divisor is 1.
    const int divisor = std::max(1, std::min(plan.fx, plan.fy) / 2);
    config.options.use_scaling = 1;
    // Rounded up, so no side becomes 0. From here w and h are the decoded size, which the later
    // plan and row loop rely on; features keeps the file's size for the message.
    config.options.scaled_width = w = (w + divisor - 1) / divisor;
    config.options.scaled_height = h = (h + divisor - 1) / divisor;
    if (uint64_t{static_cast<uint32_t>(w)} * static_cast<uint32_t>(h) * 4 > DECODE_MEMORY_BUDGET)
      return Refuse(
          "a WebP of " +
          Size(static_cast<uint64_t>(features.width), static_cast<uint64_t>(features.height)) +
          " that this tool cannot read in " + Megabytes(DECODE_MEMORY_BUDGET));
  }
  if (WebPDecode(file.data(), file.size(), &config) != VP8_STATUS_OK) {
    WebPFreeDecBuffer(&config.output);
    return Refuse("damaged WebP: its pixels cannot be decoded");
  }
  const bool swap = orientation >= 5;
  PictureShrinker shrinker(PlanShrink(swap ? h : w, swap ? w : h, hints.convert));
  const uint8_t* pixels = config.output.u.RGBA.rgba;
  const int stride = config.output.u.RGBA.stride;
  for (int y = 0; y < h; ++y) {
    const UprightRow to = Upright(orientation, w, h, y);
    shrinker.Add(to.x, to.y, to.dx, to.dy, w, pixels + static_cast<size_t>(y) * stride);
  }
  // Every row has been added, so the decoded picture is released before the sink runs.
  WebPFreeDecBuffer(&config.output);
  if (auto taken = sink(shrinker.Finish()); !taken) return taken.refusal();
  return size_t{1};
}

}  // namespace decoders
