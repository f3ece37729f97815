// GIF by the core's own decoder (picture/gif_decode.h), the page's too, reading the file as a
// stream.
#include "picture/gif_decode.h"
#include "tools/decoders/decoders.h"

namespace decoders {
namespace {

// The file, read in parts as the decoder takes it.
class ReaderStream final : public ByteStream {
 public:
  explicit ReaderStream(SourceReader& reader) : reader_(reader) {}
  uint64_t Size() const override { return reader_.Size(); }
  size_t Read(uint8_t* out, size_t size) override { return reader_.Read(out, size); }

 private:
  SourceReader& reader_;
};

}  // namespace

Result<size_t> DecodeGif(PictureSource& file, const PictureSink& sink, const DecodeHints& hints) {
  SourceReader reader(file);
  ReaderStream stream(reader);
  auto decoded = ::DecodeGif(stream, sink, hints);
  // A file that could not be read is refused for that, not for the end it seemed to have.
  if (!decoded && reader.Fault()) return Refuse("damaged GIF: " + reader.Fault()->reason);
  return decoded;
}

}  // namespace decoders
