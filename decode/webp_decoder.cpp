// WebP by libwebp: a still picture in bands of rows into the shrinker, from only the chunks it
// needs; an animation by its animation decoder; turned upright by its
// EXIF orientation.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "decode/decode_common.h"
#include "decode/decoders.h"

namespace decoders {
namespace {

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Where a WebP's chunks lie, read from their headers alone.
struct WebpChunks {
  std::vector<uint8_t> vp8x;            // the whole chunk, header and all, when there is one
  uint64_t alphAt = 0, alphSize = 0;    // ALPH, header and all
  uint64_t imageAt = 0, imageSize = 0;  // VP8 or VP8L, header and all
  uint64_t exifAt = 0, exifSize = 0;    // EXIF's data
  bool animated = false, exif = false, lossless = false;
  // An animation's ANIM and ANMF chunks, header and all: what its decoding reads.
  std::vector<std::pair<uint64_t, uint64_t>> animation;
  uint64_t animationSize = 0;
};

Result<WebpChunks> FindChunks(ByteSource& file) {
  WebpChunks c;
  const uint64_t end = file.Size();
  // The chunks' headers are read through one buffer, and no more of them than a WebP has:
  // a file of millions of empty chunks is not walked to its end.
  SourceReader in(file);
  unsigned walked = 0;
  for (uint64_t at = 12; at + 8 <= end && walked < WEBP_MAX_CHUNKS; ++walked) {
    uint8_t head[8];
    in.Skip(at - std::min(at, in.Position()));
    if (in.Position() != at || in.Read(head, 8) != 8)
      return in.Fault() ? *in.Fault() : Refuse("damaged WebP: its chunks cannot be read");
    const uint64_t size = Le32(head + 4);
    const uint64_t whole = 8 + size + (size & 1);
    if (std::memcmp(head, "VP8X", 4) == 0 && c.vp8x.empty() && size >= 10 && size <= 64) {
      c.vp8x.resize(static_cast<size_t>(8 + size));
      if (auto read = ReadExactly(file, at, c.vp8x.data(), c.vp8x.size()); !read)
        return read.refusal();
      c.animated = (c.vp8x[8] & 0x02) != 0;
    } else if (std::memcmp(head, "ANIM", 4) == 0 || std::memcmp(head, "ANMF", 4) == 0) {
      c.animated = true;
      if (whole > end - at) return Refuse("damaged WebP: a frame runs past the file's end");
      c.animation.emplace_back(at, whole);
      c.animationSize += whole;
    } else if (std::memcmp(head, "ALPH", 4) == 0 && c.imageSize == 0) {
      c.alphAt = at, c.alphSize = std::min(whole, end - at);
    } else if ((std::memcmp(head, "VP8 ", 4) == 0 || std::memcmp(head, "VP8L", 4) == 0) &&
               c.imageSize == 0) {
      c.imageAt = at, c.imageSize = std::min(whole, end - at);
      c.lossless = head[3] == 'L';
    } else if (std::memcmp(head, "EXIF", 4) == 0 && !c.exif) {
      c.exif = true;
      c.exifAt = at + 8, c.exifSize = std::min(size, end - std::min(end, at + 8));
    }
    at += whole;
  }
  return c;
}

// The EXIF orientation, 1 to 8: 1 when there is none, or when the chunk passes the budget of
// what a decoder may unpack (it is then not read at all).
Result<int> WebpOrientation(ByteSource& file, const WebpChunks& chunks) {
  if (!chunks.exif || chunks.exifSize > METADATA_BUDGET) return 1;
  // The chunk holds the TIFF header, with or without the "Exif\0\0" before it.
  std::vector<uint8_t> block(6 + static_cast<size_t>(chunks.exifSize));
  if (auto read = ReadExactly(file, chunks.exifAt, block.data() + 6, block.size() - 6); !read)
    return read.refusal();
  std::span<const uint8_t> exif(block);
  if (block.size() >= 12 && std::memcmp(block.data() + 6, "Exif\0\0", 6) == 0)
    exif = exif.subspan(6);
  else
    std::memcpy(block.data(), "Exif\0\0", 6);
  const int o = OrientationOf(exif.data(), exif.size());
  return o ? o : 1;
}

}  // namespace

Result<size_t> DecodeWebp(ByteSource& file, const PictureSink& sink, const DecodeHints& hints) {
  std::vector<uint8_t> start(static_cast<size_t>(std::min<uint64_t>(file.Size(), 64)));
  if (auto read = ReadExactly(file, 0, start.data(), start.size()); !read) return read.refusal();
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(start.data(), start.size(), &features) != VP8_STATUS_OK)
    return Refuse("damaged WebP: its header cannot be read");
  if (auto allowed = SizeAllowed(static_cast<uint64_t>(features.width),
                                 static_cast<uint64_t>(features.height), file.Size(), hints);
      !allowed)
    return allowed.refusal();
  auto chunks = FindChunks(file);
  if (!chunks) return chunks.refusal();
  auto oriented = WebpOrientation(file, *chunks);
  if (!oriented) return oriented.refusal();
  const int orientation = *oriented;

