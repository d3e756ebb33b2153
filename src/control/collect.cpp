// Collect: the credit paid out by the hopper (with the coin fountain), by a cashout ticket, or by
// the attendant; the cashless-out booking; and the collect messages of games that show them.
// Each wait reads the monitor's port itself and hands what it does not handle to the fault module.
#include <algorithm>
#include <atomic>
#include <initializer_list>

#include "base/log.h"
#include "control/flt_private.h"
#include "control/game_api.h"
#include "control/money_private.h"
#include "control/run_records.h"
#include "emu/warn_log.h"
#include "platform/gos.h"
#include "platform/image_store.h"

namespace control {
namespace {

constexpr const char* kModule = "Control/Mmc/collect";
constexpr u32 kCreditLimitRequest = 19, kCollectAmountRequest = 201;
constexpr u32 kSplitRest = 500;
constexpr i32 kCancelKind = 2;
constexpr i32 kTotalPaid = 503, kLastKind = 504, kCashless = 505, kHopperPaid = 506, kCancelled = 116;
constexpr i32 kTicketAmount = 481, kTicketRecordAmount = 169, kTicketRecordTime = 170;
// Where the cashout ticket stands, kept with the money so that a restart knows it: 0 no ticket
// owed, 1 sent to the printer and not yet booked, 2 it never printed and the attendant pays it.
constexpr i32 kTicketState = 183;
constexpr u32 kNoTicket = 0, kAtPrinter = 1, kNotPrinted = 2;
constexpr int kLastCashoutControl = 20;
constexpr int kHostCollectFlag = 7, kHostAttendantFlag = 8;
constexpr i32 kCollectPriority = 20, kPayoutPriority = 95, kAttendantPriority = 15, kMessageLine = 3;
constexpr int kJackpotKey = 0, kAuditKey = 1, kHelpClose = -1;
constexpr int kPrinterFaults[] = {45, 46, 47};
constexpr i32 kPrinterFailed = 1, kPrinterJammed = 2;  // printer message 1: 0 out of paper, 2 jammed, 3 disconnected
constexpr int kCancelCreditFault = 1, kTicketFault = 49;
constexpr u32 kTicketFlags = 0x1481, kTicketSecond = 0x1000, kTicketNoSecond = 0x400;
constexpr size_t kLineChars = 40;
constexpr int kHopperLimitControl = 6;
constexpr i32 kHopperOverrun = 5;  // the hopper paid coins its meters do not book

struct Collect {
  std::atomic<bool> running{false}, in_progress{false}, attendant{false};
  std::atomic<int> semaphore{-1};
  int entry = 0;            // the collect messages' line entry
  int attendant_entry = 0;  // the attendant payout's text
  int ticket_entry = 0;
};
Collect g;

int port() { return msg_get_mmc_port(); }
u32 credit() { return acc_meter(M_CREDIT); }
bool newer() { return new_game_interface() != 0; }
bool any_fault() { return flt_is_active(kAnyFault); }
bool one_of(i32 v, std::initializer_list<i32> values) { return std::find(values.begin(), values.end(), v) != values.end(); }
u32 token() { return acc_get_cents_per_token(); }


bool split_reached(u32 paid, u32 c) {
  const machine_options* o = acc_working_options();
  return o && o->split_on && paid >= u32(o->split_amount) && c > kSplitRest;
}

bool game_shows_collect_messages() {
  return game_data(kCreditLimitRequest, nullptr, nullptr, 0xFFFFFFFFu) != 0xFFFFFFFFu;
}

// Every text of this module is on one line; a remove looks for its entry there.
void remove_entry(int* entry) {
  if (*entry) message_line_handler(kMlhRemove, nullptr, 0, 0, entry, kMessageLine);
}
void replace_entry(int* entry, const std::string& text, i32 priority) {
  remove_entry(entry);
  message_line_handler(kMlhPost, text.c_str(), -1, priority, entry, kMessageLine);
}

void recover_through_lockup(const msg_record& m) {
  mmc_enter_state(kLockup);
  flt_lockup_loop(m);
  msg_send(msg_get_gam_port(), GAME_START_MTYPE, 1, 1);
  mmc_enter_state(kRecoveryState);
}

// The disk does not take the machine's memory: the disk fault's message, for this task to act on at
// once, in the event log as a message the monitor received would be.
const msg_record& disk_refuses() {
  static constexpr msg_record kDiskRefuses{STATIC_METER_MTYPE, kDiskWriteError, 1};
  acc_log_message(port(), &kDiskRefuses);
  return kDiskRefuses;
}

// A payout leaves only once the memory that books it is on the disk, and its booking reaches the
// disk at once: a crash at any moment can neither pay it twice nor lose it. False (with the disk
// fault raised) when the disk does not take it: nothing may leave then.
bool memory_to_disk() {
  if (platform::image_store_write_now()) return true;
  flt_process_message(disk_refuses());
  return false;
}

u32 ticket_state() { return acc_meter(kTicketState); }
void set_ticket_state(u32 state) {
  CriticalRegion region;
  acc_write_meter(kTicketState, state);
}

// ---- Hopper ----

bool payout_lockup_message(const msg_record& m) {
  switch (m.mtype) {
    case HOPPER_MTYPE: return m.var1 >= 2 && m.var1 <= 4;
    case COIN_MTYPE: return one_of(m.var1, {1, 2, 4, 5, 6, 7, 8, 10});
    case MECH_METER_MTYPE: return true;
    case STATIC_METER_MTYPE: return !disk_fault_ended(m);
    case DOOR_MTYPE: return one_of(m.var1, {1, 3, 5, 7, 13, 15, 17, 19});
    case COMMS_MTYPE: return m.var1 == 0 && !(m.var2 == 2 && (acc_get_collect_type() == 1 || acc_get_collect_type() == 2));
    case BAC_MTYPE: return one_of(m.var1, {1, 2, 3, 4, 5, 6, 7, 9, 29, 31, 32, 33});
    case PRINTER_MTYPE: return m.var1 >= 1 && m.var1 <= 3;
    case FAN_MTYPE: return m.var1 == 0 || m.var1 == 2;
    default: return false;
  }
}

// Older games: shows the pay-out and answers whether the hopper should stop.
bool stop_check() {
  u32 c = col_collect_amount(-1);
  u32 m1 = acc_meter(1), m2 = acc_meter(2), m3 = acc_meter(3), paid = acc_meter(kHopperPaid);
  if (game_shows_collect_messages()) col_mess_access(4, 0, 0);
  else game_call(GameFn::Update_credit_panel_display, c, m1, m2, 0);
  game_call(GameFn::write_hopper_payout_mes, m3);
  return c < token() || split_reached(paid, c);
}

bool should_stop() {
  if (!newer()) return stop_check();
  u32 c = u32(col_mess_access(4, 0, 0));
  if (!game_shows_collect_messages()) c = col_collect_amount(-1);
  return c < token() || split_reached(acc_meter(kHopperPaid), c);
}

// A machine whose device list has no hopper answers -1 to every hopper call: what it owes is paid
// by hand, as credit above the hopper limit is.
bool hopper_fitted() { return gos::gos_control(gos::DEV_HOPPER, kHopperLimitControl, 0, 0) != -1; }

void stop_hopper() {
  game_call(GameFn::kill_coin_fountain);
  gos::gos_control(gos::DEV_HOPPER, 1, 0, 0);
}

// Ends a pay-out that a fault stopped: what the hopper has not paid stays on the machine as
// credit, and the machine recovers through the lockup. The coins already paid are a pay-out of
// their own in the histogram, not part of the next one.
void payout_lockup_exit(const msg_record& m) {
  stop_hopper();
  com_reset_status_flag(kHostCollectFlag);
  g.attendant = true;
  g.running = false;
  acc_count_pending_payout();
  if (any_fault()) {
    flt_process_message(m);
    return;
  }
  recover_through_lockup(m);
}

// The pay-out loop; true when it ended normally.
bool payout_loop() {
  if (newer()) col_mess_access(4, 0, 0);
  else stop_check();
  game_call(GameFn::display_coin_fountain, 0, 0);
  // A hopper that cannot even start (none fitted) pays nothing, as an empty one does; waiting for
  // its coins would wait for ever.
  if (gos::gos_control(gos::DEV_HOPPER, 0, platform::kHopperRunsForCollect, 0) == -1) {
    payout_lockup_exit({HOPPER_MTYPE, 2, 0});
    return false;
  }
  for (;;) {
    msg_record m{};
    if (msg_recv(port(), &m) != 1) {
      control_panic(kModule, 0, "SYSERR encountered on call to msg_recv");
      stop_hopper();
      return false;
    }
    if (m.mtype == HOPPER_MTYPE && m.var1 == 0 && m.var2 == 0) {
      if (should_stop()) break;
      continue;
    }
    if (payout_lockup_message(m)) {
      if (m.mtype == COMMS_MTYPE && m.var2 == 2) mmc_set_p3_failed();
      payout_lockup_exit(m);
      return false;
    }
    if (m.mtype == COMMS_MTYPE && m.var1 == 0 && m.var2 == 2) {
      mmc_set_p3_failed();
      continue;
    }
    if (m.mtype == PLAYER_KEY_MTYPE) {
      mmc_help_on_press(m);
      continue;
    }
    if (m.mtype == HOPPER_MTYPE || m.mtype == OPERATOR_KEY_MTYPE || m.mtype == COMMS_MTYPE) continue;
    opm_message_default_handler(m);
  }
  stop_hopper();
  return true;
}

bool hopper_collect() {
  mmc_set_reject(0);
  com_set_status_flag(kHostCollectFlag);
  if (newer()) {
    game_call(GameFn::on_machine_event, 16, 0);
  } else {
    game_call(GameFn::api_Bet_key_indicators, 0, 2);
    game_call(GameFn::api_Collect_indicator, 0);
  }
  g.in_progress = true;
  {
    CriticalRegion region;
    acc_write_meter(kHopperPaid, 0);
  }
  col_mess_access(2, 1, 0);
  g.running = true;
  // Every image is written, changed or not: the coins' bookings will need the disk, and a coin that
  // leaves is out before its booking is tried.
  bool ok = platform::image_store_write_all_now();
  if (ok) ok = payout_loop();
  else payout_lockup_exit(disk_refuses());
  g.running = false;
  g.in_progress = false;
  if (!ok) return false;
  acc_count_pending_payout();
  com_reset_status_flag(kHostCollectFlag);
  if (!any_fault()) game_call(GameFn::gam_key_indicator_and_message_update, 0);
  col_mess_access(3, 0, 0);
  return true;
}

// ---- Attendant payout ----

bool attendant_lockup_message(const msg_record& m) {
  switch (m.mtype) {
    // A coin-out report that arrives after the hopper stopped is a coin already booked, not a fault.
    case HOPPER_MTYPE: return m.var1 >= 0 && m.var1 <= 4 && !(m.var1 == 0 && m.var2 == 0);
    case COIN_MTYPE: return one_of(m.var1, {1, 2, 4, 5, 6, 7, 8, 10});
    case MECH_METER_MTYPE: return true;
    case STATIC_METER_MTYPE: return !disk_fault_ended(m);
    case DOOR_MTYPE: return one_of(m.var1, {1, 3, 5, 7, 13, 15, 17, 19});
    case OPERATOR_KEY_MTYPE: return m.var1 == kAuditKey && m.var2 == 1;
    case TOUCH_MTYPE: return m.var1 == 32770;
    case PRINTER_MTYPE: return m.var1 >= 1 && m.var1 <= 3;
    case FAN_MTYPE: return m.var1 == 0 || m.var1 == 2;
    case ALPHA_DISPLAY_MTYPE: return m.var1 == 42;
    case TOP_SCREEN_MTYPE: return m.var1 == 43;
    case COMMS_MTYPE: return m.var1 == 0 && !(m.var2 == 2 && (acc_get_collect_type() == 1 || acc_get_collect_type() == 2));
    default: return false;
  }
}

void attendant_exit(const msg_record& m) {
  mmc_set_reject(0);
  com_reset_status_flag(kHostAttendantFlag);
  remove_entry(&g.attendant_entry);
  if (any_fault()) flt_process_message(m);
  else recover_through_lockup(m);
}

void jackpot_key_pays() {
  remove_entry(&g.attendant_entry);
  bool fault_before = any_fault();
  if (acc_self_audit() == -1) return;
  u32 type = acc_get_collect_type();
  bool printer_fault = std::any_of(std::begin(kPrinterFaults), std::end(kPrinterFaults), [](int f) { return flt_is_active(f); });
  if ((type == 1 || type == 2) && !printer_fault) {
    col_ticket_collect(1);
    return;
  }
  msg_record cancel{CANCEL_CREDIT_REQ_MTYPE, 0, 0};
  acc_log_message(port(), &cancel);
  flt_process_message(cancel);
  // The request has been handled once; the lockup loop starts with an empty message so the
  // cancel is not counted twice.
  if (!fault_before) recover_through_lockup({-1, -1, -1});
}

// ---- Ticket wait ----

void ticket_wait() {
  game_call(GameFn::display_coin_fountain, 0, 1);
  flt_swap_print_finished(0);
  for (;;) {
    msg_record m{};
    if (msg_recv(port(), &m) != 1) {
      control_panic(kModule, 0, "SYSERR encountered on call to msg_recv");
      return;
    }
    int print_state = flt_swap_print_finished(0);
    flt_swap_print_finished(print_state);
    bool finished = print_state != 0;
    switch (m.mtype) {
      case OPERATOR_KEY_MTYPE:
        if (m.var1 == kAuditKey && m.var2 == 1) {
          if (flt_is_active(28)) break;
          opm_message_default_handler(m);
          game_call(GameFn::kill_coin_fountain);
          help_scr_control(kHelpClose);
          flt_audit_mode(flt_raise_thresholds());
          // The print may have finished while the operator was in the menus.
          const int after = flt_swap_print_finished(0);
          flt_swap_print_finished(after);
          if (after != 0) return;
          break;
        }
        if (m.var1 == kAuditKey && m.var2 == 0) {
          if (finished) {
            opm_message_default_handler(m);
            return;
          }
          break;
        }
        if (m.var1 == kJackpotKey) opm_message_default_handler(m);
        break;
      case PLAYER_KEY_MTYPE: {
        if (m.var2 != 1) break;
        mmc_help_on_press(m);
        bool collect = game_call_or(0, GameFn::is_mapped_to_gamekey, u32(kCollectKey), u32(m.var1)) != 0;
        if (collect && acc_self_audit() == 1 && flt_collect_allowed()) {
          game_call(GameFn::kill_coin_fountain);
          col_attendant_payout(col_collect_amount(m.var1));
          return;
        }
        break;
      }
      case COMMS_MTYPE:
        if (m.var2 == 2 && (m.var1 == 0 || m.var1 == 1)) {
          if (m.var1 == 0) mmc_set_p3_failed();
          else mmc_clear_p3_failed();
        } else {
          opm_message_default_handler(m);
        }
        break;
      case PRINTER_MTYPE:
        if (m.var1 == 0) opm_message_default_handler(m);
        else if (m.var1 == 4) {
          opm_message_default_handler(m);
          game_call(GameFn::kill_coin_fountain);
          return;
        } else if (m.var1 >= 1 && m.var1 <= 3) {
          // The printer failed: the ticket will not come, so the wait ends and the credit stays.
          g.running = false;
          opm_message_default_handler(m);
          game_call(GameFn::kill_coin_fountain);
          return;
        }
        break;
      default: opm_message_default_handler(m); break;
    }
  }
}

}  // namespace

u32 col_collect_amount(i32 argument) {
  // The argument goes to the game in the first out-word, which brings its answer back.
  u32 amount = u32(argument);
  u32 c = credit();
  if (game_data(kCollectAmountRequest, &amount, nullptr, 0) != 1) return c;
  // The game asked for more than there is: nothing above the credit is paid, and the game's fault
  // is reported; the machine goes on, so one bad answer does not lock it up.
  if (amount > c) emu::warn_logf("Collecting credit amount is larger than total credit amount (%u > %u)", amount, c);
  return std::min(amount, c);
}

void col_init() {
  g.running = g.in_progress = g.attendant = false;
  g.entry = g.attendant_entry = g.ticket_entry = 0;
  col_mess_access(0, 0, 0);
}

std::string col_format_amount(const char* name, u32 cents) { return flt_money_text(name, cents); }

u32 col_mess_access(int code, i32 a, i32 b) {
  if (code == 0) {
    int id = gos::gos_screate(1);
    if (id == -1) control_panic(kModule, 0, "Could not create col_mess_access mutex semaphore.");
    g.semaphore = id;
    return 0;
  }
  if (!game_shows_collect_messages()) return 0;
  switch (code) {
    case 1: {
      CriticalRegion region;
      for (i32 m : {kTotalPaid, kCancelled, kHopperPaid, kCashless, kLastKind}) acc_write_meter(m, 0);
      return 0;
    }
    case 2:
      if (a >= 1 && a <= 3) {
        CriticalRegion region;
        acc_write_meter(kLastKind, u32(a));
        acc_increment_meter(kTotalPaid, u32(b));
      }
      return 0;
    case 3: {
      if (sram_failed()) return 0;
      GosHold hold(g.semaphore);
      u32 total = acc_meter(kTotalPaid), kind = acc_meter(kLastKind);
      static constexpr struct { const char* name; i32 meter; } kKinds[] = {
          {nullptr, 0}, {"% COLLECT", kHopperPaid}, {"% CANCEL", kCancelled}, {"% Cashless Out", kCashless}};
      if (kind == 0 || kind > 3) {
        remove_entry(&g.entry);
        return 0;
      }
      u32 amount = acc_meter(kKinds[kind].meter);
      std::string text = col_format_amount(kKinds[kind].name, amount);
      if (amount < total) {
        std::string more = col_format_amount("% TOTAL PAID", total);
        text += (text.size() + more.size() > kLineChars ? "\n" : " ") + more;
      }
      replace_entry(&g.entry, text, kCollectPriority);
      return 0;
    }
    case 4: {
      GosHold hold(g.semaphore);
      u32 c = col_collect_amount(-1), m2 = acc_meter(2), m1 = acc_meter(1), paid = acc_meter(kHopperPaid);
      if (newer()) game_call(GameFn::on_machine_event, 512, paid);
      game_call(GameFn::Update_credit_panel_display, c, m1, m2, 0);
      replace_entry(&g.entry, col_format_amount("% Hopper Pay Out", paid), kPayoutPriority);
      return c;
    }
    case 5: {
      GosHold hold(g.semaphore);
      remove_entry(&g.entry);
      return 0;
    }
    default: return 0;
  }
}

void col_collect() {
  u32 c = col_collect_amount(-1);
  g.attendant = false;
  remove_entry(&g.attendant_entry);  // a new payout shows its own text
  u32 limit = acc_get_hopper_limit();
  if (c == 0 || acc_self_audit() == -1) return;
  if (!any_fault()) game_call(GameFn::gam_update_msg_at_start_of_collect);
  const machine_options* o = acc_working_options();
  bool split = o && o->split_on;
  u32 t = token();
  if (t != 0 && c >= t && (limit >= c || split) && hopper_fitted()) {
    if (c % t == 0) {
      game_call(GameFn::clear_hopper_payout_mes);
      bool ok = hopper_collect();
      if (newer()) game_call(GameFn::on_machine_event, 8, credit());
      if (ok) mmc_set_reject(1);
      return;
    }
    if (!hopper_collect()) return;
    c = col_collect_amount(-1);
    if (newer()) game_call(GameFn::on_machine_event, 8, c);
    if (c >= t) return;
    mmc_set_reject(1);
  }
  if (c > 0) col_attendant_payout(c);
}

namespace {
void attendant_wait(u32 amount);
}

void col_attendant_payout(u32 amount) {
  attendant_wait(amount);
  // However the wait ended, its text goes with it.
  remove_entry(&g.attendant_entry);
}

namespace {

void attendant_wait(u32 amount) {
  com_set_status_flag(kHostAttendantFlag);
  if (!g.attendant_entry) {
    bool fault = any_fault();
    if (!fault) {
      if (newer()) {
        i32 lamp = get_driver_id(kCollectKey);
        if (lamp >= 0) gos::gos_control(gos::DEV_LAMPS, 1, 3, lamp);
      } else {
        game_call(GameFn::gam_key_indicator_and_message_update, 0);
      }
    }
    game_call(GameFn::api_Collect_indicator, 0);
    game_call(GameFn::gam_update_msg_at_start_of_collect);
    std::string text = col_format_amount(fault ? "% Attendant Payout NoPlay" : "% Attendant Payout", amount);
    message_line_handler(kMlhPost, text.c_str(), -1, fault ? kCollectPriority : kAttendantPriority, &g.attendant_entry,
                         kMessageLine);
  }
  g.attendant = true;
  for (;;) {
    msg_record m{};
    if (msg_recv(port(), &m) != 1) {
      control_panic(kModule, 0, "SYSERR encountered on call to msg_recv");
      return;
    }
    if (attendant_lockup_message(m)) {
      attendant_exit(m);
      return;
    }
    switch (m.mtype) {
      case COIN_MTYPE:
        if (m.var1 == 0) {
          remove_entry(&g.attendant_entry);
          mmc_credit_in(false);
          com_reset_status_flag(kHostAttendantFlag);
          game_call(GameFn::gam_key_indicator_and_message_update, 0);
          return;
        }
        opm_message_default_handler(m);
        break;
      case OPERATOR_KEY_MTYPE:
        if (m.var1 == kJackpotKey && m.var2 == 1) {
          com_reset_status_flag(kHostAttendantFlag);
          jackpot_key_pays();
          return;
        }
        break;
      case PLAYER_KEY_MTYPE: {
        if (m.var2 != 1) break;
        mmc_help_on_press(m);
        bool collect = game_call_or(0, GameFn::is_mapped_to_gamekey, u32(kCollectKey), u32(m.var1)) != 0;
        if (!collect && !any_fault()) {
          remove_entry(&g.attendant_entry);
          mmc_remove_invalid_note_text();
          com_reset_status_flag(kHostAttendantFlag);
          return;
        }
        break;
      }
      case TICK_MTYPE: reserve_control(2); break;
      case COMMS_MTYPE:
        if (m.var1 == 0 && m.var2 == 2) mmc_set_p3_failed();
        break;
      case BAC_MTYPE:
        if (m.var1 == 0) {
          remove_entry(&g.attendant_entry);
          mmc_credit_in(true);
          com_reset_status_flag(kHostAttendantFlag);
          game_call(GameFn::gam_key_indicator_and_message_update, 0);
          mmc_remove_invalid_note_text();
          return;
        }
        if (one_of(m.var1, {1, 2, 3, 4, 6, 9, 29, 31, 33})) {
          com_reset_status_flag(kHostAttendantFlag);
          remove_entry(&g.attendant_entry);
          if (any_fault()) flt_process_message(m);
          else recover_through_lockup(m);
          return;
        }
        if (m.var1 == 8) {
          com_reset_status_flag(kHostAttendantFlag);
          mmc_show_invalid_note_text();
          return;
        }
        opm_message_default_handler(m);
        break;
      case PRINTER_MTYPE:
        if (m.var1 == 0) opm_message_default_handler(m);
        break;
      case TOUCH_MTYPE:
      case FAN_MTYPE:
      case ALPHA_DISPLAY_MTYPE:
      case TOP_SCREEN_MTYPE:
      case DOOR_MTYPE:
      case HOPPER_MTYPE:
        opm_message_default_handler(m);
        break;
      default: break;
    }
  }
}

}  // namespace

int col_ticket_collect(int flag) {
  u32 c = col_collect_amount(-1);
  if (c == 0) return 0;
  if (acc_self_audit() == -1) return -1;
  bool fault_before = any_fault();
  if (mmc_p3_failed()) {
    mmc_set_reject(0);
    mmc_enter_state(kLockup);
    msg_record cancel{CANCEL_CREDIT_REQ_MTYPE, 0, 0};
    acc_log_message(port(), &cancel);
    if (fault_before) {
      flt_process_message(cancel);
      return 0;
    }
    recover_through_lockup(cancel);
    return 0;
  }
  const machine_options* o = acc_working_options();
  u32 limit = o ? u32(o->ticket_limit) : 0;
  msg_record cancel{PRINTER_MTYPE, 7, 0};
  if (flag == 0 && c > limit) {
    mmc_set_reject(0);
    mmc_enter_state(kLockup);
    acc_log_message(port(), &cancel);
    flt_process_message(cancel);
    mmc_scan_comms_ports(0);
    if (fault_before) return 0;
    if (any_fault()) recover_through_lockup({-1, -1, -1});
    return 0;
  }
  flt_process_message(cancel);
  acc_log_message(port(), &cancel);
  mmc_enter_state(kLockup);
  col_cashout_ticket();
  flt_process_message({PRINTER_MTYPE, 8, 0});
  mmc_scan_comms_ports(0);
  if (fault_before) return 0;
  if (any_fault()) recover_through_lockup({-1, -1, -1});
  else {
    msg_send(msg_get_gam_port(), GAME_START_MTYPE, 1, 1);
    mmc_enter_state(kRecoveryState);
  }
  return 0;
}

void col_cashout_ticket() {
  mmc_set_reject(0);
  reserve_control(3);
  help_scr_control(kHelpClose);
  u32 amount = acc_meter(kTicketAmount);
  if (amount == 0 || acc_self_audit() == -1) return;
  if (newer()) game_call(GameFn::on_machine_event, 16, amount);
  {
    CriticalRegion region;
    acc_write_meter(499, 0);
    acc_write_meter(183, 0);
  }
  if (!newer()) {
    game_call(GameFn::api_Bet_key_indicators, 0, 2);
    game_call(GameFn::api_Collect_indicator, 0);
  }
  g.in_progress = true;
  com_reset_bac_status_flag(8);
  game_call(GameFn::gam_update_msg_at_start_of_collect);
  col_remove_ticket_text();
  {
    // The cancel stays in 481 until this ticket's print has finished, which books it.
    CriticalRegion region;
    acc_write_meter(kTicketRecordAmount, amount);
    acc_write_meter(kTicketRecordTime, rtc_seconds());
    acc_write_meter(kTicketState, kAtPrinter);
  }
  // A ticket whose record is not on the disk is not printed: the memory fault ends the collect.
  if (memory_to_disk()) {
    tkt_print(1, 0);
    replace_entry(&g.ticket_entry, col_format_amount("% Cashout Ticket", amount), kCollectPriority);
    g.running = true;
    ticket_wait();
    g.running = false;
  }
  // The wait ended without the print (a printer fault, the player's collect key): the credit stays
  // on the machine, and 481 with it would be booked by the next print of any ticket. A cancelled
  // credit that the attendant still has to pay keeps it.
  if (ticket_state() == kAtPrinter) {
    CriticalRegion region;
    acc_write_meter(kTicketState, kNoTicket);
    if (!flt_is_active(kCancelCreditFault)) acc_write_meter(kTicketAmount, 0);
  }
  g.in_progress = false;
  col_remove_ticket_text();
  flt_Recover_lockup_reset_messages();
  game_call(GameFn::Update_credit_panel_display, credit(), acc_meter(1), acc_meter(2), 0);
  game_call(GameFn::api_Bet_key_indicators, 0, 2);
}

void col_remove_ticket_text() { remove_entry(&g.ticket_entry); }
bool col_collect_running() { return g.running; }

namespace {
// Books meter 481 as cancelled credit, paid out by ticket, by a cashless transfer or by the
// attendant at a lockup reset: a "cancel" payment of the collect messages, an event-log record and
// a count in the pay-out histogram.
u32 book_cancelled_credit() {
  // A pay-out still waiting for its count (a hopper collect that a fault broke off) is counted
  // first: meter 115 carries this amount to the histogram across a power failure.
  acc_count_pending_payout();
  u32 amount = 0;
  {
    CriticalRegion region;
    u32 c = 0;
    acc_read_meter(kTicketAmount, &amount);
    acc_read_meter(M_CREDIT, &c);
    amount = std::min(amount, c);  // never more than the credit holds
    acc_write_meter(kTicketAmount, 0);
    acc_write_meter(kCancelled, amount);
    acc_increment_meter(M_CANCELLED_CREDITS, amount);
    acc_write_meter(M_CREDIT, c - amount);
    acc_write_meter(M_PENDING_PAYOUT, amount);
    acc_write_meter(kTicketState, kNoTicket);
  }
  memory_to_disk();
  col_mess_access(2, kCancelKind, i32(amount));
  msg_record m{CREDIT_CANCELLED_MTYPE, i32(amount), 0};
  acc_log_message(port(), &m);
  acc_count_pending_payout();
  return amount;
}
}  // namespace

u32 col_cashless_out() { return book_cancelled_credit(); }
void col_ticket_printed() {
  if (ticket_state() != kAtPrinter) return;
  if (acc_meter(kTicketAmount) != 0) book_cancelled_credit();
  else set_ticket_state(kNoTicket);
}
bool col_ticket_pending() { return ticket_state() == kAtPrinter; }
bool col_ticket_not_printed() { return ticket_state() == kNotPrinted; }

void col_power_up_hopper() {
  // The coins of the collect the machine stopped in, as the hopper counted them: each left the hopper
  // before the machine heard of it, so the last may have gone without its booking.
  const i32 unsettled = gos::gos_control(gos::DEV_HOPPER, platform::kHopperUnsettledControl, 0, 0);
  if (unsettled <= 0) return;
  const u32 t = token();
  const u32 booked = t != 0 ? acc_meter(kHopperPaid) / t : 0;
  if (t != 0 && u32(unsettled) == booked + 1 && credit() >= t) {
    mmc_book_hopper_coin(t);
    memory_to_disk();
    base::debug_printf("collect: a hopper coin paid as the machine stopped is booked at its start (%u)\n", t);
  } else if (u32(unsettled) != booked) {
    // More than the one coin in flight (or fewer than were booked): the hopper file and the meters
    // disagree, and no guess settles it. The attendant finds it in the event log.
    emu::warn_logf("The hopper paid %d coins of the collect the machine stopped in, its meters book %u: not settled",
                   unsettled, booked);
    msg_record overrun{HOPPER_MTYPE, kHopperOverrun, unsettled};
    acc_log_message(port(), &overrun);
  }
  gos::gos_control(gos::DEV_HOPPER, platform::kHopperSettleControl, 0, 0);
}

void col_power_up_ticket() {
  if (!flt_is_active(kTicketFault)) return;
  if (ticket_state() == kAtPrinter) {
    // The machine stopped while its ticket was at the printer: the printer tells whether it came out.
    u32 record[2] = {acc_meter(kTicketRecordAmount), acc_meter(kTicketRecordTime)};
    if (gos::gos_control(gos::DEV_PRINTER, kLastCashoutControl, reinterpret_cast<intptr_t>(record), 0) != 1) {
      set_ticket_state(kNotPrinted);
      memory_to_disk();
      return;
    }
    book_cancelled_credit();
  } else if (ticket_state() != kNoTicket || acc_meter(kTicketAmount) != 0) {
    return;
  }
  // The ticket is paid and booked: its lockup ends as its print's would have.
  flt_process_message({PRINTER_MTYPE, 8, 0});
}
void col_ticket_done() { col_remove_ticket_text(); }

int col_printer_status() {
  u32 type = acc_get_collect_type();
  if (type != 1 && type != 2) return 0;
  int s = gos::gos_control(gos::DEV_PRINTER, 19, 0, 0);
  return s >= 2 && s <= 4 ? s : 0;
}

int tkt_print(u32 flags, u32 argument) {
  u32 type = acc_get_collect_type();
  if ((type != 1 && type != 2) || !(flags & kTicketFlags)) return 0;
  if (gos::gos_control(gos::DEV_PRINTER, 10, 1, 0) != 0) return 0;
  auto request = [&](u32 f, u32 arg) {
    if (col_printer_status() != 0 && (f & kTicketSecond)) return true;
    u32 words[3] = {f, arg, (f & 0x1401) ? 0x1000u : 0u};
    return gos::gos_control(gos::DEV_PRINTER, 11, reinterpret_cast<intptr_t>(words), 0) != -1;
  };
  if (!request(flags, argument)) {
    // A ticket the printer cannot put out is its jam: the fault ends a ticket wait that would
    // otherwise wait for ever, and the credit stays.
    msg_send(port(), PRINTER_MTYPE, kPrinterFailed, kPrinterJammed);
    return -1;
  }
  if ((flags & 1) && !(flags & kTicketNoSecond)) request(kTicketSecond, 0);
  return 1;
}

// The collect key in idle: by the collect type and the limits, the hopper, a ticket or the attendant.
void col_collect_key(const msg_record& key, bool offer) {
  u32 type = acc_get_collect_type();
  const machine_options* o = acc_working_options();
  u32 ticket_limit = o ? u32(o->ticket_limit) : 0;
  bool split = o && o->split_on;
  auto ticket_branch = [&](u32 c) {
    if (!mmc_p3_failed() && c <= ticket_limit) {
      col_ticket_collect(0);
      return;
    }
    col_attendant_payout(c);
    mmc_set_coin_routing(1);
    if (offer) mmc_offer_key_to_game(key);
  };
  u32 c = col_collect_amount(key.var1);
  if (c == 0) return;
  switch (type) {
    case 0:
      col_collect();
      mmc_set_coin_routing(1);
      if (offer) mmc_offer_key_to_game(key);
      break;
    case 1: ticket_branch(c); break;
    case 2:
      if (acc_get_hopper_limit() >= c || (ticket_limit >= c && split)) {
        col_collect();
        mmc_set_coin_routing(1);
        c = col_collect_amount(-1);
        if (!split || c == 0 || g.attendant) {
          if (offer) mmc_offer_key_to_game(key);
          break;
        }
      }
      ticket_branch(c);
      break;
    default:
      col_attendant_payout(c);
      mmc_set_coin_routing(1);
      if (offer) mmc_offer_key_to_game(key);
      break;
  }
}

base::RunRecord collect_run_record() { return base::run_record<g>("control: collect"); }

}  // namespace control
