// Picture decoding as a stream, with libpng, libjpeg-turbo, libexif and giflib, and BMP by
// our own decoder.
#include "tools/picture_decode.h"

#include <dlfcn.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <libheif/heif.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "bitmap/bmp_decode.h"
#include "picture/picture_convert.h"

namespace {

// All the frames of an animation together, counted as whole canvases.
constexpr uint64_t ANIMATION_PIXEL_BUDGET = uint64_t{1} << 28;
constexpr uint64_t MB = uint64_t{1} << 20;

std::string Megabytes(uint64_t bytes) { return std::to_string((bytes + MB - 1) / MB) + " MB"; }

std::string Size(uint64_t w, uint64_t h) {
  return std::to_string(w) + " x " + std::to_string(h) + " pixels";
}

// The size checks every format shares, before any pixel is decoded.
Result<> SizeAllowed(uint64_t w, uint64_t h, size_t fileSize, const DecodeHints& hints) {
  if (w < 1 || h < 1 || w > PICTURE_MAX_SIDE || h > PICTURE_MAX_SIDE)
    return Refuse("too large: " + Size(w, h) + "; each side may be 1 to " +
                  std::to_string(PICTURE_MAX_SIDE));
  if (w * h > hints.freePixels + hints.pixelsPerByte * fileSize)
    return Refuse("damaged: it declares " + Size(w, h) + ", more than its " +
                  std::to_string(fileSize) + " bytes can hold");
  return {};
}

bool StartsWith(std::span<const uint8_t> file, const char* magic, size_t at = 0) {
  const size_t n = std::strlen(magic);
  return file.size() >= at + n && std::memcmp(file.data() + at, magic, n) == 0;
}

bool IsHeif(std::span<const uint8_t> file) {
  for (const char* brand :
       {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"})
    if (StartsWith(file, "ftyp", 4) && StartsWith(file, brand, 8)) return true;
  return false;
}

// Formats recognised only to name them in a refusal.
const char* OtherFormat(std::span<const uint8_t> file) {
  if (StartsWith(file, "II*") || StartsWith(file, "MM")) return "TIFF";
  if (StartsWith(file, "<svg") || StartsWith(file, "<?xml")) return "SVG";
  return nullptr;
}

// --- PNG -----------------------------------------------------------------------------------

struct PngSource {
  std::span<const uint8_t> file;
  size_t at = 0;
  char message[256] = "";
};

void ReadPng(png_structp png, png_bytep out, png_size_t wanted) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (wanted > source->file.size() - source->at) png_error(png, "the file ends early");
  std::memcpy(out, source->file.data() + source->at, wanted);
  source->at += wanted;
}

void PngFail(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->message, sizeof source->message, "%s", message);
  png_longjmp(png, 1);
}

void PngWarn(png_structp, png_const_charp) {}

// The part of a PNG's decoding that libpng may leave by its error jump. Nothing in this
// frame that the jump could skip owns memory: the buffers belong to the caller.
struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t> row;
  std::optional<PictureShrinker> shrinker;
  std::optional<Refusal> refused;  // a refusal of the file, not a fault in its coding
};

