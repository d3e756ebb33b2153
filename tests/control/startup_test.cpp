// The whole machine without a screen: platform start-up runs control start-up with a game written
// in C++, then coins, key presses and a collect go through the key callbacks and the monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "control/flt_private.h"
#include "control/host_private.h"
#include "control/screens_port.h"
#include "control_fixture.h"
#include "control/test_seams.h"
#include "machine/machine.h"
#include "ovx/kernel/perf_private.h"
#include "emu/bridge.h"
#include "emu/callbacks.h"
#include "emu/interfaces.h"
#include "emu/math_table.h"
#include "emu/memory_map.h"
#include "emu/native_entry.h"
#include "emu/row_call.h"
#include "engine3d/api3d.h"
#include "ovx/kernel/prop.h"
#include "ovx/scene/scene.h"
#include "platform/board.h"
#include "platform/device_handlers.h"
#include "platform/gos_start.h"
#include "platform/hostsnd.h"
#include "platform/meter_layout.h"
#include "platform/pcw_drv.h"
#include "platform/spi_link.h"
#include "platform/sys_util.h"

namespace {

// How long a step may take to bring the monitor back to idle before the test fails (see wait.h).
constexpr int kIdlePatienceMs = kPatienceMs;

using namespace control;
using controltest::MachineFolder;
using controltest::wait_until;

constexpr int kPlayKey = 0, kCollectButton = 3, kReserveButton = 4, kHelpButton = 5;
constexpr u32 kHelpToken = 1010;
constexpr u32 kBet = 10;

// A small game: one play key, a collect key, games of one bet with a win every other game. Its task
// answers the monitor the way a game does. A game of the newer interface answers the button request
// with a record (word 1 its physical button table, word 2 its audit map), where the play key is
// action 0 on driver key 0, and installs its play map, which enables the play key's presses; its
// audit map is the same list.
class StandInGame : public GameApi {
 public:
  explicit StandInGame(bool newer) : newer_(newer) {
    if (!newer_) return;
    buttons_ = guest::heap_new_zeroed<physical_button_row>(2);
    buttons_[0] = {kPlayKey, 0, 0, kPlayKey};
    buttons_[1] = {-100, 0, 0, 0};
    play_map_ = guest::heap_new_zeroed<button_map_entry>(2);
    play_map_[0] = {kPlayKey, 1};
    play_map_[1] = {-1, 0};
    record_ = guest::heap_new_zeroed<u32>(3);
    record_[1] = guest::to_guest(buttons_);
    record_[2] = guest::to_guest(play_map_);
  }
  ~StandInGame() override {
    guest::heap_free(buttons_);
    guest::heap_free(play_map_);
    guest::heap_free(record_);
  }

  bool has(GameFn fn) override {
    if (fn == GameFn::Get_Data_From_Game_sys2game) return newer_;
    return fn != GameFn::help_scr_is_allowed || help_allowed;
  }

  u32 call(GameFn fn, u32 a0, u32 a1, u32 a2, u32, u32) override {
    {
      std::lock_guard lock(m_);
      calls_.push_back(fn);
      if (fn == GameFn::display_coin_fountain) fountains_.push_back(a0);
    }
    switch (fn) {
      case GameFn::video_game_setup:
        lamps_during_startup_ = lamps_group_state(6);
        fps_during_video_setup_ = ovx::PropGetInt(ovx::PropFind("Video.Fps"), 0);
        return 0;
      case GameFn::gam_init: start_task(); return 0;
      case GameFn::on_powerup_game_init:
        enable_button_map(guest::to_guest(play_map_));
        start_task();
        return 0;
      case GameFn::get_game_mode: return mode_;
      case GameFn::set_game_mode: mode_ = a0; return 0;
      case GameFn::gam_process_player_command:
        return a0 == kPlayKey && a1 == 1 && acc_meter(M_CREDIT) >= kBet ? 1 : 0;
      case GameFn::is_mapped_to_gamekey:
        return (a0 == u32(kCollectKey) && a1 == kCollectButton) || (a0 == u32(kReserveKey) && a1 == kReserveButton) ||
               (a0 == kHelpToken && a1 == kHelpButton);
      case GameFn::help_scr_is_allowed: return 1;
      case GameFn::get_token_credit: return a2 == 0 ? 10 : 0xFFFFFFFFu;  // one base value, one token value
      case GameFn::gTok: return a0 == 0x3f8 ? autoplay_replay_button.load() : 0xFFFFFFFFu;
      case GameFn::write_message_handler_mes: {
        const auto* node = guest::host_as<mlh_node>(a0);
        std::lock_guard lock(m_);
        lines_.push_back(std::to_string(a2) + ": " + std::string(node->text, strnlen(node->text, sizeof node->text)));
        return 0;
      }
      default: return 0;
    }
  }

  u32 data_request(u32 request, u32* out1, u32* out2) override {
    if (request == 25) return 0;  // the newer interface
    if (request == 31) return guest::to_guest(record_);
    return 0xFFFFFFFFu;
  }

  std::string key_text(u32 key) override { return key == kPlayKey ? "PLAY" : ""; }

  bool called(GameFn fn) {
    std::lock_guard lock(m_);
    return std::find(calls_.begin(), calls_.end(), fn) != calls_.end();
  }
  size_t position(GameFn fn) {
    std::lock_guard lock(m_);
    return size_t(std::find(calls_.begin(), calls_.end(), fn) - calls_.begin());
  }
  std::vector<u32> fountains() {
    std::lock_guard lock(m_);
    return fountains_;
  }
  // Whether the game drew `text` ("line: text") on its message line.
  bool drew(const std::string& text) {
    std::lock_guard lock(m_);
    return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
  }
  int lamps_during_startup_ = -1;
  i32 fps_during_video_setup_ = 0;
  std::atomic<bool> door_opens_in_next_game{false};
  std::atomic<bool> help_allowed{false};
  std::atomic<bool> hold_games{false};
  std::atomic<bool> hold_stops{false};
  std::atomic<u32> autoplay_replay_button{0xFFFFFFFFu};  // the button that plays autoplay's saved key  // the reels still coming to rest after a stop
  std::atomic<int> games_played{0};

 private:
  void start_task() {
    gos::gos_resume(gos::gos_create([this] { run(); }, "game"));
  }
  void play_one() {
    protocol_control(3, 0, 0);  // the host hears that a game runs
    gmc_initialise_game_meters();
    gmc_enter_critical_region();
    u32 record[1] = {kBet};
    gmc_read_write_log(0, record, 1);
    gmc_decrement_meter(M_CREDIT, kBet);
    gmc_increment_meter(M_TURNOVER, kBet);
    gmc_exit_critical_region();
    gmc_enter_critical_region();
    u32 win = games_played % 2 ? 3 * kBet : 0;
    gmc_increment_meter(M_CREDIT, win);
    gmc_increment_meter(M_TOTAL_WINS, win);
    record[0] = win;
    gmc_read_write_log(1, record, 1);
    gmc_exit_critical_region();
    ++games_played;
  }
  void run() {
    int mmc = msg_get_mmc_port(), gam = msg_get_gam_port();
    for (;;) {
      msg_record m{};
      if (msg_recv(gam, &m) != 1) continue;
      switch (m.mtype) {
        case GAME_START_MTYPE:
          mode_ = u32(m.var2);
          if (mode_ == kNormalPlay && door_opens_in_next_game.exchange(false)) {
            msg_send(mmc, DOOR_MTYPE, 1, 0);  // the main door opens before the reels stop
            break;
          }
          if (mode_ == kNormalPlay) play_one();
          while (hold_games) gos::gos_sleepms(5);  // the reels still spin
          mode_ = kNormalPlay;
          msg_send(mmc, GAME_END_MTYPE, 0, 0);
          break;
        case GAME_STOPPED_MTYPE:
          while (hold_stops) gos::gos_sleepms(5);
          msg_send(mmc, GAME_STOPPED_MTYPE, 0, 0);
          break;
        case SETUP_GAME_MTYPE:
          if (m.var1 == kPlayKey && acc_meter(M_CREDIT) >= kBet) msg_send(mmc, GAME_START_MTYPE, 0, 0);
          break;
        default: break;
      }
    }
  }

