// BMP by bitmap/'s strict decoder, its rows read from the file as they are decoded.
#include <optional>

#include "bitmap/bmp_decode.h"
#include "tools/decoders/decode_common.h"
#include "tools/decoders/decoders.h"

namespace decoders {

// One callback over the file serves both the layout and the rows, and each decoded row goes
// straight to a shrinker, whose result reaches the sink as the BMP's single picture. The size is
// checked between the two, before the shrinker is made.
Result<size_t> DecodeBmp(PictureSource& file, const PictureSink& sink, const DecodeHints& hints) {
  std::optional<Refusal> fault;
  const BmpBytes bytes = [&](uint64_t offset, uint8_t* out, size_t size) -> size_t {
    auto got = file.ReadAt(offset, out, size);
    if (!got) {
      fault = got.refusal();
      return 0;
    }
    return *got;
  };
  const auto layout = ReadBmpLayout(bytes, file.Size());
  // Checked before the layout's own result: the callback reports a failed read as 0 bytes, and the
  // refusal would otherwise blame the picture.
  if (fault) return *fault;
  if (!layout) return Refuse("a BMP this tool cannot read: " + layout.reason());
  if (auto allowed = SizeAllowed(static_cast<uint64_t>(layout->width),
                                 static_cast<uint64_t>(layout->height), file.Size(), hints);
      !allowed)
    return allowed.refusal();
  PictureShrinker shrinker(PlanShrink(layout->width, layout->height, hints.convert));
  auto rows = DecodeBmpRows(bytes, file.Size(), *layout,
                            [&](int y, const uint8_t* row) { shrinker.AddRow(y, row); });
  if (fault) return *fault;
  if (!rows) return Refuse("a BMP this tool cannot read: " + rows.reason());
  if (auto taken = sink(shrinker.Finish()); !taken) return taken.refusal();
  return size_t{1};
}

}  // namespace decoders