  if (features.has_animation || chunks->animated) {
    // libwebp's animation decoder reads from memory: it is given a WebP of the chunks it
    // needs alone (the canvas, the animation and its frames), within the budget; padding,
    // EXIF, XMP and colour profiles are not read.
    if (chunks->vp8x.empty()) return Refuse("damaged WebP: an animation without its canvas");
    auto le24 = [&](size_t at) {
      return uint64_t{chunks->vp8x[at]} | uint64_t{chunks->vp8x[at + 1]} << 8 |
             uint64_t{chunks->vp8x[at + 2]} << 16;
    };
    const uint64_t canvasWidth = le24(12) + 1, canvasHeight = le24(15) + 1;
    // libwebp keeps the canvas and the one before it, and decodes a frame to 32-bit pixels
    // (a lossless one, or a lossy one's alpha) besides: the frames' coded data and all of
    // that is what it holds.
    const uint64_t canvasPixels = canvasWidth * canvasHeight;
    const uint64_t needs = chunks->animationSize + canvasPixels * WEBP_ANIMATION_BYTES_PER_PIXEL;
    if (needs > WEBP_ANIMATION_BUDGET)
      return Refuse("an animated WebP of " + Size(canvasWidth, canvasHeight) + " and " +
                    Megabytes(chunks->animationSize) + " of frames needs " + Megabytes(needs) +
                    "; this tool allows " + Megabytes(WEBP_ANIMATION_BUDGET));
    std::vector<uint8_t> bytes(12);
    std::memcpy(bytes.data(), "RIFF\0\0\0\0WEBP", 12);
    bytes.insert(bytes.end(), chunks->vp8x.begin(), chunks->vp8x.end());
    for (const auto& [at, size] : chunks->animation) {
      const size_t from = bytes.size();
      bytes.resize(from + static_cast<size_t>(size));
      if (auto read = ReadExactly(file, at, bytes.data() + from, static_cast<size_t>(size)); !read)
        return read.refusal();
    }
    const uint64_t riffSize = bytes.size() - 8;
    for (int k = 0; k < 4; ++k) bytes[4 + k] = static_cast<uint8_t>(riffSize >> (8 * k));
    const WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(
        WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
    WebPAnimInfo info;
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info))
      return Refuse("damaged WebP: its animation cannot be read");
    if (uint64_t{info.canvas_width} * info.canvas_height != canvasPixels)
      return Refuse("damaged WebP: its animation cannot be read");
    if (info.frame_count > ANIMATION_MAX_FRAMES)
      return Refuse("an animation of more than " + std::to_string(ANIMATION_MAX_FRAMES) +
                    " frames; this tool takes at most " + std::to_string(ANIMATION_MAX_FRAMES));
    // Each frame is drawn on the whole canvas, which costs the canvas whatever the frame's
    // size: the frames taken are counted so, as a GIF's are, before any is decoded.
    const uint64_t used = std::min<uint64_t>(info.frame_count, hints.maxFrames);
    if (used * canvasPixels > ANIMATION_PIXEL_BUDGET)
      return Refuse("too large: the animation's frames hold over " +
                    std::to_string(ANIMATION_PIXEL_BUDGET) + " pixels in all");
    const int w = static_cast<int>(info.canvas_width), h = static_cast<int>(info.canvas_height);
    const ShrinkPlan plan = PlanShrink(w, h, hints.convert);
    size_t frames = 0;
    while (frames < hints.maxFrames && WebPAnimDecoderHasMoreFrames(decoder.get())) {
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
    return size_t{info.frame_count};
  }

