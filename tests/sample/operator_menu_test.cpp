// The operator menu on the whole machine, headless, through the deck: the audit key turned on
// puts the menu in the audit text grid, the player buttons move through it into the accounting
// meters and through the sample game's own statistics menu into its statistics screen (both drawn
// by the game's SH-4 code through the operator-screen rows), the audit key turned off leaves it and a game plays. The game rules
// the same way: the GAME RULES button opens the sample game's help pages and turns them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/log.h"
#include "control/control.h"
#include "control/control_private.h"
#include "control/flt_private.h"
#include "emu/bridge.h"
#include "emu/memory_map.h"
#include "emu/rom_fs.h"
#include "emu/rom_loader.h"
#include "emu/warn_log.h"
#include "machine/machine.h"
#include "ovx/res/audit.h"
#include "ovx/scene/scene.h"
#include "platform/env.h"
#include "frontend/deck.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "platform/gos_start.h"
#include "platform_drivers/machine_folder.h"
#include "platform_drivers/wait.h"
#include "sample/prepared_machine.h"
#include "screens/omm_grid.h"
#include "screens/opt_values.h"
#include "screens/pid_scr.h"
#include "screens/rpl_replay.h"
#include "screens/screens.h"
#include "screens/screens_private.h"
#include "video/screen_common.h"
#include "video/screen_window.h"

namespace {

using namespace sample_machine;

constexpr int kSettleMs = kPatienceMs;
constexpr u8 kStart = 0x80, kCollect = 0x40, kButton3 = 0x20, kGameRules = 0x10;
constexpr u8 kAuditKeyBit = 0x02;

// The grid's text at a row, as one line of 80 characters (blanks where nothing is written).
std::string grid_row(int row) {
  std::string line(80, ' ');
  for (const ovx::AuditRun& run : ovx::audit_runs()) {
    if (run.row == row) line.replace(size_t(run.column), run.text.size(), run.text);
  }
  return line;
}
bool grid_shows(const std::string& text) {
  for (int row = 0; row < 30; ++row) {
    if (grid_row(row).find(text) != std::string::npos) return true;
  }
  return false;
}
// The colours of the run that starts with `text`.
std::pair<u32, u32> colours_of(const std::string& text) {
  for (const ovx::AuditRun& run : ovx::audit_runs()) {
    if (run.text.rfind(text, 0) == 0) return {run.foreground, run.background};
  }
  return {0, 0};
}

class OperatorMenu : public MachineFolder {
 protected:
  void SetUp() override {
    MachineFolder::SetUp();
    std::vector<u32> sram = machine_sram();
    write("Sramzv.bin", std::string_view(reinterpret_cast<const char*>(sram.data()), sram.size() * sizeof(u32)));
    std::vector<u8> eeprom = prepared_eeprom();
    write("EEprom.bin", std::string_view(reinterpret_cast<const char*>(eeprom.data()), eeprom.size()));
    prepare_folder();
    deck_at_rest();
    emu::warn_log_set_path((folder_ / "warn.txt").string());
    emu::warn_log_reset();
    base::set_log_sink([this](std::string_view t) {
      std::lock_guard lock(output_mutex_);
      output_ += t;
    });
    start();
  }
  void start() {
    emu::reserve_emulated_memory();
    std::string error;
    ASSERT_TRUE(emu::load_game_path(std::string(SAMPLE_DIR) + "/game.zip", &error)) << error;
    ASSERT_TRUE(machine::start({"zv5.ini", video_driver(), 10}, &error)) << error;
    started_ = true;
  }
  // Switched off and on again: the folder's images are what the machine wrote back.
  void restart() {
    machine::stop();
    started_ = false;
    start();
  }
  void TearDown() override {
    if (started_) machine::stop();
    base::set_log_sink({});
    MachineFolder::TearDown();
  }
  std::string output() {
    std::lock_guard lock(output_mutex_);
    return output_;
  }
  virtual std::vector<u32> machine_sram() { return prepared_sram(); }
  virtual const char* video_driver() { return "OPENGL"; }
  virtual void prepare_folder() {}
  // A press and release of a deck button, held until the menu has answered it (the key task polls
  // every 50 ms, and on a loaded machine a short press could fall between two polls), and let go
  // until the key task has seen it up.
  void press(u8 key) {
    // A screen still being drawn changes on its own: wait until it has stood still for a moment.
    std::string before = grid_state();
    for (int i = 0; i < 50; ++i) {
      gos::gos_sleepms(100);
      std::string now = grid_state();
      if (now == before) break;
      before = std::move(now);
    }
    EXPECT_TRUE(press_keys(key, [&] { return grid_state() != before; }))
        << "the menu did not answer the key " << int(key) << ", or the key task did not see it let go; the grid before:\n"
        << before;
  }
  static std::string grid_state() {
    std::string state;
    for (const ovx::AuditRun& run : ovx::audit_runs()) {
      state += std::to_string(run.row) + "," + std::to_string(run.column) + "," + std::to_string(run.foreground) + "," +
               std::to_string(run.background) + ":" + run.text + "\n";
    }
    return state;
  }
  // One game with the START button, to its end.
  void play_one_game() {
    const u32 games = control::acc_meter(control::M_GAMES_PLAYED);
    ASSERT_TRUE(press_keys(kStart, [&] { return control::acc_meter(control::M_GAMES_PLAYED) == games + 1; })) << output();
    ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  }
  void audit_key(bool on) { frontend::iom_set_input(kDoorGroup, kSwitchByte, on ? u8(0xFF & ~kAuditKeyBit) : 0xFF); }
  ::testing::AssertionResult shows(const std::string& text) {
    if (wait_until([&] { return grid_shows(text); }, std::chrono::milliseconds(kSettleMs))) return ::testing::AssertionSuccess();
    std::string grid;
    for (int row = 0; row < 30; ++row) grid += grid_row(row) + "\n";
    return ::testing::AssertionFailure() << "the grid does not show \"" << text << "\":\n" << grid << output();
  }

  // The item `text` highlighted, waited for: a press can be answered after the change press() took
  // for its answer.
  ::testing::AssertionResult highlighted(const std::string& text) {
    const std::pair<u32, u32> highlight{0xFF000000u, 0xFFFFFF77u};
    if (wait_until([&] { return colours_of(text) == highlight; }, std::chrono::milliseconds(kSettleMs))) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "\"" << text << "\" is not highlighted:\n" << grid_state();
  }

  // The game's screen in the frames of screen 1.
  static u32 rgb(const video::Frame& f, int x, int y) { return f.pixels[size_t(y) * size_t(f.width) + size_t(x)] & 0xFFFFFF; }
  static bool reels_show(const video::Frame& f) {
    if (f.width != 640 || f.height != 480) return false;
    for (int reel = 0; reel < 3; ++reel)
      for (int row = 0; row < 3; ++row) {
        const u32 c = rgb(f, kReelX[reel] + 6, kReelY + row * kSymbolH + 6);
        if (std::find(std::begin(kTile), std::end(kTile), c) == std::end(kTile)) return false;
      }
    return true;
  }
  // Pixels of the frame in none of the operator screens' colours (green
  // labels, white values, yellow items, the pale yellow highlight, grey, all on black).
  static size_t not_grid_colours(const video::Frame& f) {
    constexpr u32 kGrid[] = {0x000000, 0x00CC00, 0xFFFFFF, 0xFFFF33, 0xFFFF77, 0xBBBBBB};
    return size_t(std::count_if(f.pixels.begin(), f.pixels.end(), [&](u32 p) {
      return std::find(std::begin(kGrid), std::end(kGrid), p & 0xFFFFFF) == std::end(kGrid);
    }));
  }
  // A frame put after the one `since` names that satisfies `want`; the last frame when none came.
  static std::pair<bool, video::Frame> frame_where(u64 since, const std::function<bool(const video::Frame&)>& want) {
    video::Frame f;
    const bool ok = wait_until([&] {
      f = video::last_frame(0);
      return f.serial > since && want(f);
    }, std::chrono::milliseconds(kSettleMs));
    return {ok, f};
  }
  bool started_ = false;
  std::mutex output_mutex_;
  std::string output_;
};

TEST_F(OperatorMenu, AuditKeyOpensTheMenuItsMetersAndTheGamesOwnScreenThenPlayResumes) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  audit_key(true);
  // Each check waits for the last thing its screen draws: the menu task draws while the test reads.
  ASSERT_TRUE(shows("OPERATOR MODE MENU"));
  ASSERT_TRUE(shows("Audit Key     - Turn off to exit"));
  EXPECT_EQ(grid_row(6).substr(30, 24), "2 Accounting Information") << "entry highlights the second item";
  EXPECT_EQ(colours_of("2 Accounting Information"), std::make_pair(0xFF000000u, 0xFFFFFF77u));
  EXPECT_EQ(colours_of("1 Machine Identification"), std::make_pair(0xFFFFFF33u, 0xFF000000u));
  EXPECT_EQ(grid_row(24).substr(20, 41), "Start         - Press to select next item") << "the game's key text";
  EXPECT_EQ(grid_row(27).substr(20, 32), "Audit Key     - Turn off to exit");

