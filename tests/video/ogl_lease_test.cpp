// The lease on a screen's GL context: a game task that holds a screen's lock draws with GL on its
// own thread while the render thread goes on serving the other screen, other threads' work for the
// leased screen waits and runs afterwards in order, and the render thread cannot wait for itself.
#include <GL/gl.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/thread_name.h"
#include "ogl_fixture.h"
#include "video/gl/ogl_lease.h"
#include "video/gl/ogl_private.h"

namespace {

using namespace videotest;
namespace ogl = video::ogl;
using namespace std::chrono_literals;

constexpr u32 kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kGrey = 0x808080;

u32 at(const std::vector<u32>& frame, int x, int y) { return frame[size_t(y) * 640 + x] | 0xff000000u; }

const video::VideoDriver* d() { return ogl::ogl_get_driver(); }

// Waits for `flag`, with a limit so that a lost wake-up fails the test instead of hanging it.
bool wait_for(const std::atomic<bool>& flag) {
  for (auto end = std::chrono::steady_clock::now() + 10s; !flag; std::this_thread::sleep_for(1ms))
    if (std::chrono::steady_clock::now() > end) return false;
  return true;
}

using OpenGlLease = OpenGlTest;

TEST_F(OpenGlLease, AGameTaskDrawsUnderItsLeaseWhileTheRenderThreadServesTheOtherScreen) {
  open_gl(2);
  ASSERT_NE(screen(1), nullptr);
  std::atomic<bool> holding{false}, queued{false}, done{false};
  std::string name;
  bool inline_gl = false, nested = false;
  gos::gos_pid pid = gos::gos_create(
      [&] {
        name = base::thread_name();
        if (ovx::_lockDC(screen(0)) != 0) return;
        // The context is this thread's: raw GL lands on screen 0 at once, in the driver's
        // pixel projection.
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        inline_gl = glGetError() == GL_NO_ERROR && viewport[2] == 640;
        // Nested, as the 3D lock takes it inside the screen's lock: one level more, one less.
        nested = ogl::lease_acquire(0) && ogl::lease_held(0);
        ogl::lease_release(0);
        holding = true;
        if (!wait_for(queued)) return;
        // The driver's own drawing runs inline too, under the matrices the holder has set.
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glTranslatef(100, 0, 0);
        Rect r{0, 0, 50, 50};  // lands at x 100..150
        d()->fill(screen(0), &r, kGreen);
        glPopMatrix();
        ovx::_unlockDC(screen(0));
        done = true;
      },
      "lease_painter_task");
  ASSERT_NE(pid, -1);
  gos::gos_resume(pid);
  ASSERT_TRUE(wait_for(holding));
  EXPECT_TRUE(ogl::lease_held(0) == false) << "the lease is the task's, not this thread's";

  // Screen 0 is leased: this work waits for the release. Screen 1 is served meanwhile.
  Rect over_green{110, 10, 120, 20};
  d()->fill(screen(0), &over_green, kBlue);
  Rect grey{0, 0, 640, 480};
  d()->fill(screen(1), &grey, kGrey);
  std::vector<u32> top = ogl::ogl_read_screen(1);
  EXPECT_EQ(at(top, 320, 240), 0xff808080u) << "the render thread served screen 1 during the lease";
  queued = true;
  ASSERT_TRUE(wait_for(done));

  std::vector<u32> bottom = ogl::ogl_read_screen(0);
  EXPECT_EQ(name, "lease_painter_t") << "the task's thread carries its name, cut to 15 characters";
  EXPECT_TRUE(inline_gl) << "GL calls on the lease holder's thread reach the screen's context";
  EXPECT_TRUE(nested);
  EXPECT_EQ(at(bottom, 5, 5), 0xffff0000u) << "the holder's own clear";
  EXPECT_EQ(at(bottom, 125, 40), 0xff00ff00u) << "the driver's fill under the holder's modelview";
  EXPECT_EQ(at(bottom, 25, 25), 0xffff0000u) << "the fill was moved by the holder's translation";
  EXPECT_EQ(at(bottom, 115, 15), 0xff0000ffu) << "work queued during the lease ran after it, over the holder's";
}

TEST_F(OpenGlLease, ALeaseOnAnIdleScreenAndWorkQueuedBeforeIt) {
  open_gl(1);
  // Queued before the lease: the lease holder sees it done.
  Rect r{0, 0, 640, 480};
  d()->fill(screen(), &r, kBlue);
  {
    ogl::Lease lease(0);
    ASSERT_TRUE(lease.held());
    u32 pixel = 0;
    glReadPixels(320, 240, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixel);
    EXPECT_EQ(pixel | 0xff000000u, 0xff0000ffu) << "the queue was drained before the context changed hands";
    // The holder's own read of the screen runs inline and does not wait for its own release.
    EXPECT_EQ(at(ogl::ogl_read_screen(0), 1, 1), 0xff0000ffu);
  }
  EXPECT_FALSE(ogl::lease_held(0));
  EXPECT_FALSE(ogl::lease_acquire(3)) << "a screen that is not open has no lease";
  d()->fill(screen(), &r, kRed);
  EXPECT_EQ(at(ogl::ogl_read_screen(0), 1, 1), 0xffff0000u) << "the render thread draws again after the release";
}

using OpenGlLeaseDeathTest = OpenGlTest;

TEST_F(OpenGlLeaseDeathTest, TheRenderThreadQueueingWorkForItselfStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        open_gl(1);
        ogl::render_submit(0, [] { ogl::render_submit(0, [] {}); });
        ogl::ogl_finish();
      },
      "render thread queued GL work for itself");
  EXPECT_DEATH(
      {
        open_gl(1);
        ogl::render_submit(0, [] { ogl::lease_acquire(0); });
        ogl::ogl_finish();
      },
      "render thread asked for a lease");
}

}  // namespace
