// Picture decoding with libpng, libjpeg-turbo, libexif and giflib, and BMP by our own.
#include "tools/picture_decode.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "bitmap/bmp_decode.h"
#include "picture/picture_convert.h"

namespace {

// All the frames of an animation together, counted as whole canvases.
constexpr uint64_t ANIMATION_PIXEL_BUDGET = uint64_t{1} << 28;

std::optional<size_t> Refuse(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return std::nullopt;
}

std::string Size(uint64_t w, uint64_t h) {
  return std::to_string(w) + " x " + std::to_string(h) + " pixels";
}

// The size checks every format shares, before any pixel is decoded.
bool SizeAllowed(uint64_t w, uint64_t h, size_t fileSize, const DecodeHints& hints,
                 std::string* why) {
  if (w < 1 || h < 1 || w > PICTURE_MAX_SIDE || h > PICTURE_MAX_SIDE) {
    if (why)
      *why = "too large: " + Size(w, h) + "; each side may be 1 to " +
             std::to_string(PICTURE_MAX_SIDE);
    return false;
  }
  if (w * h > hints.freePixels + hints.pixelsPerByte * fileSize) {
    if (why)
      *why = "damaged: it declares " + Size(w, h) + ", more than its " + std::to_string(fileSize) +
             " bytes can hold";
    return false;
  }
  return true;
}

bool StartsWith(std::span<const uint8_t> file, const char* magic, size_t at = 0) {
  const size_t n = std::strlen(magic);
  return file.size() >= at + n && std::memcmp(file.data() + at, magic, n) == 0;
}

// Formats recognised only to name them in a refusal.
const char* OtherFormat(std::span<const uint8_t> file) {
  if (StartsWith(file, "RIFF") && StartsWith(file, "WEBP", 8)) return "WebP";
  if (StartsWith(file, "II*") || StartsWith(file, "MM")) return "TIFF";
  if (StartsWith(file, "ftypheic", 4) || StartsWith(file, "ftypheix", 4) ||
      StartsWith(file, "ftypmif1", 4))
    return "HEIF";
  if (StartsWith(file, "ftypavif", 4)) return "AVIF";
  if (StartsWith(file, "<svg") || StartsWith(file, "<?xml")) return "SVG";
  return nullptr;
}

// --- PNG -----------------------------------------------------------------------------------

std::optional<size_t> DecodePng(std::span<const uint8_t> file, const PictureSink& sink,
                                std::string* why, const DecodeHints& hints) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
    return Refuse(why, std::string("damaged PNG: ") + image.message);
  if (!SizeAllowed(image.width, image.height, file.size(), hints, why)) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;  // every colour type, 8 bits, sRGB, straight alpha
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
    return Refuse(why, std::string("damaged PNG: ") + image.message);
  sink(rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height));
  return 1;
}

// --- JPEG ----------------------------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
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
int ExifOrientation(jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 || std::memcmp(m->data, "Exif\0\0", 6))
      continue;
    ExifData* data = exif_data_new_from_data(m->data, m->data_length);
    if (!data) continue;
    int orientation = 1;
    if (ExifEntry* e = exif_data_get_entry(data, EXIF_TAG_ORIENTATION);
        e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->size >= 2)
      orientation = exif_get_short(e->data, exif_data_get_byte_order(data));
    exif_data_unref(data);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
  }
  return 1;
}

// Turns the stored pixels upright as the EXIF orientation says.
std::vector<uint8_t> Orient(const std::vector<uint8_t>& in, int w, int h, int orientation,
                            int& outW, int& outH) {
  const bool swap = orientation >= 5;
  outW = swap ? h : w;
  outH = swap ? w : h;
  if (orientation == 1) return in;
  std::vector<uint8_t> out(in.size());
  for (int dy = 0; dy < outH; ++dy) {
    for (int dx = 0; dx < outW; ++dx) {
      int sx = dx, sy = dy;
      switch (orientation) {
        case 2:
          sx = w - 1 - dx;
          break;
        case 3:
          sx = w - 1 - dx;
          sy = h - 1 - dy;
          break;
        case 4:
          sy = h - 1 - dy;
          break;
        case 5:
          sx = dy;
          sy = dx;
          break;
        case 6:
          sx = dy;
          sy = h - 1 - dx;
          break;
        case 7:
          sx = w - 1 - dy;
          sy = h - 1 - dx;
          break;
        case 8:
          sx = w - 1 - dy;
          sy = dx;
          break;
      }
      std::memcpy(&out[(static_cast<size_t>(dy) * outW + dx) * 4],
                  &in[(static_cast<size_t>(sy) * w + sx) * 4], 4);
    }
  }
  return out;
}

