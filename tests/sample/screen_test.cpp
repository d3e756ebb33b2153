// The sample game's screen, headless: the machine starts with the software or the OpenGL driver,
// the game's video set-up opens the video mode and builds its screen from scenes, and the frames of
// screen 1 that the scene pass presents show them; the walking sprite follows its motion.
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

// What the game's resources put where (games/sample/res: make_art.py and manifest.json).
constexpr int kWalkerRow = 392 + 36;      // the walking sprite's row, below the reel boxes
constexpr u32 kSkyAtWalkerRow = 0x0A7FAF;  // the background's gradient on that row
constexpr u32 kPanel = 0x202028;

TEST_P(SampleScreen, FramesShowTheScenesTheGameBuilt) {
  // A slow start (the sanitizers) may show the empty screen first: the frame to check is one that
  // came after the game had built its screen.
  ASSERT_TRUE(wait_until([this] { return output().find("sample game: screen drawn") != std::string::npos; }, kPatience))
      << output();
  // The OpenGL driver draws on its render thread, behind a queue that may still hold frames the
  // timer asked for before the game's last drawing: once that queue has run, later frames show it.
  if (std::string(GetParam()) == "OPENGL") video::ogl::ogl_finish();
  const u64 drawn = video::last_frame(0).serial;
  // The scene pass renders on flybacks: until its first render reaches the screen, frames are the
  // empty screen. The frame to check is the first one that shows the scene's background.
  video::Frame f;
  ASSERT_TRUE(wait_until([&] {
    f = video::last_frame(0);
    return f.serial >= drawn + 3 && f.width == 640 && f.height == 480 && rgb(f, 20, 80) != 0;
  }, kPatience)) << "no frame showed the scene\n" << output();
  ASSERT_EQ(f.width, 640);
  ASSERT_EQ(f.height, 480);
  struct Probe {
    const char* what;
    int x, y;
    u32 rgb;
  } probes[] = {
      {"background gradient", 20, 80, 0x0A286A},
      {"first reel box", 60, 310, 0xF0F0E6},
      {"coin symbol over its reel box", 76 + 10, 336 + 24, 0xFAC81E},
      {"coin's transparent corner shows the box", 76 + 1, 336 + 1, 0xF0F0E6},
      {"panel", 620, 475, kPanel},
  };
  for (const Probe& p : probes) EXPECT_EQ(rgb(f, p.x, p.y), p.rgb) << p.what;
  int white = 0;  // the credit text, in white on the panel
  for (int y = 450; y < 472; ++y)
    for (int x = 12; x < 100; ++x) white += rgb(f, x, y) == 0xFFFFFF;
  EXPECT_GT(white, 10) << "the credit text";
  EXPECT_FALSE(video::last_frame(1).serial) << "one screen";

  // The walking sprite follows its motion: later frames show it further along its row.
  auto walker_at = [](const video::Frame& fr) {
    for (int x = 0; x < 640; ++x)
      if (rgb(fr, x, kWalkerRow) != kSkyAtWalkerRow) return x;
    return -1;
  };
  const int first = walker_at(f);
  EXPECT_GE(first, 0) << "the walker is on its row";
  ASSERT_TRUE(wait_until([&] {
    int now = walker_at(video::last_frame(0));
    return now >= 0 && now != first;
  }, kPatience)) << "the walker did not move";
}

INSTANTIATE_TEST_SUITE_P(Drivers, SampleScreen, ::testing::Values("SOFTWARE", "OPENGL"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

// The game's scene system starts the sound task, and SDL's audio keeps a few allocations for the
// life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\nleak:libasound\n"; }
