// "5.1 Machine Options": the operator's machine settings, edited in place or in their sub-screens
// and saved with the security cage open.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/guest_memory.h"
#include "control/game_api.h"
#include "platform/board.h"
#include "platform/gos.h"
#include "screens/opt_values.h"
#include "screens/screens.h"
#include "screens/screens_private.h"

namespace screens {
namespace {

using control::GameFn;
namespace opt = screens::opt;

// Runs the machine options menu over a working copy that is loaded on entry and stored by the save
// item. Keys move a highlight, and select either toggles a setting, starts or ends an edit in
// place, or enters a sub-screen. While editing, next and previous change the value or the cursor,
// and text items hand the keys to an on-screen keyboard. The working copy is shared with the
// sub-screens, so what they change appears when the values are redrawn. On the way out the game is
// told the loaded lines and bets again.
constexpr int kItems = 19;
constexpr int kSaveItem = 18;
constexpr int kPromptRow = 25, kNoticeRow = 28, kNoticeColumn = 20;
constexpr u32 kBaseIndexRequest = 8, kLinkedJackpotRequest = 1;
constexpr u8 kReportingNoteDriver = 1;
constexpr int kBoardWithCrc32 = 2;

// The order carries meaning: these numbers index kDefs and serve as value ids, and the items
// before kNotes are those that need zero credit to change. The save item must stay last, since the
// value loop stops at it.
enum Item : int {
  kMachineId = 0, kPanel, kGameSpecific, kToken, kBase, kHitRate, kLanguage, kHouse, kSerial, kVenue,
  kNotes, kCrc32, kRefill, kBelly, kResidual, kTito, kExpiry, kDrivers, kSave,
};

struct ItemDef {
  const char* text;
  i32 position;
  i32 value_position;
  i32 width;
  const char* prompt;
};
const char* const kChange = "- Press to change highlighted option";
const ItemDef kDefs[kItems] = {
    {"MACHINE ID", at(4, 5), at(4, 30), 15, kChange},
    {"BUTTON PANEL", at(5, 5), at(5, 30), 10, "- Press to select button panel"},
    {"GAME SPECIFIC OPTIONS", at(6, 5), at(6, 37), 5, "- Press to configure game specific options"},
    {"TOKEN VALUE", at(7, 5), at(7, 28), 10, kChange},
    {"BASE CREDIT VALUE", at(8, 5), at(8, 28), 10, kChange},
    {"TANDRIX HIT RATE", at(9, 5), at(9, 28), 10, kChange},
    {"LANGUAGE", at(10, 5), at(10, 37), 5, kChange},
    {"HOUSE NUMBER:", at(11, 5), at(11, 26), 10, kChange},
    {"SERIAL NUMBER:", at(12, 5), at(12, 26), 20, kChange},
    {"VENUE NAME:", at(13, 5), at(13, 16), 30, kChange},
    {"NOTE ACCEPTANCE", at(4, 49), at(4, 71), 5, "- Press to change note acceptance"},
    {"ENABLE CRC32 MODE", at(5, 49), at(5, 71), 5, "- Press to change BAC CRC signature size"},
    {"HOPPER REFILL", at(6, 49), at(6, 62), 7, kChange},
    {"BELLY PANEL DOOR", at(7, 49), at(7, 71), 5, "- Press to change belly door setting"},
    {"RESIDUAL TICKET", at(8, 49), at(8, 71), 5, "- Press to change cancel credit ticket"},
    {"TICKET OUT/TICKET IN", at(9, 49), at(9, 71), 5, "- Press to change TITO functionality"},
    {"TICKET EXPIRY", at(10, 49), at(10, 65), 5, kChange},
    {"DEVICE DRIVER OPTIONS", at(11, 49), at(11, 71), 5, "- Press to configure device drivers"},
    {"SAVE MACHINE OPTIONS", at(12, 49), 0, 0, "- Press to save MACHINE OPTIONS"},
};

struct Screen {
  std::array<i32, kItems> states{};
  int highlight = 0;
  bool editing = false;
  // Its meaning follows the item: a digit of a number, a character of a text, or for the ticket
  // expiry 0-2 for the digits and 3 for the time unit.
  int cursor = 0;
  bool forward = true;  // text editing direction
  bool credit_free = true;
};
Screen s;

bool newer() { return control::new_game_interface() != 0; }
bool is_text(int item) { return item == kHouse || item == kSerial || item == kVenue; }
int text_length(int item) { return item == kHouse ? opt::kTextHouse : item == kSerial ? opt::kTextSerial : opt::kTextVenue; }
bool is_digits(int item) { return item == kMachineId || item == kRefill; }
bool linked_jackpot() { return control::game_data(kLinkedJackpotRequest) != 0; }

void read_credit() { s.credit_free = meter(control::M_CREDIT) == 0 && last_game_complete(); }

// ---- Drawing ---------------------------------------------------------------------------------------

std::vector<PromptLine> header() {
  // draw_edit_prompt() removes the next, previous and exit lines by position, so they must stay
  // together at indices 3 to 5.
  return {{kPlainLine, "MACHINE OPTIONS", at(1, 32)},
          {kPlainLine, "(IMPORTANT: These items can only be changed after consulting with the LAB)", at(2, 2), nullptr, 76},
          {kPlainLine, "(The security cage must be opened to complete the change)", at(3, 10)},
          {kNext, "- Press to select next option", at(23, 20)},
          {kPrevious, "- Press to select previous option", at(24, 20)},
          {kExit, "- Press to return to previous menu", at(26, 20)},
          {kAuditOff, "- Turn off to exit", at(27, 20)}};
}

void draw_item_prompt() {
  display_clear_line(kPromptRow);
  display_clear_line(kNoticeRow);
  std::vector<PromptLine> lines = header();
  const int k = s.highlight;
  if (k < kNotes && !s.credit_free) {
    lines.push_back({kPlainLine, k == kGameSpecific ? "Credit must be zero to change game specific options" : "Credit must be zero to change value",
                     at(kNoticeRow, kNoticeColumn)});
  } else {
    lines.push_back({kSelect, kDefs[k].prompt, at(kPromptRow, 20)});
  }
  display_prompt_screen(lines);
}

void draw_edit_prompt() {
  display_clear_line(23);
  display_clear_line(24);
  display_clear_line(kPromptRow);
  display_clear_line(26);
  std::vector<PromptLine> lines = header();
  // Leaves the title, the two notes and the audit line; the three removed keys get new meanings
  // below.
  lines.erase(lines.begin() + 3, lines.begin() + 6);
  const int k = s.highlight;
  const char* inc = "- Press to increment value";
  const char* other = "- Press to decrement value";
  if (is_digits(k)) {
    inc = "- Press to increment highlighted digit";
    other = "- Press to select another digit";
  } else if (k == kExpiry) {
    inc = s.cursor == 3 ? "- Press to change time unit" : "- Press to increment highlighted digit";
    other = s.cursor == 3 ? "- Press to select first digit" : s.cursor == 2 ? "- Press to select time unit" : "- Press to select another digit";
  } else if (is_text(k)) {
    inc = s.forward ? "- Press to increment a character" : "- Press to decrement a character";
    other = s.forward ? "- Press to select the next character" : "- Press to select the last character";
  }
  lines.push_back({kNext, inc, at(23, 20)});
  lines.push_back({kPrevious, other, at(24, 20)});
  lines.push_back({kSelect, "- Press to return to options", at(kPromptRow, 20)});
  lines.push_back({kExit, is_text(k) ? "- Reverses direction of cursor or character" : "- Press to return to previous menu", at(26, 20)});
  display_prompt_screen(lines);
}

void draw_items() {
  std::vector<SelectItem> items;
  for (int k = 0; k < kItems; ++k) items.push_back({kDefs[k].text, kDefs[k].position, &s.states[size_t(k)]});
  display_select_screen(items);
}

void draw_values() {
  std::vector<DataRow> rows;
  for (int k = 0; k < kSaveItem; ++k) {
    rows.push_back({"", kDefs[k].value_position, [](i32 id) { return opt::value_text(id); }, k, kDefs[k].value_position,
                    kDefs[k].width});
  }
  display_data_screen(rows);
  if (!s.editing) return;
  // The edited value in the highlight's colours, with its cursor.
  const int k = s.highlight;
  const int row = row_of(kDefs[k].value_position), column = column_of(kDefs[k].value_position);
  auto draw_cursor_text = [&](const std::string& text, int first, int cursor) {
    grid_text(row, first, text);
    if (cursor >= 0 && cursor < int(text.size())) grid_text(row, first + cursor, text.substr(size_t(cursor), 1), kBlack, kPaleYellow);
  };
  if (is_digits(k)) {
    const u32 value = k == kMachineId ? opt::machine_id() : u32(opt::working().rec.refill_amount);
    // Six digits fill the field and the remainder drops what lies above them: 1234567 is shown as
    // 234567. Cursor 0 marks the leftmost position.
    draw_cursor_text(format("%6u", value % 1000000), column + (k == kMachineId ? 4 : 5), s.cursor);
  } else if (k == kExpiry) {
    // The count is in the upper half of the word and the unit in the lower: 0x001E0001 is a count
    // of 30 in unit 1.
    const u32 word = opt::ticket_expiry();
    if (s.cursor < 3) draw_cursor_text(format("%*u", 3, (word >> 16) % 1000), column, s.cursor);
    else grid_text(row, column + 4, opt::expiry_unit_text(word & 0xFFFF), kBlack, kPaleYellow);
  } else if (is_text(k)) {
    // The cursor counts from the second character of the displayed text, hence the 1.
    draw_cursor_text(opt::value_text(k), column, s.cursor + 1);
  } else {
    grid_text(row, column, opt::value_text(k), kBlack, kPaleYellow);
  }
}

void redraw_all() {
  clear_screen();
  draw_item_prompt();
  draw_items();
  draw_values();
}

// ---- Keys ------------------------------------------------------------------------------------------

void move(int direction) {
  // Read again on every move, so the prompt drawn below reflects the credit as it is now.
  read_credit();
  s.states[size_t(s.highlight)] = kNormal;
  s.highlight = (s.highlight + direction + kItems) % kItems;
  s.states[size_t(s.highlight)] = kHighlighted;
  s.cursor = 0;
  draw_item_prompt();
  draw_items();
}

void edit_next() {
  opt::Working& w = opt::working();
  const int k = s.highlight;
  if (k == kMachineId) opt::set_machine_id(opt::increment_digit(opt::machine_id(), s.cursor));
  else if (k == kRefill) w.rec.refill_amount = i32(opt::increment_digit(u32(std::max(w.rec.refill_amount, 0)) % 1000000, s.cursor));
  else if (k == kToken) opt::step_token(kNext);
  else if (k == kBase) opt::step_base(kNext);
  else if (k == kHitRate) opt::step_hit_rate(kNext);
  else if (k == kExpiry) opt::increment_expiry(s.cursor);
  else if (is_text(k)) {
    char& c = opt::text_field(w.rec, text_length(k))[s.cursor];
    c = s.forward ? opt::increment_char(c) : opt::decrement_char(c);
  }
}

void edit_previous() {
  const int k = s.highlight;
  if (is_digits(k)) s.cursor = (s.cursor + 1) % 6;
  else if (k == kToken) opt::step_token(kPrevious);
  else if (k == kBase) opt::step_base(kPrevious);
  else if (k == kHitRate) opt::step_hit_rate(kPrevious);
  else if (k == kExpiry) s.cursor = (s.cursor + 1) % 4;
  else if (is_text(k)) {
    const int n = text_length(k);
    // The second remainder handles stepping back from 0: with n = 10, -1 % 10 is -1, and adding 10
    // gives 9.
    s.cursor = ((s.cursor + (s.forward ? 1 : -1)) % n + n) % n;
  }
}

// Entering the token or base value: the game hears the lines and bets, and an older game's base
// entry that may not be chosen gives way to one that may.
void begin_money_edit() {
  opt::Working& w = opt::working();
  // Comes before the return, so games of both interfaces hear the current lines and bets.
  control::game_call(GameFn::set_base_credit, w.rec.lines, w.rec.bets);
  if (newer()) return;
  auto& r = w.rec;
  if (!opt::table_choosable(opt::kBaseTable, r.base_credit_index)) {
    for (int i = 0; i < opt::table_count(opt::kBaseTable); ++i) {
      if (opt::table_choosable(opt::kBaseTable, i)) {
        r.base_credit_index = i;
        break;
      }
    }
    const i32 base = opt::base_value();
    // The token has to be a whole multiple of the base just chosen: with a base of 5, a token of
    // 100 fits and one of 2 does not. A base of zero skips the search and so avoids a division by
    // zero.
    for (int i = 0; base > 0 && i < opt::table_count(opt::kTokenTable); ++i) {
      const i32 token = opt::table_value(opt::kTokenTable, i);
      if (token > 0 && token % base == 0 && opt::table_choosable(opt::kTokenTable, i)) {
        r.token_index = i;
        break;
      }
    }
    // Marks the hit rate as not chosen, since base and token may have just changed.
    w.set.hit_rate = false;
    u32 index = u32(r.base_credit_index);
    control::game_data(kBaseIndexRequest, &index, nullptr);
  }
}

// Text items are typed on the on-screen keyboard: it edits the text without the blanks that pad
// it, and the value row makes way for it.
void open_keyboard(int k) {
  char* field = opt::text_field(opt::working().rec, text_length(k));
  // The length is bounded, so a field without a terminator is not overrun. "AB12" followed by
  // blanks gives n = 4, and the terminator goes there.
  size_t n = strnlen(field, size_t(text_length(k)));
  while (n > 0 && field[n - 1] == ' ') --n;
  field[n] = '\0';
  const i32 p = kDefs[k].value_position;
  grid_text(row_of(p), column_of(p), std::string(size_t(kDefs[k].width) + 2, ' '));
  kbd_open(field, text_length(k), k == kHouse ? "Enter House Number:" : k == kSerial ? "Enter Serial Number:" : "Enter Venue Name:");
}

// Undoes open_keyboard(): blanks fill the field to its full length again and the terminator goes
// after them, so the field needs one byte more than text_length().
void close_keyboard(int k) {
  kbd_close();
  char* field = opt::text_field(opt::working().rec, text_length(k));
  const size_t n = strnlen(field, size_t(text_length(k)));
  std::memset(field + n, ' ', size_t(text_length(k)) - n);
  field[text_length(k)] = '\0';
}

// Tells which items are edited in place. The hit rate needs a linked jackpot and the ticket expiry
// needs type5_packet switched on.
bool editable(int k) {
  const auto& r = opt::working().rec;
  switch (k) {
    case kMachineId: case kToken: case kBase: case kHouse: case kSerial: case kVenue: case kRefill: return true;
    case kHitRate: return linked_jackpot();
    case kExpiry: return r.type5_packet != 0;
    default: return false;
  }
}

// A game of the newer interface sets up its own option area: it gets the set flag, a change mark
// and a copy of the working area in its memory, and what it leaves there becomes the working area.
i32 newer_game_specific() {
  opt::Working& w = opt::working();
  constexpr u32 kMarkBytes = 4;
  // One block holds the change mark followed by the option area, so the game's two addresses are
  // four bytes apart.
  u8* block = static_cast<u8*>(guest::heap_calloc(kMarkBytes + sizeof w.rec.game_options));
  // Without memory the visit ends as if the operator had pressed exit, and the working area is
  // untouched.
  if (!block) return kExit;
  std::memcpy(block + kMarkBytes, w.rec.game_options, sizeof w.rec.game_options);
  const u32 at = guest::to_guest(block);
  const i32 t = i32(control::game_call_or(u32(kExit), GameFn::game_specific_options_setup_main, w.set.game_specific ? 1 : 0,
                                          at, at + kMarkBytes));
  // Copied back whatever the mark says; the mark just decides whether the area is flagged as
  // changed, and a zero mark leaves an earlier flag standing.
  std::memcpy(w.rec.game_options, block + kMarkBytes, sizeof w.rec.game_options);
  u32 mark = 0;
  std::memcpy(&mark, block, kMarkBytes);
  if (mark) w.game_specific_changed = true;
  guest::heap_free(block);
  return t;
}

// Select: true when the screen is to be left (a sub-screen ended with the audit key).
bool select_item() {
  opt::Working& w = opt::working();
  auto& r = w.rec;
  const int k = s.highlight;
  read_credit();
  // Credit is read just before this test, so money inserted since the last move still blocks the
  // change.
  if (k < kNotes && !s.credit_free) return false;
  if (editable(k)) {
    // Select both starts and ends an edit, so the closing branch has to restore the highlight,
    // cursor, direction and prompts.
    s.editing = !s.editing;
    if (s.editing) {
      s.states[size_t(k)] = kNormal;
      s.cursor = 0;
      if (k == kMachineId) w.set.machine_id = true;
      if (k == kToken) w.set.token = true;
      if (k == kBase) {
        w.set.base = true;
        if (opt::base_value() > 0) r.note_mask = opt::restrict_note_mask(r.note_mask, u32(opt::base_value()));
      }
      if (k == kToken || k == kBase) begin_money_edit();
      if (k == kHitRate) w.set.hit_rate = true;
      draw_edit_prompt();
      if (is_text(k)) open_keyboard(k);
    } else {
      if (is_text(k)) close_keyboard(k);
      s.states[size_t(k)] = kHighlighted;
      s.cursor = 0;
      s.forward = true;
      // draw_item_prompt() clears rows 25 and 28 itself; the two upper rows held edit prompts and
      // need clearing here.
      display_clear_line(23);
      display_clear_line(24);
      draw_item_prompt();
    }
    draw_items();
    return false;
  }
  // The signature size can be switched only with this note driver and this board type together;
  // otherwise the key has no effect.
  const bool board_crc = r.note_driver == kReportingNoteDriver && platform::sys_get_board_type() == kBoardWithCrc32;
  switch (k) {
    case kPanel:
      w.set.panel = true;
      opt::step_panel();
      return false;
    case kCrc32:
      if (board_crc) r.note_setting_b = !r.note_setting_b;
      return false;
    case kBelly: r.belly_door = !r.belly_door; return false;
    case kResidual:
      if (r.type5_packet) r.collect_option = !r.collect_option;
      return false;
    case kTito:
      if (opt::tickets_possible()) {
        r.type5_packet = !r.type5_packet;
        // Switching tickets off takes the residual ticket with it, as that item cannot be changed
        // while type5_packet is zero.
        if (!r.type5_packet) r.collect_option = 0;
        r.note_setting_a = r.type5_packet;
      }
      return false;
    case kSave:
      // The notice is drawn last, after the refreshed items and values; a failed save shows none
      // from here.
      if (opt::save_machine_options()) {
        draw_items();
        draw_values();
        grid_text(kNoticeRow, kNoticeColumn, "NEW MACHINE OPTIONS SAVED  ", kWhite, kBlack);
      }
      return false;
    default: break;
  }
  i32 t = kExit;
  switch (k) {
    case kDrivers:
      t = opt_device_drivers_main();
      w.set.drivers = true;
      break;
    case kLanguage:
      t = opt_language_main();
      w.set.language = true;
      break;
    case kNotes: t = opt_note_acceptance_main(); break;
    default:
      t = newer() ? newer_game_specific() : opt_game_specific_main();
      w.set.game_specific = true;
      break;
  }
  // The audit key unwinds through this screen too, so the redraw is skipped.
  if (t == kAuditOff) return true;
  redraw_all();
  return false;
}

}  // namespace

i32 opt_machine_options_main() {
  s = Screen{};
  read_credit();
  opt::load_working();
  s.states.fill(kNormal);
  s.highlight = 0;
  s.states[0] = kHighlighted;
  redraw_all();
  i32 t = kNothing;
  for (;;) {
    t = get_key();
    // Tested before the keyboard check, so the audit key leaves the screen even during typing.
    if (t == kAuditOff) break;
    // The keyboard takes the keys while it is open.
    if (kbd_is_open()) continue;
    if (t == kExit) {
      // In a text edit this key turns the direction round; elsewhere it leaves the screen.
      if (s.editing && is_text(s.highlight)) {
        s.forward = !s.forward;
        draw_edit_prompt();
        continue;
      }
      break;
    }
    if (t == kNext) {
      if (s.editing) edit_next();
      else move(1);
    } else if (t == kPrevious) {
      if (s.editing) edit_previous();
      else move(-1);
      // The prompts depend on the cursor for the ticket expiry, so a cursor move has to refresh
      // them.
      if (s.editing) draw_edit_prompt();
    } else if (t == kSelect) {
      if (select_item()) {
        t = kAuditOff;
        break;
      }
    } else {
      continue;
    }
    draw_values();
  }
  // Leaving in the middle of a text edit must still close the keyboard and pad the field with
  // blanks again.
  if (s.editing && is_text(s.highlight)) close_keyboard(s.highlight);
  // An edit of token or base told the game the working lines and bets; these calls set it back to
  // the loaded ones.
  const auto& stored = opt::working().loaded;
  control::game_call(GameFn::prvrn_init, stored.lines, stored.bets);
  control::game_call(GameFn::set_base_credit, stored.lines, stored.bets);
  return t;
}

base::RunRecord machine_options_run_record() { return base::run_record<s>("screens: machine options screen"); }

}  // namespace screens