  press(kCollect);  // into the accounting menu
  ASSERT_TRUE(shows("ACCOUNTING INFORMATION MENU"));
  press(kCollect);  // 2.1 Jurisdictional Meters
  ASSERT_TRUE(shows("JURISDICTIONAL METERS"));
  // The first of the three stored copies (the prepared image fills only the first bank).
  ASSERT_TRUE(shows("Credit:" + std::string(29, ' ') + "$10.00"));
  press(kButton3);  // back to the accounting menu
  ASSERT_TRUE(shows("ACCOUNTING INFORMATION MENU"));
  for (int i = 0; i < 6; ++i) press(kStart);  // 2.7 Game Statistics
  EXPECT_TRUE(highlighted("2.7 Game Statistics"));
  press(kCollect);
  // The game's own statistics menu (get_gss_menu) stands in for the machine's: its one item is the
  // game's own screen.
  ASSERT_TRUE(shows("SAMPLE GAME STATISTICS MENU"));
  EXPECT_FALSE(grid_shows("2.7.1 Game Type Specific Statistics")) << "the machine's own menu is not shown";
  EXPECT_TRUE(highlighted("2.7.1 Sample Game Statistics"));
  EXPECT_EQ(grid_row(26).substr(20, 48), "Button 3      - Press to return to previous menu") << "the game's prompt line";
  press(kCollect);
  ASSERT_TRUE(shows("Games Played:"));
  ASSERT_TRUE(shows("SAMPLE GAME STATISTICS"));
  ASSERT_TRUE(shows("Return to Player:             -         ")) << "no turnover yet: no return to show";
  EXPECT_EQ(grid_row(5).substr(5, 13), "Games Played:");
  EXPECT_EQ(grid_row(5).substr(35, 10), "0         ") << "the game's value callback, padded by the platform";
  EXPECT_EQ(grid_row(6).substr(35, 40), "       $0.00         $0.00         $0.00")
      << "omm_get_jmd_data as the game's callback: " << grid_row(6);
  EXPECT_EQ(grid_row(26).substr(20, 48), "Button 3      - Press to return to previous menu");
  press(kButton3);
  ASSERT_TRUE(shows("SAMPLE GAME STATISTICS MENU"));
  press(kButton3);
  ASSERT_TRUE(shows("ACCOUNTING INFORMATION MENU")) << "exit returns to the parent the game's menu gives";

  audit_key(false);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  EXPECT_FALSE(control::flt_is_active(28)) << "audit mode is over";
  EXPECT_TRUE(ovx::audit_runs().empty()) << "the menu's text has left the screen";
  ASSERT_EQ(control::acc_meter(control::M_GAMES_PLAYED), 0u);
  ASSERT_NO_FATAL_FAILURE(play_one_game());
  EXPECT_EQ(output().find("caused an exception"), std::string::npos) << output();
  EXPECT_EQ(output().find("is not available yet"), std::string::npos) << output();
}

// The audit key turned off in "3.1  Diagnostic Meters" after a visit to "3.5  Doors Log" ends
// audit mode at once, and the game has its screen back.
TEST_F(OperatorMenu, AuditKeyOffInTheDiagnosticMetersAfterTheDoorsLogEndsAuditMode) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  audit_key(true);
  ASSERT_TRUE(shows("OPERATOR MODE MENU"));
  press(kStart);
  press(kCollect);
  ASSERT_TRUE(shows("DIAGNOSTIC INFORMATION MENU"));
  for (int i = 0; i < 4; ++i) press(kStart);
  EXPECT_TRUE(highlighted("3.5  Doors Log"));
  press(kCollect);
  ASSERT_TRUE(shows("Doors Log"));
  press(kButton3);
  ASSERT_TRUE(shows("DIAGNOSTIC INFORMATION MENU"));
  for (int i = 0; i < 4; ++i) press(kGameRules);
  EXPECT_TRUE(highlighted("3.1  Diagnostic Meters"));
  press(kCollect);
  ASSERT_TRUE(shows("DIAGNOSTIC METERS"));
  audit_key(false);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output() << grid_state();
  EXPECT_FALSE(control::flt_is_active(28)) << "audit mode is over";
  EXPECT_TRUE(ovx::audit_runs().empty()) << grid_state();
}
bool help_open() { return control::help_scr_control(0) == 1; }
// The game's help pages have left the grid (the game clears their rows).
bool grid_empty() { return !grid_shows("GAME RULES") && !grid_shows("credit"); }

TEST_F(OperatorMenu, GameRulesButtonWalksTheGamesHelpPagesAndAnyOtherButtonClosesThem) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  ASSERT_EQ(control::help_page_count(), 3) << "the game's page count, read at start-up";
  const u32 games = control::acc_meter(control::M_GAMES_PLAYED);

  // Each press turns a page; the press after the last closes help and clears the game's pages.
  press(kGameRules);
  ASSERT_TRUE(shows("GAME RULES  (PAGE 1 OF 3)"));
  EXPECT_TRUE(help_open());
  press(kGameRules);
  ASSERT_TRUE(shows("GAME RULES  (PAGE 2 OF 3)"));
  ASSERT_TRUE(shows("Outcome 1 ........ 8 credits"));
  EXPECT_FALSE(grid_shows("PAGE 1 OF 3")) << "the game cleared the first page";
  press(kGameRules);
  ASSERT_TRUE(shows("GAME RULES  (PAGE 3 OF 3)"));
  press(kGameRules);
  EXPECT_TRUE(wait_until([] { return grid_empty() && !help_open(); }, std::chrono::milliseconds(kSettleMs)))
      << "help stays open after its last page: " << control::help_scr_control(0) << grid_state();

  // Open again: another button closes help and does not start a game.
  press(kGameRules);
  ASSERT_TRUE(shows("GAME RULES  (PAGE 1 OF 3)"));
  press(kStart);
  EXPECT_TRUE(wait_until([] { return grid_empty() && !help_open(); }, std::chrono::milliseconds(kSettleMs)));
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  EXPECT_EQ(control::acc_meter(control::M_GAMES_PLAYED), games) << "the press that closed help started a game";

  // With help closed the same button plays on as before.
  ASSERT_NO_FATAL_FAILURE(play_one_game());
  EXPECT_EQ(output().find("caused an exception"), std::string::npos) << output();
  EXPECT_EQ(output().find("panic"), std::string::npos) << output();
}