  const int w = features.width, h = features.height;
  const uint64_t pixels = uint64_t{static_cast<uint32_t>(w)} * static_cast<uint32_t>(h);
  const bool alpha = chunks->alphSize > 0;
  // libwebp holds a lossless picture (or the alpha of a lossy one) whole, however it is
  // decoded: one that would pass the budget is refused before any of it is. A lossy one's
  // alpha is held as a plane of the whole picture, unpacked through 32-bit pixels or copied
  // and unfiltered, some 5 bytes a pixel however it is stored.
  const uint64_t held = chunks->lossless ? pixels * 4
                        : alpha          ? pixels * WEBP_ALPHA_BYTES_PER_PIXEL
                                         : 0;
  if (held > WEBP_HELD_BUDGET)
    return Refuse(std::string(chunks->lossless ? "a lossless WebP" : "a WebP with transparency") +
                  " of " + Size(static_cast<uint64_t>(w), static_cast<uint64_t>(h)) + " needs " +
                  Megabytes(held) + ", which libwebp holds whole; this tool allows " +
                  Megabytes(WEBP_HELD_BUDGET) + " (export it as PNG)");
  if (chunks->imageSize == 0) return Refuse("damaged WebP: it holds no picture");
  const uint64_t coded = chunks->imageSize + (alpha ? chunks->alphSize : 0);
  if (coded > WEBP_CODED_BUDGET)
    return Refuse("a WebP of " + Megabytes(coded) + " of coded picture; this tool reads at most " +
                  Megabytes(WEBP_CODED_BUDGET));

  // The decoder is given a WebP of the chunks it needs alone: the canvas, the alpha and the
  // picture, in the file's order; a colour profile, EXIF, XMP and whatever follows the
  // picture are never read.
  const bool extended = !chunks->vp8x.empty() && alpha;
  std::vector<uint8_t> riff(12);
  std::memcpy(riff.data(), "RIFF\0\0\0\0WEBP", 12);
  if (extended) riff.insert(riff.end(), chunks->vp8x.begin(), chunks->vp8x.end());
  for (const auto& [at, size] :
       {std::pair{extended ? chunks->alphAt : 0, extended ? chunks->alphSize : 0},
        std::pair{chunks->imageAt, chunks->imageSize}}) {
    const size_t from = riff.size();
    riff.resize(from + static_cast<size_t>(size));
    if (auto read = ReadExactly(file, at, riff.data() + from, static_cast<size_t>(size)); !read)
      return read.refusal();
  }
  const uint64_t riffSize = riff.size() - 8;
  for (int k = 0; k < 4; ++k) riff[4 + k] = static_cast<uint8_t>(riffSize >> (8 * k));

