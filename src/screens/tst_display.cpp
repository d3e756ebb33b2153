// The display-unit tests: the cabinet's alphanumeric display unit (device 44) driven character by
// character by hand, through all sixteen characters at every position, or fully lit.
#include <algorithm>
#include <vector>

#include "control/control.h"
#include "control/game_api.h"
#include "platform/gos.h"
#include "screens/screens_private.h"
#include "screens/tst_screens.h"

namespace screens {
namespace {

using control::GameFn;
using control::msg_record;

// Drives the display unit in three ways: a hand-operated screen that edits one character, an
// automatic run through the sixteen values at each place, and a run that lights the places one
// after another. The two runs share run_screen, which owns the status, the prompt flags and the
// test mode, and passes the chosen run a redraw function. The runs pace themselves with du_wait,
// which also watches for the stop keys and hands back the one pressed, or 0 when the time is up.
// Both kinds of screen switch the test mode on before they write and off before they return.
constexpr int kTestModeOn = 1005, kTestModeOff = 1007, kWriteCharacter = 1010, kRecords = 1014, kDisplayCount = 1015;
// Values index kValueNames: 8 is the digit 8, lit together with the decimal point for the fully-on
// run, and 15 is BLANK, the last entry.
constexpr int kValues = 16, kBlankValue = 15, kAllSegments = 8;
// More displays than any unit has: a count past it is the unit's fault, not a size to allocate.
constexpr int kMaxDisplays = 64;
constexpr int kStepMs = 100, kAutomaticMs = 200, kFullyOnMs = 100;
constexpr int kAuditKey = 1;

enum Status : i32 { kNotStarted = 1, kTesting = 2, kFinished = 3, kStopped = 4 };

int unit(int code, intptr_t a = 0) { return gos::gos_control(gos::DEV_DISPLAY, code, a, 0); }

// Display and position count from 0 here; the manual screen adds 1 to both when it shows them.
void write_character(int display, int position, int value, bool decimal) {
  i32 record[4] = {display, position, value, decimal ? 1 : 0};
  unit(kWriteCharacter, reinterpret_cast<intptr_t>(record));
}

// The displays and their positions as the unit reports them.
std::vector<int> read_displays() {
  // A count of zero or below gives an empty list, so the runs have nothing to loop over and the
  // manual screen shows its "no displays" text.
  const int count = std::min(unit(kDisplayCount), kMaxDisplays);
  if (count <= 0) return {};
  std::vector<i32> records(size_t(count) * 3, 0);
  unit(kRecords, reinterpret_cast<intptr_t>(records.data()));
  std::vector<int> positions;
  // The unit fills three words per display and the third is taken: words 2, 5 and 8 for the first
  // three displays. A negative count becomes 0.
  for (int d = 0; d < count; ++d) positions.push_back(std::max(records[size_t(d) * 3 + 2], 0));
  return positions;
}

const char* const kValueNames[kValues] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "-", "E", "H", "L", "P", "BLANK"};

i32 g_status = kNotStarted;

// The row's id is ignored and g_status is read instead. The four texts are all 13 characters wide,
// so a shorter status covers a longer one drawn before it.
std::string status_value(i32) {
  switch (g_status) {
    case kTesting: return " Testing     ";
    case kFinished: return " Finished    ";
    case kStopped: return " Stopped     ";
    default: return " Not Started ";
  }
}

void draw_status() {
  const DataRow rows[] = {{"Test Status : ", at(7, 23), status_value, 0, at(7, 38), 20},
                          {"", at(24, 10), omm_status_text, 2, at(29, 10), 50}};
  display_data_screen(rows);
}

bool audit_key_off(const msg_record& m) {
  return m.mtype == control::OPERATOR_KEY_MTYPE && m.var1 == kAuditKey && m.var2 == 0;
}

}  // namespace

