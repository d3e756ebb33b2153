#include "video/screen_common.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "platform/gos_start.h"
#include "platform/mtouch.h"
#include "video/kernel_port.h"

namespace video {
namespace {

constexpr int kWindowStack = 0x6000;
constexpr u32 kInitialFrameUs = 16666;
constexpr int kIdleRefreshTicks = 4;
// A screen whose game presents is refreshed from its frame buffer only after a long pause: each
// present starts the next frame black, so a refresh in a mere stall of the presents (a busy
// machine) would show the window an empty picture.
constexpr int kPresentingIdleTicks = 60;

}  // namespace

int chipcount_rule() {
  if (std::optional<i32> required = setting_int("Game.TopScreenRequired")) return *required ? 2 : 1;
  std::string line = frontend::app_get_command_line();
  char ini[100], driver[100];
  int screens = 1;
  if (std::sscanf(line.c_str(), "%99s %99s %d", ini, driver, &screens) < 3) screens = 1;
  return screens == 1 || screens == 2 ? screens : 0;
}

void init_screen(DC* dc, ScreenCtx* ctx, const VideoDriver* driver, i32 width, i32 height, i32 bpp) {
  init_dc(dc, STORAGE_SCREEN, width, height, bpp, 0);
  std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
  ctx->driver = driver;
  ctx->lock_sem = -1;
  dc->screen = guest::GuestPtr<ScreenCtx>(ctx);
  ctx->buffer_a = *dc;
  ctx->buffer_a.parent = guest::GuestPtr<DC>(dc);
  ctx->buffer_b = ctx->buffer_a;
  ctx->frame_us = kInitialFrameUs;
}

bool start_window_task(const std::function<void(int start_sem)>& body) {
  int sem = gos::gos_screate(0);
  if (sem < 0) return false;
  gos::gos_task_params params;
  params.stack_size = kWindowStack;
  gos::gos_pid pid = gos::gos_create([body, sem] { body(sem); }, "glwin", params);
  if (pid < 0 || gos::gos_resume(pid) < 0) {
    gos::gos_sdelete(sem);
    return false;
  }
  gos::gos_wait(sem);
  gos::gos_sdelete(sem);
  return true;
}

void frame_timer_arm(FrameTimer* timer, ScreenCtx* ctx) {
  int fps = timer->fps.load();
  if (fps <= 0) fps = 60;
  // A rate above 1000 a second would leave no period at all: the timer would spin.
  timer->period_ms = std::max(1, 1000 / fps);
  ctx->frame_us = u32(timer->period_ms) * 1000;
  timer->thread = std::this_thread::get_id();
  timer->running = true;
}

void frame_timer_run(FrameTimer* timer, const std::function<void()>& tick, const std::function<void()>& present) {
  using clock = std::chrono::steady_clock;
  auto period = std::chrono::milliseconds(timer->period_ms);
  auto deadline = clock::now() + period;
  struct Done {
    FrameTimer* t;
    ~Done() { t->running = false; }
  } done{timer};
  int idle = 0;
  while (!platform::GosIsTerminating()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    gos::gos_sleepms(int(std::max<i64>(left, 0)));
    if (timer->stopped) break;
    u64 presented = timer->presents.load();
    tick();
    u64 now = timer->presents.load();
    idle = now == presented ? idle + 1 : 0;
    // A timer stopped during its tick (its screen closed from a flyback handler) presents nothing.
    if (timer->stopped) break;
    if (idle >= (now > 0 ? kPresentingIdleTicks : kIdleRefreshTicks) && timer->handler_set) {
      timer->refresh_after = now;
      present();
      idle = 0;
    }
    deadline = std::max(deadline + period, clock::now());
  }
}

void frame_timer_stop(FrameTimer* timer) {
  timer->stopped = true;
  if (timer->thread.load() == std::this_thread::get_id()) return;  // it would wait for itself
  for (int i = 0; i < 1000 && timer->running; ++i) gos::gos_sleepms(1);
}

void frame_timer_set_handler(FrameTimer* timer, ScreenCtx* ctx, FrameCallback callback) {
  if (timer && timer->fps == 0) timer->fps = 60;
  if (callback) {
    std::atomic_ref(ctx->frame_callback).store(callback);
    if (timer) timer->handler_set = true;
  } else if (timer) {
    timer->stopped = true;
  }
}

int client_to_touch(int v, int extent, int limit) {
  // The client area maps onto the touch screen's 640 x 480 whatever the window's size; a drag that
  // ends left of or above the window is taken as its edge.
  if (v < 0 || extent < 2) return 0;
  return std::min(int(i64(v) * limit / (extent - 1)), limit);
}

void send_touch(int kind, int x, int y, int client_w, int client_h) {
  platform::mtouch_put_event(kind == 0 ? platform::kTouchDown : platform::kTouchRelease,
                             client_to_touch(x, client_w, kScreenFrameWidth - 1),
                             client_to_touch(y, client_h, kScreenFrameHeight - 1));
}

}  // namespace video

namespace video {

bool ensure_screen_records(DC** screens, ScreenCtx** contexts, int count) {
  if (!*screens) *screens = guest::heap_new_zeroed<DC>(size_t(count));
  if (!*contexts) *contexts = guest::heap_new_zeroed<ScreenCtx>(size_t(count));
  return *screens && *contexts;
}

int screen_dc_slot(const DC* dc, const DC* screens, int count) {
  if (!dc || !screens) return -1;
  for (int i = 0; i < count; ++i)
    if (dc == &screens[i]) return i;
  return -1;
}

int screen_ctx_slot(const DC* dc, const ScreenCtx* contexts, int count) {
  if (!dc || !contexts || !dc->screen.address) return -1;
  u32 base = guest::to_guest(contexts);
  u32 a = dc->screen.address;
  if (a < base || (a - base) % sizeof(ScreenCtx) != 0) return -1;
  u32 n = (a - base) / sizeof(ScreenCtx);
  return n < u32(count) ? int(n) : -1;
}

}  // namespace video
