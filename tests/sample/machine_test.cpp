// The sample game on the whole machine, headless: the platform starts with machine control and
// the game's ROM set, a press of the deck's key 0 goes through the key driver and the machine
// monitor to the game, the game's own task plays a paid game, and meters, the game log and the
// monitor end where a played game leaves them.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../video/avi_test_tools.h"
#include "base/guest_memory.h"
#include "base/log.h"
#include "control/control.h"
#include "control/money_private.h"
#include "control/flt_private.h"
#include "control/host_private.h"
#include "control/test_seams.h"
#include "emu/bridge.h"
#include "emu/memory_map.h"
#include "emu/rom_fs.h"
#include "emu/rom_loader.h"
#include "emu/sh4.h"
#include "emu/warn_log.h"
#include "frontend/deck.h"
#include "machine/machine.h"
#include "ovx/audio/sequencer.h"
#include "ovx/scene/scene.h"
#include "platform/env.h"
#include "platform/frontend_services.h"
#include "platform/host_port.h"
#include "platform/image_store.h"
#include "platform/pcw_drv.h"
#include "platform/gos.h"
#include "platform/gos_start.h"
#include "screens/opt_values.h"
#include "platform/hostsnd.h"
#include "platform/meter_layout.h"
#include "platform/mtouch.h"
#include "platform/sys_util.h"
#include "platform/test_seams.h"
#include "platform_drivers/machine_folder.h"
#include "platform_drivers/wait.h"
#include "sample/machine_process.h"
#include "sample/prepared_machine.h"
#include "video/gl/ogl_capture.h"
#include "video/gl/ogl_driver.h"
#include "video/screen_window.h"
#include "thread_stacks.h"

namespace {

// How long a step may take to bring the monitor back to idle before the test fails (see wait.h).
constexpr int kIdlePatienceMs = kPatienceMs;

// How long the machine may take to settle: the game runs on the interpreter, slow under the
// sanitizers on a loaded machine; a passing run never waits that long.
constexpr int kSettleMs = kPatienceMs;
using namespace sample_machine;
constexpr u32 kBet = 100;
constexpr u32 kPays[16] = {8, 2, 2, 1, 1};  // the game's pay table, in bets

// The monitor's state changes, recorded on its task: a game can start and end between two polls.
std::mutex g_states_mutex;
std::vector<i32> g_states;
// Every run starts in power-up (an earlier run in the same process left the monitor elsewhere).
void record_state(i32 from, i32 to) {
  std::lock_guard lock(g_states_mutex);
  if (to != control::kPowerUp) g_states.push_back(to);
}
bool entered(i32 state, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 5) {
    {
      std::lock_guard lock(g_states_mutex);
      if (std::find(g_states.begin(), g_states.end(), state) != g_states.end()) return true;
    }
    gos::gos_sleepms(5);
  }
  return false;
}
std::vector<i32> states() {
  std::lock_guard lock(g_states_mutex);
  return g_states;
}


struct Meter {
  const char* name;
  i32 id;
  u32 expected;
};
void expect_meters(std::initializer_list<Meter> meters) {
  for (const Meter& m : meters) EXPECT_EQ(control::acc_meter(m.id), m.expected) << m.name;
}


class SampleMachine : public MachineFolder {
 protected:
  void SetUp() override {
    MachineFolder::SetUp();
    write_machine();
    deck_at_rest();
    emu::warn_log_set_path((folder_ / "warn.txt").string());
    emu::warn_log_reset();
    base::set_log_sink([this](std::string_view t) {
      std::lock_guard lock(output_mutex_);
      output_ += t;
    });

    std::string error = start_machine();
    ASSERT_EQ(error, "");
    started_ = true;
  }
  // The game loaded and the platform started on the machine folder: "" or what failed.
  static std::string start_machine(bool reserve_memory = true) {
    if (reserve_memory) emu::reserve_emulated_memory();
    std::string error;
    if (!emu::load_game_path(std::string(SAMPLE_DIR) + "/game.zip", &error)) return error;
    {
      std::lock_guard lock(g_states_mutex);
      g_states.clear();
    }
    control::test_seams().monitor_state_observer = record_state;
    machine::start({"zv5.ini", "OPENGL", 10}, &error);
    return error;
  }
  void TearDown() override {
    if (started_) machine::stop();
    control::test_seams().monitor_state_observer = nullptr;
    base::set_log_sink({});
    MachineFolder::TearDown();
  }
  // What the machine was doing when it was switched off.
  virtual void prepare(std::vector<u32>& sram) {}
  // The machine's images (and, for the machine-folder tool, its device list).
  virtual void write_machine() {
    std::vector<u32> sram = prepared_sram();
    prepare(sram);
    write("Sramzv.bin", std::string_view(reinterpret_cast<const char*>(sram.data()), sram.size() * sizeof(u32)));
    std::vector<u8> eeprom = prepared_eeprom();
    write("EEprom.bin", std::string_view(reinterpret_cast<const char*>(eeprom.data()), eeprom.size()));
  }
  std::string output() {
    std::lock_guard lock(output_mutex_);
    return output_;
  }
  // Where the monitor stands and how it came there, what the machine said, and where each of its
  // threads stands: what a wait that ran out needs to be read.
  std::string seen() {
    std::ostringstream text;
    text << "monitor state " << control::mmc_get_state() << " after";
    for (i32 state : states()) text << ' ' << state;
    text << ", " << control::msg_count(control::msg_get_mmc_port()) << " messages on its port\n";
    return text.str() + output() + thread_stacks();
  }
  std::vector<std::vector<u32>> current_game_log() {
    std::vector<std::vector<u32>> records;
    control::CriticalRegion region;
    if (control::acc_read_game_log_into(2, 0, nullptr, 0) != 1) return records;  // must be complete
    u32 buffer[64];
    while (control::acc_read_game_log_into(0, 0, buffer, 64) == 1)
      records.emplace_back(buffer, buffer + control::acc_game_log_last_length());
    return records;
  }

  bool started_ = false;
  std::mutex output_mutex_;
  std::string output_;
};

TEST_F(SampleMachine, KeyPressOnTheDeckPlaysOnePaidGame) {
  EXPECT_EQ(platform::env_get_rom_graph_start_add(), emu::rom_find_file("zv5.ovx"));
  EXPECT_EQ(frontend::button_label(0), "Start") << "the deck shows the game's key texts";
  EXPECT_EQ(frontend::button_label(1), "Collect");
  EXPECT_EQ(frontend::button_label(2), "Info") << "the player information button";
  EXPECT_EQ(frontend::button_label(4), "") << "\"Not Used\" leaves a button blank";
  EXPECT_EQ(control::new_game_interface(), 0);

  // Power-up: the monitor asks the game to recover, the game finds nothing to replay and ends.
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << "state " << control::mmc_get_state() << "\n" << output();
  EXPECT_EQ(states(), (std::vector<i32>{control::kRecoveryState, control::kIdle}))
      << "power-up passes through recovery\n" << output();
  EXPECT_EQ(control::acc_meter(control::M_GAMES_PLAYED), 0u);

  frontend::iom_set_input(kKeysGroup, kKeysByte, kKey0);
  ASSERT_TRUE(entered(control::kGame, kSettleMs)) << "the game refused the start key\n" << output();
  frontend::iom_set_input(kKeysGroup, kKeysByte, 0);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << "the game did not end; state " << control::mmc_get_state() << "\n"
                                            << output();
  EXPECT_EQ(control::get_pressed_key(), 0);

  std::vector<std::vector<u32>> log = current_game_log();
  // The game's two records, and between them the jackpot's two when the game hits a level: the
  // first game hits the mini on outcome 15 (jackpot.c), which the generator gives one game in 16.
  ASSERT_GE(log.size(), 2u) << output();
  ASSERT_EQ(log.front().size(), 3u);
  ASSERT_EQ(log.back().size(), 1u);
  u32 outcome = log.front()[2], win = log.back()[0];
  EXPECT_EQ(log.size(), outcome == 15 ? 4u : 2u) << "outcome " << outcome << "\n" << output();
  ASSERT_LT(outcome, 16u);
  EXPECT_EQ(log.front()[0], 1u) << "game number";
  EXPECT_EQ(log.front()[1], kBet);
  EXPECT_EQ(win, kPays[outcome] * kBet) << "outcome " << outcome;

  expect_meters({
      {"credit", control::M_CREDIT, kStartCredit - kBet + win},
      {"turnover", control::M_TURNOVER, kBet},
      {"total wins", control::M_TOTAL_WINS, win},
      {"games played", control::M_GAMES_PLAYED, 1},
      {"game number", control::M_GAME_NUMBER, 1},
      {"mechanical turnover", control::M_MECH_TURNOVER, kBet},
  });
  EXPECT_EQ(control::acc_self_audit(), 1) << "credit balances against the money meters";
  EXPECT_EQ(control::mmc_get_state(), control::kIdle);
  EXPECT_EQ(states(), (std::vector<i32>{control::kRecoveryState, control::kIdle, control::kGame, control::kIdle}));

  std::string out = output();
  EXPECT_NE(out.find("sample game: game 1, outcome " + std::to_string(outcome) + ", win " + std::to_string(win)),
            std::string::npos)
      << out;
  // With a screen, a win plays its animation and the scene event reports its end.
  if (win && out.find("sample game: screen drawn") != std::string::npos) {
    EXPECT_NE(out.find("sample game: win animation ended"), std::string::npos) << out;
  }
  EXPECT_NE(out.find("sample game: start area is touch hotspot 40"), std::string::npos)
      << "the game's variadic call reached its hotspot array\n" << out;
  EXPECT_EQ(out.find("unimplemented game function"), std::string::npos) << out;
  EXPECT_EQ(out.find("caused an exception"), std::string::npos) << out;
  EXPECT_EQ(out.find("is not available yet"), std::string::npos) << "every row the game calls is served\n" << out;
}