  bool newer_;
  physical_button_row* buttons_ = nullptr;
  button_map_entry* play_map_ = nullptr;
  u32* record_ = nullptr;
  std::atomic<u32> mode_{kNormalPlay};
  std::mutex m_;
  std::vector<GameFn> calls_;
  std::vector<u32> fountains_;
  std::vector<std::string> lines_;
};

std::mutex g_transitions_mutex;
std::vector<std::pair<i32, i32>> g_transitions;
void observe(i32 from, i32 to) {
  std::lock_guard lock(g_transitions_mutex);
  g_transitions.emplace_back(from, to);
}

class Machine : public MachineFolder {
 protected:
  void SetUp() override {
    MachineFolder::SetUp();
    {
      std::lock_guard lock(g_transitions_mutex);
      g_transitions.clear();
    }
    control::test_seams().monitor_state_observer = observe;
  }
  void TearDown() override {
    machine::stop();
    MachineFolder::TearDown();
    game_.reset();  // only now: the game's task and the monitor may use it until they are ended
  }
  StandInGame& make_game(bool newer) {
    game_ = std::make_unique<StandInGame>(newer);
    return *game_;
  }
  std::unique_ptr<StandInGame> game_;
  // Control's own stand-ins for the machine screens, unless a test puts others here.
  ScreensPort screens_{};
  void write_options(const machine_options& record) {
    std::vector<u8> image = prepared_eeprom(record);
    write(platform::kDefaultEepromFile, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
  }
  void start(StandInGame& game) {
    control::test_seams().game = &game;
    std::string error;
    ASSERT_TRUE(machine::start({"zv5.ini", "OPENGL", 10, &screens_}, &error)) << error;
  }
  // The older-interface stand-in on a machine set up with the default options.
  void start_set_up() {
    write_sram(controltest::prepared_sram());
    write_options(default_machine_options());
    start(make_game(false));
  }
  // The older-interface stand-in on a set-up machine whose token is worth `cents_per_token`, idle
  // after one coin.
  StandInGame& start_after_one_coin(i32 cents_per_token) {
    write_sram(controltest::prepared_sram());
    machine_options options = default_machine_options();
    options.cents_per_token = cents_per_token;
    write_options(options);
    StandInGame& game = make_game(false);
    start(game);
    EXPECT_TRUE(mmc_wait_idle(kIdlePatienceMs));
    coin_in_handler();
    EXPECT_TRUE(mmc_wait_idle(kIdlePatienceMs));
    return game;
  }
  static std::string active_faults() {
    std::string out = "faults:";
    for (int n = 0; n < kFaults; ++n) {
      if (flt_is_active(n)) out.append(" ").append(std::to_string(n));
    }
    return out + " state " + std::to_string(mmc_get_state());
  }
  static void send(i32 mtype, i32 var1, i32 var2) { msg_send(msg_get_mmc_port(), mtype, var1, var2); }
  static constexpr i32 kJackpotKey = 0, kAuditKey = 1;
  // In the lockup loop with `fault` active.
  static bool locked_up_with(int fault) {
    return wait_until([&] { return mmc_get_state() == kLockup && flt_is_active(fault); });
  }
  void expect_only_allowed_transitions() {
    static const std::set<std::pair<i32, i32>> kAllowed = {
        {kPowerUp, kRecoveryState}, {kRecoveryState, kIdle}, {kRecoveryState, kGame},
        {kRecoveryState, kFaultInGame}, {kIdle, kGame}, {kIdle, kLockup},
        {kLockup, kRecoveryState}, {kGame, kIdle}, {kGame, kFaultInGame},
        {kGame, kLockup}, {kFaultInGame, kLockup}};
    std::lock_guard lock(g_transitions_mutex);
    for (auto t : g_transitions) EXPECT_TRUE(kAllowed.count(t)) << t.first << " -> " << t.second;
  }
};

// The whole machine twice in one process: each run comes up through control start-up on its task,
// captions the deck from the game and reaches idle; each stop leaves
// no task thread, no tracked block and no emulated memory behind, and every record of the run as
// new, so the second run starts as the first did. The first run leaves its marks in the records
// (the newer game interface, another host-link application slot, a game in play); the second, with
// the older interface, sees none.
TEST_F(Machine, StartsAndStopsTwiceInOneProcess) {
  int threads_before = thread_count();
  int first_slot = -2;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const bool first = run == 1;
    {
      std::lock_guard lock(g_transitions_mutex);
      g_transitions.clear();
    }
    write_sram(controltest::prepared_sram());
    write_options(default_machine_options());
    StandInGame& game = make_game(first);
    start(game);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(platform::GosIsStarted());
    EXPECT_EQ(new_game_interface(), first ? 1 : 0);
    EXPECT_TRUE(game.called(first ? GameFn::on_powerup_game_init : GameFn::gam_init));
    if (first) {
      first_slot = lab_application_slot();
    } else {
      EXPECT_EQ(lab_application_slot(), first_slot) << "the host link's application slot as the first run found it";
    }
    if (!first) {
      EXPECT_EQ(frontend::button_label(kPlayKey), "Play") << "the deck is captioned from the game";
    }
    EXPECT_TRUE(mmc_wait_idle(kIdlePatienceMs)) << "the machine monitor runs";
    {
      std::lock_guard lock(g_transitions_mutex);
      ASSERT_FALSE(g_transitions.empty());
      EXPECT_EQ(g_transitions.front().first, kPowerUp) << "the monitor starts at power-up";
    }
    EXPECT_TRUE(guest::is_mapped(emu::RAM_WINDOW_BASE, 4));
    if (first) {
      lab_set_application_slot(first_slot + 1);
      coin_in_handler();
      EXPECT_TRUE(mmc_wait_idle(kIdlePatienceMs));
      send(GAME_START_MTYPE, 0, 0);  // stopped while it plays
    }
    machine::stop();
    EXPECT_EQ(platform::GosIsTerminating(), 1);
    EXPECT_FALSE(platform::GosIsStarted());
    EXPECT_EQ(gos::gos_mem_blocks_in_use(), 0u);
    EXPECT_EQ(gos::gos_mem_bytes_in_use(), 0u);
    EXPECT_FALSE(guest::is_mapped(emu::RAM_WINDOW_BASE, 4)) << "the emulated memory goes last";
    EXPECT_EQ(machine::records_not_new(), std::vector<std::string>{}) << "records the stop did not renew";
#ifndef __SANITIZE_THREAD__  // ThreadSanitizer starts a background thread of its own meanwhile
    EXPECT_EQ(thread_count(), threads_before) << "every task thread has ended";
#endif
  }
}

// A slot of an interface table as the game calls it: the native entry at the slot's word.
u32 call_slot(u32 table, int slot, std::initializer_list<u32> words) {
  const emu::NativeEntry* entry = emu::native_entry_at(guest::load<u32>(table + 4 * u32(slot)));
  if (!entry) {
    ADD_FAILURE() << "slot " << slot << " names no native entry";
    return 0;
  }
  emu::NativeCall call;
  for (u32 w : words) call.word[call.count++] = w;
  return entry->fn(call);
}

// The interface tables live in guest memory the game may write, and the 3D engine keeps the game's
// callback and its two stored options: a game that changes them leaves nothing to the next run,
// which finds the tables as the first run did and an engine with no callback and options 0.
TEST_F(Machine, EachRunFindsTheInterfaceTablesAndThe3DEngineAsTheFirstRunDid) {
  std::vector<u32> first_3d, first_reel;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    start_set_up();
    if (HasFatalFailure()) return;
    const u32 api = emu::FindInterface("3d.api", 2), reels = emu::FindInterface("ReelInterface", 1);
    ASSERT_NE(api, 0u);
    ASSERT_NE(reels, 0u);
    std::vector<u32> api_words, reel_words;
    for (int i = 0; i < e3d::kApi3DSlots; ++i) api_words.push_back(guest::load<u32>(api + 4 * u32(i)));
    for (int i = 0; i < 10; ++i) reel_words.push_back(guest::load<u32>(reels + 4 * u32(i)));
    u32* out = guest::heap_new_zeroed<u32>(1);
    const u32 at = guest::to_guest(out);
    ASSERT_EQ(call_slot(api, 0, {}), 1u) << "the engine starts";
    if (run == 1) {
      first_3d = api_words;
      first_reel = reel_words;
      // The game's writes: a slot of each table, its engine callback, options 0 and 1.
      EXPECT_EQ(call_slot(api, 2, {0x8C00A000u, 0x8C00B000u}), 1u);
      EXPECT_EQ(call_slot(api, 5, {0, 77}), 1u);
      EXPECT_EQ(call_slot(api, 5, {1, 99}), 1u);
      guest::store<u32>(api + 4 * 4, 0x8C001234u);
      guest::store<u32>(reels, 0x8C005678u);
    } else {
      EXPECT_EQ(api_words, first_3d) << "the 3D table as the first run found it";
      EXPECT_EQ(reel_words, first_reel) << "the reel table as the first run found it";
      *out = 0xFFFFFFFF;
      EXPECT_EQ(call_slot(api, 3, {at}), 0u) << "no engine callback";
      for (u32 option : {0u, 1u}) {
        ASSERT_EQ(call_slot(api, 6, {option, at}), 1u);
        EXPECT_EQ(*out, 0u) << "option " << option;
      }
    }
    guest::heap_free(out);
    machine::stop();  // with the engine running
    EXPECT_FALSE(e3d::api3d_initialised());
    EXPECT_EQ(machine::records_not_new(), std::vector<std::string>{}) << "records the stop did not renew";
  }
}

