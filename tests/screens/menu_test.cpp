// The operator menu as the operator meets it: key tokens in, the audit grid's text and colours out.
#include <gtest/gtest.h>

#include <vector>

#include "screens_fixture.h"

namespace {

using screenstest::ScreensTest;
using Menu = ScreensTest;

constexpr u32 kHighlightFg = 0xFF000000, kHighlightBg = 0xFFFFFF77, kItemFg = 0xFFFFFF33, kGreen = 0xFF00CC00;
constexpr int N = screenstest::kNext, S = screenstest::kSelect, X = screenstest::kExit, P = screenstest::kPrevious;

struct Place {
  const char* text;
  int row, column;
};

TEST_F(Menu, EveryMenuShowsItsTitleItemsAndHighlight) {
  struct Case {
    const char* name;
    bool newer;
    std::vector<int> keys;
    Place title, highlighted, item;
  } cases[] = {
      {"entry highlights the second item", false, {}, {"OPERATOR MODE MENU", 2, 30},
       {"2 Accounting Information", 6, 30}, {"8 Current Lockup", 12, 30}},
      {"next twice", false, {N, N}, {"OPERATOR MODE MENU", 2, 30}, {"4 Test/Diagnostics Mode", 8, 30},
       {"2 Accounting Information", 6, 30}},
      {"previous wraps from the first to the last", false, {P, P}, {"OPERATOR MODE MENU", 2, 30},
       {"8 Current Lockup", 12, 30}, {"1 Machine Identification", 5, 30}},
      {"next wraps from the last to the first", false, {P, P, N}, {"OPERATOR MODE MENU", 2, 30},
       {"1 Machine Identification", 5, 30}, {"8 Current Lockup", 12, 30}},
      {"exit on the top menu moves to its first item", false, {X}, {"OPERATOR MODE MENU", 2, 30},
       {"1 Machine Identification", 5, 30}, {"2 Accounting Information", 6, 30}},
      {"accounting, older interface", false, {S}, {"ACCOUNTING INFORMATION MENU", 2, 30},
       {"2.1 Jurisdictional Meters", 5, 30}, {"2.3 Replay of Previous Games", 7, 30}},
      {"accounting, newer interface", true, {S}, {"ACCOUNTING INFORMATION MENU", 2, 30},
       {"2.1 Jurisdictional Meters", 5, 30}, {"2.5 Replay of Previous Games", 9, 30}},
      {"diagnostic menu", false, {N, S}, {"DIAGNOSTIC INFORMATION MENU", 2, 30}, {"3.1  Diagnostic Meters", 5, 30},
       {"3.12 Rejected Tickets Log", 16, 30}},
      {"setup menu", false, {N, N, N, S}, {"OPERATOR SETUP/SELECTIONS MENU", 2, 30}, {"5.1 Machine Options", 5, 30},
       {"5.5 Attract Mode Setup", 9, 30}},
      {"game statistics, older interface", false, {S, N, N, N, N, N, N, S}, {"GAME STATISTICS MENU", 2, 29},
       {"2.7.1 Game Type Specific Statistics", 5, 24}, {"2.7.2 Game Feature Statistics", 6, 24}},
      {"exit returns to the parent's first item", false, {S, N, X}, {"OPERATOR MODE MENU", 2, 30},
       {"1 Machine Identification", 5, 30}, {"8 Current Lockup", 12, 30}},
      {"test mode refused with the main door closed", false, {N, N, S},
       {"Entry to this mode is not permitted unless", 8, 15}, {"TEST/DIAGNOSTICS MODE", 5, 15},
       {"(b)   Main Door is open", 10, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control::set_new_game_interface(c.newer ? 1 : 0);
    screens::omm_select_menu_tables();
    run([] {
      screens::omm_main(0);
      return 0;
    });
    for (int k : c.keys) key(k);
    const std::string shown = grid();
    EXPECT_EQ(text_at(c.title.row, c.title.column, strlen(c.title.text)), c.title.text) << shown;
    EXPECT_EQ(text_at(c.highlighted.row, c.highlighted.column, strlen(c.highlighted.text)), c.highlighted.text) << shown;
    EXPECT_EQ(text_at(c.item.row, c.item.column, strlen(c.item.text)), c.item.text) << shown;
    if (std::string(c.name).find("refused") == std::string::npos) {
      EXPECT_EQ(colours_at(c.highlighted.row, c.highlighted.column), std::make_pair(kHighlightFg, kHighlightBg));
      EXPECT_EQ(colours_at(c.item.row, c.item.column), std::make_pair(kItemFg, 0xFF000000u));
    }
    audit_off();
  }
}

TEST_F(Menu, KeyHelpLinesShowTheGamesKeyTextsAndTheAuditKey) {
  run([] {
    screens::omm_main(0);
    return 0;
  });
  EXPECT_EQ(text_at(24, 20, 41), "Next          - Press to select next item");
  EXPECT_EQ(text_at(25, 20, 45), "Back          - Press to select previous item");
  EXPECT_EQ(text_at(26, 20, 45), "Select        - Press to choose selected item");
  EXPECT_EQ(text_at(27, 20, 32), "Audit Key     - Turn off to exit");
  EXPECT_EQ(colours_at(27, 20), std::make_pair(kGreen, 0xFF000000u));
  key(S);
  EXPECT_EQ(text_at(26, 20, 48), "Exit          - Press to return to previous menu") << "below the top menu";
  EXPECT_EQ(text_at(23, 20, 41), "Next          - Press to select next item");
}

TEST_F(Menu, WithAMemoryFaultTheExitLineIsBlankedSetupIsRefusedAndTheClearIsOffered) {
  control::flt_set_active(9, true);
  run([] {
    screens::omm_main(1);
    return 0;
  });
  EXPECT_EQ(text_at(27, 20, 60), std::string(60, ' ')) << grid();
  EXPECT_EQ(text_at(28, 5, 61), "To reset static ram - open main door and press Next and Exit ");
  key(N, 3);
  key(S);
  EXPECT_EQ(text_at(9, 20, 40), "Three way memory error should be cleared") << grid();
  key(X);
  EXPECT_EQ(text_at(2, 30, 18), "OPERATOR MODE MENU");
  control::flt_set_active(9, false);
  control::msg_send(control::msg_get_mmc_port(), control::OPERATOR_KEY_MTYPE, 1, 0);
  screen_.join();
}

TEST_F(Menu, AuditKeyOffInsideAScreenEndsTheMenuAtOnce) {
  run([] {
    screens::omm_main(0);
    return 0;
  });
  key(S);
  key(S);  // 2.1 Jurisdictional Meters
  ASSERT_EQ(text_at(2, 29, 21), "JURISDICTIONAL METERS") << grid();
  audit_off();
  EXPECT_TRUE(ovx::audit_runs().empty()) << "the menu leaves a clear grid for play";
}

TEST_F(Menu, ExitAndNextTogetherDoNothingWithoutAMemoryFault) {
  run([] {
    screens::omm_main(0);
    return 0;
  });
  send(control::PLAYER_KEY_MTYPE, X, 1);
  send(control::PLAYER_KEY_MTYPE, N, 1);
  send(control::PLAYER_KEY_MTYPE, N, 0);
  send(control::PLAYER_KEY_MTYPE, X, 0);
  // Exit moved the highlight to item 0, next then to item 1: nothing was cleared.
  EXPECT_EQ(colours_at(6, 30), std::make_pair(kHighlightFg, kHighlightBg)) << grid();
  EXPECT_EQ(meter(control::M_MEMORY_INITIALISED), 1u);
}

TEST_F(Menu, JackpotKeyGivesItsTokenAndReachesTheFaultProcessor) {
  i32 token = 0;
  run([&] {
    token = screens::get_key();
    return 0;
  });
  control::msg_send(control::msg_get_mmc_port(), control::OPERATOR_KEY_MTYPE, 0, 1);
  screen_.join();
  EXPECT_EQ(token, 110);
}

TEST(Primitives, MoneyTextsAreRightAlignedInTheirWidth) {
  // Without a language loaded the machine's default symbols: "$" and ".".
  struct Case {
    u32 cents;
    i32 width;
    const char* text;
  } cases[] = {{123456, 12, "    $1234.56"}, {123456, 3, "$1234.56"}, {5, 0, "$0.05"}, {0, 6, " $0.00"}};
  for (const Case& c : cases) EXPECT_EQ(screens::dollar_string(c.cents, c.width), c.text) << c.cents;
}

}  // namespace

namespace {

using control::GameFn;

// The stand-in game that counts the black boxes the menu puts up and takes down.
class BoxGame : public screenstest::MenuGame {
 public:
  bool has(GameFn fn) override {
    return fn == GameFn::display_black_box || fn == GameFn::remove_black_box || MenuGame::has(fn);
  }
  u32 call(GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) override {
    if (fn == GameFn::display_black_box) ++shown;
    if (fn == GameFn::remove_black_box) ++removed;
    return MenuGame::call(fn, a0, a1, a2, a3, a4);
  }
  std::atomic<int> shown{0}, removed{0};
};

class MenuTree : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    control::test_seams().game = &box_game_;
    // Test mode's entry rule met: no credit, only the main door and audit mode, the door open.
    control::flt_set_active(2, true);
    control::flt_set_active(28, true);
    screenstest::devices::install(gos::DEV_DSD, {{6, 0x1010}});
  }
  BoxGame box_game_;
};

// The keys from the top menu's entry highlight (its second item) down a path of item indexes, each
// chosen with select.
std::vector<int> keys_to(const std::vector<int>& path) {
  std::vector<int> keys;
  int from = 1;
  for (int item : path) {
    if (item < from) {
      keys.push_back(P);
    } else {
      for (int k = from; k < item; ++k) keys.push_back(N);
    }
    keys.push_back(S);
    from = 0;
  }
  return keys;
}

}  // namespace

