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

// A game that draws its own audit texts as the menu hands its screen back: the older interface as
// its black box comes down, the newer as its audit background goes.
struct RedrawingGame : screenstest::MenuGame {
  static constexpr const char* kOwnText = "GAME OWN AUDIT TEXT";
  bool has(control::GameFn fn) override {
    return fn == control::GameFn::display_black_box || fn == control::GameFn::remove_black_box ||
           fn == control::GameFn::display_audit_background || MenuGame::has(fn);
  }
  u32 call(control::GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) override {
    if (fn == control::GameFn::remove_black_box || (fn == control::GameFn::display_audit_background && a0 == 0)) {
      ovx::audittext(5, 3, 0xFFFFFFFF, 0xFF000000, kOwnText);
    }
    return MenuGame::call(fn, a0, a1, a2, a3, a4);
  }
};

TEST_F(Menu, TheTextTheGameDrawsAsTheMenuEndsStaysOnItsScreen) {
  RedrawingGame game;
  control::test_seams().game = &game;
  for (const bool newer : {false, true}) {
    SCOPED_TRACE(newer ? "newer interface" : "older interface");
    game.newer = newer;
    control::set_new_game_interface(newer ? 1 : 0);
    screens::omm_select_menu_tables();
    run([] {
      screens::omm_main(0);
      return 0;
    });
    key(S);  // into the accounting menu
    ASSERT_EQ(text_at(2, 30, 27), "ACCOUNTING INFORMATION MENU") << grid();
    audit_off();
    EXPECT_EQ(text_at(3, 5, std::strlen(RedrawingGame::kOwnText)), RedrawingGame::kOwnText) << grid();
    EXPECT_EQ(grid().find("ACCOUNTING"), std::string::npos) << "the menu's own text is gone\n" << grid();
    EXPECT_EQ(grid().find("Turn off to exit"), std::string::npos) << grid();
    ovx::audit_clear();
  }
  control::test_seams().game = &game_;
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
  // Each case enters as the first did: the main door and audit mode the only faults (the options
  // screens raise the fault of this stand-in machine's unset options, which would refuse test mode).
  static void only_door_and_audit_mode() {
    for (int f = 0; f < 128; ++f) control::flt_set_active(f, f == 2 || f == 28);
  }
  // Enters the menu of the interface and sends the keys down the path, but for its last select,
  // which is sent without waiting for a wait: a screen that polls the port (a monitor pattern)
  // never waits on it, and the port keeps the order of what the caller sends after it.
  void enter(bool newer, const std::vector<int>& path) {
    control::set_new_game_interface(newer ? 1 : 0);
    screens::omm_select_menu_tables();
    only_door_and_audit_mode();
    run([] {
      screens::omm_main(0);
      return 0;
    });
    const std::vector<int> keys = keys_to(path);
    for (size_t i = 0; i + 1 < keys.size(); ++i) key(keys[i]);
    send_key(keys.back());
  }
  static void send_key(int k) {
    control::msg_send(control::msg_get_mmc_port(), control::PLAYER_KEY_MTYPE, k, 1);
    control::msg_send(control::msg_get_mmc_port(), control::PLAYER_KEY_MTYPE, k, 0);
  }
  // Turns the audit key off; whether the menu ended. A menu that went on is ended the hard way, so
  // the next case starts afresh. The messages left on the port are given back.
  bool audit_off_ends_menu(std::vector<control::msg_record>& left) {
    const int port = control::msg_get_mmc_port();
    control::msg_send(port, control::OPERATOR_KEY_MTYPE, 1, 0);
    const bool ended = wait_until([&] { return result_ != -1; });
    for (int i = 0; i < 50 && result_ == -1; ++i) {
      control::msg_send(port, control::PLAYER_KEY_MTYPE, screenstest::kExit, 1);
      control::msg_send(port, control::OPERATOR_KEY_MTYPE, 1, 0);
      wait_until([&] { return result_ != -1; }, std::chrono::milliseconds(200));
    }
    screen_.join();
    while (control::msg_count(port) > 0) {
      control::msg_record m{};
      control::msg_recv(port, &m);
      left.push_back(m);
    }
    return ended;
  }
  BoxGame box_game_;
};


}  // namespace

