// Pixel formats: the 5-6-5 colour tables, the blend both blit paths share, and the conversion of
// pixel runs between the depths the library uses.
#include <array>
#include <cstring>

#include "ovx/kernel/video_private.h"

namespace ovx {
namespace {

// Built at compile time: each 5- or 6-bit channel value is stretched to 8 bits and already shifted
// to its place in 0x00RRGGBB, so unpack565 only has to OR three entries.
struct ColourTables {
  std::array<u32, 32> red{}, blue{};
  std::array<u32, 64> green{};
  constexpr ColourTables() {
    for (u32 i = 0; i < 32; ++i) {
      // Scaling by 255/31 makes the top value reach full brightness: 31 gives 255 and 16 gives
      // 131, where a plain shift by 3 would stop at 248.
      red[i] = (i * 255 / 31) << 16;
      blue[i] = i * 255 / 31;
    }
    for (u32 i = 0; i < 64; ++i) green[i] = (i * 255 / 63) << 8;
  }
};
constexpr ColourTables kTables;

// Turns a 1-5-5-5 pixel into 5-6-5: red and green move up one bit, the top bit falls off and the
// new low green bit is 0. 0x7fff becomes 0xffdf.
u16 widen1555(u16 p) { return u16(((p & 0xffe0) << 1) | (p & 0x1f)); }

// The copy through memcpy lets a pixel run start at any address, aligned or not.
inline u16 rd16(const u8* p) {
  u16 v;
  std::memcpy(&v, p, 2);
  return v;
}
inline u32 rd32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
inline u32 rd24(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16; }
inline void wr16(u8* p, u16 v) { std::memcpy(p, &v, 2); }
inline void wr32(u8* p, u32 v) { std::memcpy(p, &v, 4); }
inline void wr24(u8* p, u32 v) {
  p[0] = u8(v);
  p[1] = u8(v >> 8);
  p[2] = u8(v >> 16);
}

// One pixel without a key; false for a pair of depths that has no conversion.
inline bool convert_one(u8* d, i32 db, const u8* s, i32 sb, const u32* palette) {
  // The case label is source depth times 100 plus destination depth, so 816 means 8 bpp to 16 bpp.
  switch (sb * 100 + db) {
    case 1616: wr16(d, widen1555(rd16(s))); return true;
    case 2424: std::memcpy(d, s, 3); return true;
    case 3232: std::memcpy(d, s, 4); return true;
    case 808: *d = *s; return true;
    case 816:
      if (palette) wr16(d, pack565(palette[*s]));
      return true;
    case 824:
      if (palette) wr24(d, palette[*s]);
      return true;
    case 832:
      if (palette) wr32(d, palette[*s]);
      return true;
    case 1624: wr24(d, unpack565(widen1555(rd16(s)))); return true;
    case 1632: wr32(d, unpack565(widen1555(rd16(s))) | 0xff000000u); return true;
    case 2416: wr16(d, pack565(rd24(s))); return true;
    case 2432: wr32(d, rd24(s) | 0xff000000u); return true;
    case 3216: wr16(d, pack565(rd32(s))); return true;
    case 3224: wr24(d, rd32(s)); return true;
    default: return false;
  }
}

}  // namespace

// Keeps the top 5, 6 and 5 bits of each channel and ignores the top byte: 0xff8040 becomes 0xfc08.
u16 pack565(u32 c) { return u16(((c >> 8) & 0xf800) | ((c >> 5) & 0x07e0) | ((c >> 3) & 0x001f)); }

u32 unpack565(u16 p) { return kTables.red[(p >> 11) & 31] | kTables.green[(p >> 5) & 63] | kTables.blue[p & 31]; }

void _convertpixels(u8* dst, i32 db, const u8* src, i32 sb, i32 n, u32 key, const u32* palette) {
  if (!dst || !src || n <= 0) return;
  int dbytes = db / 8, sbytes = sb / 8;
  if (dbytes < 1 || sbytes < 1) return;
  if (key == video::kNoKey) {
    // Equal depths are a plain copy, except 16 bpp: convert_one reads a 16-bit source as 1-5-5-5
    // and has to widen it.
    if (sb == db && sb != 16) {
      std::memcpy(dst, src, size_t(n) * sbytes);
      return;
    }
    if (sb == 8 && !palette && db != 8) return;
    for (i32 i = 0; i < n; ++i) {
      if (!convert_one(dst + i * dbytes, db, src + i * sbytes, sb, palette)) return;
    }
    return;
  }
  // For 8 bpp to 8 bpp the key's low byte is compared with the index and a match is skipped. For
  // 32 bpp the key is compared with the palette colour, and a match is written with its top byte
  // cleared.
  if (sb == 8) {
    if (db == 8) {
      for (i32 i = 0; i < n; ++i)
        if (src[i] != u8(key)) dst[i] = src[i];
    } else if (db == 32) {
      if (!palette) return;
      for (i32 i = 0; i < n; ++i) {
        u32 c = palette[src[i]];
        wr32(dst + 4 * i, c == key ? key & 0x00ffffff : c);
      }
    } else {
      video_panic(__LINE__, "No pixel conversion routine!");
    }
    return;
  }
  u32 k = sb == 16 ? pack565(key) : sb == 24 ? key & 0xffffff : key;
  for (i32 i = 0; i < n; ++i) {
    const u8* s = src + i * sbytes;
    u32 v = sb == 16 ? rd16(s) : sb == 24 ? rd24(s) : rd32(s);
    if (v == k) continue;
    if (!convert_one(dst + i * dbytes, db, s, sb, palette)) return;
  }
}

}  // namespace ovx
