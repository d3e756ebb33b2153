// The OpenGL driver's video mode shut and opened again, in the orders a game and the front end can
// make them (the tasks killed in between or not, one screen or two, another mode, a flyback handler
// busy at the time, the whole of it on a GOS task, a reopen from the timer's own thread, the mouse
// moving over the window all the while): after each,
// the frame timers tick for the new screens, a frame presents, and nothing of the old screens ticks
// any more once the new timers are stopped. The sanitizer builds see whatever touches a freed window.
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ogl_fixture.h"

namespace {

using namespace videotest;
namespace ogl = video::ogl;
using namespace std::chrono_literals;

constexpr u32 kPaint = 0x3060a0;

// What the game's flyback handlers see. The handlers are plain functions (the shape of a game's
// callback thunk), so they report through these.
std::atomic<int> g_handled{0};
std::atomic<bool> g_in_handler{false};
std::atomic<bool> g_shut{false};
std::atomic<int> g_reopened{-2};  // the result of the handler's own _setvideomode; -2 before it

u32 count_flyback(u32, u32, u32, u32) {
  g_handled.fetch_add(1);
  return 0;
}

// A handler that takes a while, so the video mode goes while it runs.
u32 slow_flyback(u32, u32, u32, u32) {
  g_in_handler = true;
  g_handled.fetch_add(1);
  gos::gos_sleepms(20);
  g_in_handler = false;
  return 0;
}

// A handler that, once the front end has shut the video mode under it, opens it again itself (on
// the frame timer's own task), once. The shut-down waits for the tick in vain (the tick waits for
// it), so the old timer is still in this tick when its screen is made anew.
u32 reopening_flyback(u32, u32, u32, u32) {
  if (g_reopened != -2) return 0;
  g_in_handler = true;
  for (int i = 0; i < 5000 && !g_shut; ++i) gos::gos_sleepms(1);
  g_reopened = g_shut ? ovx::_setvideomode(2, 0, 0) : -3;
  return 0;
}

// Waits for `done`, with a limit so that a lost frame timer fails the test instead of hanging it.
template <class F>
bool wait_until(F done) {
  for (auto end = std::chrono::steady_clock::now() + 10s; !done(); std::this_thread::sleep_for(1ms))
    if (std::chrono::steady_clock::now() > end) return false;
  return true;
}

enum class Step {
  Open1,            // _setvideomode(2) with one screen; its frame timer left running
  Open2,            // the same with two screens
  Open1Mode16,      // one screen in the 16-bit mode
  Shutdown,         // the front end closes the video mode (the tasks go on)
  KillAll,          // every GOS task killed
  Flyback,          // a game handler counting flybacks
  SlowFlyback,      // a game handler that takes a while on every flyback
  ShutWhileReopen,  // a handler in flight opens the mode again once the front end has shut it
};

struct Sequence {
  const char* name;
  std::vector<Step> steps;
  bool on_task = false;  // the steps run on a GOS task (a game task) rather than the test's thread
  bool mouse = false;    // the user-interface thread sends the mouse over screen 1's window meanwhile
};

void PrintTo(const Sequence& s, std::ostream* os) { *os << s.name; }

const Sequence kSequences[] = {
    {"ShutAndOpenAgain", {Step::Open1, Step::Shutdown, Step::Open1}},
    {"ShutKillAndOpenAgain", {Step::Open1, Step::Shutdown, Step::KillAll, Step::Open1}},
    {"KillShutAndOpenAgain", {Step::Open1, Step::KillAll, Step::Shutdown, Step::Open1}},
    {"OpenAgainWhileOpen", {Step::Open1, Step::Open1Mode16}},
    {"AnotherModeAfterTheShutdown", {Step::Open1, Step::Shutdown, Step::Open1Mode16}},
    {"TwoScreensThenOne", {Step::Open2, Step::Shutdown, Step::Open1}},
    {"OneScreenThenTwo", {Step::Open1, Step::Shutdown, Step::Open2}},
    {"TwoScreensAgain", {Step::Open2, Step::Shutdown, Step::Open2}},
    {"ThreeOpens", {Step::Open1, Step::Shutdown, Step::Open2, Step::Shutdown, Step::Open1}},
    {"WithAFlybackHandler", {Step::Open1, Step::Flyback, Step::Shutdown, Step::Open1}},
    {"WithAFlybackHandlerBusy", {Step::Open2, Step::SlowFlyback, Step::Shutdown, Step::Open2}},
    {"WithAFlybackHandlerBusyAndKilled", {Step::Open1, Step::SlowFlyback, Step::KillAll, Step::Shutdown, Step::Open1}},
    {"OnAGameTask", {Step::Open1, Step::Shutdown, Step::Open1}, true},
    {"OnAGameTaskWithAHandlerBusy", {Step::Open2, Step::SlowFlyback, Step::Shutdown, Step::Open1}, true},
    {"ReopenedByAFlybackHandler", {Step::Open1, Step::ShutWhileReopen}},
    {"ShutAndOpenAgainUnderTheMouse", {Step::Open1, Step::Shutdown, Step::Open1}, false, true},
    {"TwoScreensThenOneUnderTheMouse", {Step::Open2, Step::Shutdown, Step::Open1, Step::Shutdown, Step::Open2}, false, true},
};

// A front end whose windows pass the mouse on from a thread of their own (the user-interface
// thread), clicking over screen 1's latest window as fast as it can, through every reopen.
class MovingMouse {
 public:
  MovingMouse() {
    video::ScreenWindowService service;
    service.create = [this](int screen, const std::string&, int, int, int, int, video::MouseSink mouse) {
      std::lock_guard<std::mutex> hold(lock_);
      if (screen == 0) sink_ = std::move(mouse);
      return true;
    };
    video::set_screen_window_service(service);
    ui_ = std::thread([this] {
      for (int kind = 0; !stop_; kind ^= 1) {
        video::MouseSink sink;
        {
          std::lock_guard<std::mutex> hold(lock_);
          sink = sink_;
        }
        if (sink) sink(kind, 320, 240, 640, 480);
        std::this_thread::yield();
      }
    });
  }
  ~MovingMouse() {
    stop_ = true;
    ui_.join();
    video::set_screen_window_service({});
  }

