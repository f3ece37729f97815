// JPEG by libjpeg-turbo's scanlines, at the smallest scale the frame allows, turned upright
// by its EXIF orientation.
// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "tools/decoders/decode_common.h"
#include "tools/decoders/decoders.h"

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

}  // namespace

Result<size_t> DecodeJpeg(std::span<const uint8_t> file, const PictureSink& sink,
                          const DecodeHints& hints) {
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

}  // namespace decoders
