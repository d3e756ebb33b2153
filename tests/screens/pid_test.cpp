// The player information display on a stand-in game that records every state the display tells
// it, with the sample game's pid.ovx (packed from its manifest at build time). Keys go through the
// display's one entry as the machine monitor's idle pass hands them on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/guest_memory.h"
#include "control/screens_port.h"
#include "control/test_seams.h"
#include "emu/warn_log.h"
#include "ovx/scene/scene.h"
#include "ovx/test_seams.h"
#include "screens/pid_scr.h"
#include "screens_fixture.h"

namespace {

using control::GameFn;
using screenstest::ScreensTest;

// The stand-in's keys: 10 the information key, 11-15 the main items, 16 new session, 17 stop.
constexpr i32 kInfo = 10, kItem0 = 11, kGameInfo = 12, kTracking = 13, kNewSession = 16, kStop = 17;
constexpr u32 kToken = 2000;  // key ids the game gives are kToken + key

class PidGame : public screenstest::MenuGame {
 public:
  std::vector<std::string> main_items = {"", "SCN_PID_ITEM1", "SCN_PID_ITEM2", "", ""};
  std::atomic<u32> info_pages{2};
  // Lamp look-ups made on any task but the one handing on the keys (the flashing labels' task).
  std::thread::id keys_thread = std::this_thread::get_id();
  std::atomic<int> other_lamp_lookups{0};

  bool has(GameFn fn) override {
    return fn == GameFn::Get_Data_From_Game_sys2game || fn == GameFn::is_mapped_to_gamekey || fn == GameFn::gTok ||
           fn == GameFn::get_game_mode || MenuGame::has(fn);
  }
  u32 call(GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) override {
    switch (fn) {
      case GameFn::is_mapped_to_gamekey: return a0 == kToken + a1;
      case GameFn::gTok:
        if (std::this_thread::get_id() != keys_thread) ++other_lamp_lookups;
        return a0 >= kToken + kInfo && a0 <= kToken + kStop ? a0 - kToken - kInfo : u32(-1);
      case GameFn::get_game_mode: return 0;
      default: return MenuGame::call(fn, a0, a1, a2, a3, a4);
    }
  }
  u32 data_request(u32 request, u32* out1, u32*) override {
    if (request == 5001 || request == 5002) return 1;
    if (request >= 5004 && request <= 5023) return request;  // the id is the request
    if (request != 5000 || !out1) return u32(-1);
    const u32 id = *out1;
    if (id >= 5025 && id <= 5037) {
      std::lock_guard lock(m_);
      told_.push_back(i32(id));
      return 0;
    }
    switch (id) {
      case 5004: return text("SCN_PID_MAIN");
      case 5005: return text("SCN_PID_MENU");
      case 5007: return table(main_items);
      case 5008: return table({"", "", "", "SCN_PID_TRACK3", "SCN_PID_TRACK4"});
      case 5009: return table({"POS_PID_MAIN0", "POS_PID_MAIN1", "POS_PID_MAIN2", "", ""});
      case 5010: return table({"", "", "", "POS_PID_TRACK3L", "POS_PID_TRACK4L"});
      case 5011:
      case 5012: return text("");
      case 5013: return info_pages;
      case 5014:
      case 5015: return 0;
      case 5016: return kToken + kInfo;
      default: return id >= 5017 && id <= 5023 ? kToken + kItem0 + (id - 5017) : 0;
    }
  }
  std::vector<i32> told() {
    std::lock_guard lock(m_);
    return std::exchange(told_, {});
  }
  ~PidGame() override {
    for (void* p : memory_) guest::heap_free(p);
  }