// The game's two-level jackpot grows by its shares of the bet, exactly, in cents and 10^-8 cent;
// its attract sequence runs when the machine stands idle without credit.
// Two runs in one process start alike: the second opens the host sound output as the first did
// (the first run's device closed at its stop), plays unpaused whatever the first left, and has the
// game image and RAM window at their fixed places (though nothing but its ROM phase asked for them).
TEST_F(SampleMachine, ASecondRunInTheProcessStartsAsTheFirstDid) {
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    if (run == 2) {
      ASSERT_EQ(start_machine(false), "") << output();
      started_ = true;
    }
    ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
    EXPECT_TRUE(wait_until([] { return platform::hostsnd_output_kind() == platform::kSoundStream; }))
        << "the host sound output is open\n" << output();
    EXPECT_EQ(platform::hostsnd_paused(), 0);
    EXPECT_FALSE(emu::rom_rebased()) << "the game image at its fixed place";
    EXPECT_FALSE(emu::ram_rebased()) << "the RAM window at its fixed place";
    platform::hostsnd_pause(1);  // as a game window that lost the focus
    machine::stop();
    started_ = false;
  }
}

// A front end that reloads the game starts the machine again in the same process: every run, a
// paid game and an orderly stop, gives back the guest memory it took, so the third run's stop
// leaves the guest heap as the first run's did and a long-lived host loses none run after run.
TEST_F(SampleMachine, EveryRunGivesBackTheGuestHeapItTook) {
  size_t first_bytes = 0, first_blocks = 0;
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    if (run > 1) {
      ASSERT_EQ(start_machine(false), "") << output();
      started_ = true;
    }
    ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
    ASSERT_TRUE(press_keys(kKey0, [] { return entered(control::kGame, 5); })) << "no game started\n" << output();
    ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << "the game did not end\n" << output();
    machine::stop();
    started_ = false;
    // The interpreter keeps the stacks of ended calls for the next ones, run after run, as many
    // as the busiest moment needed: they are no run's, so they are given back before the count.
    emu::sh4_release_stack_pool();
    if (run == 1) {
      first_bytes = guest::heap_bytes_in_use();
      first_blocks = guest::heap_blocks_in_use();
    } else {
      EXPECT_EQ(guest::heap_bytes_in_use(), first_bytes) << "bytes left in the guest heap";
      EXPECT_EQ(guest::heap_blocks_in_use(), first_blocks) << "blocks left in the guest heap";
    }
  }
}

TEST_F(SampleMachine, JackpotGrowsByTheBetAndAttractRunsWhenIdle) {
  ASSERT_TRUE(control::mmc_wait_idle(kIdlePatienceMs)) << output();
  frontend::iom_set_input(kKeysGroup, kKeysByte, kKey0);
  ASSERT_TRUE(entered(control::kGame, kSettleMs)) << output();
  frontend::iom_set_input(kKeysGroup, kKeysByte, 0);
  ASSERT_TRUE(control::mmc_wait_idle(kIdlePatienceMs)) << output();
  // Mini 0.5 % and grand 0.25 % of a 100-cent bet: half a cent and a quarter of a cent. A first game
  // on outcome 15 (one in 16, as the generator runs on) hits the mini, which then starts again.
  expect_meters({{"grand cents", 151, 0}, {"grand fraction", 152, 25000000}});
  if (output().find("sample game: jackpot level mask 1") == std::string::npos)
    expect_meters({{"mini cents", 149, 0}, {"mini fraction", 150, 50000000}});
  {
    control::CriticalRegion region;
    control::acc_write_meter(control::M_ATTRACT, 1);
  }
  // Idle without credit: the rest leaves as a cashless collect, so the books still balance for the
  // self audit.
  {
    control::CriticalRegion region;
    control::acc_write_meter(481, control::acc_meter(control::M_CREDIT));
  }
  control::col_cashless_out();
  for (int tick = 0; tick < 20 && output().find("attract sequence starts") == std::string::npos; ++tick) {
    control::mmc_wait_idle(1000);
    gos::gos_sleepms(1100);  // the monitor's own ticks, once a second
  }
  EXPECT_NE(output().find("sample game: attract sequence starts"), std::string::npos) << output();
}

// The attract sequence puts the game's attract card over the play screen; when it stops, the card
// leaves by a transition and the play screen shows again.
TEST_F(SampleMachine, TheAttractCardLeavesByATransition) {
  ASSERT_TRUE(control::mmc_wait_idle(kIdlePatienceMs)) << output();
  {
    control::CriticalRegion region;
    control::acc_write_meter(control::M_ATTRACT, 1);
    control::acc_write_meter(482, 1);  // seconds the attract sequence runs
    control::acc_write_meter(483, 1);  // and pauses
    control::acc_write_meter(481, control::acc_meter(control::M_CREDIT));
  }
  control::col_cashless_out();
  // What make_art.py draws at (5, 5): the card's ground, and the play screen's sky.
  constexpr u32 kCard = 0x140A3C, kSky = 0x0A155B;
  auto corner = [] {
    video::ogl::ogl_finish();
    const video::Frame f = video::last_frame(0);
    return f.pixels.empty() ? 0u : f.pixels[5 * size_t(f.width) + 5] & 0xFFFFFF;
  };
  auto seen = [&](const char* text) { return output().find(text) != std::string::npos; };
  bool card = false;
  for (int tick = 0; tick < 400 && !seen("attract card leaves by transition"); ++tick) {
    card = card || corner() == kCard;
    gos::gos_sleepms(100);
  }
  EXPECT_TRUE(seen("attract sequence starts")) << output();
  ASSERT_TRUE(seen("attract card leaves by transition 8.150")) << "the first effect is the cells\n" << output();
  EXPECT_TRUE(card) << "the card lay over the play screen";
  EXPECT_TRUE(wait_until([&] { return corner() == kSky; })) << "the play screen shows again";
}

TEST_F(SampleMachine, StartKeyWithoutCreditForTheBetStaysIdle) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  {
    control::CriticalRegion region;
    control::acc_write_meter(control::M_CREDIT, kBet - 1);
    control::acc_write_meter(control::M_CASH_IN, kBet - 1);
  }
  frontend::iom_set_input(kKeysGroup, kKeysByte, kKey0);
  EXPECT_FALSE(entered(control::kGame, 500)) << "a game started without credit";
  frontend::iom_set_input(kKeysGroup, kKeysByte, 0);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs));
  EXPECT_EQ(control::get_pressed_key(), 0) << "the key was offered to the game";
  EXPECT_EQ(control::acc_meter(control::M_GAMES_PLAYED), 0u);
  EXPECT_EQ(control::acc_meter(control::M_CREDIT), kBet - 1);
}

