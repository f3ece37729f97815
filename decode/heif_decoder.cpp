// HEIC and AVIF by libheif, loaded on the first such picture: read from the file as a stream,
// its items and coded size checked from its boxes before anything is decoded, and decoded to
// planes (no RGBA of the whole picture), which are turned to RGBA a row at a time. A grid (a
// phone's photo) is decoded a tile at a time, each tile handed to libheif as a file of its own,
// so that only a few tiles are ever held, never the whole picture.
#include <dlfcn.h>
#include <libheif/heif.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "decode/decode_common.h"
#include "decode/decoders.h"
#include "decode/heif_boxes.h"

namespace decoders {
namespace {

// libheif, and the HEVC and AV1 decoders it brings, are loaded on the first HEIF picture
// only: linked, their loading took two thirds of every command's start.
struct HeifLibrary {
  heif_context* (*context_alloc)();
  void (*context_free)(heif_context*);
  heif_error (*read_from_reader)(heif_context*, const heif_reader*, void*,
                                 const heif_reading_options*);
  heif_error (*read_from_memory)(heif_context*, const void*, size_t, const heif_reading_options*);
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
    bind(h.read_from_memory, "heif_context_read_from_memory_without_copy");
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
  ByteSource& file;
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

using Context = std::unique_ptr<heif_context, void (*)(heif_context*)>;
using Handle = std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)>;
using Image = std::unique_ptr<heif_image, void (*)(const heif_image*)>;

Refusal Damaged(const heif_error& e) {
  return Refuse(std::string("damaged HEIF: ") + (e.message ? e.message : "unknown error"));
}

// A decoded picture's planes of red, green, blue and (when it has one) alpha.
struct Planes {
  int width = 0, height = 0;
  struct Plane {
    const uint8_t* data = nullptr;
    int stride = 0, bits = 8;
  };
  std::optional<Plane> planes[4];

  // Pixels [from, from + count) of row y, as RGBA of 8 bits (alpha 255 where none): above 8
  // bits, two bytes a sample in the machine's order, brought to 8.
  void Row(int y, int from, int count, uint8_t* rgba) const {
    for (int c = 0; c < 4; ++c) {
      uint8_t* out = rgba + c;
      if (!planes[c]) {
        for (int x = 0; x < count; ++x, out += 4) *out = 255;
        continue;
      }
      const Plane& p = *planes[c];
      const uint8_t* in = p.data + static_cast<size_t>(y) * static_cast<size_t>(p.stride);
      if (p.bits <= 8) {
        for (int x = from; x < from + count; ++x, out += 4) *out = in[x];
      } else {
        const uint32_t top = (uint32_t{1} << p.bits) - 1;
        for (int x = from; x < from + count; ++x, out += 4) {
          uint16_t v;
          std::memcpy(&v, in + 2 * static_cast<size_t>(x), 2);
          *out = static_cast<uint8_t>((std::min<uint32_t>(v, top) * 255 + top / 2) / top);
        }
      }
    }
  }
};

// Decoded to planes of red, green and blue (and alpha), libheif's own colour conversion, not
// interleaved RGBA, turned as the file says (its own rotation and mirror boxes, not EXIF).
Result<Planes> DecodePlanes(const HeifLibrary* heif, heif_image_handle* handle, Image& image) {
  heif_image* decoded = nullptr;
  const heif_error e =
      heif->decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_444, nullptr);
  if (e.code != heif_error_Ok) return Damaged(e);
  image.reset(decoded);
  Planes out;
  out.width = heif->image_get_width(decoded, heif_channel_R);
  out.height = heif->image_get_height(decoded, heif_channel_R);
  if (out.width < 1 || out.height < 1 || out.width > PICTURE_MAX_SIDE ||
      out.height > PICTURE_MAX_SIDE)
    return Refuse("damaged HEIF: its pixels cannot be decoded");
  auto plane = [&](heif_channel c) -> std::optional<Planes::Plane> {
    Planes::Plane p;
    p.data = heif->image_get_plane_readonly(decoded, c, &p.stride);
    p.bits = heif->image_get_bits_per_pixel_range(decoded, c);
    if (!p.data || p.bits < 1 || p.bits > 16 || heif->image_get_width(decoded, c) < out.width ||
        heif->image_get_height(decoded, c) < out.height)
      return std::nullopt;
    return p;
  };
  out.planes[0] = plane(heif_channel_R);
  out.planes[1] = plane(heif_channel_G);
  out.planes[2] = plane(heif_channel_B);
  if (heif->image_has_channel(decoded, heif_channel_Alpha))
    out.planes[3] = plane(heif_channel_Alpha);
  if (!out.planes[0] || !out.planes[1] || !out.planes[2])
    return Refuse("damaged HEIF: its pixels cannot be decoded");
  return out;
}

// Where a pixel of the grid, before its turns, lands after them: x' = ax x + bx y + cx,
// y' = ay x + by y + cy, in a picture of width x height. The turns are made in the order the
// file lists them, as libheif makes them.
struct Placing {
  int ax = 1, bx = 0, cx = 0, ay = 0, by = 1, cy = 0;
  int width, height;