 private:
  u32 text(const std::string& s) {
    char* p = static_cast<char*>(guest::heap_calloc(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size());
    memory_.push_back(p);
    return guest::to_guest(p);
  }
  u32 table(const std::vector<std::string>& names) {
    u32* words = static_cast<u32*>(guest::heap_calloc(4 * names.size()));
    for (size_t i = 0; i < names.size(); ++i) words[i] = names[i].empty() ? 0 : text(names[i]);
    memory_.push_back(words);
    return guest::to_guest(words);
  }
  std::mutex m_;
  std::vector<i32> told_;
  std::vector<void*> memory_;
};

class PidTest : public ScreensTest {
 protected:
  // Named per process: ctest runs this suite's tests at once in one folder.
  static std::string warn_path() { return "pid_warn_" + std::to_string(getpid()) + ".txt"; }
  void SetUp() override {
    ScreensTest::SetUp();
    screens::pid_forget();
    emu::warn_log_set_path(warn_path());
    emu::warn_log_reset();
    std::remove(warn_path().c_str());
    pid_file() = screenstest::read_bytes(PID_OVX);
    ASSERT_FALSE(pid_file().empty());
    pid_ = static_cast<u8*>(guest::heap_calloc(pid_file().size()));
    std::memcpy(pid_, pid_file().data(), pid_file().size());
    pid_at() = pid_;
    ovx::ResServices s = ovx::platform_res_services();
    s.find_media_file = [](const char* name, u64* size) -> const u8* {
      if (strcasecmp(name, "pid.ovx") == 0) {
        *size = pid_file().size();
        return pid_at();
      }
      if (strcasecmp(name, "zv5.ovx") != 0) return nullptr;
      *size = static_cast<PidTest*>(self())->file_size_;
      return static_cast<PidTest*>(self())->file_;
    };
    s.primary_image = [](u64*) -> const u8* { return nullptr; };
    s.market_image = [](u64*) -> const u8* { return nullptr; };
    ovx::test_seams().res_services = s;
    control::test_seams().game = &pid_game_;
    control::mmc_enter_state(1);  // the machine monitor idle
  }
  void TearDown() override {
    screens::pid_forget();
    ScreensTest::TearDown();
    guest::heap_free(pid_);
    emu::warn_log_set_path("warn.txt");
    std::remove(warn_path().c_str());
  }
  static std::vector<u8>& pid_file() {
    static std::vector<u8> f;
    return f;
  }
  static u8*& pid_at() {
    static u8* p = nullptr;
    return p;
  }
  static int call(int code, i32 a = 0, i32 b = 0) { return screens::pid_control(code, a, b); }
  // A press and release as the idle pass hands them on: only keys the display claims.
  static void press(i32 key) {
    for (i32 edge : {1, 0}) {
      if (call(control::kPidCheckKey, key, edge)) call(control::kPidKey, key, edge);
    }
  }
  static std::string warnings() {
    std::ifstream in(warn_path());
    return {std::istreambuf_iterator<char>(in), {}};
  }