// Power failed after the bet and the outcome were recorded, before the win was paid: at power-up
// the game replays the recorded part, is told it has caught up, pays the recorded outcome's win in
// normal play and completes the game.
// The cabinet's indicator panel as the front end is told of it: the game's four lamps, the reels'
// lit while they spin.
class SampleMachinePanel : public SampleMachine {
 protected:
  void SetUp() override {
    frontend::set_frontend_port({.post_event = [this](int code, uintptr_t value) {
      std::lock_guard lock(panel_mutex_);
      if (code == frontend::kEventIndicatorColours) {
        const std::vector<u32> colours = frontend::indicator_colours();
        if (colours_.empty() || colours_.back() != colours) colours_.push_back(colours);
      } else {
        codes_.emplace_back(code, value);
      }
      return true;
    }});
    SampleMachine::SetUp();
  }
  void TearDown() override {
    SampleMachine::TearDown();
    frontend::set_frontend_port({});
  }
  std::mutex panel_mutex_;
  std::vector<std::pair<int, uintptr_t>> codes_;
  std::vector<std::vector<u32>> colours_;
};

TEST_F(SampleMachinePanel, TheReelLampsLightWhileTheReelsSpin) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  {
    std::lock_guard lock(panel_mutex_);
    const std::vector<std::pair<int, uintptr_t>> want = {
        {frontend::kEventCreateIndicatorPanel, frontend::pack_event_pair(4, 1)},
        {frontend::kEventIndicatorCellMode, 0}, {frontend::kEventAddIndicatorCell, frontend::pack_event_pair(0, 0)},
        {frontend::kEventIndicatorCellMode, 0}, {frontend::kEventAddIndicatorCell, frontend::pack_event_pair(1, 0)},
        {frontend::kEventIndicatorCellMode, 0}, {frontend::kEventAddIndicatorCell, frontend::pack_event_pair(2, 0)},
        {frontend::kEventIndicatorCellMode, 0}, {frontend::kEventAddIndicatorCell, frontend::pack_event_pair(3, 0)}};
    std::vector<std::pair<int, uintptr_t>> panel(codes_.begin(), codes_.end());
    std::erase_if(panel, [](const auto& e) { return e.first < 2 || e.first > 8; });
    EXPECT_EQ(panel, want) << "a grid of four lamps, laid out as the game's resources say";
  }
  frontend::iom_set_input(kKeysGroup, kKeysByte, kKey0);
  ASSERT_TRUE(entered(control::kGame, kSettleMs)) << output();
  frontend::iom_set_input(kKeysGroup, kKeysByte, 0);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  auto lit = [](const std::vector<u32>& c, size_t n) { return c.size() > n && (c[n] & 0xffffff) != 0; };
  auto reels_dark = [&] {
    std::lock_guard lock(panel_mutex_);
    return !colours_.empty() && !lit(colours_.back(), 0) && !lit(colours_.back(), 1) && !lit(colours_.back(), 2);
  };
  // The panel's cells reach the device a refresh after they are drawn.
  EXPECT_TRUE(wait_until(reels_dark)) << "the reel lamps are dark again";
  std::lock_guard lock(panel_mutex_);
  const bool reels_lit = std::any_of(colours_.begin(), colours_.end(),
                                     [&](const auto& c) { return lit(c, 0) && lit(c, 1) && lit(c, 2); });
  EXPECT_TRUE(reels_lit) << "all three reel lamps were lit together";
}

class SampleMachineInterrupted : public SampleMachine {
 protected:
  static constexpr u32 kOutcome = 0;  // pays 8 bets
  void prepare(std::vector<u32>& sram) override {
    auto meter = [&](i32 id) -> u32& { return sram[platform::kMeterBaseWord + id]; };
    meter(control::M_CREDIT) = kStartCredit - kBet;
    meter(control::M_TURNOVER) = kBet;
    meter(control::M_GAMES_PLAYED) = 1;
    meter(control::M_GAME_NUMBER) = 1;
    meter(control::M_TRANSACTIONS) = 1;  // the bet's transaction
    i32 area = control::kGameLogFirstArea;
    const u32 first[] = {3, 1, kBet, kOutcome};  // length word, then the record
    std::copy(std::begin(first), std::end(first), sram.begin() + area + 1);
    sram[area] = u32(area + 1 + 4);  // next free: the open game's marker (0) after the record
  }
};

TEST_F(SampleMachineInterrupted, PowerUpReplaysTheRecordedPartAndPaysTheWin) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << "state " << control::mmc_get_state() << "\n" << output();
  EXPECT_EQ(states(), (std::vector<i32>{control::kRecoveryState, control::kGame, control::kIdle}))
      << "recovery, caught up (play goes on), game end\n" << output();
  const u32 win = kPays[kOutcome] * kBet;
  expect_meters({
      {"credit", control::M_CREDIT, kStartCredit - kBet + win},
      {"turnover, not taken twice", control::M_TURNOVER, kBet},
      {"total wins", control::M_TOTAL_WINS, win},
      {"games played, not counted twice", control::M_GAMES_PLAYED, 1},
      {"game number", control::M_GAME_NUMBER, 1},
  });
  EXPECT_EQ(control::acc_self_audit(), 1);
  std::vector<std::vector<u32>> log = current_game_log();
  ASSERT_EQ(log.size(), 2u) << "the game is complete now\n" << output();
  EXPECT_EQ(log[0], (std::vector<u32>{1, kBet, kOutcome}));
  EXPECT_EQ(log[1], (std::vector<u32>{win}));
  EXPECT_EQ(control::gmc_get_recovery_to_normal(), 1);
}

// The machine's memory outlives the process: killed (kill -9) in the middle of a game, once its own
// write-back has put the game's bet on the disk, the machine starts again from those images, and
// power-up recovers the game as a power failure's would be.
constexpr const char* kKilledRunFolder = "ZV5_KILLED_RUN_FOLDER";
constexpr const char* kKilledRunReport = "ZV5_KILLED_RUN_REPORT";

// The first run, in a process of its own: plays until the game is under way and the machine's
// periodic write-back has put the bet into the static-RAM file, says so and waits to be killed.
class KilledMidGameRun : public SampleMachine {
 protected:
  void SetUp() override {
    if (!std::getenv(kKilledRunFolder)) GTEST_SKIP() << "the first run of KilledMidGame";
  }
  void TearDown() override {}
};

TEST_F(KilledMidGameRun, PlaysUntilKilled) {
  const std::filesystem::path folder = std::getenv(kKilledRunFolder);
  const int report = std::atoi(std::getenv(kKilledRunReport));
  platform::env_set_directory(folder.string());
  frontend::iom_reset();
  deck_at_rest();
  char result = 'S';  // no start
  std::string error = start_machine();
  if (!error.empty()) std::fprintf(stderr, "first run: %s\n", error.c_str());
  if (error.empty() && control::mmc_wait_idle(kSettleMs)) {
    result = 'G';  // no game
    frontend::iom_set_input(kKeysGroup, kKeysByte, kKey0);
    // Once the bet is taken the game is on record: from here a power failure is recovered.
    const std::filesystem::path image = folder / platform::kDefaultSramFile;
    auto bet_on_disk = [&image] {
      std::ifstream in(image, std::ios::binary);
      u32 turnover = 0;
      in.seekg(std::streamoff(platform::meter_word(control::M_TURNOVER)) * 4);
      return in.read(reinterpret_cast<char*>(&turnover), 4) && turnover >= kBet;
    };
    if (entered(control::kGame, kSettleMs) && wait_until([] { return control::acc_meter(control::M_TURNOVER) >= kBet; })) {
      result = wait_until(bet_on_disk) ? 'W' : 'F';
    }
  }
  [[maybe_unused]] ssize_t n = ::write(report, &result, 1);
  for (;;) ::pause();
}

class KilledMidGame : public SampleMachine {
 protected:
  void write_machine() override {
    SampleMachine::write_machine();
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = start_test_process("KilledMidGameRun.PlaysUntilKilled",
                                     {std::string(kKilledRunFolder) + "=" + folder_.string(),
                                      std::string(kKilledRunReport) + "=" + std::to_string(report[1])});
    ASSERT_NE(child, -1);
    ::close(report[1]);
    char result = 0;
    pollfd wait_for{report[0], POLLIN, 0};
    bool reported = ::poll(&wait_for, 1, 3 * kSettleMs) == 1 && ::read(report[0], &result, 1) == 1;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(report[0]);
    ASSERT_TRUE(reported) << "the first run did not get into a game";
    ASSERT_EQ(result, 'W') << "the first run did not write its images back";
  }
};

