// Key input of the operator screens: key tokens from machine messages, queued key input dropped,
// held-key repeat.
#include <atomic>

#include "control/game_api.h"
#include "platform/gos.h"
#include "screens/screens.h"
#include "screens/screens_private.h"

namespace screens {
namespace {

using control::GameFn;
using control::msg_record;

// An operator key message carries one of these numbers in var1.
constexpr i32 kAuditKey = 1, kJackpotKey = 0;
// Pause after a receive that brought nothing, so a screen that polls get_key in a loop does not
// spin.
constexpr int kReceiveRetryMs = 10;

// The held flags are rebuilt from the press and release messages that player_key sees; force_exit
// stays as omm_set_force_exit last left it.
struct KeyState {
  std::atomic<bool> force_exit{false};
  bool exit_held = false, next_held = false;
};
KeyState g_keys;

bool memory_fault() {
  for (int fault : {9, 11, 10, 12}) {
    if (control::flt_is_active(fault)) return true;
  }
  return false;
}

// A key while the on-screen keyboard is open: its own codes type, the menu's keys move its
// highlight and press its keys; only closing it gives the screen a token (select).
i32 keyboard_key(const msg_record& m) {
  const bool pressed = m.var2 == 1;
  if (m.var1 >= kKeyEsc && m.var1 <= kKeyEnter) {
    if (m.var1 == kKeyEnter) {
      if (pressed) kbd_close();
      return pressed ? kSelect : kNothing;
    }
    if (pressed) kbd_press(m.var1);
  }
  // Reached after kbd_press too, so the open state is asked again before the code is tried as a
  // menu button.
  if (!pressed || !kbd_is_open()) return kNothing;
  const i32 token = i32(control::game_call_or(u32(kNothing), GameFn::kToo, u32(m.var1)));
  constexpr i32 kRightToken = 2014, kLeftToken = 2015;
  switch (token) {
    case kExit: kbd_close(); return kSelect;
    case kNext: kbd_move(KbdMove::kDown); return kNothing;
    case kPrevious: kbd_move(KbdMove::kUp); return kNothing;
    case kSelect: return kbd_press_highlighted() == kKeyEnter ? kSelect : kNothing;
    case kRightToken: kbd_move(KbdMove::kRight); return kNothing;
    case kLeftToken: kbd_move(KbdMove::kLeft); return kNothing;
    default: return kNothing;
  }
}

// Pressing the second of exit and next while the first is held gives the combined token, in either
// order: exit down returns kExit and sets exit_held, then next down returns kExitAndNext. A
// release gives no token but clears its flag.
i32 player_key(const msg_record& m) {
  if (kbd_is_open()) return keyboard_key(m);
  const bool pressed = m.var2 == 1;
  const i32 token = i32(control::game_call_or(u32(kNothing), GameFn::kToo, u32(m.var1)));
  switch (token) {
    case kExit:
      g_keys.exit_held = pressed;
      if (!pressed) return kNothing;
      return g_keys.next_held ? kExitAndNext : kExit;
    case kNext:
      g_keys.next_held = pressed;
      if (!pressed) return kNothing;
      return g_keys.exit_held ? kExitAndNext : kNext;
    default:
      if (token > kNext && token <= kLastToken) return pressed ? token : kNothing;
      return kNothing;
  }
}

}  // namespace

msg_record receive() {
  msg_record m{};
  if (control::msg_recv(control::msg_get_mmc_port(), &m) != 1) {
    gos::gos_sleepms(kReceiveRetryMs);
    return {-1, 0, 0};
  }
  return m;
}

// While on, get_key returns kExit before it reads the queue, so messages stay waiting there.
void omm_set_force_exit(bool on) { g_keys.force_exit = on; }

void reset_keys() { g_keys.exit_held = g_keys.next_held = false; }

i32 get_key() {
  // The two held flags only matter while a memory fault offers the static-RAM clear.
  if (!memory_fault()) reset_keys();
  if (g_keys.force_exit) return kExit;
  const msg_record m = receive();
  switch (m.mtype) {
    case -1: return kNothing;
    case control::OPERATOR_KEY_MTYPE:
      if (m.var1 == kAuditKey) return m.var2 == 0 ? kAuditOff : kAuditOn;
      // The message has already been taken off the queue, so it is handed on to the default
      // handler before the screen gets its token.
      if (m.var1 == kJackpotKey && m.var2 == 1) {
        control::opm_message_default_handler(m);
        return kJackpotOn;
      }
      return kNothing;
    case control::PLAYER_KEY_MTYPE: return player_key(m);
    default: control::opm_message_default_handler(m); return kNothing;
  }
}

void flush_button_input(i32 port) {
  // Counted once before the loop, because messages of other types go back to the same port and
  // must not extend it. With a key, a touch and one other message waiting, three receives lead to
  // one send.
  int waiting = control::msg_count(port);
  for (int i = 0; i < waiting; ++i) {
    msg_record m{};
    if (control::msg_recv(port, &m) != 1) break;
    if (m.mtype != control::PLAYER_KEY_MTYPE && m.mtype != control::TOUCH_MTYPE) control::msg_send(port, m.mtype, m.var1, m.var2);
  }
}

namespace {

constexpr int kRepeatPollMs = 20, kRepeatAfterMs = 500;

bool key_down(i32 action) {
  const i32 driver = control::new_game_interface() ? control::get_driver_id(action) : action;
  if (driver < 0 || driver > 15) return false;
  // A key device that cannot be read holds no key down (its -1 is not every key held).
  const int keys = gos::gos_control(gos::DEV_KEYS, 5, 0, 0);
  // Driver 0 is bit 0x8000 and driver 15 is bit 0x0001, hence the range check above.
  return keys != -1 && (keys & (0x8000 >> driver)) != 0;
}

}  // namespace

// The caller keeps *repeating between calls. While it is 0 a call blocks for up to 500 ms, 25
// polls of 20 ms, and returns if the key is let go; once it is 1 a call checks the key, waits
// delay_ms and queues another press.
void handle_button_repeat(i32* repeating, i32 action, i32 delay_ms) {
  if (!repeating) return;
  if (!*repeating) {
    int held = 0;
    for (; held < kRepeatAfterMs; held += kRepeatPollMs) {
      if (!key_down(action)) return;
      gos::gos_sleepms(kRepeatPollMs);
    }
    // The loop looks before each pause, the last time at 480 ms, so the key is checked again once
    // the full time has passed.
    if (!key_down(action)) return;
    *repeating = 1;
  } else if (!key_down(action)) {
    *repeating = 0;
    return;
  }
  if (delay_ms > 0) gos::gos_sleepms(delay_ms);
  control::msg_send(control::msg_get_mmc_port(), control::PLAYER_KEY_MTYPE, action, 1);
}

base::RunRecord keys_run_record() { return base::run_record<g_keys>("screens: keys"); }

}  // namespace screens