// The SPI link as the data export uses it, left enabled by a stop that came while the export ran:
// each run finds the link as the first run did, disabled with no file of its own yet, and an
// export of the next run goes into a file of its own, not on into the first run's.
TEST_F(Machine, EachRunFindsTheSpiLinkDisabledAndExportsIntoAFileOfItsOwn) {
  constexpr int kSend = 1, kEnable = 2;
  auto send = [](const std::string& bytes) {
    return gos::gos_control(gos::DEV_SPI, kSend, reinterpret_cast<intptr_t>(bytes.data()), intptr_t(bytes.size()));
  };
  std::vector<std::string> files;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    start_set_up();
    if (HasFatalFailure()) return;
    EXPECT_EQ(platform::spi_link_last_file(), "") << "no file of this run yet";
    EXPECT_EQ(send("early"), -1) << "the link is not enabled at the start";
    ASSERT_EQ(gos::gos_control(gos::DEV_SPI, kEnable, 1, 0), 1);
    EXPECT_EQ(send("run " + std::to_string(run)), 1);
    files.push_back(platform::spi_link_last_file());
    machine::stop();  // the link still enabled
    EXPECT_EQ(machine::records_not_new(), std::vector<std::string>{}) << "records the stop did not renew";
  }
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0], files[1]) << "the second run's export has a file of its own";
  for (size_t i = 0; i < files.size(); ++i) {
    std::ifstream in(files[i], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "run " + std::to_string(i + 1)) << files[i];
  }
}

// The texts, the record and the table the platform hands the game in guest memory, where the game
// may write: the currency symbol, thousands separator and decimal point (there being no language
// strings loaded), the text of a string the library lacks, the media id, the jackpot log's
// descriptor and the math functions' table. A game that writes over them leaves nothing to the
// next run, which reads them as the first run did, and so do the machine's own money texts.
TEST_F(Machine, EachRunHandsTheGameItsTextsAndTablesAsTheFirstRunDid) {
  struct Row {
    const char* name;
    std::vector<u32> args;  // 1: a missing string's name
    std::string bytes;
  };
  const log_descriptor jlc = *acc_Get_jlc();
  u32 math[emu::kMathTableSize];
  for (int i = 0; i < emu::kMathTableSize; ++i) math[i] = emu::math_entry(i);
  const std::vector<Row> rows = {
      {"get_language_specific", {1}, std::string("$", 2)},
      {"get_language_specific", {2}, std::string(",", 2)},
      {"get_language_specific", {3}, std::string(".", 2)},
      {"_getstring", {1}, std::string("String Not Found", 17)},
      {"get_ovx_media_id", {}, std::string("OVX.", 5)},
      {"acc_Get_jlc", {}, std::string(reinterpret_cast<const char*>(&jlc), sizeof jlc)},
      {"pMath", {}, std::string(reinterpret_cast<const char*>(math), sizeof math)},
  };
  std::string first_money_text;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    start_set_up();
    if (HasFatalFailure()) return;
    if (run == 1) first_money_text = flt_money_text("% Credits Not Accepted", 12345);
    else EXPECT_EQ(flt_money_text("% Credits Not Accepted", 12345), first_money_text);
    char* missing = static_cast<char*>(guest::heap_calloc(16));
    std::strcpy(missing, "no such string");
    for (const Row& row : rows) {
      emu::Sh4Context ctx{};
      const u32 at = row.args.empty() ? emutest::call_row(ctx, row.name, {})
                     : std::string(row.name) == "_getstring" ? emutest::call_row(ctx, row.name, {guest::to_guest(missing)})
                                                             : emutest::call_row(ctx, row.name, {row.args[0]});
      ASSERT_TRUE(guest::is_mapped(at, u32(row.bytes.size()))) << row.name << " " << row.args.size();
      std::string got(row.bytes.size(), '\0');
      for (size_t i = 0; i < got.size(); ++i) got[i] = char(guest::load<u8>(at + u32(i)));
      EXPECT_EQ(got, row.bytes) << row.name << " as the first run found it";
      for (size_t i = 0; i < got.size(); ++i) guest::store<u8>(at + u32(i), 0x5A);  // the game's writes
    }
    guest::heap_free(missing);
    machine::stop();
    EXPECT_EQ(machine::records_not_new(), std::vector<std::string>{}) << "records the stop did not renew";
  }
  EXPECT_NE(first_money_text.find("$123.45"), std::string::npos) << first_money_text;
}

// The door code kept in static RAM goes back to the door-code outputs at every start.
TEST_F(Machine, StartUpHandsTheStoredDoorCodeToItsOutputs) {
  std::vector<u32> sram = controltest::prepared_sram();
  sram[platform::kMeterBaseWord + M_DOOR_CODE] = 0x55;
  write_sram(sram);
  write_options(default_machine_options());
  start(make_game(false));
  EXPECT_EQ(platform::pcw_last_door_code(), 0x55u);
}

TEST_F(Machine, AStoredEepromKeepsItsOptions) {
  write_sram(controltest::prepared_sram());
  machine_options options = default_machine_options();
  options.cents_per_token = 7;
  write_options(options);
  start(make_game(false));
  EXPECT_EQ(acc_get_cents_per_token(), 7u) << "no default options over a stored record";
}

