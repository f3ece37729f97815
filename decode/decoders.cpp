// The table of picture formats: each one's name, how it is recognised, and its decoder.
#include "decode/decoders.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "decode/bmp_decode.h"
#include "decode/decode_common.h"
#include "decode/gif_decode.h"

namespace decoders {
namespace {

bool IsPng(std::span<const uint8_t> file) { return StartsWith(file, "\x89PNG\r\n\x1a\n"); }

bool IsJpeg(std::span<const uint8_t> file) {
  return file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF;
}

bool IsBmp(std::span<const uint8_t> file) { return StartsWith(file, "BM"); }

bool IsWebp(std::span<const uint8_t> file) {
  return StartsWith(file, "RIFF") && StartsWith(file, "WEBP", 8);
}

bool IsHeif(std::span<const uint8_t> file) {
  for (const char* brand :
       {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"})
    if (StartsWith(file, "ftyp", 4) && StartsWith(file, brand, 8)) return true;
  return false;
}

bool IsTiff(std::span<const uint8_t> file) {
  return StartsWith(file, "II*") || StartsWith(file, "MM");
}

// The text of an XML file's start, as ASCII: UTF-8 with or without its byte-order mark,
// or UTF-16 either way round (a byte of each pair kept), or gzipped (.svgz) and unpacked.
std::string XmlHead(std::span<const uint8_t> head, int depth = 0) {
  if (head.size() >= 2 && head[0] == 0x1F && head[1] == 0x8B && depth == 0) {
    std::vector<uint8_t> out(SNIFF_BYTES);
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
    z.next_in = const_cast<Bytef*>(head.data());
    z.avail_in = static_cast<uInt>(head.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return XmlHead(out, depth + 1);
  }
  size_t at = 0, step = 1;
  if (StartsWith(head, "\xEF\xBB\xBF")) at = 3;
  const bool le = head.size() >= 2 &&
                  ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == '<' && head[1] == 0));
  const bool be = head.size() >= 2 &&
                  ((head[0] == 0xFE && head[1] == 0xFF) || (head[0] == 0 && head[1] == '<'));
  if (le || be) {
    step = 2;
    at = (head[0] == 0xFF || head[0] == 0xFE) ? 2 : 0;
    if (be) ++at;
  }
  std::string text;
  for (; at < head.size(); at += step) text += static_cast<char>(head[at]);
  return text;
}

// An SVG, however it begins: blanks, an XML declaration, comments, a DOCTYPE (with an
// internal subset or not) and processing instructions before its <svg> element.
bool IsSvg(std::span<const uint8_t> head) {
  const std::string text = XmlHead(head);
  size_t at = 0;
  auto blanks = [&] {
    while (at < text.size() && std::strchr(" \t\r\n", text[at]) && text[at]) ++at;
  };
  auto past = [&](const char* end) {
    const size_t found = text.find(end, at);
    at = found == std::string::npos ? text.size() : found + std::strlen(end);
  };
  const bool declared = text.compare(0, 5, "<?xml") == 0;
  for (;;) {
    blanks();
    if (text.compare(at, 4, "<!--") == 0) {
      past("-->");
    } else if (text.compare(at, 2, "<?") == 0) {
      past("?>");
    } else if (text.compare(at, 9, "<!DOCTYPE") == 0) {
      // Its external names and its internal subset's declarations are quoted, and may hold
      // "]" and ">" themselves ("]>" as an entity's value): they are passed over whole, as
      // are comments in the subset.
      at += 9;
      auto quoted = [&] {
        if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return false;
        const char quote = text[at++];
        past(std::string(1, quote).c_str());
        return true;
      };
      while (at < text.size() && text[at] != '>') {
        if (quoted()) continue;
        if (text[at] == '[') {
          for (++at; at < text.size() && text[at] != ']';) {
            if (quoted()) continue;
            if (text.compare(at, 4, "<!--") == 0)
              past("-->");
            else
              ++at;
          }
        }
        at = std::min(at + 1, text.size());
      }
      at = std::min(at + 1, text.size());
    } else {
      break;
    }
  }
  if (text.compare(at, 4, "<svg") == 0)
    return at + 4 == text.size() || !std::isalnum(static_cast<unsigned char>(text[at + 4]));
  // An XML file whose element lies past what was read, or is not SVG's, is taken as one, as
  // it always was: it is no picture format this tool reads either way.
  return declared || (at >= text.size() && at > 0);
}

// A format recognised only to name it in a refusal, with the way forward.
Result<size_t> NotRead(const std::string& what, const char* forward) {
#ifdef _WIN32
  const char* formats =
      "PNG, JPEG, GIF, BMP and TIFF, and WebP, HEIC and AVIF where Windows has "
      "their codecs";
#else
  const char* formats = "PNG, JPEG, GIF, BMP, WebP, HEIC and AVIF";
#endif
  return Refuse(what + " picture, a format this tool does not read (it reads " + formats +
                "): export it as PNG" + forward);
}

#ifndef _WIN32
Result<size_t> RefuseTiff(ByteSource&, const PictureSink&, const DecodeHints&) {
  return NotRead("a TIFF", "");
}
#endif

Result<size_t> RefuseSvg(ByteSource&, const PictureSink&, const DecodeHints&) {
  return NotRead("an SVG", ", or use the page");
}

// A gzip member's header: its fixed part, and what its flags say follow it.
constexpr size_t GZIP_HEADER = 10;
constexpr uint8_t GZIP_HCRC = 0x02, GZIP_EXTRA = 0x04, GZIP_NAME = 0x08, GZIP_COMMENT = 0x10;

constexpr PictureDecoder TABLE[] = {
    {"PNG", IsPng, DecodePng, true},    {"JPEG", IsJpeg, DecodeJpeg, true},
    {"GIF", IsGif, ::DecodeGif, true},  {"BMP", IsBmp, ::DecodeBmp, true},
    {"WebP", IsWebp, DecodeWebp, true}, {"HEIF", IsHeif, DecodeHeif, true},
#ifdef _WIN32
    {"TIFF", IsTiff, DecodeTiff, true},  // Windows' imaging component reads it
#else
    {"TIFF", IsTiff, RefuseTiff, false},
#endif
    {"SVG", IsSvg, RefuseSvg, false},
};

}  // namespace

std::span<const PictureDecoder> PictureDecoders() { return TABLE; }

Result<std::vector<uint8_t>> SniffedHead(ByteSource& file) {
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(file.Size(), SNIFF_BYTES)));
  if (auto read = ReadExactly(file, 0, head.data(), head.size()); !read) return read.refusal();
  if (head.size() < GZIP_HEADER || head[0] != 0x1F || head[1] != 0x8B || head[2] != 8 ||
      !(head[3] & (GZIP_HCRC | GZIP_EXTRA | GZIP_NAME | GZIP_COMMENT)))
    return head;
  // A gzip header's name, comment and extra field may be of any length: the compressed data
  // is looked at after them (within what a decoder may read of metadata), as if they were
  // not there.
  SourceReader in(file, SNIFF_BYTES);
  in.Skip(GZIP_HEADER);
  const uint8_t flags = head[3];
  if (flags & GZIP_EXTRA) {
    uint8_t size[2];
    if (in.Read(size, 2) != 2) return head;
    in.Skip(size[0] | unsigned{size[1]} << 8);
  }
  for (const uint8_t field : {GZIP_NAME, GZIP_COMMENT}) {
    if (!(flags & field)) continue;
    for (;;) {
      if (in.Position() > METADATA_BUDGET) return head;
      const auto part = in.Peek();
      if (part.empty()) return head;
      const auto* end = static_cast<const uint8_t*>(std::memchr(part.data(), 0, part.size()));
      if (!end) {
        in.Take(part.size());
        continue;
      }
      in.Take(static_cast<size_t>(end - part.data()) + 1);
      break;
    }
  }
  if (flags & GZIP_HCRC) in.Skip(2);
  std::vector<uint8_t> plain(head.begin(), head.begin() + GZIP_HEADER);
  plain[3] = 0;
  plain.resize(GZIP_HEADER + SNIFF_BYTES);
  plain.resize(GZIP_HEADER + in.Read(plain.data() + GZIP_HEADER, SNIFF_BYTES));
  return plain;
}

}  // namespace decoders