 private:
  std::mutex lock_;
  video::MouseSink sink_;
  std::atomic<bool> stop_{false};
  std::thread ui_;
};

class OpenGlReopen : public OpenGlTest, public ::testing::WithParamInterface<Sequence> {
 protected:
  void SetUp() override {
    OpenGlTest::SetUp();
    g_handled = 0;
    g_in_handler = false;
    g_shut = false;
    g_reopened = -2;
  }

  // Runs one step; false (with the reason in `why`) when it went wrong.
  bool run(Step step, std::string* why) {
    switch (step) {
      case Step::Open1:
      case Step::Open2:
      case Step::Open1Mode16: {
        screens_ = step == Step::Open2 ? 2 : 1;
        frontend::set_command_line("game.ini OPENGL " + std::to_string(screens_));
        if (ovx::_setvideomode(step == Step::Open1Mode16 ? 1 : 2, 0, 0) != 0) return *why = "no video mode", false;
        if (!ovx::_getscreenDC(nullptr)) return *why = "no screen", false;
        // An open mode stays as it was: a second start changes nothing.
        if (step == Step::Open1Mode16 && ovx::_getscreenDC(ovx::_getscreenDC(nullptr))) screens_ = 2;
        return true;
      }
      case Step::Shutdown:
        ovx::video_shutdown();
        return true;
      case Step::KillAll:
        gos::gos_kill_all();
        return true;
      case Step::Flyback:
      case Step::SlowFlyback:
        if (ovx::_attachflybackhandler(step == Step::Flyback ? count_flyback : slow_flyback) < 0)
          return *why = "no handler slot", false;
        // The handler runs before the mode goes.
        if (!wait_until([] { return g_handled >= 2; })) return *why = "the handler never ran", false;
        if (step == Step::SlowFlyback && !wait_until([] { return g_in_handler.load(); }))
          return *why = "the handler is not running", false;
        return true;
      case Step::ShutWhileReopen:
        if (ovx::_attachflybackhandler(reopening_flyback) < 0) return *why = "no handler slot", false;
        if (!wait_until([] { return g_in_handler.load(); })) return *why = "the handler never ran", false;
        ovx::video_shutdown();
        g_shut = true;
        if (!wait_until([] { return g_reopened != -2; })) return *why = "the handler's video start never returned", false;
        if (g_reopened != 0) return *why = "the handler's video start failed", false;
        screens_ = 1;
        return true;
    }
    return false;
  }