  const bool swap = orientation >= 5;
  const size_t stride = static_cast<size_t>(w) * 4;
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = MODE_RGBA;
  if (!chunks->lossless && pixels > WEBP_LINEAR_MAX_PIXELS) {
    // Past what bands can decode in time: libwebp crops it to the part the frame shows and
    // shrinks that while decoding, to some twice what the shrinker keeps of it, and the
    // shrinker takes it from there. A zoomed part is so decoded at the resolution it is shown
    // at, never the whole picture at that resolution.
    const ShrinkPlan plan = PlanShrink(swap ? h : w, swap ? w : h, hints.convert);
    const int divisor = std::max(1, std::min(plan.fx, plan.fy) / 2);
    const auto [left, top, right, bottom] =
        StoredPartOf(orientation, w, h, plan.x0, plan.y0, plan.x1, plan.y1, divisor);
    config.options.use_cropping = left > 0 || top > 0 || right < w || bottom < h;
    config.options.crop_left = left, config.options.crop_top = top;
    config.options.crop_width = right - left, config.options.crop_height = bottom - top;
    config.options.use_scaling = 1;
    config.options.scaled_width = (right - left + divisor - 1) / divisor;
    config.options.scaled_height = (bottom - top + divisor - 1) / divisor;
    if (WebPDecode(riff.data(), riff.size(), &config) != VP8_STATUS_OK) {
      WebPFreeDecBuffer(&config.output);
      return Refuse("damaged WebP: its pixels cannot be decoded");
    }
    // The part decoded lies in the whole picture at that scale where the crop began.
    const int sw = (w + divisor - 1) / divisor, sh = (h + divisor - 1) / divisor;
    const int px = left / divisor, py = top / divisor;
    PictureShrinker shrinker(PlanShrink(swap ? sh : sw, swap ? sw : sh, hints.convert));
    for (int y = 0; y < config.output.height; ++y) {
      const UprightRow to = Upright(orientation, sw, sh, py + y);
      shrinker.Add(
          to.x + px * to.dx, to.y + px * to.dy, to.dx, to.dy, config.output.width,
          config.output.u.RGBA.rgba + static_cast<size_t>(y) * config.output.u.RGBA.stride);
    }
    WebPFreeDecBuffer(&config.output);
    if (auto taken = sink(shrinker.Finish()); !taken) return taken.refusal();
    return size_t{1};
  }

  // Decoded a band of rows at a time, each band by libwebp's cropping into one buffer, and
  // shrunk in linear light as every other picture is. (libwebp's incremental decoder writes
  // into a buffer of the whole picture, and may decode all of it in one call: a flat picture
  // codes to a few bytes.) Each band decodes the rows above it again, so the bands are as tall
  // as the budget allows.
  const uint64_t bandBytes = chunks->lossless || alpha ? WEBP_BAND_BUDGET / 2 : WEBP_BAND_BUDGET;
  const int bandRows =
      std::max(2, static_cast<int>(std::min<uint64_t>(h, bandBytes / stride)) & ~1);
  std::vector<uint8_t> band(stride * static_cast<size_t>(bandRows));
  PictureShrinker shrinker(PlanShrink(swap ? h : w, swap ? w : h, hints.convert));
  for (int y0 = 0; y0 < h; y0 += bandRows) {
    const int rows = std::min(bandRows, h - y0);
    config.options.use_cropping = rows < h;
    config.options.crop_left = 0, config.options.crop_top = y0;
    config.options.crop_width = w, config.options.crop_height = rows;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = band.data();
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = stride * static_cast<size_t>(rows);
    if (WebPDecode(riff.data(), riff.size(), &config) != VP8_STATUS_OK)
      return Refuse("damaged WebP: its pixels cannot be decoded");
    for (int r = 0; r < rows; ++r) {
      const UprightRow to = Upright(orientation, w, h, y0 + r);
      shrinker.Add(to.x, to.y, to.dx, to.dy, w, band.data() + static_cast<size_t>(r) * stride);
    }
  }
  if (auto taken = sink(shrinker.Finish()); !taken) return taken.refusal();
  return size_t{1};
}

}  // namespace decoders