TEST_F(KilledMidGame, TheNextStartRecoversTheGame) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << "state " << control::mmc_get_state() << "\n" << output();
  ASSERT_FALSE(states().empty());
  EXPECT_EQ(states().front(), control::kRecoveryState) << "power-up recovers\n" << output();
  std::vector<std::vector<u32>> log = current_game_log();
  ASSERT_GE(log.size(), 2u) << "the killed game is complete now\n" << output();
  ASSERT_EQ(log.front().size(), 3u);
  const u32 outcome = log.front()[2], win = log.back()[0];
  ASSERT_LT(outcome, 16u);
  EXPECT_EQ(log.front()[0], 1u) << "game number";
  EXPECT_EQ(win, kPays[outcome] * kBet) << "outcome " << outcome;
  expect_meters({
      {"credit", control::M_CREDIT, kStartCredit - kBet + win},
      {"turnover, not taken twice", control::M_TURNOVER, kBet},
      {"games played, not counted twice", control::M_GAMES_PLAYED, 1},
  });
  EXPECT_EQ(control::acc_self_audit(), 1) << "the images were consistent when written";
}

// The machine folder that the run script makes with zv5machine: no credit, a simulated coin
// acceptor. Holding the deck's coin button credits coins, and then the start key plays.
class ToolMachine : public SampleMachine {
 protected:
  void write_machine() override {
    std::string command = std::string(ZV5MACHINE_PATH) + " " + folder_.string() + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
};

// The tool's images are the machine's own: the default options a blank EEPROM gets, then the
// operator's save of the simulated hopper and a token worth the sample game's bet, a change the
// accounting rests on, which cleared the memory (so no credit).
TEST_F(ToolMachine, ItsOptionsAreTheDefaultsWithTheOperatorsHopperAndToken) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  control::machine_options stored{};
  ASSERT_EQ(control::acc_read_machine_options(&stored), 1) << "a valid record";
  const control::machine_options defaults = screens::opt::default_record();
  struct Field {
    const char* name;
    i32 got, expected;
  } fields[] = {
      {"token index: the game's 1.00", stored.token_index, 6},
      {"cents per token", stored.cents_per_token, i32(kBet)},
      {"hopper driver", stored.hopper_driver, 1},
      {"collect type: hopper", stored.collect_type, 0},
      {"base index", stored.base_credit_index, defaults.base_credit_index},
      {"coin entry driver", stored.coin_driver, defaults.coin_driver},
      {"touch screen driver", stored.touch_driver, defaults.touch_driver},
      {"printer driver", stored.printer_driver, defaults.printer_driver},
      {"hopper collect limit", stored.hopper_limit, defaults.hopper_limit},
      {"CCCE", stored.ccce, defaults.ccce},
      {"gamble", stored.double_up, defaults.double_up},
      {"language", stored.language_code, defaults.language_code},
  };
  for (const Field& f : fields) EXPECT_EQ(f.got, f.expected) << f.name;
  EXPECT_EQ(control::acc_meter(control::M_CREDIT), 0u) << "the save cleared the defaults' credit";
  EXPECT_EQ(control::acc_meter(control::M_MONEY_IN), 0u);
  EXPECT_EQ(control::acc_get_option_error(), 0u);
  EXPECT_EQ(control::acc_self_audit(), 1);
}

TEST_F(ToolMachine, CoinButtonCreditsAndStartPlays) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  EXPECT_EQ(control::acc_meter(control::M_CREDIT), 0u);
  frontend::iom_set_coin_key(true);
  EXPECT_TRUE(wait_until([] { return control::acc_meter(control::M_CREDIT) >= kBet; })) << "coins were not credited";
  frontend::iom_set_coin_key(false);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  u32 credit = control::acc_meter(control::M_CREDIT);
  EXPECT_EQ(control::acc_meter(control::M_CASH_IN), credit) << "every coin is cash in";
  // Each coin plays the game's "Coinin" sound as a scene that removes itself when it has played.
  EXPECT_GE(control::mmc_coin_in_scenes_started(), 1);
  EXPECT_TRUE(wait_until([] { return control::mmc_coin_in_scene() == -1; })) << "the coin-in scene ends";

  frontend::iom_set_input(kKeysGroup, kKeysByte, kKey0);
  ASSERT_TRUE(entered(control::kGame, kSettleMs)) << output();
  frontend::iom_set_input(kKeysGroup, kKeysByte, 0);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  EXPECT_EQ(control::acc_meter(control::M_GAMES_PLAYED), 1u);
  EXPECT_EQ(control::acc_self_audit(), 1);
  EXPECT_EQ(control::flt_entry_text(3), "") << "the game took the cleared texts off";
  EXPECT_EQ(control::flt_door_lamp_state(), 1);
}

// The machine the run script makes is heard: its volume meter is not 0, and a coin's sound reaches
// SDL's disk driver (the file it writes is the sound card's stream).
class ToolMachineHeard : public ToolMachine {
 protected:
  void write_machine() override {
    ToolMachine::write_machine();
    audio_ = folder_ / "audio.raw";
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    saved_driver_ = driver ? std::optional<std::string>(driver) : std::nullopt;
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", audio_.c_str(), 1);
  }
  // The run's output closed with its stop, the next run in the process opens the driver it had
  // before, not a disk file in a folder that is gone.
  void TearDown() override {
    ToolMachine::TearDown();
    if (saved_driver_) setenv("SDL_AUDIODRIVER", saved_driver_->c_str(), 1);
    else unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
  }
  std::filesystem::path audio_;
  std::optional<std::string> saved_driver_;
};

TEST_F(ToolMachineHeard, ACoinIsHeard) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  EXPECT_EQ(control::acc_meter(control::M_SOUND_VOLUME), 7u) << "the volume a memory reset leaves";
  ASSERT_EQ(platform::hostsnd_output_kind(), platform::kSoundStream) << "SDL's disk driver opened";
  // One click is one coin, however late the acceptor reads it: a held key gives a coin at every read.
  frontend::iom_add_coin_click();
  EXPECT_TRUE(wait_until([] { return control::acc_meter(control::M_CREDIT) >= kBet; })) << "no coin was credited";
  EXPECT_EQ(control::acc_meter(control::M_CREDIT), kBet) << "one coin pays for one game";
  auto loud_samples = [this] {
    std::ifstream in(audio_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t loud = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      i16 sample;
      std::memcpy(&sample, &bytes[i], sizeof sample);
      loud += std::abs(int(sample)) > 256;
    }
    return loud;
  };
  EXPECT_TRUE(wait_until([&] { return loud_samples() > 1000; })) << "the coin's sound was not heard";
}

// The reels are the start area on the touch screen: a touch there, with credit, plays as the Start
// button does; a touch on the panel does not.
// Switched off and on again, the tool's machine keeps the credit its coins bought.
TEST_F(ToolMachine, CoinsCreditedSurviveARestart) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  frontend::iom_set_coin_key(true);
  EXPECT_TRUE(wait_until([] { return control::acc_meter(control::M_CREDIT) >= kBet; })) << "coins were not credited";
  frontend::iom_set_coin_key(false);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  const u32 credit = control::acc_meter(control::M_CREDIT);

  machine::stop();
  started_ = false;
  ASSERT_EQ(start_machine(), "");
  started_ = true;
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  EXPECT_EQ(control::acc_meter(control::M_CREDIT), credit);
  EXPECT_EQ(control::acc_meter(control::M_CASH_IN), credit);
  EXPECT_EQ(control::acc_self_audit(), 1);
}

// The credit the static-RAM image at `path` holds (through a link, as any reader sees it).
u32 credit_in_image(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = size_t(platform::meter_word(control::M_CREDIT)) * sizeof(u32);
  u32 credit = 0;
  if (image.size() >= at + sizeof credit) std::memcpy(&credit, image.data() + at, sizeof credit);
  return credit;
}

// Coins on the deck's coin button until the machine has credited at least `credit` and come to rest.
u32 credit_coins(u32 credit) {
  frontend::iom_set_coin_key(true);
  const bool credited = wait_until([credit] { return control::acc_meter(control::M_CREDIT) >= credit; });
  frontend::iom_set_coin_key(false);
  if (!credited || !control::mmc_wait_idle(kSettleMs)) return 0;
  return control::acc_meter(control::M_CREDIT);
}

// The operator keeps the machine's memories on storage of their choice, linked into the machine
// folder: the credit a coin books reaches that storage, the links stay, and a restart reads it back.
class ToolMachineLinkedImages : public ToolMachine {
 protected:
  void write_machine() override {
    ToolMachine::write_machine();
    std::filesystem::create_directory(folder_ / "storage");
    for (const char* file : {"EEprom.bin", "Sramzv.bin"}) {
      std::filesystem::rename(folder_ / file, folder_ / "storage" / file);
      std::filesystem::create_symlink(std::filesystem::path("storage") / file, folder_ / file);
    }
  }
  void expect_links() {
    for (const char* file : {"EEprom.bin", "Sramzv.bin"}) {
      EXPECT_TRUE(std::filesystem::is_symlink(folder_ / file)) << file << " was replaced by a file";
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder_ / "storage" / file))) << file;
    }
  }
};

