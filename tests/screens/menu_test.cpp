// The operator menu as the operator meets it: key tokens in, the audit grid's text and colours out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "emu/native_entry.h"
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

// A game of the newer interface whose answer to the button request is a record: word 1 its
// physical button table, word 2 the map it wants while the operator works (the menu's four keys).
struct AuditMapGame : screenstest::MenuGame {
  AuditMapGame() {
    newer = true;
    table = guest::heap_new_zeroed<control::physical_button_row>(6);
    for (i32 k = 0; k < 4; ++k) table[k] = {k, 0, 0, k};
    table[4] = {kPlayAction, 0, 0, 4};
    table[5] = {-100, 0, 0, 0};
    audit_map = guest::heap_new_zeroed<control::button_map_entry>(5);
    for (i32 k = 0; k < 4; ++k) audit_map[k] = {k, 1};
    audit_map[4] = {-1, 0};
    play_map = guest::heap_new_zeroed<control::button_map_entry>(2);
    play_map[0] = {kPlayAction, 1};
    play_map[1] = {-1, 0};
    record = guest::heap_new_zeroed<u32>(3);
    record[1] = guest::to_guest(table);
    record[2] = guest::to_guest(audit_map);
  }
  ~AuditMapGame() override {
    guest::heap_free(table);
    guest::heap_free(audit_map);
    guest::heap_free(play_map);
    guest::heap_free(record);
  }
  bool has(control::GameFn fn) override { return fn == control::GameFn::Get_Data_From_Game_sys2game || MenuGame::has(fn); }
  u32 data_request(u32 request, u32*, u32*) override { return request == 31 ? guest::to_guest(record) : u32(-1); }
  static constexpr i32 kPlayAction = 1005;
  control::physical_button_row* table;
  control::button_map_entry *audit_map, *play_map;
  u32* record;
};

TEST_F(Menu, NewerGamesAuditMapIsInForceWhileTheMenuIsShownAndThePlayMapAfter) {
  AuditMapGame game;
  control::test_seams().game = &game;
  control::set_new_game_interface(1);
  screens::omm_select_menu_tables();
  control::enable_button_map(guest::to_guest(game.play_map));
  run([] {
    screens::omm_main(0);
    return 0;
  });
  EXPECT_EQ(control::button_map_flags(N), 1) << "the audit map is in force";
  EXPECT_EQ(control::button_map_flags(AuditMapGame::kPlayAction), 0) << "the play map is not";
  // The menu's keys through the key callbacks: driver key 0 is heard as next.
  control::mmc_press_key(N);
  control::mmc_release_key(N);
  EXPECT_TRUE(wait_until([] { return colours_at(7, 30) == std::make_pair(kHighlightFg, kHighlightBg); })) << grid();
  audit_off();
  EXPECT_EQ(control::enable_button_map(0), guest::to_guest(game.play_map)) << "leaving puts the play map back";
  control::test_seams().game = &game_;
}

