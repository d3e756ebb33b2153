// Resource images as device contexts: the decoding of image data into a new DC of system memory
// or compatible with a screen, and the views of a system-memory DC's pixels the loaders need.
#pragma once

#include <array>

#include "base/types.h"
#include "ovx/kernel/video.h"

namespace ovx {

struct ByteSpan;

// A palette as a conversion takes it: `count` colours 0xAARRGGBB.
struct PaletteView {
  const u32* colours = nullptr;
  u32 count = 0;
};

// The conversions index a palette with any byte: a palette of fewer colours is read through a
// full copy whose missing colours are 0.
struct Palette256 {
  std::array<u32, 256> colours{};
  explicit Palette256(const PaletteView& p);
};

// Targets of _loadimageDC: system memory, compatible with screen 1 or with screen 2.
constexpr int kTargetSystem = 0;
constexpr int kTargetScreen1 = 1;
constexpr int kTargetScreen2 = 2;

// Decodes the image data of `decoder` kind (an entry's kind data, bounded by the file) into a new
// DC holding the image, or null (unknown kind, bad block, failed decode, no memory, no such
// screen). Target 0 makes a 32-bit system-memory DC; 1 and 2 a DC compatible with that screen
// (a driver surface filled by upload where the driver takes uploads). `palette` overrides the
// PICT's own palette; with neither, 8-bit data takes the palette named "Legacy". `yuv_surface` is
// the entry's ask (flag 0x80) to keep a JPEG as its Y, Cb, Cr samples: a screen DC of format 'YUV'
// where the driver shows such DCs (capability 0x200), which it converts when it draws them.
DC* _loadimageDC(int decoder, ByteSpan data, int target, const PaletteView* palette, bool yuv_surface = false);

// Screen 1 or 2's DC, null when that screen is not open.
DC* screen_dc(int screen);
// The capability bits of screen 1's driver (0 without a video mode).
u32 screen_caps();

// Row y of a 32-bit DC's pixels (system memory), or null.
u32* dc_row32(DC* dc, i32 y);

}  // namespace ovx