// Help open as a door opens: the lockup leaves the game's page up with the door's text on the
// message line, the GAME RULES button still turns the pages, and the end of the lockup closes help
// and gives the message line back, so the door's cleared text shows and play goes on.
TEST_F(OperatorMenu, HelpOpenAsALockupStartsTurnsDuringItAndClosesWithIt) {
  constexpr i32 kCashBoxDoorOpened = 5, kCashBoxDoorClosed = 6;
  auto printed = [this](const std::string& text) {
    return wait_until([&] { return output().find(text) != std::string::npos; }, std::chrono::milliseconds(kSettleMs));
  };
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  press(kGameRules);
  ASSERT_TRUE(shows("GAME RULES  (PAGE 1 OF 3)"));
  control::msg_send(control::msg_get_mmc_port(), control::DOOR_MTYPE, kCashBoxDoorOpened, 0);
  ASSERT_TRUE(wait_until([] { return control::mmc_get_state() == control::kLockup; }, std::chrono::milliseconds(kSettleMs)))
      << output();
  EXPECT_TRUE(printed("message line 3: Cash Box Door Open")) << "the door's text over help\n" << output();
  EXPECT_TRUE(help_open()) << "the lockup leaves help open";
  press(kGameRules);
  ASSERT_TRUE(shows("GAME RULES  (PAGE 2 OF 3)")) << "help turns its pages during the lockup";
  control::msg_send(control::msg_get_mmc_port(), control::DOOR_MTYPE, kCashBoxDoorClosed, 0);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  EXPECT_TRUE(wait_until([] { return grid_empty() && !help_open(); }, std::chrono::milliseconds(kSettleMs)))
      << "the end of the lockup closes help" << grid_state();
  EXPECT_TRUE(printed("message line 3: Cash Box Door Closed")) << output();
  play_one_game();
  EXPECT_EQ(output().find("panic"), std::string::npos) << output();
}

// The states the game was told, in order, as its SH-4 code logged them.
std::vector<int> told_states(const std::string& out) {
  std::vector<int> states;
  const std::string mark = "information display state ";
  for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
    states.push_back(std::atoi(out.c_str() + at + mark.size()));
  }
  return states;
}

// The INFO button opens the player information display over the sample game; its START and
// COLLECT buttons choose the items. The game hears every state change once, in order.
TEST_F(OperatorMenu, InformationButtonOpensThePlayerDisplayAndTracksASession) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  ASSERT_TRUE(control::pid_enabled()) << "the sample game supports the display and pid.ovx loaded\n" << output();
  const u32 credit = control::acc_meter(control::M_CREDIT);
  // A press and release, held until the game has been told `count` states in all.
  auto tap = [&](u8 key, size_t count) {
    EXPECT_TRUE(press_keys(key, [&] { return told_states(output()).size() >= count; })) << "key " << int(key) << "\n" << output();
  };
  tap(kButton3, 2);
  EXPECT_TRUE(control::pid_is_open());
  tap(kStart, 3);  // View Game Information: the game draws its first page
  ASSERT_TRUE(shows("GAME INFORMATION  (PAGE 1 OF 2)"));
  tap(kStart, 4);
  ASSERT_TRUE(shows("GAME INFORMATION  (PAGE 2 OF 2)"));
  tap(kStart, 5);  // past the last page: closed, the game's page cleared
  EXPECT_TRUE(wait_until([] { return !grid_shows("GAME INFORMATION"); }, std::chrono::milliseconds(kSettleMs)));
  EXPECT_FALSE(control::pid_is_open());

  tap(kButton3, 7);
  tap(kCollect, 8);  // Start Tracking Session
  EXPECT_NE(control::acc_meter(579 + 5), 0u) << "the session's start time";
  tap(kCollect, 9);  // any key leaves the started page
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  EXPECT_EQ(control::acc_meter(control::M_CREDIT), credit) << "the display's keys neither played nor collected";

  // One game, then the tracking page: the session's totals are the machine's own meter changes.
  const u32 wins = control::acc_meter(19);
  play_one_game();
  tap(kButton3, 11);
  tap(kCollect, 12);  // View Tracking information
  const std::string win = control::acc_meter(19) - wins >= 100
                              ? "Session Win or (Loss) = $" + std::to_string((control::acc_meter(19) - wins - 100) / 100)
                              : "Session Win or (Loss) = ($1";
  const std::string cash = "Cash In = $0.00   Credits Played = $1.00   Credits Won = $" +
                           std::to_string((control::acc_meter(19) - wins) / 100) + ".00*";
  EXPECT_EQ(screens::pid_tracking_lines().cash, cash);
  EXPECT_EQ(screens::pid_tracking_lines().win.rfind(win, 0), 0u) << screens::pid_tracking_lines().win;
  tap(kCollect, 13);  // Stop Tracking
  EXPECT_EQ(control::acc_meter(579 + 5), 0u) << "stop tracking ended the session";
  EXPECT_EQ(told_states(output()),
            (std::vector<int>{5025, 5026, 5030, 5031, 5037, 5025, 5026, 5028, 5037, 5025, 5026, 5029, 5037}));
  EXPECT_EQ(output().find("caused an exception"), std::string::npos) << output();
}

// "2.3 Replay of Previous Games" lists the game just played, replays it in replay mode (the game
// shows the same outcome again from its log) and changes no meter.
TEST_F(OperatorMenu, GameReplayReplaysTheLastGameAndChangesNoMeter) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  const u32 credit_before = control::acc_meter(control::M_CREDIT), turnover_before = control::acc_meter(control::M_TURNOVER);
  play_one_game();
  const std::string out = output();
  const size_t at = out.rfind("sample game: game ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string played = out.substr(at, out.find('\n', at) - at);
  auto meters = [] {
    std::vector<u32> m;
    for (i32 n : {0, 15, 16, 17, 18, 19, 20, 21, 28, 589}) m.push_back(control::acc_meter(n));
    return m;
  };
  const std::vector<u32> before = meters();

  audit_key(true);
  ASSERT_TRUE(shows("OPERATOR MODE MENU"));
  press(kCollect);
  ASSERT_TRUE(shows("ACCOUNTING INFORMATION MENU"));
  press(kStart);
  press(kStart);
  EXPECT_TRUE(highlighted("2.3 Replay of Previous Games"));
  press(kCollect);
  ASSERT_TRUE(shows("GAME REPLAY"));
  // The game's summary from the meters its log kept: credit before it, its bet and its win.
  const u32 value = std::max<u32>(control::acc_get_base_credit_value(), 1);
  const u32 bet = control::acc_meter(control::M_TURNOVER) - turnover_before;
  const u32 win = control::acc_meter(control::M_CREDIT) + bet - credit_before;
  ASSERT_TRUE(shows(screens::format("%9u %9u %9u", credit_before / value, bet / value, win / value)));
  EXPECT_EQ(grid_row(7).substr(7, 4), "Last");
  EXPECT_EQ(colours_of("Last"), std::make_pair(0xFF000000u, 0xFFFFFF77u)) << "the newest game is selected";
  press(kCollect);  // the options, "REPLAY GAME" first for a complete game
  EXPECT_TRUE(highlighted("REPLAY GAME"));
  press(kCollect);  // replay
  ASSERT_TRUE(wait_until([&] { return output().find(played, at + 1) != std::string::npos; },
                         std::chrono::milliseconds(kSettleMs)))
      << "the replay shows the same game: " << played << "\n" << output();
  EXPECT_TRUE(frame_where(video::last_frame(0).serial, reels_show).first) << "the replay is played on the game's screen";
  // The message line says which game replays, in the game's own words for it (the newest game
  // has no ordinal).
  EXPECT_TRUE(wait_until([&] { return output().find("message line 2:  Last Game Played - Replay\n") != std::string::npos; },
                         std::chrono::milliseconds(kSettleMs)))
      << output();
  // The closing text in a text window of its own, in the display's font for its key symbol.
  EXPECT_TRUE(wait_until([] { return screens::rpl_closing_window_text() == "Press \xAA key for information or any other key to return to menu"; },
                         std::chrono::milliseconds(kSettleMs)))
      << screens::rpl_closing_window_text();
  EXPECT_FALSE(grid_shows("any other key to return to menu")) << "not in the grid";
  press(kStart);
  EXPECT_EQ(screens::rpl_closing_window_text(), "") << "the key closes the window";
  ASSERT_TRUE(shows("Game Summary"));
  EXPECT_TRUE(frame_where(video::last_frame(0).serial, [](const video::Frame& f) {
    return f.width == 640 && rgb(f, kReelX[0] + 6, kReelY + 6) == 0 && rgb(f, 620, 475) == 0;
  }).first) << "the menu back on black after the replay";
  EXPECT_EQ(meters(), before) << "replaying changed a meter";

  audit_key(false);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  EXPECT_EQ(meters(), before);
  EXPECT_TRUE(control::pid_enabled()) << "the game is back in normal play after the replay";
  EXPECT_EQ(output().find("caused an exception"), std::string::npos) << output();
}

