// Picture files given to the core's pipeline.
#include "tools/picture_input.h"

#include <algorithm>
#include <memory>

#include "decode/picture_decode.h"

namespace {

// The open file as the decoders' byte source, read in parts as they ask.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(platform::ReadOnlyFile& file) : file_(file) {}
  uint64_t Size() const override { return file_.Size(); }
  Result<size_t> ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override {
    return file_.ReadAt(offset, buffer, size);
  }

 private:
  platform::ReadOnlyFile& file_;
};

// A file of the dialog's exact kind is small (64 x 48 at 24 bits); one that only says so in
// its header and is far larger is still read whole, to the limit it always had.
constexpr uint64_t PICTURE_MAX_FILE_SIZE = uint64_t{256} << 20;

}  // namespace

PictureFile::PictureFile(const std::string& path) {
  auto file = platform::ReadOnlyFile::Open(path);
  if (file)
    file_.emplace(std::move(*file));
  else
    unopened_ = file.refusal();
}

Result<std::vector<uint8_t>> PictureFile::Head(size_t size) {
  if (!file_) return unopened_;
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(file_->Size(), size)));
  if (auto read = file_->ReadAt(0, head.data(), head.size()); !read) return read.refusal();
  return head;
}

Result<std::vector<uint8_t>> PictureFile::Whole() {
  if (!file_) return unopened_;
  if (file_->Size() > PICTURE_MAX_FILE_SIZE)
    return Refuse("too large: " + std::to_string(file_->Size()) + " bytes");
  std::vector<uint8_t> bytes(static_cast<size_t>(file_->Size()));
  if (auto read = file_->ReadAll(bytes.data(), bytes.size()); !read) return read.refusal();
  return bytes;
}

Result<size_t> PictureFile::Decode(const PictureSink& sink, const DecodeHints& hints) {
  if (!file_) return unopened_;
  FileSource source(*file_);
  auto decoded = DecodePicture(source, sink, hints);
  if (!decoded) return decoded.refusal();
  if (auto same = file_->Unchanged(); !same) return same.refusal();
  return decoded;
}

PictureFrames FramesOfPictureFiles(std::span<const std::string> paths,
                                   const PictureRequest& request, size_t slots,
                                   const OptionSpelling& spell) {
  std::vector<std::unique_ptr<PictureFile>> files;
  std::vector<PictureInput*> inputs;
  for (const std::string& path : paths) {
    files.push_back(std::make_unique<PictureFile>(path));
    inputs.push_back(files.back().get());
  }
  return FramesOfPictures(inputs, request, slots, spell);
}