// A game of the older interface with its own statistics menu (get_gss_menu): a record of three
// lists, the prompt lines {key, text, position, visibility, width}, the items {text, position,
// state} and the actions {parent, submenu, screen}. The screen is a native entry here, as the
// bridge leaves one in a real game's record.
std::atomic<int> g_statistics_screens{0};
u32 statistics_screen(emu::NativeCall&) {
  ++g_statistics_screens;
  return 2001;
}
struct StatisticsMenuGame : screenstest::MenuGame {
  StatisticsMenuGame() {
    words = guest::heap_new_zeroed<u32>(64);
    texts = static_cast<char*>(guest::heap_calloc(256));
    u32 text_at = 0;
    auto text = [&](const char* t) {
      std::strcpy(texts + text_at, t);
      const u32 a = guest::to_guest(texts + text_at);
      text_at += u32(std::strlen(t) + 1);
      return a;
    };
    const u32 base = guest::to_guest(words);
    u32* prompt = words + 10;  // 3 lines and the end
    const u32 visible = base + 4 * 0, states = base + 4 * 1;
    words[0] = 1;
    words[1] = words[2] = 7;  // the two items' state words, as the game left them
    const u32 lines[3][5] = {{u32(-1), text("OWN STATISTICS MENU"), 2 | 27 << 8, visible, 50},
                             {2001, text("- Press to return to previous menu"), 26 | 20 << 8, visible, 60},
                             {101, text("- Turn off to exit"), 27 | 20 << 8, 0, 60}};
    std::memcpy(prompt, lines, sizeof lines);
    u32* items = words + 30;
    const u32 item_rows[2][3] = {{text("2.7.1 Own Game Statistics"), 5 | 24 << 8, states},
                                 {text("2.7.2 Own Feature Statistics"), 6 | 24 << 8, states + 4}};
    std::memcpy(items, item_rows, sizeof item_rows);
    u32* actions = words + 40;
    const u32 screen = emu::native_entry_register("own statistics", emu::NativeSignature(emu::NativeResult::Int, {}),
                                                  statistics_screen);
    const u32 action_rows[2][3] = {{1, u32(-1), screen}, {1, u32(-1), screen}};
    std::memcpy(actions, action_rows, sizeof action_rows);
    record = words + 50;
    record[0] = guest::to_guest(prompt);
    record[1] = guest::to_guest(items);
    record[2] = guest::to_guest(actions);
  }
  ~StatisticsMenuGame() override {
    guest::heap_free(words);
    guest::heap_free(texts);
  }
  bool has(control::GameFn fn) override { return fn == control::GameFn::get_gss_menu || MenuGame::has(fn); }
  u32 call(control::GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) override {
    return fn == control::GameFn::get_gss_menu ? guest::to_guest(record) : MenuGame::call(fn, a0, a1, a2, a3, a4);
  }
  u32* words;
  char* texts;
  u32* record;
};

TEST_F(Menu, AnOlderGamesOwnStatisticsMenuStandsInForTheBuiltInOneAndCallsItsScreens) {
  StatisticsMenuGame game;
  control::test_seams().game = &game;
  screens::omm_select_menu_tables();
  g_statistics_screens = 0;
  run([] {
    screens::omm_main(0);
    return 0;
  });
  EXPECT_EQ(game.words[1], 0u) << "entry zeroes the words the game's items point at";
  EXPECT_EQ(game.words[2], 0u);
  key(S);
  key(N, 6);  // 2.7 Game Statistics
  key(S);
  EXPECT_EQ(text_at(2, 27, 19), "OWN STATISTICS MENU") << grid();
  EXPECT_EQ(text_at(5, 24, 25), "2.7.1 Own Game Statistics");
  EXPECT_EQ(text_at(26, 20, 48), "Exit          - Press to return to previous menu");
  EXPECT_EQ(grid().find("Game Type Specific Statistics"), std::string::npos) << "the built-in menu is gone";
  EXPECT_EQ(colours_at(5, 24), std::make_pair(kHighlightFg, kHighlightBg));
  EXPECT_EQ(game.words[1], 3u) << "the highlight is in the game's own state word";
  key(N);
  EXPECT_EQ(colours_at(6, 24), std::make_pair(kHighlightFg, kHighlightBg)) << grid();
  EXPECT_EQ(game.words[1], 0u);
  EXPECT_EQ(game.words[2], 3u);
  key(S);
  EXPECT_EQ(g_statistics_screens.load(), 1) << "select called the game's screen";
  EXPECT_EQ(text_at(2, 27, 19), "OWN STATISTICS MENU") << "its exit came back to the game's menu\n" << grid();
  key(X);
  EXPECT_EQ(text_at(2, 30, 27), "ACCOUNTING INFORMATION MENU") << "exit goes to the parent the game gave\n" << grid();
  audit_off();
  control::test_seams().game = &game_;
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
