// Mouse points of the touch window in the touch screen's own coordinates.
#pragma once

namespace frontend {

struct TouchPoint {
  int x;
  int y;
};
constexpr int kTouchWidth = 640, kTouchHeight = 480;

// A point of a client area `width` x `height` in touch coordinates: the corners map to (0, 0) and
// (639, 479) whatever the size; points outside are clamped (a drag leaves the window).
constexpr TouchPoint to_touch_point(int x, int y, int width, int height) {
  auto scale = [](int v, int size, int range) {
    if (v < 0) v = 0;
    int span = size > 1 ? size - 1 : 1;  // a window one pixel wide or high cannot be scaled
    long long t = static_cast<long long>(v) * (range - 1) / span;
    return static_cast<int>(t < range - 1 ? t : range - 1);
  };
  return {scale(x, width, kTouchWidth), scale(y, height, kTouchHeight)};
}

}  // namespace frontend

namespace frontend {

// The platform's touch-screen driver: a touch (type 0, also a drag) or release (type 1) at a touch
// point, and whether the touch screen is there.
void touch_screen_event(int type, int x, int y);
void touch_screen_connected(bool connected);

}  // namespace frontend
