#include "video/screen_window.h"

#include <cstring>
#include <mutex>

namespace video {
namespace {

struct Windows {
  std::mutex mutex;
  ScreenWindowService service;
  Frame frames[kMaxScreens];
};

Windows& windows() {
  static Windows w;
  return w;
}

}  // namespace

void set_screen_window_service(ScreenWindowService service) {
  Windows& w = windows();
  std::lock_guard lock(w.mutex);
  w.service = std::move(service);
}

bool open_screen_window(int screen, const std::string& title, int x, int y, int client_w, int client_h, MouseSink mouse) {
  decltype(ScreenWindowService::create) create;
  {
    Windows& w = windows();
    std::lock_guard lock(w.mutex);
    create = w.service.create;
  }
  if (!create || screen < 0 || screen >= kMaxScreens) return false;
  return create(screen, title, x, y, client_w, client_h, std::move(mouse));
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
    for (int y = 0; y < h; ++y) std::memcpy(&f.pixels[size_t(y) * w], pixels + size_t(y) * pitch, size_t(w) * 4);
    ++f.serial;
    ready = ws.service.frame_ready;
  }
  if (ready) ready(screen);
}

Frame last_frame(int screen) {
  if (screen < 0 || screen >= kMaxScreens) return {};
  Windows& w = windows();
  std::lock_guard lock(w.mutex);
  return w.frames[screen];
}

void reset_frames() {
  Windows& w = windows();
  std::lock_guard lock(w.mutex);
  for (Frame& f : w.frames) f = Frame{};
}

}  // namespace video
