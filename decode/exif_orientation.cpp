// The EXIF orientation of a JPEG or WebP, read by libexif.
#include <libexif/exif-data.h>

#include "decode/decode_common.h"

namespace decoders {

int OrientationOf(const uint8_t* block, size_t size) {
  ExifData* data = exif_data_new_from_data(block, static_cast<unsigned>(size));
  if (!data) return 0;
  int orientation = 0;
  if (ExifEntry* e = exif_data_get_entry(data, EXIF_TAG_ORIENTATION);
      e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->size >= 2)
    orientation = exif_get_short(e->data, exif_data_get_byte_order(data));
  exif_data_unref(data);
  return orientation >= 1 && orientation <= 8 ? orientation : 0;
}

}  // namespace decoders
