// The table of picture formats: each one's name, how it is recognised, and its decoder.
#include "tools/decoders/decoders.h"

#include <string>

#include "tools/decoders/decode_common.h"

namespace decoders {
namespace {

// Matches a file's opening bytes to a format and pairs that test with a function to call on the
// file. The tests look only at signatures, so a match does not prove the rest is sound. TIFF and
// SVG have rows too, whose functions refuse by name instead of decoding.
bool IsPng(std::span<const uint8_t> file) { return StartsWith(file, "\x89PNG\r\n\x1a\n"); }

bool IsJpeg(std::span<const uint8_t> file) {
  // The size test comes first, so a shorter file is never indexed past its end.
  return file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF;
}

bool IsGif(std::span<const uint8_t> file) {
  return StartsWith(file, "GIF87a") || StartsWith(file, "GIF89a");
}

bool IsBmp(std::span<const uint8_t> file) { return StartsWith(file, "BM"); }

bool IsWebp(std::span<const uint8_t> file) {
  // Bytes 4 to 7 hold the RIFF chunk's size, which varies, so they are skipped.
  return StartsWith(file, "RIFF") && StartsWith(file, "WEBP", 8);
}

// Only the major brand, at byte 8, is compared; the compatible brands after it are not consulted.
bool IsHeif(std::span<const uint8_t> file) {
  for (const char* brand :
       {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"})
    if (StartsWith(file, "ftyp", 4) && StartsWith(file, brand, 8)) return true;
  return false;
}

bool IsTiff(std::span<const uint8_t> file) {
  // Little-endian and big-endian byte order marks.
  return StartsWith(file, "II*") || StartsWith(file, "MM");
}

bool IsSvg(std::span<const uint8_t> file) {
  return StartsWith(file, "<svg") || StartsWith(file, "<?xml");
}

// A format recognised only to name it in a refusal, with the way forward.
Result<size_t> NotRead(const std::string& what, const char* forward) {
  // The forward text follows "PNG" directly, so it must bring its own punctuation, as ", or use
  // the page" does.
  return Refuse(what +
                " picture, a format this tool does not read (it reads PNG, JPEG, GIF, BMP, WebP, "
                "HEIC and AVIF): export it as PNG" +
                forward);
}

Result<size_t> RefuseTiff(std::span<const uint8_t>, const PictureSink&, const DecodeHints&) {
  return NotRead("a TIFF", "");
}

Result<size_t> RefuseSvg(std::span<const uint8_t>, const PictureSink&, const DecodeHints&) {
  return NotRead("an SVG", ", or use the page");
}

constexpr PictureDecoder TABLE[] = {
    {"PNG", IsPng, DecodePng, true},     {"JPEG", IsJpeg, DecodeJpeg, true},
    {"GIF", IsGif, DecodeGif, true},     {"BMP", IsBmp, DecodeBmp, true},
    {"WebP", IsWebp, DecodeWebp, true},  {"HEIF", IsHeif, DecodeHeif, true},
    {"TIFF", IsTiff, RefuseTiff, false}, {"SVG", IsSvg, RefuseSvg, false},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const PictureDecoder> PictureDecoders() { return TABLE; }

}  // namespace decoders
