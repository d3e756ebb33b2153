// Device contexts: creation in system memory, video memory or workspace, deletion, the checks every
// handle from the game goes through, and the lock protocol around drawing on a screen's surfaces.
#include <algorithm>
#include <cstring>

#include "emu/warn_log.h"
#include "ovx/kernel/video_private.h"
#include "platform/gos.h"

namespace ovx {
namespace {

using video::STORAGE_MEMORY;
using video::STORAGE_SURFACE;
using video::STORAGE_WORKSPACE;

// Bytes per pixel for a format or a depth; 0 when refused. `kind` matters for 1 and 8 bpp.
int format_bytes(u32* format, i32 bpp, i32 kind) {
  // A non-zero format decides alone and `bpp` is not looked at. The pointer lets the YV12 case
  // hand back the format that is really used, which the caller then stores in the record.
  if (*format) {
    switch (*format) {
      case video::FORMAT_RGBA:
      case video::FORMAT_BGRA: return 4;
      case video::FORMAT_YUV: return 3;
      case video::FORMAT_YV12:
        if (vstate().mode_3d) return 2;
        *format = video::FORMAT_YUV;
        return 3;
      default: return 0;
    }
  }
  switch (bpp) {
    case 1:
    case 8: return kind == STORAGE_MEMORY ? 1 : 0;
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

}  // namespace

// 1 bpp has no whole number of bytes per pixel; the 0 lets callers refuse it or handle it apart.
int bytes_per_pixel(i32 bpp) { return bpp == 1 ? 0 : bpp / 8; }

// The host address of the pixels, or null unless the whole block described by the record is mapped
// guest memory. Callers must test for null before drawing.
u8* dc_pixels(const DC* dc) {
  if (!dc->pixels.address) return nullptr;
  // The pitch counts pixels, except at 1 bpp where it counts bytes. A 640 x 480 DC at 16 bpp with
  // pitch 640 needs 640 * 2 * 480 = 614400 bytes.
  u64 row = dc->bpp == 1 ? u64(dc->pitch) : u64(dc->pitch) * u64(std::max(bytes_per_pixel(dc->bpp), 1));
  u64 bytes = row * u64(dc->height);
  if (dc->pitch < dc->width && dc->bpp != 1) return nullptr;
  if (dc->bpp == 1 && u64(dc->pitch) * 8 < u64(dc->width)) return nullptr;
  if (bytes > 0xFFFFFFFFull || !guest::is_mapped(dc->pixels.address, u32(bytes))) return nullptr;
  return static_cast<u8*>(guest::host_ptr(dc->pixels.address));
}

// The stored clip rectangle may reach beyond the DC, so drawing uses this cut version, whose
// coordinates are valid pixel positions.
Rect dc_clip(const DC* dc) {
  return clamp_rect(dc->clip.left, dc->clip.top, dc->clip.right, dc->clip.bottom, Rect{0, 0, dc->width, dc->height});
}

// Takes 64-bit edges so that callers can pass sums such as x + w without overflow. Edges -5 and 10
// against bounds 0 to 8 give 0 and 8. An empty result is always the zero rectangle, so callers
// need only test right against left. The bounds must be in order, as std::clamp requires.
Rect clamp_rect(i64 left, i64 top, i64 right, i64 bottom, const Rect& b) {
  auto cut = [](i64 v, i32 lo, i32 hi) { return i32(std::clamp<i64>(v, lo, hi)); };
  Rect r{cut(left, b.left, b.right), cut(top, b.top, b.bottom), cut(right, b.left, b.right), cut(bottom, b.top, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return Rect{0, 0, 0, 0};
  return r;
}

DC* _creatememDC(i32 width, i32 height, i32 bpp, u32 format) {
  return _createbitmapDC(nullptr, STORAGE_MEMORY, width, height, bpp, format);
}

DC* _createbitmapDC(DC* screen, i32 kind, i32 w, i32 h, i32 bpp, u32 format) {
  // The product is taken in 64 bits, so a huge width and height cannot wrap round to a small count
  // and pass.
  if (w < 1 || h < 1 || i64(w) * h > kMaxDcPixels) return nullptr;
  int bytes = format_bytes(&format, bpp, kind);
  if (!bytes) return nullptr;
  if (kind == STORAGE_MEMORY) {
    DC* dc = static_cast<DC*>(ovx_malloc(sizeof(DC)));
    if (!dc) return nullptr;
    // The CPU draws into system memory by the record's depth: it must be the format's, or a
    // 'YUV' block of 3 bytes a pixel would be written as 4.
    if (format) bpp = bytes * 8;
    video::init_dc(dc, kind, w, h, bpp, format);
    // Rows at 1 bpp are rounded up to whole bytes: a width of 10 takes (10 + 7) / 8 = 2 bytes.
    i32 row = bpp == 1 ? (w + 7) / 8 : w * bytes;
    void* pixels = ovx_malloc(row * h);
    if (!pixels) {
      ovx_free(dc);
      return nullptr;
    }
    std::memset(pixels, 0, size_t(row) * h);
    dc->pixels = guest::GuestPtr<u8>(static_cast<u8*>(pixels));
    // Pitch in bytes at 1 bpp and in pixels otherwise, the convention dc_pixels and the drawing
    // code compute with.
    dc->pitch = bpp == 1 ? row : w;
    return dc;
  }
  if (kind != STORAGE_SURFACE && kind != STORAGE_WORKSPACE) return nullptr;
  if (!screen || !dc_valid(screen, "_createbitmapDC")) return nullptr;
  // An offscreen surface must share the screen's depth; a workspace may differ.
  if (kind == STORAGE_SURFACE && screen->bpp != bpp) return nullptr;
  const video::VideoDriver* driver = dc_driver(screen);
  if (!driver) return nullptr;
  DC* dc = static_cast<DC*>(ovx_malloc(sizeof(DC)));
  if (!dc) return nullptr;
  video::init_dc(dc, kind, w, h, bpp, format);
  dc->screen = screen->screen;
  // The lock is taken through the screen, not the new record, so both the failure path and the
  // normal one must release it through the screen.
  if (_lockDC(screen) != 0) {
    ovx_free(dc);
    return nullptr;
  }
  if (driver->allocsurface(dc, screen) != 0) {
    video_panic(__LINE__, kind == STORAGE_SURFACE ? "Out of offscreen video memory" : "Out of workspace memory");
    _unlockDC(screen);
    // The record was never handed out: it goes back rather than being lost.
    dc->magic = 0;
    ovx_free(dc);
    return nullptr;
  }
  // Clearing happens while the lock is still held, and is left out if the surface has no pixels
  // the CPU can reach.
  if (!vstate().mode_3d) {
    if (u8* p = dc_pixels(dc)) std::memset(p, 0, size_t(dc->pitch) * dc->height * bytes);
  }
  _unlockDC(screen);
  return dc;
}

DC* _createcompatibleDC(DC* screen, i32 width, i32 height, u32 format) {
  if (!screen || !dc_valid(screen, "_createcompatibleDC")) return nullptr;
  // The semaphore capability decides the storage: with it the new DC is a driver surface, without
  // it a block of system memory.
  i32 kind = _getcapsDC(screen) & video::CAP_LOCK_SEM ? STORAGE_SURFACE : STORAGE_MEMORY;
  return _createbitmapDC(screen, kind, width, height, screen->bpp, format);
}

DC* _createworkspaceDC(DC* screen, i32 width, i32 height, i32 bpp, u32 format) {
  if (!screen) return nullptr;
  return _createbitmapDC(screen, STORAGE_WORKSPACE, width, height, bpp, format);
}

int _deleteDC(DC* dc) {
  if (!dc_valid(dc, "_deleteDC")) return -1;
  // A DC with a parent only gives up its reference: the parent's count drops and neither record is
  // freed here.
  if (dc->parent) {
    DC* parent = dc->parent.get();
    if (!dc_valid(parent, "_deleteDC") || parent->refcount <= 0) return -1;
    --parent->refcount;
    return 0;
  }
  // The driver frees the surface under the lock, and the lock is released while the record still
  // exists.
  if (dc->storage == STORAGE_SURFACE) {
    const video::VideoDriver* driver = dc_driver(dc);
    if (!driver || _lockDC(dc) != 0) return -1;
    driver->freesurface(dc);
    _unlockDC(dc);
  } else if (dc->storage == STORAGE_MEMORY) {
    if (dc->pixels.address) ovx_free(guest::host_ptr(dc->pixels.address));
  } else {
    return -1;
  }
  // This must come after _unlockDC: _getcapsDC reports 0 for a record without the magic, and the
  // unlock would then return without signalling the semaphore.
  dc->magic = 0;
  ovx_free(dc);
  return 0;
}

// Gives 0 for a null handle, a wrong magic or a missing driver. Every capability test then fails,
// which sends callers to their memory path or to an error.
u32 _getcapsDC(DC* dc) {
  if (!dc || dc->magic != video::kDcMagic) return 0;
  const video::VideoDriver* driver = dc_driver(dc);
  return driver ? driver->getcaps() : 0;
}

int _lockDC(DC* dc) {
  u32 caps = _getcapsDC(dc);
  // A DC whose driver has no semaphore needs no locking and counts as locked, so callers can lock
  // without asking what kind of DC they hold.
  if (!(caps & video::CAP_LOCK_SEM)) return 0;
  ScreenCtx* ctx = ctx_of(dc);
  // The semaphore comes first and the driver's own lock second; _unlockDC undoes them in the
  // opposite order.
  if (gos::gos_wait(ctx->lock_sem) != 1) return -1;
  if ((caps & video::CAP_LOCK_CALL) && ctx->driver->lock(dc) != 0) {
    gos::gos_signal(ctx->lock_sem);  // not locked: nothing will unlock it
    return -1;
  }
  return 0;
}

// Each successful _lockDC needs one call of this. It reads the capabilities again, so the record
// must still be valid.
int _unlockDC(DC* dc) {
  u32 caps = _getcapsDC(dc);
  if (!(caps & video::CAP_LOCK_SEM)) return 0;
  ScreenCtx* ctx = ctx_of(dc);
  if ((caps & video::CAP_LOCK_CALL) && ctx->driver->unlock(dc) != 0) return -1;
  return gos::gos_signal(ctx->lock_sem) == 1 ? 0 : -1;
}

int _flipDC(DC* dc) {
  if (!dc_valid(dc, "_flipDC")) return -1;
  const video::VideoDriver* driver = dc_driver(dc);
  return driver ? driver->present(dc) : 0;
}

int _flushDC(DC* dc) {
  if (!dc_valid(dc, "_flushDC")) return -1;
  const video::VideoDriver* driver = dc_driver(dc);
  return driver ? driver->flush(dc) : 0;
}

DC* _getscreenbufferDC(DC* dc) {
  if (!dc_valid(dc, "_getscreenbufferDC")) return nullptr;
  ScreenCtx* ctx = ctx_of(dc);
  if (!ctx) return nullptr;
  // The two buffers are told apart by their video memory address; buffer_a is the answer whenever
  // buffer_b does not match.
  return ctx->buffer_b.vmem == dc->vmem ? &ctx->buffer_b : &ctx->buffer_a;
}

}  // namespace ovx
