// Drawing on device contexts: pen and colours, pixels, lines, rectangles, fills, blits with colour
// keys and alpha, uploads. Each operation goes to the driver where its capability bit says so and
// works on the DC's pixels otherwise. Everything the game gives (rectangles, positions, sizes) is
// cut to the DC before a pixel is touched.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "emu/warn_log.h"
#include "ovx/kernel/video_private.h"
#include "ovx/res/audit.h"
#include "ovx/res/window.h"

namespace ovx {
namespace {

using video::CAP_BLIT;
using video::CAP_FILL;
using video::CAP_LINE;
using video::CAP_SETPIXEL;
using video::CAP_UPLOAD;
using video::kBlitColourKey;
using video::kNoKey;

// Right and bottom are exclusive: a rectangle from 0 to 10 holds x = 9 but not x = 10.
bool inside(const Rect& r, i32 x, i32 y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

bool on_driver_storage(const DC* dc) {
  return dc->storage == video::STORAGE_SCREEN || dc->storage == video::STORAGE_SURFACE;
}

// An accelerated operation that failed: the panic, and the driver's result goes back.
int accelerated(int result, const char* what) {
  if (result != 0) video_panic(__LINE__, what);
  return result;
}

// Writes without any check: the caller has made sure that `p` is not null and that x and y lie
// inside the DC.
void put_pixel(DC* dc, u8* p, i32 x, i32 y, u32 colour) {
  switch (dc->bpp) {
    case 1: {
      // The leftmost pixel is the top bit of its byte. For x = 10 that is byte 1 of the row and
      // bit 0x80 >> 2 = 0x20. Any non-zero colour sets the bit.
      u8& byte = p[size_t(y) * dc->pitch + x / 8];
      u8 bit = u8(0x80 >> (x & 7));
      byte = colour ? byte | bit : byte & u8(~bit);
      break;
    }
    case 8: p[size_t(y) * dc->pitch + x] = u8(colour); break;
    case 16: reinterpret_cast<u16*>(p)[size_t(y) * dc->pitch + x] = pack565(colour); break;
    case 32: reinterpret_cast<u32*>(p)[size_t(y) * dc->pitch + x] = colour; break;
    default: break;
  }
}

// Blits in memory between two different DCs, w x h already inside both.
int blit_memory(DC* dst, i32 dx, i32 dy, i32 w, i32 h, DC* src, i32 sx, i32 sy, u32 mode, u32 alpha, u32 key) {
  u8* dp = dc_pixels(dst);
  const u8* sp = dc_pixels(src);
  // Nothing is converted between depths here, so both DCs must have the same one.
  if (!dp || !sp || dst->bpp != src->bpp) {
    emu::warn_logf("_blitsoftDC: cannot blit %d bpp %s onto %d bpp %s", src->bpp, sp ? "pixels" : "(no pixels)",
                   dst->bpp, dp ? "pixels" : "(no pixels)");
    return -1;
  }
  u32 kind = mode & video::kBlitKindMask;
  bool keyed = mode & kBlitColourKey;
  int bytes = bytes_per_pixel(src->bpp);
  // Mode 0 is a plain copy of whole rows, with no key and no alpha. memcpy is enough because the
  // two DCs are different.
  if (mode == 0) {
    if (bytes == 0) return -1;
    for (i32 y = 0; y < h; ++y) {
      std::memcpy(dp + (size_t(dy + y) * dst->pitch + dx) * bytes, sp + (size_t(sy + y) * src->pitch + sx) * bytes,
                  size_t(w) * bytes);
    }
    return 0;
  }
  if (src->bpp == 32) {
    u32 k = keyed ? key : kNoKey;
    for (i32 y = 0; y < h; ++y) {
      u32* d = reinterpret_cast<u32*>(dp) + size_t(dy + y) * dst->pitch + dx;
      const u32* s = reinterpret_cast<const u32*>(sp) + size_t(sy + y) * src->pitch + sx;
      switch (kind) {
        case video::BLIT_SRC_ALPHA:
          for (i32 x = 0; x < w; ++x) {
            u32 a = s[x] >> 24;
            // The top byte of a source pixel is its alpha, so the key is compared on the low 24
            // bits only. Pixels with alpha 0 leave the destination as it is.
            if (a == 0 || (keyed && (s[x] & 0xffffff) == (k & 0xffffff))) continue;
            // A fully opaque pixel is stored with its top byte cleared instead of being blended.
            d[x] = a == 255 ? s[x] & 0x00ffffff : blend_pixel(d[x], s[x], a);
          }
          break;
        case video::BLIT_CONST_ALPHA:
          for (i32 x = 0; x < w; ++x) {
            if (s[x] == k) continue;
            // One alpha serves the whole blit; at 255 the source pixel is copied whole, top byte
            // included.
            d[x] = alpha == 255 ? s[x] : blend_pixel(d[x], s[x], alpha & 0xff);
          }
          break;
        case video::BLIT_COPY:
          for (i32 x = 0; x < w; ++x)
            if (s[x] != k) d[x] = s[x];
          break;
        default: return 0;
      }
    }
    return 0;
  }
  if (src->bpp == 16) {
    u32 k = keyed ? pack565(key) : 0x10000;  // no 16-bit pixel equals the second
    // A 16-bit pixel carries no alpha of its own, so only the copy and the constant alpha are
    // drawn; other kinds return with nothing changed.
    if (kind != video::BLIT_COPY && kind != video::BLIT_CONST_ALPHA) return 0;
    for (i32 y = 0; y < h; ++y) {
      u16* d = reinterpret_cast<u16*>(dp) + size_t(dy + y) * dst->pitch + dx;
      const u16* s = reinterpret_cast<const u16*>(sp) + size_t(sy + y) * src->pitch + sx;
      for (i32 x = 0; x < w; ++x) {
        if (s[x] == k) continue;
        // Full alpha copies the stored value directly and spares the trip through 8-bit channels
        // that blending needs.
        if (kind == video::BLIT_COPY || alpha == 255) d[x] = s[x];
        else d[x] = pack565(blend_pixel(unpack565(d[x]), unpack565(s[x]), alpha & 0xff));
      }
    }
  }
  return 0;
}

}  // namespace

// Fills `n` pixels to the right of x. `p` is the start of the DC's pixels, not of the row, and the
// caller must already have cut the run to the DC. Depths other than 16 and 32 draw nothing.
void hline(DC* dc, u8* p, i32 x, i32 y, i32 n, u32 colour) {
  if (n <= 0) return;
  if (dc->bpp == 32) {
    std::fill_n(reinterpret_cast<u32*>(p) + size_t(y) * dc->pitch + x, n, colour);
  } else if (dc->bpp == 16) {
    std::fill_n(reinterpret_cast<u16*>(p) + size_t(y) * dc->pitch + x, n, pack565(colour));
  }
}

// ---- Rectangles ----------------------------------------------------------------------------------

int _intersectrect(const Rect* a, const Rect* b, Rect* out) {
  static constexpr Rect kEmpty{0, 0, 0, 0};
  auto zero = [](const Rect* r) { return !r->left && !r->top && !r->right && !r->bottom; };
  // An all-zero rectangle counts as empty, and rectangles that only touch do not meet: a right
  // edge of 10 against a left edge of 10 gives 0 and an empty result.
  if (zero(a) || zero(b) || !(a->left < b->right && b->left < a->right && a->top < b->bottom && b->top < a->bottom)) {
    *out = kEmpty;
    return 0;
  }
  *out = Rect{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
              std::min(a->bottom, b->bottom)};
  // For example {0, 0, 10, 10} and {5, 5, 20, 20} give {5, 5, 10, 10}. The result is built before
  // it is stored, so `out` may be one of the inputs.
  return 1;
}

void _offsetrect(Rect* r, i32 dx, i32 dy) {
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
}

// Only the right and bottom edges move, so the top left corner stays and negative values shrink
// the rectangle.
void _growrect(Rect* r, i32 dx, i32 dy) {
  r->right += dx;
  r->bottom += dy;
}

// ---- State -------------------------------------------------------------------------------------------

u32 _setfgcolorDC(DC* dc, u32 colour) {
  if (!dc_valid(dc, "_setfgcolorDC")) return u32(-1);
  // The previous colour is returned so that a caller can put it back afterwards.
  return std::exchange(dc->fg, colour);
}

u32 _setbkcolorDC(DC* dc, u32 colour) {
  if (!dc_valid(dc, "_setbkcolorDC")) return u32(-1);
  return std::exchange(dc->bg, colour);
}

i32 _setbkmodeDC(DC* dc, i32 mode) {
  if (!dc_valid(dc, "_setbkmodeDC")) return -1;
  // Any other mode is refused before the stored one changes.
  if (mode != video::BKMODE_TRANSPARENT && mode != video::BKMODE_OPAQUE) return -1;
  return std::exchange(dc->bg_mode, mode);
}

i32 _getwidthDC(DC* dc) { return dc_valid(dc, "_getwidthDC") ? dc->width : -1; }
i32 _getheightDC(DC* dc) { return dc_valid(dc, "_getheightDC") ? dc->height : -1; }
i32 _getbppDC(DC* dc) { return dc_valid(dc, "_getbppDC") ? dc->bpp : -1; }

// Gives the clip rectangle as stored, not cut to the DC the way dc_clip does it.
int _getclipDC(DC* dc, Rect* out) {
  if (!dc_valid(dc, "_getclipDC") || !out) return -1;
  *out = dc->clip;
  return 0;
}

int _movetoDC(DC* dc, i32 x, i32 y, i32* old_xy) {
  if (!dc_valid(dc, "_movetoDC")) return -1;
  // A point outside the clip rectangle is an error and leaves both the pen and `old_xy` untouched.
  if (!inside(dc_clip(dc), x, y)) return -1;
  if (old_xy) {
    old_xy[0] = dc->pen_x;
    old_xy[1] = dc->pen_y;
  }
  dc->pen_x = x;
  dc->pen_y = y;
  return 0;
}

// ---- Pixels and lines ----------------------------------------------------------------------------

int _setpixelDC(DC* dc, i32 x, i32 y, u32 colour) {
  if (!dc_valid(dc, "_setpixelDC")) return -1;
  // Unlike _movetoDC, a point outside the clip rectangle is a success that draws nothing. The line
  // code relies on this to clip pixel by pixel.
  if (!inside(dc_clip(dc), x, y)) return 0;
  // Only screens and driver surfaces go to the driver; other storage is written through dc_pixels
  // even if its driver has the capability.
  if (on_driver_storage(dc) && (_getcapsDC(dc) & CAP_SETPIXEL)) return dc_driver(dc)->setpixel(dc, x, y, colour);
  if (dc->bpp != 1 && dc->bpp != 8 && dc->bpp != 16 && dc->bpp != 32) return -1;
  u8* p = dc_pixels(dc);
  if (!p) return -1;
  put_pixel(dc, p, x, y, colour);
  return 0;
}

u32 _getpixelDC(DC* dc, i32 x, i32 y) {
  if (!dc_valid(dc, "_getpixelDC")) return u32(-1);
  // Reading is bounded by the DC itself, not by its clip rectangle.
  if (x < 0 || y < 0 || x >= dc->width || y >= dc->height) return u32(-1);
  const u8* p = dc_pixels(dc);
  if (!p) return u32(-1);
  switch (dc->bpp) {
    // The mirror of put_pixel: x = 10 reads byte 1 shifted right by 7 - 2 = 5.
    case 1: return (p[size_t(y) * dc->pitch + x / 8] >> (7 - (x & 7))) & 1;
    case 8: return p[size_t(y) * dc->pitch + x];
    // Widened to 8 bits per channel, the form _setpixelDC takes; at 8 bpp the stored index comes
    // back instead.
    case 16: return unpack565(reinterpret_cast<const u16*>(p)[size_t(y) * dc->pitch + x]);
    case 32: return reinterpret_cast<const u32*>(p)[size_t(y) * dc->pitch + x];
    default: return u32(-1);
  }
}

int _linetoDC(DC* dc, i32 x, i32 y) {
  if (!dc_valid(dc, "_linetoDC")) return -1;
  Rect clip = dc_clip(dc);
  // The end point must lie inside the clip rectangle, otherwise nothing is drawn and the pen
  // stays.
  if (!inside(clip, x, y)) return -1;
  if (_getcapsDC(dc) & CAP_LINE) {
    if (_lockDC(dc) != 0) return -1;
    int r = accelerated(dc_driver(dc)->line(dc, x, y), "Accelerated Blt");
    // The lock is released whether or not the driver managed to draw the line.
    _unlockDC(dc);
    return r;
  }
  i32 x0 = dc->pen_x, y0 = dc->pen_y;
  u32 fg = dc->fg;
  if (x0 == x && y0 == y) {
    _setpixelDC(dc, x, y, fg);
  } else if (x0 == x) {
    // Vertical lines go through _setpixelDC, which checks each pixel against the clip rectangle.
    for (i32 yy = std::min(y0, y); yy <= std::max(y0, y); ++yy) _setpixelDC(dc, x, yy, fg);
  } else if (y0 == y) {
    u8* p = dc_pixels(dc);
    // hline does not clip, so the run is cut here. `to` is the last pixel drawn, hence right - 1
    // and the + 1 in the count below.
    i64 from = std::max<i64>(std::min(x0, x), clip.left), to = std::min<i64>(std::max(x0, x), i64(clip.right) - 1);
    if (p && y >= clip.top && y < clip.bottom && from <= to) hline(dc, p, i32(from), y, i32(to - from + 1), fg);
  } else {
    // Bresenham along the longer axis, from the end with the smaller coordinate on it.
    i64 dx = std::abs(i64(x) - x0), dy = std::abs(i64(y) - y0);
    // A steep line advances one row per step, any other one column per step, so no gaps appear
    // along the longer axis.
    bool steep = dy > dx;
    i64 ax = x0, ay = y0, bx = x, by = y;
    // After the swap the longer axis always counts upwards, and only the shorter one needs a
    // signed step.
    if (steep ? ay > by : ax > bx) {
      std::swap(ax, bx);
      std::swap(ay, by);
    }
    i64 major = steep ? dy : dx, minor = steep ? dx : dy;
    i64 step = steep ? (bx > ax ? 1 : -1) : (by > ay ? 1 : -1);
    // The error is kept doubled so that it stays an integer. From (0,0) to (4,2), major is 4,
    // minor is 2 and the error starts at 0; the y values come out as 0, 1, 1, 2, 2.
    i64 err = 2 * minor - major;
    i64 m = steep ? ax : ay;
    // Both ends are included, so major + 1 pixels are drawn.
    for (i64 i = 0; i <= major; ++i) {
      // Turns the pair of longer and shorter axis back into x and y.
      i64 px = steep ? m : ax + i, py = steep ? ay + i : m;
      _setpixelDC(dc, i32(px), i32(py), fg);
      if (err >= 0) {
        m += step;
        err -= 2 * major;
      }
      err += 2 * minor;
    }
  }
  // The pen goes to the requested end point, even when the ends were swapped for drawing.
  dc->pen_x = x;
  dc->pen_y = y;
  return 0;
}

int _rectangleDC(DC* dc, const Rect* rect) {
  if (!dc_valid(dc, "_rectangleDC") || !rect) return -1;
  // The outline is that of the cut rectangle: where the original reaches past the clip rectangle,
  // the edge is drawn along the clip border.
  Rect r = clamp_rect(rect->left, rect->top, rect->right, rect->bottom, dc_clip(dc));
  if (r.right <= r.left) return 0;
  // Each side sets its own start, because the accelerated path of _linetoDC returns before the
  // code that moves the pen. Right and bottom are exclusive, so {0, 0, 10, 5} has its far corner
  // at (9, 4).
  _movetoDC(dc, r.left, r.top);
  _linetoDC(dc, r.right - 1, r.top);
  _movetoDC(dc, r.right - 1, r.top);
  _linetoDC(dc, r.right - 1, r.bottom - 1);
  _movetoDC(dc, r.right - 1, r.bottom - 1);
  _linetoDC(dc, r.left, r.bottom - 1);
  _movetoDC(dc, r.left, r.bottom - 1);
  _linetoDC(dc, r.left, r.top);
  return 0;
}

// ---- Fills ---------------------------------------------------------------------------------------

namespace {

// Shared by the two fills, which cut the rectangle first. `lock` says whether the driver call is
// to be wrapped in _lockDC and _unlockDC here.
int fill_rect(DC* dc, const Rect& r, u32 colour, bool lock) {
  // Testing the width is enough, since clamp_rect returns the zero rectangle for anything empty.
  if (r.right <= r.left) return 0;
  if (_getcapsDC(dc) & CAP_FILL) {
    if (lock && _lockDC(dc) != 0) return -1;
    // The driver gets the rectangle already cut to the clip rectangle: it has no clipping of its own.
    int result = accelerated(dc_driver(dc)->fill(dc, &r, colour), "Accelerated fill");
    if (lock) _unlockDC(dc);
    return result;
  }
  u8* p = dc_pixels(dc);
  if (!p) return 0;
  for (i32 y = r.top; y < r.bottom; ++y) hline(dc, p, r.left, y, r.right - r.left, colour);
  return 0;
}

}  // namespace

int _fillrectangleDC(DC* dc, const Rect* rect, u32 colour) {
  if (!dc_valid(dc, "_fillrectangleDC") || !rect) return -1;
  // A window DC has no pixels: its fill empties its window's text.
  if (dc->storage == video::STORAGE_WINDOW) {
    window_fill(dc);
    return 0;
  }
  // Cut to the clip rectangle, and the lock is taken around the driver's fill.
  return fill_rect(dc, clamp_rect(rect->left, rect->top, rect->right, rect->bottom, dc_clip(dc)), colour, true);
}

// Ignores the clip rectangle but still cuts to the DC's own size. It takes no lock around the
// driver's fill.
int _fillrectangleunclippedDC(DC* dc, const Rect* rect, u32 colour) {
  if (!dc_valid(dc, "_fillrectangleunclippedDC") || !rect) return -1;
  Rect r = clamp_rect(rect->left, rect->top, rect->right, rect->bottom, Rect{0, 0, dc->width, dc->height});
  return fill_rect(dc, r, colour, false);
}

int _clearDC(DC* dc, u32 colour) {
  if (!dc_valid(dc, "_clearDC")) return -1;
  // Screen 1 cleared to opaque black also clears the audit text grid.
  if (dc == vstate().screens[0].dc && colour == 0xff000000u) {
    audit_clear();
  }
  // Only the clip rectangle is cleared, not necessarily the whole DC. The fill takes care of the
  // lock and of cutting to the DC.
  Rect r = dc->clip;
  return _fillrectangleDC(dc, &r, colour);
}

// Always fills with the CPU, whatever the driver could do, and takes no lock. It needs reachable
// pixels at 16 or 32 bpp, the depths hline can draw.
int _fillrectmemDC(DC* dc, const Rect* rect, u32 colour) {
  if (!dc_valid(dc, "_fillrectmemDC") || !rect) return -1;
  u8* p = dc_pixels(dc);
  if (!p || (dc->bpp != 16 && dc->bpp != 32)) return -1;
  Rect r = clamp_rect(rect->left, rect->top, rect->right, rect->bottom, dc_clip(dc));
  for (i32 y = r.top; y < r.bottom; ++y) hline(dc, p, r.left, y, r.right - r.left, colour);
  return 0;
}

// ---- Blits -------------------------------------------------------------------------------------------

int _bltDC(DC* dst, i32 dx, i32 dy, i32 w, i32 h, DC* src, i32 sx, i32 sy, u32 mode, u32 alpha, u32 key) {
  if (!dc_valid(dst, "_bltDC") || !dc_valid(src, "_bltDC")) return -1;
  // Within one DC only the plain copy is possible; keys and alpha need two different DCs.
  if (dst == src && mode != 0) return -1;
  // The source rectangle cut to the source DC, in 64 bits so that no size overflows.
  i64 x = dx, y = dy, sx64 = sx, sy64 = sy, w64 = w, h64 = h;
  // Cutting the source's left side moves the destination along with it: sx = -3, dx = 20, w = 10
  // becomes sx = 0, x = 23, w = 7.
  if (sx64 < 0) { x -= sx64; w64 += sx64; sx64 = 0; }
  if (sy64 < 0) { y -= sy64; h64 += sy64; sy64 = 0; }
  // A source position beyond the right or bottom edge makes the size zero or negative, and nothing
  // is drawn.
  w64 = std::min<i64>(w64, i64(src->width) - sx64);
  h64 = std::min<i64>(h64, i64(src->height) - sy64);
  if (w64 <= 0 || h64 <= 0) return 0;
  Rect clip = dc_clip(dst);
  Rect r = clamp_rect(x, y, x + w64, y + h64, clip);
  if (r.right <= r.left) return 0;
  // What the clip rectangle cut off at the left and top is skipped in the source too, so the
  // picture does not shift: x = -4 cut to 0 moves the source 4 pixels on.
  sx64 += r.left - x;
  sy64 += r.top - y;
  i32 cw = r.right - r.left, ch = r.bottom - r.top;
  i32 csx = i32(sx64), csy = i32(sy64);
  // The driver blits only when neither side is in system memory; one system-memory DC is enough to
  // send the work to _blitsoftDC.
  if (src->storage != video::STORAGE_MEMORY && dst->storage != video::STORAGE_MEMORY) {
    const video::VideoDriver* driver = dc_driver(dst);
    if (!driver || !dc_driver(src)) return -1;
    if (_lockDC(dst) != 0) return -1;
    int result = accelerated(driver->blit(dst, r.left, r.top, cw, ch, src, csx, csy, mode, alpha, key), "Accelerated Blt");
    _unlockDC(dst);
    return result;
  }
  if (dst != src) {
    _blitsoftDC(dst, r.left, r.top, cw, ch, src, csx, csy, mode, alpha, key);
    return 0;
  }
  // Within one system-memory DC: rows in the order that never reads a row already written.
  u8* p = dc_pixels(dst);
  int bytes = bytes_per_pixel(dst->bpp);
  if (!p || bytes == 0) return -1;
  size_t row = size_t(dst->pitch) * bytes;
  // Source and destination may overlap within the same row, which memmove allows and memcpy does
  // not.
  auto copy_row = [&](i32 i) {
    std::memmove(p + (r.top + i) * row + size_t(r.left) * bytes, p + (csy + i) * row + size_t(csx) * bytes, size_t(cw) * bytes);
  };
  // When the destination starts lower and overlaps, rows go from the bottom up. Moving 5 rows from
  // 0 to 2 from the top down would overwrite row 2 before it had been read.
  if (csy < r.top && r.top < csy + ch) {
    for (i32 i = ch - 1; i >= 0; --i) copy_row(i);
  } else {
    for (i32 i = 0; i < ch; ++i) copy_row(i);
  }
  return 0;
}

int _blitsoftDC(DC* dst, i32 dx, i32 dy, i32 w, i32 h, DC* src, i32 sx, i32 sy, u32 mode, u32 alpha, u32 key) {
  if (!dc_valid(dst, "_blitsoftDC") || !dc_valid(src, "_blitsoftDC")) return -1;
  // A source that is not 32 bpp has no alpha byte, so this mode becomes a plain copy.
  if (mode == video::BLIT_SRC_ALPHA && src->bpp != 32) mode = 0;
  // The driver is used only if both DCs have the capability. It gets the rectangle as the caller
  // gave it, before the cutting below.
  if ((_getcapsDC(dst) & CAP_BLIT) && (_getcapsDC(src) & CAP_BLIT)) {
    return accelerated(dc_driver(dst)->blit(dst, dx, dy, w, h, src, sx, sy, mode, alpha, key), "Accelerated Blt");
  }
  // The callers clip; the rectangle is still cut to both DCs so that no pixel outside them is touched.
  i64 x = dx, y = dy, sx64 = sx, sy64 = sy, w64 = w, h64 = h;
  if (sx64 < 0) { x -= sx64; w64 += sx64; sx64 = 0; }
  if (sy64 < 0) { y -= sy64; h64 += sy64; sy64 = 0; }
  // The destination's left and top are cut in the same way, with the source moving on: x = -4, w =
  // 10 becomes x = 0, w = 6 and a source start 4 further right.
  if (x < 0) { sx64 -= x; w64 += x; x = 0; }
  if (y < 0) { sy64 -= y; h64 += y; y = 0; }
  w64 = std::min({w64, i64(src->width) - sx64, i64(dst->width) - x});
  h64 = std::min({h64, i64(src->height) - sy64, i64(dst->height) - y});
  if (w64 <= 0 || h64 <= 0) return 0;
  return blit_memory(dst, i32(x), i32(y), i32(w64), i32(h64), src, i32(sx64), i32(sy64), mode, alpha, key);
}

int _scaleblitDC(DC* dst, i32 x, i32 y, i32 w, i32 h, DC* src, i32 sx, i32 sy, i32 sw, i32 sh, u32 mode, u32 key,
                 u32 alpha, u32 angle, i32 scale) {
  if (!dc_valid(dst, "_scaleblitDC") || !dc_valid(src, "_scaleblitDC")) return -1;
  // Scaling exists only in the driver, so a DC that reports no capabilities is refused and not
  // drawn in software.
  if (!_getcapsDC(dst) || !_getcapsDC(src)) return -1;
  // The driver takes the same values in its own order.
  return accelerated(dc_driver(dst)->scaleblit(dst, x, y, w, h, src, sx, sy, sw, sh, mode, scale, angle, alpha, key),
                     "Accelerated Scale");
}

// ---- Uploads -----------------------------------------------------------------------------------------

int _putrowDC(DC* dc, i32 x, i32 y, const u8* pixels, i32 bpp, i32 count, u32 key, const u32* palette) {
  if (!dc_valid(dc, "_putrowDC") || !pixels) return -1;
  u8* p = dc_pixels(dc);
  int bytes = bytes_per_pixel(dc->bpp);
  // The start must lie inside the DC: a negative x is refused, not trimmed. Only the right end of
  // the row is cut, on the next line.
  if (!p || bytes == 0 || y < 0 || y >= dc->height || x < 0 || x >= dc->width) return -1;
  count = std::min(count, dc->width - x);
  _convertpixels(p + (size_t(y) * dc->pitch + x) * bytes, dc->bpp, pixels, bpp, count, key, palette);
  return 0;
}

int _uploadimageDC(DC* dc, const u8* pixels, i32 bpp, i32 width, i32 height, u32 key, const u32* palette,
                   const u8* alpha) {
  if (!dc_valid(dc, "_uploadimageDC") || !pixels || width <= 0 || height <= 0) return -1;
  bool yuv = dc->format == video::FORMAT_YUV;
  // YUV data goes to the driver even without the upload capability, because the conversion below
  // knows only plain depths.
  if (yuv || (_getcapsDC(dc) & CAP_UPLOAD)) {
    const video::VideoDriver* driver = dc_driver(dc);
    if (!driver || _lockDC(dc) != 0) return -1;
    int r = accelerated(driver->uploadimage(dc, pixels, bpp, width, height, key, palette, alpha, width),
                        yuv ? "Accelerated MPEG YUV load" : "Accelerated load");
    _unlockDC(dc);
    return r;
  }
  u8* p = dc_pixels(dc);
  int bytes = bytes_per_pixel(dc->bpp);
  // Source pixels smaller than a byte are refused: the row size below would come out as 0.
  if (!p || bytes == 0 || bpp < 8) return -1;
  // Rows and columns beyond the DC are not written.
  i32 cols = std::min(width, dc->width), rows = std::min(height, dc->height);
  // Source rows are packed without padding, so 100 pixels at 24 bpp take 300 bytes. The step uses
  // the full width, not the cut one, or every row after the first would start in the wrong place.
  size_t src_row = size_t(width) * (bpp / 8), dst_row = size_t(dc->pitch) * bytes;
  for (i32 y = 0; y < rows; ++y) _convertpixels(p + y * dst_row, dc->bpp, pixels + y * src_row, bpp, cols, key, palette);
  // The separate alpha plane, one byte per source pixel, goes into the fourth byte of each pixel.
  // It must follow the conversion, which writes that byte itself.
  if (alpha && dc->bpp == 32) {
    for (i32 y = 0; y < rows; ++y)
      for (i32 x = 0; x < cols; ++x) p[y * dst_row + size_t(x) * 4 + 3] = alpha[size_t(y) * width + x];
  }
  return 0;
}

int _uploadDC(DC* dc, DC* source, i32 flag) {
  if (!dc_valid(dc, "_uploadDC") || !dc_valid(source, "_uploadDC")) return -1;
  // There is no software path for this upload: without the capability it fails before any lock is
  // taken.
  if (!(_getcapsDC(dc) & CAP_UPLOAD)) return -1;
  if (_lockDC(dc) != 0) return -1;
  int r = accelerated(dc_driver(dc)->uploadDC(dc, source, flag), "Accelerated load");
  _unlockDC(dc);
  return r;
}

// The answer depends on the capabilities of the first screen's DC, whichever DC the texture is
// meant for.
i32 _gettexturesize(i32 n) { return video::texture_size(n, _getcapsDC(vstate().screens[0].dc)); }

}  // namespace ovx