// Rows, one pass after another for an interlaced file (each pass's rows are whole rows of
// a smaller picture, whose pixels lie on the pass's grid), into the shrinker. libpng's own
// de-interlacing is not used: it needs the whole picture at hand, and its simplified reader
// mixes up 16-bit interlaced pictures.
bool RunPng(PngState& s, std::span<const uint8_t> file, const DecodeHints& hints) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_read_info(s.png, s.info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(s.png, s.info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  if (auto allowed = SizeAllowed(width, height, file.size(), hints); !allowed) {
    s.refused = allowed.refusal();
    return false;
  }
  // Every colour type to 8-bit RGBA, straight alpha, in sRGB: a gAMA chunk is honoured.
  png_set_expand(s.png);
  png_set_scale_16(s.png);
  png_set_gray_to_rgb(s.png);
  png_set_add_alpha(s.png, 0xFF, PNG_FILLER_AFTER);
  png_set_alpha_mode(s.png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
  png_read_update_info(s.png, s.info);
  if (png_get_rowbytes(s.png, s.info) != static_cast<size_t>(width) * 4)
    png_error(s.png, "an unexpected row layout");
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  s.shrinker.emplace(PlanShrink(w, h, hints.convert));
  s.row.resize(static_cast<size_t>(width) * 4);
  const int passes = interlace == PNG_INTERLACE_ADAM7 ? PNG_INTERLACE_ADAM7_PASSES : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const png_uint_32 cols = passes == 1 ? width : PNG_PASS_COLS(width, pass);
    const png_uint_32 rows = passes == 1 ? height : PNG_PASS_ROWS(height, pass);
    if (cols == 0 || rows == 0) continue;
    for (png_uint_32 r = 0; r < rows; ++r) {
      png_read_row(s.png, s.row.data(), nullptr);
      const int y =
          passes == 1 ? static_cast<int>(r) : static_cast<int>(PNG_ROW_FROM_PASS_ROW(r, pass));
      const int x = passes == 1 ? 0 : static_cast<int>(PNG_COL_FROM_PASS_COL(0, pass));
      const int step = passes == 1 ? 1 : static_cast<int>(PNG_PASS_COL_OFFSET(pass));
      s.shrinker->Add(x, y, step, 0, static_cast<int>(cols), s.row.data());
    }
  }
  return true;
}

Result<size_t> DecodePng(std::span<const uint8_t> file, const PictureSink& sink,
                         const DecodeHints& hints) {
  PngSource source{file};
  PngState s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, PngFail, PngWarn);
  s.info = s.png ? png_create_info_struct(s.png) : nullptr;
  if (!s.info) {
    png_destroy_read_struct(&s.png, nullptr, nullptr);
    throw std::bad_alloc();
  }
  png_set_read_fn(s.png, &source, ReadPng);
  png_set_chunk_malloc_max(s.png, DECODE_MEMORY_BUDGET);
  const bool ok = RunPng(s, file, hints);
  png_destroy_read_struct(&s.png, &s.info, nullptr);
  if (!ok) {
    if (s.refused) return *s.refused;
    return Refuse(std::string("damaged PNG: ") + source.message);
  }
  if (auto taken = sink(s.shrinker->Finish()); !taken) return taken.refusal();
  return size_t{1};
}

// --- JPEG ----------------------------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool limit;  // a limit of this tool's was reached, not a fault of the file's
};

void JpegFail(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  info->err->format_message(info, error->message);
  std::longjmp(error->jump, 1);
}

// A warning (a file cut short, a corrupt segment) is taken as damage: the picture would be
// partly made up.
void JpegWarn(j_common_ptr info, int level) {
  if (level < 0) JpegFail(info);
}

// The EXIF orientation, 1 to 8, from the APP1 markers; 1 (upright) when there is none.
// The orientation in an EXIF block, "Exif\0\0" and a TIFF header, 1 to 8; 0 when it holds
// none.
int OrientationOf(const uint8_t* block, size_t size) {
  ExifData* data = exif_data_new_from_data(block, static_cast<unsigned>(size));
  if (!data) return 0;
  int orientation = 0;
  if (ExifEntry* e = exif_data_get_entry(data, EXIF_TAG_ORIENTATION);
      e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->size >= 2)
    orientation = exif_get_short(e->data, exif_data_get_byte_order(data));
  exif_data_unref(data);
  return orientation >= 1 && orientation <= 8 ? orientation : 0;
}

// The EXIF orientation, 1 to 8, from the APP1 markers; 1 (upright) when there is none.
int ExifOrientation(jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 || std::memcmp(m->data, "Exif\0\0", 6))
      continue;
    if (const int o = OrientationOf(m->data, m->data_length)) return o;
    return 1;
  }
  return 1;
}

// Where a stored row of a picture w x h goes when it is turned upright as EXIF orientation
// `o` says: its first pixel's place, and the step from one pixel to the next.
struct UprightRow {
  int x, y, dx, dy;
};
UprightRow Upright(int o, int w, int h, int row) {
  switch (o) {
    case 2:
      return {w - 1, row, -1, 0};
    case 3:
      return {w - 1, h - 1 - row, -1, 0};
    case 4:
      return {0, h - 1 - row, 1, 0};
    case 5:
      return {row, 0, 0, 1};
    case 6:
      return {h - 1 - row, 0, 0, 1};
    case 7:
      return {h - 1 - row, w - 1, 0, -1};
    case 8:
      return {row, w - 1, 0, -1};
    default:
      return {0, row, 1, 0};
  }
}

