// What the OpenGL and software drivers' screens have in common: the chip-count rule, the screen
// records as createscreen fills them, the window task "glwin" that createscreen waits for, the
// frame timer of a screen, and the mouse standing in for the touch screen.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "video/driver.h"

namespace video {

constexpr int kScreenFrameWidth = 640;
constexpr int kScreenFrameHeight = 480;

// "Game.TopScreenRequired" when it exists (2 screens when non-zero, else 1); otherwise the third
// word of the command line "INI driver [screens]" (1 when absent) when it is 1 or 2; else 0.
int chipcount_rule();

// A new screen DC and its context: the DC as the drivers fill it (storage 0, no pixels), the
// context zeroed with the driver, no lock semaphore yet, both buffer DCs copies of the screen DC
// and a frame period of 16666 microseconds.
void init_screen(DC* dc, ScreenCtx* ctx, const VideoDriver* driver, i32 width, i32 height, i32 bpp);

// Runs body(start_semaphore) as the task "glwin" and returns once the body has signalled the
// semaphore; false when the task cannot be made.
bool start_window_task(const std::function<void(int start_sem)>& body);

// The frame timer of one screen: like a one-shot timer re-armed after each tick, so a slow tick
// delays the next instead of queueing ticks. A screen that goes a few ticks without a present is
// presented by the timer, so a game drawing without a scene pass is still seen.
struct FrameTimer {
  std::atomic<int> fps{0};  // 0 means 60
  int period_ms = 16;
  std::atomic<bool> stopped{false};
  std::atomic<bool> running{false};
  std::atomic<u64> presents{0};
  // The present count the timer saw when it decided to refresh the window: a present that comes
  // in between (it holds the screen's lock, as the refresh does) makes the refresh moot.
  std::atomic<u64> refresh_after{0};
  // The kernel has given the screen its frame callback, which it does once the screen's lock
  // semaphore exists: only from then on may the timer present.
  std::atomic<bool> handler_set{false};
  std::atomic<std::thread::id> thread{};  // the thread the timer ticks on, once armed
};
// Sets the period from fps (1000 / fps ms, at least 1; writing the context's frame_us) and marks the
// timer running: the window task calls it before it signals its start semaphore.
void frame_timer_arm(FrameTimer* timer, ScreenCtx* ctx);
// The timer loop of the window task: tick, and present after a few idle ticks, until stopped or
// the platform ends.
void frame_timer_run(FrameTimer* timer, const std::function<void()>& tick, const std::function<void()>& present);
// Stops the timer and returns once its last tick has finished (at most about a second). On the
// timer's own thread (a flyback handler) it returns at once: the tick under way is the caller's,
// and the timer ends after it.
void frame_timer_stop(FrameTimer* timer);
// setflybackhandler of both drivers: fps 0 becomes 60; a callback is stored, null stops the timer.
void frame_timer_set_handler(FrameTimer* timer, ScreenCtx* ctx, FrameCallback callback);

// A mouse position in a client area of `extent` pixels as a touch-screen coordinate 0..limit.
int client_to_touch(int v, int extent, int limit);
// A left-button event of screen 1's window (kind 0 down, 1 up) sent to the touch driver.
void send_touch(int kind, int x, int y, int client_w, int client_h);

}  // namespace video

namespace video {

// A driver's screen records live in guest memory (every DC points at its context with a 32-bit
// word): `count` DCs and contexts, made on first use. False when memory is short.
bool ensure_screen_records(DC** screens, ScreenCtx** contexts, int count);
// The slot of one of the driver's screen DCs, -1 for any other DC.
int screen_dc_slot(const DC* dc, const DC* screens, int count);
// The slot of the context a DC points at, -1 when it is none of the driver's.
int screen_ctx_slot(const DC* dc, const ScreenCtx* contexts, int count);

}  // namespace video
