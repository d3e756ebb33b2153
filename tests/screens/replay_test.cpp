// The "GAME REPLAY" screen over game logs written as an older game writes them: a game whose log
// has a record that does not parse is listed with a message and never offered for replay.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "control/control_private.h"
#include "control/flt_private.h"
#include "control/host_private.h"
#include "control/screens_port.h"
#include "control/test_seams.h"
#include "emu/warn_log.h"
#include "screens/rpl_replay.h"
#include "control/lamps.h"
#include "screens_fixture.h"

namespace {

using screenstest::kExit;
using screenstest::kNext;
using screenstest::kPrevious;
using screenstest::kSelect;
using screenstest::ScreensTest;

class ReplayScreen : public ScreensTest {
 protected:
  // Named per process: ctest runs this suite's tests at once in one folder.
  static std::string warn_path() { return "replay_warn_" + std::to_string(getpid()) + ".txt"; }
  void SetUp() override {
    ScreensTest::SetUp();
    emu::warn_log_set_path(warn_path());
    emu::warn_log_reset();
    std::remove(warn_path().c_str());
    control::CriticalRegion region;
    control::acc_clear_game_logs();
  }
  void TearDown() override {
    ScreensTest::TearDown();
    std::remove(warn_path().c_str());
    emu::warn_log_set_path("warn.txt");
  }
  // One game: its first record, and its last when complete.
  static void log_game(bool complete) {
    control::CriticalRegion region;
    const u32 first[3] = {1, 100, 4}, last[1] = {200};
    control::acc_write_game_log(0, first, 3);
    if (complete) control::acc_write_game_log(1, last, 1);
  }
  // The area of the game `back` games before the newest.
  static i32 area_start(int back) {
    u32 index = 0;
    control::sram_read_word(control::kGameLogIndexWord, &index);
    const i32 area = (i32(index) - back + 10) % 10;
    return control::kGameLogFirstArea + control::kGameLogAreaWords * area;
  }
  static std::string warnings() {
    std::ifstream in(warn_path());
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The screen opened and "SET PAUSING" chosen in the options, which then shows `shown`.
  void flip_pausing(const char* shown) {
    run(screens::rpl_game_replay_main);
    key(kSelect);
    key(kNext, 2);  // "SET PAUSING"
    key(kSelect);
    EXPECT_EQ(text_at(9, 71, 3), shown);
  }
};

TEST_F(ReplayScreen, AGameWhoseLogDoesNotParseIsListedAndNeverOffered) {
  log_game(true);
  log_game(true);
  log_game(false);
  // The middle game's first record claims more words than its area holds.
  {
    control::CriticalRegion region;
    control::sram_write_word(area_start(1) + 1, 0x7FFFFFFF);
  }
  run(screens::rpl_game_replay_main);
  struct Row {
    int row;
    const char* ordinal;
    const char* summary;
  } rows[] = {{7, "Last", "Incomplete game"}, {8, " 2nd", "Game log unreadable"}, {9, " 3rd", "        0         0         0"},
              {10, " 4th", "Game not available"}, {16, "10th", "Game not available"}};
  for (const Row& r : rows) {
    EXPECT_EQ(text_at(r.row, 7, 4), r.ordinal);
    EXPECT_EQ(text_at(r.row, 23, std::string(r.summary).size()), r.summary) << r.ordinal;
  }
  EXPECT_NE(warnings().find("2nd game's log does not parse"), std::string::npos) << warnings();
  // Next skips the unreadable game; the options of the complete one start at "REPLAY GAME", those
  // of the incomplete one at "VIEW GAME METERS".
  EXPECT_EQ(colours_at(7, 7).second, screens::kPaleYellow);
  key(kNext);
  EXPECT_EQ(colours_at(9, 7).second, screens::kPaleYellow) << "the 3rd game, past the unreadable 2nd";
  key(kSelect);
  EXPECT_EQ(colours_at(7, 59).second, screens::kPaleYellow) << "REPLAY GAME";
  key(kExit);
  EXPECT_EQ(result_, 2001);
  screen_.join();
}

TEST_F(ReplayScreen, WithoutGameLogsOnlyTheReturnAndExitLinesAndSelectDoesNothing) {
  run(screens::rpl_game_replay_main);
  EXPECT_EQ(text_at(7, 23, 18), "Game not available");
  EXPECT_EQ(row(23).find("select next game"), std::string::npos);
  EXPECT_NE(row(26).find("- Press to return to previous menu"), std::string::npos);
  key(kSelect);
  EXPECT_EQ(colours_at(7, 59).second, screens::kBlack) << "no options without games";
  EXPECT_EQ(audit_off(), 101);
}

// Games played as an older game plays them (the start of the game, its bet in one transaction,
// its win and last record in another), with coins between them: the list shows each game's credit,
// bet and win in credits, and its meter pages show the meters its log kept as it started and ended,
// against the game before it, the game after it and the meters now.
TEST_F(ReplayScreen, EachGamesMetersAreTheOnesItsLogKept) {
  struct Game {
    u32 coins, bet, win;
  } games[] = {{1000, 100, 0}, {500, 200, 800}, {0, 100, 300}};  // oldest first
  auto add = [](i32 m, i32 by) { control::acc_write_meter(m, control::acc_meter(m) + u32(by)); };
  for (const Game& game : games) {
    {
      control::CriticalRegion region;
      add(control::M_CASH_IN, i32(game.coins));
      add(control::M_CREDIT, i32(game.coins));
    }
    control::gmc_initialise_game_meters();
    control::gmc_enter_critical_region();
    add(control::M_CREDIT, -i32(game.bet));
    add(control::M_TURNOVER, i32(game.bet));
    add(control::M_GAMES_PLAYED, 1);
    const u32 first[2] = {game.bet, 7};
    control::acc_write_game_log(0, first, 2);
    control::gmc_exit_critical_region();
    control::gmc_enter_critical_region();
    const u32 last[1] = {game.win};
    control::acc_write_game_log(1, last, 1);
    add(control::M_CREDIT, i32(game.win));  // after its last record, in the same transaction
    add(control::M_TOTAL_WINS, i32(game.win));
    control::gmc_exit_critical_region();
  }
  {
    control::CriticalRegion region;
    add(control::M_CASH_IN, 2000);  // coins after the last game: only the current column sees them
    add(control::M_CREDIT, 2000);
  }
  const u32 value = std::max<u32>(control::acc_get_base_credit_value(), 1);
  // Credits before each game: 1000; 1000 - 100 + 0 + 500 = 1400; 1400 - 200 + 800 = 2000.
  const u32 credit_before[3] = {1000, 1400, 2000};
  run(screens::rpl_game_replay_main);
  EXPECT_EQ(text_at(5, 26, 6), "Credit");
  for (int n = 0; n < 3; ++n) {
    const Game& game = games[2 - n];
    EXPECT_EQ(text_at(7 + n, 23, 29), screens::format("%9u %9u %9u", credit_before[2 - n] / value, game.bet / value, game.win / value))
        << "game " << n;
  }
  key(kNext);      // the 2nd last game
  key(kSelect);    // its options
  key(kNext);      // "VIEW GAME METERS"
  key(kSelect);
  auto money = [](u32 cents) { return screens::dollar_string(cents, 12); };
  EXPECT_EQ(text_at(1, 17, 20), "2nd LAST GAME METERS") << row(1);
  EXPECT_EQ(text_at(6, 2, 8), "Coin In:");
  // Cash in at the end of the oldest game, of this one, and the coins in between.
  EXPECT_EQ(text_at(6, 34, 12), money(1000));
  EXPECT_EQ(text_at(6, 49, 12), money(1500));
  EXPECT_EQ(text_at(6, 64, 12), money(500));
  EXPECT_EQ(text_at(8, 34, 12), "         N/A") << "the log keeps no ticket-out meter";
  key(kNext);
  EXPECT_EQ(text_at(3, 2, 9), "Turnover:");
  EXPECT_EQ(text_at(3, 34, 12), money(100)) << "prior to the game start";
  EXPECT_EQ(text_at(3, 49, 12), money(300)) << "the end of the game";
  EXPECT_EQ(text_at(3, 64, 12), money(300)) << "the start of the next game";
  EXPECT_EQ(text_at(13, 2, 7), "Credit:");
  EXPECT_EQ(text_at(13, 34, 12), money(1400));
  EXPECT_EQ(text_at(13, 49, 12), money(2000)) << "with the win paid after the last record";
  EXPECT_EQ(text_at(13, 64, 12), money(2000));
  EXPECT_EQ(text_at(21, 2, 13), "Games Played:");
  EXPECT_EQ(text_at(21, 34, 12), "           1") << "three played, this one the second last";
  EXPECT_EQ(text_at(21, 49, 12), "           2");
  key(kExit);
  EXPECT_EQ(text_at(7, 7, 4), "Last") << "back on the menu";
  EXPECT_EQ(colours_at(8, 59).second, screens::kPaleYellow) << "its options still open at VIEW GAME METERS";
  // The newest game's last column is the meters now.
  key(kNext, 2);   // "CANCEL"
  key(kSelect);
  key(kPrevious);  // the newest game
  key(kSelect);
  key(kNext);      // "VIEW GAME METERS"
  key(kSelect);
  EXPECT_EQ(text_at(1, 17, 16), "LAST GAME METERS");
  EXPECT_EQ(text_at(6, 49, 12), money(1500)) << "no coins during the newest game";
  key(kNext);
  EXPECT_EQ(text_at(2, 69, 7), "Current");
  EXPECT_EQ(text_at(13, 64, 12), money(2200 + 2000)) << "the credit now";
  key(kExit);
  EXPECT_EQ(audit_off(), 101);
}

// A game whose resources have no text for the replay's message line: the line says in English which
// game replays, the newest without an ordinal.
TEST_F(ReplayScreen, WithoutTheGamesTextTheMessageLineNamesTheReplayedGameInEnglish) {
  for (int i = 0; i < 3; ++i) log_game(true);
  run(screens::rpl_game_replay_main);
  for (const char* text : {"Last Game Played", " 2nd Last Game Played", " 3rd Last Game Played"}) {
    key(kSelect);  // the options, at "REPLAY GAME"
    key(kSelect);
    EXPECT_TRUE(wait_until([&] { return control::mlh_shown_text(2) == text; })) << "\"" << control::mlh_shown_text(2) << "\"";
    send(control::GAME_END_MTYPE, 0, 0);  // the replay has ended
    key(kNext);                          // closes its window
    key(kNext);                          // the next older game
  }
  EXPECT_EQ(audit_off(), 101);
}

// A game in replay mode that can pause between the steps of a replay.
class PausingGame : public screenstest::MenuGame {
 public:
  bool has(control::GameFn fn) override {
    return fn == control::GameFn::Get_Data_From_Game_sys2game || fn == control::GameFn::get_game_mode || MenuGame::has(fn);
  }
  u32 call(control::GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) override {
    return fn == control::GameFn::get_game_mode ? u32(control::kReplay) : MenuGame::call(fn, a0, a1, a2, a3, a4);
  }
  u32 data_request(u32 request, u32*, u32*) override { return request == 19 ? 1 : u32(-1); }
};

// The same game with lamps for its keys: the select key (the continue key) is its lamp 5.
class PausingLampGame : public PausingGame {
 public:
  bool has(control::GameFn fn) override { return fn == control::GameFn::oTok || PausingGame::has(fn); }
  u32 call(control::GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) override {
    if (fn == control::GameFn::oTok) return a0 == 2004 ? 5 : u32(-1);
    return PausingGame::call(fn, a0, a1, a2, a3, a4);
  }
};

TEST_F(ReplayScreen, APausedReplayFlashesTheContinueKeysLampUntilItEnds) {
  constexpr int kOff = 1, kFast = 2, kGroup = 3, kLamp = 5;
  PausingLampGame game;
  control::test_seams().game = &game;
  log_game(true);
  gos::gos_control(gos::DEV_LAMPS, kOff, kGroup, kLamp);
  flip_pausing("YES");
  key(kPrevious, 2);  // "REPLAY GAME"
  key(kSelect);
  EXPECT_EQ(control::ind_lamp_state(kGroup, kLamp), kFast) << "the continue key's lamp while the replay pauses";
  send(control::GAME_END_MTYPE, 0, 0);  // the replay has ended
  EXPECT_EQ(control::ind_lamp_state(kGroup, kLamp), kOff);
  EXPECT_EQ(audit_off(), 101);
  // Pausing back off for the screens that follow.
  flip_pausing(" NO");
  key(kExit);
  screen_.join();
  control::test_seams().game = nullptr;
}

// A game with the player information display and game-rules help: key 5 is the information key,
// key 6 the help key (help's key id 2010).
class InformationGame : public screenstest::MenuGame {
 public:
  bool has(control::GameFn fn) override {
    return fn == control::GameFn::is_mapped_to_gamekey || fn == control::GameFn::help_scr_is_allowed || MenuGame::has(fn);
  }
  u32 call(control::GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) override {
    if (fn == control::GameFn::is_mapped_to_gamekey) return a0 == kHelpKeyId && a1 == kHelpKey;
    if (fn == control::GameFn::help_scr_is_allowed) return 1;
    return MenuGame::call(fn, a0, a1, a2, a3, a4);
  }
  static constexpr i32 kInfoKey = 5, kHelpKey = 6, kHelpKeyId = 2010;
};

// What the display and help were asked to do.
struct Asked {
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string c) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(c));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};
Asked& asked() {
  static Asked a;
  return a;
}