// A machine without credit, as the operator sets it up.
class OperatorSetup : public OperatorMenu {
 protected:
  std::vector<u32> machine_sram() override { return control::prepared_static_ram(0, control::rng_record{12345, 10, 7}); }
  // The simulated coin acceptor chosen and allowed by the device list.
  void prepare_folder() override {
    write("zv5.cfg", "COIN_ACCEPTOR[02,02\n");
    control::machine_options options = control::default_machine_options();
    options.coin_driver = 1;
    const std::vector<u8> eeprom = control::prepared_eeprom(options);
    write("EEprom.bin", std::string_view(reinterpret_cast<const char*>(eeprom.data()), eeprom.size()));
  }
  // The logic door, as the door device reads it on its next pass.
  void logic_door(bool open) {
    frontend::iom_set_input(kDoorGroup, kDoorByte, u8(kDoorsAtRest | (open ? 1 : 0)));
    ASSERT_TRUE(wait_until([&] { return (gos::gos_control(gos::DEV_DSD, 6, 0, 0) & 1) == (open ? 1 : 0); },
                           std::chrono::milliseconds(kSettleMs)));
  }
  // The audit key turned on, and the deck's buttons down to "5 Operator Setup/Selections".
  void open_setup_menu() {
    audit_key(true);
    ASSERT_TRUE(shows("OPERATOR MODE MENU"));
    for (int i = 0; i < 3; ++i) press(kStart);
    press(kCollect);
    ASSERT_TRUE(shows("OPERATOR SETUP/SELECTIONS MENU"));
  }
};

// "5.3 Real Time Clock Setup" opened from the operator menu with the audit key.
class ClockSetup : public OperatorSetup {
 protected:
  void open_clock_screen() {
    ASSERT_NO_FATAL_FAILURE(open_setup_menu());
    press(kStart);
    press(kStart);
    ASSERT_TRUE(highlighted("5.3 Real Time Clock Setup"));
    press(kCollect);
    ASSERT_TRUE(shows("SAVE REAL TIME CLOCK SETUP"));
    ASSERT_TRUE(shows("- Press to choose next item"));
  }
  void leave_audit_mode() {
    audit_key(false);
    ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  }
  // The time the clock screen shows (its fields at column 35), in the computer's time zone.
  static i64 shown_time() {
    static const char* const kMonths[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                          "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
    auto field = [](int row) { return std::atoi(grid_row(row).substr(35, 4).c_str()); };
    std::tm tm{};
    tm.tm_sec = field(4);
    tm.tm_min = field(5);
    tm.tm_hour = field(6);
    tm.tm_mday = field(8);
    const std::string month = grid_row(9).substr(35, 10);
    tm.tm_mon = -1;
    for (int m = 0; m < 12; ++m) {
      if (month.rfind(kMonths[m], 0) == 0 && month[std::strlen(kMonths[m])] == ' ') tm.tm_mon = m;
    }
    tm.tm_year = field(10) - 1900;
    tm.tm_isdst = -1;
    return tm.tm_mon < 0 ? -1 : i64(std::mktime(&tm));
  }
  static std::string shown_year() { return grid_row(10).substr(35, 4); }
};

// The machine folder that tools/zv5machine writes, as the run script makes it.
class ToolClockSetup : public ClockSetup {
 protected:
  void prepare_folder() override {
    tool_ran_ = i64(std::time(nullptr));
    const std::string command = std::string(ZV5MACHINE_PATH) + " " + folder_.string() + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  i64 tool_ran_ = 0;
};

// A fresh machine folder keeps the computer's time at every start: in the clock screen, and in
// meter 77's time of the last periodic reset (the memory reset the tool's setup made).
TEST_F(ToolClockSetup, AFreshMachineFolderReadsTheComputersDateAtEveryStart) {
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start ? "second start" : "first start");
    if (start) ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
    const i64 reset = control::acc_meter(77);
    EXPECT_GE(reset, tool_ran_ - 60) << "meter 77";
    EXPECT_LE(reset, i64(std::time(nullptr)) + 60) << "meter 77";
    ASSERT_NO_FATAL_FAILURE(open_clock_screen());
    EXPECT_NEAR(double(shown_time()), double(std::time(nullptr)), 60) << grid_state();
    ASSERT_NO_FATAL_FAILURE(leave_audit_mode());
  }
}

// The operator sets the clock's year in the clock screen with the security cage open; switched off
// and on again, the machine's clock still reads that year.
class ClockSetupYears : public ClockSetup, public ::testing::WithParamInterface<int> {};

TEST_P(ClockSetupYears, AYearSetInTheClockScreenIsStillSetAfterARestart) {
  constexpr u8 kPrevious = kGameRules;  // the sample game's fourth menu key
  const int year = GetParam();
  const std::string wanted = std::to_string(year);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  ASSERT_NO_FATAL_FAILURE(open_clock_screen());
  for (int i = 0; i < 5; ++i) press(kStart);  // to YEAR
  ASSERT_TRUE(highlighted("YEAR   :"));
  press(kCollect);  // edit
  // The shorter way round the offered years, 1994 to 2093.
  const int now = std::stoi(shown_year());
  const int up = (year - now + 100) % 100;
  for (int i = 0; i < std::min(up, 100 - up); ++i) press(up <= 50 ? kStart : kPrevious);
  ASSERT_EQ(shown_year(), wanted) << grid_state();
  press(kCollect);  // back to the items
  press(kStart);
  ASSERT_TRUE(highlighted("SAVE REAL TIME CLOCK SETUP"));
  ASSERT_NO_FATAL_FAILURE(logic_door(true));
  const i64 set = shown_time();
  press(kCollect);
  ASSERT_TRUE(shows("NEW REAL TIME CLOCK SETUP SAVED"));
  ASSERT_NO_FATAL_FAILURE(logic_door(false));
  ASSERT_NO_FATAL_FAILURE(leave_audit_mode());

  ASSERT_NO_FATAL_FAILURE(restart());
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  const i64 clock = platform::gos_clock_seconds();
  EXPECT_GE(clock, set);
  EXPECT_LT(clock, set + 600) << "the machine's clock runs on from the time set";
  ASSERT_NO_FATAL_FAILURE(open_clock_screen());
  EXPECT_EQ(shown_year(), wanted) << grid_state();
  ASSERT_NO_FATAL_FAILURE(leave_audit_mode());
}

INSTANTIATE_TEST_SUITE_P(Years, ClockSetupYears, ::testing::Values(2040, 2093));

