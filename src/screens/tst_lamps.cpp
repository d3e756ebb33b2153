// The lamp tests (standard lamps, the feature top box's lights and scenes) and the button test.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "control/control.h"
#include "control/control_private.h"
#include "control/flt_private.h"
#include "control/game_api.h"
#include "control/lamps.h"
#include "control/money_private.h"
#include "ovx/res/media.h"
#include "ovx/scene/scene.h"
#include "platform/gos.h"
#include "screens/screens_private.h"
#include "screens/tst_screens.h"

namespace screens {

using control::GameFn;

namespace {

// These control codes double as the states LampsKept saves: its destructor passes a saved state
// straight back as the control, so the two sets of values must agree.
constexpr int kLampOn = 0, kLampOff = 1, kFlashFast = 2, kFlashSlow = 3;
constexpr int kAnimationGroup = 2, kKeyGroup = 3, kTowerGroup = 4, kAllGroup = 6;
// The 37 items are 4 tower lamps, 16 animation lamps, 16 key lamps and "All", which is last at
// index 36. kFlashSlowFunction is a place in the on-screen function list, not a control code.
constexpr int kLampItems = 37, kAllItem = 36, kFunctions = 4, kFlashSlowFunction = 2;
constexpr int kButtons = 16;
constexpr int kRoundMs = 20, kPanelRoundMs = 10;

int lamps(int control, int group, int lamp) { return gos::gos_control(gos::DEV_LAMPS, control, group, lamp); }
void all_lamps_off() { lamps(kLampOff, kAllGroup, 0); }

// The 16-lamp rows' columns: two apart for lamps 1-10, three apart for 11-16.
int lamp_column(int k) { return k < 10 ? 30 + 2 * k : 51 + 3 * (k - 10); }

}  // namespace

// Takes down the lamp states, so it has to be built before the first all_lamps_off(). Both tests
// declare it first, which also makes it the last to be destroyed, after the test flag.
LampsKept::LampsKept() {
  for (int i = 0; i < 16; ++i) {
    animation_[size_t(i)] = control::ind_lamp_state(kAnimationGroup, i);
    keys_[size_t(i)] = control::ind_lamp_state(kKeyGroup, i);
  }
  for (int i = 0; i < 4; ++i) tower_[size_t(i)] = control::ind_lamp_state(kTowerGroup, i);
}

LampsKept::~LampsKept() {
  // A saved state outside 0 to 3 is no control code, so that lamp is left alone.
  auto put_back = [](int group, int lamp, i32 state) {
    if (state >= kLampOn && state <= kFlashSlow) lamps(state, group, lamp);
  };
  for (int i = 0; i < 16; ++i) {
    put_back(kAnimationGroup, i, animation_[size_t(i)]);
    put_back(kKeyGroup, i, keys_[size_t(i)]);
  }
  for (int i = 0; i < 4; ++i) put_back(kTowerGroup, i, tower_[size_t(i)]);
  // These updates come after the saved states, so what they set for the note lamps and the tower
  // is what remains.
  control::bac_update_note_lamps();
  control::flt_update_tower_lights();
}

// Everything goes off first, so only the chosen item shows the function. Items 0-3 are tower
// lamps, 4-19 animation, 20-35 keys; item 21 is therefore key lamp 1, counted from 0. Any other
// item, 36 included, drives all lamps.
void lamp_test_apply(int lamp_item, int function) {
  // Translates the on-screen order ON, OFF, FLASH SLOW, FLASH FAST into control codes 0, 1, 3, 2.
  // A function out of range falls back to ON.
  static constexpr int kControls[kFunctions] = {kLampOn, kLampOff, kFlashSlow, kFlashFast};
  all_lamps_off();
  const int control = kControls[function >= 0 && function < kFunctions ? function : 0];
  if (lamp_item >= 0 && lamp_item <= 3) lamps(control, kTowerGroup, lamp_item);
  else if (lamp_item >= 4 && lamp_item <= 19) lamps(control, kAnimationGroup, lamp_item - 4);
  else if (lamp_item >= 20 && lamp_item <= 35) lamps(control, kKeyGroup, lamp_item - 20);
  else lamps(control, kAllGroup, 0);
}

// ---- Standard lamp test ---------------------------------------------------------------------------

namespace {

// The select items hold pointers to this object's own states and texts, so it must stay where it
// was built: a copy's items would still point into the first object.
struct LampTest {
  std::array<i32, kLampItems> lamp_states{};
  std::array<i32, kFunctions> function_states{};
  std::vector<std::string> texts;
  std::vector<SelectItem> lamp_items, function_items;
  int lamp = kAllItem, function = kFlashSlowFunction;