// A start that fails is stopped like any other, and the machine starts afterwards.
TEST_F(Machine, AFailedStartIsStoppedAndStartsAgain) {
  write_sram(controltest::prepared_sram());
  std::filesystem::remove(folder_ / "zv5.cfg");
  control::test_seams().game = &make_game(false);
  std::string error;
  EXPECT_FALSE(machine::start({"zv5.ini", "OPENGL", 10, &screens_}, &error));
  EXPECT_EQ(error, "Could not get the RizEriz vars from ZV5.CFG file");
  machine::stop();
  write("zv5.cfg", "");
  start(*game_);
  EXPECT_TRUE(platform::GosIsStarted());
}

// The library's records of a run: video properties before the game's video set-up, the memory
// counters from platform start-up, and nothing left (no monitor task either) after shut-down.
TEST_F(Machine, LibraryRecordsLiveForOneRun) {
  write_sram(controltest::prepared_sram());
  write_options(default_machine_options());
  StandInGame& game = make_game(false);
  start(game);
  EXPECT_EQ(game.fps_during_video_setup_, 30) << "video properties exist before video_game_setup";
  ASSERT_GE(ovx::PerfGetVarCount(), 2);
  EXPECT_STREQ(ovx::PerfGetVar(0)->name, "Memory used");
  EXPECT_STREQ(ovx::PerfGetVar(1)->name, "Blocks used");
  i32 used = 0;
  ASSERT_TRUE(ovx::perf_read_var(*ovx::PerfGetVar(0), &used));
  EXPECT_EQ(u32(used), gos::gos_mem_bytes_in_use());
  i32 monitor = ovx::perf_monitor_pid();
  EXPECT_EQ(gos::gos_getname(monitor), "perf_mon");
  machine::stop();
  EXPECT_EQ(ovx::PropFind("Video.Fps"), nullptr);
  EXPECT_EQ(ovx::PerfGetVarCount(), 0);
  EXPECT_EQ(ovx::perf_monitor_pid(), -1);
  EXPECT_EQ(gos::gos_getname(monitor), "NonGosThread");
  EXPECT_EQ(gos::gos_mem_bytes_in_use(), 0u);
}

// What a run took is given back at the stop: the semaphores of its tasks (killed, they never
// delete theirs), and the game's callbacks and interface tables, which name the game's code. A
// machine started again and again in one process would otherwise run out of semaphores, and the
// next game would find the last one's callbacks and tables under its own addresses.
TEST_F(Machine, StopGivesBackTheRunsSemaphoresAndForgetsTheGamesCode) {
  write_sram(controltest::prepared_sram());
  write_options(default_machine_options());
  start(make_game(false));
  constexpr u32 kCode = emu::ROM_IMAGE_BASE + 0x100;
  ASSERT_NE(emu::register_game_callback("last game's callback", kCode), nullptr);
  emu::register_interface("last.api", 1, kCode + 0x40);
  ASSERT_NE(emu::interface_slot_table(0), 0u);
  machine::stop();
  std::vector<int> rows;
  for (int i = 0; i < gos::kMaxSemaphores; ++i) rows.push_back(gos::gos_screate(0));
  EXPECT_EQ(std::count(rows.begin(), rows.end(), -1), 0) << "every row of the table is free again";
  for (int id : rows) gos::gos_sdelete(id);
  emu::GameCallbackThunk next = emu::register_game_callback("next game's callback", kCode);
  EXPECT_STREQ(emu::game_callback_name(emu::game_callback_slot(next)), "next game's callback");
  EXPECT_EQ(emu::interface_slot_table(0), 0u) << "no table of the last game";
}

TEST_F(Machine, OlderInterfacePlaysThroughKeysAndCollects) {
  write_sram(controltest::prepared_sram());
  // The simulated hopper, holding two coins.
  machine_options options = default_machine_options();
  options.hopper_driver = 1;
  write_options(options);
  write("zv5.cfg", "HOPPER[02,02\n");
  write(platform::kDefaultHopperFile, "Coins=2\n");
  StandInGame& game = make_game(false);
  start(game);
  platform::pcw_hopper_set_pace(5, 300);  // faster than a real hopper
  EXPECT_TRUE(game.called(GameFn::video_game_setup));
  EXPECT_LT(game.position(GameFn::video_game_setup), game.position(GameFn::api_init_increment_rate));
  EXPECT_LT(game.position(GameFn::api_init_increment_rate), game.position(GameFn::gam_init));
  EXPECT_FALSE(game.called(GameFn::on_powerup_game_log));
  EXPECT_FALSE(game.called(GameFn::on_powerup_game_init));
  EXPECT_EQ(new_game_interface(), 0);
  EXPECT_EQ(game.lamps_during_startup_, 0) << "lamp group 6 lit during start-up";
  EXPECT_EQ(lamps_group_state(6), 1) << "and out afterwards";
  EXPECT_EQ(frontend::button_label(kPlayKey), "Play") << "the deck shows the game's key text";

  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs)) << "state " << mmc_get_state();
  EXPECT_EQ(acc_meter(M_POWER_UP), 1u);
  for (int i = 0; i < 4; ++i) coin_in_handler();
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  EXPECT_EQ(acc_meter(M_CREDIT), 40u);

  for (int i = 0; i < 3; ++i) {
    mmc_press_key(kPlayKey);
    mmc_release_key(kPlayKey);
    ASSERT_TRUE(wait_until([&] { return game.games_played == i + 1; })) << "game " << i;
    ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  }
  EXPECT_EQ(get_pressed_key(), kPlayKey);
  EXPECT_EQ(acc_meter(M_TURNOVER), 3 * kBet);
  EXPECT_EQ(acc_meter(M_CREDIT), 40 - 3 * kBet + 3 * kBet);

  // The hopper pays its two coins and then, with no coin coming, reports itself empty. The
  // machine locks up with the hopper fault, the rest stays as credit, and the attendant's jackpot
  // key resets the lockup.
  EXPECT_EQ(platform::pcw_hopper_state().coins, 2u);
  mmc_press_key(kCollectButton);
  ASSERT_TRUE(wait_until([&] { return flt_is_active(14) && mmc_get_state() == kLockup; }, std::chrono::milliseconds(10000)));
  EXPECT_EQ(platform::pcw_hopper_state().paid, 2u);
  EXPECT_EQ(acc_meter(M_CASH_OUT), 20u);
  EXPECT_EQ(acc_meter(M_CREDIT), 20u) << "the rest stays on the machine";
  EXPECT_FALSE(flt_is_active(1)) << "nothing is cancelled";
  msg_send(msg_get_mmc_port(), OPERATOR_KEY_MTYPE, 0, 1);
  msg_send(msg_get_mmc_port(), OPERATOR_KEY_MTYPE, 0, 0);
  ASSERT_TRUE(wait_until([&] { return !flt_is_active(kAnyFault); }));
  ASSERT_TRUE(mmc_wait_idle(10000)) << "state " << mmc_get_state();
  EXPECT_EQ(acc_meter(M_CREDIT), 20u);
  EXPECT_EQ(acc_meter(M_CANCELLED_CREDITS), 0u);
  EXPECT_FALSE(flt_is_active(kAnyFault));
  EXPECT_TRUE(mmc_accepting());
  EXPECT_EQ(acc_self_audit(), 1);
  expect_only_allowed_transitions();
}

