// Set-up for the tests of the OpenGL driver: the driver chosen for the video start headless (EGL's
// surfaceless platform, Mesa's software rasteriser), 8-bit texels unless a test asks otherwise,
// frame timers stopped, and the screen read back after the queued GL work has run.
#pragma once

#include "ovx/test_seams.h"
#include "video/gl/ogl_driver.h"
#include "video_fixture.h"

namespace videotest {

class OpenGlTest : public VideoTest {
 protected:
  void SetUp() override {
    VideoTest::SetUp();
    ovx::test_seams().driver_lookup = [](std::string_view) { return video::ogl::ogl_get_driver(); };
    // Texels of 8 bits a channel: the pictures are compared to the bit.
    ovx::setting_define("Video.3D.Textures16Bpp", 0);
  }
  void TearDown() override {
    VideoTest::TearDown();
    video::ogl::ogl_finish();
  }

  void open_gl(int screens = 1) {
    frontend::set_command_line("game.ini OPENGL " + std::to_string(screens));
    ASSERT_EQ(ovx::_setvideomode(2, 0, 0), 0);
    ASSERT_NE(ovx::_getscreenDC(nullptr), nullptr);
    for (int n = 0; n < screens; ++n) video::ogl::ogl_stop_timer(n);
    // What the timers queued before they stopped (a frame shown while idle) is done with.
    video::ogl::ogl_finish();
  }

  DC* screen(int n = 0) { return n == 0 ? ovx::_getscreenDC(nullptr) : ovx::_getscreenDC(ovx::_getscreenDC(nullptr)); }

  // A driver surface of screen 1 holding `px` (w x h, 32-bit).
  DC* surface(const std::vector<u32>& px, int w, int h, u32 key = video::kNoKey) {
    DC* dc = ovx::_createcompatibleDC(screen(), w, h, 0);
    EXPECT_NE(dc, nullptr);
    if (!dc) return nullptr;
    EXPECT_EQ(dc->storage, video::STORAGE_SURFACE);
    EXPECT_EQ(ovx::_uploadimageDC(dc, reinterpret_cast<const u8*>(px.data()), 32, w, h, key, nullptr, nullptr), 0);
    dcs_.push_back(dc);
    return dc;
  }

  // The top-left w x h pixels of screen n as it stands.
  static std::vector<u32> crop(int n, int w, int h) {
    std::vector<u32> frame = video::ogl::ogl_read_screen(n);
    std::vector<u32> out(size_t(w) * h);
    for (int y = 0; y < h && !frame.empty(); ++y) std::memcpy(&out[size_t(y) * w], &frame[size_t(y) * 640], size_t(w) * 4);
    return out;
  }
};

}  // namespace videotest