  LampTest() {
    // The labels are all in place before the first c_str() is taken below. Adding one afterwards
    // could move the strings and leave the items with stale pointers.
    texts.reserve(kLampItems);
    for (int i = 0; i < 4; ++i) texts.push_back(std::to_string(i + 1));
    for (int r = 0; r < 2; ++r) {
      // Two runs of 1 to 16, animation then keys, so label, state and item share the index that
      // lamp_test_apply() expects.
      for (int i = 0; i < 16; ++i) texts.push_back(std::to_string(i + 1));
    }
    texts.push_back("All");
    for (int i = 0; i < 4; ++i) lamp_items.push_back({texts[size_t(i)].c_str(), at(6, 30 + 2 * i), &lamp_states[size_t(i)]});
    for (int i = 0; i < 16; ++i) lamp_items.push_back({texts[size_t(4 + i)].c_str(), at(8, lamp_column(i)), &lamp_states[size_t(4 + i)]});
    for (int i = 0; i < 16; ++i) lamp_items.push_back({texts[size_t(20 + i)].c_str(), at(10, lamp_column(i)), &lamp_states[size_t(20 + i)]});
    lamp_items.push_back({texts[kAllItem].c_str(), at(12, 40), &lamp_states[kAllItem]});
    function_items = {{"ON", at(14, 30), &function_states[0]},
                      {"OFF", at(14, 35), &function_states[1]},
                      {"FLASH SLOW", at(14, 41), &function_states[2]},
                      {"FLASH FAST", at(14, 54), &function_states[3]}};
    lamp_states[kAllItem] = kHighlighted;
    function_states[kFlashSlowFunction] = kHighlighted;
  }

