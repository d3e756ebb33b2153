// The machine monitor: the task that owns the play cycle. It reads every machine message from
// mmc_port and, by its state, starts and stops the game, offers keys to it, credits coins, starts
// collects and hands fault messages to the fault module.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <thread>

#include "control/flt_private.h"
#include "control/game_api.h"
#include "control/host_private.h"
#include "control/money_private.h"
#include "control/run_records.h"
#include "control/test_seams.h"
#include "platform/gos.h"

namespace control {
namespace {

constexpr const char* kModule = "Control/Mmc/mcmonitr";
constexpr int kTickPeriodMs = 1000;
constexpr u32 kFountainThreshold = 2000;
constexpr u32 kCreditLimitRequest = 19, kCollectAmountRequest = 201, kAfterCollectRequest = 202,
              kCannotContinueRequest = 40;
constexpr u64 kExcessiveCoins = 100000, kExcessiveNotes = 1000000;
constexpr int kInvalidNoteLine = 3;
constexpr u32 kAutoplayKeyId = 0x3fe, kReplayKeyId = 0x3f8;

// The atomic members let the accessors and wait_parked look at the monitor from another thread
// while its own task changes them.
struct Monitor {
  std::atomic<i32> state{kPowerUp};
  std::atomic<i32> pressed_key{-1};
  std::atomic<bool> excessive_pending{false};
  std::atomic<bool> waiting{false};
  std::atomic<bool> waiting_in_lockup{false};
  std::atomic<u32> handled{0};  // messages the monitor has finished with
  // The message line's handle for the invalid-note text; 0 means none is posted. Posting refuses a
  // handle that is not 0, and removal sets it back to 0.
  int invalid_note_entry = 0;
};
Monitor g_monitor;

// The exchange yields the old state in the same step, so the observer hears of real changes only,
// and by then the new state is already stored.
void set_state(i32 next) {
  i32 previous = g_monitor.state.exchange(next);
  if (previous != next) {
    if (auto observer = test_seams().monitor_state_observer.load()) observer(previous, next);
  }
}

bool one_of(i32 v, std::initializer_list<i32> values) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

int mmc_port() { return msg_get_mmc_port(); }
int gam_port() { return msg_get_gam_port(); }

u32 credit() { return acc_meter(M_CREDIT); }

// The audit key is switch 1 of the key driver's switch word.
constexpr int kAuditKey = 1, kAuditModeFault = 28;
// Switch n is bit n of the word: a switch word of 2 reads as on, a word of 1 as off.
bool audit_key_on() { return gos::gos_control(gos::DEV_KEYS, 4, 0, 0) & (1 << kAuditKey); }

u32 request_amount(i32 argument) { return col_collect_amount(argument); }

void remove_invalid_note_text() {
  if (g_monitor.invalid_note_entry) message_line_handler(kMlhRemove, nullptr, 0, 0, &g_monitor.invalid_note_entry, kInvalidNoteLine);
}

// Keeps at most one copy on the line. When the message pool is full the post leaves the handle at
// 0, so the next call tries again.
void show_invalid_note_text() {
  if (g_monitor.invalid_note_entry) return;
  std::string text = language_text("GAM Invalid Note");
  message_line_handler(kMlhPost, text.c_str(), -1, 10, &g_monitor.invalid_note_entry, kInvalidNoteLine);
}

void credit_in() { mmc_credit_in(false); }
void note_credit_in() { mmc_credit_in(true); }

// The fallback is 0, so without an answer from the game the key counts as not being that game key.
bool is_game_key(u32 game_key, i32 key) { return game_call_or(0, GameFn::is_mapped_to_gamekey, game_key, static_cast<u32>(key)) != 0; }

// The decision is taken once, before the body runs, so a fountain that was started is also stopped
// even if the credit changes meanwhile. An amount of 2000 starts it with 20; 1999 starts none.
void with_fountain(u32 amount, void (*body)(const msg_record&), const msg_record& m) {
  bool fountain = amount >= kFountainThreshold;
  if (fountain) game_call(GameFn::display_coin_fountain, amount / 100, 2);
  body(m);
  if (fountain) game_call(GameFn::kill_coin_fountain);
}

// The lockup loop runs inside this call, so mmc_main handles nothing else until it returns. The
// way out is recovery, not idle: the game is told to start in recovery, and recovery_end later
// sets idle.
void lockup_from_idle(const msg_record& m) {
  mmc_set_reject(0);
  set_state(kLockup);
  if (m.mtype == CANCEL_CREDIT_REQ_MTYPE) with_fountain(request_amount(-1), flt_lockup_loop, m);
  else flt_lockup_loop(m);
  msg_send(gam_port(), GAME_START_MTYPE, 1, kRecovery);
  set_state(kRecoveryState);
}

// Does not lock up yet. It records the fault and tells the game to stop; fault_in_game enters the
// lockup when GAME_STOPPED_MTYPE comes back.
void recovery_fault(const msg_record& m) {
  mmc_set_reject(0);
  set_state(kFaultInGame);
  flt_process_message(m);
  msg_send(gam_port(), GAME_STOPPED_MTYPE, 0, 0);
  if (new_game_interface()) game_call(GameFn::on_machine_event, 64, 0);
}

// A cancel-credit request locks up at once, without waiting for the game to stop. The other faults
// take the route through recovery_fault.
void game_fault(const msg_record& m) {
  if (m.mtype != CANCEL_CREDIT_REQ_MTYPE) {
    recovery_fault(m);
    return;
  }
  mmc_set_reject(0);
  set_state(kLockup);
  // Taken before the fault module sees the request, so the fountain depends on the amount as it
  // stood at that moment.
  u32 amount = request_amount(-2);
  flt_process_message(m);
  with_fountain(amount, flt_lockup_loop, m);
  msg_send(gam_port(), GAME_START_MTYPE, 1, kRecovery);
  set_state(kRecoveryState);
}

// Measures the money that came in since the last check against two limits, then moves both
// baselines forward, so an increase is judged once. One critical region spans the reads and the
// writes.
void excessive_increment_check() {
  CriticalRegion region;
  u32 cash_in = 0, notes = 0, notes_checked = 0, coins_checked = 0;
  acc_read_meter(M_CASH_IN, &cash_in);
  acc_read_meter(M_NOTE_VALUE_IN, &notes);
  acc_read_meter(M_NOTE_VALUE_CHECKED, &notes_checked);
  acc_read_meter(M_COIN_CHECKED, &coins_checked);
  // Coins are cash in without notes, less what was checked before: 150000 in, 40000 of it notes
  // and 5000 checked leaves 105000, over the limit. The arithmetic is unsigned and relies on
  // cash_in being at least the other two together.
  u32 coins = cash_in - notes - coins_checked;
  u32 new_notes = notes - notes_checked;
  if (coins >= kExcessiveCoins || new_notes >= kExcessiveNotes) {
    // From here idle_player_key ignores player keys, until mmc_clear_excessive_pending is called.
    g_monitor.excessive_pending = true;
    // Goes through the monitor's own port, so the fault is met as an ordinary message in a later
    // pass, by the table of whatever state holds then.
    msg_send(mmc_port(), STATIC_METER_MTYPE, kExcessiveMeterIncrement, 0);
  }
  acc_write_meter(M_NOTE_VALUE_CHECKED, notes);
  acc_write_meter(M_COIN_CHECKED, cash_in - notes);
}

// Faults of the shared rows of the idle, game and recovery tables.
bool is_fault_message(const msg_record& m) {
  // Codes refused here fall to the caller's own switch. Note code 5 and fan codes 1 and 3, for
  // example, are passed to the fault module in recovery without stopping the game.
  switch (m.mtype) {
    case HOPPER_MTYPE: return m.var1 >= 0 && m.var1 <= 4;
    // The disk fault's end is no fault; it only ends the one that is active.
    case STATIC_METER_MTYPE: return !disk_fault_ended(m) || flt_is_active(kDiskFault);
    case MECH_METER_MTYPE:
    case CANCEL_CREDIT_REQ_MTYPE:
    case BATTERY_MTYPE: return true;
    case COIN_MTYPE: return one_of(m.var1, {1, 2, 4, 5, 6, 7, 8, 9, 10});
    case GAME_MTYPE: return m.var1 == 38;
    case BAC_MTYPE: return one_of(m.var1, {1, 2, 3, 4, 6, 9, 29, 31, 33});
    case API_MTYPE: return m.var1 == 2 || m.var1 == 3;
    case TOUCH_MTYPE: return m.var1 == 32770;
    case PRINTER_MTYPE: return m.var1 >= 1 && m.var1 <= 3;
    case CRC_DRAM_MTYPE: return m.var1 == 39;
    case FAN_MTYPE: return m.var1 == 0 || m.var1 == 2;
    case ALPHA_DISPLAY_MTYPE: return m.var1 == 42;
    case TOP_SCREEN_MTYPE: return m.var1 == 43;
    default: return false;
  }
}

// The door codes that lock up: a door opened (the spare switch only goes to the game).
bool door_opened(i32 code) { return one_of(code, {1, 3, 5, 7, 13, 15, 17, 19}); }

// ---- Idle ----

constexpr int kHelpState = 0, kHelpOpen = 1, kHelpNextPage = 2, kHelpKeyToken = 5, kHelpGameAnswer = 10,
              kHelpClose = -1;
constexpr i32 kHelpKeyAction = 11;
constexpr int kPlayerKeyLampGroup = 3, kLampOffState = 1;
constexpr int kHostHoldFlag = 10, kCancelCreditFault = 1;

// Any answer but 1 counts as reserved, so keys are held back unless the query says the machine is
// free.
bool reserved() { return reserve_control(kReserveQuery) != 1; }
bool help_open() { return help_scr_control(kHelpState) == 1; }
// A token of -1 means there is no help key; it must be caught before the cast, which would turn it
// into 0xFFFFFFFF and ask the game about that.
bool is_help_key(i32 key) {
  i32 token = help_scr_control(kHelpKeyToken);
  return token != -1 && is_game_key(u32(token), key);
}

// The help key opens the game rules, then turns their pages.
void help_key() {
  if (reserved() || help_scr_allowed() == 0) return;
  help_scr_control(help_open() ? kHelpNextPage : kHelpOpen);
}

// Also called when no collect was started, as when help was only closed or the amount was zero. An
// active cancel-credit fault suppresses the request to the game.
void after_collect() {
  if (!flt_is_active(kCancelCreditFault)) game_data(kAfterCollectRequest);
}

// An older game's autoplay plays its saved key for the autoplay key while it runs, and always for
// the key the game names for it.
i32 autoplay_substitute(i32 key) {
  // Without an answer from the game the fallback turns into -1 here, a value meant to match no
  // real key.
  i32 autoplay_key = i32(game_call_or(0xFFFFFFFFu, GameFn::gTok, kAutoplayKeyId));
  i32 replay_key = i32(game_call_or(0xFFFFFFFFu, GameFn::gTok, kReplayKeyId));
  if ((get_autoplay_active() && key == autoplay_key) || key == replay_key) return get_autoplay_old_key();
  return key;
}

// The two game interfaces start a play differently. An older game decides within the call, and a
// result other than 0 moves the monitor to kGame here. A newer one is only sent the press; the
// state changes when its GAME_START_MTYPE reaches idle().
void offer_key(i32 key, i32 down) {
  if (!reserved() && !help_open()) {
    // Stored before the autoplay substitution, so get_pressed_key reports the key that was really
    // pressed.
    g_monitor.pressed_key = key;
    if (!new_game_interface()) {
      key = autoplay_substitute(key);
      if (game_call(GameFn::gam_process_player_command, static_cast<u32>(key), static_cast<u32>(down), 0) != 0) {
        if (get_autoplay_active()) set_autoplay_tune(1);
        remove_invalid_note_text();
        msg_send(gam_port(), GAME_START_MTYPE, 1, kNormalPlay);
        set_state(kGame);
      }
      if (down) game_call(GameFn::OVX_Demo, 7, static_cast<u32>(key), 1);
    } else if (down) {
      msg_send(gam_port(), SETUP_GAME_MTYPE, key, 0);
    }
  }
  // A press that found help open skipped the offer above, so it closes the screen without also
  // reaching the game.
  if (down && help_open()) help_scr_control(kHelpClose);
}

void collect_key(const msg_record& m) {
  // The self audit must pass before anything is changed; otherwise the press has no effect, not
  // even on an open help screen.
  if (reserved() || acc_self_audit() != 1) return;
  // A press while help is open only closes it.
  if (help_open()) {
    help_scr_control(kHelpClose);
    after_collect();
    return;
  }
  if (request_amount(m.var1) != 0) {
    u32 help_lamp = game_call_or(0xFFFFFFFFu, GameFn::gTok, u32(help_scr_control(kHelpKeyToken)));
    // Skipped when the game names no lamp for the help key, which shows as the fallback value
    // 0xFFFFFFFF.
    if (help_lamp != 0xFFFFFFFFu) gos::gos_control(gos::DEV_LAMPS, kLampOffState, kPlayerKeyLampGroup, help_lamp);
    col_collect_key(m, true);
  }
  after_collect();
}

// The order of the tests sets which use of a key wins: the blocking conditions, the player
// information display, collect, reserve, help, and last the offer to the game. Releases match none
// of collect, reserve and help, so they go on to offer_key.
void idle_player_key(const msg_record& m) {
  if (g_monitor.excessive_pending || com_status_flag(kHostHoldFlag) == 1 || fan_state().popup_running) return;
  // The player information display takes its key, and every key while it is open.
  if (pid_check_key(m)) {
    pid_key_handler(m);
    return;
  }
  i32 key = m.var1;
  bool down = m.var2 == 1;
  // An older game with a saved autoplay key hears of the press in addition to what follows, so
  // this does not return. It comes before the collect and reserve tests and thus covers those keys
  // too.
  if (!new_game_interface() && down && !reserved() && !help_open() && get_autoplay_old_key() != -1) {
    msg_send(gam_port(), PLAYER_KEY_MTYPE, key, 1);
  }
  if (down && is_game_key(kCollectKey, key)) {
    collect_key(m);
    return;
  }
  if (down && is_game_key(kReserveKey, key)) {
    // Help is closed whether the key starts or cancels the reservation.
    help_scr_control(kHelpClose);
    reserve_control(reserved() ? kReserveCancel : kReserveStart);
    return;
  }
  if (down && is_help_key(key)) {
    help_key();
    return;
  }
  offer_key(key, m.var2);
}

// A valid coin (var1 0) is credited in idle and in play alike; the game updates its display.
void coin_accepted(const msg_record& m) {
  // Coin codes that are faults were taken out before the switch of idle() or game(); any other
  // code that is not 0 ends here without credit.
  if (m.var1 != 0) return;
  mmc_set_coin_routing(2);
  credit_in();
  game_call(GameFn::gam_key_indicator_and_message_update, 0);
}

// Faults are taken out first, so the cases below see only codes that is_fault_message refuses. For
// a coin that leaves the valid one, for touch it leaves everything but 32770.
void idle(const msg_record& m) {
  pid_check_session_timeout();
  if (is_fault_message(m)) {
    lockup_from_idle(m);
    return;
  }
  switch (m.mtype) {
    case COIN_MTYPE:
      coin_accepted(m);
      break;
    case DOOR_MTYPE:
      if (door_opened(m.var1)) lockup_from_idle(m);
      else if (m.var1 == 34 || m.var1 == 35) game_call(GameFn::OVX_Demo, 4, m.var1, m.var2);
      break;
    case OPERATOR_KEY_MTYPE:
      if (m.var1 == 1 && m.var2 == 1) lockup_from_idle(m);
      else if (m.var1 == 0 && m.var2 == 1) {
        game_call(GameFn::set_show_feature_flag, 1);
        msg_send(gam_port(), OPERATOR_KEY_MTYPE, 0, 1);
      }
      break;
    case PLAYER_KEY_MTYPE: idle_player_key(m); break;
    case GAME_START_MTYPE:
      // Completes what offer_key began with SETUP_GAME_MTYPE. With an older game the monitor
      // entered kGame when the key was accepted, so the message means nothing here.
      if (new_game_interface()) {
        remove_invalid_note_text();
        flt_Fault_messages_off();
        msg_send(gam_port(), GAME_START_MTYPE, 0, kNormalPlay);
        set_state(kGame);
      }
      break;
    case TICK_MTYPE:
      pid_session_tick();
      reserve_control(2);
      if (reserve_control(4) == 1 && help_scr_control(0) == -1) attract_control(1);
      game_call(GameFn::OVX_Demo, 12, m.var1, m.var2);
      break;
    case COMMS_MTYPE:
      // Must stand before the plain var1 == 0 test, which would otherwise lock up. A failure with
      // var2 2 during collect type 1 or 2 is only noted.
      if (m.var1 == 0 && m.var2 == 2 && (acc_get_collect_type() == 1 || acc_get_collect_type() == 2)) {
        mmc_set_p3_failed();
      } else if (m.var1 == 0) {
        mmc_set_port_failure_collect(0);
        lockup_from_idle(m);
      } else if (m.var1 == 1) {
        mmc_clear_p3_failed();
      } else if (m.var1 == 2) {
        mmc_set_reject(1);
      }
      break;
    case BAC_MTYPE:
      if (m.var1 == 0) {
        note_credit_in();
        game_call(GameFn::gam_key_indicator_and_message_update, 0);
        remove_invalid_note_text();
        com_request_meters_packet();
      } else if (m.var1 == 8) {
        show_invalid_note_text();
      }
      break;
    case TOUCH_MTYPE:
      if (m.var1 != 32769) msg_send(gam_port(), m.mtype, m.var1, m.var2);
      break;
    case ACCEPTOR_MTYPE:
      // Idle follows the acceptor both ways; play and recovery react only to code 0, and game_end
      // and recovery_end set reject to 1 again.
      mmc_set_reject(m.var1 == 1 ? 1 : 0);
      break;
    case PRINTER_MTYPE:
      if (m.var1 == 0) flt_paper_low(m);
      break;
    default: break;
  }
}

// ---- Game ----

void game_end() {
  // Read first, so the event further down reports the credit as it stood when the play ended.
  u32 c = credit();
  // Setting idle this early is harmless to mmc_wait_idle: the waiting flag stays false until this
  // handler has returned and the monitor receives again.
  set_state(kIdle);
  com_reset_status_flag(1);
  msg_send(gam_port(), GAME_STOPPED_MTYPE, 0, 0);
  mmc_set_coin_routing(1);
  mmc_set_reject(1);
  if (new_game_interface()) game_call(GameFn::on_machine_event, 12, c);
  else game_call(GameFn::gam_key_indicator_and_message_update, 0);
  mmc_collect_after_comms_failure();
  mmc_scan_comms_ports(1);
}

// Acts on presses only. A help key pressed while the machine is reserved counts as any other key
// and closes the screen.
void help_on_press(const msg_record& m) {
  if (m.var2 != 1 || help_scr_allowed() == 0) return;
  if (is_help_key(m.var1) && !reserved()) help_key();
  else help_scr_control(kHelpClose);
}

// A key during play: the help key works the game rules; while they are open the other keys close
// them or go to the help screens; otherwise the game gets the key.
void game_player_key(const msg_record& m) {
  if (fan_state().popup_running) return;
  bool down = m.var2 == 1;
  // A help key that is refused, because the machine is reserved or help is not allowed, falls
  // through and is treated like the other keys.
  if (down && is_help_key(m.var1) && !reserved() && help_scr_allowed() != 0) {
    help_key();
    return;
  }
  if (!help_open()) {
    // Both presses and releases are passed on, with var2 telling them apart.
    msg_send(gam_port(), m.mtype, m.var1, m.var2);
    return;
  }
  if (!new_game_interface()) {
    if (down) help_scr_control(kHelpClose);
    return;
  }
  i32 closes = down ? help_scr_control(kHelpGameAnswer) : 0;
  // Both 1 and -1 close the rules; with other answers the key goes to the help screens' port.
  if (closes == 1 || closes == -1) help_scr_control(kHelpClose);
  else msg_send(msg_get_hlp_port(), GAME_RULES_MTYPE, kHelpKeyAction, m.var1);
}

// Narrower than idle(): of the comms failures only var2 4 and 5 count here, the rest being left
// alone, and operator keys have no case during play.
void game(const msg_record& m) {
  if (is_fault_message(m) || (m.mtype == DOOR_MTYPE && door_opened(m.var1)) ||
      (m.mtype == COMMS_MTYPE && m.var1 == 0 && (m.var2 == 4 || m.var2 == 5))) {
    game_fault(m);
    return;
  }
  switch (m.mtype) {
    case COIN_MTYPE:
      coin_accepted(m);
      break;
    case PLAYER_KEY_MTYPE: game_player_key(m); break;
    case GAME_END_MTYPE: game_end(); break;
    case TICK_MTYPE:
      reserve_control(2);
      game_call(GameFn::OVX_Demo, 12, m.var1, m.var2);
      break;
    case BAC_MTYPE:
      if (m.var1 == 0) {
        note_credit_in();
        remove_invalid_note_text();
        com_request_meters_packet();
      } else if (m.var1 == 8) {
        show_invalid_note_text();
      }
      break;
    case TOUCH_MTYPE:
      if (m.var1 != 32769) msg_send(gam_port(), m.mtype, m.var1, m.var2);
      break;
    case ACCEPTOR_MTYPE:
      if (m.var1 == 0) mmc_set_reject(0);
      break;
    case PRINTER_MTYPE:
      if (m.var1 == 0) flt_paper_low(m);
      else if (m.var1 == 7) col_ticket_collect(0);
      break;
    default: break;
  }
}

// ---- Fault in game ----

// What the fault module hears while the game stops: the faults and what ends them, but not the
// jackpot key, which must not reset a lockup before the game has stopped.
bool fault_in_game_message(const msg_record& m) {
  // A cancel-credit request has no case, so one that arrives while the game is stopping is
  // dropped.
  switch (m.mtype) {
    case HOPPER_MTYPE: return m.var1 >= 0 && m.var1 <= 4;
    case STATIC_METER_MTYPE: return !disk_fault_ended(m) || flt_is_active(kDiskFault);
    case MECH_METER_MTYPE:
    case API_MTYPE:
    case BATTERY_MTYPE: return true;
    case DOOR_MTYPE: return (m.var1 >= 1 && m.var1 <= 8) || (m.var1 >= 13 && m.var1 <= 20);
    case COIN_MTYPE: return one_of(m.var1, {1, 2, 4, 5, 6, 7, 8, 9});
    case GAME_MTYPE: return m.var1 == 38;
    case COMMS_MTYPE: return m.var1 == 0 && (m.var2 == 4 || m.var2 == 5);
    case BAC_MTYPE: return (m.var1 >= 1 && m.var1 <= 7) || one_of(m.var1, {9, 29, 31, 32, 33});
    case TOUCH_MTYPE: return m.var1 == 32770;
    case PRINTER_MTYPE: return m.var1 >= 1 && m.var1 <= 3;
    case FAN_MTYPE: return m.var1 >= 0 && m.var1 <= 3;
    case ALPHA_DISPLAY_MTYPE: return m.var1 == 42;
    case TOP_SCREEN_MTYPE: return m.var1 == 43;
    default: return false;
  }
}

// Holds the time between telling the game to stop and its GAME_STOPPED_MTYPE. Further faults are
// added to the fault module meanwhile, but do not stop the game a second time.
void fault_in_game(const msg_record& m) {
  switch (m.mtype) {
    case GAME_STOPPED_MTYPE:
      set_state(kLockup);
      mmc_scan_comms_ports(0);
      // Returns only when the lockup is over, so the recovery start below cannot reach the game
      // before that.
      flt_lockup_loop(m);
      msg_send(gam_port(), GAME_START_MTYPE, 1, kRecovery);
      set_state(kRecoveryState);
      return;
    case COIN_MTYPE:
      if (m.var1 == 0) credit_in();
      else flt_process_message(m);
      return;
    case PLAYER_KEY_MTYPE:
      if (fan_state().popup_running) return;
      help_on_press(m);
      // The game gets the key even when help has just acted on it, unlike in game_player_key.
      msg_send(gam_port(), m.mtype, m.var1, m.var2);
      return;
    case TICK_MTYPE:
      reserve_control(2);
      game_call(GameFn::OVX_Demo, 12, m.var1, m.var2);
      return;
    case OPERATOR_KEY_MTYPE:
      // Press and release both go to the fault module, while only a press closes the player
      // information display.
      if (m.var1 == 1 || (m.var1 == 4 && flt_op_key3_in_use())) {
        if (m.var2 == 1 && pid_is_open()) pid_close(0);
        flt_process_message(m);
      }
      return;
    case BAC_MTYPE:
      if (m.var1 == 0) note_credit_in(), remove_invalid_note_text();
      else if (m.var1 == 8) show_invalid_note_text();
      else if (fault_in_game_message(m)) flt_process_message(m);
      return;
    case TOUCH_MTYPE:
      if (m.var1 != 32769 && m.var1 != 32770) msg_send(gam_port(), m.mtype, m.var1, m.var2);
      else if (m.var1 == 32770) flt_process_message(m);
      return;
    case PRINTER_MTYPE:
      if (m.var1 == 0) flt_paper_low(m);
      else if (fault_in_game_message(m)) flt_process_message(m);
      return;
    default:
      if (fault_in_game_message(m)) flt_process_message(m);
      return;
  }
}

// ---- Recovery ----

void recovery_end() {
  // Taken before the game is called, so both events report the same credit.
  u32 c = credit();
  if (new_game_interface()) {
    game_call(GameFn::on_machine_event, 256, c);
    // A newer game may not return to idle with a fault still active. It is sent back through
    // recovery_fault with a made-up GAME_END_MTYPE, and leaves by the lockup and another recovery.
    if (flt_count_active() > 0) {
      recovery_fault({GAME_END_MTYPE, 0, 0});
      return;
    }
  }
  set_state(kIdle);
  com_reset_status_flag(1);
  if (!new_game_interface()) msg_send(gam_port(), GAME_STOPPED_MTYPE, 0, 0);
  mmc_set_reject(1);
  u32 type = acc_get_collect_type();
  // Collect types 1 and 3 keep routing 2, the one coin_accepted sets; otherwise it is 1, as after
  // a normal play.
  mmc_set_coin_routing(type == 1 || type == 3 ? 2 : 1);
  if (new_game_interface()) game_call(GameFn::on_machine_event, 12, c);
  else game_call(GameFn::gam_key_indicator_and_message_update, 0);
  egm_show_transfer_texts_again();
  mmc_collect_after_comms_failure();
  mmc_scan_comms_ports(1);
  // The operator key still on: audit mode again.
  if (audit_key_on()) msg_send(mmc_port(), OPERATOR_KEY_MTYPE, kAuditKey, 1);
}

// The game has caught up with the interrupted play, so the monitor moves from recovery to kGame
// and the play goes on.
void recovery_caught_up() {
  u32 c = credit();
  if (new_game_interface()) {
    if (flt_count_active() > 0 || game_data(kCannotContinueRequest) == 3) {
      // The state stays in recovery here; the next messages from the game decide how it is left.
      msg_send(gam_port(), GAME_STOPPED_MTYPE, 0, 0);
      return;
    }
    set_state(kGame);
    mmc_set_reject(1);
    game_call(GameFn::on_machine_event, 12, c);
    protocol_control(3, 0, 0);
  } else {
    set_state(kGame);
    mmc_set_reject(1);
    u32 base = acc_get_base_credit_value();
    // The panel shows credit in units of the base value: 500 with a base of 25 gives 20. A base of
    // 0 shows 0 instead of dividing by it.
    game_call(GameFn::write_panel_meter_mes, 0, base ? c / base : 0);
  }
}

// Sorts messages in three ways: those that stop the game through recovery_fault, those the fault
// module can take while recovery runs on, and those that are dropped.
void recovery(const msg_record& m) {
  switch (m.mtype) {
    case GAME_STOPPED_MTYPE: recovery_fault(m); return;
    case COIN_MTYPE:
      if (m.var1 == 0) credit_in();
      else if (m.var1 != 3) recovery_fault(m);
      return;
    case DOOR_MTYPE:
      // Must come before the parity tests below, which would otherwise sort these four codes as
      // well.
      if (m.var1 >= 9 && m.var1 <= 12) return;
      // Even codes only inform the fault module and odd ones stop the game: 14 lets recovery run
      // on, 13 does not.
      if (m.var1 % 2 == 0 && m.var1 >= 2 && m.var1 <= 20) flt_process_message(m);
      else if (m.var1 >= 1 && m.var1 <= 20) recovery_fault(m);
      return;
    case PLAYER_KEY_MTYPE:
      if (!fan_state().popup_running) help_on_press(m);
      return;
    case GAME_END_MTYPE: recovery_end(); return;
    case GAME_REVERT_MTYPE: recovery_caught_up(); return;
    case TICK_MTYPE: game_call(GameFn::OVX_Demo, 12, m.var1, m.var2); return;
    case COMMS_MTYPE:
      if (m.var1 == 0 && (m.var2 == 4 || m.var2 == 5)) game_fault(m);
      return;
    case BAC_MTYPE:
      if (m.var1 == 0) note_credit_in(), remove_invalid_note_text();
      else if (m.var1 == 5) flt_process_message(m);
      else if (m.var1 == 8) show_invalid_note_text();
      else if (is_fault_message(m)) recovery_fault(m);
      return;
    case TOUCH_MTYPE:
      if (m.var1 == 32770) recovery_fault(m);
      else if (m.var1 != 32769) msg_send(gam_port(), m.mtype, m.var1, m.var2);
      return;
    case FAN_MTYPE:
      if (m.var1 == 1 || m.var1 == 3) flt_process_message(m);
      else if (is_fault_message(m)) recovery_fault(m);
      return;
    case ACCEPTOR_MTYPE:
      if (m.var1 == 0) mmc_set_reject(0);
      return;
    case PRINTER_MTYPE:
      if (m.var1 == 0) flt_paper_low(m);
      else if (is_fault_message(m)) recovery_fault(m);
      return;
    default:
      // A cancel-credit request arrives here too, so in recovery it stops the game first, in
      // contrast to the immediate lockup of game_fault.
      if (is_fault_message(m)) recovery_fault(m);
      return;
  }
}

// Runs as one pass of mmc_main without a receive of its own, and ends in recovery even when no
// fault is active; recovery_end is what leads on to idle.
void power_up() {
  if (mmc_check_credit_increment_limit() == 1) mmc_set_reject(0);
  if (flt_is_active(60)) {
    // Both messages are queued on the monitor's own port and wait there until something receives
    // from it.
    msg_send(mmc_port(), STATIC_METER_MTYPE, kThreeWayMemoryError, 0);
    msg_send(mmc_port(), CRC_DRAM_MTYPE, 40, 0);
  }
  mmc_set_reject(0);
  mmc_scan_comms_ports(0);
  // The machine follows its key switches, as a cabinet follows its keys: audit mode that the static
  // RAM kept from a run ended with the audit key on ends when the key now reads off, as turning the
  // key off would end it (the key driver reports only the switches it finds on at its start). Before
  // the power-up's lockup, which would wait for the key to be turned off.
  if (flt_is_active(kAuditModeFault) && !audit_key_on()) flt_process_message({OPERATOR_KEY_MTYPE, kAuditKey, 0});
  flt_power_up();
  if (new_game_interface()) flt_Recover_lockup_reset_messages();
  acc_count_pending_payout();
  msg_send(gam_port(), GAME_START_MTYPE, 1, kRecovery);
  set_state(kRecoveryState);
}

// The waiting flag is raised for idle only and drops as soon as the receive returns, so it is
// never true while a message is being handled.
bool receive(msg_record* m, bool announce_idle) {
  if (announce_idle) g_monitor.waiting = true;
  int r = msg_recv(mmc_port(), m);
  g_monitor.waiting = false;
  return r == 1;
}

void handled() {
  ++g_monitor.handled;
}

// The port's count and the monitor's receive are not one atomic step: a message just taken off the
// port is not yet being handled. So the parked picture must hold, with no message finished in
// between, for a short while before it counts.
template <class Parked>
bool wait_parked(Parked parked, int timeout_ms) {
  constexpr auto kSettle = std::chrono::milliseconds(20);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() <= end) {
    if (parked()) {
      // The count is compared after the pause: if a message was finished in between, the monitor
      // moved even though it looks parked again, and the round starts over.
      u32 seen = g_monitor.handled.load();
      std::this_thread::sleep_for(kSettle);
      // The deadline is tested only at the top of a round, so success can come up to about one
      // settling time after it.
      if (parked() && g_monitor.handled.load() == seen) return true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return false;
}

void start_tick_task() {
  gos::gos_task_params params;
  params.stack_size = 4096;
  params.nargs = 1;
  params.args[0] = kTickPeriodMs;
  gos::gos_pid pid = gos::gos_create(
      [] {
        for (;;) {
          // Sleeping comes first, so the first tick arrives one period after the task starts.
          gos::gos_sleepms(kTickPeriodMs);
          msg_send(mmc_port(), TICK_MTYPE, gos::gos_getpid(), 0);
        }
      },
      "mmc_tck", params);
  if (pid == -1) {
    control_panic(kModule, 1354, "Could not create mmc_tck task.");
    return;
  }
  if (gos::gos_resume(pid) == -1) control_panic(kModule, 1357, "Could not resume mmc_tck.");
}

}  // namespace

// The task's body: it resets the monitor's state, prepares the modules around it, then loops for
// good, handing one message per pass to the handler of the current state. Handlers run on this
// task, so a long one such as a lockup holds up the loop.
void mmc_main() {
  {
    CriticalRegion region;
    u32 initialised = 0;
    acc_read_meter(M_MEMORY_INITIALISED, &initialised);
    // The fault is only queued here; the loop further down has to be running before the monitor
    // acts on it.
    if (initialised == 0) msg_send(mmc_port(), STATIC_METER_MTYPE, kThreeWayMemoryError, 0);
  }
  // A handle left from an earlier run would make show_invalid_note_text believe its text was still
  // posted, and it would post nothing.
  g_monitor.invalid_note_entry = 0;
  g_monitor.state = kPowerUp;  // where every run begins: not a transition
  g_monitor.pressed_key = -1;
  g_monitor.excessive_pending = false;  // RAM state: a power-up starts without it
  reserve_control(5);
  help_scr_control(3);
  attract_control(0);
  start_tick_task();
  msg_record restart{SOFTWARE_RESTART_MTYPE, 0, 0};
  acc_log_message(mmc_port(), &restart);
  {
    CriticalRegion region;
    acc_increment_meter(M_POWER_UP, 1);
    acc_write_meter(M_GAMES_SINCE_POWER_UP, 0);
  }
  gos::gos_control(gos::DEV_NOTE, 12, 0, 0);
  mmc_install_money_handlers();
  fan_start();
  omm_clear_button_test_flag();
  omm_clear_lamp_test_flag();
  pid_init();

  for (;;) {
    // Kept so that the steps after the switch can tell which state this pass began in.
    i32 before = g_monitor.state.load();
    // Waiting fan messages are held back while a play is running.
    if (before != kGame) fan_send_waiting();
    msg_record m{};
    switch (before) {
      case kPowerUp: power_up(); break;
      case kIdle:
        gos::gos_control(gos::DEV_BATTERY, 0, 0, 0);
        if (receive(&m, true)) idle(m);
        break;
      case kGame:
        col_mess_access(1, 0, 0);  // inside its own critical region
        if (receive(&m, false)) game(m);
        break;
      case kFaultInGame:
        if (receive(&m, false)) fault_in_game(m);
        break;
      case kRecoveryState:
        if (receive(&m, false)) recovery(m);
        break;
      // A state without a case reads no messages; the short sleep keeps the loop from spinning
      // until the state changes.
      default: gos::gos_sleepms(10); break;
    }
    i32 after = g_monitor.state.load();
    // Only the first and last state of a pass are compared: an idle lockup that passes through
    // kLockup is seen here as idle to recovery.
    if (after != before) {
      if (after == kGame) acc_check_game_memory();
      // A play left for kFaultInGame is not checked, as the game has yet to stop. One left by
      // cancel credit is checked, because its handler returns in recovery.
      if (before == kGame && after != kFaultInGame) {
        acc_check_game_memory();
        excessive_increment_check();
      }
    }
    // Counts passes, including power-up and receives that failed; wait_parked needs only to see
    // whether the number changed.
    handled();
  }
}

void mmc_start_monitor() {
  // The monitor of an earlier run was ended wherever it stood, perhaps parked in a receive: none of
  // that is this run's, which begins in power-up.
  g_monitor.state = kPowerUp;
  g_monitor.waiting = false;
  // mmc_wait_parked accepts this flag whatever the state is, so a leftover true could report a new
  // run as parked before it had begun.
  g_monitor.waiting_in_lockup = false;
  gos::gos_task_params params;
  params.stack_size = 16384;
  gos::gos_pid pid = gos::gos_create(mmc_main, "mmc_main", params);
  if (pid == -1) {
    control_panic(kModule, 1270, "Could not create mmc task!");
    return;
  }
  if (gos::gos_resume(pid) == -1) control_panic(kModule, 1273, "Could not resume mmc task!");
}

void mmc_show_invalid_note_text() { show_invalid_note_text(); }
void mmc_help_on_press(const msg_record& m) { help_on_press(m); }
bool mmc_is_help_key(i32 key) { return is_help_key(key); }
void mmc_remove_invalid_note_text() { remove_invalid_note_text(); }

i32 mmc_get_state() { return g_monitor.state.load(); }
i32 get_pressed_key() { return g_monitor.pressed_key.load(); }
void mmc_clear_excessive_pending() { g_monitor.excessive_pending = false; }
// Makes no check of the transition. A state left standing must have a case in mmc_main, or the
// loop only sleeps.
void mmc_enter_state(i32 state) { set_state(state); }
void mmc_excessive_check() { excessive_increment_check(); }

// The counterpart of offer_key for callers outside the monitor's tables: it tests neither
// reservation nor help before offering the key, and makes no autoplay substitution.
void mmc_offer_key_to_game(const msg_record& m) {
  if (m.mtype != PLAYER_KEY_MTYPE) return;
  i32 key = m.var1;
  if (new_game_interface()) {
    // The reserve key is not offered to a newer game; it falls through to the last line, while the
    // other keys return from here.
    if (key != kReserveKey) {
      g_monitor.pressed_key = key;
      if (m.var2 == 1) msg_send(gam_port(), SETUP_GAME_MTYPE, key, 0);
      return;
    }
  } else if (!is_game_key(kReserveKey, key)) {
    g_monitor.pressed_key = key;
    if (game_call(GameFn::gam_process_player_command, static_cast<u32>(key), static_cast<u32>(m.var2), 0) != 0) {
      mmc_set_reject(1);
      msg_send(gam_port(), GAME_START_MTYPE, 1, kNormalPlay);
      set_state(kGame);
      return;
    }
    game_call(GameFn::gam_key_indicator_and_message_update, 0);
  } else if (reserve_control(4) == 1) {
    game_call(GameFn::gam_key_indicator_and_message_update, 0);
  }
  // Reached when no play was started: an older game refused the key, or it was the reserve key.
  mmc_set_reject(1);
}

bool mmc_wait_idle(int timeout_ms) {
  // All three are needed: the state alone is also idle while a handler runs, and a message still
  // in the port means work is due.
  return wait_parked([] { return g_monitor.state.load() == kIdle && g_monitor.waiting.load() && msg_count(mmc_port()) == 0; },
                     timeout_ms);
}

bool mmc_wait_parked(int timeout_ms) {
  return wait_parked(
      [] {
        const bool idle = g_monitor.state.load() == kIdle && g_monitor.waiting.load();
        // Being parked in a lockup counts as well, under the same demand that the port is empty.
        return (idle || g_monitor.waiting_in_lockup.load()) && msg_count(mmc_port()) == 0;
      },
      timeout_ms);
}

// The lockup's form of receive(). The lockup loop runs inside a single handler, so mmc_main cannot
// count messages meanwhile and this function does it itself.
int mmc_lockup_receive(msg_record* m) {
  g_monitor.waiting_in_lockup = true;
  int r = msg_recv(mmc_port(), m);
  g_monitor.waiting_in_lockup = false;
  ++g_monitor.handled;  // a message taken: a parked picture seen before it no longer counts
  return r;
}

base::RunRecord monitor_run_record() { return base::run_record<g_monitor>("control: machine monitor"); }

}  // namespace control
