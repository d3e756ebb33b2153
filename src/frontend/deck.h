// The button deck that stands in for the cabinet: one table says where every control sits on the
// deck and which bit of the platform's input or output matrix it drives, and `Deck` copies the
// controls' states into the matrices on every poll (src/platform/frontend_services.h holds the
// matrices; the platform's key, door and lamp drivers read them from their own tasks).
// No toolkit here: the widgets only forward clicks and paint what this model says.
#pragma once

#include <array>
#include <chrono>
#include <span>
#include <string>

#include "base/types.h"
#include "frontend/color_button_state.h"

namespace frontend {

enum class DeckKind : u8 { PlayerButton, Indicator, CoinButton, KeySwitch, InputBox, LoopBox, HopperButton };

// One bit of a matrix; group -1 names no bit.
struct DeckBit {
  int group = -1;
  int byte = 0;
  u8 mask = 0;
};

struct DeckControl {
  int id;             // control id of the original dialog, kept as the control's name
  DeckKind kind;
  int index;          // player button 0-15, indicator 0-3, key switch 0-2, input box bit 0-7
  const char* caption;  // default caption of a player button, label of the others
  DeckBit input;      // written by the poll (key switches: set while NOT checked)
  DeckBit lamp;       // output bit of the lamp: the lamp is lit while the bit is clear
  bool starts_checked;
  int row, column, row_span, column_span;  // place on the deck's grid
  // A door with a second sensor on the security loop (the main door): the box switches both, so the
  // machine sees the door open or closed, not a mismatch between its sensors.
  bool breaks_loop = false;
};

namespace deck_detail {
constexpr DeckBit player_input(int i) { return i < 8 ? DeckBit{4, 2, u8(0x80 >> i)} : DeckBit{4, 1, u8(0x80 >> (i - 8))}; }
constexpr DeckBit player_lamp(int i) { return i < 8 ? DeckBit{5, 3, u8(0x80 >> i)} : DeckBit{5, 2, u8(0x80 >> (i - 8))}; }
constexpr DeckControl player(int i, const char* caption, int row, int column) {
  return {1100 + i, DeckKind::PlayerButton, i, caption, player_input(i), player_lamp(i), false, row, column, 1, 1};
}
// The indicators are the lamps of the light tower; the caption says what machine control shows on
// each (the door lamp, the hand-pay lamp of cancelled credit and jackpots, reserve, any other fault).
constexpr DeckControl indicator(int i, const char* caption, int column) {
  return {1200 + i, DeckKind::Indicator, i, caption, {}, DeckBit{2, 1, u8(0x10 >> i)}, false, 2, column, 1, 1};
}
constexpr DeckControl input_box(int id, int bit, const char* label, bool checked, bool breaks_loop = false) {
  return {id, DeckKind::InputBox, bit, label, DeckBit{6, 0, u8(1 << bit)}, {}, checked, 4 + bit / 4, 2 * (bit % 4), 1, 2,
          breaks_loop};
}
}  // namespace deck_detail

// The deck. Keys 1-8 on the keyboard run over the top row from button 15 to button 8, and Q to I
// over the bottom row, where SPIN (button 6) is the rightmost button.
inline constexpr DeckControl kDeckControls[] = {
    deck_detail::player(15, "Reserve\nGamble", 0, 0),
    deck_detail::player(14, "Bet 1\nCredits", 0, 1),
    deck_detail::player(13, "Bet 2\nCredits", 0, 2),
    deck_detail::player(12, "Bet 3\nCredits", 0, 3),
    deck_detail::player(11, "Bet 5\nCredits", 0, 4),
    deck_detail::player(10, "Bet 10\nCredits", 0, 5),
    deck_detail::player(9, "", 0, 6),
    deck_detail::player(8, "", 0, 7),
    deck_detail::player(0, "Collect\nTake win", 1, 0),
    deck_detail::player(1, "Play 1\nLine\nRED", 1, 1),
    deck_detail::player(2, "Play 3\nLines", 1, 2),
    deck_detail::player(3, "Play 5\nLines", 1, 3),
    deck_detail::player(4, "Auto Play", 1, 4),
    deck_detail::player(5, "Play 9\nLines\nBLACK", 1, 5),
    deck_detail::player(7, "Feature", 1, 6),
    deck_detail::player(6, "SPIN", 1, 7),
    deck_detail::indicator(0, "Door", 0),
    deck_detail::indicator(1, "Hand pay", 1),
    deck_detail::indicator(2, "Reserve", 2),
    deck_detail::indicator(3, "Fault", 3),
    {1015, DeckKind::CoinButton, 0, "Coin", {}, {}, false, 2, 6, 1, 2},
    {1010, DeckKind::KeySwitch, 0, "Audit key", {6, 2, 0x02}, {}, false, 3, 0, 1, 2},
    {1011, DeckKind::KeySwitch, 1, "Jackpot key", {6, 2, 0x01}, {}, false, 3, 2, 1, 2},
    {1017, DeckKind::KeySwitch, 2, "Operator key 3", {6, 2, 0x10}, {}, false, 3, 4, 1, 2},
    {1013, DeckKind::LoopBox, 0, "Break security loop", {6, 1, 0x01}, {}, false, 3, 6, 1, 2},
    deck_detail::input_box(1012, 0, "Logic door", false),
    deck_detail::input_box(1021, 1, "Top box door", false),
    deck_detail::input_box(1018, 2, "Meter door", false),
    deck_detail::input_box(1026, 3, "Cash box door", false),
    deck_detail::input_box(1014, 4, "Main door", false, true),
    deck_detail::input_box(1022, 5, "Note acceptor door", false),
    deck_detail::input_box(1023, 6, "Belly door", true),
    deck_detail::input_box(1024, 7, "Spare switch", true),
    {1030, DeckKind::HopperButton, 0, "Empty hopper", {}, {}, false, 6, 6, 1, 2},
};
// The line beside the hopper button: what the simulated hopper holds and has paid.
constexpr int kHopperTextRow = 6, kHopperTextColumns = 6;
// The line under it: the machine's power save.
constexpr int kPowerTextRow = 7, kPowerTextColumns = 8;
inline constexpr int kDeckControlCount = int(std::size(kDeckControls));
constexpr int kIndicators = 4;

// Row of kDeckControls for a control id, -1 when there is none.
int deck_row(int control_id);
int player_button_row(int button);

// Keyboard of the main dialog. Letters and digits are their upper-case ASCII codes.
enum DeckKeyCode : int { kKeyEnter = 0x100, kKeySpace = ' ' };
enum class KeyAction : u8 { CoinKey, PlayerButton, CheckBox };
struct KeyBinding {
  int key;
  KeyAction action;
  int argument;  // player-button index (before the 6/7 exchange) or check-box control id
  bool handled;  // false: the key also goes on to the focused control
};
inline constexpr KeyBinding kDeckKeys[] = {
    {kKeyEnter, KeyAction::CoinKey, 0, true},
    {'1', KeyAction::PlayerButton, 15, true}, {'2', KeyAction::PlayerButton, 14, true},
    {'3', KeyAction::PlayerButton, 13, true}, {'4', KeyAction::PlayerButton, 12, true},
    {'5', KeyAction::PlayerButton, 11, true}, {'6', KeyAction::PlayerButton, 10, true},
    {'7', KeyAction::PlayerButton, 9, true},  {'8', KeyAction::PlayerButton, 8, true},
    {'Q', KeyAction::PlayerButton, 0, true},  {'W', KeyAction::PlayerButton, 1, true},
    {'E', KeyAction::PlayerButton, 2, true},  {'R', KeyAction::PlayerButton, 3, true},
    {'T', KeyAction::PlayerButton, 4, true},  {'Y', KeyAction::PlayerButton, 5, true},
    {kKeySpace, KeyAction::PlayerButton, 5, true},
    {'U', KeyAction::PlayerButton, 6, true},  {'I', KeyAction::PlayerButton, 7, true},
    {'F', KeyAction::CheckBox, 1011, false},
};
const KeyBinding* find_key_binding(int key);
// The player button a keyboard binding's index works: buttons 6 and 7 are exchanged on the keyboard.
constexpr int keyboard_button(int i) { return i == 6 || i == 7 ? i ^ 1 : i; }
// The keys that work a control, for its caption ("Y / Space"); empty for a control without a key.
std::string deck_key_names(int control_id);

class Deck {
 public:
  // Zeroes the matrices and lamp bytes and gives the check boxes their starting states.
  Deck();

