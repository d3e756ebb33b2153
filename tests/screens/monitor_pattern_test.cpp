// The video-monitor test patterns as both video drivers show them on both screens: colours probed
// where the boxes, bars and grid lines are placed, and just beside them.
#include <gtest/gtest.h>

#include <vector>

#include "../video/ogl_fixture.h"
#include "screens/tst_screens.h"
#include "video/screen_window.h"

namespace {

using videotest::OpenGlTest;
using videotest::VideoTest;

// A pixel position on the 640 by 480 screen and the colour expected there as 0xRRGGBB, without
// alpha.
struct Probe {
  int x, y;
  u32 rgb;
};
struct Pattern {
  const char* name;
  int pattern;
  std::vector<Probe> probes;
};

// Many probes sit on both sides of an edge, so a bar one pixel out fails. Colour balance has eight
// bars of 80 columns, so red goes from 0x110000 at x 79 to 0x330000 at x 80, in bands of 120 rows.
// The grey scale has sixteen bars of 40 columns rising by 0x11: x 580 is bar 14, 0xEEEEEE. Grid
// lines stand at multiples of 64 across and 60 down, with the last ones at 639 and 479.
const std::vector<Pattern>& patterns() {
  static const std::vector<Pattern> p = {
      {"colour balance", 0,
       {{40, 420, 0x000000}, {120, 420, 0x333333}, {520, 420, 0xDDDDDD}, {600, 420, 0xFFFFFF}, {40, 60, 0x110000},
        {79, 60, 0x110000}, {80, 60, 0x330000}, {520, 60, 0xDD0000}, {600, 60, 0xFF0000}, {0, 119, 0x110000},
        {0, 120, 0x001100}, {600, 180, 0x00FF00}, {40, 300, 0x000011}, {600, 300, 0x0000FF}, {639, 359, 0x0000FF},
        {639, 360, 0xFFFFFF}}},
      {"grey scale", 1,
       {{20, 240, 0x000000}, {39, 0, 0x000000}, {40, 479, 0x111111}, {580, 240, 0xEEEEEE}, {599, 10, 0xEEEEEE},
        {600, 10, 0xFFFFFF}, {639, 479, 0xFFFFFF}}},
      {"12.5% white", 2, {{0, 0, 0x222222}, {320, 240, 0x222222}, {639, 479, 0x222222}}},
      {"grid", 3,
       {{0, 30, 0xFFFFFF}, {64, 30, 0xFFFFFF}, {65, 30, 0x000000}, {63, 30, 0x000000}, {320, 200, 0xFFFFFF},
        {576, 100, 0xFFFFFF}, {639, 100, 0xFFFFFF}, {638, 100, 0x000000}, {100, 0, 0xFFFFFF}, {100, 60, 0xFFFFFF},
        {100, 61, 0x000000}, {100, 420, 0xFFFFFF}, {100, 479, 0xFFFFFF}, {100, 478, 0x000000}, {32, 30, 0x000000}}},
      {"magenta grid", 4, {{64, 30, 0xFF00FF}, {100, 240, 0xFF00FF}, {32, 30, 0x000000}}},
      {"basic colours", 5,
       {{10, 10, 0xCC0000}, {209, 209, 0xCC0000}, {210, 100, 0x000000}, {9, 100, 0x000000}, {220, 10, 0x00CC00},
        {419, 209, 0x00CC00}, {430, 10, 0x0000CC}, {629, 209, 0x0000CC}, {630, 100, 0x000000}, {320, 215, 0x000000},
        {10, 220, 0xFFFFFF}, {630, 470, 0xFFFFFF}, {631, 471, 0x000000}}},
      {"screen regulation outline", 7,
       {{320, 320, 0xFFFFFF}, {320, 0, 0xFFFFFF}, {0, 100, 0xFFFFFF}, {639, 100, 0xFFFFFF}, {320, 321, 0x000000},
        {5, 5, 0x000000}, {320, 400, 0x000000}}},
      {"red", 8, {{320, 240, 0xCC0000}}},
      {"green", 9, {{320, 240, 0x00CC00}}},
      {"blue", 10, {{320, 240, 0x0000CC}}},
      {"black", 11, {{320, 240, 0x000000}}},
      {"white", 12, {{0, 0, 0xFFFFFF}, {639, 479, 0xFFFFFF}}},
  };
  return p;
}

// Draws every pattern on both screens as the display manager's hooks would and shows the frames;
// `show` presents screen n and gives its frame.
template <class Show>
void check_patterns(Show show) {
  for (const Pattern& p : patterns()) {
    for (int n = 0; n < 2; ++n) {
      SCOPED_TRACE(std::string(p.name) + (n ? ", top screen" : ", bottom screen"));
      // Passing null gives the first screen, the bottom one, and passing that screen gives the one
      // after it.
      video::DC* screen = n == 0 ? ovx::_getscreenDC(nullptr) : ovx::_getscreenDC(ovx::_getscreenDC(nullptr));
      ASSERT_NE(screen, nullptr);
      // No probe expects 0x123456, so a probed place the pattern leaves undrawn shows up as a
      // failure.
      ovx::_clearDC(screen, 0xFF123456);  // what was there before: the grey scale does not clear
      screens::monitor_pattern_draw(p.pattern, screen);
      const std::vector<u32> frame = show(screen, n);
      // Guards the indexing below, which reaches element 307199 for the probe at (639, 479).
      ASSERT_EQ(frame.size(), 640u * 480u);
      for (const Probe& q : p.probes) {
        // Pixels are stored row by row, 640 to a row, so (600, 10) is element 7000; the mask drops
        // the alpha byte, which the probes do not carry.
        EXPECT_EQ(frame[size_t(q.y) * 640 + size_t(q.x)] & 0xFFFFFF, q.rgb) << "at (" << q.x << ", " << q.y << ")";
      }
    }
  }
}

TEST_F(VideoTest, MonitorPatternsOnTheSoftwareDriver) {
  open_video(2);
  check_patterns([](video::DC* screen, int n) {
    EXPECT_EQ(ovx::_flipDC(screen), 0);
    return video::last_frame(n).pixels;
  });
}

TEST_F(OpenGlTest, MonitorPatternsOnTheOpenGlDriver) {
  open_gl(2);
  check_patterns([](video::DC* screen, int n) {
    EXPECT_EQ(ovx::_flipDC(screen), 0);
    // Finishes the drawing before the frame is read, a step the software driver's test does
    // without.
    video::ogl::ogl_finish();
    return video::last_frame(n).pixels;
  });
}

}  // namespace