// The audit key turned off in any screen or menu of the tree ends the whole menu at once: the
// game's black box comes down and the grid is left clear for play.
TEST_F(MenuTree, AuditKeyOffInEveryScreenAndMenuEndsTheMenu) {
  struct Case {
    const char* name;
    bool newer;
    std::vector<int> path;
  } cases[] = {
      {"1 Machine Identification", false, {0}},
      {"2 Accounting Information", false, {1}},
      {"3 Diagnostic Information", false, {2}},
      {"4 Test/Diagnostics Mode", false, {3}},
      {"5 Operator Setup/Selections", false, {4}},
      {"6 Power Save Mode (refused: a door is open)", false, {5}},
      {"7 Hopper Refill", false, {6}},
      {"8 Current Lockup", false, {7}},
      {"2.1 Jurisdictional Meters", false, {1, 0}},
      {"2.2 Periodic Meters", false, {1, 1}},
      {"2.3 Replay of Previous Games", false, {1, 2}},
      {"2.4 Gamble Statistics", false, {1, 3}},
      {"2.5 Collect Statistics", false, {1, 4}},
      {"2.6 Cash Information", false, {1, 5}},
      {"2.7 Game Statistics", false, {1, 6}},
      {"2.7.1 Game Type Specific Statistics", false, {1, 6, 0}},
      {"2.7.2 Game Feature Statistics", false, {1, 6, 1}},
      {"2.8 Game Rules Statistics", false, {1, 7}},
      {"3.1  Diagnostic Meters", false, {2, 0}},
      {"3.2  Error Log", false, {2, 1}},
      {"3.3  Panic Log", false, {2, 2}},
      {"3.4  Note Log", false, {2, 3}},
      {"3.5  Doors Log", false, {2, 4}},
      {"3.6  Power Log", false, {2, 5}},
      {"3.7  General Log", false, {2, 6}},
      {"3.8  Master Log", false, {2, 7}},
      {"3.9  Printer Log", false, {2, 8}},
      {"3.10 Alert Log", false, {2, 9}},
      {"3.11 Accepted Tickets Log", false, {2, 10}},
      {"3.12 Rejected Tickets Log", false, {2, 11}},
      {"4.1 Lamp Test", false, {3, 0}},
      {"4.1.1  Standard Lamp Test", false, {3, 0, 0}},
      {"4.1.2  Feature Top Box Lights Test", false, {3, 0, 1}},
      {"4.1.3  Feature Top Box Scenes Test", false, {3, 0, 2}},
      {"4.2 Button Test", false, {3, 1}},
      {"4.3 Coin Entry Test", false, {3, 2}},
      {"4.4 Hopper Test", false, {3, 3}},
      {"4.5 Monitor Test", false, {3, 4}},
      {"4.5.1  Colour Balance Test", false, {3, 4, 0}},
      {"4.5.2  Grey Scale Test", false, {3, 4, 1}},
      {"4.5.3  12.5% White Screen Test", false, {3, 4, 2}},
      {"4.5.4  Grid Linearity Test", false, {3, 4, 3}},
      {"4.5.5  Magenta Grid Linearity Test", false, {3, 4, 4}},
      {"4.5.6  Basic Colours Test", false, {3, 4, 5}},
      {"4.5.7  Mode Colours Test", false, {3, 4, 6}},
      {"4.5.8  Screen Regulation Test", false, {3, 4, 7}},
      {"4.5.9  Red Colour Purity Test", false, {3, 4, 8}},
      {"4.5.10 Green Colour Purity Test", false, {3, 4, 9}},
      {"4.5.11 Blue Colour Purity Test", false, {3, 4, 10}},
      {"4.5.12 Black Colour Purity Test", false, {3, 4, 11}},
      {"4.5.13 White Colour Purity Test", false, {3, 4, 12}},
      {"4.5.14 Touch Screen", false, {3, 4, 13}},
      {"4.6 Sound Effects Test", false, {3, 5}},
      {"4.7  Factory Test", false, {3, 6}},
      {"4.8  Combination Test", false, {3, 7}},
      {"4.9  Combination Quick Test", false, {3, 8}},
      {"4.10 Bill Acceptor Test", false, {3, 9}},
      {"4.11 Printer Test", false, {3, 10}},
      {"4.12 Data Export", false, {3, 11}},
      {"5.1 Machine Options", false, {4, 0}},
      {"5.2 Collect Options", false, {4, 1}},
      {"5.3 Real Time Clock Setup", false, {4, 2}},
      {"5.4 Sound System Setup", false, {4, 3}},
      {"5.5 Attract Mode Setup", false, {4, 4}},
      {"newer: 2.5 Replay of Previous Games", true, {1, 4}},
      {"newer: 2.6 Game Statistics", true, {1, 5}},
      {"newer: 2.7 Gamble Statistics", true, {1, 6}},
      {"newer: 2.8 Feature Statistics", true, {1, 7}},
      {"newer: 4.6  Sound Effects Test", true, {3, 5}},
      {"newer: 4.8  Combination Test", true, {3, 7}},
      {"newer: 4.12 Data Export", true, {3, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control::set_new_game_interface(c.newer ? 1 : 0);
    screens::omm_select_menu_tables();
    const int removed = box_game_.removed;
    // As the fault processor's audit mode does before every entry.
    control::flt_set_active(28, true);
    run([] {
      screens::omm_main(0);
      return 0;
    });
    const std::vector<int> keys = keys_to(c.path);
    for (size_t i = 0; i + 1 < keys.size(); ++i) key(keys[i]);
    // The last select and the audit key go in one after the other: a screen that polls the port
    // (a monitor pattern) never waits on it, and the port keeps their order.
    const int port = control::msg_get_mmc_port();
    control::msg_send(port, control::PLAYER_KEY_MTYPE, keys.back(), 1);
    control::msg_send(port, control::PLAYER_KEY_MTYPE, keys.back(), 0);
    control::msg_send(port, control::OPERATOR_KEY_MTYPE, 1, 0);
    const bool ended = wait_until([&] { return result_ != -1; });
    EXPECT_TRUE(ended) << "the menu went on after the audit key was turned off:\n" << grid();
    // A menu that went on is ended the hard way, so the next case starts afresh.
    for (int i = 0; i < 50 && result_ == -1; ++i) {
      control::msg_send(port, control::PLAYER_KEY_MTYPE, X, 1);
      control::msg_send(port, control::OPERATOR_KEY_MTYPE, 1, 0);
      wait_until([&] { return result_ != -1; }, std::chrono::milliseconds(200));
    }
    screen_.join();
    if (ended) {
      if (!c.newer) EXPECT_EQ(box_game_.removed, removed + 1) << "the black box stayed up";
      EXPECT_TRUE(ovx::audit_runs().empty()) << grid();
    }
    while (control::msg_count(port) > 0) {
      control::msg_record m{};
      control::msg_recv(port, &m);
      // The options screens report this stand-in machine's unset options: only the audit key is
      // the menu's to consume.
      if (ended) EXPECT_NE(m.mtype, control::OPERATOR_KEY_MTYPE) << "the audit key was left behind";
    }
  }
}
