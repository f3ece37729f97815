// PNG, JPEG (turned upright by its EXIF orientation, read here), TIFF, and WebP, HEIC and AVIF
// where the system has their codecs, by Windows' own imaging component (WIC). The file is handed to
// it as a stream read in parts from the source, and its pixels are taken in bands of rows into the
// core's shrinker.
#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "decode/decode_common.h"
#include "decode/decoders.h"

namespace decoders {
namespace {

// A COM pointer released on every way out.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_) p_->Release();
  }
  T** Put() { return &p_; }
  T* operator->() const { return p_; }
  T* Get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// The picture's source as the read-only stream WIC asks for. It lives on the decoding's
// stack and outlives every object WIC makes of it, so its count of references only counts.
class SourceStream final : public IStream {
 public:
  explicit SourceStream(ByteSource& source) : source_(source) {}
  const std::optional<Refusal>& Fault() const { return fault_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ISequentialStream) ||
        IsEqualIID(id, IID_IStream)) {
      *out = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs_); }

  HRESULT STDMETHODCALLTYPE Read(void* out, ULONG size, ULONG* read) override {
    ULONG done = 0;
    if (at_ < source_.Size() && size > 0) {
      auto got = source_.ReadAt(at_, static_cast<uint8_t*>(out), size);
      if (!got) {
        fault_ = got.refusal();
        if (read) *read = 0;
        return STG_E_READFAULT;
      }
      done = static_cast<ULONG>(*got);
      at_ += done;
    }
    if (read) *read = done;
    return done == size ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override {
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
    int64_t base = 0;
    if (origin == STREAM_SEEK_CUR)
      base = static_cast<int64_t>(at_);
    else if (origin == STREAM_SEEK_END)
      base = static_cast<int64_t>(source_.Size());
    else if (origin != STREAM_SEEK_SET)
      return STG_E_INVALIDFUNCTION;
    const int64_t to = base + move.QuadPart;
    if (to < 0) return STG_E_INVALIDFUNCTION;
    at_ = static_cast<uint64_t>(to);
    if (now) now->QuadPart = at_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = source_.Size();
    stat->grfMode = STGM_READ;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  ByteSource& source_;
  uint64_t at_ = 0;
  long refs_ = 1;
  std::optional<Refusal> fault_;
};

// COM for this thread, and the imaging factory, made once for the process.
IWICImagingFactory* Factory() {
  static IWICImagingFactory* factory = [] {
    IWICImagingFactory* made = nullptr;
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(com) && com != RPC_E_CHANGED_MODE) return made;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&made))))
      made = nullptr;
    return made;
  }();
  return factory;
}

std::string Hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// The system decoders' formats, as a refusal names them, and the extension that brings a
// codec the system lacks.
struct WicFormat {
  const char* name;     // "damaged PNG: ..."
  const char* article;  // "a WebP picture"
  const char* codec;    // where Windows lacks its decoder; nullptr when it always has one
};
constexpr WicFormat PNG_FORMAT{"PNG", "a PNG", nullptr};
constexpr WicFormat JPEG_FORMAT{"JPEG", "a JPEG", nullptr};
constexpr WicFormat TIFF_FORMAT{"TIFF", "a TIFF", nullptr};
constexpr WicFormat WEBP_FORMAT{"WebP", "a WebP", "Microsoft's WebP Image Extensions"};
constexpr WicFormat HEIF_FORMAT{"HEIF", "a HEIC or AVIF",
                                "Microsoft's HEIF Image Extensions (HEIC) or AV1 Video Extension "
                                "(AVIF)"};

// The formats of sixteen bits a channel, read as they are stored: gray; red, green and blue;
// and those with alpha. channels is 0 for every other format.
struct WideFormat {
  int channels;
};
WideFormat WideFormatOf(const WICPixelFormatGUID& format) {
  if (IsEqualGUID(format, GUID_WICPixelFormat16bppGray)) return {1};
  if (IsEqualGUID(format, GUID_WICPixelFormat48bppRGB)) return {3};
  if (IsEqualGUID(format, GUID_WICPixelFormat64bppRGBA)) return {4};
  return {0};
}

// Sixteen bits to eight, rounded as libpng's png_set_scale_16 does it.
uint8_t EightOf(unsigned v) { return static_cast<uint8_t>((v * 255 + 32895) >> 16); }