// Returns the token of the pressed key that matches one of the three, kAuditOff, or 0 when the
// time ran out. The audit key ends the wait just when kAuditOff is among the keys; otherwise its
// message goes to the default handler like the rest.
i32 du_wait(int milliseconds, i32 key1, i32 key2, i32 key3, const std::function<void()>& redraw) {
  const i32 keys[3] = {key1, key2, key3};
  const bool audit = std::find(std::begin(keys), std::end(keys), kAuditOff) != std::end(keys);
  const int port = control::msg_get_mmc_port();
  // The time is cut into whole steps of 100 ms: 200 gives two rounds, and anything under 100 gives
  // none, so no key is looked at.
  for (int step = 0; step < milliseconds / kStepMs; ++step) {
    bool redraw_after = false;
    while (control::msg_count(port) > 0) {
      const msg_record m = receive();
      if (m.mtype == -1) break;
      if (m.mtype == control::PLAYER_KEY_MTYPE && m.var2 == 1) {
        const i32 token = i32(control::game_call_or(u32(kNothing), GameFn::kToo, u32(m.var1)));
        if (std::find(std::begin(keys), std::end(keys), token) != std::end(keys)) return token;
        // A pressed player key that was not asked for is dropped here: it reaches neither the
        // default handler nor the redraw.
        continue;
      }
      if (audit && audit_key_off(m)) {
        control::opm_message_default_handler(m);
        return kAuditOff;
      }
      control::opm_message_default_handler(m);
      redraw_after = true;
    }
    // The default handler may have changed what the screen shows, so one redraw follows the
    // emptied queue rather than one per message. The factory test passes no redraw function, hence
    // the second test.
    if (redraw_after && redraw) redraw();
    gos::gos_sleepms(kStepMs);
  }
  return 0;
}

i32 du_fully_on_run(i32 key1, i32 key2, i32 key3, int final_ms, const std::function<void()>& redraw) {
  const std::vector<int> displays = read_displays();
  for (int d = 0; d < int(displays.size()); ++d) {
    for (int p = 0; p <= displays[size_t(d)]; ++p) {
      // The wait comes before the write, so a stop key returns before the next character is lit.
      if (const i32 t = du_wait(kFullyOnMs, key1, key2, key3, redraw)) return t;
      write_character(d, p, kAllSegments, true);
    }
  }
  // The lit displays are held for final_ms with the same keys still watched; a result of 0 means
  // the run reached its end.
  return du_wait(final_ms, key1, key2, key3, redraw);
}

