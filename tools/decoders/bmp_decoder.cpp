// BMP by bitmap/'s strict decoder.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "bitmap/bmp_decode.h"
#include "tools/decoders/decode_common.h"
#include "tools/decoders/decoders.h"

namespace decoders {
namespace {}  // namespace

Result<size_t> DecodeBmp(std::span<const uint8_t> file, const PictureSink& sink,
                         const DecodeHints& hints) {
  const auto layout = ReadBmpLayout(file);
  if (!layout) return Refuse("a BMP this tool cannot read: " + layout.reason());
  if (auto allowed = SizeAllowed(static_cast<uint64_t>(layout->width),
                                 static_cast<uint64_t>(layout->height), file.size(), hints);
      !allowed)
    return allowed.refusal();
  PictureShrinker shrinker(PlanShrink(layout->width, layout->height, hints.convert));
  if (auto rows =
          DecodeBmpRows(file, *layout, [&](int y, const uint8_t* row) { shrinker.AddRow(y, row); });
      !rows)
    return Refuse("a BMP this tool cannot read: " + rows.reason());
  if (auto taken = sink(shrinker.Finish()); !taken) return taken.refusal();
  return size_t{1};
}

}  // namespace decoders
