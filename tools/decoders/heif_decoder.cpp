// HEIC and AVIF by libheif, loaded on the first such picture: read from the file as a stream,
// its items and coded size checked from its boxes before anything is decoded, and decoded to
// planes (no RGBA of the whole picture), which are turned to RGBA a row at a time.
#include <dlfcn.h>
#include <libheif/heif.h>

#include <algorithm>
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
  int (*image_has_channel)(const heif_image*, heif_channel);
  int (*image_get_bits_per_pixel_range)(const heif_image*, heif_channel);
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
    bind(h.image_has_channel, "heif_image_has_channel");
    bind(h.image_get_bits_per_pixel_range, "heif_image_get_bits_per_pixel_range");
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

  // Decoded to planes of red, green and blue (and alpha), libheif's own colour conversion,
  // not interleaved RGBA of the whole picture, turned as the file says (its own rotation and
  // mirror boxes, not EXIF); the rows are brought to 8 bits one at a time.
  heif_image* decoded = nullptr;
  e = heif->decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_444, nullptr);
  if (e.code != heif_error_Ok) return damaged(e);
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(decoded, heif->image_release);
  const int iw = heif->image_get_width(image.get(), heif_channel_R),
            ih = heif->image_get_height(image.get(), heif_channel_R);
  if (iw < 1 || ih < 1 || iw > PICTURE_MAX_SIDE || ih > PICTURE_MAX_SIDE)
    return Refuse("damaged HEIF: its pixels cannot be decoded");
  struct Plane {
    const uint8_t* data = nullptr;
    int stride = 0, bits = 8;
  };
  auto plane = [&](heif_channel c) -> std::optional<Plane> {
    Plane p;
    p.data = heif->image_get_plane_readonly(image.get(), c, &p.stride);
    p.bits = heif->image_get_bits_per_pixel_range(image.get(), c);
    if (!p.data || p.bits < 1 || p.bits > 16 || heif->image_get_width(image.get(), c) < iw ||
        heif->image_get_height(image.get(), c) < ih)
      return std::nullopt;
    return p;
  };
  const std::optional<Plane> planes[4] = {
      plane(heif_channel_R), plane(heif_channel_G), plane(heif_channel_B),
      heif->image_has_channel(image.get(), heif_channel_Alpha) ? plane(heif_channel_Alpha)
                                                               : std::nullopt};
  if (!planes[0] || !planes[1] || !planes[2])
    return Refuse("damaged HEIF: its pixels cannot be decoded");
  PictureShrinker shrinker(PlanShrink(iw, ih, hints.convert));
  std::vector<uint8_t> row(static_cast<size_t>(iw) * 4, 255);
  for (int y = 0; y < ih; ++y) {
    for (int c = 0; c < 4; ++c) {
      if (!planes[c]) continue;
      const Plane& p = *planes[c];
      const uint8_t* in = p.data + static_cast<size_t>(y) * static_cast<size_t>(p.stride);
      uint8_t* out = row.data() + c;
      if (p.bits <= 8) {
        for (int x = 0; x < iw; ++x, out += 4) *out = in[x];
      } else {
        // Above 8 bits, two bytes a sample, in the machine's order.
        const uint32_t top = (uint32_t{1} << p.bits) - 1;
        for (int x = 0; x < iw; ++x, out += 4) {
          uint16_t v;
          std::memcpy(&v, in + 2 * static_cast<size_t>(x), 2);
          *out = static_cast<uint8_t>((std::min<uint32_t>(v, top) * 255 + top / 2) / top);
        }
      }
    }
    shrinker.AddRow(y, row.data());
  }
  if (auto taken = sink(shrinker.Finish()); !taken) return taken.refusal();
  return size_t{1};
}

}  // namespace decoders
