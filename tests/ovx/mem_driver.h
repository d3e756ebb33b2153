// A video driver for the resource tests that keeps its screens in system memory: screens are plain
// 640 x 480 32-bit DCs, and with its default capabilities (none) every DC a loader makes is a
// system-memory DC whose pixels the tests read. Capability bits the loaders test (device fonts,
// uploads) can be announced; device fonts then become records of the glyph sheet's size.
#pragma once

#include <cstring>

#include "base/guest_memory.h"
#include "ovx/kernel/video.h"
#include "ovx/test_seams.h"
#include "video/driver.h"

namespace restest {

struct MemDriverState {
  u32 caps = 0;
  int chips = 1;
  int screens_made = 0;
  video::DC* screens[2] = {};
  video::ScreenCtx* contexts[2] = {};
  int fonts_alive = 0;
};
inline MemDriverState& mem_driver() {
  static MemDriverState s;
  return s;
}

namespace memdrv {
using video::DC;
inline u32 getcaps() { return mem_driver().caps; }
inline DC* createscreen(DC* previous, i32 w, i32 h, i32 bpp, i32) {
  MemDriverState& s = mem_driver();
  const int n = previous ? 1 : 0;
  if (n >= s.chips) return nullptr;
  DC* dc = guest::heap_new_zeroed<DC>();
  auto* ctx = guest::heap_new_zeroed<video::ScreenCtx>();
  auto* pixels = static_cast<u8*>(guest::heap_calloc(size_t(w) * h * 4));
  video::init_dc(dc, video::STORAGE_SCREEN, w, h, bpp, 0);
  dc->pixels = guest::GuestPtr<u8>(pixels);
  dc->screen = guest::GuestPtr<video::ScreenCtx>(ctx);
  ctx->lock_sem = -1;
  ctx->buffer_a = *dc;
  ctx->buffer_b = *dc;
  s.screens[n] = dc;
  s.contexts[n] = ctx;
  return dc;
}
inline i32 unsupported() { return -1; }
inline i32 nothing_dc(DC*) { return 0; }
inline video::DriverFont* createfont(DC* screen, DC* sheet, i32 first, i32 count, const u16*) {
  auto* f = guest::heap_new_zeroed<video::DriverFont>();
  f->magic = video::kDriverFontMagic;
  f->screen = guest::GuestPtr<DC>(screen);
  f->first_char = first;
  f->count = count;
  f->glyphs = u32(sheet->width) << 16 | u32(sheet->height);
  ++mem_driver().fonts_alive;
  return f;
}
inline i32 freefont(video::DriverFont* f) {
  if (!f || f->magic != video::kDriverFontMagic) return -1;
  f->magic = 0;
  guest::heap_free(f);
  --mem_driver().fonts_alive;
  return 0;
}
inline i32 setpixel(DC* dc, i32 x, i32 y, u32 c) {
  reinterpret_cast<u32*>(dc->pixels.get())[size_t(y) * dc->pitch + x] = c;
  return 0;
}
inline i32 setflyback(DC*, video::FrameCallback) { return 0; }
inline i32 chiprecordsize() { return 0; }
inline i32 initchips(void*, i32, video::DelayFn) { return 0; }
inline i32 chipcount() { return mem_driver().chips; }
inline const u32* counter(DC*, i32, video::OutOfMemoryFn, i32) {
  static const u32 k = 0x1000000;
  return &k;
}
inline const video::VideoDriver* table() {
  using namespace video;
  static const VideoDriver d = {
      .tag = kDriverTag,
      .getcaps = getcaps,
      .createscreen = createscreen,
      .allocsurface = [](DC*, DC*) { return -1; },
      .freesurface = [](DC*) { return -1; },
      .reserved = unsupported,
      .setpixel = setpixel,
      .blit = [](DC*, i32, i32, i32, i32, DC*, i32, i32, u32, u32, u32) { return -1; },
      .createfont = createfont,
      .freefont = freefont,
      .drawglyphs = [](DC*, const Rect*, const u8*, i32, DriverFont*, const u8*) { return -1; },
      .line = [](DC*, i32, i32) { return -1; },
      .fill = [](DC*, const Rect*, u32) { return -1; },
      .setframerate = [](DC*, i32) { return -1; },
      .setflybackhandler = setflyback,
      .chiprecordsize = chiprecordsize,
      .initchips = initchips,
      .present = nothing_dc,
      .videomemcounter = counter,
      .flush = nothing_dc,
      .lock = nothing_dc,
      .unlock = nothing_dc,
      .postinit = nothing_dc,
      .chipcount = chipcount,
      .uploadimage = [](DC*, const u8*, i32, i32, i32, u32, const u32*, const u8*, i32) { return -1; },
      .uploadDC = [](DC*, DC*, i32) { return -1; },
      .scaleblit = [](DC*, i32, i32, i32, i32, DC*, i32, i32, i32, i32, u32, i32, u32, u32, u32) { return -1; },
      .devicetext = [](DC*, i32, i32, const char*) { return -1; },
      .rectbatch = [](DC*, const RectBatchEntry*, i32) { return -1; },
      .shapedblit = nullptr,
  };
  return &d;
}
}  // namespace memdrv

// Opens the video mode on the memory driver with `screens` screens and capability word `caps`.
inline bool open_memory_video(int screens, u32 caps) {
  MemDriverState& s = mem_driver();
  s.caps = caps;
  s.chips = screens;
  ovx::video_shutdown();
  ovx::test_seams().driver_lookup = [](std::string_view) { return memdrv::table(); };
  return ovx::_setvideomode(2, 0, 0) == 0;
}

// Forgets the screens (their records stay with the guest heap of the test process).
inline void close_memory_video() {
  ovx::video_shutdown();
  MemDriverState& s = mem_driver();
  for (int n = 0; n < 2; ++n) {
    if (s.screens[n]) {
      guest::heap_free(s.screens[n]->pixels.get());
      guest::heap_free(s.screens[n]);
      guest::heap_free(s.contexts[n]);
    }
    s.screens[n] = nullptr;
    s.contexts[n] = nullptr;
  }
}

inline u32* screen_pixels(int n) {
  video::DC* dc = mem_driver().screens[n];
  return dc ? reinterpret_cast<u32*>(dc->pixels.get()) : nullptr;
}

}  // namespace restest