  Placing(const HeifGrid& grid)
      : width(static_cast<int>(grid.width)), height(static_cast<int>(grid.height)) {
    for (const HeifGrid::Turn& t : grid.turns) {
      if (t.mirror) {
        // As libheif 1.15 reads imir: axis 1 turns the picture left for right, 0 upside down.
        if (t.value == 1)
          ax = -ax, bx = -bx, cx = width - 1 - cx;
        else
          ay = -ay, by = -by, cy = height - 1 - cy;
        continue;
      }
      for (int q = 0; q < t.value; ++q) {  // a quarter turn anticlockwise: (x, y) -> (y, w-1-x)
        const int nax = ay, nbx = by, ncx = cy;
        ay = -ax, by = -bx, cy = width - 1 - cx;
        ax = nax, bx = nbx, cx = ncx;
        std::swap(width, height);
      }
    }
  }
  int X(int x, int y) const { return ax * x + bx * y + cx; }
  int Y(int x, int y) const { return ay * x + by * y + cy; }
};

// A grid a tile at a time: each tile handed to libheif as a file of that tile alone, decoded
// to planes, and its rows (what of them the grid shows) given to the shrinker where the
// grid's turns put them. A few tiles are decoded at once, each by a libheif of its own; tiles
// wholly outside what the frame shows are not decoded at all.
Result<size_t> DecodeGrid(const HeifLibrary* heif, ByteSource& file, const HeifGrid& grid,
                          const Placing& placing, const PictureSink& sink,
                          const DecodeHints& hints) {
  const ShrinkPlan plan = PlanShrink(placing.width, placing.height, hints.convert);
  PictureShrinker shrinker(plan);
  const int tw = static_cast<int>(grid.tileWidth), th = static_cast<int>(grid.tileHeight);
  const int gw = static_cast<int>(grid.width), gh = static_cast<int>(grid.height);
  // The part of tile k the grid shows, in the grid's pixels: [x0, x1) x [y0, y1).
  struct Part {
    int x0, y0, x1, y1;
  };
  auto part = [&](size_t k) {
    const int col = static_cast<int>(k % static_cast<size_t>(grid.columns)),
              row = static_cast<int>(k / static_cast<size_t>(grid.columns));
    const int x0 = static_cast<int>(std::min<int64_t>(int64_t{col} * tw, gw)),
              y0 = static_cast<int>(std::min<int64_t>(int64_t{row} * th, gh));
    return Part{x0, y0, std::min(gw, x0 + tw), std::min(gh, y0 + th)};
  };
  auto shown = [&](const Part& p) {
    if (p.x0 >= p.x1 || p.y0 >= p.y1) return false;
    const int xa = placing.X(p.x0, p.y0), xb = placing.X(p.x1 - 1, p.y1 - 1);
    const int ya = placing.Y(p.x0, p.y0), yb = placing.Y(p.x1 - 1, p.y1 - 1);
    return std::max(xa, xb) >= plan.x0 && std::min(xa, xb) < plan.x1 &&
           std::max(ya, yb) >= plan.y0 && std::min(ya, yb) < plan.y1;
  };

  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex lock;     // the shrinker's, and the first fault's
  std::mutex reading;  // the file's: it is read by one at a time
  std::optional<Refusal> refused;
  std::exception_ptr thrown;
  auto fail = [&](Refusal r) {
    std::lock_guard<std::mutex> held(lock);
    if (!refused) refused = std::move(r);
    stop = true;
  };
  auto one = [&](size_t k) -> Result<> {
    auto bytes = [&] {
      std::lock_guard<std::mutex> held(reading);
      return HeifTileFile(file, grid, grid.tiles[k]);
    }();
    if (!bytes) return bytes.refusal();
    Context context(heif->context_alloc(), heif->context_free);
    if (!context) throw std::bad_alloc();
    heif->set_maximum_image_size_limit(context.get(), PICTURE_MAX_SIDE);
    heif->set_max_decoding_threads(context.get(), 1);
    heif_error e = heif->read_from_memory(context.get(), bytes->data(), bytes->size(), nullptr);
    if (e.code != heif_error_Ok) return Damaged(e);
    heif_image_handle* raw = nullptr;
    e = heif->get_primary_image_handle(context.get(), &raw);
    if (e.code != heif_error_Ok) return Damaged(e);
    Handle handle(raw, heif->image_handle_release);
    Image image(nullptr, heif->image_release);
    auto planes = DecodePlanes(heif, handle.get(), image);
    if (!planes) return planes.refusal();
    if (planes->width != tw || planes->height != th)
      return Refuse(
          "damaged HEIF: a tile of its grid is coded at " +
          Size(static_cast<uint64_t>(planes->width), static_cast<uint64_t>(planes->height)) +
          " where it declares " + Size(grid.tileWidth, grid.tileHeight));
    const Part p = part(k);
    std::vector<uint8_t> row(static_cast<size_t>(p.x1 - p.x0) * 4);
    std::lock_guard<std::mutex> held(lock);
    for (int y = p.y0; y < p.y1; ++y) {
      planes->Row(y - p.y0, 0, p.x1 - p.x0, row.data());
      shrinker.Add(placing.X(p.x0, y), placing.Y(p.x0, y), placing.ax, placing.ay, p.x1 - p.x0,
                   row.data());
    }
    return {};
  };
  auto work = [&] {
    try {
      for (size_t k; !stop && (k = next++) < grid.tiles.size();) {
        if (!shown(part(k))) continue;
        if (auto done = one(k); !done) fail(done.refusal());
      }
    } catch (...) {
      std::lock_guard<std::mutex> held(lock);
      if (!thrown) thrown = std::current_exception();
      stop = true;
    }
  };
  const unsigned threads =
      std::max(1u, std::min({HEIF_TILE_THREADS, std::thread::hardware_concurrency(),
                             static_cast<unsigned>(grid.tiles.size())}));
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back(work);
  work();
  for (std::thread& t : workers) t.join();
  if (thrown) std::rethrow_exception(thrown);
  if (refused) return *refused;
  if (auto taken = sink(shrinker.Finish()); !taken) return taken.refusal();
  return size_t{1};
}

}  // namespace

