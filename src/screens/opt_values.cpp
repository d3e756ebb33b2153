/*
 * Keeps a working copy of the machine options that can be shown and changed field by field before
 * it is stored. load_working fills the copy and a second one to compare with; the step functions
 * then move one choice at a time, and value_text turns a field into text, with question marks
 * while it is not set. The game supplies the money values, lines and bets, and newer() picks
 * between two ways of stepping. Some steps clear the set flags of choices that depend on them.
 * EepromSave stands apart: it guards a save and puts the old contents back if the disk did not
 * take them.
 */
#include "screens/opt_values.h"

#include <algorithm>
#include <cstring>

#include "base/guest_memory.h"
#include "control/game_api.h"
#include "control/money_private.h"
#include "ovx/res/media.h"
#include "platform/board.h"
#include "platform/gos.h"
#include "platform/image_store.h"
#include "platform/sys_util.h"
#include "screens/screens_private.h"

namespace screens::opt {
namespace {

using control::GameFn;

constexpr u32 kEndOfTable = 0xFFFFFFFFu;
constexpr u32 kHitRateCountRequest = 9, kHitRateValueRequest = 10, kLinkedJackpotRequest = 1;
constexpr u32 kBaseIndexRequest = 8, kLayoutCountRequest = 29, kLayoutTextRequest = 32;
constexpr u32 kTokenCountRequest = 33, kBaseCountRequest = 34;
constexpr u8 kReportingNoteDriver = 1;
constexpr int kBoardWithCrc32 = 2;
// The position is the bit number in the note mask when the note driver does not report its own
// table: bit 0 is 100, bit 6 is 10000.
constexpr u32 kFixedNotes[] = {100, 200, 500, 1000, 2000, 5000, 10000};
constexpr const char* kOverlayScene = "SCN_DNM_1000Cr_Overlay";

Working g_working;

bool newer() { return control::new_game_interface() != 0; }
bool next(i32 key) { return key == kNext; }

// A count the game gives for a request, kept within what an index can name.
int game_count(u32 request) {
  // A negative answer becomes 0, which the step functions take as nothing to choose from.
  const i32 n = i32(control::game_data(request));
  return std::clamp(n, 0, kMaxTableEntries);
}

bool linked_jackpot() { return control::game_data(kLinkedJackpotRequest) != 0; }

constexpr i32 kSceneLookup = 4;
bool overlay_scene_exists() { return ovx::_getobjecthandle(kOverlayScene, kSceneLookup) != nullptr; }

void tell_game_base_index() {
  u32 index = u32(g_working.rec.base_credit_index);
  control::game_data(kBaseIndexRequest, &index, nullptr);
}

// Whether `token` is a whole number of `base`s (a missing or zero base divides nothing).
bool divides(i32 base, i32 token) { return base > 0 && token > 0 && token % base == 0; }

// What stepping either money value leaves behind: the notes the new base value divides, and the hit
// rate asked for again when the base moved.
void after_base_step(i32 old_index) {
  Working& w = g_working;
  if (base_value() > 0) w.rec.note_mask = restrict_note_mask(w.rec.note_mask, u32(base_value()));
  if (w.rec.base_credit_index != old_index) {
    w.set.hit_rate = false;
    tell_game_base_index();
  }
}

std::string text_value(const char* field, int length) {
  // The field need not be terminated within its length; the result is padded or cut to exactly
  // that length between the quotes.
  std::string text(field, strnlen(field, size_t(length)));
  return std::string(1, '"').append(pad(text, size_t(length)).substr(0, size_t(length))).append(1, '"');
}

}  // namespace

Working& working() { return g_working; }

// Starts from an empty copy and returns the read's own result. Only 1 counts as valid: otherwise
// options_invalid is raised and all the set flags stay down, so values show as question marks.
int load_working() {
  Working& w = g_working;
  w = Working{};
  const int result = control::acc_read_machine_options(&w.rec);
  w.options_invalid = result != 1;
  w.set.set_all(result == 1);
  // A stored text not yet given becomes blanks.
  for (int length : {kTextHouse, kTextSerial, kTextVenue}) {
    char* field = text_field(w.rec, length);
    const size_t n = strnlen(field, size_t(length));
    std::memset(field + n, ' ', size_t(length) - n);
    // The terminator goes one past the text, so each field needs length + 1 bytes.
    field[length] = '\0';
  }
  // Taken after the blanks are filled in, so that the padding does not look like a change.
  w.loaded = w.rec;
  return result;
}

// ---- Tables ----------------------------------------------------------------------------------------

i32 table_value(u32 kind, i32 index) {
  // -1 stands for no value: an index out of range, a game without the function, or the end of the
  // table. Callers must test for it before using the amount.
  if (index < 0 || index >= kMaxTableEntries || !control::game().has(GameFn::get_token_credit)) return -1;
  const u32 v = control::game_call(GameFn::get_token_credit, kind, 0, u32(index));
  // Amounts are cents in a signed word: anything negative ends the table.
  return i32(v) < 0 ? -1 : i32(v);
}

bool table_choosable(u32 kind, i32 index) {
  if (table_value(kind, index) < 0) return false;
  // The same function is asked with 1 in place of 0 as its second argument, and then answers
  // whether the entry may be chosen instead of its amount.
  return control::game_call(GameFn::get_token_credit, kind, 1, u32(index)) != 0;
}

// Counts up to the first entry without a value, so entries after a gap are not reached.
int table_count(u32 kind) {
  int n = 0;
  while (n < kMaxTableEntries && table_value(kind, n) >= 0) ++n;
  return n;
}

i32 token_value() { return table_value(kTokenTable, g_working.rec.token_index); }
i32 base_value() { return table_value(kBaseTable, g_working.rec.base_credit_index); }

// 0 means there is no linked jackpot or no rate, and value_text shows both as N/A.
u32 hit_rate_value() {
  if (!linked_jackpot()) return 0;
  u32 index = g_working.rec.tandrix_hitrate_index;
  return control::game_data(kHitRateValueRequest, &index, nullptr);
}

// ---- Fields ----------------------------------------------------------------------------------------

u32 machine_id() { return platform::sys_bcd2bin(g_working.rec.machine_id_bcd, 3); }

// Stores two digits per byte, last pair first: 123456 gives 0x56, then 0x34, then 0x12 in byte 0.
// Digits above the sixth are dropped.
void set_machine_id(u32 id) {
  id %= 1000000;
  for (int k = 2; k >= 0; --k) {
    g_working.rec.machine_id_bcd[k] = u8((id % 10) | (id / 10 % 10) << 4);
    id /= 100;
  }
}

// The length doubles as the field's name, and any length other than the house or serial one gives
// the venue name.
char* text_field(control::machine_options& rec, int length) {
  switch (length) {
    case kTextHouse: return rec.house_number;
    case kTextSerial: return rec.serial_number;
    default: return rec.venue_name;
  }
}

// The count sits in the upper half and the unit in the lower: 3 days is 3 << 16 | 1 = 0x00030001.
// Copying the bytes avoids any need for alignment.
u32 ticket_expiry() {
  u32 word = 0;
  std::memcpy(&word, g_working.rec.kept200, 4);
  return word;
}
void set_ticket_expiry(u32 word) { std::memcpy(g_working.rec.kept200, &word, 4); }

bool tickets_possible() {
  const auto& r = g_working.rec;
  return (r.printer_driver != 0 || r.note_driver != 0) && r.ccce != 0;
}

const char* expiry_unit_text(u32 unit) {
  static const char* const kUnits[] = {" HOUR(S)", "  DAY(S)", " WEEK(S)", "MONTH(S)", " YEAR(S)"};
  // An unknown unit is shown as hours, so a bad stored word cannot index past the list.
  return unit < 5 ? kUnits[unit] : kUnits[0];
}

std::string value_text(i32 id) {
  const Working& w = g_working;
  const auto& r = w.rec;
  auto yes_no = [](bool on) { return std::string(on ? "YES" : " NO"); };
  switch (id) {
    case 0: return w.set.machine_id ? format("%10u", machine_id()) : "       ???";
    case 1:
      if (!w.set.panel) return "       ???";
      if (newer()) {
        u32 layout = r.button_layout;
        return game_text(control::game_data(kLayoutTextRequest, &layout, nullptr), 10);
      }
      return r.button_panel[0] == 1 ? "14 Buttons" : "16 Buttons";
    case 2: return w.set.game_specific ? "" : "???";
    case 3: return w.set.token && token_value() >= 0 ? dollar_string(u32(token_value()), 12) : "         ???";
    case 4: {
      if (!w.set.base || base_value() < 0) return "         ???";
      // Brackets mark a base value with the credit multiplier on, the only visible difference from
      // the same base without it.
      if (!r.credit_multiplier) return dollar_string(u32(base_value()), 12);
      const char* separator = control::get_language_specific(3);
      return format(separator && *separator ? "     [%s]" : "        [%s]", dollar_string(u32(base_value()), 0).c_str());
    }
    case 5: {
      const u32 rate = hit_rate_value();
      if (rate == 0) return "         N/A";
      return w.set.hit_rate ? dollar_string(rate, 12) : "         ???";
    }
    case 6: return w.set.language ? "   " : "???";
    case 17: return w.set.drivers ? "   " : "???";
    case 7: return text_value(r.house_number, kTextHouse);
    case 8: return text_value(r.serial_number, kTextSerial);
    case 9: return text_value(r.venue_name, kTextVenue);
    case 10: return "";
    case 11:
      return r.note_driver == kReportingNoteDriver && platform::sys_get_board_type() == kBoardWithCrc32 ? yes_no(r.note_setting_b)
                                                                                                        : "N/A";
    case 12: return dollar_string(u32(std::max(r.refill_amount, 0)), 12);
    case 13: return yes_no(r.belly_door);
    case 14: return r.type5_packet ? yes_no(r.collect_option) : "N/A";
    case 15: return tickets_possible() ? yes_no(r.type5_packet) : "N/A";
    case 16: {
      if (!r.type5_packet) return "      N/A   ";
      const u32 word = ticket_expiry();
      return format("%*u %s", 3, (word >> 16) % 1000, expiry_unit_text(word & 0xFFFF));
    }
    default: return "";
  }
}

// ---- Stepping --------------------------------------------------------------------------------------

void step_token(i32 key) {
  Working& w = g_working;
  auto& r = w.rec;
  if (newer()) {
    const int n = game_count(kTokenCountRequest);
    if (n == 0) return;
    const i32 before = r.token_index;
    // The added n keeps the result from going negative: with n = 5, stepping back from 0 gives (-1
    // % 5 + 5) % 5 = 4.
    r.token_index = ((std::clamp(r.token_index, 0, n - 1) + (next(key) ? 1 : -1)) % n + n) % n;
    // The base was chosen for the old token, so it has to be chosen again.
    if (r.token_index != before) w.set.base = false;
    return;
  }
  r.credit_multiplier = 0;
  const int n = table_count(kTokenTable);
  const i32 base = base_value();
  // The search never goes below the base's index. It takes the next choosable token that the base
  // divides: base 25 accepts 100 but not 10. If only the present token fits, the walk comes round
  // to it.
  const i32 low = std::clamp(r.base_credit_index, 0, std::max(n - 1, 0));
  if (n == 0 || base <= 0) return;
  i32 i = std::clamp(r.token_index, low, n - 1);
  for (int tries = 0; tries < n; ++tries) {
    i = next(key) ? (i + 1 >= n ? low : i + 1) : (i - 1 < low ? n - 1 : i - 1);
    if (divides(base, table_value(kTokenTable, i)) && table_choosable(kTokenTable, i)) {
      r.token_index = i;
      return;
    }
  }
}

void step_base(i32 key) {
  Working& w = g_working;
  auto& r = w.rec;
  const i32 before = r.base_credit_index;
  if (newer()) {
    const int n = game_count(kBaseCountRequest);
    if (n == 0) return;
    i32 i = std::clamp(r.base_credit_index, 0, n - 1);
    // n steps round a ring of n end where they began, so the index stays put when no base divides
    // the token.
    for (int tries = 0; tries < n; ++tries) {
      i = ((i + (next(key) ? 1 : -1)) % n + n) % n;
      if (divides(table_value(kBaseTable, i), token_value())) break;
    }
    r.base_credit_index = i;
    after_base_step(before);
    return;
  }
  // The multiplier acts as an extra stop beside base 1 with token 100. Going forward, the search
  // lands on that base with the multiplier on, the next press turns it off, and the one after
  // moves on. Going back takes the same stops in reverse.
  auto overlay_offered = [&] { return overlay_scene_exists() && base_value() == 1 && token_value() == 100; };
  // Bases past the token's index are not tried, and a negative index ends the search at once.
  const i32 top = r.token_index;
  auto search = [&](int direction) {
    if (top < 0) return;
    i32 i = std::clamp(r.base_credit_index, 0, top);
    for (int tries = 0; tries <= top; ++tries) {
      i = direction > 0 ? (i + 1 > top ? 0 : i + 1) : (i - 1 < 0 ? top : i - 1);
      if (divides(table_value(kBaseTable, i), token_value()) && table_choosable(kBaseTable, i)) {
        r.base_credit_index = i;
        return;
      }
    }
  };
  if (next(key)) {
    if (r.credit_multiplier) {
      r.credit_multiplier = 0;
    } else {
      search(1);
      if (overlay_offered()) r.credit_multiplier = 1;
    }
  } else if (!r.credit_multiplier && overlay_offered()) {
    r.credit_multiplier = 1;
  } else {
    r.credit_multiplier = 0;
    search(-1);
  }
  after_base_step(before);
}

void step_hit_rate(i32 key) {
  if (!linked_jackpot()) return;
  const int n = game_count(kHitRateCountRequest);
  auto& index = g_working.rec.tandrix_hitrate_index;
  if (n == 0) return;
  // Wraps between 0 and the count the game gives.
  const int span = n + 1;
  // An index past n is first cut to n. With n = 3, next from 3 gives 4 % 4 = 0.
  index = u8(((std::min<int>(index, n) + (next(key) ? 1 : -1)) % span + span) % span);
}

// Takes no key because it only goes forward. Stepping all the way round to the loaded layout
// lowers layout_changed again.
void step_panel() {
  auto& r = g_working.rec;
  if (newer()) {
    const int n = game_count(kLayoutCountRequest);
    r.button_layout = n > 0 ? u8((r.button_layout + 1) % n) : 0;
    g_working.layout_changed = r.button_layout != g_working.loaded.button_layout;
    return;
  }
  r.button_panel[0] = r.button_panel[0] == 1 ? 0 : 1;
}

namespace {

// The game steps an index byte of ours in guest memory: `step` answers 0 at the end of its list,
// and `wrap` then writes the first (or last) index. The index stays as it was when the game has
// neither function or the byte cannot be had.
u8 game_step_index(u8 index, GameFn step, GameFn wrap, bool with_line, u8 line) {
  if (!control::game().has(step) || !control::game().has(wrap)) return index;
  // The game writes through a guest address, so the byte must live in guest memory and not on our
  // stack.
  u8* cell = static_cast<u8*>(guest::heap_calloc(4));
  if (!cell) return index;
  *cell = index;
  const u32 at = guest::to_guest(cell);
  const u32 moved = with_line ? control::game_call(step, line, at) : control::game_call(step, at);
  if (!moved) {
    if (with_line) control::game_call(wrap, line, at);
    else control::game_call(wrap, at);
  }
  // Read before the cell is freed.
  const u8 result = *cell;
  guest::heap_free(cell);
  return result;
}

constexpr u32 kCombCountWord = 2;

}  // namespace

void step_lines(i32 key) {
  Working& w = g_working;
  const u8 before = w.rec.lines;
  w.rec.lines = next(key) ? game_step_index(before, GameFn::get_next_valid_line, GameFn::get_first_valid_line, false, 0)
                          : game_step_index(before, GameFn::get_previous_valid_line, GameFn::get_last_valid_line, false, 0);
  // The valid bets are asked for by line, so a new line count leaves the bet, the variation and
  // the base to be chosen again.
  if (w.rec.lines != before) w.set.base = w.set.variation = w.set.bets = false;
}

void step_bets(i32 key) {
  Working& w = g_working;
  const u8 before = w.rec.bets, line = w.rec.lines;
  w.rec.bets = next(key) ? game_step_index(before, GameFn::get_next_valid_bet, GameFn::get_first_valid_bet, true, line)
                         : game_step_index(before, GameFn::get_previous_valid_bet, GameFn::get_last_valid_bet, true, line);
  if (w.rec.bets != before) w.set.base = false;
}

void take_last_valid_bet() {
  Working& w = g_working;
  const u8 before = w.rec.bets;
  // The same function serves as step and wrap: its first call already writes the last bet, and an
  // answer of 0 just repeats it.
  w.rec.bets = game_step_index(before, GameFn::get_last_valid_bet, GameFn::get_last_valid_bet, true, w.rec.lines);
  if (w.rec.bets != before) w.set.base = false;
}

// Works on the record passed in, which need not be the working one, and touches no set flags.
// Lines come first because the first valid bet is asked for with the line just stored.
void take_first_valid_lines_and_bets(control::machine_options& r) {
  r.lines = game_step_index(r.lines, GameFn::get_first_valid_line, GameFn::get_first_valid_line, false, 0);
  r.bets = game_step_index(r.bets, GameFn::get_first_valid_bet, GameFn::get_first_valid_bet, true, r.lines);
}

// Depends on the lines and bets now in the working copy. 0 when the game lacks the function, and
// step_variation then does nothing.
int variation_count() {
  if (!control::game().has(GameFn::get_comb_info)) return 0;
  const u32 record = control::game_call(GameFn::get_comb_info, g_working.rec.lines, g_working.rec.bets);
  // A count past what the option byte holds is cut to it.
  return int(std::min<u32>(game_word(record, kCombCountWord), 255));
}

void step_variation(i32 key) {
  const int count = variation_count();
  if (count <= 0) return;
  u8& v = g_working.rec.variation_index;
  // Variations count from 1, so a stored 0 is treated as 1. With 3 of them, next from 3 gives 1
  // and previous from 1 gives 3.
  const int now = std::clamp<int>(v, 1, count);
  v = u8(next(key) ? (now >= count ? 1 : now + 1) : (now <= 1 ? count : now - 1));
}

// Cursor 0 is the leftmost of six digits. The digit wraps without a carry: 129456 at cursor 2 has
// place 1000 and digit 9, and becomes 120456.
u32 increment_digit(u32 value, int cursor) {
  cursor = std::clamp(cursor, 0, 5);
  u32 place = 1;
  for (int k = 5; k > cursor; --k) place *= 10;
  const u32 digit = value / place % 10;
  return value - digit * place + (digit + 1) % 10 * place;
}

// The ring is blank, A to Z, 0 to 9 and blank again; a character outside it becomes blank.
// decrement_char walks the same ring backwards, so the two must change together.
char increment_char(char c) {
  if (c == ' ') return 'A';
  if (c >= 'A' && c < 'Z') return char(c + 1);
  if (c == 'Z') return '0';
  if (c >= '0' && c < '9') return char(c + 1);
  return ' ';
}

char decrement_char(char c) {
  if (c == ' ') return '9';
  if (c > '0' && c <= '9') return char(c - 1);
  if (c == '0') return 'Z';
  if (c > 'A' && c <= 'Z') return char(c - 1);
  return ' ';
}

void increment_expiry(int cursor) {
  const u32 word = ticket_expiry();
  u32 count = (word >> 16) % 1000, unit = (word & 0xFFFF) % 5;
  if (cursor >= 3) unit = (unit + 1) % 5;
  else count = increment_digit(count, cursor + 3);
  set_ticket_expiry(count << 16 | unit);
}

// Bit k stands for record k of the note table. Records with value 0 are skipped, and a missing
// table or a zero value gives an empty mask.
u32 opt_note_mask_for_token(u32 value) {
  const control::note_denomination* table = control::bac_note_table();
  u32 mask = 0;
  for (int k = 0; table && value && k < control::kNoteRecords; ++k) {
    if (table[k].value != 0 && table[k].value % value == 0) mask |= 1u << k;
  }
  return mask;
}

u32 restrict_note_mask(u32 mask, u32 base) {
  if (base == 0) return mask;
  if (g_working.rec.note_driver != kReportingNoteDriver) {
    for (size_t k = 0; k < std::size(kFixedNotes); ++k) {
      // With base 200, notes of 100 and 500 leave a remainder, so bits 0 and 2 are cleared. Bits
      // that were off stay off.
      if (kFixedNotes[k] % base != 0) mask &= ~(1u << k);
    }
    return mask;
  }
  // An empty table would give a mask of 0 and drop every note, so the mask is left alone until the
  // table has entries.
  if (!control::bac_note_table_empty()) mask &= opt_note_mask_for_token(base);
  return mask;
}

// The EEPROM is asked with the options block's own bytes written back unchanged (only those: the
// clock's correction past it may change meanwhile); the disk, with every image written, so that a
// save that would not reach it changes nothing, and clears no static RAM for it.
bool EepromSave::begin() {
  // The whole buffer is read, as put_back() needs it later, though only the options block is
  // written here. Each step runs only if the one before succeeded.
  const intptr_t image = reinterpret_cast<intptr_t>(before_.data());
  read_ = gos::gos_read(gos::DEV_EEPROM, image, intptr_t(before_.size())) == 1;
  return read_ && gos::gos_write(gos::DEV_EEPROM, image, control::kOptionsBlockSize) == 1 && platform::image_store_write_all_now();
}

// Meant for after the new contents are written: if the disk does not hold the EEPROM image, the
// contents read by begin() go back and the caller gets false.
bool EepromSave::reached_disk() {
  if (platform::image_store_write_now_holds(platform::env_get_eeprom_image())) return true;
  put_back();
  return false;
}

void EepromSave::put_back() const {
  // Without a successful read the buffer holds no old contents, and writing it would destroy the
  // EEPROM's.
  if (read_) gos::gos_write(gos::DEV_EEPROM, reinterpret_cast<intptr_t>(before_.data()), intptr_t(before_.size()));
}

}  // namespace screens::opt

namespace screens {

base::RunRecord working_options_run_record() { return base::run_record<opt::g_working>("screens: working machine options"); }

}  // namespace screens