// The host's status bytes follow the play cycle: idle after power-up, a game while one runs, idle
// again at its end; the host link's tasks run their schedule beside the machine.
TEST_F(Machine, HostStatusFollowsThePlayCycle) {
  StandInGame& game = start_after_one_coin(100);
  EXPECT_EQ(com_status_flag(0), 1) << "idle";
  EXPECT_EQ(com_status_flag(1), 0);
  EXPECT_EQ(com_status_flag(3), 1) << "ready after power-up";
  mmc_press_key(kPlayKey);
  mmc_release_key(kPlayKey);
  ASSERT_TRUE(wait_until([&] { return game.games_played == 1; }));
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  EXPECT_EQ(com_status_flag(1), 0) << "the game's end is reported";
  EXPECT_EQ(com_status_flag(0), 1);
  EXPECT_EQ(com_status_flag(3), 0) << "a game clears the power-up bits";
}

// The host at the far end of the comms board, played by the test against the machine's own tasks:
// it answers the first status packet with a transfer request, the echo with its booking, and then
// repeats the booking. Time on the link is the datalink's: it stands still while a host frame
// waits to be read, so the 40 ms answer window holds however slowly the tasks run.
struct ScriptedHost {
  static inline std::mutex m;
  static inline std::deque<std::vector<u8>> frames;
  static inline std::vector<std::pair<int, std::vector<u8>>> written;
  static inline int step = 0;
  static inline std::atomic<u32> t{1000};

  static std::vector<u8> frame(u8 type, u8 a, u8 b, u8 c) {
    std::vector<u8> f(10, 0);
    const machine_options* o = acc_working_options();
    f[0] = 2, f[1] = type, f[2] = o->machine_id_bcd[2], f[3] = o->machine_id_bcd[1], f[4] = o->machine_id_bcd[0];
    f[5] = a, f[6] = b, f[7] = c;
    u8 x = packet_xor(f.data(), 1, 7);
    f[8] = x & 0x0F, f[9] = x & 0xF0;
    return f;
  }
  static int write(gos::gos_device*, intptr_t a, intptr_t b, intptr_t) {
    const u8* p = reinterpret_cast<const u8*>(a);
    std::lock_guard lock(m);
    written.emplace_back(int(b), std::vector<u8>(p, p + (b == kClassEcho ? 10 : kPacketSize)));
    if (step == 0 && b == kClassStatus) {
      frames.push_back(frame(0xA3, 0x00, 0x05, 0x00));  // 500 cents in, please
      step = 1;
    } else if (step == 1 && b == kClassEcho && p[1] == 0xA3) {
      frames.push_back(frame(0xA4, 0x00, 0x05, 0x00));
      frames.push_back(frame(0xA4, 0x00, 0x05, 0x00));  // said twice
      step = 2;
    }
    return 1;
  }
  static int read(gos::gos_device*, intptr_t a, intptr_t, intptr_t) {
    {
      std::lock_guard lock(m);
      if (!frames.empty()) {
        std::memcpy(reinterpret_cast<u8*>(a), frames.front().data(), frames.front().size());
        int n = int(frames.front().size());
        frames.pop_front();
        return n;
      }
    }
    gos::gos_sleepms(1);
    return 0;
  }
  static int control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t) {
    if (code == 1) *reinterpret_cast<u8*>(a) = 0;
    return 1;
  }
  static bool pending() {
    std::lock_guard lock(m);
    return !frames.empty();
  }
  static u32 now() { return t; }
  static void pause(int ms) {
    for (int i = 0; i < 5000 && pending(); ++i) gos::gos_sleepms(1);
    gos::gos_sleepms(1);
    t += u32(ms);
  }
};

TEST_F(Machine, AHostTransfersCreditInThroughTheRunningLink) {
  static const DatalinkClock clock{ScriptedHost::now, ScriptedHost::pause};
  control::test_seams().datalink_clock = &clock;
  {
    std::lock_guard lock(ScriptedHost::m);
    ScriptedHost::frames.clear();
    ScriptedHost::written.clear();
    ScriptedHost::step = 0;
  }
  start_after_one_coin(100);
  gos::gos_device row = gos::gos_default_row(gos::DEV_COMMS);
  row.write = ScriptedHost::write;
  row.read = ScriptedHost::read;
  row.control = ScriptedHost::control;
  gos::gos_install_device(gos::DEV_COMMS, &row);

  ASSERT_TRUE(wait_until([] { return com_frame_counts().good >= 3; }, std::chrono::milliseconds(20000)))
      << "the host's three frames were read";
  ASSERT_TRUE(wait_until([] { return acc_meter(190) == 500; })) << "the application task showed the transfer";
  EXPECT_EQ(acc_meter(M_CREDIT), 600u) << "booked once, though the host said it twice";
  EXPECT_EQ(acc_meter(M_MONEY_IN), 500u);
  EXPECT_EQ(acc_self_audit(), 1);
  ASSERT_TRUE(wait_until([] {
    std::lock_guard lock(ScriptedHost::m);
    for (auto& [c, p] : ScriptedHost::written)
      if (c == kClassStatus && (p[8] & 0x10)) return true;
    return false;
  })) << "a status packet answers the transfer";
}

TEST_F(Machine, NewerInterfaceRunsItsOwnPowerUpAndConfirmsGames) {
  write_sram(controltest::prepared_sram());
  write_options(default_machine_options());
  StandInGame& game = make_game(true);
  start(game);
  EXPECT_EQ(new_game_interface(), 1);
  EXPECT_TRUE(game.called(GameFn::on_powerup_game_log));
  EXPECT_TRUE(game.called(GameFn::on_powerup_game_init));
  EXPECT_FALSE(game.called(GameFn::api_init_increment_rate));
  EXPECT_FALSE(game.called(GameFn::gam_init));
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs)) << "state " << mmc_get_state();
  coin_in_handler();
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  mmc_press_key(kPlayKey);
  ASSERT_TRUE(wait_until([&] { return game.games_played == 1; }));
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  EXPECT_EQ(acc_meter(M_TURNOVER), kBet);
  EXPECT_EQ(acc_self_audit(), 1);
  expect_only_allowed_transitions();

  // A door opened and closed in idle leaves its cleared text; the next confirmed game takes it off.
  send(DOOR_MTYPE, 5, 0);
  ASSERT_TRUE(locked_up_with(3));
  send(DOOR_MTYPE, 6, 0);
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  EXPECT_EQ(flt_entry_text(3), "FLT Cash Box Door Closed");
  coin_in_handler();
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  mmc_press_key(kPlayKey);
  ASSERT_TRUE(wait_until([&] { return game.games_played == 2; }));
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  EXPECT_EQ(flt_entry_text(3), "") << "the game's start turned the cleared texts off";
  EXPECT_EQ(flt_door_lamp_state(), 1);
}

// While the game stops for a fault, the fault module hears the faults and what ends them, but the
// jackpot key waits for the lockup; the paper-low warning is shown in every state.
TEST_F(Machine, WhileTheGameStopsOnlyFaultsReachTheFaultModule) {
  StandInGame& game = start_after_one_coin(default_machine_options().cents_per_token);
  if (HasFailure()) return;
  auto paper_low = [] { return (acc_meter(184) & 1u) != 0; };
  send(PRINTER_MTYPE, 0, 0);
  ASSERT_TRUE(wait_until(paper_low)) << "paper low in idle";
  send(PRINTER_MTYPE, 0, 1);
  ASSERT_TRUE(wait_until([&] { return !paper_low(); }));

  game.hold_stops = true;
  game.door_opens_in_next_game = true;
  mmc_press_key(kPlayKey);
  ASSERT_TRUE(wait_until([] { return mmc_get_state() == kFaultInGame; }));
  send(COIN_MTYPE, 1, 0);
  send(OPERATOR_KEY_MTYPE, kJackpotKey, 1);
  send(OPERATOR_KEY_MTYPE, kJackpotKey, 0);
  u32 fan_failures = acc_meter(545);
  send(FAN_MTYPE, 0, 1200);
  send(FAN_MTYPE, 1, 3500);
  send(PRINTER_MTYPE, 0, 0);
  ASSERT_TRUE(wait_until(paper_low)) << "paper low while the game stops";
  EXPECT_TRUE(flt_is_active(17)) << "the jackpot key reset nothing before the game stopped";
  EXPECT_EQ(acc_meter(545), fan_failures + 1);
  EXPECT_FALSE(flt_is_active(62)) << "the fan's recovery reached the fault module";
  EXPECT_EQ(mmc_get_state(), kFaultInGame);
  game.hold_stops = false;
  ASSERT_TRUE(locked_up_with(17));
  send(DOOR_MTYPE, 2, 0);
  send(OPERATOR_KEY_MTYPE, kJackpotKey, 1);
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs)) << active_faults();
  expect_only_allowed_transitions();
}

