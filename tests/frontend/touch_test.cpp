// The touch window's scaling into the touch screen's 640 x 480 space.
#include "frontend/touch_point.h"

#include <gtest/gtest.h>

using namespace frontend;

namespace {

TEST(TouchPoint, CornersMapToTheTouchRangeWhateverTheWindowsSize) {
  const struct {
    int x, y, w, h, tx, ty;
  } cases[] = {
      {0, 0, 160, 120, 0, 0},            // top left
      {159, 119, 160, 120, 639, 479},    // bottom right, a quarter-size window
      {639, 479, 640, 480, 639, 479},    // full size
      {80, 60, 160, 120, 321, 241},      // the middle, truncating: 80 x 639 / 159, 60 x 479 / 119
      {-5, -1, 160, 120, 0, 0},          // left of and above the window (a drag): 0
      {400, 300, 160, 120, 639, 479},    // right of and below: the last point
      {0, 0, 1, 1, 0, 0},                // a window too small to scale does not divide by zero
      {3, 3, 1, 1, 639, 479},
  };
  for (const auto& c : cases) {
    TouchPoint t = to_touch_point(c.x, c.y, c.w, c.h);
    EXPECT_EQ(t.x, c.tx) << c.x << "," << c.y << " in " << c.w << "x" << c.h;
    EXPECT_EQ(t.y, c.ty) << c.x << "," << c.y << " in " << c.w << "x" << c.h;
  }
}

}  // namespace
