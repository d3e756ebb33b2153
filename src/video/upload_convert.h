// Image data as the drivers' surfaces take it: 32-bit texels 0xAARRGGBB from 8-bit palette images
// (with an alpha plane or a transparent index), from 32-bit images (with or without a transparent
// colour) and from planar YV12 video frames. Shared by every driver that keeps 32-bit surfaces.
#pragma once

#include "base/types.h"

namespace video {

// cols x rows pixels of an 8- or 32-bit image (rows `row_length` pixels apart; the alpha plane,
// when given, `width` bytes a row) into `dst` (rows `dst_pitch` words apart). `key` kNoKey: none.
void image_to_words(const u8* pixels, i32 bpp, i32 width, i32 cols, i32 rows, i32 row_length, u32 key,
                    const u32* palette, const u8* alpha, u32* dst, i32 dst_pitch);

// A planar YV12 frame of width x height (Y plane, then V and U at half size each way) into opaque
// words, one chroma sample per 2 x 2 block, in 16.16 fixed point with the BT.601 factors; only the
// top-left cols x rows pixels are written.
void yv12_to_words(const u8* pixels, i32 width, i32 height, i32 cols, i32 rows, u32* dst, i32 dst_pitch);
// One pixel of luma and the two chroma samples as an opaque word, with the factors above.
u32 yuv_to_word(u8 luma, u8 cb, u8 cr);

}  // namespace video

namespace video {

struct DC;
// A glyph sheet (a system-memory DC of 1, 8, 16, 24 or 32 bits) as coverage words: 0xFFFFFFFF for
// every non-zero pixel (32-bit pixels without their top byte), 0 elsewhere; `dst` has rows of
// `dst_pitch` words. False when the sheet's pixels are not in guest memory.
bool glyph_sheet_to_words(const DC* sheet, u32* dst, i32 dst_pitch);

}  // namespace video
