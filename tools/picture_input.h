// Picture files given to the core's pipeline by the command line: each opened for reading
// only and read as a stream, decoded at the edge (decode/picture_decode.h).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "picture/picture_pipeline.h"
#include "platform/file_io.h"

class PictureFile final : public PictureInput {
 public:
  // The file opened; a file that cannot be refuses every read, saying why.
  explicit PictureFile(const std::string& path);
  Result<std::vector<uint8_t>> Head(size_t size) override;
  Result<std::vector<uint8_t>> Whole() override;
  // Decoded as a stream; refused when the file changed while it was read.
  Result<size_t> Decode(const PictureSink& sink, const DecodeHints& hints) override;

 private:
  std::optional<platform::ReadOnlyFile> file_;
  Refusal unopened_;
};

// The frames of picture files for `slots` pictures, as FramesOfPictures gives them.
PictureFrames FramesOfPictureFiles(std::span<const std::string> paths,
                                   const PictureRequest& request, size_t slots,
                                   const OptionSpelling& spell);