// An older game may name a button that plays the key autoplay saved.
TEST_F(Machine, TheAutoplayReplayButtonPlaysTheSavedKey) {
  StandInGame& game = start_after_one_coin(default_machine_options().cents_per_token);
  if (HasFailure()) return;
  constexpr int kReplayButton = 7;
  mmc_press_key(kReplayButton);
  mmc_release_key(kReplayButton);
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  EXPECT_EQ(game.games_played, 0) << "an unnamed button plays nothing";
  game.autoplay_replay_button = kReplayButton;
  set_autoplay_old_key(kPlayKey);
  mmc_press_key(kReplayButton);
  EXPECT_TRUE(wait_until([&] { return game.games_played == 1; }));
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  initialize_autoplay_record();
}

// A printer's cancel-credit request during play starts the ticket collect, as it does in idle.
TEST_F(Machine, PrinterCancelCreditDuringPlayStartsATicketCollect) {
  StandInGame& game = start_after_one_coin(default_machine_options().cents_per_token);
  if (HasFailure()) return;
  coin_in_handler();  // credit left over the bet
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  game.hold_games = true;
  mmc_press_key(kPlayKey);
  ASSERT_TRUE(wait_until([] { return mmc_get_state() == kGame; }));
  u32 printer_cancels = acc_meter(531);
  send(PRINTER_MTYPE, 7, 0);
  EXPECT_TRUE(wait_until([&] { return acc_meter(531) == printer_cancels + 1; })) << active_faults();
  game.hold_games = false;
}

TEST_F(Machine, BlankEepromGetsDefaultOptionsAndTheMachineRecovers) {
  write_sram(controltest::prepared_sram());
  StandInGame& game = make_game(false);
  start(game);
  EXPECT_EQ(acc_get_option_error(), 1u) << "blank EEPROM fails the identity check";
  options_block stored{};
  std::memcpy(&stored, platform::env_get_eeprom_image(), sizeof stored);
  EXPECT_EQ(stored.id_a, 0x1234u) << "GOS start-up wrote the defaults";
  EXPECT_EQ(stored.record.version, kOptionsVersion);
  // The options fault stops the recovery game and locks the machine up until a memory reset.
  ASSERT_TRUE(locked_up_with(12)) << "state " << mmc_get_state();
  EXPECT_EQ(flt_entry_text(12), "FLT Machine Options");
  send(OPERATOR_KEY_MTYPE, kJackpotKey, 1);  // resets nothing while the options are in error
  platform::hostsnd_set_volume(2);
  ovx::_setsoundvolume(3);
  send(OPERATOR_KEY_MTYPE, kAuditKey, 1);
  send(DOOR_MTYPE, 1, 0x1010);             // main door open, both sensors
  send(OPERATOR_KEY_MTYPE, kJackpotKey, 1);  // the memory reset of the operator menus
  send(DOOR_MTYPE, 2, 0);
  send(OPERATOR_KEY_MTYPE, kAuditKey, 0);
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs)) << active_faults() << " audit key " << flt_audit_key() << " option error " << acc_get_option_error();
  EXPECT_EQ(acc_get_option_error(), 0u);
  EXPECT_FALSE(flt_is_active(kAnyFault));
  EXPECT_EQ(acc_meter(M_MEMORY_INITIALISED), 1u);
  EXPECT_EQ(flt_entry_text(9), "FLT Memory Reset");
  // The reset's settings: a refill time, a new door code handed to its outputs, the volumes.
  EXPECT_NE(acc_meter(121), 0u);
  EXPECT_LT(acc_meter(M_DOOR_CODE), 128u);
  EXPECT_EQ(platform::pcw_last_door_code(), acc_meter(M_DOOR_CODE));
  EXPECT_EQ(platform::hostsnd_attenuation(), 0) << "host volume 10";
  EXPECT_EQ(ovx::_setsoundvolume(7), 7);
  expect_only_allowed_transitions();
  std::lock_guard lock(g_transitions_mutex);
  EXPECT_NE(std::find(g_transitions.begin(), g_transitions.end(), std::pair<i32, i32>{kRecoveryState, kFaultInGame}),
            g_transitions.end());
}

TEST_F(Machine, ExcessiveCashInStopsPlayerKeysAfterTheGame) {
  StandInGame& game = start_after_one_coin(99999);
  if (HasFailure()) return;
  for (int i = 1; i <= 2; ++i) {
    mmc_press_key(kPlayKey);
    ASSERT_TRUE(wait_until([&] { return game.games_played == i; })) << "99999 cents of coins are accepted";
    ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  }
  {
    CriticalRegion region;  // a burst of coins landing during idle
    acc_increment_meter(M_CASH_IN, 100000);
    acc_increment_meter(M_CREDIT, 100000);
  }
  mmc_press_key(kPlayKey);
  ASSERT_TRUE(wait_until([&] { return game.games_played == 3; }));
  ASSERT_TRUE(locked_up_with(64)) << "the excessive increment locks the machine up";
  EXPECT_EQ(flt_entry_text(64), "STR_FLT_Excessive_Mtr_Inc");
  mmc_press_key(kPlayKey);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(game.games_played, 3) << "keys are ignored while the excessive-increment fault is active";
  send(OPERATOR_KEY_MTYPE, kJackpotKey, 1);
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs)) << "the jackpot key resets the fault; " << active_faults();
  mmc_press_key(kPlayKey);
  ASSERT_TRUE(wait_until([&] { return game.games_played == 4; })) << "and play goes on";
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  EXPECT_EQ(acc_self_audit(), 1);
  expect_only_allowed_transitions();
}

TEST_F(Machine, DoorOpenedInPlayStopsTheGameAndRecovers) {
  StandInGame& game = start_after_one_coin(default_machine_options().cents_per_token);
  if (HasFailure()) return;
  {
    std::lock_guard lock(g_transitions_mutex);
    g_transitions.clear();
  }
  game.door_opens_in_next_game = true;
  mmc_press_key(kPlayKey);
  ASSERT_TRUE(locked_up_with(61)) << "one sensor open: the main door mismatch";
  EXPECT_EQ(flt_entry_text(61), "FLT Main Door Mismatch");
  send(DOOR_MTYPE, 2, 0);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(g_transitions_mutex);
    return g_transitions.size() >= 5;
  }));
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  EXPECT_EQ(flt_entry_text(61), "FLT Main Door Closed");
  {
    std::lock_guard lock(g_transitions_mutex);
    std::vector<std::pair<i32, i32>> expected = {{kIdle, kGame}, {kGame, kFaultInGame}, {kFaultInGame, kLockup},
                                                 {kLockup, kRecoveryState}, {kRecoveryState, kIdle}};
    EXPECT_EQ(g_transitions, expected);
  }
  EXPECT_EQ(game.games_played, 0);
  EXPECT_EQ(acc_meter(M_CREDIT), 10u);
  expect_only_allowed_transitions();
}

