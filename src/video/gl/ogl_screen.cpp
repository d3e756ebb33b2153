// The OpenGL driver's screens: a GL context each on the render thread, a game window, a frame timer
// per screen, and the driver table. With X11 windows each present copies the frame into the window's
// own surface on the GPU and nothing is read back unless a recording, a screenshot or a test asks
// for the frame; otherwise (headless, the offscreen platform) every presented frame is read back
// into the frame store, which the window shows.
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "base/log.h"
#include "emu/rom_loader.h"
#include "emu/warn_log.h"
#include "video/dc_rules.h"
#include "video/kernel_port.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "platform/gos_start.h"
#include "platform/mtouch.h"
#include "video/gl/gl_context.h"
#include "video/gl/ogl_capture.h"
#include "video/gl/ogl_lease.h"
#include "video/gl/ogl_private.h"
#include "video/screen_common.h"
#include "video/screen_window.h"

namespace video::ogl {
namespace {

constexpr int kWindowX = 550;
constexpr int kWindowY = 490;  // screen 2's window sits this much higher, at the top
constexpr i32 kDefaultTextureAlign = 4096;
constexpr i32 kMinTextureAlign = 8;
std::shared_ptr<OglWindow> window_of(int n) {
  std::lock_guard<std::mutex> hold(state().windows_lock);
  return state().windows[n];
}
void set_window(int n, std::shared_ptr<OglWindow> w) {
  std::lock_guard<std::mutex> hold(state().windows_lock);
  state().windows[n] = std::move(w);
}

bool ensure_records() { return ensure_screen_records(&state().screens, &state().contexts, kMaxOglScreens); }

int index_of_screen_dc(const DC* dc) { return screen_dc_slot(dc, state().screens, kMaxOglScreens); }

void on_mouse(int kind, int x, int y, int client_w, int client_h) {
  if (std::shared_ptr<OglWindow> w = window_of(0); w && w->ready) send_touch(kind, x, y, client_w, client_h);
}

// A window whose waits for its driver give up after this long (a task that died holding the
// screen's lease): the surface is left alone then.
constexpr int kReleasePatienceMs = 5000;

std::atomic<u64> g_read_backs{0};

// Context owner: the shown frame goes to the frame store and to a recording.
void hand_out_frame(int n) {
  gl::GlContext* c = render_context(n);
  if (!c) return;
  thread_local std::vector<u32> frame(size_t(kFrameWidth) * kFrameHeight);
  c->read_shown_words(frame.data());
  g_read_backs.fetch_add(1, std::memory_order_relaxed);
  WindowSurface& ws = state().surfaces[n];
  ws.stored.store(ws.shown.load());
  put_frame(n, frame.data(), kFrameWidth, kFrameHeight, kFrameWidth);
  capture_grab(n, frame.data(), kFrameWidth, kFrameHeight);
}

// Context owner: the frame drawn so far is what screen n shows (with `next`, the next frame is
// drawn into the context's other target): in the window's own surface, read back only while a
// recording takes every frame; without one, read back for the window.
void show_drawn_frame(int n, bool next) {
  gl::GlContext* c = render_context(n);
  if (!c) return;
  c->mark_shown(next);
  WindowSurface& ws = state().surfaces[n];
  if (ws.on.load() && c->has_window()) {
    c->show_in_window(frontend::iom_power_save());
    ws.shown.fetch_add(1);
    if (capture_wants_frames(n)) hand_out_frame(n);
  } else {
    hand_out_frame(n);
  }
}

// The window shows the frame buffer as it stands (a game drawing without a scene pass that
// presents), without starting a new frame.
void show_frame(int n, const OglWindow& w) {
  ScreenCtx& ctx = state().contexts[n];
  bool locked = ctx.lock_sem >= 0 && gos::gos_wait(ctx.lock_sem) == 1;
  // A present since the timer decided has started a new (black) frame: showing it now would
  // flash an empty picture.
  if (w.timer.presents.load() == w.timer.refresh_after.load())
    render_submit(n, [n] { show_drawn_frame(n, false); });
  if (locked) gos::gos_signal(ctx.lock_sem);
}

// Said once a process: the game windows show frames read back, not drawn into them.
void note_read_back(const std::string& why) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true))
    base::debug_printf("OpenGL driver: %s: its frames are read back for it\n", why.c_str());
}