Result<size_t> DecodeHeif(ByteSource& file, const PictureSink& sink, const DecodeHints& hints) {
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
  auto grid = ReadHeifGrid(file);
  if (!grid) return grid.refusal();
  // libheif decodes a picture whole to planes of red, green and blue, a grid's tiles composed
  // into them, and a picture coded whole is held by its codec besides: some 3 bytes a pixel
  // for a grid, 7 for one coded whole, twice that above 8 bits. A grid decoded here a tile at
  // a time needs what its few tiles at once do, each coded whole. What it would need is
  // checked against what the file's real size allows, before any of it is decoded; the coded
  // size counts as well as the declared one.
  const uint64_t budget = std::min(HEIF_DECODE_BUDGET_MAX,
                                   HEIF_DECODE_BUDGET + HEIF_DECODE_PER_FILE_BYTE * file.Size());
  auto affordable = [&](bool tiled) -> Result<> {
    const uint64_t area =
        tiled ? std::max<uint64_t>(outline->codedArea,
                                   uint64_t{(*grid)->tileWidth} * (*grid)->tileHeight) *
                    HEIF_TILE_THREADS
              : std::max(outline->codedArea, outline->declaredArea);
    const bool whole = tiled || outline->codedArea >= outline->declaredArea;
    const uint64_t needs = area * static_cast<uint64_t>(outline->bytesPerSample) *
                           (whole ? HEIF_WHOLE_BYTES_PER_PIXEL : HEIF_GRID_BYTES_PER_PIXEL) / 10;
    if (needs <= budget) return {};
    const bool lies = outline->codedArea > 4 * outline->declaredArea + (uint64_t{1} << 16);
    return Refuse(std::string(lies ? "damaged HEIF: it declares a picture smaller than it codes, "
                                     "which would need "
                                   : "a HEIF picture that needs ") +
                  Megabytes(needs) +
                  (tiled ? " to decode" : " to decode (libheif decodes it whole)") +
                  "; this tool allows " + Megabytes(budget) + " for a file of " +
                  std::to_string(file.Size()) + " bytes (export it as JPEG)");
  };
  if (auto afford = affordable(grid->has_value()); !afford) return afford.refusal();

  Context context(heif->context_alloc(), heif->context_free);
  if (!context) throw std::bad_alloc();
  heif->set_maximum_image_size_limit(context.get(), PICTURE_MAX_SIDE);
  HeifStream stream{file};
  const heif_reader reader{1, HeifPosition, HeifRead, HeifSeek, HeifGrow};
  heif_error e = heif->read_from_reader(context.get(), &reader, &stream, nullptr);
  if (e.code != heif_error_Ok) return Damaged(e);
  heif_image_handle* raw = nullptr;
  e = heif->get_primary_image_handle(context.get(), &raw);
  if (e.code != heif_error_Ok) return Damaged(e);
  Handle handle(raw, heif->image_handle_release);
  const int w = heif->image_handle_get_width(handle.get()),
            h = heif->image_handle_get_height(handle.get());
  if (auto allowed = SizeAllowed(static_cast<uint64_t>(std::max(w, 0)),
                                 static_cast<uint64_t>(std::max(h, 0)), file.Size(), hints);
      !allowed)
    return allowed.refusal();

  if (*grid) {
    // A grid whose size after its turns is not the one libheif reads (its ispe says other
    // than the grid itself) is left to libheif's decoding of the whole, as it always was.
    const Placing placing(**grid);
    if (placing.width == w && placing.height == h) {
      const uint64_t pixels = uint64_t{(*grid)->width} * (*grid)->height;
      const uint64_t most =
          std::max(HEIF_GRID_PIXELS, budget * 10 / HEIF_GRID_BYTES_PER_PIXEL /
                                         static_cast<uint64_t>(outline->bytesPerSample));
      if (pixels > most)
        return Refuse("a HEIF picture of " + Size((*grid)->width, (*grid)->height) +
                      ", too many to decode in good time: this tool decodes at most " +
                      std::to_string(most / 1000000) + " megapixels of a file of " +
                      std::to_string(file.Size()) + " bytes (export it as JPEG)");
      return DecodeGrid(heif, file, **grid, placing, sink, hints);
    }
    if (auto afford = affordable(false); !afford) return afford.refusal();
  }

  // The rows are brought to 8 bits one at a time.
  Image image(nullptr, heif->image_release);
  auto planes = DecodePlanes(heif, handle.get(), image);
  if (!planes) return planes.refusal();
  PictureShrinker shrinker(PlanShrink(planes->width, planes->height, hints.convert));
  std::vector<uint8_t> row(static_cast<size_t>(planes->width) * 4);
  for (int y = 0; y < planes->height; ++y) {
    planes->Row(y, 0, planes->width, row.data());
    shrinker.AddRow(y, row.data());
  }
  if (auto taken = sink(shrinker.Finish()); !taken) return taken.refusal();
  return size_t{1};
}

}  // namespace decoders
