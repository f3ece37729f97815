// Any Windows or OS/2 BMP to RGBA, strictly: 1, 2, 4 and 8 bits with a palette, 16 and 32
// bits with or without bit fields, 24 bits, RLE4 and RLE8, bottom-up and top-down rows, and
// the OS/2 core header. Every byte read is one the file holds; nothing is made up. The file
// is read as a stream and never held whole. (The dialog's own rule for an exact 64 x 48,
// 24-bit BMP is ParseBitmap's, apart from this.)
#pragma once

#include <cstdint>

#include "base/result.h"
#include "decode/byte_source.h"
#include "picture/picture_stream.h"

// Decodes the BMP into `sink`, shrunk as `hints` say: its one frame, or a refusal (a BMP
// this tool cannot read, with why: not a BMP, a kind of BMP this tool does not read, a colour
// table with no room for its colours, a file cut short with how many rows are missing; too
// large; the source's fault or the sink's own). The rows go to the shrinker as the file
// holds them (bottom-up ones from the bottom); a palette index past the palette is black,
// and a pixel that run-length data skips (a delta, an early end of line) transparent.
Result<size_t> DecodeBmp(ByteSource& file, const PictureSink& sink, const DecodeHints& hints = {});
