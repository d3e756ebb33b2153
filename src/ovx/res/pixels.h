// Decoded pictures of the resource loaders. Until device contexts exist, an image decodes into a
// small pixel buffer of our own in guest memory; every loader reaches it only through the calls
// below, so that making DCs instead changes this file and pixels.cpp alone.
#pragma once

#include "base/guest_memory.h"
#include "base/types.h"

namespace ovx {

struct PaletteObj;
struct ByteSpan;

// Pixel formats of a buffer.
constexpr u32 kPixelArgb32 = 32;  // 0xAARRGGBB words
constexpr u32 kPixelMask1 = 1;    // one bit per pixel, most significant bit first, rows of pitch bits

struct PixelBuffer {
  u32 width;
  u32 height;
  u32 format;
  u32 pitch;  // pixels per row (a multiple of 8 for masks)
  guest::GuestPtr<u8> pixels;
};
static_assert(sizeof(PixelBuffer) == 20);

// What an image object holds per screen.
using ImageSurface = PixelBuffer;

// A palette as a conversion takes it: `count` colours 0xAARRGGBB.
struct PaletteView {
  const u32* colours = nullptr;
  u32 count = 0;
};

// Targets of image_surface_load: system memory, compatible with screen 1 or with screen 2.
constexpr int kTargetSystem = 0;
constexpr int kTargetScreen1 = 1;
constexpr int kTargetScreen2 = 2;

// Decodes the image data of `decoder` kind (an entry's kind data, bounded by the file) into a new
// surface, or null (unknown kind, bad block, failed decode, no memory). `palette` overrides the
// PICT's own palette; with neither, 8-bit data takes the palette named "Legacy".
ImageSurface* image_surface_load(int decoder, ByteSpan data, int target, const PaletteView* palette);

// A blank surface of the given size and format (zeroed), or null.
ImageSurface* surface_create(u32 width, u32 height, u32 format);
void surface_delete(ImageSurface* surface);
inline u32* surface_row32(ImageSurface* s, u32 y) {
  return reinterpret_cast<u32*>(s->pixels.get()) + size_t(y) * s->pitch;
}
inline u8* surface_mask_row(ImageSurface* s, u32 y) { return s->pixels.get() + size_t(y) * (s->pitch / 8); }

}  // namespace ovx
