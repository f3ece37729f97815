// HEIC and AVIF by libheif, loaded on the first such picture: read from the file as a stream,
// its items and coded size checked from its boxes before anything is decoded, and decoded to
// its own planes (no RGBA of the whole picture), which are turned to RGBA a row at a time.
#include <dlfcn.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "tools/decoders/decode_common.h"
#include "tools/decoders/decoders.h"
#include "tools/decoders/heif_boxes.h"

namespace decoders {
namespace {

// libheif, and the HEVC and AV1 decoders it brings, are loaded on the first HEIF picture
// only: linked, their loading took two thirds of every command's start.
struct HeifLibrary {
  heif_context* (*context_alloc)();
  void (*context_free)(heif_context*);
  heif_error (*read_from_reader)(heif_context*, const heif_reader*, void*,
                                 const heif_reading_options*);
  void (*set_maximum_image_size_limit)(heif_context*, int);
  void (*set_max_decoding_threads)(heif_context*, int);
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
  heif_colorspace (*image_get_colorspace)(const heif_image*);
  heif_chroma (*image_get_chroma_format)(const heif_image*);
  int (*image_has_channel)(const heif_image*, heif_channel);
  int (*image_get_bits_per_pixel_range)(const heif_image*, heif_channel);
  heif_error (*image_get_nclx_color_profile)(const heif_image*, heif_color_profile_nclx**);
  void (*nclx_color_profile_free)(heif_color_profile_nclx*);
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
    bind(h.read_from_reader, "heif_context_read_from_reader");
    bind(h.set_maximum_image_size_limit, "heif_context_set_maximum_image_size_limit");
    bind(h.set_max_decoding_threads, "heif_context_set_max_decoding_threads");
    bind(h.get_primary_image_handle, "heif_context_get_primary_image_handle");
    bind(h.image_handle_release, "heif_image_handle_release");
    bind(h.image_handle_get_width, "heif_image_handle_get_width");
    bind(h.image_handle_get_height, "heif_image_handle_get_height");
    bind(h.decode_image, "heif_decode_image");
    bind(h.image_release, "heif_image_release");
    bind(h.image_get_width, "heif_image_get_width");
    bind(h.image_get_height, "heif_image_get_height");
    bind(h.image_get_plane_readonly, "heif_image_get_plane_readonly");
    bind(h.image_get_colorspace, "heif_image_get_colorspace");
    bind(h.image_get_chroma_format, "heif_image_get_chroma_format");
    bind(h.image_has_channel, "heif_image_has_channel");
    bind(h.image_get_bits_per_pixel_range, "heif_image_get_bits_per_pixel_range");
    bind(h.image_get_nclx_color_profile, "heif_image_get_nclx_color_profile");
    bind(h.nclx_color_profile_free, "heif_nclx_color_profile_free");
    return ok ? &h : nullptr;
  }();
  return loaded;
}

// libheif reads the file through this, as it asks: its boxes, then each item's data.
struct HeifStream {
  PictureSource& file;
  uint64_t at = 0;
};

int64_t HeifPosition(void* user) {
  return static_cast<int64_t>(static_cast<HeifStream*>(user)->at);
}

int HeifRead(void* data, size_t size, void* user) {
  auto* s = static_cast<HeifStream*>(user);
  if (!ReadExactly(s->file, s->at, static_cast<uint8_t*>(data), size)) return 1;
  s->at += size;
  return 0;
}

int HeifSeek(int64_t position, void* user) {
  auto* s = static_cast<HeifStream*>(user);
  if (position < 0 || static_cast<uint64_t>(position) > s->file.Size()) return 1;
  s->at = static_cast<uint64_t>(position);
  return 0;
}

heif_reader_grow_status HeifGrow(int64_t size, void* user) {
  return size >= 0 && static_cast<uint64_t>(size) <= static_cast<HeifStream*>(user)->file.Size()
             ? heif_reader_grow_status_size_reached
             : heif_reader_grow_status_size_beyond_eof;
}

// YCbCr to RGB as libheif turns it: the matrix its colour profile names (BT.601 when it
// names none), full or studio range; chroma subsampled pixels take their nearest sample.
struct Matrix {
  double rCr, gCb, gCr, bCb;
  bool full, identity;
};

Matrix MatrixOf(const heif_color_profile_nclx* nclx) {
  double kr = 0.299, kb = 0.114;
  const int m = nclx ? static_cast<int>(nclx->matrix_coefficients) : 6;
  if (m == 1) kr = 0.2126, kb = 0.0722;
  if (m == 9 || m == 10) kr = 0.2627, kb = 0.0593;
  const double kg = 1 - kr - kb;
  return {2 * (1 - kr),
          -2 * kb * (1 - kb) / kg,
          -2 * kr * (1 - kr) / kg,
          2 * (1 - kb),
          !nclx || nclx->full_range_flag != 0,
          m == 0};
}

}  // namespace

