// PNG by libpng's row reader, an interlaced one pass by pass.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "decode/decode_common.h"
#include "decode/decoders.h"

namespace decoders {
namespace {

struct PngSource {
  SourceReader in;
  char message[256] = "";
  uint64_t rowsLeft = 0;  // the rows, of every pass, libpng has still to unpack
  bool complete = false;  // the last row is unpacked: the file is read no further
};

void ReadPng(png_structp png, png_bytep out, png_size_t wanted) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // libpng would inflate the compressed data after the last row to its end, which may be
  // gigabytes from a few megabytes, only to check it ends; that is passed over.
  if (source->complete) png_longjmp(png, 1);
  if (source->in.Read(out, wanted) != wanted)
    png_error(png, source->in.Fault() ? source->in.Fault()->reason.c_str() : "the file ends early");
}

// What libpng would otherwise read, keep or unpack for nothing: text (a zTXt chunk can
// unpack to any size), colour profiles, EXIF, times, suggested palettes, and every chunk it
// does not know. Each is passed over as it comes, its bytes never held. The picture's own
// colour is its gAMA, sRGB and cHRM, which libpng still reads.
constexpr png_byte SKIPPED_CHUNKS[] =
    "tEXt\0zTXt\0iTXt\0iCCP\0eXIf\0sPLT\0tIME\0hIST\0pCAL\0sCAL\0"
    "oFFs\0pHYs\0sTER\0";

void PngFail(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->message, sizeof source->message, "%s", message);
  png_longjmp(png, 1);
}

void PngWarn(png_structp, png_const_charp) {}

// Called by libpng on each row once it is unpacked, before it asks for more of the file.
void RowUnpacked(png_structp png, png_row_infop, png_bytep) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->rowsLeft > 0 && --source->rowsLeft == 0) source->complete = true;
}

// The part of a PNG's decoding that libpng may leave by its error jump. Nothing in this
// frame that the jump could skip owns memory: the buffers belong to the caller.
struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t> row;
  std::optional<PictureShrinker> shrinker;
  std::optional<Refusal> refused;  // a refusal of the file, not a fault in its coding
  // Where the row being read goes: the last one is given to the shrinker after the jump
  // when libpng is stopped after it.
  struct Place {
    int x, y, step, cols;
  } place{};
};

// Rows, one pass after another for an interlaced file (each pass's rows are whole rows of
// a smaller picture, whose pixels lie on the pass's grid), into the shrinker. libpng's own
// de-interlacing is not used: it needs the whole picture at hand, and its simplified reader
// mixes up 16-bit interlaced pictures.
bool RunPng(PngState& s, PngSource& source, uint64_t fileSize, const DecodeHints& hints) {
  PngState::Place& place = s.place;
  if (setjmp(png_jmpbuf(s.png))) {
    if (!source.complete) return false;
    s.shrinker->Add(place.x, place.y, place.step, 0, place.cols, s.row.data());
    return true;
  }
  png_read_info(s.png, s.info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(s.png, s.info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  if (auto allowed = SizeAllowed(width, height, fileSize, hints); !allowed) {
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
  for (int pass = 0; pass < passes; ++pass)
    if (passes == 1 || (PNG_PASS_COLS(width, pass) > 0 && PNG_PASS_ROWS(height, pass) > 0))
      source.rowsLeft += passes == 1 ? height : PNG_PASS_ROWS(height, pass);
  png_set_read_user_transform_fn(s.png, RowUnpacked);
  for (int pass = 0; pass < passes; ++pass) {
    const png_uint_32 cols = passes == 1 ? width : PNG_PASS_COLS(width, pass);
    const png_uint_32 rows = passes == 1 ? height : PNG_PASS_ROWS(height, pass);
    if (cols == 0 || rows == 0) continue;
    for (png_uint_32 r = 0; r < rows; ++r) {
      place.y =
          passes == 1 ? static_cast<int>(r) : static_cast<int>(PNG_ROW_FROM_PASS_ROW(r, pass));
      place.x = passes == 1 ? 0 : static_cast<int>(PNG_COL_FROM_PASS_COL(0, pass));
      place.step = passes == 1 ? 1 : static_cast<int>(PNG_PASS_COL_OFFSET(pass));
      place.cols = static_cast<int>(cols);
      png_read_row(s.png, s.row.data(), nullptr);
      s.shrinker->Add(place.x, place.y, place.step, 0, place.cols, s.row.data());
    }
  }
  return true;
}

}  // namespace

Result<size_t> DecodePng(ByteSource& file, const PictureSink& sink, const DecodeHints& hints) {
  PngSource source{SourceReader(file)};
  PngState s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, PngFail, PngWarn);
  s.info = s.png ? png_create_info_struct(s.png) : nullptr;
  if (!s.info) {
    png_destroy_read_struct(&s.png, nullptr, nullptr);
    throw std::bad_alloc();
  }
  png_set_read_fn(s.png, &source, ReadPng);
  png_set_chunk_malloc_max(s.png, DECODE_MEMORY_BUDGET);
  // The stream's checksum follows its last row, where reading stops: it is never reached,
  // so it is not computed either.
  png_set_option(s.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, SKIPPED_CHUNKS,
                              static_cast<int>(sizeof SKIPPED_CHUNKS / 5));
  const bool ok = RunPng(s, source, file.Size(), hints);
  png_destroy_read_struct(&s.png, &s.info, nullptr);
  if (!ok) {
    if (s.refused) return *s.refused;
    return Refuse(std::string("damaged PNG: ") + source.message);
  }
  if (auto taken = sink(s.shrinker->Finish()); !taken) return taken.refusal();
  return size_t{1};
}

}  // namespace decoders
