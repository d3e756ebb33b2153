/*
 * Keeps a copy of each screen's latest frame and passes window requests from the drivers to
 * whatever service the front end installed. One mutex guards both the service and the frames.
 * Requests copy the service function they need under that lock and call it after letting go;
 * without a service they return false or 0, do nothing, or fall back to debug output. Frames enter
 * through put_frame, which then signals the window, and leave as copies through last_frame.
 */
#include "video/screen_window.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "platform/frontend_services.h"

namespace video {
namespace {

struct Windows {
  std::mutex mutex;
  ScreenWindowService service;
  Frame frames[kMaxScreens];
};

// Made once and never destroyed: drivers' threads put frames until the process ends.
Windows& windows() {
  static Windows* w = new Windows;
  return *w;
}

// A copy of one of the service's functions, taken under the lock and called outside it.
template <typename F>
F service_function(F ScreenWindowService::*member) {
  // The mutex is not recursive: a service function called with it held would deadlock as soon as
  // it asked for last_frame.
  Windows& w = windows();
  std::lock_guard lock(w.mutex);
  return w.service.*member;
}


}  // namespace

void set_screen_window_service(ScreenWindowService service) {
  Windows& w = windows();
  std::lock_guard lock(w.mutex);
  // A call that has already taken its copy can still run an old function after this returns, so
  // what those functions capture must stay valid that long.
  w.service = std::move(service);
}

bool open_screen_window(int screen, const std::string& title, int x, int y, int client_w, int client_h, MouseSink mouse) {
  auto create = service_function(&ScreenWindowService::create);
  if (!create || screen < 0 || screen >= kMaxScreens) return false;
  return create(screen, title, x, y, client_w, client_h, std::move(mouse));
}


bool windows_are_x11() {
  Windows& w = windows();
  std::lock_guard lock(w.mutex);
  return w.service.x11_windows;
}

u64 take_native_window(int screen) {
  auto take = service_function(&ScreenWindowService::take_native_window);
  return take && screen >= 0 && screen < kMaxScreens ? take(screen) : 0;
}

void return_native_window(int screen) {
  auto give_back = service_function(&ScreenWindowService::return_native_window);
  if (give_back && screen >= 0 && screen < kMaxScreens) give_back(screen);
}

void attach_window_menu(int screen, WindowMenu menu) {
  if (auto set = service_function(&ScreenWindowService::set_menu)) set(screen, std::move(menu));
}

void tell_user(const std::string& caption, const std::string& text) {
  if (auto message = service_function(&ScreenWindowService::message)) message(caption, text);
  else base::debug_printf("%s: %s\n", caption.c_str(), text.c_str());
}

bool ask_movie_file(std::string* path) {
  auto ask = service_function(&ScreenWindowService::choose_movie_file);
  return ask && ask(path);
}

bool ask_video_format(VideoFormatChoice* choice) {
  auto ask = service_function(&ScreenWindowService::choose_video_format);
  return ask && ask(choice);
}

void put_frame(int screen, const u32* pixels, int w, int h, int pitch) {
  if (screen < 0 || screen >= kMaxScreens || !pixels || w <= 0 || h <= 0 || pitch < w) return;
  Windows& ws = windows();
  decltype(ScreenWindowService::frame_ready) ready;
  {
    std::lock_guard lock(ws.mutex);
    Frame& f = ws.frames[screen];
    f.width = w;
    f.height = h;
    f.pixels.resize(size_t(w) * h);
    // Stored rows are packed without the source's padding: with w 640 and pitch 1024, row 2 is
    // read from pixel 2048 and written at 1280.
    for (int y = 0; y < h; ++y) std::memcpy(&f.pixels[size_t(y) * w], pixels + size_t(y) * pitch, size_t(w) * 4);
    ++f.serial;
    ready = ws.service.frame_ready;
  }
  if (ready) ready(screen);
}

Frame last_frame(int screen) {
  if (screen < 0 || screen >= kMaxScreens) return {};
  // Comes before the lock is taken, because bringing a newer frame into the store needs the same
  // lock.
  fetch_window_frame(screen);
  Frame f;
  {
    Windows& w = windows();
    std::lock_guard lock(w.mutex);
    f = w.frames[screen];
  }
  // A machine in power save has its monitors off: what the game last drew is kept for when they
  // come back on.
  if (frontend::iom_power_save()) std::fill(f.pixels.begin(), f.pixels.end(), kDarkPixel);
  return f;
}

void refresh_windows() {
  Windows& ws = windows();
  decltype(ScreenWindowService::frame_ready) ready;
  bool shown[kMaxScreens] = {};
  {
    std::lock_guard lock(ws.mutex);
    ready = ws.service.frame_ready;
    for (int n = 0; n < kMaxScreens; ++n) shown[n] = ws.frames[n].serial != 0;
  }
  for (int n = 0; n < kMaxScreens; ++n) {
    // A window its driver redraws needs no signal; the others get one only if a frame was ever
    // put.
    if (!redraw_window(n) && ready && shown[n]) ready(n);
  }
}

void reset_frames() {
  Windows& w = windows();
  std::lock_guard lock(w.mutex);
  // Serials return to 0, so refresh_windows signals no window until its screen gets a new frame.
  for (Frame& f : w.frames) f = Frame{};
}

}  // namespace video
