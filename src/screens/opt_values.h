// The machine options as the setup screens edit them: the working values (kept in the stored
// record's own layout), whether each has been set, how each shows in the options screen's value
// column, and the rules by which the keys step them. The save and the default options turn them
// back into the stored record.
#pragma once

#include <array>
#include <string>

#include "base/types.h"
#include "control/control.h"
#include "platform/env.h"

namespace screens::opt {

// Kinds of the game's money tables (`get_token_credit`).
constexpr u32 kBaseTable = 0, kTokenTable = 1;
// A table longer than this is read only this far (a game's table without its end mark).
constexpr int kMaxTableEntries = 64;
constexpr int kTextHouse = 10, kTextSerial = 20, kTextVenue = 30;

// The options a save checks, in the order it names them.
struct SetFlags {
  bool machine_id = false, panel = false, token = false, base = false, hit_rate = false, game_specific = false,
       lines = false, bets = false, variation = false, language = false, ccce = false, drivers = false, bna = false,
       touch = false;
  bool all() const {
    return machine_id && panel && token && base && hit_rate && game_specific && lines && bets && variation && language &&
           ccce && drivers && bna && touch;
  }
  void set_all(bool on) { *this = on ? SetFlags{true, true, true, true, true, true, true, true, true, true, true, true, true, true} : SetFlags{}; }
};

struct Working {
  control::machine_options rec{};     // the working values
  control::machine_options loaded{};  // the stored record when the screen was entered
  SetFlags set;
  bool options_invalid = false;       // the stored options failed their checks at entry
  bool game_specific_changed = false; // older interface: changed in the game-specific screen
  bool layout_changed = false;
};
Working& working();

// Loads the working values from the stored record (1: valid, -1: the defaults stood in).
int load_working();

// ---- The game's tables ---------------------------------------------------------------------------

// The table's value at `index`; -1 past its end, outside it or when the game has no table.
i32 table_value(u32 kind, i32 index);
// Whether the entry may be chosen.
bool table_choosable(u32 kind, i32 index);
// Entries before the end mark (at most kMaxTableEntries; 0 when the game has none).
int table_count(u32 kind);

i32 token_value();  // the working token value in cents, -1 when it names no entry
i32 base_value();   // the working base credit value in cents, -1 likewise
// The linked jackpot's hit-rate value for the working hit-rate index; 0 when the game offers no
// linked jackpot or gives no value for that index.
u32 hit_rate_value();

// ---- Texts and values ----------------------------------------------------------------------------

// The options screen's value text of row `id` (0-17).
std::string value_text(i32 id);

u32 machine_id();
void set_machine_id(u32 id);
// A record text field and its length (house 10, serial 20, venue 30).
char* text_field(control::machine_options& rec, int length);
u32 ticket_expiry();
void set_ticket_expiry(u32 word);
// Ticket out/ticket in can be offered: a printer or a note acceptor chosen and the CCCE option on.
bool tickets_possible();

// ---- Stepping (token 2002 next, 2003 previous) ---------------------------------------------------

void step_token(i32 key);
void step_base(i32 key);
void step_hit_rate(i32 key);
void step_panel();
// Older interface: the line and bet indexes as the game steps them (each game function takes the
// address of the index byte and answers 0 when there is no further one; the first or last then
// stands in), and the percentage variation 1 up to the game's count for those lines and bets.
// A new line asks again for the bets, the variation and the base value; a new bet for the base.
void step_lines(i32 key);
void step_bets(i32 key);
void step_variation(i32 key);
// The last bet the game allows with the working lines (a bet they do not allow gives way to it).
void take_last_valid_bet();
// The game's first valid lines, and its first valid bets for those lines (both as they were when
// the game has no such functions).
void take_first_valid_lines_and_bets(control::machine_options& r);
// The variation count the game gives for the working lines and bets (0 when it gives none).
int variation_count();
// Digit editing: cursor 0-5 names the digit from 100000 down to 1; 9 turns into 0 without carry.
u32 increment_digit(u32 value, int cursor);
char increment_char(char c);
char decrement_char(char c);
// Ticket expiry: positions 0-2 the count's digits, 3 the unit.
void increment_expiry(int cursor);

// The note mask kept for a base value (rule of the note acceptor's driver selection).
u32 restrict_note_mask(u32 mask, u32 base);
// Bits of the note records whose non-zero value is a multiple of `value`.
u32 opt_note_mask_for_token(u32 value);

// Text of a unit of the ticket expiry (0-4).
const char* expiry_unit_text(u32 unit);

// ---- Saving ----------------------------------------------------------------------------------------

// A save into the EEPROM's image (the options block, and the clock's correction past it): made only
// while the EEPROM and the disk take writes, and saved once the image is on its file. A save that
// does not reach the file puts the image back as it was, so that the machine goes on with what its
// file still holds.
class EepromSave {
 public:
  // False, with nothing changed, when the EEPROM or the disk does not take writes now.
  bool begin();
  // True when what was written since begin() is on the file; otherwise the image as it was.
  bool reached_disk();
  // The image as it was at begin() (nothing when begin() could not read it).
  void put_back() const;

 private:
  std::array<u8, platform::kEepromSize> before_{};
  bool read_ = false;
};

// "SAVE MACHINE OPTIONS": true when the record was written (a refusal shows its line at row 28).
bool save_machine_options();
// The default record for the game: what a blank EEPROM gets.
control::machine_options default_record();
// A blank EEPROM at start: the default options stored and applied, the memory reset, and a
// playable machine with 1000.00 of credit.
void opt_create_default_options();

}  // namespace screens::opt