TEST_F(ToolMachineLinkedImages, CoinsReachTheStorageTheLinksLeadTo) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  const u32 credit = credit_coins(kBet);
  ASSERT_GE(credit, kBet) << output();
  EXPECT_TRUE(wait_until([&] { return credit_in_image(folder_ / "storage" / "Sramzv.bin") == credit; }))
      << "the credit on the linked storage";
  expect_links();
  machine::stop();
  started_ = false;
  expect_links();
  EXPECT_EQ(credit_in_image(folder_ / "storage" / "Sramzv.bin"), credit);
  ASSERT_EQ(start_machine(), "") << output();
  started_ = true;
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  EXPECT_EQ(control::acc_meter(control::M_CREDIT), credit);
  EXPECT_EQ(control::acc_self_audit(), 1);
}

std::string g_unreadable_image;
// A static-RAM image the disk cannot read (an I/O error under it): the start is refused with the
// file and the reason, the file keeps the credit it held, and once the disk reads it again the
// machine starts with that credit.
TEST_F(ToolMachine, AnImageTheDiskCannotReadStopsTheStartAndKeepsItsCredit) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  const u32 credit = credit_coins(kBet);
  ASSERT_GE(credit, kBet) << output();
  machine::stop();
  started_ = false;
  const std::filesystem::path sram = folder_ / "Sramzv.bin";
  ASSERT_EQ(credit_in_image(sram), credit);
  const auto written = std::filesystem::last_write_time(sram);

  g_unreadable_image = sram.string();
  platform::test_seams().file_read_error = [](const std::string& path) { return path == g_unreadable_image ? EIO : 0; };
  const std::string refused = start_machine();
  machine::stop();
  platform::test_seams().file_read_error = nullptr;
  EXPECT_NE(refused.find("Sramzv.bin"), std::string::npos) << "the start went on: " << refused;
  EXPECT_NE(refused.find(std::strerror(EIO)), std::string::npos) << refused;
  EXPECT_EQ(credit_in_image(sram), credit);
  EXPECT_EQ(std::filesystem::last_write_time(sram), written) << "the image was written over";

  ASSERT_EQ(start_machine(), "") << output();
  started_ = true;
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  EXPECT_EQ(control::acc_meter(control::M_CREDIT), credit);
}

// A file-size limit on the host's process (ulimit -f) below the static RAM's size: the booking's
// write fails and says why, and the host lives on; with the limit lifted the orderly stop takes
// the credit to the disk.
TEST_F(ToolMachine, AFileSizeLimitFailsTheImageWriteAndTheHostLivesOn) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit small{platform::kSramSize / 2, limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  frontend::iom_set_coin_key(true);
  const bool failed = wait_until([] { return platform::image_store_unwritten(); });
  frontend::iom_set_coin_key(false);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  EXPECT_TRUE(failed) << "a write past the limit was reported as made";
  EXPECT_NE(output().find("Sramzv.bin: " + std::string(std::strerror(EFBIG))), std::string::npos) << output();
  const u32 credit = control::acc_meter(control::M_CREDIT);
  machine::stop();
  started_ = false;
  EXPECT_EQ(credit_in_image(folder_ / "Sramzv.bin"), credit);
}

TEST_F(ToolMachine, ATouchOnTheReelsStartsAGame) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  frontend::iom_set_coin_key(true);
  EXPECT_TRUE(wait_until([] { return control::acc_meter(control::M_CREDIT) >= kBet; })) << "coins were not credited";
  frontend::iom_set_coin_key(false);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  auto touch = [](int x, int y) {
    platform::mtouch_put_event(platform::kTouchDown, x, y);
    gos::gos_sleepms(100);
    platform::mtouch_put_event(platform::kTouchRelease, x, y);
  };
  touch(320, 460);  // the panel
  EXPECT_FALSE(entered(control::kGame, 1000)) << "a touch outside the start area played\n" << output();
  touch(320, 240);  // the middle reel
  ASSERT_TRUE(entered(control::kGame, kSettleMs)) << "a touch on the reels did not start a game\n" << output();
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  EXPECT_EQ(control::acc_meter(control::M_GAMES_PLAYED), 1u);
}

// The attract movie (games/sample/movie.c and res/make_movie.py): where the game places it, and
// ffmpeg's decode of every frame with the stream's rate and size.
constexpr int kMovieX = 224, kMovieY = 110;
struct AttractMovie {
  int fps = 0, frames = 0, width = 0, height = 0;
  std::vector<u8> rgb;
};
AttractMovie attract_movie() {
  AttractMovie m;
  std::ifstream info(std::string(SAMPLE_DIR) + "/res/attract.txt");
  info >> m.fps >> m.frames >> m.width >> m.height;
  std::ifstream in(std::string(SAMPLE_DIR) + "/res/attract.rgb", std::ios::binary);
  m.rgb.assign(std::istreambuf_iterator<char>(in), {});
  return m;
}

// The frame of the movie that a screen frame shows at the movie's place, and how close it comes
// (PSNR in dB).
std::pair<int, double> movie_frame_shown(const AttractMovie& m, const video::Frame& f) {
  const size_t size = size_t(m.width) * m.height * 3;
  std::pair<int, double> best{-1, 0.0};
  for (int k = 0; k < m.frames && size * (k + 1) <= m.rgb.size(); ++k) {
    const u8* want = m.rgb.data() + size * size_t(k);
    double sum = 0;
    for (int y = 0; y < m.height; ++y) {
      for (int x = 0; x < m.width; ++x) {
        const u32 got = f.pixels[size_t(kMovieY + y) * f.width + size_t(kMovieX + x)];
        const u8* w = want + (size_t(y) * m.width + size_t(x)) * 3;
        const int d[3] = {int(got >> 16 & 0xff) - w[0], int(got >> 8 & 0xff) - w[1], int(got & 0xff) - w[2]};
        for (int c : d) sum += double(c) * c;
      }
    }
    const double psnr = sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(size) / sum);
    if (psnr > best.second) best = {k, psnr};
  }
  return best;
}

// The next frame after `seen` that shows the game's screen, its background or the attract card over
// it (some presents on this machine show an empty one); false when none comes.
bool next_screen_frame(u64* seen, video::Frame* f) {
  if (!wait_until([&] {
        *f = video::last_frame(0);
        return f->serial > *seen && f->width == 640 && f->height == 480 && (f->pixels[80 * 640 + 20] & 0xffffff) != 0;
      }))
    return false;
  *seen = f->serial;
  return true;
}

// Standing idle without credit, the machine runs the game's attract sequence: the screen shows the
// attract movie's pictures one after the other.
TEST_F(ToolMachine, TheAttractMovieShowsWhileTheMachineStandsIdle) {
  const AttractMovie m = attract_movie();
  ASSERT_GT(m.frames, 1);
  ASSERT_EQ(m.rgb.size(), size_t(m.width) * m.height * 3 * size_t(m.frames)) << "ffmpeg's decode of the movie";
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  {
    control::CriticalRegion region;
    control::acc_write_meter(control::M_ATTRACT, 1);  // the operator's attract setting: on
    control::acc_write_meter(482, 3600);                // seconds the attract animation runs
    control::acc_write_meter(483, 60);                  // and rests before it runs again
  }
  // The monitor starts the sequence after the game's idle time, counted in its one-second ticks.
  ASSERT_TRUE(wait_until([this] { return output().find("sample game: attract movie shows") != std::string::npos; },
                         std::chrono::seconds(60)))
      << output();
  video::ogl::ogl_finish();
  // At least eight screen frames, and on until a second movie frame shows: under load the screen
  // can present several times while one movie frame stands.
  std::set<int> shown;
  int frames = 0;
  u64 seen = video::last_frame(0).serial + 2;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (frames < 8 || (shown.size() < 2 && std::chrono::steady_clock::now() < give_up)) {
    video::Frame f;
    ASSERT_TRUE(next_screen_frame(&seen, &f)) << "no more frames of the screen\n" << output();
    const auto [k, psnr] = movie_frame_shown(m, f);
    EXPECT_GE(psnr, 45.0) << "frame " << f.serial << " comes closest to movie frame " << k;
    shown.insert(k);
    ++frames;
  }
  EXPECT_GT(shown.size(), 1u) << "the movie advances";
  // Credit ends the sequence: the game takes the movie off the screen.
  frontend::iom_set_coin_key(true);
  ASSERT_TRUE(wait_until([this] { return output().find("sample game: attract movie stops") != std::string::npos; }))
      << output();
  frontend::iom_set_coin_key(false);
  video::ogl::ogl_finish();
  seen = video::last_frame(0).serial + 2;
  video::Frame f;
  ASSERT_TRUE(next_screen_frame(&seen, &f)) << output();
  EXPECT_LT(movie_frame_shown(m, f).second, 20.0) << "the movie is gone";
}

