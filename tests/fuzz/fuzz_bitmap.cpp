// Fuzz target: BMP parsing on any bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/byte_reader.h"
#include "bitmap/bitmap_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> file(data, size);
  auto frame = ParseBitmap(file);
  if (!frame) return 0;
  // An accepted file holds its whole pixel array, and each bit is its pixel's blue test.
  ByteReader in(file);
  const uint32_t offBits = in.U32(BMP_OFF_BITS_OFFSET);
  if (!in.ok() || !in.Contains(offBits, PREVIEW_BYTES)) std::abort();
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x)
      if (FramePixel(*frame, x, y) != (data[offBits + PreviewOffset(x, y)] >= BLUE_THRESHOLD))
        std::abort();
  return 0;
}
