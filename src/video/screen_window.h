// Game windows as the video drivers see them: one window per screen, made and shown by the front
// end (the only part of the host that uses a toolkit), fed with finished frames, and reporting the
// mouse back to the driver that made it. Without a front end (tests, tools) the service is absent
// and only the frame store works, so the last frame of every screen can always be read back.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/types.h"

namespace video {

constexpr int kMaxScreens = 2;

// Mouse events of a game window: kind 0 left button down, 1 left button up; (x, y) in client
// pixels of a client area client_w x client_h.
using MouseSink = std::function<void(int kind, int x, int y, int client_w, int client_h)>;

struct ScreenWindowService {
  // Makes the window of screen n (0 bottom, 1 top): its title, the top-left corner of the outer
  // window and the client size; mouse events go to `mouse`. Returns when the window exists.
  std::function<bool(int screen, const std::string& title, int x, int y, int client_w, int client_h, MouseSink mouse)>
      create;
  // A new frame of screen n is in the frame store; the window shows it soon (never blocks).
  std::function<void(int screen)> frame_ready;
};
// Installed once by the front end before the platform starts; an empty service removes it.
void set_screen_window_service(ScreenWindowService service);

// Opens the window of screen n through the service (nothing happens without one).
bool open_screen_window(int screen, const std::string& title, int x, int y, int client_w, int client_h, MouseSink mouse);

// Frames: the driver puts each presented frame (w x h pixels 0xAARRGGBB, rows top down, `pitch`
// pixels apart) into the store, which keeps a copy and tells the window.
void put_frame(int screen, const u32* pixels, int w, int h, int pitch);

struct Frame {
  int width = 0, height = 0;
  u64 serial = 0;  // frames put so far for this screen; 0 when none
  std::vector<u32> pixels;
};
// A copy of the last frame of screen n (serial 0 when none was put).
Frame last_frame(int screen);
// Drops every stored frame (a new machine in the same process).
void reset_frames();

}  // namespace video