// A cooling fan that stays below its speed shows the warning over the game, in the game's "message"
// font, and takes it off again when the fan recovers before the countdown ends.
TEST_F(SampleMachine, AFailedFanShowsItsWarningUntilItRecovers) {
  constexpr u32 kWarningColour = 0xFFFF77;
  auto warning_pixels = [] {
    const video::Frame f = video::last_frame(0);
    int n = 0;
    if (f.width != 640 || f.height != 480) return -1;
    for (int y = 100; y < 300; ++y)
      for (int x = 140; x < 560; ++x) n += (f.pixels[size_t(y) * 640 + size_t(x)] & 0xFFFFFF) == kWarningColour;
    return n;
  };
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  ASSERT_TRUE(wait_until([&] { return warning_pixels() == 0; })) << "no warning before the fan fails";
  // The fan driver's samples: the check comes after a few of them (many after a power-up).
  for (int i = 0; i < 400 && !control::fan_state().main_failed; ++i) control::fan_sample(1200, 4000);
  ASSERT_TRUE(control::fan_state().main_failed);
  EXPECT_TRUE(wait_until([] { return control::fan_warning_scene() > 0; })) << output();
  EXPECT_TRUE(wait_until([&] { return warning_pixels() > 200; })) << "the warning shows: " << warning_pixels();
  control::fan_sample(3500, 4000);
  EXPECT_TRUE(wait_until([] { return !control::fan_state().popup_running; })) << "the countdown stops";
  EXPECT_EQ(control::fan_warning_scene(), -1);
  EXPECT_TRUE(wait_until([&] { return warning_pixels() == 0; })) << "the warning leaves the screen";
  EXPECT_TRUE(control::mmc_wait_idle(kSettleMs)) << "the machine plays on\n" << output();
}

// The deck's door boxes on the whole machine: opening the cash box door in idle shows its fault on
// the message line (the game prints what it draws) and locks the machine up; closing it shows the
// cleared text and play goes on.
class DeckMachine : public SampleMachine {
 protected:
  // Made before the machine starts: the deck zeroes the matrices when it is made.
  frontend::Deck deck_;
  void set_box(int control_id, bool checked) {
    deck_.set_checked(frontend::deck_row(control_id), checked);
    deck_.poll();
  }
  bool printed(const std::string& text) {
    return wait_until([&] { return output().find(text) != std::string::npos; });
  }
};

// The message line's box as the game draws it (games/sample/message_line.c): line 3 over the
// panel, in the box colour with the text in white.
constexpr u32 kMessageBox = 0xB01818;
struct MessageBand {
  int box = 0, white = 0;
};
MessageBand message_band(const video::Frame& f) {
  MessageBand band;
  if (f.width != 640 || f.height != 480) return band;
  for (int y = 450; y < 480; ++y)
    for (int x = 120; x < 520; ++x) {
      const u32 rgb = f.pixels[size_t(y) * f.width + size_t(x)] & 0xFFFFFF;
      band.box += rgb == kMessageBox;
      band.white += rgb == 0xFFFFFF;
    }
  return band;
}

TEST_F(DeckMachine, OpeningADoorLocksUpUntilItIsClosed) {
  constexpr int kCashBoxDoorBox = 1026, kMainDoorBox = 1014, kLoopBox = 1013, kJackpotKeySwitch = 1011;
  constexpr int kWatchdogResetFault = control::kPowerUpFault + 1;
  deck_.poll();
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  // Every start puts its cleared text on the fault line ("Watchdog Reset": the prepared machine was
  // not switched off in order) until a game is played, and the line's next step, within two seconds,
  // draws it: whether a frame shows it depends on when that step came. Taken off as a game would
  // (without a game's outcome, which can hit a jackpot), so that the line is empty before the door
  // opens.
  for (int fault : {control::kPowerUpFault, kWatchdogResetFault}) control::flt_remove_text(fault);
  // Read under the message line's lock: once it says empty, the game has taken the text off too.
  ASSERT_TRUE(wait_until([] { return control::mlh_shown_text(3).empty(); })) << control::mlh_shown_text(3);
  video::reset_frames();  // frames of this machine only
  ASSERT_TRUE(wait_until([] { return video::last_frame(0).width == 640; })) << "the game's screen";
  // A frame presented after the next one began after the line was cleared.
  const u64 first = video::last_frame(0).serial;
  video::Frame before;
  ASSERT_TRUE(wait_until([&] {
    before = video::last_frame(0);
    return before.width == 640 && before.serial > first + 1;
  })) << "the game's screen";
  EXPECT_EQ(message_band(before).box, 0) << "no message before the fault";
  set_box(kCashBoxDoorBox, true);
  ASSERT_TRUE(entered(control::kLockup, kSettleMs)) << output();
  EXPECT_TRUE(printed("message line 3: Cash Box Door Open")) << output();
  // The frames read back show the text the game drew: a box with white letters in it.
  MessageBand band;
  EXPECT_TRUE(wait_until([&] {
    band = message_band(video::last_frame(0));
    return band.box > 1000 && band.white > 40;
  })) << "box pixels " << band.box << ", white pixels " << band.white;
  frontend::iom_set_input(kKeysGroup, kKeysByte, kKey0);
  gos::gos_sleepms(300);
  frontend::iom_set_input(kKeysGroup, kKeysByte, 0);
  EXPECT_EQ(control::acc_meter(control::M_GAMES_PLAYED), 0u) << "no game while locked up";
  set_box(kCashBoxDoorBox, false);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  EXPECT_TRUE(printed("message line 3: Cash Box Door Closed")) << output();
  EXPECT_EQ(control::flt_entry_text(3), "Cash Box Door Closed");

  // The main door's box switches both its sensors (the switch and the security loop) as one: the
  // door opens and closes, no mismatch. Breaking the loop alone is a mismatch.
  set_box(kMainDoorBox, true);
  EXPECT_TRUE(printed("message line 3: Main Door Open")) << output();
  set_box(kMainDoorBox, false);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  EXPECT_TRUE(printed("message line 3: Main Door Closed")) << output();
  EXPECT_EQ(output().find("Main Door Switches Disagree"), std::string::npos) << output();
  EXPECT_EQ(control::acc_meter(526), 0u) << "no mismatch counted";
  set_box(kLoopBox, true);
  EXPECT_TRUE(printed("message line 3: Main Door Switches Disagree")) << output();
  set_box(kLoopBox, false);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  set_box(kJackpotKeySwitch, true);  // the jackpot key turned and back: nothing left to reset
  set_box(kJackpotKeySwitch, false);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();

  frontend::iom_set_input(kKeysGroup, kKeysByte, kKey0);
  ASSERT_TRUE(entered(control::kGame, kSettleMs)) << "play goes on\n" << output();
  frontend::iom_set_input(kKeysGroup, kKeysByte, 0);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  EXPECT_EQ(control::acc_meter(control::M_GAMES_PLAYED), 1u);
  EXPECT_EQ(control::acc_self_audit(), 1);
  EXPECT_EQ(control::flt_entry_text(3), "") << "the game took the cleared texts off";
  EXPECT_EQ(control::flt_door_lamp_state(), 1);
  EXPECT_TRUE(wait_until([&] { return message_band(video::last_frame(0)).box == 0; }))
      << "the cleared line leaves the screen";
}

// The system's texts as the sample game's resources word them: a fault that outlived the power
// cycle, its cleared text shown again, an invalid note and the money texts read as texts, never as
// the names machine control looks them up by.
class SampleMachineTexts : public SampleMachine {
 protected:
  static constexpr int kCashBoxDoorFault = 3, kYoyoFault = 17;
  void prepare(std::vector<u32>& sram) override {
    sram[platform::kMeterBaseWord + control::kActiveSetMeters[0]] |= 1u << kYoyoFault;
  }
  static void send(int type, i32 var1, i32 var2) { control::msg_send(control::msg_get_mmc_port(), type, var1, var2); }
  bool printed(const std::string& text) {
    return wait_until([&] { return output().find(text) != std::string::npos; });
  }
};