// Ends a decoding that reads more scans than any picture needs: 882 legal scans of a
// progressive 16384-pixel square took a minute.
struct JpegProgress {
  jpeg_progress_mgr manager;
  JpegError* error;
};

void JpegOnProgress(j_common_ptr info) {
  auto* progress = reinterpret_cast<JpegProgress*>(info->progress);
  auto* d = reinterpret_cast<j_decompress_ptr>(info);
  if (d->input_scan_number > static_cast<int>(JPEG_MAX_SCANS)) {
    std::snprintf(progress->error->message, sizeof progress->error->message,
                  "more than %u scans; this tool reads at most %u", JPEG_MAX_SCANS, JPEG_MAX_SCANS);
    progress->error->limit = true;
    std::longjmp(progress->error->jump, 1);
  }
}

// The part of a JPEG's decoding that libjpeg may leave by its error jump. Nothing in this
// frame that the jump could skip owns memory: the buffers belong to the caller.
struct JpegResult {
  std::vector<uint8_t> row;
  std::optional<PictureShrinker> shrinker;
  std::optional<Refusal> refused;
};

bool RunJpeg(jpeg_decompress_struct& info, JpegError& error, std::span<const uint8_t> file,
             DecodeHints hints, JpegResult& out) {
  if (setjmp(error.jump)) return false;
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  if (auto allowed = SizeAllowed(info.image_width, info.image_height, file.size(), hints);
      !allowed) {
    out.refused = allowed.refusal();
    return false;
  }
  // A progressive JPEG, or one of several scans, is held whole as coefficients, two bytes
  // for each of 64 a block of each component, before a row comes out.
  if (jpeg_has_multiple_scans(&info)) {
    int maxH = 1, maxV = 1;
    for (int c = 0; c < info.num_components; ++c) {
      maxH = std::max(maxH, info.comp_info[c].h_samp_factor);
      maxV = std::max(maxV, info.comp_info[c].v_samp_factor);
    }
    uint64_t bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
      const uint64_t w =
          (uint64_t{info.image_width} * info.comp_info[c].h_samp_factor + maxH - 1) / maxH;
      const uint64_t h =
          (uint64_t{info.image_height} * info.comp_info[c].v_samp_factor + maxV - 1) / maxV;
      bytes += (w + 7) / 8 * ((h + 7) / 8) * 64 * 2;
    }
    if (bytes > JPEG_COEFFICIENT_BUDGET) {
      out.refused = Refuse(
          std::string(info.progressive_mode ? "a progressive JPEG" : "a JPEG of several scans") +
          " of " + Size(info.image_width, info.image_height) + " needs " + Megabytes(bytes) +
          "; this tool allows " + Megabytes(JPEG_COEFFICIENT_BUDGET));
      return false;
    }
  }
  // The smallest scale that still gives what the conversion needs.
  info.scale_num = 1;
  for (unsigned denom : {8u, 4u, 2u, 1u}) {
    const unsigned w = (info.image_width + denom - 1) / denom;
    const unsigned h = (info.image_height + denom - 1) / denom;
    if (denom == 1 || (w >= static_cast<unsigned>(hints.minWidth) &&
                       h >= static_cast<unsigned>(hints.minHeight))) {
      info.scale_denom = denom;
      break;
    }
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  const int orientation = ExifOrientation(info);
  jpeg_start_decompress(&info);
  const int w = static_cast<int>(info.output_width), h = static_cast<int>(info.output_height);
  const bool swap = orientation >= 5;
  out.shrinker.emplace(PlanShrink(swap ? h : w, swap ? w : h, hints.convert));
  out.row.resize(static_cast<size_t>(w) * 4);
  while (info.output_scanline < info.output_height) {
    const int y = static_cast<int>(info.output_scanline);
    JSAMPROW rows[1] = {out.row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    if (cmyk) {
      // Adobe's CMYK JPEGs store the inks inverted: each channel is already 255 - ink.
      for (size_t x = 0; x < static_cast<size_t>(w); ++x) {
        uint8_t* p = &out.row[x * 4];
        const unsigned k = p[3];
        p[0] = static_cast<uint8_t>(p[0] * k / 255);
        p[1] = static_cast<uint8_t>(p[1] * k / 255);
        p[2] = static_cast<uint8_t>(p[2] * k / 255);
        p[3] = 255;
      }
    }
    const UprightRow to = Upright(orientation, w, h, y);
    out.shrinker->Add(to.x, to.y, to.dx, to.dy, w, out.row.data());
  }
  jpeg_finish_decompress(&info);
  return true;
}

Result<size_t> DecodeJpeg(std::span<const uint8_t> file, const PictureSink& sink,
                          DecodeHints hints) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegFail;
  error.manager.emit_message = JpegWarn;
  jpeg_create_decompress(&info);
  // Beyond the budget, which the check of a file's scans keeps it well within.
  info.mem->max_memory_to_use = static_cast<long>(JPEG_COEFFICIENT_BUDGET + DECODE_MEMORY_BUDGET);
  JpegProgress progress{{}, &error};
  progress.manager.progress_monitor = JpegOnProgress;
  info.progress = &progress.manager;
  JpegResult result;
  const bool ok = RunJpeg(info, error, file, hints, result);
  jpeg_destroy_decompress(&info);
  if (!ok) {
    if (result.refused) return *result.refused;
    if (error.limit) return Refuse(std::string("a JPEG of ") + error.message);
    if (std::strstr(error.message, "Insufficient memory"))
      return Refuse("a JPEG that needs more memory than this tool allows (" +
                             Megabytes(JPEG_COEFFICIENT_BUDGET + DECODE_MEMORY_BUDGET) + ")");
    return Refuse(std::string("damaged JPEG: ") + error.message);
  }
  if (auto taken = sink(result.shrinker->Finish()); !taken) return taken.refusal();
  return size_t{1};
}