  void step_lamp(int direction) {
    lamp_states[size_t(lamp)] = kNormal;
    for (int tries = 0; tries < kLampItems; ++tries) {
      // Adding kLampItems keeps the remainder from going negative: from lamp 0 a step of -1 gives
      // (0 - 1 + 37) % 37 = 36, the "All" item. Disabled lamps are passed over; the old lamp was
      // just set to normal, so a full circle ends there at the latest.
      lamp = (lamp + direction + kLampItems) % kLampItems;
      if (lamp_states[size_t(lamp)] != kDisabled) break;
    }
    lamp_states[size_t(lamp)] = kHighlighted;
  }
  void next_function() {
    function_states[size_t(function)] = kNormal;
    // Wraps round, so FLASH SLOW (2) is followed by FLASH FAST (3) and then ON (0).
    function = (function + 1) % kFunctions;
    function_states[size_t(function)] = kHighlighted;
  }
};

const PromptLine kLampPrompt[] = {{kPlainLine, "TEST MODE - STANDARD LAMP TEST", at(2, 25), nullptr, 20},
                                  {kPlainLine, "Light Tower Lamp #", at(6, 11), nullptr, 20},
                                  {kPlainLine, "Animation   Lamp #", at(8, 11), nullptr, 20},
                                  {kPlainLine, "Player Key  Lamp #", at(10, 11), nullptr, 20},
                                  {kPlainLine, "Current Function:", at(14, 11), nullptr, 20},
                                  {kNext, "- Press to select next lamp", at(23, 20)},
                                  {kPrevious, "- Press to select previous lamp", at(24, 20)},
                                  {kSelect, "- Press to select function (on/off/flash)", at(25, 20)},
                                  {kExit, "- Press to return to previous menu", at(26, 20)},
                                  {kAuditOff, "- Turn off to exit", at(27, 20)}};

}  // namespace

i32 omm_lamp_test_main() {
  LampsKept kept;
  TestFlag flag(control::omm_set_lamp_test_flag);
  LampTest test;
  all_lamps_off();
  clear_screen();
  display_prompt_screen(kLampPrompt);
  display_select_screen(test.lamp_items);
  display_select_screen(test.function_items);
  // Shows the starting choice at once: all lamps flashing slowly, before any key is pressed.
  lamp_test_apply(test.lamp, test.function);
  i32 t = kNothing;
  for (;;) {
    display_prompt_screen(kLampPrompt);
    t = get_key();
    if (leaves(t)) break;
    // Select steps the function and keeps the lamp; next and previous step the lamp and keep the
    // function. Either way the new pair is applied, and other tokens leave the lamps as they are.
    if (t == kNext || t == kPrevious || t == kSelect) {
      if (t == kSelect) {
        test.next_function();
        display_select_screen(test.function_items);
      } else {
        test.step_lamp(t == kNext ? 1 : -1);
        display_select_screen(test.lamp_items);
      }
      lamp_test_apply(test.lamp, test.function);
    }
    gos::gos_sleepms(kRoundMs);
  }
  // The test's lamps go out here, and then kept's destructor puts the earlier states back. The
  // returned token tells the caller how the operator left.
  all_lamps_off();
  return t;
}

// ---- Button test ------------------------------------------------------------------------------------

namespace {

const PromptLine kButtonPrompt[] = {{kPlainLine, "TEST MODE - BUTTON TEST", at(1, 29), nullptr, 20},
                                    {kPlainLine, "Button Function Description", at(3, 30), nullptr, 30},
                                    {kPlainLine, "(Press any Button to test)", at(20, 20)},
                                    {kExit, "- Press to return to previous menu", at(26, 20)},
                                    {kAuditOff, "- Turn off to exit", at(27, 20)}};

constexpr size_t kKeyTextLength = 29;

// The key index the game gives a token (its lamp and its line), -1 when none.
int key_of(i32 token) {
  // The fallback of u32(-1) is far above 15, so a missing answer fails the range check in the same
  // way as a bad one.
  const u32 k = control::game_call_or(u32(-1), GameFn::oTok, u32(token));
  return k < u32(kButtons) ? int(k) : -1;
}

}  // namespace

i32 omm_button_test_main() {
  LampsKept kept;
  TestFlag flag(control::omm_set_button_test_flag);
  std::array<i32, kButtons> states{};
  std::array<std::string, kButtons> texts;
  std::vector<SelectItem> items;
  const bool newer = control::new_game_interface() != 0;
  for (int a = 0; a < kButtons; ++a) {
    // With the newer game interface the key index is first turned into an action id; otherwise the
    // index itself is used to look up the text.
    const i32 action = newer ? control::get_action_id(a) : a;
    // A game without key texts gives an empty description; the row is still listed, so rows and
    // key indexes stay in step.
    std::string text = control::game().has(GameFn::get_key_text) ? control::game().key_text(u32(action)) : std::string();
    if (text.size() > kKeyTextLength) text.resize(kKeyTextLength);
    texts[size_t(a)] = std::move(text);
  }
  // Done in a second loop, once every text has its final value, because the items take pointers to
  // the characters.
  for (int a = 0; a < kButtons; ++a) items.push_back({texts[size_t(a)].c_str(), at(a + 4, 30), &states[size_t(a)]});
  int current = 0;
  states[0] = kHighlighted;
  all_lamps_off();
  // Until a button is pressed, the exit key's lamp is the one flashing, if the game gives that
  // token a key.
  if (const int exit_lamp = key_of(kExit); exit_lamp >= 0) lamps(kFlashFast, kKeyGroup, exit_lamp);
  clear_screen();
  display_prompt_screen(kButtonPrompt);
  display_select_screen(items);
  i32 t = kNothing;
  for (;;) {
    t = get_key();
    if (leaves(t)) break;
    // A token with no key index changes nothing. Otherwise the old row goes back to normal, and
    // the pressed button's lamp is the only one left flashing.
    if (t >= kNext && t <= kLastToken) {
      if (const int k = key_of(t); k >= 0) {
        states[size_t(current)] = kNormal;
        current = k;
        all_lamps_off();
        lamps(kFlashFast, kKeyGroup, k);
      }
    }
    // Set after the key is handled, so the highlight lands on the new row in the same round.
    states[size_t(current)] = kHighlighted;
    display_select_screen(items);
    display_prompt_screen(kButtonPrompt);
    gos::gos_sleepms(kRoundMs);
  }
  all_lamps_off();
  return t;
}

// ---- Feature top box ------------------------------------------------------------------------------

namespace {

constexpr int kPanelTest = 11, kPanelSize = 7;
// As a u32 cell value, -1 has all 32 bits set.
constexpr i32 kLit = -1;

// A token only when a message waits (the panel's lights are redrawn meanwhile), else 111.
i32 token_if_waiting() {
  if (control::msg_count(control::msg_get_mmc_port()) <= 0) return kNothing;
  return get_key();
}

const PromptLine kLightsNoData[] = {
    {kPlainLine, "TEST MODE - FEATURE TOP BOX LIGHTS TEST", at(2, 20), nullptr, 20},
    {kPlainLine, "Test unavailable as there is no feature top box light data in the game,", at(6, 5)},
    {kPlainLine, "or the display panel has not been detected.", at(7, 5)},
    {kExit, "- Press to return to previous menu", at(26, 27)},
    {kAuditOff, "- Turn off to exit", at(27, 27)}};
const PromptLine kLightsPrompt[] = {
    {kPlainLine, "TEST MODE - FEATURE TOP BOX LIGHTS TEST", at(2, 20), nullptr, 20},
    {kPlainLine, "Panel size stored in game is", at(6, 15), nullptr, 0},
    {kPlainLine, "Columns", at(6, 49), nullptr, 0},
    {kPlainLine, "Rows", at(6, 62), nullptr, 0},
    {kPlainLine, "Currently Selected Indicator Data:", at(8, 23), nullptr, 20},
    {kPlainLine, "Column  Row Channel Dev Mask(Hex)", at(9, 23), nullptr, 20},
    {kNext, "- Press to select next lamp in row", at(21, 20)},
    {kPrevious, "- Press to select previous lamp in row", at(22, 20)},
    {kSelect, "- Press to select next lamp row", at(23, 20)},
    {2005, "- Press to select previous lamp row", at(24, 20)},
    {2006, "- Press to select all lamps", at(25, 20)},
    {kExit, "- Press to return to previous menu", at(26, 27)},
    {kAuditOff, "- Turn off to exit", at(27, 27)}};

// The panel is held row by row, one u32 for each cell, so cell = row * columns + column. cell is
// the current place and item the matching entry in items; all says that every item is lit instead
// of just one.
struct Lights {
  i32 columns = 0, rows = 0;
  std::vector<control::PanelItemInfo> items;
  std::vector<u32> cells;
  int item = 0;
  i32 cell = -1;
  bool all = false;