// The first APP1 block of a JPEG that is EXIF's ("Exif\0\0" and a TIFF header), as libjpeg
// gives it to the Linux build: the markers are read from the start to the first scan, within
// what a decoder may read of metadata. Empty when there is none.
std::vector<uint8_t> JpegExifBlock(ByteSource& file) {
  constexpr uint8_t APP1 = 0xE1, START_OF_SCAN = 0xDA;
  SourceReader in(file, 4096);
  in.Skip(2);  // the start of the image
  while (in.Position() < METADATA_BUDGET) {
    uint8_t marker[2];
    if (in.Read(marker, 1) != 1) return {};
    if (marker[0] != 0xFF) return {};
    do {
      if (in.Read(marker + 1, 1) != 1) return {};
    } while (marker[1] == 0xFF);  // fill bytes
    if (marker[1] == START_OF_SCAN || marker[1] == 0xD9) return {};
    if (marker[1] == 0x01 || (marker[1] >= 0xD0 && marker[1] <= 0xD7)) continue;  // no length
    uint8_t size[2];
    if (in.Read(size, 2) != 2) return {};
    const size_t length = static_cast<size_t>(size[0] << 8 | size[1]);
    if (length < 2) return {};
    if (marker[1] != APP1) {
      in.Skip(length - 2);
      continue;
    }
    std::vector<uint8_t> block(length - 2);
    if (in.Read(block.data(), block.size()) != block.size()) return {};
    if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) return block;
  }
  return {};
}

}  // namespace

// The orientation in an EXIF block (decode_common.h): tag 274 of its first IFD, a SHORT.
// Linux's build reads it with libexif, which has no Windows build here.
int OrientationOf(const uint8_t* block, size_t size) {
  constexpr size_t TIFF_AT = 6, ENTRY = 12;
  constexpr unsigned ORIENTATION_TAG = 0x0112, SHORT = 3;
  if (size < TIFF_AT + 8) return 0;
  const uint8_t* tiff = block + TIFF_AT;
  const size_t tiffSize = size - TIFF_AT;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 0;
  auto u16 = [&](size_t at) -> unsigned {
    return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
  };
  auto u32 = [&](size_t at) -> uint64_t {
    return little ? u16(at) | uint64_t{u16(at + 2)} << 16 : uint64_t{u16(at)} << 16 | u16(at + 2);
  };
  if (u16(2) != 42) return 0;
  const uint64_t ifd = u32(4);
  if (ifd + 2 > tiffSize) return 0;
  const unsigned count = u16(static_cast<size_t>(ifd));
  for (unsigned i = 0; i < count; ++i) {
    const uint64_t at = ifd + 2 + uint64_t{i} * ENTRY;
    if (at + ENTRY > tiffSize) return 0;
    const size_t e = static_cast<size_t>(at);
    if (u16(e) != ORIENTATION_TAG) continue;
    if (u16(e + 2) != SHORT || u32(e + 4) < 1) return 0;
    const unsigned o = u16(e + 8);
    return o >= 1 && o <= 8 ? static_cast<int>(o) : 0;
  }
  return 0;
}