namespace {

// Every screen and menu of the tree of both game interfaces, as the path of item indexes that
// reaches it from the top menu. Most stand at the same place in both.
enum class Interfaces { kOlder, kNewer, kBoth };
struct TreeRow {
  Interfaces interfaces;
  const char* name;
  std::vector<int> path;
};
const TreeRow kTree[] = {
    {Interfaces::kBoth, "1 Machine Identification", {0}},
    {Interfaces::kBoth, "2 Accounting Information", {1}},
    {Interfaces::kBoth, "3 Diagnostic Information", {2}},
    {Interfaces::kBoth, "4 Test/Diagnostics Mode", {3}},
    {Interfaces::kBoth, "5 Operator Setup/Selections", {4}},
    {Interfaces::kBoth, "6 Power Save Mode (refused: a door is open)", {5}},
    {Interfaces::kBoth, "7 Hopper Refill", {6}},
    {Interfaces::kBoth, "8 Current Lockup", {7}},
    {Interfaces::kOlder, "2.1 Jurisdictional Meters", {1, 0}},
    {Interfaces::kOlder, "2.2 Periodic Meters", {1, 1}},
    {Interfaces::kOlder, "2.3 Replay of Previous Games", {1, 2}},
    {Interfaces::kOlder, "2.4 Gamble Statistics", {1, 3}},
    {Interfaces::kOlder, "2.5 Collect Statistics", {1, 4}},
    {Interfaces::kOlder, "2.6 Cash Information", {1, 5}},
    {Interfaces::kOlder, "2.7 Game Statistics", {1, 6}},
    {Interfaces::kOlder, "2.7.1 Game Type Specific Statistics", {1, 6, 0}},
    {Interfaces::kOlder, "2.7.2 Game Feature Statistics", {1, 6, 1}},
    {Interfaces::kOlder, "2.8 Game Rules Statistics", {1, 7}},
    {Interfaces::kNewer, "2.1 Jurisdictional Meters", {1, 0}},
    {Interfaces::kNewer, "2.2 Periodic Meters", {1, 1}},
    {Interfaces::kNewer, "2.3 Collect Statistics", {1, 2}},
    {Interfaces::kNewer, "2.4 Cash Information", {1, 3}},
    {Interfaces::kNewer, "2.5 Replay of Previous Games", {1, 4}},
    {Interfaces::kNewer, "2.6 Game Statistics", {1, 5}},
    {Interfaces::kNewer, "2.7 Gamble Statistics", {1, 6}},
    {Interfaces::kNewer, "2.8 Feature Statistics", {1, 7}},
    {Interfaces::kBoth, "3.1  Diagnostic Meters", {2, 0}},
    {Interfaces::kBoth, "3.2  Error Log", {2, 1}},
    {Interfaces::kBoth, "3.3  Panic Log", {2, 2}},
    {Interfaces::kBoth, "3.4  Note Log", {2, 3}},
    {Interfaces::kBoth, "3.5  Doors Log", {2, 4}},
    {Interfaces::kBoth, "3.6  Power Log", {2, 5}},
    {Interfaces::kBoth, "3.7  General Log", {2, 6}},
    {Interfaces::kBoth, "3.8  Master Log", {2, 7}},
    {Interfaces::kBoth, "3.9  Printer Log", {2, 8}},
    {Interfaces::kBoth, "3.10 Alert Log", {2, 9}},
    {Interfaces::kBoth, "3.11 Accepted Tickets Log", {2, 10}},
    {Interfaces::kBoth, "3.12 Rejected Tickets Log", {2, 11}},
    {Interfaces::kBoth, "4.1 Lamp Test", {3, 0}},
    {Interfaces::kBoth, "4.1.1  Standard Lamp Test", {3, 0, 0}},
    {Interfaces::kBoth, "4.1.2  Feature Top Box Lights Test", {3, 0, 1}},
    {Interfaces::kBoth, "4.1.3  Feature Top Box Scenes Test", {3, 0, 2}},
    {Interfaces::kBoth, "4.2 Button Test", {3, 1}},
    {Interfaces::kBoth, "4.3 Coin Entry Test", {3, 2}},
    {Interfaces::kBoth, "4.4 Hopper Test", {3, 3}},
    {Interfaces::kBoth, "4.5 Monitor Test", {3, 4}},
    {Interfaces::kBoth, "4.5.1  Colour Balance Test", {3, 4, 0}},
    {Interfaces::kBoth, "4.5.2  Grey Scale Test", {3, 4, 1}},
    {Interfaces::kBoth, "4.5.3  12.5% White Screen Test", {3, 4, 2}},
    {Interfaces::kBoth, "4.5.4  Grid Linearity Test", {3, 4, 3}},
    {Interfaces::kBoth, "4.5.5  Magenta Grid Linearity Test", {3, 4, 4}},
    {Interfaces::kBoth, "4.5.6  Basic Colours Test", {3, 4, 5}},
    {Interfaces::kBoth, "4.5.7  Mode Colours Test", {3, 4, 6}},
    {Interfaces::kBoth, "4.5.8  Screen Regulation Test", {3, 4, 7}},
    {Interfaces::kBoth, "4.5.9  Red Colour Purity Test", {3, 4, 8}},
    {Interfaces::kBoth, "4.5.10 Green Colour Purity Test", {3, 4, 9}},
    {Interfaces::kBoth, "4.5.11 Blue Colour Purity Test", {3, 4, 10}},
    {Interfaces::kBoth, "4.5.12 Black Colour Purity Test", {3, 4, 11}},
    {Interfaces::kBoth, "4.5.13 White Colour Purity Test", {3, 4, 12}},
    {Interfaces::kBoth, "4.5.14 Touch Screen", {3, 4, 13}},
    {Interfaces::kBoth, "4.6 Sound Effects Test", {3, 5}},
    {Interfaces::kBoth, "4.7  Factory Test", {3, 6}},
    {Interfaces::kBoth, "4.8  Combination Test", {3, 7}},
    {Interfaces::kOlder, "4.9  Combination Quick Test", {3, 8}},
    {Interfaces::kOlder, "4.10 Bill Acceptor Test", {3, 9}},
    {Interfaces::kOlder, "4.11 Printer Test", {3, 10}},
    {Interfaces::kOlder, "4.12 Data Export", {3, 11}},
    {Interfaces::kNewer, "4.10 Bill Acceptor Test", {3, 8}},
    {Interfaces::kNewer, "4.11 Printer Test", {3, 9}},
    {Interfaces::kNewer, "4.12 Data Export", {3, 10}},
    {Interfaces::kBoth, "5.1 Machine Options", {4, 0}},
    {Interfaces::kBoth, "5.2 Collect Options", {4, 1}},
    {Interfaces::kBoth, "5.3 Real Time Clock Setup", {4, 2}},
    {Interfaces::kBoth, "5.4 Sound System Setup", {4, 3}},
    {Interfaces::kBoth, "5.5 Attract Mode Setup", {4, 4}},
};

// The tree's rows for each interface that has them.
struct Case {
  std::string name;
  bool newer;
  std::vector<int> path;
};
std::vector<Case> tree_cases() {
  std::vector<Case> cases;
  for (const bool newer : {false, true}) {
    for (const TreeRow& r : kTree) {
      if (r.interfaces == (newer ? Interfaces::kOlder : Interfaces::kNewer)) continue;
      cases.push_back({std::string(newer ? "newer: " : "older: ") + r.name, newer, r.path});
    }
  }
  return cases;
}

}  // namespace

