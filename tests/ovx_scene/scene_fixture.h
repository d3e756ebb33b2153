// Shared set-up of the scene tests: the software driver with its frame timer stopped (the tests
// run passes themselves), the players, the scene fixture file loaded into a media slot, and the
// timelines the fixture's manifest defines.
#pragma once

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/guest_memory.h"
#include "emu/warn_log.h"
#include "ovx/kernel/video.h"
#include "ovx/media/player.h"
#include "ovx/res/media.h"
#include "ovx/res/objects.h"
#include "ovx/res/res_services.h"
#include "ovx/scene/dm.h"
#include "ovx/scene/scene.h"
#include "ovx/res/window.h"
#include "ovx/res/text.h"
#include "ovx/res/audit.h"
#include "ovx/test_seams.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "ovx/kernel/video_settings.h"
#include "video/gl/ogl_driver.h"
#include "video/screen_window.h"
#include "video/soft/sw_driver.h"
#include "test_folder.h"

namespace scenetest {

inline std::string data_path(const std::string& name) {
  const char* dir = std::getenv("ZV5_TEST_DATA");
  return std::string(dir ? dir : "data") + "/" + name;
}

inline std::vector<u8> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The units of the scene clock: 100,000 per flyback, and a millisecond is 100,000,000 / P units for
// a flyback period of P microseconds (nominal 16666 before the driver has measured it).
constexpr i64 kUnitsPerPass = 100000;
inline i64 g_units_per_ms = 100000000 / 16666;
#define kUnitsPerMs g_units_per_ms

// The pass on which each of a sequence of timed steps is taken: step 0 on pass 1, step k on the
// first pass whose clock has reached the sum of the durations before it, at most one step a pass.
inline std::vector<int> step_passes(const std::vector<int>& durations_ms) {
  std::vector<int> passes;
  i64 sum = 0;
  int previous = 0;
  for (int d : durations_ms) {
    const int due = int(std::max<i64>(1, (sum + kUnitsPerPass - 1) / kUnitsPerPass));
    previous = std::max(previous + 1, due);
    passes.push_back(previous);
    sum += d * kUnitsPerMs;
  }
  return passes;
}

// The pass on which a run of steps ends: the clock has reached the sum of all durations, and it is
// after the pass of the last step.
inline int end_pass(const std::vector<int>& durations_ms) {
  std::vector<int> p = step_passes(durations_ms);
  i64 sum = 0;
  for (int d : durations_ms) sum += d * kUnitsPerMs;
  return std::max(p.back() + 1, int((sum + kUnitsPerPass - 1) / kUnitsPerPass));
}

struct MotionLine {
  int repeat;
  std::vector<int> ms, x, y;
};
struct SpriteLine {
  int repeat;
  std::vector<int> ms;
};

struct Timelines {
  std::map<std::string, MotionLine> motions;
  std::map<std::string, SpriteLine> sprites;
  std::map<std::string, u32> symbols;  // reel symbol images' colours
};

inline Timelines read_timelines() {
  Timelines t;
  std::ifstream in(data_path("scene.timeline"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, name;
    int repeat;
    words >> kind >> name >> repeat;
    if (kind == "symbol") {
      t.symbols[name] = u32(repeat);
    } else if (kind == "motion") {
      MotionLine m{repeat, {}, {}, {}};
      int ms, x, y;
      while (words >> ms >> x >> y) m.ms.push_back(ms), m.x.push_back(x), m.y.push_back(y);
      t.motions[name] = m;
    } else {
      SpriteLine s{repeat, {}};
      int ms;
      while (words >> ms) s.ms.push_back(ms);
      t.sprites[name] = s;
    }
  }
  return t;
}

struct Files {
  u8* scene = nullptr;
  u64 size = 0;
};
inline Files& files() {
  static Files f;
  return f;
}

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_folder("scene_test");
    std::filesystem::create_directories(dir_);
    emu::warn_log_set_path((dir_ / "warn.txt").string());
    emu::warn_log_reset();
    ovx::video_shutdown();
    video::reset_frames();
    if (opengl()) {
      ovx::test_seams().driver_lookup = [](std::string_view) { return video::ogl::ogl_get_driver(); };
      ovx::setting_define("Video.3D.Textures16Bpp", 0);  // texels of 8 bits a channel: exact colours
    } else {
      ovx::test_seams().driver_lookup = [](std::string_view) { return video::sw::sw_get_driver(); };
    }
    frontend::set_frontend_port({.show_panic = [this](const std::string&, const std::string& text) { panics_.push_back(text); }});
    frontend::set_command_line(std::string("game.ini ") + (opengl() ? "OPENGL " : "SOFTWARE ") + std::to_string(screens()));
    ASSERT_EQ(ovx::_setvideomode(2, 0, 0), 0);
    for (int n = 0; n < screens(); ++n) opengl() ? video::ogl::ogl_stop_timer(n) : video::sw::sw_stop_timer(n);
    if (opengl()) video::ogl::ogl_finish();
    const u32 period = ovx::_getflybackperiod();
    g_units_per_ms = 100000000 / (period ? period : 16666);

    std::vector<u8> bytes = read_bytes(data_path("scene.ovx"));
    files().scene = static_cast<u8*>(guest::heap_calloc(bytes.size() + 1));
    std::memcpy(files().scene, bytes.data(), bytes.size());
    files().size = bytes.size();
    ovx::res_init();
    ovx::ResServices s = ovx::platform_res_services();
    s.find_media_file = [](const char* name, u64* readable) -> const u8* {
      if (strcasecmp(name, "scene.ovx") != 0) return nullptr;
      *readable = files().size;
      return files().scene;
    };
    s.primary_image = [](u64*) -> const u8* { return nullptr; };
    s.market_image = [](u64*) -> const u8* { return nullptr; };
    ovx::test_seams().res_services = s;
    // The players describe the file's movies as it loads, and play them in scenes.
    ovx::media::_registerplayers();
    ASSERT_GE(ovx::load_file_into_slot("scene.ovx"), 0);
    ASSERT_EQ(ovx::scene_init_manual(256), 0);
    timelines_ = read_timelines();
  }