// The operator changes the denomination in "5.1 Machine Options" through the deck's buttons (the
// game's table read by its SH-4 code), saves it with the security cage open, and after audit mode
// a coin is worth the new token value.
TEST_F(OperatorSetup, ANewTokenValueSavedInTheMenuIsWhatACoinCredits) {
  constexpr u8 kPrevious = kGameRules;  // the sample game's fourth menu key
  constexpr u32 kNewToken = 50;
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  const u32 old_token = control::acc_get_cents_per_token();
  ASSERT_NE(old_token, kNewToken);
  ASSERT_NO_FATAL_FAILURE(open_setup_menu());
  press(kCollect);  // 5.1 Machine Options
  ASSERT_TRUE(shows("(The security cage must be opened to complete the change)"));
  ASSERT_TRUE(shows("TOKEN VALUE"));
  for (int i = 0; i < 3; ++i) press(kStart);  // to TOKEN VALUE
  EXPECT_TRUE(highlighted("TOKEN VALUE"));
  press(kCollect);  // edit
  ASSERT_TRUE(shows("- Press to increment value"));
  // The game's denominations: 0.01 0.02 0.05 0.10 0.20 0.50 ...; the stored token is the first.
  for (int i = 0; i < 5; ++i) press(kStart);
  ASSERT_TRUE(shows(screens::dollar_string(kNewToken, 0))) << "the token value the game's table gives";
  press(kCollect);  // back to the items
  for (int i = 0; i < 4; ++i) press(kPrevious);  // BASE, TOKEN... wrapping back to SAVE MACHINE OPTIONS
  EXPECT_TRUE(highlighted("SAVE MACHINE OPTIONS"));

  press(kCollect);  // the cage is closed: refused
  ASSERT_TRUE(shows("MUST OPEN SECURITY CAGE TO CHANGE MACHINE OPTIONS"));
  EXPECT_EQ(control::acc_get_cents_per_token(), old_token);
  logic_door(true);
  press(kCollect);
  ASSERT_TRUE(shows("NEW MACHINE OPTIONS SAVED"));
  EXPECT_EQ(control::acc_get_cents_per_token(), kNewToken);
  logic_door(false);
  press(kButton3);
  ASSERT_TRUE(shows("OPERATOR SETUP/SELECTIONS MENU"));
  audit_key(false);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  EXPECT_FALSE(control::flt_is_active(28)) << "audit mode is over";

  frontend::iom_set_coin_key(true);
  ASSERT_TRUE(wait_until([] { return control::acc_meter(control::M_CREDIT) > 0; }, std::chrono::milliseconds(kSettleMs)))
      << output();
  frontend::iom_set_coin_key(false);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  const u32 credit = control::acc_meter(control::M_CREDIT);
  EXPECT_EQ(credit % kNewToken, 0u) << "every coin is worth the new token value";
  EXPECT_GE(credit, kNewToken);
  EXPECT_EQ(control::acc_meter(control::M_CASH_IN), credit);
  EXPECT_EQ(control::acc_self_audit(), 1);

  // The options survive a restart.
  machine::stop();
  started_ = false;
  std::string error;
  emu::reserve_emulated_memory();
  ASSERT_TRUE(emu::load_game_path(std::string(SAMPLE_DIR) + "/game.zip", &error)) << error;
  ASSERT_TRUE(machine::start({"zv5.ini", "OPENGL", 10}, &error)) << error;
  started_ = true;
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  EXPECT_EQ(control::acc_get_cents_per_token(), kNewToken);
  EXPECT_EQ(control::acc_meter(control::M_CREDIT), credit);
}

// The machine without credit with the simulated coin acceptor and the touch screen that the game
// window's mouse stands for.
class TouchSetup : public OperatorSetup {
 protected:
  void prepare_folder() override {
    write("zv5.cfg", "COIN_ACCEPTOR[02,02\nTOUCH_SCREEN[02,02\n");
    control::machine_options options = control::default_machine_options();
    options.coin_driver = 1;
    options.touch_driver = 1;
    const std::vector<u8> eeprom = control::prepared_eeprom(options);
    write("EEprom.bin", std::string_view(reinterpret_cast<const char*>(eeprom.data()), eeprom.size()));
  }
  // A click of the game window's mouse at (x, y) of its 640 x 480 client area.
  static void click(int x, int y) {
    video::send_touch(0, x, y, 640, 480);
    video::send_touch(1, x, y, 640, 480);
  }
};

// The test menu's screens on the whole machine, from the deck: with the main door open and no
// credit the operator starts the factory test and stops it with the stop key, then calibrates the
// touch screen by clicking the game window where its red squares are.
class TestMenu : public TouchSetup {
 protected:
  void main_door(bool open) {
    deck_.set_checked(frontend::deck_row(kMainDoorBox), open);
    deck_.poll();
    ASSERT_TRUE(wait_until([&] { return control::flt_is_active(2) == open; }, std::chrono::milliseconds(kSettleMs))) << output();
  }
  static constexpr int kMainDoorBox = 1014;
  // Made before the machine starts: the deck zeroes the matrices when it is made.
  frontend::Deck deck_;
};

TEST_F(TestMenu, TheFactoryTestAndTheTouchCalibrationRunFromTheMenuThroughTheDeck) {
  constexpr u8 kPrevious = kGameRules, kExit = kButton3;
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  main_door(true);
  audit_key(true);
  ASSERT_TRUE(shows("OPERATOR MODE MENU"));
  for (int i = 0; i < 2; ++i) press(kStart);
  press(kCollect);
  ASSERT_TRUE(shows("TEST/DIAGNOSTICS MODE MENU"));
  for (int i = 0; i < 6; ++i) press(kStart);
  EXPECT_TRUE(highlighted("4.7  Factory Test"));
  press(kCollect);
  ASSERT_TRUE(shows("TEST MODE - FACTORY TEST"));
  ASSERT_TRUE(shows("Coin Entry Diverter Test"));
  press(kStart);
  ASSERT_TRUE(shows("- Press to stop Factory Test"));
  // The stop key while it runs (the screen redraws as it goes: held until it answers).
  frontend::iom_set_input(kKeysGroup, kKeysByte, kPrevious);
  ASSERT_TRUE(shows("***    TEST STOPPED BY OPERATOR    ***"));
  ASSERT_TRUE(release_keys());
  ASSERT_TRUE(shows("- Press to continue Factory Test"));
  press(kExit);
  ASSERT_TRUE(shows("TEST/DIAGNOSTICS MODE MENU"));

  for (int i = 0; i < 2; ++i) press(kPrevious);  // 4.5 Monitor Test
  press(kCollect);
  ASSERT_TRUE(shows("TEST MODE - VIDEO MONITOR TESTS MENU"));
  press(kPrevious);  // from the first test back round to 4.5.14
  EXPECT_TRUE(highlighted("4.5.14 Touch Screen"));
  press(kCollect);
  ASSERT_TRUE(shows("CALIBRATE TOUCH SCREEN"));
  const u32 calibrations = control::acc_meter(610);
  press(kCollect);  // Calibrate
  ASSERT_TRUE(shows("Please touch the middle of the red square"));
  click(90, 410);  // near the lower-left square's middle (80, 420)
  ASSERT_TRUE(shows("Good! Now touch the middle of the red square"));
  click(570, 50);  // near the upper-right one's (560, 60)
  ASSERT_TRUE(shows("Calibration successfully completed...Thank You"));
  ASSERT_TRUE(wait_until([&] { return control::acc_meter(610) == calibrations + 1; }, std::chrono::milliseconds(kSettleMs)));

  audit_key(false);
  main_door(false);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  EXPECT_FALSE(control::flt_is_active(28)) << "audit mode is over";
  EXPECT_EQ(output().find("caused an exception"), std::string::npos) << output();
}

// The operator's machine with a coin acceptor and no hopper: the attendant's jackpot key is the
// deck's key switch.
class NoHopperMachine : public OperatorSetup {
 protected:
  static constexpr int kJackpotKeySwitch = 1011;
  // A turn of the jackpot key, on and back: held until the key driver has reported it (`seen`).
  void turn_jackpot_key(const std::function<bool()>& seen) {
    deck_.set_checked(frontend::deck_row(kJackpotKeySwitch), true);
    deck_.poll();
    EXPECT_TRUE(wait_until(seen, std::chrono::milliseconds(kSettleMs))) << output();
    deck_.set_checked(frontend::deck_row(kJackpotKeySwitch), false);
    deck_.poll();
    // The key task has read the switches since, so the next turn is a turn of its own.
    const u32 scans = frontend::iom_key_scans();
    EXPECT_TRUE(wait_until([&] { return frontend::iom_key_scans() >= scans + 2; }, std::chrono::milliseconds(kSettleMs)));
  }
  // Coins from the deck's coin button until there is credit; the credit.
  u32 insert_coins() {
    frontend::iom_set_coin_key(true);
    EXPECT_TRUE(wait_until([] { return control::acc_meter(control::M_CREDIT) > 0; }, std::chrono::milliseconds(kSettleMs)))
        << output();
    frontend::iom_set_coin_key(false);
    EXPECT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
    return control::acc_meter(control::M_CREDIT);
  }
  // Made before the machine starts: the deck zeroes the matrices when it is made.
  frontend::Deck deck_;
};