// The part of a JPEG's decoding that libjpeg may leave by its error jump. Nothing in this
// frame that the jump could skip owns memory: the buffers belong to the caller.
struct JpegResult {
  std::vector<uint8_t> rgba, row;
  int width = 0, height = 0, orientation = 1;
  bool tooLarge = false;
};

bool RunJpeg(jpeg_decompress_struct& info, JpegError& error, std::span<const uint8_t> file,
             DecodeHints hints, JpegResult& out, std::string* why) {
  if (setjmp(error.jump)) return false;
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  if (!SizeAllowed(info.image_width, info.image_height, file.size(), hints, why)) {
    out.tooLarge = true;
    return false;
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
  jpeg_start_decompress(&info);
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  const size_t w = info.output_width;
  out.rgba.resize(w * info.output_height * 4);
  out.row.resize(w * 4);
  while (info.output_scanline < info.output_height) {
    uint8_t* line = &out.rgba[static_cast<size_t>(info.output_scanline) * w * 4];
    JSAMPROW rows[1] = {cmyk ? out.row.data() : line};
    jpeg_read_scanlines(&info, rows, 1);
    if (cmyk) {
      // Adobe's CMYK JPEGs store the inks inverted: each channel is already 255 - ink.
      for (size_t x = 0; x < w; ++x) {
        const uint8_t* p = &out.row[x * 4];
        line[x * 4 + 0] = static_cast<uint8_t>(p[0] * p[3] / 255);
        line[x * 4 + 1] = static_cast<uint8_t>(p[1] * p[3] / 255);
        line[x * 4 + 2] = static_cast<uint8_t>(p[2] * p[3] / 255);
        line[x * 4 + 3] = 255;
      }
    }
  }
  out.orientation = ExifOrientation(info);
  jpeg_finish_decompress(&info);
  return true;
}

std::optional<size_t> DecodeJpeg(std::span<const uint8_t> file, const PictureSink& sink,
                                 std::string* why, DecodeHints hints) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegFail;
  error.manager.emit_message = JpegWarn;
  jpeg_create_decompress(&info);
  JpegResult result;
  const bool ok = RunJpeg(info, error, file, hints, result, why);
  jpeg_destroy_decompress(&info);
  if (!ok) {
    if (result.tooLarge) return std::nullopt;
    return Refuse(why, std::string("damaged JPEG: ") + error.message);
  }
  int outW = 0, outH = 0;
  const std::vector<uint8_t> upright =
      Orient(result.rgba, result.width, result.height, result.orientation, outW, outH);
  sink(upright.data(), outW, outH);
  return 1;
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

std::optional<size_t> DecodeGif(std::span<const uint8_t> file, const PictureSink& sink,
                                std::string* why, const DecodeHints& hints) {
  GifSource source{file};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, ReadGif, &error));
  auto damaged = [&](int code) {
    const char* text = GifErrorString(code);
    return Refuse(why, std::string("damaged GIF: ") + (text ? text : "unknown error"));
  };
  if (!gif) return damaged(error);
  const int W = gif->SWidth, H = gif->SHeight;
  if (!SizeAllowed(static_cast<uint64_t>(std::max(W, 0)), static_cast<uint64_t>(std::max(H, 0)),
                   file.size(), hints, why))
    return std::nullopt;

  // The canvas starts transparent: the background shows as unlit.
  std::vector<uint8_t> canvas(static_cast<size_t>(W) * H * 4, 0), saved;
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
    if (!map) return Refuse(why, "damaged GIF: a frame has no colour table");
    if (desc.Width < 1 || desc.Height < 1 || desc.Width > PICTURE_MAX_SIDE ||
        desc.Height > PICTURE_MAX_SIDE)
      return Refuse(why, "damaged GIF: a frame of " + Size(static_cast<uint64_t>(desc.Width),
                                                           static_cast<uint64_t>(desc.Height)));
    spent += static_cast<uint64_t>(W) * H + static_cast<uint64_t>(desc.Width) * desc.Height;
    if (spent > ANIMATION_PIXEL_BUDGET)
      return Refuse(why, "too large: the animation's frames hold over " +
                             std::to_string(ANIMATION_PIXEL_BUDGET) + " pixels in all");
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;

    // Rows in file order; interlaced ones come in four passes.
    line.resize(static_cast<size_t>(desc.Width));
    std::vector<int> order;
    if (desc.Interlace) {
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = start; y < desc.Height; y += step) order.push_back(y);
    } else {
      for (int y = 0; y < desc.Height; ++y) order.push_back(y);
    }
    for (int y : order) {
      if (DGifGetLine(gif.get(), line.data(), desc.Width) != GIF_OK) return damaged(gif->Error);
      const int cy = desc.Top + y;
      if (cy < 0 || cy >= H) continue;
      for (int x = 0; x < desc.Width; ++x) {
        const int cx = desc.Left + x, index = line[static_cast<size_t>(x)];
        if (cx < 0 || cx >= W || index == gcb.TransparentColor) continue;
        uint8_t* p = &canvas[(static_cast<size_t>(cy) * W + cx) * 4];
        if (index < map->ColorCount) {
          const GifColorType& c = map->Colors[index];
          p[0] = c.Red;
          p[1] = c.Green;
          p[2] = c.Blue;
        } else {
          p[0] = p[1] = p[2] = 0;  // an index past the table: black
        }
        p[3] = 255;
      }
    }
    ++frames;
    if (!sink(canvas.data(), W, H)) return frames;

    // Disposal, before the next frame is drawn.
    if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = std::max(0, desc.Top); y < std::min(H, desc.Top + desc.Height); ++y)
        for (int x = std::max(0, desc.Left); x < std::min(W, desc.Left + desc.Width); ++x)
          std::memset(&canvas[(static_cast<size_t>(y) * W + x) * 4], 0, 4);
    } else if (gcb.DisposalMode == DISPOSE_PREVIOUS && !saved.empty()) {
      canvas = saved;
    }
    gcb = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  }
  if (frames == 0) return Refuse(why, "a GIF with no frame");
  return frames;
}

