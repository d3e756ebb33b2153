// "PICT" image blocks: the header, the LZW code stream (GIF's variable-width LZW in length-prefixed
// sub-blocks); the pixel rows they hold are converted by the kernel's pixel conversions.
#pragma once

#include <functional>
#include <string>

#include "base/types.h"
#include "ovx/res/ovx_file.h"
#include "ovx/res/pixels.h"

namespace ovx {

constexpr u32 kPictTag = fourcc("PICT");
constexpr u32 kPictCompression = 8;
constexpr u32 kPictWidth = 12;
constexpr u32 kPictHeight = 16;
constexpr u32 kPictBpp = 20;
constexpr u32 kPictPalette = 24;
constexpr u32 kPictAlpha = 28;
constexpr u32 kPictTransparent = 32;
constexpr u32 kPictPixels = 36;
constexpr u32 kPictHeaderSize = 40;

enum PictCompression : u32 { kPictStored = 0, kPictLzw = 1, kPictRle8 = 2, kPictPackb = 3 };

// Pictures larger than this on either side are refused (no screen comes near it).
constexpr u32 kMaxPictSide = 16384;
constexpr u32 kNoKey = video::kNoKey;
constexpr int kLzwMaxBits = 12;
constexpr u32 kLzwTableSize = 1u << kLzwMaxBits;

struct PictHeader {
  u32 compression = 0;
  u32 width = 0;
  u32 height = 0;
  u32 bpp = 0;
  i32 palette_index = -1;
  i32 alpha_offset = -1;
  i32 transparent = -1;
  u32 pixel_offset = 0;

  u64 row_bytes() const { return u64(width) * bpp / 8; }
};

// Reads and checks a block's header: the tag, a size of 1..16384 on each side, 8, 16, 24 or 32
// bits per pixel, and offsets inside the block.
bool pict_parse(ByteSpan block, PictHeader& header, std::string& error);

// Key colour of a stored transparent colour: -1 gives kNoKey, anything else t | 0xff000000.
inline u32 key_colour(i32 transparent) { return transparent == -1 ? kNoKey : u32(transparent) | 0xff000000u; }

// Decodes an LZW code stream (root size byte, then sub-blocks) into rows of `row_bytes`, handing
// each complete row to `row` (at most `rows` of them). Fails on a stream that runs past its data,
// an empty sub-block before the end code, a code not yet defined, or a root size outside 1..8.
using LzwRowSink = std::function<void(u32 y, const u8* row)>;
bool lzw_decode(ByteSpan stream, u32 row_bytes, u32 rows, const LzwRowSink& row, std::string& error);

}  // namespace ovx