TEST_F(SampleMachineTexts, FaultsNotesAndMoneyReadAsTheGamesTexts) {
  using control::flt_entry_text;
  EXPECT_TRUE(wait_until([] { return flt_entry_text(kYoyoFault) == "Coin Yoyo Attempt"; })) << flt_entry_text(kYoyoFault);
  send(control::OPERATOR_KEY_MTYPE, 0, 1);  // the jackpot key resets it
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  int alarms = control::flt_alarm_scenes_started();
  send(control::DOOR_MTYPE, 5, 0);
  EXPECT_TRUE(wait_until([] { return flt_entry_text(kCashBoxDoorFault) == "Cash Box Door Open"; }));
  EXPECT_TRUE(wait_until([&] { return control::flt_alarm_scenes_started() == alarms + 1; })) << "the game's alarm sounds";
  send(control::DOOR_MTYPE, 6, 0);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  EXPECT_EQ(flt_entry_text(kCashBoxDoorFault), "Cash Box Door Closed");
  control::flt_remove_text(kCashBoxDoorFault);
  control::flt_Recover_lockup_reset_messages();
  EXPECT_EQ(flt_entry_text(kCashBoxDoorFault), "Cash Box Door Closed") << "the cleared text shown again";

  send(control::BAC_MTYPE, 8, 0);
  EXPECT_TRUE(printed("message line 3: Note Not Accepted")) << output();
  EXPECT_EQ(control::flt_money_text("% Cancel Credit", 1999), "$19.99 Cancel Credit - Call Attendant");
  EXPECT_EQ(control::flt_money_text("% Credits Payout", 5), "$0.05 Credit Paid");
  // Every text the fault module shows is the game's.
  for (int n = 0; n < control::kFaults; ++n) {
    for (const char* name : {control::flt_row(n).lockup_text, control::flt_row(n).cleared_text}) {
      if (name) { EXPECT_TRUE(control::language_has(name)) << "fault " << n << ": " << name; }
    }
  }
  EXPECT_TRUE(control::language_has("FLT Printer Ppr Low"));
}

// The belly door's box on a machine without a belly panel in its options: closing the switch is a
// discrepancy that locks the machine up, and opening it again ends the lockup.
TEST_F(DeckMachine, ABellySwitchClosedAndOpenedAgainLeavesTheMachinePlayable) {
  constexpr int kBellyDoorBox = 1023, kBellyDetected = 55;
  deck_.poll();
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  set_box(kBellyDoorBox, false);
  ASSERT_TRUE(entered(control::kLockup, kSettleMs)) << output();
  EXPECT_TRUE(printed("message line 3: Belly Door Detected")) << output();
  EXPECT_TRUE(control::flt_is_active(kBellyDetected));
  set_box(kBellyDoorBox, true);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  EXPECT_FALSE(control::flt_is_active(control::kAnyFault));
  EXPECT_TRUE(control::mmc_accepting()) << "coins are taken again";
}

// The deck on the machine the run script makes, as its 100 ms timer drives it: the coin button
// credits coins, the start button plays, and the deck's button and indicator lamps follow the lamp
// device, steady and flashing.
class ToolDeckMachine : public ToolMachine {
 protected:
  frontend::Deck deck_;  // made before the machine starts, as the dialog makes it
  // Polls the deck every 100 ms, as its timer does (the key driver reads the matrix every 50 ms,
  // so a press must stay for a poll period), until `done` holds.
  template <class Done>
  bool poll_until(Done done) {
    constexpr int kPollMs = 100;
    for (int waited = 0; waited < kSettleMs; waited += kPollMs) {
      deck_.poll();
      if (done()) return true;
      gos::gos_sleepms(kPollMs);
    }
    return false;
  }
};