// The deck's Collect on a machine without a hopper (its device list names none, its options the
// default hopper collect): the credit is paid by hand, the attendant's key books it, and no hopper
// fault comes.
TEST_F(NoHopperMachine, CollectIsAHandPayThatTheAttendantsKeyBooks) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  ASSERT_EQ(control::acc_get_collect_type(), 0u) << "the default: hopper collect";
  const u32 credit = insert_coins();
  ASSERT_GT(credit, 0u);
  // The key is on the monitor's port once the key task has reported it.
  ASSERT_TRUE(press_keys(kCollect, [] { return true; })) << output();
  // The attendant's key: the cancel-credit lockup, then its reset pays it.
  turn_jackpot_key([] { return control::flt_is_active(1); });
  turn_jackpot_key([] { return !control::flt_is_active(1); });
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  EXPECT_EQ(control::acc_meter(control::M_CREDIT), 0u) << output();
  EXPECT_EQ(control::acc_meter(control::M_CANCELLED_CREDITS), credit);
  EXPECT_EQ(control::acc_meter(89), 0u) << "no hopper-empty fault";
  EXPECT_FALSE(control::flt_is_active(control::kAnyFault));
  EXPECT_EQ(control::acc_self_audit(), 1);
}

// The operator chooses the printer in "DEVICE DRIVER OPTIONS" (a device list that allows the
// printer and no hopper) and saves: the machine pays by ticket, and the deck's Collect prints the
// ticket into the machine folder's printer.txt and books the credit out.
class PrinterMachine : public NoHopperMachine {
 protected:
  void prepare_folder() override {
    write("zv5.cfg",
          "COIN_ACCEPTOR[02,02\nBILL_ACCEPTOR[01,01\nPRINTER[01,03\nTOUCH_SCREEN[01,01\nALPHANUMERIC_DISPLAY[01,01\n"
          "HOPPER[01,01\n");
    control::machine_options options = control::default_machine_options();
    options.coin_driver = 1;
    const std::vector<u8> eeprom = control::prepared_eeprom(options);
    write("EEprom.bin", std::string_view(reinterpret_cast<const char*>(eeprom.data()), eeprom.size()));
  }
  std::string printed() const {
    std::ifstream in(folder_ / "printer.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(PrinterMachine, ATicketCollectOnThePrinterChosenInTheMenuPrintsTheTicketAndBooksTheCredit) {
  constexpr u8 kPrevious = kGameRules, kExit = kButton3;
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  ASSERT_NO_FATAL_FAILURE(open_setup_menu());
  press(kCollect);  // 5.1 Machine Options
  ASSERT_TRUE(shows("DEVICE DRIVER OPTIONS"));
  for (int i = 0; i < 2; ++i) press(kPrevious);  // wrapping back past SAVE MACHINE OPTIONS
  EXPECT_TRUE(highlighted("DEVICE DRIVER OPTIONS"));
  press(kCollect);
  ASSERT_TRUE(shows("DEVICE TYPE"));
  for (int i = 0; i < 3; ++i) press(kStart);  // coin entry, hopper, communications, printer
  press(kCollect);  // the next make the device list allows
  ASSERT_TRUE(shows("Westrex"));
  press(kExit);
  ASSERT_TRUE(shows("SAVE MACHINE OPTIONS"));
  press(kStart);
  EXPECT_TRUE(highlighted("SAVE MACHINE OPTIONS"));
  logic_door(true);
  press(kCollect);
  ASSERT_TRUE(shows("NEW MACHINE OPTIONS SAVED"));
  logic_door(false);
  press(kExit);
  ASSERT_TRUE(shows("OPERATOR SETUP/SELECTIONS MENU"));
  audit_key(false);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  ASSERT_EQ(control::acc_get_collect_type(), 1u) << "a printer alone: tickets";
  EXPECT_EQ(gos::gos_device_row(gos::DEV_PRINTER).kind, 1) << "Westrex installed";

  const u32 credit = insert_coins();
  ASSERT_GT(credit, 0u);
  const u32 cancelled = control::acc_meter(control::M_CANCELLED_CREDITS);
  ASSERT_TRUE(press_keys(kCollect, [] { return control::acc_meter(control::M_CREDIT) == 0; })) << output();
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << "the ticket collect ended\n" << output();
  EXPECT_EQ(control::acc_meter(control::M_CANCELLED_CREDITS) - cancelled, credit);
  EXPECT_FALSE(control::flt_is_active(control::kAnyFault));
  const std::string tickets = printed();
  EXPECT_NE(tickets.find("CASHOUT TICKET"), std::string::npos) << tickets;
  char amount[48];
  std::snprintf(amount, sizeof amount, "Amount: %u.%02u\n", credit / 100, credit % 100);
  EXPECT_NE(tickets.find(amount), std::string::npos) << tickets;
  EXPECT_EQ(control::acc_self_audit(), 1);
}

// "6 Power Save Mode": the audit key turned off puts the machine in power save, its screen goes
// black and the deck says so; turned on again, the screen and the menu come back.
TEST_F(OperatorSetup, PowerSaveDarkensTheScreenUntilTheAuditKeyTurnsOnAgain) {
  auto lit = [] {
    const video::Frame f = video::last_frame(0);
    return f.serial != 0 && std::any_of(f.pixels.begin(), f.pixels.end(), [](u32 p) { return p != video::kDarkPixel; });
  };
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  audit_key(true);
  ASSERT_TRUE(shows("OPERATOR MODE MENU"));
  for (int i = 0; i < 4; ++i) press(kStart);
  EXPECT_TRUE(highlighted("6 Power Save Mode"));
  press(kCollect);
  ASSERT_TRUE(shows("- Turn off to START Power Save Mode"));
  ASSERT_TRUE(wait_until(lit, std::chrono::milliseconds(kSettleMs))) << "the screen shows the menu";
  EXPECT_EQ(frontend::Deck::power_text(), "");

  audit_key(false);
  ASSERT_TRUE(wait_until([] { return frontend::iom_power_save(); }, std::chrono::milliseconds(kSettleMs))) << output();
  EXPECT_FALSE(lit()) << "every pixel of the screen is dark";
  EXPECT_NE(frontend::Deck::power_text().find("Power save"), std::string::npos);
  EXPECT_TRUE(control::flt_is_active(28)) << "still in audit mode underneath";

  audit_key(true);
  ASSERT_TRUE(wait_until([] { return !frontend::iom_power_save(); }, std::chrono::milliseconds(kSettleMs))) << output();
  ASSERT_TRUE(shows("OPERATOR MODE MENU"));
  EXPECT_TRUE(wait_until(lit, std::chrono::milliseconds(kSettleMs))) << "the screen is back";
  EXPECT_EQ(frontend::Deck::power_text(), "");
  audit_key(false);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  EXPECT_FALSE(control::flt_is_active(28)) << "audit mode is over";
  EXPECT_FALSE(control::flt_is_active(27)) << "so is the power save";
}

// "5.4 Sound System Setup": the volume steps and is kept in its meter, its bar is drawn over the
// screen, and the sample game's tune plays from the browser until a key stops it.
TEST_F(OperatorSetup, SoundSetupStepsTheVolumeAndPlaysTheGamesTune) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  ASSERT_NO_FATAL_FAILURE(open_setup_menu());
  for (int i = 0; i < 3; ++i) press(kStart);
  press(kCollect);  // 5.4 Sound System Setup
  ASSERT_TRUE(shows("SOUND SYSTEM SETUP"));
  ASSERT_TRUE(shows("- Press to play machine tunes"));
  EXPECT_FALSE(grid_shows("instruments")) << "the game's sequencer sounds leave the instruments out";
  // The meter as the screen takes it (4 to 10), one step louder; the grid does not change.
  const u32 want = std::min<u32>(std::clamp<u32>(control::acc_meter(control::M_SOUND_VOLUME), 4, 10) + 1, 10);
  ASSERT_TRUE(press_keys(kStart, [&] { return control::acc_meter(control::M_SOUND_VOLUME) == want; }))
      << control::acc_meter(control::M_SOUND_VOLUME);
  const u32 now = control::acc_meter(control::M_SOUND_VOLUME);
  // The bar: red up to 30 pixels a step, black after it.
  auto bar = [now] {
    const video::Frame f = video::last_frame(0);
    if (f.serial == 0 || f.width < 480 || f.height < 210) return false;
    auto at = [&](int x, int y) { return f.pixels[size_t(y) * size_t(f.width) + size_t(x)]; };
    return at(171, 190) == 0xFFCC0000u && at(int(now) * 30 + 170, 190) == 0xFFCC0000u &&
           (now == 10 || at(int(now) * 30 + 175, 190) == 0xFF000000u) && at(165, 190) == 0xFFFFFFFFu;
  };
  EXPECT_TRUE(wait_until(bar, std::chrono::milliseconds(kSettleMs))) << "the volume bar of " << now;

  press(kCollect);  // the tunes
  ASSERT_TRUE(shows("   Tunes   "));
  ASSERT_TRUE(shows("  1 of 1.  SND_CHIME (0.65s)"));
  const i32 scenes = ovx::scenes_in_use();
  EXPECT_TRUE(press_keys(kCollect, [&] { return ovx::scenes_in_use() == scenes + 1; })) << "the tune's scene";  // play it
  press(kButton3);  // any key stops it first; this one also leaves
  ASSERT_TRUE(shows("SOUND SYSTEM SETUP"));
  EXPECT_TRUE(wait_until([&] { return ovx::scenes_in_use() == scenes; }, std::chrono::milliseconds(kSettleMs)))
      << "the tune's scene is gone";
  press(kButton3);
  ASSERT_TRUE(shows("OPERATOR SETUP/SELECTIONS MENU"));
  audit_key(false);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  EXPECT_EQ(control::acc_meter(control::M_SOUND_VOLUME), now) << "setup keeps the new volume";
  EXPECT_EQ(ovx::_setsoundvolume(i32(now)), i32(now)) << "and the sound level follows it";
}

// "HOUSE NUMBER:" in "5.1 Machine Options" with the on-screen keyboard open over it, and what is
// typed there saved with the security cage open and read back from the stored options.
class HouseNumber : public TouchSetup {
 protected:
  void open_keyboard() {
    ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
    ASSERT_NO_FATAL_FAILURE(open_setup_menu());
    press(kCollect);  // 5.1 Machine Options
    ASSERT_TRUE(shows("HOUSE NUMBER:"));
    for (int i = 0; i < 7; ++i) press(kStart);
    EXPECT_TRUE(highlighted("HOUSE NUMBER:"));
    const i32 scenes = ovx::scenes_in_use();
    ASSERT_TRUE(press_keys(kCollect, [] { return screens::kbd_is_open(); })) << output();
    EXPECT_GT(ovx::scenes_in_use(), scenes) << "the keyboard's pictures are shown";
    // The panel's own colour below its keys, where the game's audit grid was.
    EXPECT_TRUE(wait_until([] {
      const video::Frame f = video::last_frame(0);
      return f.serial != 0 && f.width >= 640 && f.pixels[410 * size_t(f.width) + 300] == 0xFF282C38u;
    }, std::chrono::milliseconds(kSettleMs))) << "the keyboard panel on the screen";
  }
  // The keyboard closed with `typed` in the value column, saved and read back.
  void expect_saved(const std::string& typed) {
    ASSERT_TRUE(shows("\"" + typed + "\"")) << "the typed text in the value column";
    for (int i = 0; i < 8; ++i) press(kGameRules);  // back around to SAVE MACHINE OPTIONS
    logic_door(true);
    press(kCollect);
    ASSERT_TRUE(shows("NEW MACHINE OPTIONS SAVED"));
    control::machine_options stored{};
    ASSERT_EQ(control::acc_read_machine_options(&stored), 1);
    EXPECT_EQ(std::string(stored.house_number), typed);
    logic_door(false);
    audit_key(false);
    ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  }
};

// Typed by the deck's buttons: the fifth moves the keyboard's highlight right, the game's next key
// down a row, its select presses the highlighted key and its exit closes the keyboard.
TEST_F(HouseNumber, TypedByTheDecksButtonsIsSaved) {
  constexpr u8 kRight = 0x08;
  ASSERT_NO_FATAL_FAILURE(open_keyboard());
  ASSERT_TRUE(press_keys(kRight, [] { return screens::kbd_highlight() == 1; }));
  ASSERT_TRUE(press_keys(kCollect, [] { return screens::kbd_text() == "1"; }));
  ASSERT_TRUE(press_keys(kStart, [] { return screens::kbd_highlight() == 15; }));  // down a row: q
  ASSERT_TRUE(press_keys(kCollect, [] { return screens::kbd_text() == "1q"; }));
  ASSERT_TRUE(press_keys(kButton3, [] { return !screens::kbd_is_open(); }));  // closes it
  expect_saved("1q        ");
}

// Typed by touches: clicks of the game window on the keyboard's keys (the game's keyboard scene lays
// a touch area with each key's code over the key) type, caps lock shifts, Enter closes. The
// highlighted key, under its glow, takes a touch like any other.
TEST_F(HouseNumber, TypedByTouchesOnItsKeysIsSaved) {
  struct Touch {
    int x, y;  // the key's middle in the game window
    const char* text;
    bool open;
  } touches[] = {
      {35, 238, "`", true},       // the highlighted key
      {327, 238, "`7", true},
      {105, 325, "`7a", true},
      {47, 325, "`7a", true},     // caps lock
      {105, 325, "`7aA", true},
      {243, 238, "`7aA%%", true},  // with caps lock 5 types its percent sign twice
      {39, 281, "", true},        // Esc clears
      {47, 325, "", true},        // caps lock off
      {373, 371, "m", true},
      {591, 325, "", false},      // Enter closes
  };
  ASSERT_NO_FATAL_FAILURE(open_keyboard());
  for (const Touch& t : touches) {
    click(t.x, t.y);
    EXPECT_TRUE(wait_until([&] { return screens::kbd_text() == t.text && screens::kbd_is_open() == t.open; },
                           std::chrono::milliseconds(kSettleMs)))
        << "after the touch at (" << t.x << ", " << t.y << "): \"" << screens::kbd_text() << "\"\n" << output();
  }
  expect_saved("m         ");
}

// A machine folder without its memory images: the blank EEPROM gets the default options at start,
// and the machine comes up playable through them, with the defaults' credit.
class BlankMachine : public OperatorMenu {
 protected:
  void prepare_folder() override {
    std::filesystem::remove(folder_ / "EEprom.bin");
    std::filesystem::remove(folder_ / "Sramzv.bin");
  }
};

TEST_F(BlankMachine, StartsPlayableWithTheDefaultOptions) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  control::machine_options stored{};
  ASSERT_EQ(control::acc_read_machine_options(&stored), 1) << "a valid record was written";
  const control::machine_options want = screens::opt::default_record();
  EXPECT_EQ(std::memcmp(&stored, &want, sizeof stored), 0);
  struct Field {
    const char* name;
    i32 got, expected;
  } fields[] = {
      {"token index: the last of the game's table", stored.token_index, 7},
      {"base index: the first that divides it", stored.base_credit_index, 0},
      {"cents per token", stored.cents_per_token, 200},
      {"button panel", stored.button_panel[0], 1},
      {"coin entry driver", stored.coin_driver, 1},
      {"touch screen driver", stored.touch_driver, 1},
      {"hopper driver", stored.hopper_driver, 0},
      {"CCCE", stored.ccce, 1},
      {"collect type: hand pay", stored.collect_type, 3},
      {"gamble", stored.double_up, 1},
      {"language", stored.language_code, -1},
  };
  for (const Field& f : fields) EXPECT_EQ(f.got, f.expected) << f.name;
  EXPECT_EQ(control::acc_meter(control::M_CREDIT), 100000u);
  EXPECT_EQ(control::acc_meter(control::M_MONEY_IN), 100000u);
  EXPECT_EQ(control::acc_get_option_error(), 0u);
  EXPECT_FALSE(control::flt_is_active(28)) << "not in audit mode";

