// The one place that turns resource image data into device contexts: PICT blocks, stored or as LZW
// code streams with their alpha planes, decoded row by row through the kernel's conversions.
#include "ovx/res/pixels.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "base/guest_memory.h"
#include "base/log.h"
#include "ovx/media/image_glue.h"
#include "ovx/res/objects.h"
#include "ovx/res/pict.h"
#include "ovx/res/res_private.h"

namespace ovx {

Palette256::Palette256(const PaletteView& p) {
  if (p.colours) std::copy_n(p.colours, std::min<u32>(p.count, 256), colours.begin());
}

DC* screen_dc(int screen) {
  DC* first = _getscreenDC(nullptr);
  if (screen == 1) return first;
  return screen == 2 && first ? _getscreenDC(first) : nullptr;
}

u32 screen_caps() { return _getcapsDC(screen_dc(1)); }

u32* dc_row32(DC* dc, i32 y) {
  if (!dc || dc->bpp != 32 || !dc->pixels || y < 0 || y >= dc->height) return nullptr;
  return reinterpret_cast<u32*>(dc->pixels.get()) + size_t(y) * size_t(dc->pitch);
}

namespace {

// The palette an 8-bit PICT uses when the caller gives none: its own, or "Legacy".
PaletteView own_palette(const PictHeader& h, const PaletteView* given) {
  if (given) return *given;
  return pict_palette(h.palette_index);
}

// Writes the alpha plane (width x height bytes, stored or as a code stream) into the alpha bytes.
bool apply_alpha(DC* dc, const PictHeader& h, ByteSpan block, std::string& error) {
  ByteSpan plane = block.from(u64(h.alpha_offset));
  auto put = [&](u32 y, const u8* row) {
    u32* dst = dc_row32(dc, i32(y));
    for (u32 x = 0; x < h.width && dst; ++x) dst[x] = (dst[x] & 0x00ffffff) | u32(row[x]) << 24;
  };
  if (h.compression == kPictLzw) return lzw_decode(plane, h.width, h.height, put, error);
  if (!plane.has(0, u64(h.width) * h.height)) {
    error = "PICT alpha plane runs past the end of the file";
    return false;
  }
  for (u32 y = 0; y < h.height; ++y) put(y, plane.data + u64(y) * h.width);
  return true;
}

// Fills a 32-bit system-memory DC of at least the picture's size from the block.
bool fill_pict(DC* dc, ByteSpan block, const PictHeader& h, const PaletteView& palette, std::string& error) {
  const Palette256 colours(palette);
  const u32 key = key_colour(h.transparent);
  ByteSpan pixels = block.from(h.pixel_offset);
  if (h.compression == kPictLzw) {
    auto put = [&](u32 y, const u8* row) { _putrowDC(dc, 0, i32(y), row, i32(h.bpp), i32(h.width), key, colours.colours.data()); };
    if (!lzw_decode(pixels, u32(h.row_bytes()), h.height, put, error)) return false;
  } else {
    if (!pixels.has(0, h.row_bytes() * h.height)) {
      error = "PICT pixel data runs past the end of the file";
      return false;
    }
    if (_uploadimageDC(dc, pixels.data, i32(h.bpp), i32(h.width), i32(h.height), key, colours.colours.data(), nullptr) != 0) {
      error = "PICT pixels cannot be converted";
      return false;
    }
  }
  if (h.bpp == 8 && h.alpha_offset != -1) return apply_alpha(dc, h, block, error);
  return true;
}

}  // namespace

namespace {

// The DC of a w x h picture for the target, its pixels written by `fill` (into a system-memory
// picture of texture size first, where the driver's surface takes uploads).
DC* make_image_dc(i32 w, i32 hh, int target, u32 format,
                  const std::function<bool(DC*, std::string&)>& fill_pixels) {
  DC* result = nullptr;
  if (target == kTargetSystem) {
    result = _creatememDC(w, hh, 32, format);
  } else if (target == kTargetScreen1 || target == kTargetScreen2) {
    if (DC* screen = screen_dc(target)) result = _createcompatibleDC(screen, w, hh, format);
  }
  if (!result) return nullptr;
  const bool upload = result->storage != video::STORAGE_MEMORY && (_getcapsDC(result) & video::CAP_UPLOAD);
  DC* fill = result;
  if (upload) {
    fill = _creatememDC(_gettexturesize(w), _gettexturesize(hh), 32, format);
    if (fill) {
      fill->width = w;
      fill->height = hh;
      fill->clip = {0, 0, w, hh};
    }
  }
  std::string error;
  bool ok = fill && fill_pixels(fill, error);
  if (ok && upload) ok = _uploadDC(result, fill, 0) == 0;
  if (fill && fill != result) _deleteDC(fill);
  if (!ok) {
    if (!error.empty()) base::debug_printf("OVX: %s\n", error.c_str());
    _deleteDC(result);
    return nullptr;
  }
  return result;
}

bool fits_a_dc(u64 width, u64 height, const char* what) {
  if (width * height <= u64(kMaxDcPixels)) return true;
  base::debug_printf("OVX: a %s of %llux%llu is larger than a DC may be\n", what, (unsigned long long)width,
                     (unsigned long long)height);
  return false;
}

// JPEG and PNG pictures, through the still-image decoders.
DC* load_still(int decoder, ByteSpan data, int target, bool yuv_surface) {
  media::ImageHeader header;
  const u32 size = u32(std::min<u64>(data.size, 0xffffffffu));
  if (!data.data || !media::image_header(decoder, {data.data, size_t(size)}, header)) return nullptr;
  const char* what = decoder == kDecodePng ? "PNG" : "JPEG";
  if (!fits_a_dc(u64(header.width), u64(header.height), what)) return nullptr;
  const bool on_screen = target == kTargetScreen1 || target == kTargetScreen2;
  const u32 format = decoder == kDecodeJpeg && yuv_surface && on_screen && (screen_caps() & video::CAP_YUV_JPEG)
                         ? video::FORMAT_YUV
                         : 0;
  return make_image_dc(header.width, header.height, target, format, [&](DC* dc, std::string& error) {
    const i32 failed = decoder == kDecodePng ? media::png_image_decode(dc, data.data, size)
                                             : media::jpeg_image_decode(dc, data.data, size);
    if (failed == 0) return true;
    error = std::string("a damaged ") + what + " image";
    return false;
  });
}

}  // namespace

DC* _loadimageDC(int decoder, ByteSpan data, int target, const PaletteView* given, bool yuv_surface) {
  if (decoder == kDecodePng || decoder == kDecodeJpeg) return load_still(decoder, data, target, yuv_surface);
  if (decoder != kDecodeUncompressed && decoder != kDecodeLzw) return nullptr;
  PictHeader h;
  std::string error;
  if (!pict_parse(data, h, error)) {
    base::debug_printf("OVX: %s\n", error.c_str());
    return nullptr;
  }
  if (h.compression != (decoder == kDecodeLzw ? kPictLzw : kPictStored)) return nullptr;
  if (!fits_a_dc(h.width, h.height, "PICT")) return nullptr;
  const PaletteView palette = own_palette(h, given);
  return make_image_dc(i32(h.width), i32(h.height), target, 0,
                       [&](DC* dc, std::string& fill_error) { return fill_pict(dc, data, h, palette, fill_error); });
}

}  // namespace ovx
