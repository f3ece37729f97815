// What every decoding may spend, whatever the file says: the decoders' limits, in one place,
// with those the core's GIF decoder shares (DECODE_MEMORY_BUDGET, ANIMATION_PIXEL_BUDGET:
// picture/picture_stream.h).
#pragma once

#include <cstdint>

#include "picture/picture_stream.h"

// The coefficients a progressive JPEG is held as, which a 24-megapixel photo's fill (or a
// 12-megapixel one's at full colour resolution).
inline constexpr uint64_t JPEG_COEFFICIENT_BUDGET = uint64_t{80} << 20;
// And more for a file whose coded scans are large, as a real photo's are: each coded byte
// allows this many bytes of coefficients (a 5120 x 2880 wallpaper at full colour resolution,
// 85 MB of them, is some 2 MB of scans; a 50-megapixel progressive photo, 150 MB, some
// 10 MB), up to the most any picture this tool reads needs.
inline constexpr uint64_t JPEG_COEFFICIENTS_PER_CODED_BYTE = 16;
inline constexpr uint64_t JPEG_COEFFICIENT_BUDGET_MAX = uint64_t{512} << 20;
// Scans of one JPEG: 882 legal scans of a progressive 16384-pixel square took a minute.
inline constexpr unsigned JPEG_MAX_SCANS = 500;
// And scans times pixels: 500 scans of a 6400-pixel square took 5 s; a real photo has some
// 10 scans, a 50-megapixel one 170 at most under this.
inline constexpr uint64_t JPEG_SCAN_PIXEL_BUDGET = uint64_t{1} << 33;
// What a decoder may unpack of a file's metadata (EXIF, for its orientation), in all: what
// passes it is passed over, not read. Text and colour profiles are never unpacked.
inline constexpr uint64_t METADATA_BUDGET = uint64_t{1} << 20;
// A HEIF picture (HEIC, AVIF): the items it may have (a grid's tiles are items each; a
// 48-megapixel phone photo has some 200), what one of its headers may take, and what its
// decoding may take, in tenths of a byte a pixel as libheif 1.15 spends them (a grid composed
// into planes of red, green and blue; a picture coded whole held by its codec besides): a
// budget that grows with the file's size, as a real photo's does (a 12-megapixel picture
// coded whole needs 88 MB). A grid decoded a tile at a time counts its tiles at once only.
inline constexpr uint64_t HEIF_MAX_ITEMS = 512;
inline constexpr uint64_t HEIF_HEADER_BUDGET = uint64_t{1} << 20;
inline constexpr uint64_t HEIF_GRID_BYTES_PER_PIXEL = 32;
inline constexpr uint64_t HEIF_WHOLE_BYTES_PER_PIXEL = 73;
inline constexpr uint64_t HEIF_DECODE_BUDGET = uint64_t{88} << 20;
inline constexpr uint64_t HEIF_DECODE_PER_FILE_BYTE = 16;
inline constexpr uint64_t HEIF_DECODE_BUDGET_MAX = uint64_t{512} << 20;
// A grid decoded a tile at a time: what one tile's coded data may be (it is read into memory
// to be handed to libheif alone; a phone's 512-pixel tile is some 300 KB at most), and how many
// tiles are decoded at once, each by its own libheif.
inline constexpr uint64_t HEIF_TILE_CODED_BUDGET = uint64_t{8} << 20;
inline constexpr unsigned HEIF_TILE_THREADS = 4;
// And how large a grid is decoded, for its time: libheif decodes some 20 megapixels a second
// on two cores, and can decode none of it smaller. At most 64 megapixels (a 48- or
// 50-megapixel phone photo), and as many as the budget above would allow it decoded whole, so
// a larger photo in a file of its size is taken as it always was.
inline constexpr uint64_t HEIF_GRID_PIXELS = uint64_t{64} << 20;
// A still WebP: what libwebp holds whole of a lossless one (4 bytes a pixel) or of a lossy
// one's alpha (1), the coded picture read into memory for it, the rows decoded at once, and
// the size up to which bands decode it in time (each band decodes the rows above it again);
// a larger lossy one is shrunk by libwebp's own scaler as it decodes.
inline constexpr uint64_t WEBP_HELD_BUDGET = uint64_t{64} << 20;
inline constexpr uint64_t WEBP_CODED_BUDGET = uint64_t{32} << 20;
inline constexpr uint64_t WEBP_BAND_BUDGET = uint64_t{32} << 20;
inline constexpr uint64_t WEBP_LINEAR_MAX_PIXELS = uint64_t{64} << 20;
// A lossy WebP's alpha, as libwebp holds it: its plane, and 32-bit pixels of it unpacked (or
// its stored copy and the unfiltering's).
inline constexpr uint64_t WEBP_ALPHA_BYTES_PER_PIXEL = 5;
// An animated WebP: what libwebp holds of it, the frames' coded data read into memory and,
// for each pixel of its canvas, the canvas and the one before it (4 bytes each) and a
// frame's own decoding (as a still's, at most 5).
inline constexpr uint64_t WEBP_ANIMATION_BUDGET = uint64_t{80} << 20;
inline constexpr uint64_t WEBP_ANIMATION_BYTES_PER_PIXEL = 13;
// The chunks of a WebP, and the boxes of one level of a HEIF file, walked to find what the
// decoding needs: more are not read.
inline constexpr unsigned WEBP_MAX_CHUNKS = 4096;
inline constexpr unsigned HEIF_MAX_BOXES = 4096;