// The window's own surface shows screen n's frames when the windows are X11 windows and the
// contexts were made for them; otherwise the frames are read back for the window.
void use_window_surface(int n) {
  if (!windows_are_x11()) return note_read_back("screen " + std::to_string(n + 1) + "'s window is no X11 window");
  const u64 native = take_native_window(n);
  if (!native) return note_read_back("screen " + std::to_string(n + 1) + "'s window has no native window");
  std::string error;
  bool attached = false;
  render_run(n, [&] {
    gl::GlContext* c = render_context(n);
    if (c) attached = c->attach_window(native, &error);
    else error = "the OpenGL context cannot be made current";
  });
  if (!attached) {
    return_native_window(n);
    return note_read_back("screen " + std::to_string(n + 1) + "'s window has no surface (" + error + ")");
  }
  WindowSurface& ws = state().surfaces[n];
  ws.shown.store(0);
  ws.stored.store(0);
  ws.on.store(true);
}

// Destroys screen n's window surface, first bringing the last frame shown in it into the frame
// store when `keep_frame`. The caller has taken the surface out of use (`on` false).
void detach_window_surface(int n, bool keep_frame) {
  bool done = render_run(n, [n, keep_frame] {
    gl::GlContext* c = render_context(n);
    if (!c) return;
    WindowSurface& ws = state().surfaces[n];
    if (keep_frame && ws.stored.load() != ws.shown.load()) hand_out_frame(n);
    c->detach_window();
  }, kReleasePatienceMs);
  if (!done) base::debug_printf("OpenGL driver: screen %d's window surface is held by a task that does not end\n", n + 1);
}


void window_task(int n, const std::shared_ptr<OglWindow>& record, int start_sem) {
  OglState& s = state();
  if (std::optional<i32> fps = setting_int("Video.Fps"); fps && *fps == 0) setting_set_int("Video.Fps", 60);
  setting_set_int("Video.3D.Active", 1);
  OglWindow* w = record.get();
  ++s.window_count;
  char title[300];
  std::snprintf(title, sizeof title, "%s       Screen %d", emu::get_game_name().c_str(), s.window_count);
  // Only screen 1 has the touch screen: clicks on screen 2's window send nothing.
  if (open_screen_window(n, title, kWindowX, n == 0 ? kWindowY : 0, kFrameWidth, kFrameHeight,
                         n == 0 ? MouseSink(on_mouse) : MouseSink()))
    use_window_surface(n);
  capture_window_made(n);
  frame_timer_arm(&w->timer, &s.contexts[n]);
  gos::gos_signal(start_sem);
  w->ready = true;
  frame_timer_run(&w->timer, [n] { ogl_tick(n); }, [n, w] { show_frame(n, *w); });
}

// Screen n's window goes before its slot is used again: its frame timer stops and, once its last
// tick has ended, nothing of it touches the screen any more. On the window's own task (a flyback
// handler opening the video mode again) the tick is the caller's: the timer ends after it, and the
// task's own hold on the record keeps it until then, as it does for a tick that does not end in time.
void close_window(int n) {
  std::shared_ptr<OglWindow> w = window_of(n);
  if (!w) return;
  frame_timer_stop(&w->timer);
  set_window(n, nullptr);
}

// ---- Table operations --------------------------------------------------------------------------

u32 ogl_getcaps() { return kOpenGlCaps; }

