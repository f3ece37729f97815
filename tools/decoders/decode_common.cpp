// What the decoders share.
#include "tools/decoders/decode_common.h"

#include <libexif/exif-data.h>

#include <cstring>

namespace decoders {

// Helpers for recognising a file by its first bytes and for turning its picture upright:
// OrientationOf gives the number that Upright turns into a row's start and step.
bool StartsWith(std::span<const uint8_t> file, const char* magic, size_t at) {
  const size_t n = std::strlen(magic);
  return file.size() >= at + n && std::memcmp(file.data() + at, magic, n) == 0;
}

int OrientationOf(const uint8_t* block, size_t size) {
  ExifData* data = exif_data_new_from_data(block, static_cast<unsigned>(size));
  if (!data) return 0;
  int orientation = 0;
  // Format, count and size are checked first because exif_get_short reads two bytes at e->data.
  if (ExifEntry* e = exif_data_get_entry(data, EXIF_TAG_ORIENTATION);
      e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->size >= 2)
    orientation = exif_get_short(e->data, exif_data_get_byte_order(data));
  exif_data_unref(data);
  return orientation >= 1 && orientation <= 8 ? orientation : 0;
}

// For 5 to 8 the upright picture is h wide and w high. With o 6, w 4 and h 3, row 0 starts at x 2,
// y 0 and runs down: the right-hand column.
UprightRow Upright(int o, int w, int h, int row) {
  switch (o) {
    case 2:
      return {w - 1, row, -1, 0};
    case 3:
      return {w - 1, h - 1 - row, -1, 0};
    case 4:
      return {0, h - 1 - row, 1, 0};
    case 5:
      return {row, 0, 0, 1};
    case 6:
      return {h - 1 - row, 0, 0, 1};
    case 7:
      return {h - 1 - row, w - 1, 0, -1};
    case 8:
      return {row, w - 1, 0, -1};
    default:
      return {0, row, 1, 0};
  }
}

}  // namespace decoders