TEST_F(Machine, CancelCreditShowsTheCoinFountainFromTwentyUnits) {
  StandInGame& game = start_after_one_coin(1999);
  if (HasFailure()) return;
  send(CANCEL_CREDIT_REQ_MTYPE, 0, 0);
  ASSERT_TRUE(locked_up_with(1));
  EXPECT_EQ(flt_entry_text(1), "$19.99 Cancel Credit");
  send(OPERATOR_KEY_MTYPE, kJackpotKey, 1);  // the attendant has paid
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  EXPECT_TRUE(game.fountains().empty()) << "1999 cents: no fountain";
  EXPECT_EQ(acc_meter(M_CREDIT), 0u);
  EXPECT_EQ(acc_meter(M_CANCELLED_CREDITS), 1999u);
  EXPECT_EQ(flt_entry_text(1), "$19.99 Credits Payout");
  {
    CriticalRegion region;
    acc_increment_meter(M_CASH_IN, 2000);
    acc_increment_meter(M_CREDIT, 2000);
  }
  send(CANCEL_CREDIT_REQ_MTYPE, 0, 0);
  ASSERT_TRUE(wait_until([&] { return !game.fountains().empty(); }));
  send(OPERATOR_KEY_MTYPE, kJackpotKey, 1);
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  EXPECT_EQ(acc_meter(M_CANCELLED_CREDITS), 3999u);
  EXPECT_EQ(acc_self_audit(), 1);
  EXPECT_EQ(game.fountains(), std::vector<u32>{20});
  EXPECT_TRUE(game.called(GameFn::kill_coin_fountain));
  expect_only_allowed_transitions();
}

// A lockup when the machine was switched off: at the next power-up (static RAM kept, as its battery
// keeps it) the fault's text is on the message line again and the machine stays locked up until the
// jackpot key resets it.
TEST_F(Machine, LockupAcrossAPowerCycleShowsItsTextsAgain) {
  StandInGame& first = start_after_one_coin(default_machine_options().cents_per_token);
  if (HasFailure()) return;
  send(COIN_MTYPE, 1, 0);  // a yoyo attempt at the coin acceptor
  ASSERT_TRUE(locked_up_with(17)) << active_faults();
  ASSERT_TRUE(wait_until([&] { return first.drew("3: FLT Coin Acc Yoyo"); })) << "the game draws the fault";
  EXPECT_EQ(flt_tower_state(3), 3) << "the tower's fault lamp flashes";
  EXPECT_FALSE(mmc_accepting());
  std::vector<u32> kept(platform::kSramWords);
  {
    CriticalRegion region;  // the generator's task writes its seeds meanwhile
    std::memcpy(kept.data(), platform::env_get_sram_image(), platform::kSramSize);
  }
  machine::stop();
  write_sram(kept);

  StandInGame& second = make_game(false);
  start(second);
  // The power-up state runs the lockup itself.
  ASSERT_TRUE(wait_until([&] { return second.drew("3: FLT Coin Acc Yoyo"); })) << active_faults();
  EXPECT_EQ(mmc_get_state(), kPowerUp);
  EXPECT_EQ(flt_entry_text(17), "FLT Coin Acc Yoyo");
  EXPECT_EQ(flt_entry_text(33), "FLT Watchdog Reset") << "no power fail was recorded";
  send(OPERATOR_KEY_MTYPE, kJackpotKey, 1);
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs)) << active_faults();
  EXPECT_TRUE(mmc_accepting());
  EXPECT_EQ(acc_meter(M_CREDIT), 10u);
  EXPECT_EQ(acc_meter(82), 1u) << "counted once, before the power cycle";
  expect_only_allowed_transitions();
}

// Seeded sequences on the running monitor: coins, games, doors opened and closed in idle and in
// play, coin faults and cancel-credit requests reset with the jackpot key. After every step the
// monitor is back in idle through allowed states only and the credit balances.
TEST_F(Machine, FaultsLockupsAndResetsKeepTheMonitorAndTheCreditSound) {
  StandInGame& game = start_after_one_coin(default_machine_options().cents_per_token);
  if (HasFailure()) return;
  for (u32 seed = 1; seed <= 3; ++seed) {
    std::mt19937 rng(seed);
    for (int step = 0; step < 12; ++step) {
      std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      int played = game.games_played;
      switch (rng() % 6) {
        case 0: coin_in_handler(); break;
        case 1:
          if (acc_meter(M_CREDIT) < kBet) continue;
          mmc_press_key(kPlayKey);
          ASSERT_TRUE(wait_until([&] { return game.games_played == played + 1; })) << where;
          break;
        case 2:
          send(DOOR_MTYPE, 5, 0);
          ASSERT_TRUE(locked_up_with(3)) << where;
          send(DOOR_MTYPE, 6, 0);
          break;
        case 3:
          send(COIN_MTYPE, 1, 0);
          ASSERT_TRUE(locked_up_with(17)) << where;
          send(OPERATOR_KEY_MTYPE, kJackpotKey, 1);
          break;
        case 4:
          send(CANCEL_CREDIT_REQ_MTYPE, 0, 0);
          ASSERT_TRUE(locked_up_with(1)) << where;
          send(OPERATOR_KEY_MTYPE, kJackpotKey, 1);
          break;
        case 5:
          if (acc_meter(M_CREDIT) < kBet) continue;
          game.door_opens_in_next_game = true;
          mmc_press_key(kPlayKey);
          ASSERT_TRUE(locked_up_with(61)) << where;
          send(DOOR_MTYPE, 2, 0);
          break;
      }
      ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs)) << where << " " << active_faults();
      EXPECT_FALSE(flt_is_active(kAnyFault)) << where;
      EXPECT_TRUE(mmc_accepting()) << where;
      u32 m[23] = {};
      {
        CriticalRegion region;
        for (i32 i = 0; i < 23; ++i) acc_read_meter(i, &m[i]);
      }
      ASSERT_EQ(m[0], m[15] + m[17] + m[19] - m[16] - m[18] - m[20] - m[21]) << where << ": credit conservation";
      ASSERT_EQ(acc_self_audit(), 1) << where;
      expect_only_allowed_transitions();
      if (HasFailure()) return;
    }
  }
}

// The comms board's port status as a test sets it: the host link's periodic port scan reads it, so
// a port reported failed must also read failed there, or the scan reports it working again.
std::atomic<u8> g_failed_ports{0};
int comms_control(gos::gos_device* row, intptr_t code, intptr_t a, intptr_t b) {
  if (code == 1) {
    *reinterpret_cast<u8*>(a) = g_failed_ports;
    return 1;
  }
  return platform::pcw_comms_control(row, code, a, b);
}

// A failed comms port locks the machine up until it works again; the printer's port does not when
// the machine collects by ticket, it only marks the printer port failed.
TEST_F(Machine, FailedCommsPortsLockUpExceptThePrinterPortOfATicketMachine) {
  write_sram(controltest::prepared_sram());
  machine_options options = default_machine_options();
  options.collect_type = 1;
  write_options(options);
  StandInGame& game = make_game(false);
  start(game);
  gos::gos_device comms = gos::gos_device_row(gos::DEV_COMMS);
  comms.control = comms_control;
  ASSERT_EQ(gos::gos_install_device(gos::DEV_COMMS, &comms), 1);
  auto port_fails = [](int port, bool failed) {
    g_failed_ports = static_cast<u8>(failed ? g_failed_ports | 1u << port : g_failed_ports & ~(1u << port));
    send(COMMS_MTYPE, failed ? 0 : 1, port);
  };
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs)) << active_faults();
  port_fails(2, true);
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  EXPECT_FALSE(flt_is_active(kAnyFault));
  EXPECT_EQ(mmc_p3_failed(), 1);
  port_fails(0, true);
  ASSERT_TRUE(locked_up_with(21));
  EXPECT_EQ(flt_entry_text(21), "FLT Comms Suspended P1");
  port_fails(0, false);
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs)) << active_faults();
  port_fails(2, false);
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  EXPECT_EQ(mmc_p3_failed(), 0);
  expect_only_allowed_transitions();
}