  play_one_game();
  EXPECT_EQ(control::acc_self_audit(), 1);
  EXPECT_EQ(output().find("panic"), std::string::npos) << output();
}

// The game's screen under the machine's screens, on the host's software driver: the pages the game
// draws in the audit text grid leave the reels showing when they close, and the operator menu
// stands on a black screen, the game's picture, title and credit texts hidden, until the audit
// key, turned off on the deck, brings the game back.
class GameScreen : public OperatorMenu {
 protected:
  const char* video_driver() override { return "SOFTWARE"; }
  void audit_key_on_deck(bool on) {
    deck_.set_checked(frontend::deck_row(kAuditKeyBox), on);
    deck_.poll();
  }
  static constexpr int kAuditKeyBox = 1010;
  // Made before the machine starts: the deck zeroes the matrices when it is made.
  frontend::Deck deck_;
};

TEST_F(GameScreen, TheReelsShowAgainAfterTheHelpAndInformationPagesClose) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  ASSERT_TRUE(frame_where(0, reels_show).first) << "the reels before any page\n" << output();
  auto tap_pid = [&](u8 key, size_t count) {
    EXPECT_TRUE(press_keys(key, [&] { return told_states(output()).size() >= count; })) << "key " << int(key) << "\n" << output();
  };
  struct Way {
    const char* what;
    std::function<void()> open_and_close;
  } ways[] = {
      {"GAME RULES through its three pages",
       [&] {
         press(kGameRules);
         ASSERT_TRUE(shows("GAME RULES  (PAGE 1 OF 3)"));
         press(kGameRules);
         ASSERT_TRUE(shows("GAME RULES  (PAGE 2 OF 3)"));
         press(kGameRules);
         ASSERT_TRUE(shows("GAME RULES  (PAGE 3 OF 3)"));
         press(kGameRules);
       }},
      {"GAME RULES closed by another button",
       [&] {
         press(kGameRules);
         ASSERT_TRUE(shows("GAME RULES  (PAGE 1 OF 3)"));
         press(kStart);
       }},
      {"INFO's game information through its two pages",
       [&] {
         const size_t told = told_states(output()).size();
         tap_pid(kButton3, told + 2);
         tap_pid(kStart, told + 3);
         ASSERT_TRUE(shows("GAME INFORMATION  (PAGE 1 OF 2)"));
         tap_pid(kStart, told + 4);
         ASSERT_TRUE(shows("GAME INFORMATION  (PAGE 2 OF 2)"));
         tap_pid(kStart, told + 5);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    ASSERT_NO_FATAL_FAILURE(way.open_and_close());
    ASSERT_TRUE(wait_until([] { return !help_open() && !control::pid_is_open(); }, std::chrono::milliseconds(kSettleMs)));
    const auto [shown, f] = frame_where(video::last_frame(0).serial, reels_show);
    EXPECT_TRUE(shown) << "the reels after the pages closed; at the first reel's top: " << std::hex
                       << (f.width == 640 ? rgb(f, kReelX[0] + 6, kReelY + 6) : 0u);
    EXPECT_TRUE(ovx::audit_runs().empty()) << "nothing of the pages in the grid:\n" << grid_state();
  }
  ASSERT_NO_FATAL_FAILURE(play_one_game());
  EXPECT_TRUE(frame_where(video::last_frame(0).serial, reels_show).first) << "the reels after a game";
}

TEST_F(GameScreen, TheOperatorMenuStandsOnABlankScreenAndTheGameComesBackAfterIt) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  const auto [before, game] = frame_where(0, reels_show);
  ASSERT_TRUE(before) << output();
  EXPECT_GT(not_grid_colours(game), 100000u) << "the game's picture";

  audit_key_on_deck(true);
  ASSERT_TRUE(shows("OPERATOR MODE MENU"));
  ASSERT_TRUE(shows("Audit Key     - Turn off to exit"));
  const auto [blank, menu] = frame_where(video::last_frame(0).serial, [](const video::Frame& f) {
    return f.width == 640 && not_grid_colours(f) == 0;
  });
  EXPECT_TRUE(blank) << not_grid_colours(menu) << " pixels of the game under the menu; at the first reel's top: "
                     << std::hex << (menu.width == 640 ? rgb(menu, kReelX[0] + 6, kReelY + 6) : 0u);
  EXPECT_GT(std::count_if(menu.pixels.begin(), menu.pixels.end(), [](u32 p) { return (p & 0xFFFFFF) == 0x00CC00; }), 500)
      << "the menu's green text";
  press(kCollect);  // into the accounting menu: still on black
  ASSERT_TRUE(shows("ACCOUNTING INFORMATION MENU"));
  EXPECT_TRUE(frame_where(video::last_frame(0).serial, [](const video::Frame& f) {
    return f.width == 640 && not_grid_colours(f) == 0;
  }).first) << "a submenu on the black screen";

  audit_key_on_deck(false);
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  EXPECT_FALSE(control::flt_is_active(28)) << "audit mode is over";
  const auto [back, after] = frame_where(video::last_frame(0).serial, reels_show);
  EXPECT_TRUE(back) << "the game after the menu; at the first reel's top: " << std::hex
                    << (after.width == 640 ? rgb(after, kReelX[0] + 6, kReelY + 6) : 0u);
  EXPECT_GT(not_grid_colours(after), 100000u) << "the game's picture is back";
  ASSERT_NO_FATAL_FAILURE(play_one_game());
}

