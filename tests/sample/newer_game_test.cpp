// The sample game of the newer game interface on the whole machine, headless, through the deck: its
// keys reach it only through the button maps it gives (a play map it installs itself, an audit map
// the operator menu puts in force), a key offered in idle starts a game when the game answers it,
// and the menu's "2.6 Game Statistics" is the game's own screen.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "base/log.h"
#include "control/control.h"
#include "emu/memory_map.h"
#include "emu/rom_loader.h"
#include "emu/warn_log.h"
#include "frontend/deck.h"
#include "machine/machine.h"
#include "ovx/res/audit.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "platform_drivers/machine_folder.h"
#include "platform_drivers/wait.h"
#include "sample/prepared_machine.h"

namespace {

using namespace sample_machine;

// The deck's lower row, left to right: the game's physical buttons 0-3.
constexpr u8 kButton0 = 0x80, kButton1 = 0x40, kButton2 = 0x20, kButton3 = 0x10;
constexpr u8 kAuditKeyBit = 0x02;
// The game's action ids (its physical button table): button 0 carries next and play.
constexpr i32 kPlayAction = 10, kNextAction = 0;
constexpr u32 kBet = 100;

std::string grid_row(int row) {
  std::string line(80, ' ');
  for (const ovx::AuditRun& run : ovx::audit_runs()) {
    if (run.row == row) line.replace(size_t(run.column), run.text.size(), run.text);
  }
  return line;
}
std::string grid_text() {
  std::string all;
  for (int row = 0; row < 30; ++row) all += grid_row(row) + "\n";
  return all;
}
bool highlighted_is(const std::string& text) {
  for (const ovx::AuditRun& run : ovx::audit_runs()) {
    if (run.text.rfind(text, 0) == 0 && run.foreground == 0xFF000000u && run.background == 0xFFFFFF77u) return true;
  }
  return false;
}

class NewerGame : public MachineFolder {
 protected:
  void SetUp() override {
    MachineFolder::SetUp();
    std::vector<u32> sram = prepared_sram();
    write("Sramzv.bin", std::string_view(reinterpret_cast<const char*>(sram.data()), sram.size() * sizeof(u32)));
    std::vector<u8> eeprom = prepared_eeprom();
    write("EEprom.bin", std::string_view(reinterpret_cast<const char*>(eeprom.data()), eeprom.size()));
    deck_at_rest();
    emu::warn_log_set_path((folder_ / "warn.txt").string());
    emu::warn_log_reset();
    base::set_log_sink([this](std::string_view t) {
      std::lock_guard lock(output_mutex_);
      output_ += t;
    });
    emu::reserve_emulated_memory();
    std::string error;
    ASSERT_TRUE(emu::load_game_path(std::string(NEWER_DIR) + "/game.zip", &error)) << error;
    ASSERT_TRUE(machine::start({"zv5.ini", "SOFTWARE", 10}, &error)) << error;
    started_ = true;
    ASSERT_TRUE(control::new_game_interface()) << "the game answers request 25";
    ASSERT_TRUE(control::mmc_wait_idle(kPatienceMs)) << output();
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
  void audit_key(bool on) { frontend::iom_set_input(kDoorGroup, kSwitchByte, on ? u8(0xFF & ~kAuditKeyBit) : 0xFF); }
  // A press of a deck button in the menu, held until `text` is highlighted.
  ::testing::AssertionResult press_to(u8 key, const std::string& text) {
    if (press_keys(key, [&] { return highlighted_is(text); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" is not highlighted after key " << int(key) << ":\n"
                                         << grid_text() << output();
  }
  ::testing::AssertionResult shows(const std::string& text) {
    if (wait_until([&] { return grid_text().find(text) != std::string::npos; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the grid does not show \"" << text << "\":\n" << grid_text() << output();
  }
  // One game with button 0, to its end.
  void play_one_game() {
    const u32 games = control::acc_meter(control::M_GAMES_PLAYED);
    ASSERT_TRUE(press_keys(kButton0, [&] { return control::acc_meter(control::M_GAMES_PLAYED) == games + 1; })) << output();
    ASSERT_TRUE(control::mmc_wait_idle(kPatienceMs)) << output();
  }

  bool started_ = false;
  std::mutex output_mutex_;
  std::string output_;
};

TEST_F(NewerGame, ThePlayButtonReachesTheGameThroughItsMapAndStartsAGame) {
  EXPECT_EQ(control::button_map_flags(kPlayAction), 1) << "the game installed its play map at start-up";
  EXPECT_EQ(control::button_map_flags(kNextAction), 0) << "the play map leaves the menu's next out";
  EXPECT_EQ(control::get_action_id(0), kNextAction) << "button 0's first row is the menu's next";
  EXPECT_EQ(control::get_driver_id(kPlayAction), 0);
  EXPECT_EQ(control::get_driver_id(1009), 1) << "the collect key's button, for its lamp";
  const u32 credit = control::acc_meter(control::M_CREDIT), turnover = control::acc_meter(control::M_TURNOVER);
  // Button 0 carries next before play; the play map enables play, so the game hears play.
  ASSERT_NO_FATAL_FAILURE(play_one_game());
  EXPECT_EQ(control::acc_meter(control::M_TURNOVER), turnover + kBet);
  EXPECT_NE(output().find("newer game: game 1,"), std::string::npos) << output();
  const u32 win = control::acc_meter(control::M_CREDIT) + kBet - credit;
  EXPECT_EQ(win % kBet, 0u) << "a win is a whole number of bets";
  // Button 2 carries only the menu's exit: in play it is no key at all.
  const u32 games = control::acc_meter(control::M_GAMES_PLAYED);
  ASSERT_TRUE(press_keys(kButton2, [] { return true; }));
  ASSERT_TRUE(control::mmc_wait_idle(kPatienceMs));
  EXPECT_EQ(control::acc_meter(control::M_GAMES_PLAYED), games);
  EXPECT_EQ(output().find("caused an exception"), std::string::npos) << output();
}

TEST_F(NewerGame, TheMenuMovesUnderTheAuditMapShowsTheGamesStatisticsAndPlayResumesAfter) {
  ASSERT_EQ(control::button_map_flags(kPlayAction), 1) << "the play map is in force";
  const u32 games = control::acc_meter(control::M_GAMES_PLAYED);
  audit_key(true);
  ASSERT_TRUE(shows("OPERATOR MODE MENU"));
  ASSERT_TRUE(wait_until([] { return highlighted_is("2 Accounting Information"); })) << grid_text();
  EXPECT_EQ(control::button_map_flags(kNextAction), 3) << "the audit map is in force";
  // The key help is drawn after the highlighted item, a key's name before its help.
  constexpr std::string_view kNextHelp = "Start         - Press to select next item";
  wait_until([&] { return grid_row(24).substr(20, kNextHelp.size()) == kNextHelp; });
  EXPECT_EQ(grid_row(24).substr(20, kNextHelp.size()), kNextHelp) << "the game's key names";
  // Button 0 carries play as well: under the audit map it is next, and no game starts.
  ASSERT_TRUE(press_to(kButton0, "3 Diagnostic Information"));
  ASSERT_TRUE(press_to(kButton3, "2 Accounting Information")) << "previous";
  ASSERT_TRUE(press_keys(kButton1, [] { return grid_text().find("ACCOUNTING INFORMATION MENU") != std::string::npos; }))
      << grid_text();
  ASSERT_TRUE(wait_until([] { return highlighted_is("2.1 Jurisdictional Meters"); })) << grid_text();
  for (const char* item : {"2.2 Periodic Meters", "2.3 Collect Statistics", "2.4 Cash Information",
                           "2.5 Replay of Previous Games", "2.6 Game Statistics"}) {
    ASSERT_TRUE(press_to(kButton0, item));
  }
  ASSERT_TRUE(press_keys(kButton1, [] { return grid_text().find("SAMPLE GAME STATISTICS") != std::string::npos; }))
      << "select runs the game's game_statistics_main\n" << grid_text() << output();
  ASSERT_TRUE(shows("Games Played:"));
  ASSERT_TRUE(press_keys(kButton2, [] { return highlighted_is("2.6 Game Statistics"); })) << "exit leaves the game's screen\n"
                                                                                        << grid_text();
  ASSERT_TRUE(press_to(kButton2, "1 Machine Identification")) << "exit returns to the top menu";
  EXPECT_EQ(control::acc_meter(control::M_GAMES_PLAYED), games) << "no key started a game in the menu";

  audit_key(false);
  ASSERT_TRUE(control::mmc_wait_idle(kPatienceMs)) << output();
  EXPECT_FALSE(control::flt_is_active(28)) << "audit mode is over";
  EXPECT_EQ(control::button_map_flags(kPlayAction), 1) << "the play map is back";
  EXPECT_EQ(control::button_map_flags(kNextAction), 0);
  ASSERT_NO_FATAL_FAILURE(play_one_game());
  EXPECT_NE(output().find("newer game: audit background on"), std::string::npos) << output();
  EXPECT_EQ(output().find("caused an exception"), std::string::npos) << output();
}

}  // namespace