Result<size_t> DecodeHeif(PictureSource& file, const PictureSink& sink, const DecodeHints& hints) {
  const HeifLibrary* heif = LoadHeif();
  if (!heif)
    return Refuse(
        "a HEIF picture, which this machine cannot read: libheif (Debian's "
        "libheif1) is not installed; export it as JPEG");

  // What the decoding would cost, from the boxes, before libheif is given any of it.
  auto outline = ReadHeifOutline(file);
  if (!outline) return outline.refusal();
  if (outline->items > HEIF_MAX_ITEMS)
    return Refuse("a HEIF picture of " + std::to_string(outline->items) +
                  " items (a grid's tiles are items each); this tool reads at most " +
                  std::to_string(HEIF_MAX_ITEMS) + " (export it as JPEG)");
  // libheif decodes the whole picture to planes of red, green and blue, a grid's tiles
  // composed into them, and a picture coded whole is held by its codec besides: some 3 bytes
  // a pixel for a grid (a phone's photo), 7 for one coded whole, twice that above 8 bits.
  // What it would need is checked against what the file's real size allows, before any of it
  // is decoded; the coded size counts as well as the declared one.
  const uint64_t area = std::max(outline->codedArea, outline->declaredArea);
  const bool whole = outline->codedArea >= outline->declaredArea;
  const uint64_t needs = area * static_cast<uint64_t>(outline->bytesPerSample) *
                         (whole ? HEIF_WHOLE_BYTES_PER_PIXEL : HEIF_GRID_BYTES_PER_PIXEL) / 10;
  const uint64_t budget = std::min(HEIF_DECODE_BUDGET_MAX,
                                   HEIF_DECODE_BUDGET + HEIF_DECODE_PER_FILE_BYTE * file.Size());
  if (needs > budget) {
    const bool lies = outline->codedArea > 4 * outline->declaredArea + (uint64_t{1} << 16);
    return Refuse(std::string(lies ? "damaged HEIF: it declares a picture smaller than it codes, "
                                     "which would need "
                                   : "a HEIF picture that needs ") +
                  Megabytes(needs) + " to decode (libheif decodes it whole); this tool allows " +
                  Megabytes(budget) + " for a file of " + std::to_string(file.Size()) +
                  " bytes (export it as JPEG)");
  }

  std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif->context_alloc(),
                                                                 heif->context_free);
  if (!context) throw std::bad_alloc();
  heif->set_maximum_image_size_limit(context.get(), PICTURE_MAX_SIDE);
  auto damaged = [&](const heif_error& e) {
    return Refuse(std::string("damaged HEIF: ") + (e.message ? e.message : "unknown error"));
  };
  HeifStream stream{file};
  const heif_reader reader{1, HeifPosition, HeifRead, HeifSeek, HeifGrow};
  heif_error e = heif->read_from_reader(context.get(), &reader, &stream, nullptr);
  if (e.code != heif_error_Ok) return damaged(e);
  heif_image_handle* raw = nullptr;
  e = heif->get_primary_image_handle(context.get(), &raw);
  if (e.code != heif_error_Ok) return damaged(e);
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(
      raw, heif->image_handle_release);
  const int w = heif->image_handle_get_width(handle.get()),
            h = heif->image_handle_get_height(handle.get());
  if (auto allowed = SizeAllowed(static_cast<uint64_t>(std::max(w, 0)),
                                 static_cast<uint64_t>(std::max(h, 0)), file.Size(), hints);
      !allowed)
    return allowed.refusal();

  // Decoded to the planes it is coded in, turned as the file says (its own rotation and
  // mirror boxes, not EXIF).
  heif_image* decoded = nullptr;
  e = heif->decode_image(handle.get(), &decoded, heif_colorspace_undefined, heif_chroma_undefined,
                         nullptr);
  if (e.code != heif_error_Ok) return damaged(e);
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(decoded, heif->image_release);
  const heif_colorspace space = heif->image_get_colorspace(image.get());
  const heif_chroma chroma = heif->image_get_chroma_format(image.get());
  const bool mono = space == heif_colorspace_monochrome;
  const bool rgb = space == heif_colorspace_RGB && chroma == heif_chroma_444;
  if (!mono && !rgb && space != heif_colorspace_YCbCr)
    return Refuse("damaged HEIF: its pixels are in a form this tool does not read");
  const heif_channel first = rgb ? heif_channel_R : heif_channel_Y;
  const int iw = heif->image_get_width(image.get(), first),
            ih = heif->image_get_height(image.get(), first);
  if (iw < 1 || ih < 1 || iw > PICTURE_MAX_SIDE || ih > PICTURE_MAX_SIDE)
    return Refuse("damaged HEIF: its pixels cannot be decoded");

  struct Plane {
    const uint8_t* data = nullptr;
    int stride = 0, bits = 8, sx = 0, sy = 0;  // subsampling, as a shift
    int At(int x, int y) const {
      const uint8_t* row = data + static_cast<size_t>(y >> sy) * static_cast<size_t>(stride);
      const size_t i = static_cast<size_t>(x >> sx);
      return bits > 8 ? row[2 * i] | row[2 * i + 1] << 8 : row[i];
    }
  };
  auto plane = [&](heif_channel c, int sx, int sy) -> std::optional<Plane> {
    Plane p;
    p.data = heif->image_get_plane_readonly(image.get(), c, &p.stride);
    if (!p.data) return std::nullopt;
    p.bits = heif->image_get_bits_per_pixel_range(image.get(), c);
    p.sx = sx, p.sy = sy;
    const int pw = heif->image_get_width(image.get(), c),
              ph = heif->image_get_height(image.get(), c);
    if (p.bits < 1 || p.bits > 16 || pw < ((iw + (1 << sx) - 1) >> sx) ||
        ph < ((ih + (1 << sy) - 1) >> sy))
      return std::nullopt;
    return p;
  };
  const int sx = chroma == heif_chroma_420 || chroma == heif_chroma_422 ? 1 : 0;
  const int sy = chroma == heif_chroma_420 ? 1 : 0;
  std::optional<Plane> p0 = plane(first, 0, 0), p1, p2, alpha;
  if (!mono) {
    p1 = plane(rgb ? heif_channel_G : heif_channel_Cb, rgb ? 0 : sx, rgb ? 0 : sy);
    p2 = plane(rgb ? heif_channel_B : heif_channel_Cr, rgb ? 0 : sx, rgb ? 0 : sy);
  }
  if (heif->image_has_channel(image.get(), heif_channel_Alpha))
    alpha = plane(heif_channel_Alpha, 0, 0);
  if (!p0 || (!mono && (!p1 || !p2))) return Refuse("damaged HEIF: its pixels cannot be decoded");

  heif_color_profile_nclx* nclx = nullptr;
  if (heif->image_get_nclx_color_profile(image.get(), &nclx).code != heif_error_Ok) nclx = nullptr;
  const Matrix m = MatrixOf(nclx);
  if (nclx) heif->nclx_color_profile_free(nclx);

  const double top = (1 << p0->bits) - 1, half = 1 << (p0->bits - 1);
  auto to8 = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
  PictureShrinker shrinker(PlanShrink(iw, ih, hints.convert));
  std::vector<uint8_t> row(static_cast<size_t>(iw) * 4);
  const bool plain =
      rgb && p0->bits == 8 && p1->bits == 8 && p2->bits == 8 && (!alpha || alpha->bits == 8);
  for (int y = 0; y < ih; ++y) {
    if (plain) {
      // What libheif gives most pictures: planes of red, green and blue at 8 bits.
      auto at = [y](const Plane& p) {
        return p.data + static_cast<size_t>(y) * static_cast<size_t>(p.stride);
      };
      const uint8_t *r = at(*p0), *g = at(*p1), *b = at(*p2), *a = alpha ? at(*alpha) : nullptr;
      for (size_t x = 0; x < static_cast<size_t>(iw); ++x) {
        uint8_t* out = &row[x * 4];
        out[0] = r[x], out[1] = g[x], out[2] = b[x], out[3] = a ? a[x] : 255;
      }
      shrinker.AddRow(y, row.data());
      continue;
    }
    for (int x = 0; x < iw; ++x) {
      uint8_t* out = &row[static_cast<size_t>(x) * 4];
      double r, g, b;
      double luma = p0->At(x, y);
      if (mono) {
        r = g = b = luma;
      } else if (rgb) {
        r = luma, g = p1->At(x, y), b = p2->At(x, y);
      } else {
        double cb = p1->At(x, y) - half, cr = p2->At(x, y) - half;
        if (m.identity) {
          r = cr + half, g = luma, b = cb + half;
        } else {
          if (!m.full) {
            luma = (luma - 16 * half / 128) * top / (219 * top / 255);
            cb = cb * top / (224 * top / 255);
            cr = cr * top / (224 * top / 255);
          }
          r = luma + m.rCr * cr;
          g = luma + m.gCb * cb + m.gCr * cr;
          b = luma + m.bCb * cb;
        }
      }
      out[0] = to8(r * 255 / top), out[1] = to8(g * 255 / top), out[2] = to8(b * 255 / top);
      out[3] = alpha ? to8(alpha->At(x, y) * 255.0 / ((1 << alpha->bits) - 1)) : 255;
    }
    shrinker.AddRow(y, row.data());
  }
  if (auto taken = sink(shrinker.Finish()); !taken) return taken.refusal();
  return size_t{1};
}

}  // namespace decoders
