// HEIC and AVIF by libheif, loaded on the first such picture.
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

namespace decoders {
namespace {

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
}  // namespace

Result<size_t> DecodeHeif(std::span<const uint8_t> file, const PictureSink& sink,
                          const DecodeHints& hints) {
  const HeifLibrary* heif = LoadHeif();
  if (!heif)
    return Refuse(
        "a HEIF picture, which this machine cannot read: libheif (Debian's "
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
    return Refuse("a HEIF picture of " + Size(static_cast<uint64_t>(w), static_cast<uint64_t>(h)) +
                  " needs " + Megabytes(bytes) + "; this tool allows " +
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

}  // namespace decoders