DC* ogl_createscreen(DC* previous, i32 width, i32 height, i32 bpp, i32) {
  OglState& s = state();
  if (!ensure_records()) return nullptr;
  std::optional<i32> tex16 = setting_int("Video.3D.Textures16Bpp");
  s.tex16 = !tex16 || *tex16 != 0;
  std::optional<i32> align = setting_int("Video.3D.TextureAlignment");
  s.tex_align = align ? std::max(*align, kMinTextureAlign) : kDefaultTextureAlign;
  setting_set_int("Video.3D.Active", 1);
  int n = 0;
  if (previous) {
    int prev = index_of_screen_dc(previous);
    if (prev < 0 || prev > 2 || s.chip_count == 1) return nullptr;
    n = prev + 1;
  } else {
    // A new machine: the screens of an earlier one are gone, its recording set-up too.
    for (int i = 0; i < kMaxOglScreens; ++i) close_window(i);
    s.window_count = 0;
    for (bool& open : s.open) open = false;
    capture_reset();
  }
  // The frame buffer has the machine's one screen size.
  if (width != kFrameWidth || height != kFrameHeight) return nullptr;
  std::string error;
  if (!render_open_screen(n, windows_are_x11(), &error)) {
    std::string text = "OpenGL video driver: Failed to Create OpenGL Rendering Context. (" + error +
                       "); the SOFTWARE video driver needs no OpenGL";
    base::debug_printf("%s\n", text.c_str());
    emu::warn_log(text.c_str());
    return nullptr;
  }
  s.max_texture = render_max_texture();
  close_window(n);
  DC* dc = &s.screens[n];
  ScreenCtx* ctx = &s.contexts[n];
  init_screen(dc, ctx, ogl_get_driver(), width, height, bpp);
  for (int i = 0; i < 36; ++i) {
    double a = (i + 1) * 10.0 * M_PI / 180.0;
    s.sines[i][0] = float(std::sin(a));
    s.sines[i][1] = float(std::cos(a));
  }
  std::shared_ptr<OglWindow> window = std::make_shared<OglWindow>();
  set_window(n, window);
  ctx->priv = window.get();
  s.open[n] = true;

  if (!start_window_task([n, window](int sem) { window_task(n, window, sem); })) {
    s.open[n] = false;
    return nullptr;
  }
  return dc;
}

i32 ogl_setframerate(DC* screen, i32 fps) {
  int n = index_of_screen_dc(screen);
  if (n < 0 || screen->storage != STORAGE_SCREEN) return -1;
  if (std::shared_ptr<OglWindow> w = window_of(n)) w->timer.fps = fps;
  return 0;
}

i32 ogl_setflybackhandler(DC* screen, FrameCallback callback) {
  int n = index_of_screen_dc(screen);
  if (n < 0) return -1;
  std::shared_ptr<OglWindow> w = window_of(n);
  frame_timer_set_handler(w ? &w->timer : nullptr, &state().contexts[n], callback);
  return 0;
}

i32 ogl_chiprecordsize() { return 0; }

i32 ogl_initchips(void*, i32 count, DelayFn) {
  state().chip_count = count;
  return 0;
}

i32 ogl_chipcount() { return chipcount_rule(); }

// The screen's lock is the lease on its context: the caller's GL work runs on its own thread until
// the unlock (a lock of a surface leases the screen it belongs to).
i32 ogl_lock(DC* dc) {
  int n = screen_index(dc);
  return n >= 0 && lease_acquire(n) ? 0 : -1;
}

i32 ogl_unlock(DC* dc) {
  int n = screen_index(dc);
  if (n < 0 || !lease_held(n)) return -1;
  lease_release(n);
  return 0;
}

i32 ogl_present(DC* screen) {
  int n = screen_index(screen);
  if (n < 0 || screen->storage != STORAGE_SCREEN) return -1;
  ScreenCtx& ctx = state().contexts[n];
  bool locked = ctx.lock_sem >= 0 && gos::gos_wait(ctx.lock_sem) == 1;
  // A lease holder presents at once on its own thread: nothing of its is in flight.
  bool inline_present = lease_held(n);
  if (!inline_present) render_present_begin();
  if (std::shared_ptr<OglWindow> w = window_of(n)) ++w->timer.presents;
  render_submit(n, [n, inline_present] {
    glFlush();
    show_drawn_frame(n, true);
    // Every frame starts black in the 2D pixel projection.
    render_reset_2d();
    if (!inline_present) render_present_end();
  });
  if (locked) gos::gos_signal(ctx.lock_sem);
  return 0;
}

i32 ogl_flush(DC* screen) {
  int n = screen_index(screen);
  if (n < 0) return -1;
  render_submit(n, [] { glFlush(); });
  return 0;
}

