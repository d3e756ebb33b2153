/*
 * Turns source pictures into rows of 32-bit words, with alpha in the top byte. The converters keep
 * no state and allocate nothing: the caller owns the destination, whose pitch counts words. Only
 * the glyph converter checks its source memory; the others rely on the sizes passed in.
 */
#include "video/upload_convert.h"

#include <algorithm>
#include <cstring>

#include "base/guest_memory.h"
#include "video/driver.h"

namespace video {

void image_to_words(const u8* pixels, i32 bpp, i32 width, i32 cols, i32 rows, i32 row_length, u32 key,
                    const u32* palette, const u8* alpha, u32* dst, i32 dst_pitch) {
  bool keyed = key != kNoKey;
  for (i32 y = 0; y < rows; ++y) {
    u32* d = dst + size_t(y) * dst_pitch;
    for (i32 x = 0; x < cols; ++x) {
      size_t i = size_t(y) * row_length + x;
      u32 v;
      if (bpp == 8) {
        u32 c = palette ? palette[pixels[i]] & 0xffffff : 0;
        // An alpha plane overrides the colour key. Its rows are packed at width, while pixel rows
        // step by row_length.
        if (alpha) v = u32(alpha[size_t(y) * width + x]) << 24 | c;
        else v = keyed && pixels[i] == u8(key) ? 0 : c | 0xff000000u;
      } else {
        std::memcpy(&v, pixels + 4 * i, 4);
        // The key is compared with the whole word, top byte included. Without a key the source
        // alpha survives.
        if (keyed) v = v == key ? 0 : v | 0xff000000u;
      }
      d[x] = v;
    }
  }
}

void yv12_to_words(const u8* pixels, i32 width, i32 height, i32 cols, i32 rows, u32* dst, i32 dst_pitch) {
  const u8* yp = pixels;
  const u8* vp = yp + size_t(width) * height;
  const u8* up = vp + size_t(width / 2) * (height / 2);
  cols = std::min(cols, width);
  rows = std::min(rows, height);
  for (i32 y = 0; y < rows; ++y) {
    for (i32 x = 0; x < cols; ++x) {
      // The inner limit serves odd widths: at width 5 the chroma rows hold 2 samples, so x = 4
      // uses sample 1, not 2.
      size_t c = size_t(y / 2) * (width / 2) + std::min(x / 2, width / 2 - 1);
      dst[size_t(y) * dst_pitch + x] = yuv_to_word(yp[size_t(y) * width + x], up[c], vp[c]);
    }
  }
}

u32 yuv_to_word(u8 luma, u8 cb, u8 cr) {
  auto clamp = [](i32 c) { return u32(std::clamp(c, 0, 255)); };
  i32 y = luma, u = i32(cb) - 128, v = i32(cr) - 128;
  // Factors are scaled by 65536. Luma 100, cb 128, cr 228 gives red 240, green 29, blue 100:
  // 0xFFF01D64.
  u32 r = clamp(y + ((91894 * v) >> 16));
  u32 g = clamp(y - ((22649 * u) >> 16) - ((46802 * v) >> 16));
  u32 b = clamp(y + ((116064 * u) >> 16));
  return 0xff000000u | r << 16 | g << 8 | b;
}

}  // namespace video

namespace video {

bool glyph_sheet_to_words(const DC* sheet, u32* dst, i32 dst_pitch) {
  if (!sheet || !sheet->pixels.address || sheet->width < 0 || sheet->height < 0) return false;
  int bytes = sheet->bpp == 1 ? 0 : sheet->bpp / 8;
  u64 row = sheet->bpp == 1 ? u64(sheet->pitch) : u64(sheet->pitch) * bytes;
  // The pitch counts bytes at 1 bit, pixels otherwise: 20 one-bit pixels need a pitch of 3.
  if (sheet->bpp == 1 ? u64(sheet->pitch) * 8 < u64(sheet->width) : sheet->pitch < sheet->width) return false;
  u64 total = row * u64(sheet->height);
  if (total > 0xFFFFFFFFull || !guest::is_mapped(sheet->pixels.address, u32(total))) return false;
  const u8* sp = static_cast<const u8*>(guest::host_ptr(sheet->pixels.address));
  for (i32 y = 0; y < sheet->height; ++y) {
    const u8* r = sp + size_t(y) * row;
    for (i32 x = 0; x < sheet->width; ++x) {
      bool set = false;
      switch (sheet->bpp) {
        case 1: set = (r[x / 8] >> (7 - (x & 7))) & 1; break;
        case 8: set = r[x] != 0; break;
        case 16: set = (r[2 * x] | r[2 * x + 1]) != 0; break;
        case 24: set = (r[3 * x] | r[3 * x + 1] | r[3 * x + 2]) != 0; break;
        // The fourth byte is ignored, so alpha alone does not set a pixel.
        case 32: set = (r[4 * x] | r[4 * x + 1] | r[4 * x + 2]) != 0; break;
        default: break;
      }
      dst[size_t(y) * dst_pitch + x] = set ? 0xFFFFFFFFu : 0;
    }
  }
  return true;
}

}  // namespace video