  PidGame pid_game_;
  u8* pid_ = nullptr;
};

using screens::PidState;

TEST_F(PidTest, EveryStateChangeIsToldOnceAndInOrder) {
  call(control::kPidInit);
  ASSERT_EQ(call(control::kPidEnabled), 1) << warnings();
  struct Step {
    const char* name;
    i32 key;
    std::vector<i32> told;
    bool session;
  } steps[] = {
      {"a key that is not the information key", kGameInfo, {}, false},
      {"the information key opens the main menu", kInfo, {5025, 5026}, false},
      {"game information: its first page", kGameInfo, {5030}, false},
      {"its second page", kGameInfo, {5031}, false},
      {"past the last page closes", kGameInfo, {5037}, false},
      {"open again", kInfo, {5025, 5026}, false},
      {"tracking starts a session", kTracking, {5028}, true},
      {"any key closes the started page", kStop, {5037}, true},
      {"open with a session running", kInfo, {5025, 5026}, true},
      {"tracking shows the session", kTracking, {5029}, true},
      {"a new session from the tracking page", kNewSession, {5028}, true},
      {"closes", kInfo, {5037}, true},
      {"open", kInfo, {5025, 5026}, true},
      {"tracking", kTracking, {5029}, true},
      {"stop tracking ends the session and closes", kStop, {5037}, false},
      {"open", kInfo, {5025, 5026}, false},
      {"request service is not offered: closes", kItem0, {5037}, false},
      {"open", kInfo, {5025, 5026}, false},
      {"the information key in the main menu closes", kInfo, {5037}, false},
  };
  for (const Step& s : steps) {
    press(s.key);
    EXPECT_EQ(pid_game_.told(), s.told) << s.name;
    EXPECT_EQ(meter(screens::kPidStartTime) != 0, s.session) << s.name;
  }
  EXPECT_EQ(meter(screens::kPidSessions), 2u) << "a session started from the main menu and one restarted";
  EXPECT_EQ(call(control::kPidIsOpen), 0);
}

TEST_F(PidTest, AGameWithOnePageShowsItAndTheNextPressCloses) {
  pid_game_.info_pages = 1;
  call(control::kPidInit);
  press(kInfo);
  press(kGameInfo);
  EXPECT_EQ(pid_game_.told(), (std::vector<i32>{5025, 5026, 5030}));
  press(kGameInfo);
  EXPECT_EQ(pid_game_.told(), (std::vector<i32>{5037}));
}

// The session's meters are differences against the machine's meters at its start.
TEST_F(PidTest, SessionTotalsAreTheMachinesMeterChangesSinceItsStart) {
  // Money before the session does not count.
  set_meter(17, 5000), set_meter(15, 200), set_meter(20, 3000), set_meter(19, 1000), set_meter(0, 2000);
  call(control::kPidInit);
  press(kInfo);
  press(kTracking);
  ASSERT_NE(meter(screens::kPidStartTime), 0u);
  auto add = [&](i32 m, u32 v) {
    control::CriticalRegion region;
    control::acc_increment_meter(m, v);
  };
  // Coins 3.00, a note 10.00, three games of 1.00 with one win of 8.00, a collect of the rest.
  add(15, 300), add(17, 1000);
  for (int game = 0; game < 3; ++game) add(20, 100);
  add(19, 800);
  add(16, 1800);
  const screens::PidTrackingLines lines = screens::pid_tracking_lines();
  EXPECT_EQ(lines.cash, "Cash In = $13.00   Credits Played = $3.00   Credits Won = $8.00*");
  EXPECT_EQ(lines.win, "Session Win or (Loss) = $5.00*   Cash Out = $18.00");
  EXPECT_NE(lines.current.find("Credits Avail = $20.00"), std::string::npos) << lines.current;
  add(20, 900);
  EXPECT_EQ(screens::pid_tracking_lines().win, "Session Win or (Loss) = ($4.00)*   Cash Out = $18.00");
}

TEST_F(PidTest, InactivityAtZeroCreditEndsTheSessionAndNotOtherwise) {
  call(control::kPidInit);
  press(kInfo);
  press(kTracking);
  press(kStop);  // closes the started page; the session runs on
  ASSERT_NE(meter(screens::kPidStartTime), 0u);
  auto idle_seconds = [](int n) {
    for (int i = 0; i < n; ++i) {
      call(control::kPidCheckSessionTimeout);
      call(control::kPidSessionTick);
    }
  };
  set_meter(0, 100);
  idle_seconds(200);
  EXPECT_NE(meter(screens::kPidStartTime), 0u) << "credit on the machine";
  set_meter(0, 0);
  idle_seconds(30);
  call(control::kPidNoteActivity);  // a key restarts the count
  idle_seconds(40);
  EXPECT_NE(meter(screens::kPidStartTime), 0u) << "40 seconds since the last key";
  idle_seconds(25);
  EXPECT_EQ(meter(screens::kPidStartTime), 0u) << "60 seconds at zero credit";

  // After a power cycle the session keeps running until the display is opened again.
  press(kInfo);
  press(kTracking);
  press(kStop);
  screens::pid_forget();
  call(control::kPidInit);
  idle_seconds(200);
  EXPECT_NE(meter(screens::kPidStartTime), 0u);
}

// The labels' task flashes the lamps of the keys the shown menu lights while the keys open and
// close the menu, which renews that list: the two take turns (a race here is what ThreadSanitizer
// reports, a freed list walked).
TEST_F(PidTest, KeysOpeningAndClosingTheMenuWhileItsLabelsFlash) {
  // The labels are a scene of their own: the scene table, without its tasks.
  ASSERT_EQ(ovx::scene_init_manual(256), 0);
  struct SceneEnd {
    ~SceneEnd() { ovx::scene_shutdown(); }
  } scene_end;
  call(control::kPidInit);
  ASSERT_EQ(call(control::kPidEnabled), 1) << warnings();
  // The menu stays open but for a moment at every turn, closed and at once opened again, so every
  // flash finds labels to walk (a menu open only half the time left the count to chance) while the
  // keys keep renewing them.
  press(kInfo);
  EXPECT_TRUE(wait_until([&] {
    press(kInfo);
    press(kInfo);
    return pid_game_.other_lamp_lookups >= 8;
  })) << "the labels never flashed";
  press(kInfo);
  EXPECT_EQ(call(control::kPidIsOpen), 0);
}

TEST_F(PidTest, AMissingSceneIsReportedAndTheDisplayStaysClosed) {
  pid_game_.main_items[2] = "SCN_PID_NOT_THERE";
  call(control::kPidInit);
  EXPECT_NE(warnings().find("SCN_PID_NOT_THERE"), std::string::npos) << warnings();
  EXPECT_EQ(call(control::kPidEnabled), 0);
  press(kInfo);
  EXPECT_EQ(call(control::kPidIsOpen), 0);
  EXPECT_TRUE(pid_game_.told().empty());
}

}  // namespace