TEST_F(ReplayScreen, TheInformationKeyShowsThePlayerInformationAndTheHelpKeyTheRulesAsTheClosingTextOffers) {
  InformationGame game;
  control::test_seams().game = &game;
  control::ScreensPort port;
  port.pid_control = [](int call, i32 key, i32 press) {
    if (call == control::kPidCheckKey) return key == InformationGame::kInfoKey && press == 1 ? 1 : 0;
    if (call == control::kPidKey) asked().add("information " + std::to_string(key));
    return 0;
  };
  port.help_control = [](int code) {
    if (code == 5) return int(InformationGame::kHelpKeyId);
    if (code == 1) asked().add("help opened");
    if (code == -1) asked().add("help closed");
    return -1;
  };
  control::set_screens_port(&port);
  asked().take();
  log_game(true);
  run(screens::rpl_game_replay_main);
  key(kSelect);  // the options: "REPLAY GAME"
  key(kSelect);  // replay
  send(control::PLAYER_KEY_MTYPE, InformationGame::kInfoKey, 1);
  EXPECT_EQ(asked().take(), std::vector<std::string>{"information 5"}) << "during the replay";
  send(control::GAME_END_MTYPE, 0, 0);  // the replay has ended: the closing text shows
  send(control::PLAYER_KEY_MTYPE, InformationGame::kInfoKey, 1);
  send(control::PLAYER_KEY_MTYPE, InformationGame::kHelpKey, 1);
  EXPECT_EQ(asked().take(), (std::vector<std::string>{"information 5", "help opened"}));
  EXPECT_NE(screens::rpl_closing_window_text(), "") << "the closing text stays up";
  key(kNext);  // any other key: back to the menu
  EXPECT_EQ(screens::rpl_closing_window_text(), "");
  EXPECT_EQ(text_at(2, 32, 11), "GAME REPLAY") << grid();
  EXPECT_EQ(audit_off(), 101);
  control::set_screens_port(nullptr);
  control::test_seams().game = nullptr;
}

