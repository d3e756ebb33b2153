// The software driver's records and the entry points its two halves share.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/gos.h"
#include "video/screen_common.h"
#include "video/soft/sw_driver.h"

namespace video::sw {

constexpr int kMaxFonts = 32;
constexpr u32 kWhite = 0xFFFFFFFF;
constexpr i32 kMaxSurfacePixels = 0x400000;

// The pixel store of a surface or font (guest memory: DC.surface and DriverFont.glyphs refer to it
// with 32-bit words).
struct SwNode {
  i32 width, height, bpp, kind;
  guest::GuestPtr<u32> pixels;  // width x height words
  u32 flags[3];
  u32 alpha;                    // 255
  guest::GuestPtr<SwNode> next;
};
static_assert(sizeof(SwNode) == 40);

// The surface record of a driver surface (DC.surface).
struct SwSurface {
  u32 alive;
  guest::GuestPtr<SwNode> node;
  i32 height;
  u32 magic;     // kSurfaceMagic: the record's spare word tells a live surface from any other block
  u32 uploaded;
};
constexpr u32 kSurfaceMagic = 0x53575346;
static_assert(sizeof(SwSurface) == 20);

// Per glyph of a driver font.
struct SwGlyph {
  i32 width, height, x, y;
};
static_assert(sizeof(SwGlyph) == 16);

// The window of one screen (ScreenCtx.priv).
struct SwWindow {
  FrameTimer timer;
  gos::gos_pid task = -1;
  int start_sem = -1;
  std::atomic<int> drawing{0};
  std::atomic<bool> ready{false};
  std::atomic<bool> dirty{false};
};

struct SwState {
  DC* screens = nullptr;         // kMaxSwScreens DCs in guest memory
  ScreenCtx* contexts = nullptr; // kMaxSwScreens contexts in guest memory
  u32* frame[kMaxSwScreens] = {};
  std::unique_ptr<SwWindow> windows[kMaxSwScreens];  // ScreenCtx.priv points here
  int chip_count = 0;
  int window_count = 0;
  DC* current = nullptr;         // the screen DC locked or presented last
  SwNode* nodes = nullptr;       // every node
  DriverFont* fonts[kMaxFonts] = {};
  // Blend state of the blitter: reset after every draw.
  int alpha_mode = 0;
  u32 tint = kWhite;
  u32 video_memory = 0x1000000;
};
SwState& state();
std::mutex& node_mutex();

// Index of the screen a DC draws on (its screen context), -1 when none of this driver's.
int screen_index(const DC* dc);
// The frame buffer drawing goes to: the current screen's.
u32* current_frame();

SwNode* node_new(i32 width, i32 height);
// The live surface record of a driver surface DC, or null.
SwSurface* surface_of(const DC* dc);
void node_free(SwNode* node);

// The rectangle request of the blitter; w x h is cut to the limits, to the source node and to
// the frame buffer, so nothing is ever written outside it.
struct BlitRequest {
  const SwNode* source;  // null: fill with `colour`
  i32 x, y, sx, sy, w, h, w_limit, h_limit;
  u32 colour;
};
void sw_blit_core(u32* frame, const BlitRequest& r);
// The same into any block of width x height words (a surface's node).
void sw_blit_into(u32* pixels, i32 width, i32 height, const BlitRequest& r);

// Drawing operations (sw_draw.cpp).
i32 sw_blit(DC* dst, i32 x, i32 y, i32 w, i32 h, DC* src, i32 sx, i32 sy, u32 mode, u32 alpha, u32 key);
i32 sw_scaleblit(DC* dst, i32 x, i32 y, i32 w, i32 h, DC* src, i32 sx, i32 sy, i32 sw, i32 sh, u32 mode, i32 zoom,
                 u32 angle, u32 alpha, u32 key);
i32 sw_fill(DC* dc, const Rect* rect, u32 colour);
i32 sw_line(DC* dc, i32 x, i32 y);
i32 sw_setpixel(DC* dc, i32 x, i32 y, u32 colour);
i32 sw_drawglyphs(DC* dc, const Rect* rect, const u8* chars, i32 count, DriverFont* font, const u8* advances);
i32 sw_devicetext(DC* dc, i32 x, i32 y, const char* text);

}  // namespace video::sw