namespace {

// ---- Automatic and fully-on tests: a run started and stopped by keys -------------------------------

i32 g_idle_line = 1, g_running_line = 0;

// What differs between the two run screens. The title has its own column because the titles differ
// in length, while their row is fixed in run_screen.
struct RunScreen {
  const char* title;
  i32 title_at;
  const char* start_text;
  const char* stop_text;
  // One run; the key that stopped it, or 0 when it ran to its end.
  i32 (*run)(const std::function<void()>& redraw);
};

i32 automatic_run(const std::function<void()>& redraw) {
  const std::vector<int> displays = read_displays();
  for (int d = 0; d < int(displays.size()); ++d) {
    for (int p = 0; p <= displays[size_t(d)]; ++p) {
      for (int v = 0; v < kValues; ++v) {
        // Values 0 to 14 are written with the decimal point and BLANK without it. As BLANK comes
        // last, a position that ran through ends dark, after 16 waits of 200 ms, or about 3.2
        // seconds.
        write_character(d, p, v, v < kBlankValue);
        if (const i32 t = du_wait(kAutomaticMs, kPrevious, kExit, kAuditOff, redraw)) return t;
      }
      if (p > 0) write_character(d, p - 1, kBlankValue, false);
    }
  }
  return 0;
}

i32 fully_on_run(const std::function<void()>& redraw) {
  return du_fully_on_run(kPrevious, kExit, kAuditOff, kFullyOnMs, redraw);
}

i32 run_screen(const RunScreen& s) {
  const PromptLine prompt[] = {{kPlainLine, s.title, at(3, s.title_at), nullptr, 45},
                               {kNext, s.start_text, at(25, 20), &g_idle_line},
                               {kPrevious, s.stop_text, at(26, 20), &g_running_line},
                               {kExit, "- Press to return to previous menu", at(27, 20)},
                               {kAuditOff, "- Turn off to exit", at(28, 20)}};
  // The prompt holds the addresses of the two line flags, so changing a flag and calling this
  // again is enough to swap the start line for the stop line. The run gets the same function for
  // its redraws.
  auto draw = [&] {
    display_prompt_screen(prompt);
    draw_status();
  };
  g_status = kNotStarted;
  g_idle_line = 1;
  g_running_line = 0;
  clear_screen();
  draw();
  unit(kTestModeOn);
  i32 t = kNothing;
  while (t != kAuditOff) {
    draw();
    t = get_key();
    if (t == kExit) break;
    if (t != kNext) continue;
    g_status = kTesting;
    g_idle_line = 0;
    g_running_line = 1;
    draw();
    // Switched on again for each run, because the end of the previous run switched the mode off.
    unit(kTestModeOn);
    const i32 stop = s.run(draw);
    unit(kTestModeOff);
    g_idle_line = 1;
    g_running_line = 0;
    // A stop by kPrevious leaves t at kNext, so the loop goes round, shows " Stopped" and waits
    // for another start.
    g_status = stop ? kStopped : kFinished;
    if (stop == kExit || stop == kAuditOff) {
      // The key that stopped the run also leaves the screen, so it is passed on to the caller
      // instead of being asked for again.
      t = stop;
      break;
    }
  }
  // However the screen ends, the unit leaves its test mode.
  unit(kTestModeOff);
  g_idle_line = 1;
  g_running_line = 0;
  return t;
}

// ---- Manual test --------------------------------------------------------------------------------------------

enum ManualItem { kDisplayItem, kPositionItem, kValueItem, kDecimalItem, kManualItems };

// The manual screen's whole state, with display, position and value counted from 0. kManualList
// keeps the addresses of the entries in states, so g_manual has to be reset in place and never
// replaced by another object.
struct Manual {
  std::vector<int> displays;
  int display = 0, position = 0, value = 0;
  bool decimal = false, editing = false;
  int item = kDisplayItem;
  i32 states[kManualItems] = {};
  // Relies on display being a valid index whenever the list is not empty, which change keeps true
  // by wrapping.
  int positions() const { return displays.empty() ? 0 : displays[size_t(display)]; }
};
Manual g_manual;

std::string manual_value(i32 id) {
  const Manual& m = g_manual;
  switch (id) {
    case kDisplayItem: return format("%d", m.display + 1);
    case kPositionItem: return format("%d", m.position + 1);
    case kValueItem: return format("%6s", kValueNames[m.value]);
    case kDecimalItem: return m.decimal ? "YES" : " NO";
    default: return "";
  }
}

// Indexed by ManualItem, as are states and the ids given to manual_value; a new item needs an
// entry here and in kManualList.
constexpr i32 kValueAt[kManualItems] = {at(5, 35), at(6, 35), at(7, 30), at(8, 34)};

const SelectItem kManualList[] = {{"DISPLAY", at(5, 20), &g_manual.states[kDisplayItem]},
                                  {"POSITION", at(6, 20), &g_manual.states[kPositionItem]},
                                  {"VALUE", at(7, 20), &g_manual.states[kValueItem]},
                                  {"DECIMAL", at(8, 20), &g_manual.states[kDecimalItem]}};
const PromptLine kSelecting[] = {{kPlainLine, "TEST MODE - DISPLAY UNIT MANUAL TEST", at(3, 22), nullptr, 45},
                                 {kNext, "- Press to choose next item", at(25, 20)},
                                 {kPrevious, "- Press to choose previous item", at(26, 20)},
                                 {kSelect, "- Press to select item", at(27, 20)},
                                 {kExit, "- Press to return to previous menu", at(28, 20)},
                                 {kAuditOff, "- Turn off to exit", at(29, 20)}};
const PromptLine kEditing[] = {{kPlainLine, "TEST MODE - DISPLAY UNIT MANUAL TEST", at(3, 22), nullptr, 45},
                               {kNext, "- Press to increment value", at(25, 20)},
                               {kPrevious, "- Press to decrement value", at(26, 20)},
                               {kSelect, "- Press to deselect item", at(27, 20)},
                               {kExit, "- Press to return to previous menu", at(28, 20)},
                               {kAuditOff, "- Turn off to exit", at(29, 20)}};
const PromptLine kNoDisplays[] = {{kPlainLine, "TEST MODE - DISPLAY UNIT MANUAL TEST", at(3, 22), nullptr, 45},
                                  {kPlainLine, "The display unit reports no displays.", at(10, 20)},
                                  {kExit, "- Press to return to previous menu", at(28, 20)},
                                  {kAuditOff, "- Turn off to exit", at(29, 20)}};

void draw_values() {
  std::vector<DataRow> rows;
  for (int i = 0; i < kManualItems; ++i) rows.push_back({"", kValueAt[i], manual_value, i, kValueAt[i], 10});
  display_data_screen(rows);
}

void draw_edited() {
  const i32 where = kValueAt[g_manual.item];
  grid_text(row_of(where), column_of(where), manual_value(g_manual.item), kBlack, kPaleYellow);
}

// Keeps a stepped index within 0 to n - 1 in both directions: for -1 of 16 the remainder is -1,
// plus 16 is 15. The test for n guards the division when a display has no positions.
int wrap(int v, int n) { return n <= 0 ? 0 : (v % n + n) % n; }

// Changes the edited item by `step`; true when the character's place moved.
bool change(int step) {
  Manual& m = g_manual;
  switch (m.item) {
    case kDisplayItem:
      m.display = wrap(m.display + step, int(m.displays.size()));
      // The new display may be shorter: position 7 on a display with 4 positions becomes 3. With
      // no positions it becomes 0.
      if (m.position > m.positions() - 1) m.position = std::max(m.positions() - 1, 0);
      return true;
    case kPositionItem: m.position = wrap(m.position + step, m.positions()); return true;
    case kValueItem: m.value = wrap(m.value + step, kValues); return false;
    default: m.decimal = !m.decimal; return false;
  }
}

}  // namespace