  void TearDown() override {
    ovx::scene_shutdown();
    ovx::res_shutdown();
    ovx::test_seams() = {};
    ovx::media::players_shutdown();
    guest::heap_free(files().scene);
    files() = {};
    gos::gos_kill_all();
    ovx::video_shutdown();
    if (opengl()) video::ogl::ogl_finish();
    frontend::set_frontend_port({});
    std::filesystem::remove_all(dir_);
  }

  virtual int screens() const { return 1; }
  // The OpenGL driver (headless, EGL surfaceless) in place of the software driver.
  virtual bool opengl() const { return false; }

  template <class T = ovx::ResObj>
  T* object(const char* name, int type) {
    auto* o = reinterpret_cast<T*>(ovx::_getobjecthandle(name, type));
    EXPECT_NE(o, nullptr) << name;
    return o;
  }

  // Runs passes up to and including pass `n` (1 is the first).
  void run_to(int n) {
    while (pass_ <= n) ovx::_scenepass(u32(pass_++));
  }

  static u32 pixel(int x, int y, int screen = 0) {
    return video::sw::sw_frame_buffer(screen)[size_t(y) * video::sw::kFrameWidth + size_t(x)] & 0xffffff;
  }

  std::string warnings() {
    std::ifstream in(dir_ / "warn.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  int pass_ = 1;  // the next pass to run
  Timelines timelines_;
  std::filesystem::path dir_;
  std::vector<std::string> panics_;
};

// Events as they arrive: (value, pass).
struct EventLog {
  std::vector<std::pair<u32, int>> calls;
  int pass = 0;
};
inline EventLog* g_events = nullptr;
inline u32 record_event(u32 value, u32, u32, u32) {
  g_events->calls.push_back({value, g_events->pass});
  return 0;
}

// Scene tests that record the events the game would get.
class Scenes : public SceneTest {
 protected:
  void run_to(int n) {
    while (pass_ <= n) {
      events_.pass = pass_;
      ovx::_scenepass(u32(pass_++));
    }
  }
  void SetUp() override {
    SceneTest::SetUp();
    g_events = &events_;
  }
  void TearDown() override {
    SceneTest::TearDown();
    g_events = nullptr;
  }
  EventLog events_;
};

// Flybacks of screen 1 every millisecond on a thread of their own while it lives: they wake "anim"
// (after scene_start_anim) as the driver's frame timer would.
class Flybacks {
 public:
  Flybacks()
      : thread_([this] {
          while (!stop_) {
            video::sw::sw_tick(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~Flybacks() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Lookup types of _getobjecthandle.
constexpr int kImage = 1, kScene = 4, kString = 6, kSprite = 8, kMotion = 9, kReel = 13;

}  // namespace scenetest