// The audit key turned off in any screen or menu of the tree ends the whole menu at once: the
// game's black box comes down and the grid is left clear for play.
TEST_F(MenuTree, AuditKeyOffInEveryScreenAndMenuEndsTheMenu) {
  for (const Case& c : tree_cases()) {
    SCOPED_TRACE(c.name);
    const int removed = box_game_.removed;
    enter(c.newer, c.path);
    std::vector<control::msg_record> left;
    const bool ended = audit_off_ends_menu(left);
    EXPECT_TRUE(ended) << "the menu went on after the audit key was turned off:\n" << grid();
    if (!ended) continue;
    if (!c.newer) {
      EXPECT_EQ(box_game_.removed, removed + 1) << "the black box stayed up";
    }
    EXPECT_TRUE(ovx::audit_runs().empty()) << grid();
    // The options screens report this stand-in machine's unset options: only the audit key is the
    // menu's to consume.
    for (const control::msg_record& m : left) EXPECT_NE(m.mtype, control::OPERATOR_KEY_MTYPE) << "the audit key was left behind";
  }
}

namespace {

// The menus' titles by the path of the menu: where exit from a screen or menu below it returns.
struct Title {
  std::vector<int> menu;
  const char* text;
  int row, column;
};
const Title kTitles[] = {
    {{}, "OPERATOR MODE MENU", 2, 30},
    {{1}, "ACCOUNTING INFORMATION MENU", 2, 30},
    {{2}, "DIAGNOSTIC INFORMATION MENU", 2, 30},
    {{3}, "TEST/DIAGNOSTICS MODE MENU", 3, 30},
    {{4}, "OPERATOR SETUP/SELECTIONS MENU", 2, 30},
    {{1, 6}, "GAME STATISTICS MENU", 2, 29},
    {{3, 0}, "TEST MODE - LAMP TEST", 2, 29},
    {{3, 4}, "TEST MODE - VIDEO MONITOR TESTS MENU", 2, 22},
};

const Title& parent_title(const std::vector<int>& path) {
  const std::vector<int> parent(path.begin(), path.end() - 1);
  for (const Title& t : kTitles) {
    if (t.menu == parent) return t;
  }
  ADD_FAILURE() << "no title for the menu above this path";
  return kTitles[0];
}

}  // namespace

// The exit key in any screen or menu of the tree returns to the menu above it: its title shows.
TEST_F(MenuTree, ExitInEveryScreenAndMenuReturnsToItsParentsTitle) {
  for (const Case& c : tree_cases()) {
    SCOPED_TRACE(c.name);
    const Title& parent = parent_title(c.path);
    auto parent_shown = [&] { return text_at(parent.row, parent.column, std::strlen(parent.text)) == parent.text; };
    enter(c.newer, c.path);
    EXPECT_TRUE(wait_until([&] { return !parent_shown(); })) << "the screen or menu did not come up:\n" << grid();
    send_key(X);
    EXPECT_TRUE(wait_until(parent_shown)) << "exit did not return to \"" << parent.text << "\":\n" << grid();
    std::vector<control::msg_record> left;
    EXPECT_TRUE(audit_off_ends_menu(left)) << grid();
  }
}
