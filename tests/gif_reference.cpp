// The command line's GIF decoding as it was with giflib, kept for the tests as the reference
// the core's own decoder is held to: giflib's lines, composited on the canvas as the
// disposals say, with the same limits.
#include "gif_reference.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

struct GifSource {
  std::span<const uint8_t> file;
  size_t at = 0;
};

int ReadGif(GifFileType* gif, GifByteType* out, int wanted) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(wanted), source->file.size() - source->at);
  std::memcpy(out, source->file.data() + source->at, n);
  source->at += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// A frame's line, in the canvas's colours: RGBA, its transparent pixels transparent.
void GifLine(const std::vector<GifPixelType>& line, const ColorMapObject* map, int transparent,
             std::vector<uint8_t>& rgba) {
  for (size_t x = 0; x < line.size(); ++x) {
    uint8_t* p = &rgba[x * 4];
    const int index = line[x];
    if (index == transparent) {
      std::memset(p, 0, 4);
      continue;
    }
    if (index < map->ColorCount) {
      const GifColorType& c = map->Colors[index];
      p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue;
    } else {
      p[0] = p[1] = p[2] = 0;  // an index past the table: black
    }
    p[3] = 255;
  }
}

}  // namespace

Result<size_t> DecodeGifWithGiflib(std::span<const uint8_t> file, const PictureSink& sink,
                                   const DecodeHints& hints) {
  GifSource source{file};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, ReadGif, &error));
  auto damaged = [&](int code) {
    const char* text = GifErrorString(code);
    return Refuse(std::string("damaged GIF: ") + (text ? text : "unknown error"));
  };
  if (!gif) return damaged(error);
  const int W = gif->SWidth, H = gif->SHeight;
  if (auto allowed = PictureSizeAllowed(static_cast<uint64_t>(std::max(W, 0)),
                                        static_cast<uint64_t>(std::max(H, 0)), file.size(), hints);
      !allowed)
    return allowed.refusal();
  const ShrinkPlan plan = PlanShrink(W, H, hints.convert);

  // The first frame is drawn on a transparent canvas, so it goes to the shrinker line by
  // line; the frames after it are drawn over what was before, on a canvas of the whole
  // picture, which must fit in the budget.
  const bool animate = hints.maxFrames > 1;
  const uint64_t canvasBytes = static_cast<uint64_t>(W) * static_cast<uint64_t>(H) * 4;
  std::vector<uint8_t> canvas, saved, rgba;
  std::vector<GifPixelType> line;
  GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  size_t frames = 0;
  uint64_t spent = 0;
  for (;;) {
    GifRecordType type;
    // A file that ends where its trailer byte should be is whole in all but that byte:
    // browsers show it, and so does this tool.
    if (frames > 0 && source.at == file.size()) break;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return damaged(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return damaged(gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
        DGifExtensionToGCB(block[0], block + 1, &gcb);
      while (block)
        if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) return damaged(gif->Error);
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return damaged(gif->Error);
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map) return Refuse("damaged GIF: a frame has no colour table");
    if (desc.Width < 1 || desc.Height < 1 || desc.Width > PICTURE_MAX_SIDE ||
        desc.Height > PICTURE_MAX_SIDE)
      return Refuse("damaged GIF: a frame of " + SizeInPixels(static_cast<uint64_t>(desc.Width),
                                                              static_cast<uint64_t>(desc.Height)));
    if (frames == ANIMATION_MAX_FRAMES)
      return Refuse("an animation of more than " + std::to_string(ANIMATION_MAX_FRAMES) +
                    " frames; this tool takes at most " + std::to_string(ANIMATION_MAX_FRAMES));
    if (frames >= hints.maxFrames) {
      // Only counted: its coded data passed over, not decoded.
      int size = 0;
      GifByteType* code = nullptr;
      if (DGifGetCode(gif.get(), &size, &code) != GIF_OK) return damaged(gif->Error);
      while (code)
        if (DGifGetCodeNext(gif.get(), &code) != GIF_OK) return damaged(gif->Error);
      ++frames;
      gcb = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
      continue;
    }
    const bool onCanvas = animate || frames > 0;
    if (onCanvas && canvas.empty()) {
      // Half the budget: a frame to be disposed of as "previous" keeps a copy.
      if (canvasBytes > DECODE_MEMORY_BUDGET / 2)
        return Refuse("an animated GIF of " +
                      SizeInPixels(static_cast<uint64_t>(W), static_cast<uint64_t>(H)) + " needs " +
                      MegabytesOf(canvasBytes) + "; this tool allows " +
                      MegabytesOf(DECODE_MEMORY_BUDGET / 2));
      canvas.assign(static_cast<size_t>(canvasBytes), 0);  // transparent: unlit
    }
    // A frame costs its own pixels, and on the canvas the canvas's too.
    spent += static_cast<uint64_t>(desc.Width) * desc.Height +
             (onCanvas ? static_cast<uint64_t>(W) * H : 0);
    if (spent > ANIMATION_PIXEL_BUDGET)
      return Refuse("too large: the animation's frames hold over " +
                    std::to_string(ANIMATION_PIXEL_BUDGET) + " pixels in all");
    if (onCanvas && gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;

    // Rows in file order; interlaced ones come in four passes.
    line.resize(static_cast<size_t>(desc.Width));
    rgba.resize(line.size() * 4);
    std::optional<PictureShrinker> direct;
    if (!onCanvas) direct.emplace(plan);
    auto draw = [&](int y) {
      const int cy = desc.Top + y;
      if (cy < 0 || cy >= H) return;
      GifLine(line, map, gcb.TransparentColor, rgba);
      if (direct) {
        direct->Add(desc.Left, cy, 1, 0, desc.Width, rgba.data());
        return;
      }
      // On the canvas, a transparent pixel leaves what is under it.
      for (int x = 0; x < desc.Width; ++x) {
        const int cx = desc.Left + x;
        const uint8_t* p = &rgba[static_cast<size_t>(x) * 4];
        if (cx < W && p[3] != 0) std::memcpy(&canvas[(static_cast<size_t>(cy) * W + cx) * 4], p, 4);
      }
    };
    if (desc.Interlace) {
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = start; y < desc.Height; y += step) {
          if (DGifGetLine(gif.get(), line.data(), desc.Width) != GIF_OK) return damaged(gif->Error);
          draw(y);
        }
    } else {
      for (int y = 0; y < desc.Height; ++y) {
        if (DGifGetLine(gif.get(), line.data(), desc.Width) != GIF_OK) return damaged(gif->Error);
        draw(y);
      }
    }
    ++frames;
    Result<> taken;
    if (direct) {
      taken = sink(direct->Finish());
    } else {
      PictureShrinker shrinker(plan);
      for (int y = plan.y0; y < plan.y1; ++y)
        shrinker.AddRow(y, &canvas[static_cast<size_t>(y) * W * 4]);
      taken = sink(shrinker.Finish());
    }
    if (!taken) return taken.refusal();

    // Disposal, before the next frame is drawn.
    if (onCanvas && gcb.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = std::max(0, desc.Top); y < std::min(H, desc.Top + desc.Height); ++y)
        for (int x = std::max(0, desc.Left); x < std::min(W, desc.Left + desc.Width); ++x)
          std::memset(&canvas[(static_cast<size_t>(y) * W + x) * 4], 0, 4);
    } else if (onCanvas && gcb.DisposalMode == DISPOSE_PREVIOUS && !saved.empty()) {
      canvas = saved;
    }
    gcb = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  }
  if (frames == 0) return Refuse("a GIF with no frame");
  return frames;
}
