// Shared set-up for the video tests: the software driver chosen for the video start, a private
// warn.txt, panics collected instead of shown, and raw images read from the drawing fixtures.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "base/guest_memory.h"
#include "emu/warn_log.h"
#include "ovx/kernel/prop.h"
#include "ovx/kernel/video.h"
#include "ovx/kernel/video_settings.h"
#include "ovx/test_seams.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "video/screen_window.h"
#include "video/soft/sw_driver.h"
#include "test_folder.h"

namespace videotest {

using video::DC;
using video::Rect;

inline std::vector<u8> read_file(const std::string& name) {
  std::ifstream in(std::string(DRAW_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<u32> read_pixels(const std::string& name) {
  std::vector<u8> bytes = read_file(name);
  std::vector<u32> px(bytes.size() / 4);
  std::memcpy(px.data(), bytes.data(), px.size() * 4);
  return px;
}

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_folder("video_test");
    std::filesystem::create_directories(dir_);
    emu::warn_log_set_path((dir_ / "warn.txt").string());
    emu::warn_log_reset();
    ovx::video_shutdown();
    // Settings one test defines ("Game.TopScreenRequired") must not reach the next.
    ovx::prop_shutdown();
    video::reset_frames();
    ovx::test_seams().driver_lookup = [](std::string_view) { return video::sw::sw_get_driver(); };
    frontend::set_frontend_port({.show_panic = [this](const std::string&, const std::string& text) {
      std::lock_guard lock(panic_mutex_);
      panics_.push_back(text);
    }});
    frontend::set_command_line("game.ini SOFTWARE 1");
  }

  void TearDown() override {
    for (DC* dc : dcs_) ovx::_deleteDC(dc);
    gos::gos_kill_all();
    ovx::video_shutdown();
    frontend::set_frontend_port({});
    std::filesystem::remove_all(dir_);
  }

  // Opens the video mode on the software driver with one or two screens. The frame timers are
  // stopped: the tests write frame buffers directly and drive frames with sw_tick.
  void open_video(int screens = 1) {
    frontend::set_command_line("game.ini SOFTWARE " + std::to_string(screens));
    ASSERT_EQ(ovx::_setvideomode(2, 0, 0), 0);
    ASSERT_NE(ovx::_getscreenDC(nullptr), nullptr);
    for (int n = 0; n < screens; ++n) video::sw::sw_stop_timer(n);
  }

  // A 32-bit system-memory DC holding `pixels` (w x h), deleted after the test.
 public:
  DC* memory_dc(int w, int h, const std::vector<u32>& pixels = {}) {
    DC* dc = ovx::_creatememDC(w, h, 32, 0);
    EXPECT_NE(dc, nullptr);
    if (dc && !pixels.empty()) std::memcpy(guest::host_ptr(dc->pixels.address), pixels.data(), size_t(w) * h * 4);
    dcs_.push_back(dc);
    return dc;
  }

 protected:

  static u32* pixels_of(DC* dc) { return static_cast<u32*>(guest::host_ptr(dc->pixels.address)); }

  std::string warnings() {
    std::ifstream in(dir_ / "warn.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::vector<std::string> panics() {
    std::lock_guard lock(panic_mutex_);
    return panics_;
  }

  std::filesystem::path dir_;
  std::vector<DC*> dcs_;
  std::mutex panic_mutex_;
  std::vector<std::string> panics_;
};

// Pixels that differ by more than `tolerance` in red, green or blue (alpha is not compared): their
// number, and the first one described in `first`.
inline int count_differences(const u32* got, int got_pitch, const std::vector<u32>& want, int w, int h, int tolerance,
                             std::string* first) {
  int n = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      u32 a = got[size_t(y) * got_pitch + x], b = want[size_t(y) * w + x];
      for (int shift = 0; shift < 24; shift += 8) {
        int d = std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff));
        if (d > tolerance) {
          if (n++ == 0 && first) {
            char text[96];
            std::snprintf(text, sizeof text, "(%d, %d): got %06X, want %06X", x, y, a & 0xffffff, b & 0xffffff);
            *first = text;
          }
          break;
        }
      }
    }
  }
  return n;
}

}  // namespace videotest
