// The one place that turns resource image data into something drawable. Today that is a pixel
// buffer in guest memory; when device contexts exist, these functions make DCs instead.
#include "ovx/res/pixels.h"

#include <cstring>
#include <vector>

#include "base/log.h"
#include "ovx/res/objects.h"
#include "ovx/res/pict.h"
#include "ovx/res/res_private.h"

namespace ovx {

ImageSurface* surface_create(u32 width, u32 height, u32 format) {
  if (width == 0 || height == 0 || width > kMaxPictSide || height > kMaxPictSide) return nullptr;
  const u32 pitch = format == kPixelMask1 ? (width + 7) & ~7u : width;
  const u64 bytes = format == kPixelMask1 ? u64(pitch / 8) * height : u64(pitch) * height * 4;
  auto* s = static_cast<ImageSurface*>(res_alloc(sizeof(ImageSurface)));
  if (!s) return nullptr;
  u8* pixels = static_cast<u8*>(res_alloc(size_t(bytes)));
  if (!pixels) {
    res_free(s);
    return nullptr;
  }
  s->width = width;
  s->height = height;
  s->format = format;
  s->pitch = pitch;
  s->pixels = pixels;
  return s;
}

void surface_delete(ImageSurface* s) {
  if (!s) return;
  res_free(s->pixels.get());
  res_free(s);
}

namespace {

// The palette an 8-bit PICT uses when the caller gives none: its own, or "Legacy".
PaletteView own_palette(const PictHeader& h, const PaletteView* given) {
  if (given) return *given;
  return pict_palette(h.palette_index);
}

// Writes the alpha plane (width x height bytes, stored or as a code stream) into the alpha bytes.
bool apply_alpha(ImageSurface* s, const PictHeader& h, ByteSpan block, std::string& error) {
  ByteSpan plane = block.from(u64(h.alpha_offset));
  auto put = [&](u32 y, const u8* row) {
    u32* dst = surface_row32(s, y);
    for (u32 x = 0; x < h.width; ++x) dst[x] = (dst[x] & 0x00ffffff) | u32(row[x]) << 24;
  };
  if (h.compression == kPictLzw) return lzw_decode(plane, h.width, h.height, put, error);
  if (!plane.has(0, u64(h.width) * h.height)) {
    error = "PICT alpha plane runs past the end of the file";
    return false;
  }
  for (u32 y = 0; y < h.height; ++y) put(y, plane.data + u64(y) * h.width);
  return true;
}

ImageSurface* load_pict(ByteSpan block, bool lzw, const PaletteView* given) {
  PictHeader h;
  std::string error;
  if (!pict_parse(block, h, error)) {
    base::debug_printf("OVX: %s\n", error.c_str());
    return nullptr;
  }
  if (h.compression != (lzw ? kPictLzw : kPictStored)) return nullptr;
  const PaletteView palette = own_palette(h, given);
  const u32 key = key_colour(h.transparent);
  ByteSpan pixels = block.from(h.pixel_offset);
  if (!lzw && !pixels.has(0, h.row_bytes() * h.height)) {
    base::debug_printf("OVX: PICT pixel data runs past the end of the file\n");
    return nullptr;
  }
  ImageSurface* s = surface_create(h.width, h.height, kPixelArgb32);
  if (!s) return nullptr;
  auto put = [&](u32 y, const u8* row) { convert_row(surface_row32(s, y), row, h.width, h.bpp, key, &palette); };
  bool ok = true;
  if (lzw) {
    ok = lzw_decode(pixels, u32(h.row_bytes()), h.height, put, error);
  } else {
    for (u32 y = 0; y < h.height; ++y) put(y, pixels.data + u64(y) * h.row_bytes());
  }
  if (ok && h.bpp == 8 && h.alpha_offset != -1) ok = apply_alpha(s, h, block, error);
  if (!ok) {
    base::debug_printf("OVX: %s\n", error.c_str());
    surface_delete(s);
    return nullptr;
  }
  return s;
}

// A PNG or JPEG image through the decoders the media layer provides.
ImageSurface* load_still(int decoder, ByteSpan data) {
  const ResServices& services = res().services;
  i32 width = 0, height = 0, bpp = 0;
  if (!services.image_info || !services.image_decode ||
      !services.image_info(decoder, data.data, data.size, &width, &height, &bpp))
    return nullptr;
  ImageSurface* s = surface_create(u32(width), u32(height), kPixelArgb32);
  if (!s) return nullptr;
  if (!services.image_decode(decoder, data.data, data.size, surface_row32(s, 0), s->pitch, width, height)) {
    base::debug_printf("OVX: a damaged %s image\n", decoder == kDecodePng ? "PNG" : "JPEG");
    surface_delete(s);
    return nullptr;
  }
  return s;
}

}  // namespace

ImageSurface* image_surface_load(int decoder, ByteSpan data, int target, const PaletteView* palette) {
  if (target < kTargetSystem || target > kTargetScreen2) return nullptr;
  switch (decoder) {
    case kDecodeUncompressed: return load_pict(data, false, palette);
    case kDecodeLzw: return load_pict(data, true, palette);
    case kDecodePng:
    case kDecodeJpeg: return load_still(decoder, data);
    default: return nullptr;
  }
}

}  // namespace ovx