  ColorButtonState& button(int row) { return buttons_[row]; }
  ColorButtonState& player(int i) { return buttons_[player_button_row(i)]; }
  bool checked(int row) const { return checked_[row]; }
  void set_checked(int row, bool on) { checked_[row] = on; }

  // Keyboard press or release of player button i; buttons 6 and 7 are exchanged on the keyboard.
  // Returns the button acted on, -1 for no button.
  int press_player_key(int i, bool down, bool ctrl);
  // Enter: a press or release of the coin button, as a click on it. Returns the button's row.
  int press_coin_key(bool down, bool ctrl);

  // One pass of the 100 ms timer: controls into the input matrix, the output matrix onto the lamps.
  // Returns whether coins are waiting for the acceptor's read. A click of the coin button (or Enter)
  // is one coin; held or latched, the button is another coin every 200 ms (the acceptor's period).
  bool poll();
  bool poll(std::chrono::steady_clock::time_point now);
  // True once, after the first poll: the default captions are due.
  bool take_default_captions();
  // "Hopper: N coins, M paid", with "(paying)" while its motor runs.
  static std::string hopper_text();
  // What the deck says while the machine is in power save; "" otherwise.
  static std::string power_text();

 private:
  std::array<ColorButtonState, kDeckControlCount> buttons_{};
  std::array<bool, kDeckControlCount> checked_{};
  // A change of a button's key bit that its driver has still to read: the driver's read count taken
  // after the write, and whether the read is still due.
  struct UnreadWrite {
    u32 at = 0;
    bool due = false;
    bool unread(u32 reads);
    void written(u32 reads);
  };
  // A button written down stays down until its driver has read it so, and a button written up after
  // a click stays up until the driver has read it up.
  std::array<UnreadWrite, kDeckControlCount> down_{};
  std::array<UnreadWrite, kDeckControlCount> up_{};
  std::array<bool, kDeckControlCount> written_down_{};
  std::chrono::steady_clock::time_point coin_since_{};  // the coin button's last coin while held
  bool first_poll_ = true;
  bool captions_due_ = false;
};

}  // namespace frontend
