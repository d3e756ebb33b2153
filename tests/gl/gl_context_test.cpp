// The surfaceless EGL context draws with Mesa's software rasteriser and its frame reads back with the
// top row first.
#include "video/gl/gl_context.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <thread>
#include <vector>

namespace {

TEST(GlContext, DrawsIntoItsFrameBufferAndReadsItBackTopRowFirst) {
  std::string error;
  auto gl = gl::GlContext::create(64, 32, &error);
  ASSERT_TRUE(gl) << error;
  EXPECT_FALSE(gl->renderer().empty());

  // Everything the quad leaves uncovered stays blue and reads back as 0xFF0000FF: alpha in the top
  // byte, then red, green and blue.
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, 64, 32, 0, -1, 1);  // y grows downwards
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glColor3ub(255, 0, 0);
  glBegin(GL_QUADS);  // the top-left 8 x 4 pixels
  glVertex2i(0, 0);
  glVertex2i(8, 0);
  glVertex2i(8, 4);
  glVertex2i(0, 4);
  glEnd();

  gl::Frame frame;
  gl->read_frame(&frame);
  ASSERT_EQ(frame.width, 64);
  ASSERT_EQ(frame.height, 32);
  // The four points straddle the quad's edges: column 7 and row 3 are its last, column 8 and row 4
  // the first outside it. A frame read bottom row first would have blue at (0, 0).
  EXPECT_EQ(frame.pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(frame.pixel(7, 3), 0xFFFF0000u);
  EXPECT_EQ(frame.pixel(8, 3), 0xFF0000FFu);
  EXPECT_EQ(frame.pixel(0, 4), 0xFF0000FFu);
  EXPECT_EQ(frame.pixel(63, 31), 0xFF0000FFu);
  // Column 64 is one past the last. The 0 differs from the blue background, so a clamped or
  // wrapped read would show.
  EXPECT_EQ(frame.pixel(64, 0), 0u) << "outside the frame";
}

TEST(GlContext, TwoContextsKeepTheirOwnFramesAndMoveBetweenThreads) {
  std::string error;
  auto a = gl::GlContext::create(16, 16, &error);
  ASSERT_TRUE(a) << error;
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // An EGL context can be current on only one thread at a time, so each thread lets go of its
  // context before another may take it.
  a->release_current();

  std::unique_ptr<gl::GlContext> b;
  // Joined at once, so b and error are never touched by two threads together.
  std::thread([&] {
    b = gl::GlContext::create(16, 16, &error);
    if (!b) return;
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    b->release_current();
  }).join();
  ASSERT_TRUE(b) << error;

  gl::Frame frame;
  // White from a and green from b show that each context kept its own frame while the other was
  // current.
  ASSERT_TRUE(a->make_current());
  a->read_frame(&frame);
  EXPECT_EQ(frame.pixel(5, 5), 0xFFFFFFFFu);
  ASSERT_TRUE(b->make_current());
  b->read_frame(&frame);
  EXPECT_EQ(frame.pixel(5, 5), 0xFF00FF00u);
}

// A frame shown stays readable while the next one is drawn in the context's other target; shown
// without moving on, the target being drawn is the shown one.
TEST(GlContext, TheShownFrameStaysWhileTheNextIsDrawn) {
  std::string error;
  auto gl = gl::GlContext::create(8, 4, &error);
  ASSERT_TRUE(gl) << error;
  auto fill = [](float r, float g, float b) {
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  };
  std::vector<uint32_t> shown(8 * 4), drawn(8 * 4);
  fill(1, 0, 0);
  gl->mark_shown(true);
  // mark_shown(true) has moved drawing to the other target, so this green does not touch the red
  // frame just shown.
  fill(0, 1, 0);
  gl->read_shown_words(shown.data());
  gl->read_words(drawn.data());
  EXPECT_EQ(shown[0], 0xFFFF0000u) << "the shown frame";
  EXPECT_EQ(drawn[0], 0xFF00FF00u) << "the frame being drawn";
  gl->mark_shown(true);
  gl->read_words(drawn.data());
  EXPECT_EQ(drawn[0], 0xFFFF0000u) << "drawing goes on in the first target again, as it was";
  fill(0, 0, 1);
  gl->mark_shown(false);
  gl->read_shown_words(shown.data());
  // Word 31 is the last of the 8 x 4 frame: row 3, column 7.
  EXPECT_EQ(shown[31], 0xFF0000FFu) << "shown as it stands";
  EXPECT_FALSE(gl->has_window());
  EXPECT_FALSE(gl->attach_window(1, &error)) << "a headless context has no windows";
  EXPECT_FALSE(error.empty());
}

TEST(GlContext, RefusesAnEmptyFrame) {
  std::string error;
  // One zero side is enough for a refusal, and it must come with a reason.
  EXPECT_FALSE(gl::GlContext::create(0, 10, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
