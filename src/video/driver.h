// The video-driver interface: the one table of 28 operations through which the OVX video kernel
// reaches a screen, its off-screen surfaces, its fonts and its accelerated drawing, and the records
// that cross that boundary. The kernel asks a driver what it can do (the capability word) and, bit
// by bit, either calls it or does the work itself in system memory.
//
// Records the game can reach (DC, DriverFont) are fixed 32-bit words in guest memory. ScreenCtx is
// the driver's own record; it lives in guest memory too, because every DC points at it with a
// 32-bit word, but it holds host pointers (driver table, callbacks) at their natural width.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/guest_memory.h"
#include "base/types.h"

namespace video {

constexpr u32 kDriverTag = 0x17051995;
constexpr u32 kDcMagic = 0xdc123456;
constexpr u32 kDriverFontMagic = 0x2407abcd;

// Capability bits of getcaps.
enum Caps : u32 {
  CAP_LINE = 0x1,
  CAP_FILL = 0x2,
  CAP_BLIT = 0x4,
  CAP_SETPIXEL = 0x8,
  CAP_DEVICE_FONTS = 0x10,
  CAP_LOCK_SEM = 0x20,
  CAP_LOCK_CALL = 0x40,
  CAP_POSTINIT = 0x80,
  CAP_UPLOAD = 0x100,
  CAP_YUV_JPEG = 0x200,
  CAP_QVB_400 = 0x400,
  CAP_DEVICE_TEXT = 0x800,
  CAP_QVB_1000 = 0x1000,
  CAP_OGL_2000 = 0x2000,  // the driver draws textured quads and has the shaped blits
  CAP_POW2_TEXTURES = 0x4000,
};

// Storage kinds of a DC.
enum Storage : i32 { STORAGE_SCREEN = 0, STORAGE_SURFACE = 1, STORAGE_MEMORY = 2, STORAGE_WINDOW = 3, STORAGE_WORKSPACE = 4 };

// Pixel formats: four-character codes read as little-endian words.
constexpr u32 FORMAT_RGBA = 0x41424752;
constexpr u32 FORMAT_BGRA = 0x41524742;
constexpr u32 FORMAT_YUV = 0x00565559;
constexpr u32 FORMAT_YV12 = 0x32315659;

constexpr i32 BKMODE_TRANSPARENT = 2;
constexpr i32 BKMODE_OPAQUE = 3;

// The blit mode word: bits 0-15 the kind, 16 the colour key, 17-19 the blend function, 20 tint.
enum BlitKind : u32 {
  BLIT_COPY = 0,
  BLIT_SRC_ALPHA = 256,
  BLIT_CONST_ALPHA = 257,
  BLIT_CONST_ALPHA2 = 258,
  BLIT_SCALED_COPY = 7,
  BLIT_SCALED_SRC_ALPHA = 8,
  BLIT_SCALED_CONST_ALPHA = 9,
  BLIT_SCALED_CONST_ALPHA2 = 10,
};
constexpr u32 kBlitKindMask = 0xffff;
constexpr u32 kBlitColourKey = 0x10000;
constexpr u32 kBlitBlendShift = 17;
constexpr u32 kBlitBlendMask = 0x7;
constexpr u32 kBlitTint = 0x100000;
constexpr u32 blit_kind(u32 mode) { return mode & kBlitKindMask; }
constexpr u32 blit_blend(u32 mode) { return (mode >> kBlitBlendShift) & kBlitBlendMask; }

// The colour-key value that means "no key".
constexpr u32 kNoKey = 0x01010101;

// Half-open rectangle: right and bottom are outside.
struct Rect {
  i32 left, top, right, bottom;
};
static_assert(sizeof(Rect) == 16);

struct ScreenCtx;

// The device context, 23 words, shared by the kernel, every driver and the game.
struct DC {
  u32 magic;                          // kDcMagic while valid, 0 once deleted
  guest::GuestPtr<u8> pixels;         // null for surfaces a driver keeps elsewhere
  i32 bpp;                            // 1, 8, 16, 24 or 32
  u32 format;                         // 0 or a FORMAT_ code
  i32 width, height;
  i32 pitch;                          // pixels per row (bytes for 1 bpp)
  i32 storage;                        // Storage
  i32 pen_x, pen_y;
  u32 fg, bg;                         // 0x00RRGGBB
  i32 bg_mode;                        // BKMODE_
  u32 font;                           // OVX font object
  Rect clip;
  guest::GuestPtr<DC> parent;         // the DC whose pixels a sub-DC shares
  i32 refcount;                       // sub-DCs pointing here
  guest::GuestPtr<ScreenCtx> screen;  // null for plain system-memory DCs
  i32 vmem;                           // driver word
  u32 surface;                        // driver surface record (guest address)
};
static_assert(sizeof(DC) == 23 * 4);
static_assert(offsetof(DC, bpp) == 2 * 4 && offsetof(DC, storage) == 7 * 4 && offsetof(DC, fg) == 10 * 4);
static_assert(offsetof(DC, font) == 13 * 4 && offsetof(DC, clip) == 14 * 4 && offsetof(DC, parent) == 18 * 4);
static_assert(offsetof(DC, screen) == 20 * 4 && offsetof(DC, surface) == 22 * 4);

// A new DC as the kernel and the drivers make one: pen at 0, white on black, opaque background,
// clip = the whole DC, no pixels, no links.
inline void init_dc(DC* dc, i32 storage, i32 width, i32 height, i32 bpp, u32 format) {
  *dc = DC{};
  dc->magic = kDcMagic;
  dc->bpp = bpp;
  dc->format = format;
  dc->width = width;
  dc->height = height;
  dc->pitch = width;
  dc->storage = storage;
  dc->fg = 0xffffffff;
  dc->bg_mode = BKMODE_OPAQUE;
  dc->clip = {0, 0, width, height};
}

// Six words returned by createfont.
struct DriverFont {
  u32 magic;  // kDriverFontMagic
  guest::GuestPtr<DC> screen;
  i32 first_char;
  i32 count;
  u32 glyphs;  // the driver's glyph store (guest address of its record)
  u32 table;   // per-glyph records of the driver (guest address)
};
static_assert(sizeof(DriverFont) == 24);

// One entry of rectbatch: copy a system-memory DC's pixels into a driver surface.
struct RectBatchEntry {
  i32 bytes;
  guest::GuestPtr<DC> source;
  guest::GuestPtr<DC> target;
};
static_assert(sizeof(RectBatchEntry) == 12);

struct VideoDriver;

// The kernel's per-frame callback of one screen, run on the driver's frame-timer thread.
using FrameCallback = void (*)();
// A flyback handler: called with the screen's flyback count (the shape of a game callback thunk).
using FlybackHandler = u32 (*)(u32 count, u32, u32, u32);
constexpr int kFlybackSlots = 4;

// One per screen, owned by the driver.
struct ScreenCtx {
  const VideoDriver* driver;
  u32 flyback_count;
  u32 frame_us;                   // frame period in microseconds; 0 until known
  FrameCallback frame_callback;
  FlybackHandler flyback_handlers[kFlybackSlots];
  void* priv;                     // the driver's window record
  i32 lock_sem;                   // GOS semaphore, -1 for none
  DC buffer_a;                    // copies of the screen DC, parent = the screen DC
  DC buffer_b;
  u32 is_first;                   // 1 on the bottom screen
  const u32* free_vmem;           // the driver's free-video-memory counter
};
static_assert(offsetof(ScreenCtx, buffer_a) % 4 == 0 && offsetof(ScreenCtx, buffer_b) % 4 == 0);

// The shapes of the transitions' shaped blits: of the destination rectangle only the part inside
// the shape is drawn (p1 and p2 are the shape's parameters).
enum BlitShape : i32 {
  SHAPE_IRIS = 2,   // p2 0: the disc of radius p1 about the centre; else the ring outside radius p1
  SHAPE_CELLS = 3,  // a grid of p1 columns x p2 rows; `mask` (row-major words) says which cells
  SHAPE_WIPE = 4,   // the rectangle shifted sideways by p2, one corner slanted as p1 (1, 3, 5, 7) says
  SHAPE_BAND = 5,   // the rectangle less a central vertical band of half-width p2
  SHAPE_DOORS = 6,  // less a wedge from the top centre, 2 x p2 wide at the bottom; p1 non-zero (or a
                    // wedge wider than the rectangle): two triangles from the top centre, p2 above
                    // the bottom
};

using DelayFn = int (*)(int ms);
using OutOfMemoryFn = void (*)();

// The table: the tag, then the 28 operations in slot order. Results are 0 for success and -1 for
// failure unless the operation says otherwise.
struct VideoDriver {
  u32 tag;
  u32 (*getcaps)();                                                                         // 1
  DC* (*createscreen)(DC* previous, i32 width, i32 height, i32 bpp, i32 refresh);           // 2
  i32 (*allocsurface)(DC* dc, DC* screen);                                                  // 3
  i32 (*freesurface)(DC* dc);                                                               // 4
  i32 (*reserved)();                                                                        // 5
  i32 (*setpixel)(DC* dc, i32 x, i32 y, u32 colour);                                        // 6
  i32 (*blit)(DC* dst, i32 x, i32 y, i32 w, i32 h, DC* src, i32 sx, i32 sy, u32 mode, u32 alpha, u32 key);  // 7
  DriverFont* (*createfont)(DC* screen, DC* sheet, i32 first_char, i32 count, const u16* table);  // 8
  i32 (*freefont)(DriverFont* font);                                                        // 9
  i32 (*drawglyphs)(DC* dc, const Rect* rect, const u8* chars, i32 count, DriverFont* font, const u8* advances);  // 10
  i32 (*line)(DC* dc, i32 x, i32 y);                                                        // 11
  i32 (*fill)(DC* dc, const Rect* rect, u32 colour);                                        // 12
  i32 (*setframerate)(DC* screen, i32 fps);                                                 // 13
  i32 (*setflybackhandler)(DC* screen, FrameCallback callback);                             // 14
  i32 (*chiprecordsize)();                                                                  // 15
  i32 (*initchips)(void* records, i32 count, DelayFn delay);                                // 16
  i32 (*present)(DC* screen);                                                               // 17
  const u32* (*videomemcounter)(DC* screen, i32, OutOfMemoryFn on_out_of_memory, i32);      // 18
  i32 (*flush)(DC* screen);                                                                 // 19
  i32 (*lock)(DC* dc);                                                                      // 20
  i32 (*unlock)(DC* dc);                                                                    // 21
  i32 (*postinit)(DC* screen);                                                              // 22
  i32 (*chipcount)();                                                                       // 23
  i32 (*uploadimage)(DC* dc, const u8* pixels, i32 bpp, i32 width, i32 height, u32 key, const u32* palette,
                     const u8* alpha, i32 row_length);                                      // 24
  i32 (*uploadDC)(DC* dc, DC* source, i32 streaming);                                       // 25
  i32 (*scaleblit)(DC* dst, i32 x, i32 y, i32 w, i32 h, DC* src, i32 sx, i32 sy, i32 sw, i32 sh, u32 mode,
                   i32 zoom, u32 angle, u32 alpha, u32 key);                                // 26
  i32 (*devicetext)(DC* dc, i32 x, i32 y, const char* text);                                // 27
  i32 (*rectbatch)(DC* screen, const RectBatchEntry* entries, i32 count);                   // 28
  // Optional, present when the driver reports CAP_OGL_2000 (null otherwise): blit clipped to a
  // BlitShape, for the transitions.
  i32 (*shapedblit)(DC* dst, i32 x, i32 y, i32 w, i32 h, DC* src, i32 sx, i32 sy, u32 mode, u32 alpha, u32 key,
                    i32 shape, i32 p1, i32 p2, const u32* mask);
};
static_assert(sizeof(VideoDriver) == 8 + 29 * sizeof(void*), "a tag, 28 operation slots and the shaped blit");

// Fillers for slots a driver does not support (-1) or has nothing to do in (0).
i32 op_unsupported();
i32 op_nothing();

// The driver for a video driver name, compared exactly: "QVB1LC" the board driver, "SOFTWARE" the
// software driver, any other name the OpenGL driver. Null when that driver is not part of this
// build; the video start then fails.
const VideoDriver* driver_for_name(std::string_view name);
// Ends any movie recording a driver is making (the run ends): what is queued is written and the
// file closed.
void end_recordings();
// Ends what the drivers keep for the run (the boards of the board driver) before the memory it
// lives in goes, and stops drawing into the game windows, which show their last frames from the
// frame store until the front end closes them.
void shutdown_drivers();
// Stops the frame timers of the OpenGL and software drivers' screens (the video mode closes), each
// once its tick under way has ended: nothing ticks into screens that are gone.
void stop_frame_timers();

// What devicetext needs of an OVX font object; the kernel's port (kernel_port.h) carries the font
// module's. Without it (or for a DC without a font) devicetext draws nothing and answers -1.
struct FontAccess {
  // The font's glyph surface for the first or the second screen; null when it has none.
  DC* (*glyph_surface)(u32 font, bool first_screen);
  // Where character c lies on the glyph sheet; false when the font has no such glyph.
  bool (*glyph_origin)(u32 font, u8 c, i32* x, i32* y);
  i32 (*char_width)(u32 font, u8 c);
  i32 (*kerning)(u32 font, u8 previous, u8 c);
  i32 (*height)(u32 font);
};
const FontAccess* font_access();

}  // namespace video