TEST_F(ToolDeckMachine, CoinsPlayAndLampsFollowTheMachine) {
  constexpr int kCoinButton = 1015, kFirstIndicator = 1200;
  constexpr int kLampOn = 0, kLampOff = 1, kLampFastFlash = 2, kLampSlowFlash = 3;
  constexpr int kPlayerKeyLamps = 3, kTowerLamps = 4;
  deck_.poll();
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();

  frontend::ColorButtonState& coin = deck_.button(frontend::deck_row(kCoinButton));
  // Clicks, as the deck's user makes them: a held button credits a coin every 200 ms for as long as
  // a loaded test takes to see the credit, past the hopper's collect limit.
  coin.press(false);
  coin.release();
  ASSERT_TRUE(poll_until([] { return control::acc_meter(control::M_CREDIT) >= kBet; })) << "coins were not credited";
  deck_.poll();  // the coin key up: the acceptor has read it
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  EXPECT_EQ(control::acc_meter(control::M_CASH_IN), control::acc_meter(control::M_CREDIT));

  deck_.player(0).press(false);
  deck_.player(0).release();  // a click between two polls is still seen once
  ASSERT_TRUE(poll_until([] { return control::acc_meter(control::M_GAMES_PLAYED) == 1; })) << output();
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  EXPECT_EQ(control::acc_self_audit(), 1);

  // Collect: the machine folder's full hopper pays the credit in coins, and the deck counts them.
  constexpr int kJackpotKeySwitch = 1011, kEmptyHopperButton = 1030;
  const u32 after_game = control::acc_meter(control::M_CREDIT);
  coin.press(false);
  coin.release();
  ASSERT_TRUE(poll_until([&] { return control::acc_meter(control::M_CREDIT) > after_game; })) << "coins were not credited";
  deck_.poll();  // the coin key up: the acceptor has read it
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  const u32 credit = control::acc_meter(control::M_CREDIT), cash_out = control::acc_meter(control::M_CASH_OUT);
  const platform::HopperState full = platform::pcw_hopper_state();
  EXPECT_EQ(full.coins, 1000u);
  deck_.player(1).press(false);
  deck_.player(1).release();
  ASSERT_TRUE(poll_until([] { return control::acc_meter(control::M_CREDIT) == 0; })) << output();
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  const u32 coins = credit / kBet;
  EXPECT_EQ(control::acc_meter(control::M_CASH_OUT) - cash_out, credit);
  EXPECT_EQ(platform::pcw_hopper_state().paid, full.paid + coins);
  EXPECT_EQ(platform::pcw_hopper_state().coins, full.coins - coins);
  EXPECT_NE(frontend::Deck::hopper_text().find(std::to_string(coins) + " paid"), std::string::npos)
      << frontend::Deck::hopper_text();
  EXPECT_EQ(control::acc_self_audit(), 1);

  // The deck's switch empties the hopper: the next collect runs dry with the hopper-empty fault,
  // which the attendant's jackpot key resets; the credit stays on the machine.
  frontend::ColorButtonState& empty = deck_.button(frontend::deck_row(kEmptyHopperButton));
  empty.press(false);
  deck_.poll();
  empty.release();
  EXPECT_EQ(platform::pcw_hopper_state().coins, 0u);
  coin.press(false);
  coin.release();
  ASSERT_TRUE(poll_until([&] { return control::acc_meter(control::M_CREDIT) > 0; })) << "coins were not credited";
  deck_.poll();  // the coin key up: the acceptor has read it
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  const u32 second = control::acc_meter(control::M_CREDIT), out_before = control::acc_meter(control::M_CASH_OUT) +
                                                                      control::acc_meter(control::M_CANCELLED_CREDITS);
  deck_.player(1).press(false);
  deck_.player(1).release();
  ASSERT_TRUE(poll_until([&] { return output().find("message line 3: Hopper Empty") != std::string::npos; })) << output();
  deck_.set_checked(frontend::deck_row(kJackpotKeySwitch), true);
  ASSERT_TRUE(poll_until([] { return !control::flt_is_active(control::kAnyFault); })) << output();
  deck_.set_checked(frontend::deck_row(kJackpotKeySwitch), false);
  deck_.poll();
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  EXPECT_EQ(control::acc_meter(control::M_CREDIT), second);
  EXPECT_EQ(control::acc_meter(control::M_CASH_OUT) + control::acc_meter(control::M_CANCELLED_CREDITS), out_before);
  EXPECT_EQ(control::acc_self_audit(), 1);

  struct Case {
    const char* name;
    int state, group, lamp;
    frontend::ColorButtonState* face;
    bool flashes;
  } cases[] = {
      {"a player-key lamp on", kLampOn, kPlayerKeyLamps, 9, &deck_.player(9), false},
      {"an indicator on", kLampOn, kTowerLamps, 1, &deck_.button(frontend::deck_row(kFirstIndicator + 1)), false},
      {"a player-key lamp flashing fast", kLampFastFlash, kPlayerKeyLamps, 10, &deck_.player(10), true},
      {"an indicator flashing slowly", kLampSlowFlash, kTowerLamps, 2, &deck_.button(frontend::deck_row(kFirstIndicator + 2)),
       true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(gos::gos_control(gos::DEV_LAMPS, c.state, c.group, c.lamp), 1) << c.name;
    EXPECT_TRUE(poll_until([&] { return c.face->lamp(); })) << c.name << ": lit";
    if (c.flashes) {
      EXPECT_TRUE(poll_until([&] { return !c.face->lamp(); })) << c.name << ": dark between flashes";
      EXPECT_TRUE(poll_until([&] { return c.face->lamp(); })) << c.name << ": lit again";
    } else {
      for (int i = 0; i < 5; ++i) {
        gos::gos_sleepms(100);
        deck_.poll();
        EXPECT_TRUE(c.face->lamp()) << c.name << ": stays lit";
      }
    }
    ASSERT_EQ(gos::gos_control(gos::DEV_LAMPS, kLampOff, c.group, c.lamp), 1) << c.name;
    EXPECT_TRUE(poll_until([&] { return !c.face->lamp(); })) << c.name << ": out";
  }
}

// Ends the program when its scope has not been left in time: a machine that hangs cannot be
// unwound, and a hang would hold up the whole test run.
class Watchdog {
 public:
  Watchdog(const char* what, std::chrono::seconds patience)
      : thread_([this, what, patience] {
          std::unique_lock lock(mutex_);
          if (cv_.wait_for(lock, patience, [this] { return done_; })) return;
          std::fprintf(stderr, "FAILED: %s did not end within %lld s\n", what, static_cast<long long>(patience.count()));
          std::fflush(stderr);
          std::abort();
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// The game's sounds on the whole machine: the volume meter sets the scene sound level, the game's
// sound hooks (run on the interpreter as the game's code calls them) start sound scenes that the
// sequencer plays with the game's own SoundFont, the task "sound" pulls them through the host
// output's callback, and a recording from screen 1's menu keeps them in its audio stream.
#ifdef SH4_OBJDUMP_PATH
class SoundMachine : public SampleMachine {
 protected:
  static constexpr u32 kVolumeMeter = 6;
  void prepare(std::vector<u32>& sram) override { sram[platform::kMeterBaseWord + control::M_SOUND_VOLUME] = kVolumeMeter; }
  void TearDown() override {
    video::ogl::capture_stop();
    video::set_screen_window_service({});
    SampleMachine::TearDown();  // the machine's host port, with the counting pull, goes with it
  }
  // The machine's host port with the pull counted.
  static void count_host_sound() {
    static platform::HostPort port;
    port = platform::host_port();
    port.sound_fill = counting_fill;
    platform::set_host_port(&port);
  }
  // The game's own functions by their symbols in the linked program.
  static u32 symbol(const std::string& name) {
    std::string command = std::string(SH4_OBJDUMP_PATH) + " -t " + SAMPLE_DIR + "/sample_game.elf";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return 0;
    char line[512];
    u32 address = 0;
    while (std::fgets(line, sizeof line, pipe)) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      if (text.size() > name.size() && text.compare(text.size() - name.size(), name.size(), name) == 0 &&
          text[text.size() - name.size() - 1] == ' ')
        address = u32(std::strtoul(text.c_str(), nullptr, 16));
    }
    pclose(pipe);
    return address;
  }
  static void call(const char* name, u32 argument = 0) {
    const u32 address = symbol(name);
    ASSERT_NE(address, 0u) << name;
    emu::call_game_function(name, address, &argument, 1);
  }
  // Samples the callback delivered that are clearly not silence.
  static inline std::atomic<u64> loud_{0};
  static int counting_fill(i32* buffer, int count, int silent_limit) {
    const int result = ovx::audio::sound_fill(buffer, count, silent_limit);
    u64 loud = 0;
    for (int i = 0; i < count; ++i) loud += std::abs(buffer[i]) > 64;
    loud_ += loud;
    return result;
  }
  // The coin sound reaches the host output, and a recording from the menu keeps the win tune.
  void record_the_games_sounds(const std::string& movie) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  EXPECT_EQ(ovx::_setsoundvolume(i32(kVolumeMeter)), i32(kVolumeMeter)) << "the volume meter set the sound level";
  EXPECT_EQ(ovx::audio::sound_backend(), ovx::audio::Backend::kSequencer) << "the game's resources hold a MIDI tune";
  EXPECT_EQ(ovx::audio::sequencer_soundfont().name, "ZV5 sample game bank");
  loud_ = 0;
  count_host_sound();

  call("sample_sound_coin");
  EXPECT_TRUE(wait_until([] { return loud_ > 1000; })) << "the coin sound reached the host output\n" << output();
  EXPECT_EQ(platform::hostsnd_output_kind(), platform::kSoundStream)
      << "SDL plays the output (its dummy driver where there is no sound card)";

  video::ScreenWindowService service;
  service.choose_movie_file = [movie](std::string* path) {
    *path = movie;
    return true;
  };
  service.choose_video_format = [](video::VideoFormatChoice*) { return true; };
  std::vector<std::string> messages;
  std::mutex messages_mutex;
  service.message = [&](const std::string& caption, const std::string& text) {
    std::lock_guard lock(messages_mutex);
    messages.push_back(caption + ": " + text);
  };
  video::set_screen_window_service(service);
  video::ogl::capture_menu().command(video::ogl::kMenuWriteAvi);
  ASSERT_TRUE(video::ogl::capture_running());
  const u64 before = loud_;
  call("sample_sound_spin");
  call("sample_sound_reel_stop", 0);
  call("sample_sound_reel_stop", 1);
  call("sample_sound_win", 500);
  // The tune lasts about two seconds; the recording pulls the sound while it runs.
  EXPECT_TRUE(wait_until([&] { return loud_ > before + 20000; })) << "the win tune was recorded\n" << output();
  gos::gos_sleepms(500);
  video::ogl::capture_menu().command(video::ogl::kMenuWriteAvi);
  ASSERT_FALSE(video::ogl::capture_running());
  {
    std::lock_guard lock(messages_mutex);
    EXPECT_TRUE(messages.empty()) << messages[0];
  }
  avitest::Probe p = avitest::probe(movie);
  EXPECT_EQ(p.sample_rate, platform::kHostSoundRate);
  std::vector<i16> sound = avitest::decode_audio(movie);
  const auto loud = std::count_if(sound.begin(), sound.end(), [](i16 v) { return std::abs(v) > 64; });
  EXPECT_GT(loud, platform::kHostSoundRate / 2) << "half a second of the recording is sound, of " << sound.size();
  }
};

TEST_F(SoundMachine, TheGamesSoundsPlayThroughTheHostOutputAndIntoARecording) {
  record_the_games_sounds((folder_ / "sounds.avi").string());
}
// The machine switched off and on again in the same process: its second run is heard and
// recorded as its first was. A run that hangs cannot be unwound, so a watchdog ends the program.
TEST_F(SoundMachine, ASecondRunInTheSameProcessIsHeardAndRecordedToo) {
  Watchdog watchdog("two runs with their sounds recorded", std::chrono::seconds(120));
  record_the_games_sounds((folder_ / "first.avi").string());
  video::ogl::capture_stop();
  machine::stop();
  started_ = false;
  write_machine();
  deck_at_rest();
  ASSERT_EQ(start_machine(), "");
  started_ = true;
  record_the_games_sounds((folder_ / "second.avi").string());
}
// A paid game from the start key: the game's own code plays the spin and the reel stops.
TEST_F(SoundMachine, APaidGameSoundsItsReelsThroughTheHostOutput) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
  loud_ = 0;
  count_host_sound();
  gos::gos_sleepms(300);
  EXPECT_EQ(loud_, 0u) << "an idle machine is silent";
  frontend::iom_set_input(kKeysGroup, kKeysByte, kKey0);
  ASSERT_TRUE(entered(control::kGame, kSettleMs)) << output();
  frontend::iom_set_input(kKeysGroup, kKeysByte, 0);
  EXPECT_TRUE(wait_until([] { return loud_ > 2000; })) << "the reels were heard\n" << output();
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << seen();
}
#endif

}  // namespace

// The game's scene system starts the sound task, and SDL's audio keeps a few allocations for the
// life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\nleak:libasound\n"; }
