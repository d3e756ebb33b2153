// The OVX video kernel: the OVX heap, the video mode (one or two 640 x 480 screens through the
// configured video driver, flyback counting and handlers), device contexts of every storage kind
// with their lock protocol, and the drawing primitives and pixel conversions. Every operation takes
// the driver's path where the driver's capability word offers it and works on the DC's pixels in
// memory otherwise.
//
// Results follow the library: 0 (or a handle) for success, -1 (or null) for failure. A DC, font or
// surface handle that does not check out (magic word, inside guest memory, pixels inside guest
// memory) gives the failure value and a line in the warning log; nothing is drawn.
#pragma once

#include <string_view>

#include "base/types.h"
#include "video/dc_rules.h"
#include "video/driver.h"

namespace ovx {

using video::DC;
using video::Rect;

constexpr u32 kHeapMagic = 0xbb00ccaf;
constexpr u32 kHeapFreedMagic = 0xdeadbeef;
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr i32 kMaxDcPixels = 0x200000;

struct OvxHeapHeader {
  u32 magic;
  i32 size;
};
static_assert(sizeof(OvxHeapHeader) == 8);

// ---- The OVX heap ------------------------------------------------------------------------------
void* ovx_malloc(i32 size);
int ovx_free(void* block);

// ---- Video drivers -------------------------------------------------------------------------------
// How the video start finds the table for the configured name: video::driver_for_name unless a
// test puts a driver of its own in (test_seams.h).
using DriverLookup = const video::VideoDriver* (*)(std::string_view name);

// ---- Video mode and flyback ----------------------------------------------------------------------
int _setvideomode(i32 mode, i32 refresh, i32 unused);
DC* _getscreenDC(DC* dc);
u32 _getflybackperiod();
int _attachflybackhandler(video::FlybackHandler handler);
int _detachflybackhandler(i32 index);
void ovx_sleepms(i32 ms);
// Forgets the screens and the driver (shut-down, or a new machine in the same process).
// Once every task has ended: a screen lock left taken by a killed task is free again.
void video_free_screen_locks();
void video_shutdown();
// True once the video mode is open (screen 1 exists).
bool video_is_open();
// True when the video mode has a second (top) screen.
bool video_has_top_screen();

// ---- Device contexts -----------------------------------------------------------------------------
DC* _creatememDC(i32 width, i32 height, i32 bpp, u32 format);
DC* _createbitmapDC(DC* screen, i32 storage, i32 width, i32 height, i32 bpp, u32 format);
DC* _createcompatibleDC(DC* screen, i32 width, i32 height, u32 format);
DC* _createworkspaceDC(DC* screen, i32 width, i32 height, i32 bpp, u32 format);
int _deleteDC(DC* dc);
u32 _getcapsDC(DC* dc);
int _lockDC(DC* dc);
int _unlockDC(DC* dc);
int _flipDC(DC* dc);
int _flushDC(DC* dc);
DC* _getscreenbufferDC(DC* dc);

// The DC check the drivers make too.
using video::dc_valid;

// ---- State ----------------------------------------------------------------------------------------
u32 _setfgcolorDC(DC* dc, u32 colour);
u32 _setbkcolorDC(DC* dc, u32 colour);
i32 _setbkmodeDC(DC* dc, i32 mode);
i32 _getwidthDC(DC* dc);
i32 _getheightDC(DC* dc);
i32 _getbppDC(DC* dc);
int _getclipDC(DC* dc, Rect* out);
// old_xy (may be null) receives the previous pen position as two words.
int _movetoDC(DC* dc, i32 x, i32 y, i32* old_xy = nullptr);

// ---- Drawing ----------------------------------------------------------------------------------------
int _setpixelDC(DC* dc, i32 x, i32 y, u32 colour);
u32 _getpixelDC(DC* dc, i32 x, i32 y);
int _linetoDC(DC* dc, i32 x, i32 y);
int _rectangleDC(DC* dc, const Rect* rect);
int _fillrectangleDC(DC* dc, const Rect* rect, u32 colour);
// The display manager's fill: no clipping to the clip rectangle (only to the DC) and no lock.
int _fillrectangleunclippedDC(DC* dc, const Rect* rect, u32 colour);
int _clearDC(DC* dc, u32 colour);
int _fillrectmemDC(DC* dc, const Rect* rect, u32 colour);
int _bltDC(DC* dst, i32 dx, i32 dy, i32 w, i32 h, DC* src, i32 sx, i32 sy, u32 mode, u32 alpha, u32 key);
int _blitsoftDC(DC* dst, i32 dx, i32 dy, i32 w, i32 h, DC* src, i32 sx, i32 sy, u32 mode, u32 alpha, u32 key);
int _scaleblitDC(DC* dst, i32 x, i32 y, i32 w, i32 h, DC* src, i32 sx, i32 sy, i32 sw, i32 sh, u32 mode, u32 key,
                 u32 alpha, u32 angle, i32 scale);
int _uploadimageDC(DC* dc, const u8* pixels, i32 bpp, i32 width, i32 height, u32 key, const u32* palette,
                   const u8* alpha);
int _uploadDC(DC* dc, DC* source, i32 flag);
int _putrowDC(DC* dc, i32 x, i32 y, const u8* pixels, i32 bpp, i32 count, u32 key, const u32* palette);
void _convertpixels(u8* dst, i32 dst_bpp, const u8* src, i32 src_bpp, i32 count, u32 key, const u32* palette);
i32 _gettexturesize(i32 n);

// ---- Rectangles and colours ---------------------------------------------------------------------------
int _intersectrect(const Rect* a, const Rect* b, Rect* out);
void _offsetrect(Rect* r, i32 dx, i32 dy);
void _growrect(Rect* r, i32 dx, i32 dy);

// 5-6-5 packing and unpacking through the colour tables.
u16 pack565(u32 colour);
u32 unpack565(u16 pixel);
// The blend of both blit paths and of the software driver.
using video::blend_pixel;

// The size asked for when `block` came from ovx_malloc and is live, else -1.
i32 ovx_block_size(const void* block);

// ---- System-call rows ----------------------------------------------------------------------------------
// Installs the natives of the video rows (mode, screen DC, drawing, flyback).
void install_video_syscalls();

}  // namespace ovx
