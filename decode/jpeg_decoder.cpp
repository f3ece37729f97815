// JPEG by libjpeg-turbo's scanlines, at the smallest scale the frame allows, turned upright
// by its EXIF orientation.
// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "decode/decode_common.h"
#include "decode/decoders.h"

namespace decoders {
namespace {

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

// The file, read through libjpeg's source manager in parts; what libjpeg skips (a marker it
// does not keep) is passed over, not read.
// EXIF orientation: of the APP1 markers only the first that holds EXIF is kept (at most
// 64 KB, a marker's size); every other is passed over unread, however many there are.
struct JpegExif {
  std::vector<uint8_t> block;
  bool found = false;
};

struct JpegSource {
  jpeg_source_mgr manager;
  SourceReader* in;
  JpegError* error;
  std::vector<uint8_t> buffer;
  uint64_t nextAt = 0;  // where the next part begins
  JpegExif exif;
};

constexpr JOCTET FAKE_EOI[2] = {0xFF, JPEG_EOI};

boolean FillJpeg(j_decompress_ptr info) {
  auto* source = reinterpret_cast<JpegSource*>(info->src);
  source->in->Skip(source->nextAt - source->in->Position());
  const size_t n = source->in->Read(source->buffer.data(), source->buffer.size());
  source->nextAt = source->in->Position();
  if (n == 0) {
    // As libjpeg's own sources do: an end of image made up, and a warning, taken as damage.
    if (source->in->Fault()) {
      std::snprintf(source->error->message, sizeof source->error->message, "%s",
                    source->in->Fault()->reason.c_str());
      std::longjmp(source->error->jump, 1);
    }
    WARNMS(info, JWRN_JPEG_EOF);
    source->manager.next_input_byte = FAKE_EOI;
    source->manager.bytes_in_buffer = 2;
    return TRUE;
  }
  source->manager.next_input_byte = source->buffer.data();
  source->manager.bytes_in_buffer = n;
  return TRUE;
}

void SkipJpeg(j_decompress_ptr info, long count) {
  auto* source = reinterpret_cast<JpegSource*>(info->src);
  if (count <= 0) return;
  const auto n = static_cast<size_t>(count);
  if (n <= source->manager.bytes_in_buffer) {
    source->manager.next_input_byte += n;
    source->manager.bytes_in_buffer -= n;
    return;
  }
  source->nextAt += n - source->manager.bytes_in_buffer;
  source->manager.bytes_in_buffer = 0;
}

void NoJpegAction(j_decompress_ptr) {}

// The next byte of the marker being read, as libjpeg's own marker readers take it.
bool NextByte(j_decompress_ptr info, unsigned& byte) {
  jpeg_source_mgr* src = info->src;
  if (src->bytes_in_buffer == 0 && !src->fill_input_buffer(info)) return false;
  byte = *src->next_input_byte++;
  --src->bytes_in_buffer;
  return true;
}

boolean ReadApp1(j_decompress_ptr info) {
  unsigned hi = 0, lo = 0;
  if (!NextByte(info, hi) || !NextByte(info, lo)) return FALSE;
  const long length = static_cast<long>(hi << 8 | lo) - 2;
  if (length <= 0) return TRUE;
  // The block belongs to the source, which outlives a jump out of here.
  JpegExif& exif = reinterpret_cast<JpegSource*>(info->src)->exif;
  if (exif.found) {
    info->src->skip_input_data(info, length);
    return TRUE;
  }
  exif.block.resize(static_cast<size_t>(length));
  for (auto& b : exif.block) {
    unsigned v = 0;
    if (!NextByte(info, v)) return FALSE;
    b = static_cast<uint8_t>(v);
  }
  exif.found = exif.block.size() >= 6 && std::memcmp(exif.block.data(), "Exif\0\0", 6) == 0;
  if (!exif.found) exif.block.clear();
  return TRUE;
}

// The EXIF orientation, 1 to 8; 1 (upright) when there is none.
int ExifOrientation(const JpegExif& exif) {
  if (!exif.found) return 1;
  if (const int o = OrientationOf(exif.block.data(), exif.block.size())) return o;
  return 1;
}

// Ends a decoding that reads more scans than any picture needs (JPEG_MAX_SCANS).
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

// What the coefficients of a JPEG may take: JPEG_COEFFICIENT_BUDGET, and more for a file
// whose coded data is large, as a real photo's is (a 5120 x 2880 wallpaper at full colour
// resolution needs 85 MB): a small file can never claim a large budget, and padding (a
// comment, data after the end) adds nothing, only the coded scans.
uint64_t CoefficientBudget(uint64_t scanBytes) {
  return std::min(JPEG_COEFFICIENT_BUDGET_MAX,
                  JPEG_COEFFICIENT_BUDGET + JPEG_COEFFICIENTS_PER_CODED_BYTE * scanBytes);
}

// A JPEG's coded scans, read ahead of the decoding from its markers: how many there are, and
// the bytes of each one's entropy-coded data up to the marker after it. Stops at the end of
// the image, the file's end, the first thing that is not a marker (the decoding will then say
// what is wrong), or the scan past JPEG_MAX_SCANS.
struct Scans {
  uint64_t bytes = 0;
  unsigned count = 0;
};

Scans ScanBytes(ByteSource& file) {
  SourceReader in(file);
  uint8_t two[2];
  Scans scans;
  uint64_t& coded = scans.bytes;
  if (in.Read(two, 2) != 2) return scans;  // SOI
  for (;;) {
    uint8_t marker[4];
    if (in.Read(marker, 2) != 2 || marker[0] != 0xFF) return scans;
    while (marker[1] == 0xFF)
      if (in.Read(&marker[1], 1) != 1) return scans;
    if (marker[1] == JPEG_EOI) return scans;
    if (marker[1] >= 0xD0 && marker[1] <= 0xD7) continue;  // a restart between scans
    if (in.Read(marker + 2, 2) != 2) return scans;
    const unsigned length = unsigned{marker[2]} << 8 | marker[3];
    if (length < 2) return scans;
    in.Skip(length - 2);
    if (marker[1] != 0xDA) continue;  // SOS: entropy-coded data follows
    if (++scans.count > JPEG_MAX_SCANS) return scans;
    for (bool ended = false; !ended;) {
      const auto ahead = in.Peek();
      if (ahead.empty()) return scans;
      const auto* ff = static_cast<const uint8_t*>(std::memchr(ahead.data(), 0xFF, ahead.size()));
      if (!ff) {
        coded += ahead.size();
        in.Take(ahead.size());
        continue;
      }
      const size_t before = static_cast<size_t>(ff - ahead.data());
      coded += before;
      in.Take(before);
      uint8_t pair[2];
      if (in.Read(pair, 2) != 2) return scans;
      if (pair[1] == 0x00 || (pair[1] >= 0xD0 && pair[1] <= 0xD7)) {
        coded += 2;  // a stuffed byte, or a restart marker inside the scan
      } else if (pair[1] == 0xFF) {
        coded += 1;  // a fill byte: the second may begin the marker
        in.Rewind(1);
      } else {
        in.Rewind(2);
        ended = true;
      }
    }
  }
}

bool RunJpeg(jpeg_decompress_struct& info, JpegError& error, ByteSource& file,
             const DecodeHints& hints, JpegResult& out) {
  if (setjmp(error.jump)) return false;
  jpeg_set_marker_processor(&info, JPEG_APP0 + 1, ReadApp1);
  jpeg_read_header(&info, TRUE);
  if (auto allowed = SizeAllowed(info.image_width, info.image_height, file.Size(), hints);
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
    // Its scans are counted before any is decoded: each is a pass over the coefficients of
    // the components it codes, so their number, and their number times the picture's size,
    // are what its decoding costs in time.
    const Scans scans = ScanBytes(file);
    const uint64_t pixels = uint64_t{info.image_width} * info.image_height;
    if (scans.count > JPEG_MAX_SCANS || scans.count * pixels > JPEG_SCAN_PIXEL_BUDGET) {
      out.refused =
          scans.count > JPEG_MAX_SCANS
              ? Refuse("a JPEG of more than " + std::to_string(JPEG_MAX_SCANS) +
                       " scans; this tool reads at most " + std::to_string(JPEG_MAX_SCANS))
              : Refuse("a JPEG of " + std::to_string(scans.count) + " scans of " +
                       Size(info.image_width, info.image_height) +
                       ", too many to decode in good time: this tool reads at most " +
                       std::to_string(JPEG_SCAN_PIXEL_BUDGET / pixels) + " of a picture that size");
      return false;
    }
    if (bytes > JPEG_COEFFICIENT_BUDGET) {
      const uint64_t coded = scans.bytes;
      const uint64_t allowed = CoefficientBudget(coded);
      if (bytes > allowed) {
        out.refused = Refuse(
            std::string(info.progressive_mode ? "a progressive JPEG" : "a JPEG of several scans") +
            " of " + Size(info.image_width, info.image_height) + " needs " + Megabytes(bytes) +
            "; this tool allows " + Megabytes(allowed) + " for its " + std::to_string(coded) +
            " bytes of coded data");
        return false;
      }
      info.mem->max_memory_to_use = static_cast<long>(allowed + DECODE_MEMORY_BUDGET);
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
  const int orientation = ExifOrientation(reinterpret_cast<JpegSource*>(info.src)->exif);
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

}  // namespace

Result<size_t> DecodeJpeg(ByteSource& file, const PictureSink& sink, const DecodeHints& hints) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegFail;
  error.manager.emit_message = JpegWarn;
  jpeg_create_decompress(&info);
  SourceReader in(file);
  JpegSource source{{}, &in, &error, std::vector<uint8_t>(size_t{64} << 10), 0, {}};
  source.manager.init_source = NoJpegAction;
  source.manager.fill_input_buffer = FillJpeg;
  source.manager.skip_input_data = SkipJpeg;
  source.manager.resync_to_restart = jpeg_resync_to_restart;
  source.manager.term_source = NoJpegAction;
  info.src = &source.manager;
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

}  // namespace decoders
