// The sample game's screen, headless: the machine starts with the software or the OpenGL driver, the game's
// video set-up opens the video mode and draws through the rows, and the first frames of screen 1
// show what it drew; its flyback handler keeps the marker moving.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "base/log.h"
#include "control/control.h"
#include "emu/bridge.h"
#include "emu/memory_map.h"
#include "emu/rom_fs.h"
#include "emu/rom_loader.h"
#include "emu/warn_log.h"
#include "ovx/kernel/video.h"
#include "platform/env.h"
#include "platform/gos_start.h"
#include "platform_drivers/machine_folder.h"
#include "platform_drivers/wait.h"
#include "video/gl/ogl_driver.h"
#include "video/screen_window.h"

namespace {

// Generous: under the sanitizers the interpreter runs the game many times slower.
constexpr std::chrono::seconds kPatience{30};

// The same screen through either driver: drawn by the CPU, or with OpenGL on Mesa's software
// rasteriser without a display.
class SampleScreen : public MachineFolder, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    MachineFolder::SetUp();
    emu::warn_log_set_path((folder_ / "warn.txt").string());
    emu::warn_log_reset();
    base::set_log_sink([this](std::string_view t) {
      std::lock_guard lock(mutex_);
      output_ += t;
    });
    video::reset_frames();
    frontend::set_command_line(std::string("zv5.ini ") + GetParam());
    emu::reserve_emulated_memory();
    std::string error;
    ASSERT_TRUE(emu::load_game_path(std::string(SAMPLE_DIR) + "/game.zip", &error)) << error;
    control::install_platform_hooks();
    ASSERT_EQ(platform::GosInit("zv5.ini", GetParam(), 10), "") << output();
    started_ = true;
  }
  void TearDown() override {
    if (started_) platform::GosTerimate();
    ovx::video_shutdown();
    platform::gos_set_platform_hooks({});
    platform::env_set_rom_lookup(nullptr);
    base::set_log_sink({});
    MachineFolder::TearDown();
  }
  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }
  static u32 rgb(const video::Frame& f, int x, int y) { return f.pixels[size_t(y) * f.width + x] & 0xffffff; }

  bool started_ = false;
  std::mutex mutex_;
  std::string output_;
};

TEST_P(SampleScreen, FirstFramesShowWhatTheGameDrew) {
  // A slow start (the sanitizers) may show the empty screen first: the frame to check is one that
  // came after the game had drawn.
  ASSERT_TRUE(wait_until([this] { return output().find("sample game: screen drawn") != std::string::npos; }, kPatience))
      << output();
  // The OpenGL driver draws on its render thread, behind a queue that may still hold frames the
  // timer asked for before the game's last drawing: once that queue has run, the next frame is
  // one that shows all of it.
  if (std::string(GetParam()) == "OPENGL") video::ogl::ogl_finish();
  u64 drawn = video::last_frame(0).serial;
  ASSERT_TRUE(wait_until([drawn] { return video::last_frame(0).serial > drawn; }, kPatience)) << "no frame came\n" << output();
  video::Frame f = video::last_frame(0);
  ASSERT_EQ(f.width, 640);
  ASSERT_EQ(f.height, 480);
  struct Probe {
    const char* what;
    int x, y;
    u32 rgb;
  } probes[] = {
      {"background", 20, 80, 0x101830},
      {"title band", 20, 30, 0x203870},
      {"title frame", 0, 0, 0xFFD700},
      {"first reel", 90, 115, 0xE8E8E8},
      {"first reel, top symbol", 160, 130, 0xC03030},
      {"third reel, bottom symbol", 80 + 2 * 165 + 80, 110 + 12 + 2 * 76 + 30, 0xE0A020},
      {"bottom bar", 620, 425, 0x302010},
  };
  for (const Probe& p : probes) EXPECT_EQ(rgb(f, p.x, p.y), p.rgb) << p.what;
  EXPECT_FALSE(video::last_frame(1).serial) << "one screen";

  // The title (white, in the file's colour font) centred in the band, the message (yellow, in the
  // file's fixed font) between the reels and the bar.
  auto count = [&](int x0, int y0, int x1, int y1, u32 colour) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += rgb(f, x, y) == colour;
    return n;
  };
  EXPECT_GT(count(200, 0, 440, 60, 0xFFFFFF), 100) << "the title's glyphs";
  EXPECT_EQ(count(0, 0, 150, 60, 0xFFFFFF), 0) << "the title is centred";
  EXPECT_GT(count(200, 364, 440, 400, 0xFFFF00), 50) << "the message's glyphs";

  // The flyback handler moves the marker: two frames some time apart differ along the bar.
  auto marker_at = [](const video::Frame& fr) {
    for (int x = 0; x < 640; ++x)
      if ((fr.pixels[size_t(444) * fr.width + x] & 0xffffff) == 0x40C040) return x;
    return -1;
  };
  int first = marker_at(f);
  ASSERT_TRUE(wait_until([&] {
    int now = marker_at(video::last_frame(0));
    return now >= 0 && now != first;
  }, kPatience)) << "the marker did not move";
}

INSTANTIATE_TEST_SUITE_P(Drivers, SampleScreen, ::testing::Values("SOFTWARE", "OPENGL"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