// Game-rules help as the help screens would keep it: open or closed, and the requests made.
struct FakeHelp {
  static inline std::atomic<int> state{-1};
  static inline std::mutex mutex;
  static inline std::vector<int> requests;
  static int control(int code) {
    switch (code) {
      case -1:
        if (state != 1) break;
        [[fallthrough]];
      case 1:
      case 2: {
        std::lock_guard lock(mutex);
        requests.push_back(code);
        state = code == -1 ? -1 : 1;
        break;
      }
      case 3: state = -1; break;
      case 5: return int(kHelpToken);
      default: break;
    }
    return state;
  }
  static std::vector<int> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(requests, {});
  }
};
ScreensPort fake_help_port() {
  ScreensPort port;
  port.help_control = FakeHelp::control;
  return port;
}

// The help key opens the game rules and turns their pages, the reserve key reserves the
// machine and frees it again, and a reserved machine takes no other key; the collect key while
// help is open only closes it, and so does any other press during a game.
TEST_F(Machine, HelpAndReserveKeysInIdleAndInPlay) {
  screens_ = fake_help_port();
  StandInGame& game = start_after_one_coin(100);
  game.help_allowed = true;
  FakeHelp::taken();
  auto press = [](int key) {
    mmc_press_key(key);
    mmc_release_key(key);
    return mmc_wait_idle(kIdlePatienceMs);
  };
  struct Step {
    const char* name;
    int key;
    std::vector<int> help;  // the help requests the press makes
    bool reserved;
  } steps[] = {
      {"help opens", kHelpButton, {1}, false},
      {"help turns the page", kHelpButton, {2}, false},
      {"collect only closes help", kCollectButton, {-1}, false},
      {"reserve", kReserveButton, {}, true},
      {"help while reserved does nothing", kHelpButton, {}, true},
      {"play while reserved does nothing", kPlayKey, {}, true},
      {"reserve again frees the machine", kReserveButton, {}, false},
      {"help opens again", kHelpButton, {1}, false},
      {"reserve closes help first", kReserveButton, {-1}, true},
      {"and frees it", kReserveButton, {}, false},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(press(s.key)) << s.name;
    EXPECT_EQ(FakeHelp::taken(), s.help) << s.name;
    EXPECT_EQ(reserve_seconds() > 0, s.reserved) << s.name;
  }
  EXPECT_EQ(game.games_played, 0) << "no game while reserved or in help";
  EXPECT_EQ(acc_meter(M_CREDIT), 100u) << "nothing collected";
  game.help_allowed = false;
  ASSERT_TRUE(press(kHelpButton));
  EXPECT_TRUE(FakeHelp::taken().empty()) << "a game that does not allow help";

  // During a game the help key works the rules too, and any other press only closes them.
  game.help_allowed = true;
  game.hold_games = true;
  mmc_press_key(kPlayKey);
  mmc_release_key(kPlayKey);
  ASSERT_TRUE(wait_until([] { return mmc_get_state() == kGame; }));
  auto in_game = [](int key) {
    mmc_press_key(key);
    mmc_release_key(key);
    return wait_until([] { return msg_count(msg_get_mmc_port()) == 0; });
  };
  ASSERT_TRUE(in_game(kHelpButton));
  ASSERT_TRUE(wait_until([] { return FakeHelp::state == 1; }));
  ASSERT_TRUE(in_game(kPlayKey));
  ASSERT_TRUE(wait_until([] { return FakeHelp::state == -1; }));
  EXPECT_EQ(FakeHelp::taken(), (std::vector<int>{1, -1}));
  game.hold_games = false;
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  EXPECT_EQ(game.games_played, 1);
}

// A game word is never a handler table of the host: the game could name a host function through its
// own memory. Each of the three tables machine control installs at start-up is asked for again
// through row 94 (gos_control), with a forged table in the game's memory whose every slot names a
// host function, and with a small integer. Each is refused; afterwards a hopper payment and the
// power-down report through machine control's own tables, and the forged one never runs.
std::atomic<int> g_forged_calls{0};
i32 forged_handler(i32) {
  ++g_forged_calls;
  return 0;
}

TEST_F(Machine, GameWordsNeverReplaceMachineControlsHandlerTables) {
  write(platform::kDefaultHopperFile, "Coins=2\n");
  start_set_up();
  if (HasFailure()) return;
  platform::pcw_hopper_set_pace(5, 300);
  ASSERT_TRUE(mmc_wait_idle(kIdlePatienceMs));
  g_forged_calls = 0;

  constexpr int kForgedSlots = 16;
  auto* slots = static_cast<platform::DeviceHandler*>(guest::heap_calloc(sizeof(platform::DeviceHandler) * kForgedSlots));
  auto* forged = static_cast<platform::HandlerTable*>(guest::heap_calloc(sizeof(platform::HandlerTable)));
  ASSERT_TRUE(slots && forged);
  std::fill(slots, slots + kForgedSlots, &forged_handler);
  *forged = {slots, kForgedSlots};
  // The power-fail monitor answers its install 0 whatever it takes; the others refuse with -1.
  struct Row {
    const char* name;
    int device;
    int code;
    u32 answer;
  };
  const Row rows[] = {{"power fail", gos::DEV_POWER, 0, 0},
                      {"hopper", gos::DEV_HOPPER, 8, u32(-1)},
                      {"coin acceptor", gos::DEV_COIN, int(platform::kCoinHandlers), u32(-1)}};
  const std::pair<const char*, u32> words[] = {{"a table in game memory", guest::to_guest(forged)},
                                               {"a small integer", 5}};
  emu::Sh4Context ctx;
  ctx.bases = emu::current_bases();
  for (const Row& r : rows) {
    for (const auto& [what, word] : words) {
      EXPECT_EQ(emutest::call_row(ctx, "gos_control", {u32(r.device), u32(r.code), word, 0}), r.answer)
          << r.name << " with " << what;
    }
  }

  const u32 paid = platform::pcw_hopper_state().paid;
  platform::pcw_hopper_control(nullptr, 0, 0, 0);  // motor start
  ASSERT_TRUE(wait_until([&] { return !platform::pcw_hopper_state().motor; })) << "the hopper stops";
  EXPECT_EQ(platform::pcw_hopper_state().paid, paid + 1);
  EXPECT_TRUE(platform::pcw_power_down(platform::kPowerDownTimeoutMs)) << "machine control's power-fail handler ran";
  EXPECT_EQ(g_forged_calls.load(), 0) << "a host function the game's memory named was called";
  guest::heap_free(slots);
  guest::heap_free(forged);
}

// The game's rand (row 29) belongs to the run: each run of the machine in one process draws the
// sequence the first drew.
TEST_F(Machine, EachRunDrawsTheGamesRandAsTheFirstRunDid) {
  std::vector<u32> drawn[2];
  for (std::vector<u32>& run : drawn) {
    start_set_up();
    if (HasFailure()) return;
    emu::Sh4Context ctx;
    ctx.bases = emu::current_bases();
    for (int i = 0; i < 8; ++i) run.push_back(emutest::call_row(ctx, "rand", {}));
    machine::stop();
  }
  EXPECT_EQ(drawn[1], drawn[0]);
  // The C runtime's generator from its start-up seed 1, as its documentation's examples print it.
  EXPECT_EQ(drawn[0], (std::vector<u32>{41, 18467, 6334, 26500, 19169, 15724, 11478, 29358}));
}

}  // namespace
