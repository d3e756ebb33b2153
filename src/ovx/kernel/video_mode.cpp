// The video mode: the driver chosen by name, one or two screens, the per-frame callbacks that count
// flybacks and run the handlers, and sleeps counted in flybacks.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/log.h"
#include "emu/warn_log.h"
#include "ovx/kernel/video_private.h"
#include "ovx/kernel/video_settings.h"
#include "ovx/media/player.h"
#include "ovx/res/audit.h"
#include "ovx/res/text_draw.h"
#include "ovx/test_seams.h"
#include "platform/env.h"
#include "video/kernel_port.h"
#include "platform/gos.h"

namespace ovx {
namespace {

constexpr u32 kVideoMemoryTotal = 0x2000000;
constexpr int kVideoMemoryWarnPercent = 5;
constexpr int kWarmupFlybacks = 4;
constexpr int kSettleMs = 100;
constexpr int kTopScreenPanicDelayMs = 5000;

void out_of_memory_bottom() { gos::gos_nomem(gos::kNoMemVideoBottom); }
void out_of_memory_top() { gos::gos_nomem(gos::kNoMemVideoTop); }


void flyback(int n) {
  ScreenState& s = vstate().screens[n];
  DC* dc = s.dc;
  ScreenCtx* ctx = ctx_of(dc);
  if (!ctx) return;
  if (ctx->frame_us == 0) {
    // The period is measured once, over the 6th flyback.
    ++s.warmup;
    if (s.warmup == kWarmupFlybacks + 1) {
      s.stamp = gos::env_get_perf_count();
    } else if (s.warmup == kWarmupFlybacks + 2) {
      ctx->frame_us = u32(gos::env_get_elapsed_time(u32(gos::env_get_perf_count() - s.stamp)));
    }
  }
  if (s.divider == 2) {
    s.skip = !s.skip;
    if (!s.skip) return;
  }
  std::atomic_ref<u32> count(ctx->flyback_count);
  for (video::FlybackHandler& slot : ctx->flyback_handlers) {
    if (video::FlybackHandler handler = std::atomic_ref(slot).load()) handler(count.load(), 0, 0, 0);
  }
  count.fetch_add(1);
}

void flyback_screen1() { flyback(0); }
void flyback_screen2() { flyback(1); }

int delay_ms(int ms) { return gos::gos_sleepms(ms); }

// Steps 9 and 10 after the driver made a screen.
void adopt_screen(int n, DC* dc, const VideoDriver* driver) {
  vstate().screens[n].dc = dc;
  ScreenCtx* ctx = ctx_of(dc);
  dc->bpp = 32;
  if (ctx) {
    ctx->driver = driver;
    ctx->free_vmem = driver->videomemcounter(dc, 0, n == 0 ? out_of_memory_bottom : out_of_memory_top, 0);
    publish_watched_counter(ctx->free_vmem, n == 0 ? "FreeVideoMem1" : "FreeVideoMem2", kVideoMemoryTotal,
                            kVideoMemoryWarnPercent);
  }
}

void lock_postinit_unlock(DC* dc) {
  if (!dc) return;
  if (_lockDC(dc) == 0) {
    dc_driver(dc)->postinit(dc);
    _unlockDC(dc);
  }
}

}  // namespace

VideoState& vstate() {
  static VideoState s;
  return s;
}

void video_panic(int line, const char* message) { gos::gos_module_panic("v_gdi", line, message); }

void console_text(const char* text) {
  base::debug_output(text);
  _auxtext(text);
}

ScreenCtx* ctx_of(const DC* dc) {
  if (!dc || !dc->screen.address) return nullptr;
  // Only the contexts of the open screens: a DC from the game may carry any word there.
  for (const ScreenState& s : vstate().screens) {
    if (s.dc && s.dc->screen.address == dc->screen.address) return s.dc->screen.get();
  }
  return nullptr;
}

const VideoDriver* dc_driver(const DC* dc) {
  ScreenCtx* ctx = ctx_of(dc);
  return ctx ? ctx->driver : nullptr;
}

bool video_is_open() { return vstate().screens[0].dc != nullptr; }
bool video_has_top_screen() { return vstate().screens[1].dc != nullptr; }

void video_free_screen_locks() {
  VideoState& v = vstate();
  std::lock_guard lock(v.mutex);
  // A task killed while it held a screen's lock never gave it back, and with every task gone nobody
  // will: each lock starts free again, so what is freed after the tasks may still take it.
  int replaced_from = -1, replaced_to = -1;
  for (ScreenState& s : v.screens) {
    ScreenCtx* ctx = s.dc ? ctx_of(s.dc) : nullptr;
    if (!ctx || ctx->lock_sem < 0) continue;
    if (ctx->lock_sem == replaced_from) {
      ctx->lock_sem = replaced_to;  // the second screen shares the first one's lock
      continue;
    }
    replaced_from = ctx->lock_sem;
    gos::gos_sdelete(ctx->lock_sem);
    ctx->lock_sem = replaced_to = gos::gos_screate(1);
  }
}

void video_shutdown() {
  VideoState& v = vstate();
  // The screens' frame timers first: a tick still running would read the screens' records as they
  // are cleared, or wait on a lock semaphore already given back. Outside the mutex, which a flyback
  // handler may be waiting for.
  video::stop_frame_timers();
  std::lock_guard lock(v.mutex);
  v.driver = nullptr;
  // The screens' lock semaphores go with them: a process that starts machine after machine (tests,
  // the harnesses) would otherwise run out of the hundred GOS semaphores.
  int deleted = -1;
  for (ScreenState& s : v.screens) {
    ScreenCtx* ctx = s.dc ? ctx_of(s.dc) : nullptr;
    if (ctx && ctx->lock_sem >= 0) {
      if (ctx->lock_sem != deleted) gos::gos_sdelete(ctx->lock_sem);
      deleted = ctx->lock_sem;
      ctx->lock_sem = -1;
    }
    s = ScreenState{};
  }
  v.chip_count = 0;
  v.mode_3d = false;
}

// What the drivers ask of this kernel.
const video::KernelPort kKernelPort = {
    .setting_int = [](const char* name) { return setting_int(name); },
    .setting_set_int = [](const char* name, i32 value) { return setting_set_int(name, value); },
    .alloc_pixels = [](i32 bytes) { return ovx_malloc(bytes); },
    .flyback_period = [] { return _getflybackperiod(); },
    .fonts = &font_access_table(),
};

int _setvideomode(i32 mode, i32 refresh, i32) {
  VideoState& v = vstate();
  video::set_kernel_port(&kKernelPort);
  const std::string& name = platform::env_get_video_driver_name();
  const DriverLookup lookup = test_seams().driver_lookup;
  const VideoDriver* driver = lookup ? lookup(name) : video::driver_for_name(name);
  if (!driver || driver->tag != video::kDriverTag) {
    emu::warn_logf("_setvideomode: no video driver for the name \"%s\"", name.c_str());
    return -1;
  }
  bool board = name == "QVB1LC";
  int selector = mode & 0xffff;
  if ((refresh != 0 && (refresh < 60 || refresh > 85)) || selector < 1 || selector > 3) return -1;
  int depth = selector == 2 ? 32 : board ? 32 : selector == 1 ? 16 : 24;
  setting_define("Video.TrueScreenBpp", depth);

  if (v.screens[0].dc) {
    // The screens live until the end of the run; a second video start keeps them.
    emu::warn_log("_setvideomode: the video mode is already open");
    return 0;
  }
  // (Not before: the flybacks of an open mode read them.)
  v.screens[0].divider = v.screens[1].divider = 2;
  int chips = driver->chipcount();
  if (chips <= 0) return -1;
  v.chip_count = chips;
  void* records = nullptr;
  if (i32 size = driver->chiprecordsize(); size > 0) records = ovx_malloc(size * chips);
  driver->initchips(records, chips, delay_ms);

  DC* screen1 = driver->createscreen(nullptr, kScreenWidth, kScreenHeight, depth, refresh);
  std::optional<i32> fps = setting_int("Video.Fps");
  int divider = !fps || *fps == 0 || *fps < 60 ? 2 : 1;
  v.screens[0].divider = v.screens[1].divider = divider;
  if (!screen1) return -1;
  v.driver = driver;
  adopt_screen(0, screen1, driver);
  if (DC* screen2 = driver->createscreen(screen1, kScreenWidth, kScreenHeight, depth, refresh)) adopt_screen(1, screen2, driver);
  DC* screen2 = v.screens[1].dc;

  u32 caps = driver->getcaps();
  ScreenCtx* ctx1 = ctx_of(screen1);
  ScreenCtx* ctx2 = ctx_of(screen2);
  if (caps & (video::CAP_LOCK_SEM | video::CAP_BLIT)) {
    ctx1->lock_sem = gos::gos_screate(1);
    if (ctx2) ctx2->lock_sem = board ? gos::gos_screate(1) : ctx1->lock_sem;
  } else {
    ctx1->lock_sem = -1;
    if (ctx2) ctx2->lock_sem = -1;
  }
  ctx1->is_first = 1;
  if (caps & video::CAP_POSTINIT) {
    lock_postinit_unlock(screen1);
    lock_postinit_unlock(screen2);
    if (_lockDC(screen1) == 0) _unlockDC(screen1);
  }
  console_attach(screen1);
  driver->setflybackhandler(screen1, flyback_screen1);
  if (screen2) driver->setflybackhandler(screen2, flyback_screen2);

  gos::gos_sleepms(kSettleMs);
  console_text(chips == 1 ? "\fFound 1 video chip.\n" : "\fFound 2 video chips.\n");
  if (std::optional<i32> active = setting_int("Video.3D.Active"); active && *active) {
    console_text("Initialized in 3D mode.\n");
    v.mode_3d = true;
    std::optional<i32> bpp = setting_int("Video.TrueScreenBpp");
    if (bpp && *bpp == 16) console_text("Using 16 bit display mode.\n");
    else if (bpp && *bpp == 32) console_text("Using 32 bit display mode.\n");
    if (std::optional<i32> tex16 = setting_int("Video.3D.Textures16Bpp")) {
      console_text(*tex16 ? "Using 16 bit textures (5-6-5 and 4-4-4-4).\n" : "Using 32 bit textures (8-8-8-8).\n");
    }
  }
  std::optional<i32> required = setting_int("Game.TopScreenRequired");
  if (required && *required == 1 && chips != 2) {
    console_text(
        "Second screen video card required, but not installed.\nPLEASE TURN OFF THE MACHINE AND INSTALL THE SECOND "
        "SCREEN VIDEO CARD.\n");
    gos::gos_sleepms(kTopScreenPanicDelayMs);
    video_panic(__LINE__, "Second screen video card required.");
  } else if ((!required || *required == 0) && chips == 2) {
    console_text(
        "Second screen video card installed, but not required.\nPLEASE TURN OFF THE MACHINE AND REMOVE THE SECOND "
        "SCREEN VIDEO CARD.\n");
  }
  media::_registerplayers();
  return 0;
}

DC* _getscreenDC(DC* dc) {
  VideoState& v = vstate();
  if (!dc) return v.screens[0].dc;
  if (dc == v.screens[0].dc) return v.screens[1].dc;
  return nullptr;
}

u32 _getflybackperiod() {
  ScreenState& s = vstate().screens[0];
  ScreenCtx* ctx = ctx_of(s.dc);
  return ctx ? ctx->frame_us * u32(s.divider) : 0;
}

int _attachflybackhandler(video::FlybackHandler handler) {
  VideoState& v = vstate();
  std::lock_guard lock(v.mutex);
  ScreenCtx* ctx = ctx_of(v.screens[0].dc);
  if (!ctx) return -1;
  for (int i = 0; i < video::kFlybackSlots; ++i) {
    std::atomic_ref slot(ctx->flyback_handlers[i]);
    if (!slot.load()) {
      slot.store(handler);
      return i;
    }
  }
  return -1;
}

int _detachflybackhandler(i32 index) {
  VideoState& v = vstate();
  std::lock_guard lock(v.mutex);
  ScreenCtx* ctx = ctx_of(v.screens[0].dc);
  if (!ctx || index < 0 || index >= video::kFlybackSlots) return -1;
  if (!std::atomic_ref(ctx->flyback_handlers[index]).exchange(nullptr)) return -1;
  return 0;
}

void ovx_sleepms(i32 ms) {
  DC* screen1 = vstate().screens[0].dc;
  ScreenCtx* ctx = ctx_of(screen1);
  u32 period_us = _getflybackperiod();
  u32 period_ms = period_us / 1000;
  if (!ctx || period_ms < 1) {
    gos::gos_sleepms(ms);
    return;
  }
  int poll_ms = std::max<int>(1, int(period_us / 2000));
  std::atomic_ref<u32> count(ctx->flyback_count);
  for (i32 n = ms / i32(period_ms); n > 0; --n) {
    // A frame timer that has stopped must not keep the caller for ever: after a few periods
    // without a flyback the wait counts as one.
    u32 seen = count.load();
    for (int polls = 0; count.load() == seen && polls < 8; ++polls) gos::gos_sleepms(poll_ms);
    ms -= i32(period_ms);
  }
  if (ms > 0) gos::gos_sleepms(ms);
}

}  // namespace ovx
