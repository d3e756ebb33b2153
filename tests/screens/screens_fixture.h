// The operator screens on a machine without a game: control's devices and records, the fault
// module and the message line, the resource library with the audit grid's font, and a stand-in
// game that maps four keys to the menu's tokens. A screen runs on a task of its own as on the
// machine monitor's; the test sends it machine messages and reads the grid when it waits again.
#pragma once

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>
#include <functional>
#include <string>
#include <thread>

#include "../control/control_fixture.h"
#include "../ovx/mem_driver.h"
#include "control/flt_private.h"
#include "control/game_api.h"
#include "control/test_seams.h"
#include "ovx/kernel/prop.h"
#include "ovx/res/audit.h"
#include "ovx/res/media.h"
#include "ovx/res/res_services.h"
#include "ovx/test_seams.h"
#include "screens/screens.h"
#include "screens/screens_private.h"

namespace screenstest {

using control::GameFn;

// Keys 0-3 are next, select, exit and previous; their names come back with a trailing blank.
class MenuGame : public control::GameApi {
 public:
  static constexpr i32 kTokens[4] = {2002, 2004, 2001, 2003};
  bool newer = false;
  bool has(GameFn fn) override {
    return fn == GameFn::kToo || fn == GameFn::omm_to_index || fn == GameFn::get_key_text ||
           (newer && fn == GameFn::game_log_ctrl);
  }
  u32 call(GameFn fn, u32 a0, u32, u32, u32, u32) override {
    switch (fn) {
      case GameFn::kToo: return a0 < 4 ? u32(kTokens[a0]) : 111;
      case GameFn::omm_to_index:
        for (u32 i = 0; i < 4; ++i) {
          if (u32(kTokens[i]) == a0) return 100 + i;
        }
        return u32(-1);
      case GameFn::game_log_ctrl: return 0;
      default: return 0;
    }
  }
  std::string key_text(u32 key) override {
    static const char* const kNames[] = {"Next ", "Select ", "Exit ", "Back "};
    return key >= 100 && key < 104 ? kNames[key - 100] : "";
  }
};

inline std::vector<u8> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace devices {

// A device of the test's own: the controls it was given, and its answers by code.
struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<int, intptr_t>> calls;
  std::map<int, int> answers;
  void reset(std::map<int, int> a) {
    std::lock_guard lock(mutex);
    calls.clear();
    answers = std::move(a);
  }
  bool saw(int code, intptr_t a) {
    std::lock_guard lock(mutex);
    return std::find(calls.begin(), calls.end(), std::make_pair(code, a)) != calls.end();
  }
};
inline Recorder& recorder() {
  static Recorder r;
  return r;
}
inline int recording_control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t) {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  r.calls.emplace_back(int(code), a);
  auto it = r.answers.find(int(code));
  return it == r.answers.end() ? 1 : it->second;
}
inline void install(int device, std::map<int, int> answers) {
  recorder().reset(std::move(answers));
  gos::gos_device row = gos::gos_default_row(device);
  row.control = recording_control;
  gos::gos_install_device(device, &row);
}

}  // namespace devices

// The stand-in game's keys.
constexpr int kNext = 0, kSelect = 1, kExit = 2, kPrevious = 3;

class ScreensTest : public controltest::ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    control::mlh_init();
    control::flt_create_access();
    // The resource library with the audit grid's "SYSTEM" font.
    const std::vector<u8> res = read_bytes(RES_DATA "/res.ovx");
    ASSERT_FALSE(res.empty());
    file_ = static_cast<u8*>(guest::heap_calloc(res.size()));
    std::memcpy(file_, res.data(), res.size());
    file_size_ = res.size();
    self() = this;
    ovx::res_init();
    ovx::ResServices s = ovx::platform_res_services();
    s.find_media_file = [](const char* name, u64* size) -> const u8* {
      if (strcasecmp(name, "zv5.ovx") != 0) return nullptr;
      *size = self()->file_size_;
      return self()->file_;
    };
    s.primary_image = [](u64*) -> const u8* { return nullptr; };
    s.market_image = [](u64*) -> const u8* { return nullptr; };
    ovx::test_seams().res_services = s;
    ASSERT_TRUE(restest::open_memory_video(1, 0));
    ASSERT_EQ(ovx::_loadresourcedata(), 0);
    control::test_seams().game = &game_;
    control::test_seams().empty_port_observer = [](int port) {
      if (port == control::msg_get_mmc_port()) ++self()->waits_;
    };
    screens::reset_keys();
    screens::omm_select_menu_tables();
  }
  void TearDown() override {
    if (screen_.joinable()) {
      control::msg_send(control::msg_get_mmc_port(), control::OPERATOR_KEY_MTYPE, 1, 0);
      screen_.join();
    }
    control::test_seams().empty_port_observer = nullptr;
    control::test_seams().game = nullptr;
    control::set_new_game_interface(0);
    ovx::res_shutdown();
    ovx::test_seams().res_services.reset();
    restest::close_memory_video();
    ovx::prop_shutdown();  // the video mode's properties, in tracked memory that goes below
    guest::heap_free(file_);
    ControlTest::TearDown();
  }
  static ScreensTest*& self() {
    static ScreensTest* s = nullptr;
    return s;
  }

  // Runs `screen` as the monitor's task would and waits until it waits for its first key.
  void run(std::function<i32()> screen) {
    const int before = waits_;
    result_ = -1;
    screen_ = std::thread([this, screen] { result_ = screen(); });
    ASSERT_TRUE(wait_until([&] { return waits_ > before; })) << "the screen never waited for a key";
  }
  // One machine message, and the screen back at its wait.
  void send(i32 mtype, i32 var1, i32 var2) {
    const int before = waits_;
    control::msg_send(control::msg_get_mmc_port(), mtype, var1, var2);
    ASSERT_TRUE(wait_until([&] { return waits_ > before || result_ != -1; })) << "the screen did not take the message";
  }
  // A press and release of key k (0 next, 1 select, 2 exit, 3 previous).
  void key(int k, int times = 1) {
    for (int i = 0; i < times; ++i) {
      send(control::PLAYER_KEY_MTYPE, k, 1);
      send(control::PLAYER_KEY_MTYPE, k, 0);
    }
  }
  // Leaves with the audit key and gives the screen's result.
  i32 audit_off() {
    control::msg_send(control::msg_get_mmc_port(), control::OPERATOR_KEY_MTYPE, 1, 0);
    screen_.join();
    return result_;
  }

  // The grid's row as 80 characters, and the colours at a cell.
  static std::string row(int r) {
    std::string line(80, ' ');
    for (const ovx::AuditRun& run : ovx::audit_runs()) {
      if (run.row == r) line.replace(size_t(run.column), run.text.size(), run.text);
    }
    return line;
  }
  static std::string text_at(int r, int column, size_t n) { return row(r).substr(size_t(column), n); }
  static std::pair<u32, u32> colours_at(int r, int column) {
    for (const ovx::AuditRun& run : ovx::audit_runs()) {
      if (run.row == r && column >= run.column && column < run.column + int(run.text.size())) return {run.foreground, run.background};
    }
    return {0, 0};
  }
  static std::string grid() {
    std::string all;
    for (int r = 0; r < 30; ++r) all += row(r) + "\n";
    return all;
  }

  MenuGame game_;
  std::thread screen_;
  std::atomic<int> waits_{0};
  std::atomic<i32> result_{-1};
  u8* file_ = nullptr;
  u64 file_size_ = 0;
};

}  // namespace screenstest