// --- GIF -----------------------------------------------------------------------------------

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

Result<size_t> DecodeGif(std::span<const uint8_t> file, const PictureSink& sink,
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
  if (auto allowed = SizeAllowed(static_cast<uint64_t>(std::max(W, 0)),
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
      return Refuse("damaged GIF: a frame of " + Size(static_cast<uint64_t>(desc.Width),
                                                           static_cast<uint64_t>(desc.Height)));
    if (frames == ANIMATION_MAX_FRAMES)
      return Refuse("an animation of more than " + std::to_string(ANIMATION_MAX_FRAMES) +
                             " frames; this tool takes at most " +
                             std::to_string(ANIMATION_MAX_FRAMES));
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
                               Size(static_cast<uint64_t>(W), static_cast<uint64_t>(H)) +
                               " needs " + Megabytes(canvasBytes) + "; this tool allows " +
                               Megabytes(DECODE_MEMORY_BUDGET / 2));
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

// --- BMP -----------------------------------------------------------------------------------

Result<size_t> DecodeBmp(std::span<const uint8_t> file, const PictureSink& sink,
                         const DecodeHints& hints) {
  const auto layout = ReadBmpLayout(file);
  if (!layout) return Refuse("a BMP this tool cannot read: " + layout.reason());
  if (auto allowed = SizeAllowed(static_cast<uint64_t>(layout->width),
                                 static_cast<uint64_t>(layout->height), file.size(), hints);
      !allowed)
    return allowed.refusal();
  PictureShrinker shrinker(PlanShrink(layout->width, layout->height, hints.convert));
  if (auto rows = DecodeBmpRows(file, *layout,
                                [&](int y, const uint8_t* row) { shrinker.AddRow(y, row); });
      !rows)
    return Refuse("a BMP this tool cannot read: " + rows.reason());
  if (auto taken = sink(shrinker.Finish()); !taken) return taken.refusal();
  return size_t{1};
}

// --- WebP ----------------------------------------------------------------------------------

// A still WebP is decoded whole by libwebp, unless that would pass half the budget: then
// libwebp shrinks it while decoding to some twice what the shrinker keeps.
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
  if (WebPDemuxer* demux = WebPDemux(&data)) {
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
      // The chunk holds the TIFF header, with or without the "Exif\0\0" before it.
      std::vector<uint8_t> block;
      if (chunk.chunk.size < 6 || std::memcmp(chunk.chunk.bytes, "Exif\0\0", 6) != 0)
        block.assign({'E', 'x', 'i', 'f', 0, 0});
      block.insert(block.end(), chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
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
    if (canvas > DECODE_MEMORY_BUDGET / 2)
      return Refuse("an animated WebP of " + Size(info.canvas_width, info.canvas_height) +
                             " needs " + Megabytes(2 * canvas) + "; this tool allows " +
                             Megabytes(DECODE_MEMORY_BUDGET));
    if (info.frame_count > ANIMATION_MAX_FRAMES)
      return Refuse("an animation of more than " + std::to_string(ANIMATION_MAX_FRAMES) +
                             " frames; this tool takes at most " +
                             std::to_string(ANIMATION_MAX_FRAMES));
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

  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = MODE_RGBA;
  int w = features.width, h = features.height;
  if (uint64_t{static_cast<uint32_t>(w)} * static_cast<uint32_t>(h) * 4 >
      DECODE_MEMORY_BUDGET / 2) {
    const bool swap = orientation >= 5;
    const ShrinkPlan plan = PlanShrink(swap ? h : w, swap ? w : h, hints.convert);
    const int divisor = std::max(1, std::min(plan.fx, plan.fy) / 2);
    config.options.use_scaling = 1;
    config.options.scaled_width = w = (w + divisor - 1) / divisor;
    config.options.scaled_height = h = (h + divisor - 1) / divisor;
    if (uint64_t{static_cast<uint32_t>(w)} * static_cast<uint32_t>(h) * 4 > DECODE_MEMORY_BUDGET)
      return Refuse("a WebP of " +
                             Size(static_cast<uint64_t>(features.width),
                                  static_cast<uint64_t>(features.height)) +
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
  WebPFreeDecBuffer(&config.output);
  if (auto taken = sink(shrinker.Finish()); !taken) return taken.refusal();
  return size_t{1};
}

// --- HEIF: HEIC and AVIF ----------------------------------------------------------------------

// libheif, and the HEVC and AV1 decoders it brings, are loaded on the first HEIF picture
// only: linked, their loading took two thirds of every command's start.
struct HeifLibrary {
  heif_context* (*context_alloc)();
  void (*context_free)(heif_context*);
  heif_error (*read_from_memory_without_copy)(heif_context*, const void*, size_t,
                                              const heif_reading_options*);
  heif_error (*get_primary_image_handle)(heif_context*, heif_image_handle**);
  void (*image_handle_release)(const heif_image_handle*);
  int (*image_handle_get_width)(const heif_image_handle*);
  int (*image_handle_get_height)(const heif_image_handle*);
  heif_error (*decode_image)(const heif_image_handle*, heif_image**, heif_colorspace, heif_chroma,
                             const heif_decoding_options*);
  void (*image_release)(const heif_image*);
  int (*image_get_width)(const heif_image*, heif_channel);
  int (*image_get_height)(const heif_image*, heif_channel);
  const uint8_t* (*image_get_plane_readonly)(const heif_image*, heif_channel, int*);
};

const HeifLibrary* LoadHeif() {
  static const HeifLibrary* loaded = []() -> const HeifLibrary* {
    void* so = dlopen("libheif.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!so) return nullptr;
    static HeifLibrary h;
    bool ok = true;
    auto bind = [&](auto& f, const char* name) {
      f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(so, name));
      ok = ok && f;
    };
    bind(h.context_alloc, "heif_context_alloc");
    bind(h.context_free, "heif_context_free");
    bind(h.read_from_memory_without_copy, "heif_context_read_from_memory_without_copy");
    bind(h.get_primary_image_handle, "heif_context_get_primary_image_handle");
    bind(h.image_handle_release, "heif_image_handle_release");
    bind(h.image_handle_get_width, "heif_image_handle_get_width");
    bind(h.image_handle_get_height, "heif_image_handle_get_height");
    bind(h.decode_image, "heif_decode_image");
    bind(h.image_release, "heif_image_release");
    bind(h.image_get_width, "heif_image_get_width");
    bind(h.image_get_height, "heif_image_get_height");
    bind(h.image_get_plane_readonly, "heif_image_get_plane_readonly");
    return ok ? &h : nullptr;
  }();
  return loaded;
}

// libheif decodes the whole picture, turned as the file says (its own rotation and mirror
// boxes, not EXIF), into RGBA: a picture whose pixels pass the budget is refused.
Result<size_t> DecodeHeif(std::span<const uint8_t> file, const PictureSink& sink,
                          const DecodeHints& hints) {
  const HeifLibrary* heif = LoadHeif();
  if (!heif)
    return Refuse("a HEIF picture, which this machine cannot read: libheif (Debian's "
                  "libheif1) is not installed; export it as JPEG");
  std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif->context_alloc(),
                                                                 heif->context_free);
  if (!context) throw std::bad_alloc();
  auto damaged = [&](const heif_error& e) {
    return Refuse(std::string("damaged HEIF: ") + (e.message ? e.message : "unknown error"));
  };
  heif_error e =
      heif->read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr);
  if (e.code != heif_error_Ok) return damaged(e);
  heif_image_handle* raw = nullptr;
  e = heif->get_primary_image_handle(context.get(), &raw);
  if (e.code != heif_error_Ok) return damaged(e);
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(
      raw, heif->image_handle_release);
  const int w = heif->image_handle_get_width(handle.get()),
            h = heif->image_handle_get_height(handle.get());
  if (auto allowed = SizeAllowed(static_cast<uint64_t>(std::max(w, 0)),
                                 static_cast<uint64_t>(std::max(h, 0)), file.size(), hints);
      !allowed)
    return allowed.refusal();
  const uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4;
  if (bytes > DECODE_MEMORY_BUDGET)
    return Refuse("a HEIF picture of " +
                           Size(static_cast<uint64_t>(w), static_cast<uint64_t>(h)) + " needs " +
                           Megabytes(bytes) + "; this tool allows " +
                           Megabytes(DECODE_MEMORY_BUDGET) + " (export it as JPEG)");
  heif_image* decoded = nullptr;
  e = heif->decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                         nullptr);
  if (e.code != heif_error_Ok) return damaged(e);
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(decoded, heif->image_release);
  const int iw = heif->image_get_width(image.get(), heif_channel_interleaved),
            ih = heif->image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t* pixels =
      heif->image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (!pixels || iw < 1 || ih < 1 || iw > PICTURE_MAX_SIDE || ih > PICTURE_MAX_SIDE)
    return Refuse("damaged HEIF: its pixels cannot be decoded");
  PictureShrinker shrinker(PlanShrink(iw, ih, hints.convert));
  for (int y = 0; y < ih; ++y) shrinker.AddRow(y, pixels + static_cast<size_t>(y) * stride);
  if (auto taken = sink(shrinker.Finish()); !taken) return taken.refusal();
  return size_t{1};
}

}  // namespace

const char* PictureFormat(std::span<const uint8_t> file) {
  if (StartsWith(file, "\x89PNG\r\n\x1a\n")) return "PNG";
  if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) return "JPEG";
  if (StartsWith(file, "GIF87a") || StartsWith(file, "GIF89a")) return "GIF";
  if (StartsWith(file, "BM")) return "BMP";
  if (StartsWith(file, "RIFF") && StartsWith(file, "WEBP", 8)) return "WebP";
  if (IsHeif(file)) return "HEIF";
  return nullptr;
}

