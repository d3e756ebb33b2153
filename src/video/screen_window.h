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

// The popup menu of a game window, as it stands when the menu opens: entries top to bottom (an
// entry of id 0 is a separator), and what an entry does when chosen (called on the user-interface
// thread). The resize entries (kMenuResize50/100/200) are carried out by the window itself.
struct MenuEntry {
  int id = 0;
  std::string text;
  bool checkable = false, checked = false, enabled = true;
};
struct WindowMenu {
  std::function<std::vector<MenuEntry>()> entries;
  std::function<void(int id)> command;
};
constexpr int kMenuResize100 = 16005;
constexpr int kMenuResize50 = 16006;
constexpr int kMenuResize200 = 16007;

// The picture format of a recording: 0 uncompressed, 1 motion JPEG at `quality` (1-100).
struct VideoFormatChoice {
  int codec = 0;
  int quality = 95;
};

struct ScreenWindowService {
  // Makes the window of screen n (0 bottom, 1 top): its title, the top-left corner of the outer
  // window and the client size; mouse events go to `mouse`. Returns when the window exists.
  std::function<bool(int screen, const std::string& title, int x, int y, int client_w, int client_h, MouseSink mouse)>
      create;
  // A new frame of screen n is in the frame store; the window shows it soon (never blocks).
  std::function<void(int screen)> frame_ready;
  // Gives screen n's window its popup menu.
  std::function<void(int screen, WindowMenu menu)> set_menu;
  // Tells the user something (caption, text); must not wait for the user.
  std::function<void(const std::string& caption, const std::string& text)> message;
  // Asks for the file a recording goes to; false when the user cancels.
  std::function<bool(std::string* path)> choose_movie_file;
  // Asks for the picture format of recordings, starting from `choice`; false when cancelled.
  std::function<bool(VideoFormatChoice* choice)> choose_video_format;
  // The windows are X11 windows (the front end runs on the xcb platform): a driver that draws with
  // OpenGL may draw into them itself.
  bool x11_windows = false;
  // From now on the driver draws into screen n's native window itself and the window paints
  // nothing: the window's X11 id, 0 when it has none.
  std::function<u64(int screen)> take_native_window;
  // The driver draws no more into screen n's native window: the window shows the frame store again.
  std::function<void(int screen)> return_native_window;
};
// Installed once by the front end before the platform starts; an empty service removes it.
void set_screen_window_service(ScreenWindowService service);

// Opens the window of screen n through the service (nothing happens without one).
bool open_screen_window(int screen, const std::string& title, int x, int y, int client_w, int client_h, MouseSink mouse);

// The service's windows are X11 windows; and screen n's native window for a driver that draws into
// it itself (0 without one), given back when the driver stops.
bool windows_are_x11();
u64 take_native_window(int screen);
void return_native_window(int screen);

// Windows a driver draws into itself (the OpenGL driver on X11: every frame is copied into the
// window's own surface on the GPU, and read back only when something asks for it):
// Draws screen n's last frame into its window again (uncovered, power save on or off); false when
// no driver draws into that window itself.
bool redraw_window(int screen);
// Screen n's native window is about to go: its driver stops drawing into it before this returns.
void release_window(int screen);
// Brings the last frame a driver drew into screen n's window into the frame store when the store's
// copy is older (last_frame does this).
void fetch_window_frame(int screen);

// The popup menu of screen n's window (nothing happens without a service).
void attach_window_menu(int screen, WindowMenu menu);
// A message for the user; without a service it goes to the debug output.
void tell_user(const std::string& caption, const std::string& text);
// The dialogs behind the menu; false without a service or when cancelled.
bool ask_movie_file(std::string* path);
bool ask_video_format(VideoFormatChoice* choice);

// Frames: the driver puts each presented frame (w x h pixels 0xAARRGGBB, rows top down, `pitch`
// pixels apart) into the store, which keeps a copy and tells the window.
void put_frame(int screen, const u32* pixels, int w, int h, int pitch);

struct Frame {
  int width = 0, height = 0;
  u64 serial = 0;  // frames put so far for this screen; 0 when none
  std::vector<u32> pixels;
};
// A copy of the last frame of screen n (serial 0 when none was put); all black while the machine
// is in power save. A window its driver draws into itself has the frame read back first.
Frame last_frame(int screen);
constexpr u32 kDarkPixel = 0xFF000000u;
// Has every window that shows a frame draw it again (the power save went on or off).
void refresh_windows();
// Drops every stored frame (a new machine in the same process).
void reset_frames();

}  // namespace video
