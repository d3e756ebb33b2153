// What the video kernel's files share: the module record of the video mode and the checked views
// of a DC's pixels.
#pragma once

#include <atomic>
#include <mutex>

#include "ovx/kernel/video.h"

namespace ovx {

using video::ScreenCtx;
using video::VideoDriver;

struct ScreenState {
  DC* dc = nullptr;
  int divider = 2;          // 1: handlers on every flyback, 2: on every second one
  bool skip = false;
  int warmup = 0;           // flybacks counted before the period is measured
  i64 stamp = 0;            // performance counter at the 5th flyback
};

struct VideoState {
  std::mutex mutex;  // guards attach/detach against each other
  const VideoDriver* driver = nullptr;
  ScreenState screens[2];
  int chip_count = 0;
  bool mode_3d = false;
};
VideoState& vstate();

// The screen context of a DC when it is one of the open screens' (null otherwise).
ScreenCtx* ctx_of(const DC* dc);
// The driver of a DC's screen, or null for a DC without one.
const VideoDriver* dc_driver(const DC* dc);

// A DC's pixels as a host pointer with the whole pixel area checked against guest memory; null
// when the DC has none or they reach outside guest memory.
u8* dc_pixels(const DC* dc);
int bytes_per_pixel(i32 bpp);
// The DC's clip rectangle cut to the DC.
Rect dc_clip(const DC* dc);
// A rectangle given by the game, with its edges cut to `bounds` (never overflows).
Rect clamp_rect(i64 left, i64 top, i64 right, i64 bottom, const Rect& bounds);

// Writes a horizontal run of `n` pixels of one colour into a 16- or 32-bpp DC (already clipped).
void hline(DC* dc, u8* pixels, i32 x, i32 y, i32 n, u32 colour);

// The panic of the video kernel's module.
void video_panic(int line, const char* message);
// Output on the start-up console.
void console_text(const char* text);

}  // namespace ovx