namespace {

// The orientation a JPEG's EXIF block gives, 1 to 8; 0 when it gives none.
int JpegOrientation(ByteSource& file) {
  const std::vector<uint8_t> block = JpegExifBlock(file);
  return block.empty() ? 0 : OrientationOf(block.data(), block.size());
}

Result<size_t> DecodeWithWic(ByteSource& file, const PictureSink& sink, const DecodeHints& hints,
                             const WicFormat& format, bool upright) {
  IWICImagingFactory* factory = Factory();
  if (!factory)
    return Refuse(std::string(format.article) +
                  " picture, and the system's imaging component (WIC) cannot be started: "
                  "export it as BMP or GIF");
  SourceStream stream(file);
  Com<IWICBitmapDecoder> decoder;
  HRESULT hr = factory->CreateDecoderFromStream(&stream, nullptr, WICDecodeMetadataCacheOnDemand,
                                                decoder.Put());
  if (stream.Fault()) return *stream.Fault();
  if (hr == WINCODEC_ERR_COMPONENTNOTFOUND && format.codec)
    return Refuse(std::string(format.article) +
                  " picture, and this Windows has no decoder for it (" + format.codec +
                  " add one): export it as PNG");
  const std::string damaged = std::string("damaged ") + format.name + ": ";
  if (FAILED(hr)) return Refuse(damaged + "the system's decoder cannot read it (" + Hex(hr) + ")");
  Com<IWICBitmapFrameDecode> frame;
  UINT width = 0, height = 0;
  hr = decoder->GetFrame(0, frame.Put());
  if (SUCCEEDED(hr)) hr = frame->GetSize(&width, &height);
  if (stream.Fault()) return *stream.Fault();
  if (FAILED(hr)) return Refuse(damaged + "the system's decoder cannot read it (" + Hex(hr) + ")");
  if (auto allowed = SizeAllowed(width, height, file.Size(), hints); !allowed)
    return allowed.refusal();
  const int o = upright ? JpegOrientation(file) : 0;
  // Sixteen bits a channel are read as they are and taken to eight as libpng does on Linux
  // (rounded, not cut), so that a PNG gives the same frame on both; anything else is
  // converted by WIC to eight bits a channel, straight (not premultiplied) alpha.
  WICPixelFormatGUID stored{};
  frame->GetPixelFormat(&stored);
  const WideFormat wide = WideFormatOf(stored);
  Com<IWICFormatConverter> converter;
  IWICBitmapSource* pixels = frame.Get();
  if (wide.channels == 0) {
    hr = factory->CreateFormatConverter(converter.Put());
    if (SUCCEEDED(hr))
      hr = converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                 nullptr, 0.0, WICBitmapPaletteTypeCustom);
    if (FAILED(hr)) return Refuse(damaged + "its pixels cannot be converted (" + Hex(hr) + ")");
    pixels = converter.Get();
  }
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  const bool swap = o >= 5;
  PictureShrinker shrinker(PlanShrink(swap ? h : w, swap ? w : h, hints.convert));
  // Bands of rows of about a megabyte: the picture is never held whole here.
  const size_t bytesPerPixel = wide.channels ? 2 * static_cast<size_t>(wide.channels) : 4;
  const size_t stride = static_cast<size_t>(width) * bytesPerPixel;
  const UINT band = static_cast<UINT>(std::clamp<size_t>((size_t{1} << 20) / stride, 1, height));
  std::vector<uint8_t> rows(stride * band);
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * 4);
  for (UINT top = 0; top < height; top += band) {
    const UINT n = std::min(band, height - top);
    const WICRect part{0, static_cast<INT>(top), static_cast<INT>(width), static_cast<INT>(n)};
    hr = pixels->CopyPixels(&part, static_cast<UINT>(stride), static_cast<UINT>(stride * n),
                            rows.data());
    if (stream.Fault()) return *stream.Fault();
    if (FAILED(hr)) return Refuse(damaged + "the system's decoder stopped (" + Hex(hr) + ")");
    for (UINT r = 0; r < n; ++r) {
      const uint8_t* row = rows.data() + stride * r;
      for (size_t x = 0; x < width; ++x) {
        uint8_t* to = &rgba[x * 4];
        if (wide.channels == 0) {
          const uint8_t* from = row + x * 4;  // B, G, R, A
          to[0] = from[2], to[1] = from[1], to[2] = from[0], to[3] = from[3];
          continue;
        }
        const uint8_t* from = row + x * bytesPerPixel;
        auto channel = [&](int c) { return EightOf(from[2 * c] | from[2 * c + 1] << 8); };
        if (wide.channels == 1) {
          to[0] = to[1] = to[2] = channel(0);
          to[3] = 0xFF;
        } else {
          to[0] = channel(0), to[1] = channel(1), to[2] = channel(2);
          to[3] = wide.channels == 4 ? channel(3) : 0xFF;
        }
      }
      const UprightRow at = Upright(o, w, h, static_cast<int>(top + r));
      shrinker.Add(at.x, at.y, at.dx, at.dy, w, rgba.data());
    }
  }
  if (auto taken = sink(shrinker.Finish()); !taken) return taken.refusal();
  return size_t{1};
}

}  // namespace

Result<size_t> DecodePng(ByteSource& source, const PictureSink& sink, const DecodeHints& hints) {
  return DecodeWithWic(source, sink, hints, PNG_FORMAT, false);
}

Result<size_t> DecodeJpeg(ByteSource& source, const PictureSink& sink, const DecodeHints& hints) {
  return DecodeWithWic(source, sink, hints, JPEG_FORMAT, true);
}

Result<size_t> DecodeTiff(ByteSource& source, const PictureSink& sink, const DecodeHints& hints) {
  return DecodeWithWic(source, sink, hints, TIFF_FORMAT, false);
}

Result<size_t> DecodeWebp(ByteSource& source, const PictureSink& sink, const DecodeHints& hints) {
  return DecodeWithWic(source, sink, hints, WEBP_FORMAT, false);
}

Result<size_t> DecodeHeif(ByteSource& source, const PictureSink& sink, const DecodeHints& hints) {
  return DecodeWithWic(source, sink, hints, HEIF_FORMAT, false);
}

}  // namespace decoders
