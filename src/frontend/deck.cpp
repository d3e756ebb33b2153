#include "frontend/deck.h"

#include "platform/frontend_services.h"
#include "platform/pcw_drv.h"

namespace frontend {

int deck_row(int control_id) {
  for (int r = 0; r < kDeckControlCount; ++r)
    if (kDeckControls[r].id == control_id) return r;
  return -1;
}

int player_button_row(int button) { return deck_row(1100 + button); }

const KeyBinding* find_key_binding(int key) {
  for (const KeyBinding& k : kDeckKeys)
    if (k.key == key) return &k;
  return nullptr;
}

namespace {

std::string key_name(int key) {
  if (key == kKeyEnter) return "Enter";
  if (key == kKeySpace) return "Space";
  return std::string(1, char(key));
}

// The control a key binding works.
int bound_control(const KeyBinding& k) {
  switch (k.action) {
    case KeyAction::CoinKey: return 1015;
    case KeyAction::PlayerButton: return 1100 + keyboard_button(k.argument);
    case KeyAction::CheckBox: return k.argument;
  }
  return -1;
}

}  // namespace

std::string deck_key_names(int control_id) {
  std::string names;
  for (const KeyBinding& k : kDeckKeys) {
    if (bound_control(k) != control_id) continue;
    if (!names.empty()) names += " / ";
    names += key_name(k.key);
  }
  return names;
}

namespace {

void write_input(const DeckBit& bit, bool on) {
  if (on) iom_set_input_bits(bit.group, bit.byte, bit.mask);
  else iom_clear_input_bits(bit.group, bit.byte, bit.mask);
}

bool lamp_lit(const DeckBit& bit) { return (iom_get_output(bit.group, bit.byte) & bit.mask) == 0; }

}  // namespace

Deck::Deck() {
  iom_reset();
  for (int r = 0; r < kDeckControlCount; ++r) {
    checked_[r] = kDeckControls[r].starts_checked;
    buttons_[r].configure(kDeckFaceColour, kDeckCaptionColour, kDeckBevelDepth);
  }
}

int Deck::press_player_key(int i, bool down, bool ctrl) {
  if (i < 0 || i >= kPlayerButtons) return -1;
  i = keyboard_button(i);
  if (down) player(i).press(ctrl);
  else player(i).release();
  return i;
}

int Deck::press_coin_key(bool down, bool ctrl) {
  ColorButtonState& coin = buttons_[size_t(deck_row(1015))];
  if (down) coin.press(ctrl);
  else coin.release();
  return deck_row(1015);
}

// The drivers read the deck on their own tasks, the keys every 50 ms and the coin key every 200 ms,
// and on a loaded machine a whole poll period can pass between two of their reads: a click taken out
// of the matrix again at the next poll would never reach the machine. So a press stays until a read
// has seen it: for the keys a read that began after the write, the second one counted after it (the
// first may end a read begun before it). The coin acceptor counts a coin at every read that finds
// its key down, so the deck never leaves the key down from poll to poll: it hands each coin over as
// a click, which exactly one read takes.
bool Deck::UnreadWrite::unread(u32 reads) {
  if (due && reads - at >= 2) due = false;
  return due;
}

// Counted after the write.
void Deck::UnreadWrite::written(u32 reads) {
  at = reads;
  due = true;
}

bool Deck::poll() { return poll(std::chrono::steady_clock::now()); }

bool Deck::poll(std::chrono::steady_clock::time_point now) {
  if (first_poll_) {
    first_poll_ = false;
    captions_due_ = true;
  }
  bool loop_broken = false;
  for (int r = 0; r < kDeckControlCount; ++r) {
    const DeckControl& c = kDeckControls[r];
    switch (c.kind) {
      case DeckKind::PlayerButton: {
        buttons_[r].set_lamp(lamp_lit(c.lamp));
        // The driver hears a click as the key going down after it was up: a press that comes before
        // it has read the key up after the last click waits (it stays pending in the button), or
        // the two clicks would be one press to the driver.
        if (up_[r].unread(iom_key_scans())) {
          write_input(c.input, false);
          break;
        }
        // A new click while the last one's press is still in the matrix (the driver's reads are
        // late): that press stays until it is read, then the key goes up, and the new press waits
        // for the up to be read.
        if (written_down_[r] && buttons_[r].press_pending()) {
          if (down_[r].unread(iom_key_scans())) break;
          write_input(c.input, false);
          up_[r].written(iom_key_scans());
          written_down_[r] = false;
          break;
        }
        const bool pressed = buttons_[r].is_pressed();
        const bool down = pressed || down_[r].unread(iom_key_scans());
        write_input(c.input, down);
        if (pressed) down_[r].written(iom_key_scans());
        else if (written_down_[r] && !down) up_[r].written(iom_key_scans());
        written_down_[r] = down;
        break;
      }
      case DeckKind::Indicator:
        buttons_[r].set_lamp(lamp_lit(c.lamp));
        break;
      case DeckKind::KeySwitch:
        write_input(c.input, !checked_[r]);
        break;
      case DeckKind::LoopBox:
        loop_broken |= checked_[r];
        break;
      case DeckKind::InputBox:
        write_input(c.input, checked_[r]);
        loop_broken |= c.breaks_loop && checked_[r];
        break;
      case DeckKind::CoinButton: {
        // Every press is a coin; a press held (or latched) is another coin every acceptor period
        // it lasts.
        const int presses = buttons_[r].take_presses();
        for (int n = presses; n > 0; --n) iom_add_coin_click();
        const auto period = std::chrono::milliseconds(platform::kCoinPollMs);
        if (presses > 0) coin_since_ = now;
        else if ((buttons_[r].held() || buttons_[r].latched()) && now - coin_since_ >= period) {
          iom_add_coin_click();
          coin_since_ += period;
        }
        break;
      }
      case DeckKind::HopperButton:
        if (buttons_[r].is_pressed()) platform::pcw_hopper_empty();
        break;
    }
  }
  // The loop input itself follows the security lamp; the boxes only break the loop.
  iom_set_loop_break(loop_broken);
  return iom_coin_clicks_owed() > 0;
}

std::string Deck::hopper_text() {
  platform::HopperState h = platform::pcw_hopper_state();
  return "Hopper: " + std::to_string(h.coins) + " coins, " + std::to_string(h.paid) + " paid" +
         (h.motor ? " (paying)" : "");
}

std::string Deck::power_text() {
  return iom_power_save() ? "Power save: the screens are dark until the audit key is turned on again" : "";
}

bool Deck::take_default_captions() {
  bool due = captions_due_;
  captions_due_ = false;
  return due;
}

}  // namespace frontend
