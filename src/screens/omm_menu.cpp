// The operator menu: the menu tables of both game interfaces, the menu loop that audit mode runs,
// the entry rules of the top menu, the static-RAM clear it offers and its two status rows.
#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/guest_memory.h"
#include "control/game_api.h"
#include "emu/callbacks.h"
#include "ovx/res/audit.h"
#include "platform/gos.h"
#include "screens/screens.h"
#include "screens/rpl_replay.h"
#include "screens/screens_private.h"
#include "screens/tst_screens.h"

namespace screens {

// Prompt lines hold the address of this word, not its value, so a change takes effect at the next
// draw without new tables.
i32 g_prompt_visible = 1;
// Separate from g_prompt_visible, so the line about turning the key off can be shown or hidden by
// itself.
i32 g_exit_line_visible = 1;

namespace {

using control::GameFn;
using Screen = std::function<i32()>;

// Number of shared state words, and with it the most items a menu can have. game_menu also uses it
// to bound lists it reads from game memory.
constexpr int kStateWords = 42;
constexpr int kTestModeFlag = 21;
constexpr int kTitleWidth = 40, kWideTitleWidth = 60, kOtherTitleWidth = 50;
// Both bits must be set for the door to count as open.
constexpr int kMainDoorBits = 0x1000 | 0x10;
// Pause at the end of each pass of the menu loop.
constexpr int kLeafMs = 20;

// What select does with an item and where exit leads from it. Both numbers are places in g.menus.
// The parent is the same for every item that make_menu adds to a menu, because exit_menu reads it
// from whichever item is highlighted.
struct Action {
  int parent;
  int submenu;  // -1: a leaf, whose screen select runs
  Screen screen;
};

// items[k] and actions[k] describe the same entry: the first is drawn, the second is run. They
// must be filled in step.
struct Menu {
  std::vector<PromptLine> prompt;
  std::vector<SelectItem> items;
  std::vector<Action> actions;
  // The texts of a game's menu, which the prompt and items point at: shared, so that a copy of the
  // menu points at texts that live as long as it does.
  std::vector<std::shared_ptr<const std::string>> texts;
};

// One menu is shown at a time, so the built-in menus share the state words: item k of each of them
// uses states[k]. A menu must therefore set its highlighted word back to normal before another one
// is shown.
struct MenuState {
  std::array<i32, kStateWords> states{};
  std::vector<Menu> menus;  // the current interface's table; 0 is the top menu
  int current = 0;
  int highlight = 0;
  // These two choose the text of the first status row: the wait notice during a clear, and the
  // request to check the clock after it.
  bool clearing = false, date_notice = false;
  // Also marked by the machine's start (default options on a blank EEPROM) while the monitor's task
  // may be entering the menu.
  std::atomic<bool> reset_offered{false}, cleared{false};
  // A leaf's screen runs from the table; a save inside it asks for new tables after it returns.
  bool in_leaf = false;
  // Only the task showing the menu replaces the tables it draws: a save made by anyone else while
  // the menu is shown (a tool setting a machine up) is picked up between its keys.
  std::atomic<bool> tables_pending{false};
  // The default id means that no task shows the menu; then any task may replace the tables.
  std::atomic<std::thread::id> shown_by{};
};
MenuState g;

// ---- Building the tables -------------------------------------------------------------------------

Menu& current();

// Selects the wording of the key lines, items or tests, and nothing else.
enum class Help { Items, Tests };

// Puts together the title, an optional extra line and the key lines. The texts are kept as
// pointers, so a caller must pass ones that outlive the table, as literals do.
std::vector<PromptLine> menu_prompt(const char* title, i32 title_at, int title_width, bool top, Help help,
                                    const char* extra = nullptr, i32 extra_at = 0) {
  std::vector<PromptLine> lines;
  lines.push_back({kPlainLine, title, title_at, &g_prompt_visible, title_width});
  if (extra) lines.push_back({kPlainLine, extra, extra_at, &g_prompt_visible, 60});
  const bool tests = help == Help::Tests;
  struct Key {
    i32 token;
    const char* text;
  };
  std::vector<Key> keys = {{kNext, tests ? "- Press to select next test" : "- Press to select next item"},
                           {kPrevious, tests ? "- Press to select previous test" : "- Press to select previous item"},
                           {kSelect, tests ? "- Press to choose selected test" : "- Press to choose selected item"}};
  if (!top) keys.push_back({kExit, "- Press to return to previous menu"});
  keys.push_back({kAuditOff, "- Turn off to exit"});
  // Counts back so that the last key line is in row 27: a submenu's five lines begin in row 23,
  // the top menu's four in row 24. The status rows lie below, in 28 and 29.
  int row = 27 - int(keys.size()) + 1;
  for (const Key& k : keys) {
    const i32* visible = k.token == kAuditOff ? &g_exit_line_visible : &g_prompt_visible;
    lines.push_back({k.token, k.text, at(row++, 20), visible, 60});
  }
  return lines;
}

// One entry as the tables below write it; make_menu splits it into the part that is drawn and the
// part that is run.
struct Item {
  const char* text;
  i32 position;
  int submenu;
  Screen screen;
};

// Entries past the 42nd are dropped, as there is no state word for them.
Menu make_menu(std::vector<PromptLine> prompt, int parent, const std::vector<Item>& items) {
  Menu m;
  m.prompt = std::move(prompt);
  for (size_t k = 0; k < items.size() && k < size_t(kStateWords); ++k) {
    m.items.push_back({items[k].text, items[k].position, &g.states[k]});
    m.actions.push_back({parent, items[k].submenu, items[k].screen});
  }
  return m;
}

// A leaf that the game provides.
Screen game_screen(GameFn fn, const char* title) {
  // The game is asked when the item is selected, not when the table is built. A function the game
  // lacks leads to the notice, whose token goes back to the menu like that of any other screen.
  return [fn, title] {
    if (!control::game().has(fn)) return not_available_screen(title, "This screen is not used in this game");
    return i32(control::game().call(fn));
  };
}
// Wraps a plain function so that it can stand in an Item beside the game's screens.
Screen native(i32 (*screen)()) {
  return [screen] { return screen(); };
}

Item leaf(const char* text, i32 position, Screen screen) { return {text, position, -1, std::move(screen)}; }
// Carries no screen: select follows the submenu number and does not look at the screen.
Item menu(const char* text, i32 position, int submenu) { return {text, position, submenu, nullptr}; }

// The order of the entries matters: select tests for the fourth and fifth, places 3 and 4, to
// apply their entry rules. Submenus 1 to 4 are the order in which omm_select_menu_tables adds the
// tables. The parent is 0, the menu itself, so exit stays here.
Menu top_menu() {
  return make_menu(menu_prompt("OPERATOR MODE MENU", at(2, 30), kTitleWidth, true, Help::Items), 0,
                   {leaf("1 Machine Identification", at(5, 30), native(mchid_main)),
                    menu("2 Accounting Information", at(6, 30), 1),
                    menu("3 Diagnostic Information", at(7, 30), 2),
                    menu("4 Test/Diagnostics Mode", at(8, 30), 3),
                    menu("5 Operator Setup/Selections", at(9, 30), 4),
                    leaf("6 Power Save Mode", at(10, 30), native(opt_power_save_main)),
                    leaf("7 Hopper Refill", at(11, 30), native(opt_hopper_refill_main)),
                    leaf("8 Current Lockup", at(12, 30), native(omm_current_lockup_main))});
}

// The newer interface takes replay and the statistics from the game; the older one has native
// screens for most of them and opens table 5 for game statistics.
Menu accounting_menu(bool newer) {
  auto prompt = menu_prompt("ACCOUNTING INFORMATION MENU", at(2, 30), kTitleWidth, false, Help::Items);
  if (newer) {
    return make_menu(std::move(prompt), 0,
                     {leaf("2.1 Jurisdictional Meters", at(5, 30), native(omm_jurisdictional_meters_main)),
                      leaf("2.2 Periodic Meters", at(6, 30), native(omm_periodic_meters_main)),
                      leaf("2.3 Collect Statistics", at(7, 30), native(omm_collect_statistics_main)),
                      leaf("2.4 Cash Information", at(8, 30), native(omm_cash_information_main)),
                      leaf("2.5 Replay of Previous Games", at(9, 30), game_screen(GameFn::replay_main, "REPLAY OF PREVIOUS GAMES")),
                      leaf("2.6 Game Statistics", at(10, 30), game_screen(GameFn::game_statistics_main, "GAME STATISTICS")),
                      leaf("2.7 Gamble Statistics", at(11, 30), game_screen(GameFn::gamble_statistics_main, "GAMBLE STATISTICS")),
                      leaf("2.8 Feature Statistics", at(12, 30), game_screen(GameFn::feature_statistics_main, "FEATURE STATISTICS"))});
  }
  return make_menu(std::move(prompt), 0,
                   {leaf("2.1 Jurisdictional Meters", at(5, 30), native(omm_jurisdictional_meters_main)),
                    leaf("2.2 Periodic Meters", at(6, 30), native(omm_periodic_meters_main)),
                    leaf("2.3 Replay of Previous Games", at(7, 30), native(rpl_game_replay_main)),
                    leaf("2.4 Gamble Statistics", at(8, 30), native(omm_gamble_statistics_main)),
                    leaf("2.5 Collect Statistics", at(9, 30), native(omm_collect_statistics_main)),
                    leaf("2.6 Cash Information", at(10, 30), native(omm_cash_information_main)),
                    menu("2.7 Game Statistics", at(11, 30), 5),
                    leaf("2.8 Game Rules Statistics", at(12, 30), native(omm_game_rules_statistics_main))});
}

Menu diagnostic_menu() {
  return make_menu(menu_prompt("DIAGNOSTIC INFORMATION MENU", at(2, 30), kWideTitleWidth, false, Help::Items), 0,
                   {leaf("3.1  Diagnostic Meters", at(5, 30), native(omm_diagnostic_meters_main)),
                    leaf("3.2  Error Log", at(6, 30), native(omm_error_log_main)),
                    leaf("3.3  Panic Log", at(7, 30), native(omm_panic_log_main)),
                    leaf("3.4  Note Log", at(8, 30), native(omm_note_log_main)),
                    leaf("3.5  Doors Log", at(9, 30), native(omm_doors_log_main)),
                    leaf("3.6  Power Log", at(10, 30), native(omm_power_log_main)),
                    leaf("3.7  General Log", at(11, 30), native(omm_general_log_main)),
                    leaf("3.8  Master Log", at(12, 30), native(omm_master_log_main)),
                    leaf("3.9  Printer Log", at(13, 30), native(omm_printer_log_main)),
                    leaf("3.10 Alert Log", at(14, 30), native(omm_alert_log_main)),
                    leaf("3.11 Accepted Tickets Log", at(15, 30), native(omm_accepted_tickets_main)),
                    leaf("3.12 Rejected Tickets Log", at(16, 30), native(omm_rejected_tickets_main))});
}

// The last three arguments are the places of those submenus in the table. They differ between the
// interfaces because the older one has an additional menu before them.
Menu test_menu(bool newer, bool display_unit, int video, int display, int lamp) {
  auto prompt = menu_prompt("TEST/DIAGNOSTICS MODE MENU", at(3, 30), kTitleWidth, false, Help::Items);
  std::vector<Item> items = {menu("4.1 Lamp Test", at(5, 5), lamp),
                             leaf("4.2 Button Test", at(6, 5), native(omm_button_test_main)),
                             leaf("4.3 Coin Entry Test", at(7, 5), native(omm_coin_entry_test_main)),
                             leaf("4.4 Hopper Test", at(8, 5), native(omm_hopper_test_main)),
                             menu("4.5 Monitor Test", at(9, 5), video)};
  // The two interfaces start different game functions for the combination test, and the quick
  // test, 4.9, is in the older list alone.
  if (newer) {
    items.push_back(leaf("4.6  Sound Effects Test", at(5, 45), native(opt_sound_test_main)));
    items.push_back(leaf("4.7  Factory Test", at(6, 45), native(omm_factory_test_main)));
    items.push_back(leaf("4.8  Combination Test", at(7, 45), game_screen(GameFn::combination_test_main, "COMBINATION TEST")));
    items.push_back(leaf("4.10 Bill Acceptor Test", at(8, 45), native(omm_bill_acceptor_test_main)));
    items.push_back(leaf("4.11 Printer Test", at(9, 45), native(omm_printer_test_main)));
    items.push_back(leaf("4.12 Data Export", at(10, 45), native(dataxport_main)));
  } else {
    items.push_back(leaf("4.6 Sound Effects Test", at(10, 5), native(opt_sound_test_main)));
    items.push_back(leaf("4.7  Factory Test", at(5, 45), native(omm_factory_test_main)));
    items.push_back(leaf("4.8  Combination Test", at(6, 45), game_screen(GameFn::cmt_Combination_test, "COMBINATION TEST")));
    items.push_back(leaf("4.9  Combination Quick Test", at(7, 45),
                         game_screen(GameFn::cmt_Combination_quick_test, "COMBINATION QUICK TEST")));
    items.push_back(leaf("4.10 Bill Acceptor Test", at(8, 45), native(omm_bill_acceptor_test_main)));
    items.push_back(leaf("4.11 Printer Test", at(9, 45), native(omm_printer_test_main)));
    items.push_back(leaf("4.12 Data Export", at(10, 45), native(dataxport_main)));
  }
  // Without a display unit just this entry is left out. Its menu stays in the table, so the places
  // of the others do not shift.
  if (display_unit) items.push_back(menu("4.13 Display Unit Test", at(11, 45), display));
  return make_menu(std::move(prompt), 0, items);
}

// Must stay at place 4, which the top menu names. select refuses to open it while the static-RAM
// reset is offered.
Menu setup_menu() {
  return make_menu(menu_prompt("OPERATOR SETUP/SELECTIONS MENU", at(2, 30), kTitleWidth, false, Help::Items), 0,
                   {leaf("5.1 Machine Options", at(5, 30), native(opt_machine_options_main)),
                    leaf("5.2 Collect Options", at(6, 30), native(opt_collect_options_main)),
                    leaf("5.3 Real Time Clock Setup", at(7, 30), native(opt_real_time_clock_main)),
                    leaf("5.4 Sound System Setup", at(8, 30), native(opt_sound_setup_main)),
                    leaf("5.5 Attract Mode Setup", at(9, 30), native(opt_attract_mode_main))});
}

// Used at place 5 of the older interface when the game supplies no usable menu. Its parent is 1,
// so exit leads to the accounting menu.
Menu game_statistics_menu() {
  return make_menu(menu_prompt("GAME STATISTICS MENU", at(2, 29), kOtherTitleWidth, false, Help::Items), 1,
                   {leaf("2.7.1 Game Type Specific Statistics", at(5, 24), native(omm_game_type_statistics_main)),
                    leaf("2.7.2 Game Feature Statistics", at(6, 24),
                         game_screen(GameFn::gam_display_special_statistics, "GAME FEATURE STATISTICS"))});
}

// A menu the game supplies (get_gss_menu): its prompt lines, items and actions read from the game's
// record, the texts copied, its visibility and state words the game's own. An item whose state word
// is not in game memory gets the shared word of its place; a screen the game gives is called
// through the function word the bridge left in the record. Empty when the record cannot be read.
std::optional<Menu> game_menu(u32 record) {
  constexpr u32 kPromptWords = 5, kItemWords = 3, kActionWords = 3;
  // Gives a host pointer to a word in game memory, or null for a zero address or one that faults,
  // so a bad address does not abandon the menu.
  const auto word_ptr = [](u32 address) -> i32* {
    if (!address) return nullptr;
    try {
      return static_cast<i32*>(guest::checked_host_ptr(address, sizeof(i32)));
    } catch (const guest::GuestFault&) {
      return nullptr;
    }
  };
  Menu m;
  const u32 prompt = game_word(record, 0), items = game_word(record, 1), actions = game_word(record, 2);
  // Ends at the first line without a text, or after 42 lines if no such end is found. A zero list
  // address gives no lines at all.
  for (u32 i = 0; prompt && i < u32(kStateWords); ++i) {
    const u32 at = prompt + 4 * kPromptWords * i;
    const u32 text = game_word(at, 1);
    if (!text) break;
    // The copy is stored first and the line then points into it. The strings are held through
    // shared pointers, so they stay where they are when the vector grows.
    m.texts.push_back(std::make_shared<const std::string>(game_text(text)));
    // Word 3 is the address of the line's visibility word. The width in word 4 is brought into 0
    // to kMaxWidth.
    m.prompt.push_back({i32(game_word(at, 0)), m.texts.back()->c_str(), i32(game_word(at, 2)), word_ptr(game_word(at, 3)),
                        std::clamp(i32(game_word(at, 4)), 0, kMaxWidth)});
  }
  // Items and actions are walked together, and the item's text decides where both end.
  for (u32 k = 0; items && actions && k < u32(kStateWords); ++k) {
    const u32 at = items + 4 * kItemWords * k, action = actions + 4 * kActionWords * k;
    const u32 text = game_word(at, 0);
    if (!text) break;
    m.texts.push_back(std::make_shared<const std::string>(game_text(text)));
    const i32* state = word_ptr(game_word(at, 2));
    m.items.push_back({m.texts.back()->c_str(), i32(game_word(at, 1)), state ? state : &g.states[k]});
    const u32 screen = game_word(action, 2);
    // Parent and submenu are taken as the game gives them; select and exit_menu check them against
    // the table size before use. An item without a screen gets an empty one, which select does not
    // call.
    m.actions.push_back({i32(game_word(action, 0)), i32(game_word(action, 1)),
                         screen ? Screen([screen] { return i32(emu::call_function_word("omm_gss_fn", screen, nullptr, 0)); })
                                : Screen()});
  }
  // A menu without items would leave nothing to highlight or exit from, so the caller uses the
  // built-in one.
  if (m.items.empty()) return std::nullopt;
  return m;
}

// Zeroes the shared state words and the ones a game's menu points its items at.
void clear_states() {
  // Two steps, because a game's menu may point its items at words outside g.states.
  g.states.fill(kNormal);
  for (Menu& m : g.menus) {
    for (SelectItem& item : m.items) *const_cast<i32*>(item.state) = kNormal;
  }
}

// The state word of item k of the current menu.
i32& state(int k) { return *const_cast<i32*>(current().items[size_t(k)].state); }

// The tests are numbered straight through both columns: the left one runs patterns 0 to 6, the
// right one 7 to 12. The last entry on the right is a screen of its own and is added after the
// loop.
Menu video_menu() {
  auto prompt = menu_prompt("TEST MODE - VIDEO MONITOR TESTS MENU", at(2, 22), kOtherTitleWidth, false, Help::Tests,
                            "While in a test press any button to exit", at(22, 20));
  std::vector<Item> items;
  const char* left[] = {"4.5.1  Colour Balance Test", "4.5.2  Grey Scale Test", "4.5.3  12.5%% White Screen Test",
                        "4.5.4  Grid Linearity Test", "4.5.5  Magenta Grid Linearity Test", "4.5.6  Basic Colours Test",
                        "4.5.7  Mode Colours Test"};
  const char* right[] = {"4.5.8  Screen Regulation Test",  "4.5.9  Red Colour Purity Test",  "4.5.10 Green Colour Purity Test",
                         "4.5.11 Blue Colour Purity Test", "4.5.12 Black Colour Purity Test", "4.5.13 White Colour Purity Test",
                         "4.5.14 Touch Screen"};
  // Captures k by value, as the loop variable is gone by the time the screen runs.
  auto pattern = [](int k) -> Screen { return [k] { return monitor_test_main(k); }; };
  for (int i = 0; i < 7; ++i) items.push_back(leaf(left[i], at(6 + i, 5), pattern(i)));
  for (int i = 0; i < 6; ++i) items.push_back(leaf(right[i], at(6 + i, 45), pattern(7 + i)));
  items.push_back(leaf(right[6], at(12, 45), native(omm_touch_screen_main)));
  return make_menu(std::move(prompt), 3, items);
}

// Parent 3, so exit returns to the test menu and the test mode flag stays set.
Menu display_unit_menu() {
  return make_menu(menu_prompt("TEST MODE - DISPLAY UNIT TEST", at(2, 25), kOtherTitleWidth, false, Help::Tests), 3,
                   {leaf("4.13.1  Manual Test", at(5, 30), native(omm_display_unit_manual_test_main)),
                    leaf("4.13.2  Automatic Test", at(6, 30), native(omm_display_unit_auto_test_main)),
                    leaf("4.13.3  Fully On Test", at(7, 30), native(omm_display_unit_full_on_test_main))});
}

// Has the same place in the menu tree as the video and display unit menus: a child of table 3.
Menu lamp_menu() {
  return make_menu(menu_prompt("TEST MODE - LAMP TEST", at(2, 29), kOtherTitleWidth, false, Help::Tests), 3,
                   {leaf("4.1.1  Standard Lamp Test", at(5, 26), native(omm_lamp_test_main)),
                    leaf("4.1.2  Feature Top Box Lights Test", at(6, 26), native(omm_top_box_lights_test_main)),
                    leaf("4.1.3  Feature Top Box Scenes Test", at(7, 26), native(omm_top_box_scenes_test_main))});
}

// ---- The loop ------------------------------------------------------------------------------------

Menu& current() { return g.menus[size_t(g.current)]; }
int item_count() { return int(current().items.size()); }

void draw_items() { display_select_screen(current().items); }

// Falls back to 0 when no item is enabled, or when there is none; with an empty menu that 0 must
// not be passed to state().
int first_enabled() {
  for (int k = 0; k < item_count(); ++k) {
    if (state(k) != kDisabled) return k;
  }
  return 0;
}

// Moves the highlight to the next item that is not disabled, wrapping at both ends. direction is 1
// or -1; adding n keeps the sum from going negative, so with 8 items a step back from 0 gives 7.
void step(int direction) {
  const int n = item_count();
  if (n == 0) return;
  int k = g.highlight;
  // Done before the search, so if all the others are disabled the nth try comes back to this item,
  // finds it normal and highlights it again.
  state(k) = kNormal;
  for (int tries = 0; tries < n; ++tries) {
    k = (k + direction + n) % n;
    if (state(k) != kDisabled) break;
  }
  g.highlight = k;
  state(k) = kHighlighted;
  draw_items();
}

// Text for one status row. The order of the tests is their priority: the wait notice hides the
// reset offer, and the offer hides the date notice. An empty text means there is nothing to
// report.
std::string status_text(i32 id) {
  if (id == 1) {
    if (g.clearing) return "                      Please wait for static ram to clear               ";
    if (g.reset_offered) {
      return "To reset static ram - open main door and press " + key_text(kNext) + "and " + key_text(kExit);
    }
    if (g.date_notice) return "                       PLEASE CHECK DATE AND TIME                       ";
    return "";
  }
  if (id == 2) {
    if (control::flt_none_active_except(28)) return "";
    // With fault 2 and one more active the door is named; a third active fault changes the row to
    // the lockup text.
    if (control::flt_is_active(2) && control::flt_count_active() == 2) {
      return "                  Main door is currently opened                       ";
    }
    return "                  Lockup error to be acknowledged                     ";
  }
  return "";
}

// The rows have no label of their own; status_text supplies the value, with 1 or 2 choosing the
// row.
void draw_status_rows() {
  const DataRow rows[] = {{"", at(23, 5), status_text, 1, at(28, 5), 60}, {"", at(24, 10), status_text, 2, at(29, 10), 50}};
  display_data_screen(rows);
}

bool main_door_open() { return (gos::gos_control(gos::DEV_DSD, 6, 0, 0) & kMainDoorBits) == kMainDoorBits; }

// The door is tested in two ways, as fault 2 and by its bits on the device. Faults 2 and 28 must
// be active and, with a count of two, nothing else may be.
bool test_mode_allowed() {
  return meter(control::M_CREDIT) == 0 && control::flt_is_active(2) && control::flt_is_active(28) &&
         control::flt_count_active() == 2 && main_door_open();
}

// Waits until the operator leaves the notice and returns that token, which select passes on to the
// menu loop.
i32 refusal(const std::vector<PromptLine>& prompt) { return prompt_screen(prompt); }

i32 test_mode_refused() {
  return refusal({{kPlainLine, "TEST/DIAGNOSTICS MODE", at(5, 15)},
                  {kPlainLine, "Entry to this mode is not permitted unless", at(8, 15)},
                  {kPlainLine, "(a)   Credit is zero", at(9, 20)},
                  {kPlainLine, "(b)   Main Door is open", at(10, 20)},
                  {kPlainLine, "(c)   No other lockups active", at(11, 20)},
                  {kExit, "- Press to return to previous menu", at(24, 15)},
                  {kAuditOff, "- Turn off to exit", at(25, 15)}});
}

i32 setup_refused() {
  return refusal({{kPlainLine, "OPERATOR SETUP/SELECTIONS MENU", at(5, 15)},
                  {kPlainLine, "Three way memory error should be cleared", at(9, 20)},
                  {kPlainLine, "before entering this menu.", at(10, 20)},
                  {kExit, "- Press to return to previous menu", at(24, 15)},
                  {kAuditOff, "- Turn off to exit", at(25, 15)}});
}

// Draws the items alone. The menu loop redraws the prompt and the status rows at the start of its
// next pass.
void redraw() {
  clear_screen();
  draw_items();
}

// Runs or opens the highlighted item and returns the token that ended its screen, or kNothing for
// a submenu. omm_main acts on kAuditOff alone, so leaving a screen with exit returns to the same
// menu and does not go up a level.
i32 select(int memory_fault) {
  // Place 3 of the top menu is the test menu. The status flag is set and sent before the menu
  // opens, and exit_menu takes it back on return to the top.
  if (g.current == 0 && g.highlight == 3) {
    if (!test_mode_allowed()) {
      const i32 t = test_mode_refused();
      redraw();
      return t;
    }
    control::com_set_status_flag(kTestModeFlag);
    control::com_send_pdb_packets();
  }
  // Place 4 is the setup menu, which stays shut while the reset of static RAM is on offer.
  if (g.current == 0 && g.highlight == 4 && g.reset_offered) {
    const i32 t = setup_refused();
    redraw();
    return t;
  }
  (void)memory_fault;
  i32 t = kNothing;
  const Action& action = current().actions[size_t(g.highlight)];
  if (action.submenu == -1) {
    if (action.screen) {
      // Run from a copy, so the call does not depend on the table entry staying in place.
      const Screen screen = action.screen;
      // While this is set, omm_select_menu_tables notes a request instead of acting on it. The
      // flag must be down before the check below, or that call would be put off again.
      g.in_leaf = true;
      t = screen();
      g.in_leaf = false;
      if (g.tables_pending) omm_select_menu_tables();
    }
  } else if (action.submenu >= 0 && action.submenu < int(g.menus.size())) {
    // The old item is set to normal while g.current still names its menu: state() looks in the
    // current menu, and a game's menu may use words of its own. The new item is marked after the
    // change for the same reason.
    state(g.highlight) = kNormal;
    g.current = action.submenu;
    g.highlight = first_enabled();
    state(g.highlight) = kHighlighted;
  }
  // The request to check the clock goes away with the next selection, whatever was selected.
  g.date_notice = false;
  redraw();
  return t;
}

// Goes up one level. The highlight lands on the parent's first enabled item, not on the one
// through which the menu was entered.
void exit_menu() {
  state(g.highlight) = kNormal;
  // Read before g.current changes, because it belongs to the menu being left. A parent outside the
  // table leads to the top menu.
  const int parent = current().actions[size_t(g.highlight)].parent;
  g.current = parent >= 0 && parent < int(g.menus.size()) ? parent : 0;
  g.highlight = first_enabled();
  state(g.highlight) = kHighlighted;
  // Going from the lamp menu to the test menu keeps test mode on; it ends on arrival at the top
  // menu.
  if (g.current == 0) control::com_reset_status_flag(kTestModeFlag);
  redraw();
}

void clear_static_ram() {
  // Set and drawn before the reset begins, so that the operator sees the wait notice while it
  // runs.
  g.clearing = true;
  draw_status_rows();
  control::flt_memory_reset();
  // The working options, if there are any, are written back after the reset; done in the other
  // order, the reset would come after the write.
  if (control::machine_options* options = control::acc_working_options()) control::acc_write_machine_options(options, 1);
  control::machine_options record{};
  control::acc_read_machine_options(&record);
  g.clearing = false;
  // Must be down before the rows are drawn, since status_text puts the offer ahead of the date
  // notice.
  g.reset_offered = false;
  g.date_notice = true;
  clear_screen();
  draw_status_rows();
  draw_items();
  // The menu loop works out the offer anew on each pass from the fault it was started with; this
  // keeps it from coming back.
  g.cleared = true;
}

}  // namespace

// Both are needed: reset_offered takes down the present offer, and cleared stops the menu loop
// from raising it again on its next pass.
void omm_mark_static_ram_cleared() {
  g.cleared = true;
  g.reset_offered = false;
}

// Rebuilds the tables now, or leaves a note if another task shows the menu or a screen from the
// table is running. The note is picked up by select after the screen, by the menu loop between
// keys, or at the next entry.
void omm_select_menu_tables() {
  // Loaded once, so that both comparisons look at the same value even if the menu is closed in
  // between.
  const std::thread::id shower = g.shown_by.load();
  if ((shower != std::thread::id{} && shower != std::this_thread::get_id()) || g.in_leaf) {
    g.tables_pending = true;
    return;
  }
  // Lowered before the interface and the display unit are asked, so a request that arrives during
  // the build stays noted and causes another one.
  g.tables_pending = false;
  const bool newer = control::new_game_interface() != 0;
  const bool display_unit = gos::gos_control(gos::DEV_DISPLAY, 0, 0, 0) != -1;
  std::vector<Menu> menus;
  // The order of these calls gives the menus their numbers: 0 top, 1 accounting, 2 diagnostic, 3
  // test, 4 setup. Parents and submenus in the tables rely on it.
  menus.push_back(top_menu());
  menus.push_back(accounting_menu(newer));
  menus.push_back(diagnostic_menu());
  if (newer) {
    // Nothing comes between the setup menu and the three test submenus here, so they take places
    // 5, 6 and 7.
    menus.push_back(test_menu(true, display_unit, 5, 6, 7));
    menus.push_back(setup_menu());
  } else {
    // Game statistics takes place 5 in this interface, which moves the test submenus to 6, 7 and
    // 8.
    menus.push_back(test_menu(false, display_unit, 6, 7, 8));
    menus.push_back(setup_menu());
    std::optional<Menu> own;
    if (control::game().has(GameFn::get_gss_menu)) own = game_menu(control::game().call(GameFn::get_gss_menu));
    // One menu is added whether or not the game supplies its own, so the places after it hold in
    // both cases.
    menus.push_back(own ? std::move(*own) : game_statistics_menu());
  }
  menus.push_back(video_menu());
  menus.push_back(display_unit_menu());
  menus.push_back(lamp_menu());
  // The finished table replaces the old one in a single step. The shared state words are not
  // touched, so a highlight kept in them carries over.
  g.menus = std::move(menus);
}

// Runs the menu until the audit key is turned off. With memory_fault 1 it offers the static-RAM
// reset; with 0 it first finishes a pending hopper test. What is set up for the menu before the
// loop is undone after it, so the loop is left by break and not by return.
void omm_main(int memory_fault) {
  // Comes before shown_by is set: with no task showing the menu, the rebuild is done at once.
  if (g.menus.empty() || g.tables_pending) omm_select_menu_tables();
  g.shown_by = std::this_thread::get_id();
  const bool newer = control::new_game_interface() != 0;
  g_prompt_visible = 1;
  // The game's play map may leave out the menu's keys: its audit map is in force while the menu is.
  std::optional<u32> play_map;
  if (newer) {
    control::game_call(GameFn::display_audit_background, 1);
    // enable_button_map hands back a map, which is kept and enabled again when the menu closes.
    // Without an audit map nothing is changed and nothing is put back.
    if (const std::optional<u32> audit_map = control::audit_button_map()) play_map = control::enable_button_map(*audit_map);
  } else {
    control::game_call(GameFn::display_black_box);
  }
  // An unfinished hopper test comes first: the coins it paid are still owed to the machine.
  i32 first = kNothing;
  if (memory_fault == 0 && omm_hopper_test_pending()) {
    control::com_set_status_flag(kTestModeFlag);
    control::com_send_pdb_packets();
    // Its token counts: if the audit key was turned off during the test, the loop below is skipped
    // and the menu closes at once.
    first = omm_hopper_test_main();
    control::com_reset_status_flag(kTestModeFlag);
    clear_screen();
  }
  g.current = 0;
  // cleared starts afresh at each entry, so a menu opened again with a memory fault offers the
  // reset again.
  g.clearing = g.cleared = g.date_notice = false;
  clear_states();
  // The menu opens on its second entry, Accounting Information. The words were cleared first, so
  // this is the one item highlighted; the top menu uses the shared words, hence the direct access.
  g.highlight = 1;
  g.states[1] = kHighlighted;
  clear_screen();
  draw_items();
  // first does not change inside the loop, so the condition matters just on entry; after that the
  // break on kAuditOff ends it.
  for (; first != kAuditOff;) {
    // Between two keys no screen from the table is running, so tables asked for by another task
    // can be replaced here.
    if (g.tables_pending) omm_select_menu_tables();
    g.reset_offered = memory_fault == 1 && !g.cleared;
    // Prompt and status are drawn on every pass, so a fault that comes or goes shows without a
    // key. The items are drawn when they change.
    display_prompt_screen(current().prompt);
    draw_status_rows();
    i32 t = get_key();
    switch (t) {
      case kExit: exit_menu(); break;
      case kNext: step(1); break;
      case kPrevious: step(-1); break;
      // t takes the token that ended the screen, so turning the audit key off inside a screen
      // closes the menu as well.
      case kSelect: t = select(memory_fault); break;
      case kExitAndNext:
        // Needs the top menu, the fault, no clear since entry and the door open at this moment;
        // otherwise the key pair does nothing.
        if (g.current == 0 && memory_fault == 1 && !g.cleared && main_door_open()) clear_static_ram();
        break;
      default: break;
    }
    gos::gos_sleepms(kLeafMs);
    if (t == kAuditOff) break;
  }
  // Play resumes on a screen without the menu's text: cleared before the game is handed its screen
  // back, so what the game draws on its way back (its own audit texts) stays.
  ovx::audit_clear();
  // Puts back the map saved on entry.
  if (play_map) control::enable_button_map(*play_map);
  if (!newer) {
    kbd_close();
    control::game_call(GameFn::remove_black_box);
  }
  control::com_reset_status_flag(kTestModeFlag);
  // get_key took the audit key's message off the queue, or a screen did, so the turn to off is
  // reported here: key 1, state 0.
  control::opm_message_default_handler({control::OPERATOR_KEY_MTYPE, 1, 0});
  // While fault 28 is active the audit background is left on.
  if (newer && !control::flt_is_active(28)) control::game_call(GameFn::display_audit_background, 0);
  // Given up last, so until this point other tasks leave the tables alone and just note their
  // requests.
  g.shown_by = std::thread::id{};
}

std::string omm_status_text(i32 id) { return status_text(id); }

// Shows a screen of fixed lines and blocks until a token that leaves it, which it returns. Other
// tokens are dropped.
i32 prompt_screen(std::span<const PromptLine> prompt) {
  clear_screen();
  for (;;) {
    display_prompt_screen(prompt);
    const i32 t = get_key();
    if (leaves(t)) return t;
    gos::gos_sleepms(0);
  }
}

// Stands in for a screen the game does not have, with the exit and audit lines of the other
// screens, so the menu can treat it like one of them.
i32 not_available_screen(const char* title, const char* notice, i32 title_at) {
  const PromptLine prompt[] = {{kPlainLine, title, title_at},
                               {kPlainLine, notice, at(10, 20)},
                               {kExit, "- Press to return to previous menu", at(26, 20)},
                               {kAuditOff, "- Turn off to exit", at(27, 20)}};
  return prompt_screen(prompt);
}

// The first function restores the start state and the second tells whether it holds. The two
// visibility words lie outside g, so both functions handle them separately; a new global of this
// menu has to be added to both.
base::RunRecord menu_run_record() {
  return {"screens: operator menu",
          [] {
            base::renew(g);
            g_prompt_visible = 1;
            g_exit_line_visible = 1;
          },
          [] { return base::is_new(g) && g_prompt_visible == 1 && g_exit_line_visible == 1; }};
}

}  // namespace screens
