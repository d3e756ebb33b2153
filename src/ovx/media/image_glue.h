// Still images: the JPEG and PNG decoder pairs (an info call that reads the size without decoding,
// a decode call that fills a DC the loader made to that size) and the small bitmap, a bare pixel
// buffer whose first fields read like a DC's.
//
// The data is outside input. libjpeg and libpng run behind C islands (jpeg_island.c, png_island.c)
// whose error exits come back as failures; an image is checked against the DC it goes into and
// against a memory bound before anything is allocated for it.
#pragma once

#include <span>
#include <string>

#include "base/types.h"
#include "video/driver.h"

namespace ovx::media {

using video::DC;

// The largest still the decoders take (pixels), whatever the destination.
inline constexpr long kMaxImagePixels = 4096L * 4096L;

// Decoder kinds of the resource loader that these pairs serve.
inline constexpr int kImagePng = 3;
inline constexpr int kImageJpeg = 4;

struct ImageHeader {
  int width = 0;
  int height = 0;
  int bits_per_pixel = 0;  // what the info call reports: JPEG 24; PNG 8, 16, 24 or 32 by colour type
};

// Size and depth of a PNG (kind 3) or JPEG (kind 4) image. False, with a reason, for data that is not
// such an image or whose size is outside the bound.
bool image_header(int kind, std::span<const u8> data, ImageHeader& header, std::string* error = nullptr);

// Decodes the image into blue, green, red, alpha bytes (the layout of a 32-bit DC and of 0xAARRGGBB
// words), rows `pitch` bytes apart; width and height must be the header's. JPEG images are opaque;
// a PNG has alpha only from an alpha channel. False, with a reason, when the data is damaged.
bool image_decode_bgra(int kind, std::span<const u8> data, u8* out, size_t pitch, int width, int height,
                       std::string* error = nullptr);

// ---- The decoder pairs the image loader calls --------------------------------------------------

// {0, 0, width, height} and 24 whatever the image holds; the rectangle is all zeros when the data is
// not a JPEG image.
i32 jpeg_image_info(const u8* data, u32 size, i32 rect[4]);
// 0 when the DC holds the image, 1 when the data is damaged or does not fit the DC (the DC is then
// left as it was). A DC of pixel format 'YUV' receives the stored Y, Cb, Cr samples unconverted.
i32 jpeg_image_decode(DC* dc, const u8* data, u32 size);

// Offset of the data of the first IHDR or PLTE chunk (the only types it finds) and its length, or
// -1: at IEND, at a chunk that reaches past `size`, or for another wanted type.
i32 png_find_chunk(const u8* data, u32 size, u32 wanted, u32* length);
// Bits per pixel by the colour type (0 and 3: 8, 2: 24, 4: 16, 6: 32) and {0, 0, width, height};
// -1 for data that is not a PNG image or has no IHDR before IEND.
i32 png_image_info(const u8* data, u32 size, i32 rect[4]);
// 0 when the DC holds the image; -1 for data that is not PNG, a bad DC, an interlaced or damaged
// image, or one larger than the DC.
i32 png_image_decode(DC* dc, const u8* data, u32 size);

// ---- Writing decoded pixels into a DC (checked row by row by the kernel) --------------------------

// Blue, green, red, alpha rows of width x 4 bytes into a DC of any depth; false when the DC refuses.
bool dc_put_bgra(DC* dc, const u8* bgra, int width, int height);
// Three bytes a pixel, rows packed, into a DC of a pixel format ('YUV'), which takes them unconverted.
bool dc_put_packed(DC* dc, const u8* packed, int width, int height);

// ---- Small bitmaps --------------------------------------------------------------------------------

inline constexpr u32 kSmallBitmapMagic = video::kDcMagic + 1;  // no DC call accepts it

struct SmallBitmap {
  u32 magic;
  guest::GuestPtr<u8> pixels;
  i32 bpp;
  u32 format;
  i32 width;
  i32 height;
  i32 pitch;  // pixels per row: the width
};
static_assert(sizeof(SmallBitmap) == 28);
static_assert(offsetof(SmallBitmap, pixels) == offsetof(DC, pixels) && offsetof(SmallBitmap, bpp) == offsetof(DC, bpp) &&
              offsetof(SmallBitmap, width) == offsetof(DC, width) && offsetof(SmallBitmap, pitch) == offsetof(DC, pitch));

// One OVX-heap block holding the header and the pixels (not cleared); null for a size outside the
// bound or an exhausted heap.
SmallBitmap* smallbmp_create(i32 width, i32 height, i32 bpp, u32 format);
// 1, or -1 for null or a wrong magic.
i32 smallbmp_delete(SmallBitmap* bitmap);

}  // namespace ovx::media