TEST_F(ReplayScreen, APausedReplayWaitsForTheContinueKeyThroughGameControl28) {
  PausingGame game;
  control::test_seams().game = &game;
  control::ScreensPort port;
  port.rpl_wait_for_continue_key = screens::rpl_wait_for_continue_key;
  control::set_screens_port(&port);
  std::atomic<bool> waited{false};
  auto game_control_28 = [&] {
    waited = false;
    return std::thread([&] {
      control::game_control(28, 0, 0);
      waited = true;
    });
  };
  // Pausing off: no wait.
  std::thread quick = game_control_28();
  quick.join();
  EXPECT_TRUE(waited);

  log_game(true);
  flip_pausing("YES");
  key(kExit);
  screen_.join();

  std::thread paused = game_control_28();
  const int gam = control::msg_get_gam_port();
  control::msg_send(gam, control::PLAYER_KEY_MTYPE, kNext, 1);
  EXPECT_FALSE(wait_until([&] { return waited.load(); }, std::chrono::milliseconds(300))) << "another key continued";
  control::msg_send(gam, control::PLAYER_KEY_MTYPE, kSelect, 1);
  EXPECT_TRUE(wait_until([&] { return waited.load(); })) << "the continue key did not end the wait";
  paused.join();

  // Pausing back off for the screens that follow.
  flip_pausing(" NO");
  key(kExit);
  control::set_screens_port(nullptr);
  control::test_seams().game = nullptr;
}

}  // namespace