i32 omm_display_unit_manual_test_main() {
  Manual& m = g_manual;
  m = Manual{};
  m.displays = read_displays();
  clear_screen();
  // Leaves before the test mode is switched on, so there is nothing to switch off on this path.
  if (m.displays.empty()) return prompt_screen(kNoDisplays);
  m.states[kDisplayItem] = kHighlighted;
  display_prompt_screen(kSelecting);
  display_select_screen(kManualList);
  draw_values();
  unit(kTestModeOn);
  write_character(m.display, m.position, m.value, m.decimal);
  i32 t = kNothing;
  while (!leaves(t)) {
    t = get_key();
    if (t == kSelect) {
      m.editing = !m.editing;
      // The highlight sits on the label while choosing and on the value while editing, so the
      // label returns to normal when editing starts.
      m.states[m.item] = m.editing ? kNormal : kHighlighted;
      if (m.editing) draw_edited();
      else draw_values();
    } else if ((t == kNext || t == kPrevious) && !m.editing) {
      m.states[m.item] = kNormal;
      m.item = wrap(m.item + (t == kNext ? 1 : -1), kManualItems);
      m.states[m.item] = kHighlighted;
    } else if (t == kNext || t == kPrevious) {
      const int old_display = m.display, old_position = m.position;
      const bool moved = change(t == kNext ? 1 : -1);
      draw_values();
      // Has to follow draw_values, which repaints the same value in its plain colours.
      draw_edited();
      // The old place is blanked before the new one is written. With a single display a step wraps
      // back to the same place, and the other order would erase the character just written.
      if (moved) write_character(old_display, old_position, kBlankValue, false);
      write_character(m.display, m.position, m.value, m.decimal);
    }
    // Both prompts use these rows with texts of different lengths, so they are cleared before
    // either is drawn.
    for (int r = 25; r <= 29; ++r) display_clear_line(r);
    display_prompt_screen(m.editing ? std::span<const PromptLine>(kEditing) : std::span<const PromptLine>(kSelecting));
    display_select_screen(kManualList);
  }
  unit(kTestModeOff);
  return t;
}

i32 omm_display_unit_auto_test_main() {
  return run_screen({"TEST MODE - DISPLAY UNIT AUTOMATIC TEST", 20, "- Press to start automatic test",
                     "- Press to stop automatic Test ", automatic_run});
}

i32 omm_display_unit_full_on_test_main() {
  return run_screen({"TEST MODE - DISPLAY UNIT FULLY ON TEST", 21, "- Press to start fully on test",
                     "- Press to stop fully on Test ", fully_on_run});
}

// Resets and checks the loose globals together with g_manual; a new global has to be added to both
// functions.
base::RunRecord display_unit_run_record() {
  return {"screens: display unit tests",
          [] {
            g_status = kNotStarted;
            g_idle_line = 1;
            g_running_line = 0;
            base::renew(g_manual);
          },
          [] { return g_status == kNotStarted && g_idle_line == 1 && g_running_line == 0 && base::is_new(g_manual); }};
}

}  // namespace screens