const u32* ogl_videomemcounter(DC*, i32, OutOfMemoryFn, i32) { return &state().video_memory; }

i32 ogl_nothing_dc(DC*) { return 0; }
i32 ogl_reserved() { return -1; }

const VideoDriver kDriver = {
    .tag = kDriverTag,
    .getcaps = ogl_getcaps,
    .createscreen = ogl_createscreen,
    .allocsurface = ogl_allocsurface,
    .freesurface = ogl_freesurface,
    .reserved = ogl_reserved,
    .setpixel = ogl_setpixel,
    .blit = ogl_blit,
    .createfont = ogl_createfont,
    .freefont = ogl_freefont,
    .drawglyphs = ogl_drawglyphs,
    .line = ogl_line,
    .fill = ogl_fill,
    .setframerate = ogl_setframerate,
    .setflybackhandler = ogl_setflybackhandler,
    .chiprecordsize = ogl_chiprecordsize,
    .initchips = ogl_initchips,
    .present = ogl_present,
    .videomemcounter = ogl_videomemcounter,
    .flush = ogl_flush,
    .lock = ogl_lock,
    .unlock = ogl_unlock,
    .postinit = ogl_nothing_dc,
    .chipcount = ogl_chipcount,
    .uploadimage = ogl_uploadimage,
    .uploadDC = ogl_uploadDC,
    .scaleblit = ogl_scaleblit,
    .devicetext = ogl_devicetext,
    .rectbatch = ogl_rectbatch,
    .shapedblit = ogl_shapedblit,
};

}  // namespace

OglState& state() {
  static OglState s;
  return s;
}

const VideoDriver* ogl_get_driver() { return &kDriver; }

int screen_index(const DC* dc) {
  int n = screen_ctx_slot(dc, state().contexts, kMaxOglScreens);
  return n >= 0 && state().open[n] ? n : -1;
}

void ogl_tick(int n) {
  OglState& s = state();
  if (n < 0 || n >= kMaxOglScreens || !s.contexts || !s.open[n]) return;
  if (FrameCallback callback = std::atomic_ref(s.contexts[n].frame_callback).load()) callback();
  capture_tick(n);
}

void ogl_stop_timer(int n) {
  if (n < 0 || n >= kMaxOglScreens) return;
  if (std::shared_ptr<OglWindow> w = window_of(n)) frame_timer_stop(&w->timer);
}

bool ogl_redraw_window(int n) {
  if (n < 0 || n >= kMaxOglScreens || !state().surfaces[n].on.load()) return false;
  if (on_render_thread()) return true;  // it would queue work for itself
  render_submit(n, [n] {
    gl::GlContext* c = render_context(n);
    if (c && state().surfaces[n].on.load() && c->has_window()) c->show_in_window(frontend::iom_power_save());
  });
  return true;
}

void ogl_release_window(int n) {
  if (n < 0 || n >= kMaxOglScreens || !state().surfaces[n].on.exchange(false)) return;
  detach_window_surface(n, false);
}

void ogl_release_windows() {
  for (int n = 0; n < kMaxOglScreens; ++n) {
    if (!state().surfaces[n].on.exchange(false)) continue;
    detach_window_surface(n, true);
    return_native_window(n);
  }
}

void ogl_fetch_window_frame(int n) {
  if (n < 0 || n >= kMaxOglScreens || on_render_thread()) return;
  WindowSurface& ws = state().surfaces[n];
  if (!ws.on.load() || ws.stored.load() == ws.shown.load()) return;
  render_run(n, [n] {
    WindowSurface& ws = state().surfaces[n];
    if (ws.stored.load() != ws.shown.load()) hand_out_frame(n);
  });
}

u64 ogl_frames_read_back() { return g_read_backs.load(); }

std::vector<u32> ogl_read_screen(int n) {
  if (n < 0 || n >= kMaxOglScreens || !state().open[n]) return {};
  std::vector<u32> out(size_t(kFrameWidth) * kFrameHeight);
  render_run(n, [n, p = out.data()] {
    glFinish();
    render_read_words(n, p);
  });
  return out;
}

}  // namespace video::ogl