Result<size_t> DecodePicture(std::span<const uint8_t> file, const PictureSink& sink,
                             DecodeHints hints) {
  try {
    const char* format = PictureFormat(file);
    if (!format) {
      if (const char* other = OtherFormat(file))
        return Refuse(std::string(std::strcmp(other, "SVG") == 0 ? "an " : "a ") + other +
                               " picture, a format this tool does not read (it reads PNG, JPEG, "
                               "GIF, BMP, WebP, HEIC and AVIF): export it as PNG" +
                               (std::strcmp(other, "SVG") == 0 ? ", or use the page" : ""));
      return Refuse("not a picture (PNG, JPEG, GIF, BMP, WebP, HEIC or AVIF)");
    }
    if (std::strcmp(format, "PNG") == 0) return DecodePng(file, sink, hints);
    if (std::strcmp(format, "JPEG") == 0) return DecodeJpeg(file, sink, hints);
    if (std::strcmp(format, "GIF") == 0) return DecodeGif(file, sink, hints);
    if (std::strcmp(format, "WebP") == 0) return DecodeWebp(file, sink, hints);
    if (std::strcmp(format, "HEIF") == 0) return DecodeHeif(file, sink, hints);
    return DecodeBmp(file, sink, hints);
  } catch (const std::bad_alloc&) {
    return Refuse("not enough memory to decode it");
  }
}