// The deck as its dialog works it: a timer polls it every 100 ms while the user clicks its buttons
// and its audit key box at a person's pace, without waiting for the screens to settle. However the
// key off falls among the drawing of the diagnostic meters after the doors log, it ends audit mode
// and gives the game its screen back.
class DeckAtHumanPace : public GameScreen {
 protected:
  void SetUp() override {
    GameScreen::SetUp();
    poller_ = std::thread([this] {
      while (!stop_) {
        {
          std::lock_guard lock(deck_mutex_);
          deck_.poll();
        }
        gos::gos_sleepms(100);
      }
    });
  }
  void TearDown() override {
    stop_ = true;
    poller_.join();
    GameScreen::TearDown();
  }
  // A click of player button `i` (0 START, 1 COLLECT, 2 the third button, 3 GAME RULES), held about
  // as long as a hand holds it; the deck keeps a press until the key task has read it.
  void click(int i) {
    with_deck([&] { deck_.player(i).press(false); });
    gos::gos_sleepms(120);
    with_deck([&] { deck_.player(i).release(); });
    gos::gos_sleepms(180);
  }
  void audit_box(bool on) {
    with_deck([&] { deck_.set_checked(frontend::deck_row(kAuditKeyBox), on); });
  }
  void with_deck(const std::function<void()>& f) {
    std::lock_guard lock(deck_mutex_);
    f();
  }
  std::mutex deck_mutex_;
  std::atomic<bool> stop_{false};
  std::thread poller_;
};

TEST_F(DeckAtHumanPace, AuditKeyOffInTheDiagnosticMetersAfterTheDoorsLogEndsAuditModeHoweverItFalls) {
  ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output();
  // Milliseconds from the click that opens the meters to the key off: before the screen is drawn,
  // while it is, and after.
  for (int after_ms : {0, 40, 100, 250, 600}) {
    SCOPED_TRACE(after_ms);
    audit_box(true);
    ASSERT_TRUE(shows("OPERATOR MODE MENU"));
    click(0);
    click(1);
    ASSERT_TRUE(shows("DIAGNOSTIC INFORMATION MENU"));
    for (int i = 0; i < 4; ++i) click(0);
    click(1);
    ASSERT_TRUE(shows("Doors Log"));
    click(2);
    ASSERT_TRUE(shows("DIAGNOSTIC INFORMATION MENU"));
    for (int i = 0; i < 4; ++i) click(3);
    with_deck([&] { deck_.player(1).press(false); });
    gos::gos_sleepms(120);
    with_deck([&] { deck_.player(1).release(); });
    gos::gos_sleepms(after_ms);
    audit_box(false);
    ASSERT_TRUE(control::mmc_wait_idle(kSettleMs)) << output() << grid_state();
    EXPECT_FALSE(control::flt_is_active(28)) << "audit mode is over";
    EXPECT_TRUE(wait_until([] { return ovx::audit_runs().empty(); })) << grid_state();
    EXPECT_TRUE(frame_where(video::last_frame(0).serial, reels_show).first) << "the game has its screen back";
  }
}


}  // namespace