  i32 cell_count() const { return columns * rows; }
  void clear() { std::fill(cells.begin(), cells.end(), 0u); }
  // A cell outside the buffer is ignored, which lets callers pass -1 or a place past the end.
  void light(i32 c) {
    if (c >= 0 && c < i32(cells.size())) cells[size_t(c)] = u32(kLit);
  }
  // The item whose cell is the nearest after (direction 1) or before (-1) the current cell.
  void move(int direction) {
    clear();
    int best = -1;
    // The items need no order, since the whole list is searched for the closest cell. With items
    // at cells 5, 2 and 9 and the current cell 2, moving forward picks 5. Items sharing the
    // current cell are passed over, and of several on the winning cell the first in the list is
    // taken.
    for (size_t k = 0; k < items.size(); ++k) {
      const i32 c = items[k].cell;
      if (c < 0 || c >= cell_count()) continue;
      if (direction > 0 ? c <= cell : c >= cell) continue;
      if (best < 0 || (direction > 0 ? c < items[size_t(best)].cell : c > items[size_t(best)].cell)) best = int(k);
    }
    if (best >= 0) {
      item = best;
      cell = items[size_t(best)].cell;
    }
    // clear() has wiped the panel, so the cell is lit again even when no further item was found
    // and the position stays put.
    light(cell);
    all = false;
  }
  void navigate(i32 t) {
    switch (t) {
      // Used as the set-up call, made once before the test loop starts. It reads the panel size
      // and the items, then selects the first one.
      case kExit:
        gos::gos_control(gos::DEV_LAMPS, kPanelSize, reinterpret_cast<intptr_t>(&columns), reinterpret_cast<intptr_t>(&rows));
        grid_text(6, 44, format("%4d         %4d", columns, rows));
        items = control::ind_panel_items();
        item = 0;
        // The count is held at zero or above, because a negative number turned into size_t would
        // ask for a huge buffer.
        cells.assign(size_t(std::max(0, cell_count())), 0u);
        // Starting one place before cell 0 lets move(1) choose the lowest cell, cell 0 included.
        cell = -1;
        move(1);
        break;
      case kNext: move(1); break;
      case kSelect:
        // move() looks strictly beyond the current cell, so stopping one short makes the cell
        // directly below eligible. With 10 columns and cell 12 this gives 21, and move(1) takes 22
        // if an item is there, or else the next one after it.
        cell += columns - 1;
        move(1);
        break;
      case kPrevious: move(-1); break;
      case 2005:
        // The mirror of the step down: with 10 columns, cell 22 becomes 13, and move(-1) takes 12
        // or the nearest item before it.
        cell += 1 - columns;
        move(-1);
        break;
      case 2006:
        clear();
        // The token works as a switch: the first press lights every item, the second goes back to
        // the current cell alone.
        if (all) {
          all = false;
          light(cell);
        } else {
          all = true;
          for (const auto& it : items) light(it.cell);
        }
        break;
      default: break;
    }
    // Sent on every call, even when the token changed nothing, so the loop keeps refreshing the
    // panel.
    if (!cells.empty()) control::ind_panel_update(cells.data(), 0);
    // The column check also protects the division below from a panel that reported no columns.
    if (item >= 0 && size_t(item) < items.size() && columns > 0) {
      const control::PanelItemInfo& it = items[size_t(item)];
      // With 10 columns, cell 23 is column 3, row 2, both counted from 0.
      const int column = it.cell % columns, row = it.cell / columns;
      std::string text;
      if (it.type == 128) {
        int high = 0;
        // Finds the highest set bit. Bit 0 needs no test, as high is already 0. Attribute 0x28
        // gives 5, so with channel 3 the number shown is 3 * 8 - 16 + 5 = 13.
        for (int b = 7; b > 0; --b) {
          if (it.attribute & (1 << b)) {
            high = b;
            break;
          }
        }
        text = format("%4d  %4d   LED     %3d   NA  ", column, row, it.channel * 8 - 16 + high);
      } else if (it.type == 129) {
        text = format("%4d  %4d   EL      %3d   NA  ", column, row, it.channel * 2 + it.attribute);
      } else {
        text = format("%4d  %4d   %02xH     %2d   %2x", column, row, unsigned(it.type), it.channel, unsigned(it.attribute));
      }
      grid_text(10, 23, text, kWhite);
    }
  }
};

}  // namespace

i32 omm_top_box_lights_test_main() {
  // The same call turns the panel test on and tells whether it can run: a result below 1 leads to
  // the "unavailable" screen. The call with 0 at the end is made on both paths.
  const int n = gos::gos_control(gos::DEV_LAMPS, kPanelTest, 1, 0);
  clear_screen();
  Lights lights;
  i32 t = kNothing;
  if (n < 1) {
    t = prompt_screen(kLightsNoData);
  } else {
    display_prompt_screen(kLightsPrompt);
    lights.navigate(kExit);
    for (;;) {
      // The first pass carries kNothing, which only redraws. A leaving token breaks out further
      // down, before it could reach navigate() and run the set-up again.
      lights.navigate(t);
      display_prompt_screen(kLightsPrompt);
      t = token_if_waiting();
      if (leaves(t)) break;
      gos::gos_sleepms(kPanelRoundMs);
    }
  }
  gos::gos_control(gos::DEV_LAMPS, kPanelTest, 0, 0);
  return t;
}

namespace {

constexpr int kSceneType = 4, kMaxScenes = 1000, kSceneNameLength = 31;
constexpr i32 kScenePosition = 1000000, kScenePriority = 900000001;
constexpr i32 kStartScene = 0, kRemoveScene = 3;

const PromptLine kScenesNoData[] = {
    {kPlainLine, "TEST MODE - FEATURE TOP BOX SCENES TEST", at(2, 20), nullptr, 20},
    {kPlainLine, "Test unavailable as there is no feature top box light or scene data in", at(6, 5)},
    {kPlainLine, "the game, or the display panel has not been detected.", at(7, 5)},
    {kExit, "- Press to return to previous menu", at(26, 27)},
    {kAuditOff, "- Turn off to exit", at(27, 27)}};
const PromptLine kScenesPrompt[] = {{kPlainLine, "TEST MODE - FEATURE TOP BOX SCENES TEST", at(2, 20), nullptr, 20},
                                    {kPlainLine, "Currently Selected Scene:", at(8, 23), nullptr, 20},
                                    {kNext, "- Press to select next scene", at(21, 20)},
                                    {kPrevious, "- Press to select previous scene", at(22, 20)},
                                    {kExit, "- Press to return to previous menu", at(26, 27)},
                                    {kAuditOff, "- Turn off to exit", at(27, 27)}};

}  // namespace

i32 omm_top_box_scenes_test_main() {
  std::vector<std::string> names;
  char name[64] = {};
  // Walks the game's objects of the scene type: -1 asks for the first, and each handle then leads
  // to the next until -1 comes back. Only names that are kept count towards the limit of 1000.
  for (i32 h = ovx::_getnextobject(-1, kSceneType, name); h != -1 && int(names.size()) < kMaxScenes;
       h = ovx::_getnextobject(h, kSceneType, name)) {
    // Only names beginning with "SCN_L_" are kept, cut to 31 characters to fit the field that
    // show() pads to.
    if (std::strncmp(name, "SCN_L_", 6) == 0) names.emplace_back(name, strnlen(name, kSceneNameLength));
    // The buffer is emptied so that the end of a longer name cannot linger behind a shorter one.
    std::memset(name, 0, sizeof name);
  }
  const int n = gos::gos_control(gos::DEV_LAMPS, kPanelTest, 0, 0);
  clear_screen();
  // Past this point names has at least one entry, which show() relies on when it indexes the list.
  if (n < 1 || names.empty()) return prompt_screen(kScenesNoData);
  i32 scene = -1;
  int index = 0;
  // Swaps the scene on display: the old one is removed before the new one is added, so they do not
  // pile up. A scene of -1 means none is shown, so it is neither started now nor removed later.
  // The position on screen counts from 1, as in "001 of 012".
  auto show = [&] {
    if (scene != -1) ovx::_controlscene(scene, kRemoveScene);
    const std::string& current = names[size_t(index)];
    grid_text(10, 23, format("%s (%03d of %03d)", pad(current, kSceneNameLength).c_str(), index + 1, int(names.size())), kWhite);
    scene = ovx::_addscene(ovx::_getobjecthandle(current.c_str(), kSceneType), kScenePosition, kScenePosition, nullptr,
                           nullptr, kScenePriority);
    if (scene != -1) ovx::_controlscene(scene, kStartScene);
  };
  display_prompt_screen(kScenesPrompt);
  show();
  i32 t = kNothing;
  for (;;) {
    display_prompt_screen(kScenesPrompt);
    t = token_if_waiting();
    if (leaves(t)) break;
    if (t == kNext || t == kPrevious) {
      // Stops at either end instead of wrapping. Pressing next on the last scene leaves the index
      // alone, but show() still removes that scene and starts it again.
      index = t == kNext ? std::min(index + 1, int(names.size()) - 1) : std::max(index - 1, 0);
      show();
    }
    gos::gos_sleepms(kPanelRoundMs);
  }
  // The scene is still on display when the loop ends, so it is taken down before the menu returns.
  if (scene != -1) ovx::_controlscene(scene, kRemoveScene);
  return t;
}

}  // namespace screens