// --- BMP -----------------------------------------------------------------------------------

std::optional<size_t> DecodeBmp(std::span<const uint8_t> file, const PictureSink& sink,
                                std::string* why, const DecodeHints& hints) {
  std::string problem;
  const auto layout = ReadBmpLayout(file, &problem);
  if (!layout) return Refuse(why, "a BMP this tool cannot read: " + problem);
  if (!SizeAllowed(static_cast<uint64_t>(layout->width), static_cast<uint64_t>(layout->height),
                   file.size(), hints, why))
    return std::nullopt;
  const auto pixels = DecodeBmpPixels(file, *layout, &problem);
  if (!pixels) return Refuse(why, "a BMP this tool cannot read: " + problem);
  sink(pixels->data(), layout->width, layout->height);
  return 1;
}

}  // namespace

const char* PictureFormat(std::span<const uint8_t> file) {
  if (StartsWith(file, "\x89PNG\r\n\x1a\n")) return "PNG";
  if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) return "JPEG";
  if (StartsWith(file, "GIF87a") || StartsWith(file, "GIF89a")) return "GIF";
  if (StartsWith(file, "BM")) return "BMP";
  return nullptr;
}

std::optional<size_t> DecodePicture(std::span<const uint8_t> file, const PictureSink& sink,
                                    std::string* why, DecodeHints hints) {
  try {
    const char* format = PictureFormat(file);
    if (!format) {
      if (const char* other = OtherFormat(file))
        return Refuse(why, std::string("a ") + other +
                               " picture, a format this tool does not read (it reads PNG, JPEG, "
                               "GIF and BMP)");
      return Refuse(why, "not a picture (PNG, JPEG, GIF or BMP)");
    }
    if (std::strcmp(format, "PNG") == 0) return DecodePng(file, sink, why, hints);
    if (std::strcmp(format, "JPEG") == 0) return DecodeJpeg(file, sink, why, hints);
    if (std::strcmp(format, "GIF") == 0) return DecodeGif(file, sink, why, hints);
    return DecodeBmp(file, sink, why, hints);
  } catch (const std::bad_alloc&) {
    return Refuse(why, "not enough memory to decode it");
  }
}