  int screens_ = 0;
};

TEST_P(OpenGlReopen, TheNewScreensTickAndPresentAndTheOldTimersAreGone) {
  const Sequence& seq = GetParam();
  std::optional<MovingMouse> mouse;
  if (seq.mouse) mouse.emplace();
  std::string why;
  bool ok = true;
  if (seq.on_task) {
    std::atomic<bool> done{false};
    gos::gos_pid pid = gos::gos_create(
        [&] {
          for (Step step : seq.steps)
            if (!(ok = run(step, &why))) break;
          done = true;
        },
        "game");
    ASSERT_GE(pid, 0);
    gos::gos_resume(pid);
    ASSERT_TRUE(wait_until([&] { return done.load(); })) << "the game task's video calls never returned";
  } else {
    for (Step step : seq.steps)
      if (!(ok = run(step, &why))) break;
  }
  ASSERT_TRUE(ok) << why;

  // Each new screen's frame timer ticks: its flyback count goes on.
  std::vector<video::ScreenCtx*> contexts;
  for (int n = 0; n < screens_; ++n) {
    ASSERT_NE(screen(n), nullptr) << "screen " << n + 1;
    contexts.push_back(screen(n)->screen.get());
  }
  if (screens_ == 1) {
    EXPECT_EQ(screen(1), nullptr) << "only the screen of the last mode";
  }
  for (int n = 0; n < screens_; ++n) {
    std::atomic_ref<u32> count(contexts[n]->flyback_count);
    const u32 start = count.load();
    EXPECT_TRUE(wait_until([&] { return count.load() >= start + 3; })) << "screen " << n + 1 << "'s timer does not tick";
  }

  // A frame drawn now is what the window shows.
  for (int n = 0; n < screens_; ++n) {
    Rect r{0, 0, 640, 480};
    ASSERT_EQ(ovx::_fillrectangleDC(screen(n), &r, kPaint + u32(n)), 0);
    ASSERT_EQ(ovx::_flipDC(screen(n)), 0);
  }
  ogl::ogl_finish();
  for (int n = 0; n < screens_; ++n) {
    video::Frame f = video::last_frame(n);
    ASSERT_EQ(f.width, 640) << "screen " << n + 1;
    EXPECT_EQ(f.pixels[240 * 640 + 320] & 0xffffffu, kPaint + u32(n)) << "screen " << n + 1 << "'s frame";
  }

  // With the new timers stopped nothing ticks: no timer of an earlier screen is left running.
  for (int n = 0; n < ogl::kMaxOglScreens; ++n) ogl::ogl_stop_timer(n);
  std::vector<u32> counts;
  for (int n = 0; n < screens_; ++n) counts.push_back(std::atomic_ref<u32>(contexts[n]->flyback_count).load());
  const int handled = g_handled.load();
  std::this_thread::sleep_for(150ms);  // about nine frame periods
  for (int n = 0; n < screens_; ++n)
    EXPECT_EQ(std::atomic_ref<u32>(contexts[n]->flyback_count).load(), counts[n]) << "screen " << n + 1 << " still ticks";
  EXPECT_EQ(g_handled.load(), handled) << "an old screen's handler still runs";
}

INSTANTIATE_TEST_SUITE_P(Sequences, OpenGlReopen, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence>& i) { return std::string(i.param.name); });

}  // namespace
