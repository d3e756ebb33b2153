// Acceptance, the credit limit, coin routing, the crediting display and the comms-port checks that
// the machine monitor and the fault code share.
#include <atomic>
#include <string>

#include "control/flt_private.h"
#include "control/game_api.h"
#include "control/money_private.h"
#include "control/run_records.h"
#include "platform/gos.h"

namespace control {
namespace {

// Decides whether the machine takes money, and acts on money in and on failed comms ports.
// mmc_set_reject is the gate: it weighs faults, the game's answer and the credit limit, then
// switches the coin, note and lamp devices together. mmc_credit_in passes the new credit to the
// game and closes the gate once the limit is reached. The port functions turn the board's status
// byte into fault messages and mark in g_state a failed printer port and a collect still to be
// made. mmc_collect_after_comms_failure settles that collect.
constexpr u32 kCreditLimitRequest = 19, kAcceptorStateRequest = 200,
              kAfterCollectRequest = 202;
constexpr u32 kNoAnswer = 0xFFFFFFFFu;
// Port n has fault 21 + n, so ports 0 to 5 use faults 21 to 26 and the printer port has 23.
constexpr int kCommsPorts = 6, kFirstCommsFault = 21, kPrinterPort = 2;
constexpr u8 kAllPorts = 0x3f;
constexpr i32 kAfterCommsFailure = -3;
constexpr i32 kNewerLimitPriority = 11, kOlderLimitPriority = 16;
constexpr int kAcceptLampGroup = 2, kAcceptLamp = 8, kLampOn = 0, kLampOff = 1;
constexpr int kCoinAccept = 1000, kCoinReject = 1001, kCoinsToHopper = 1004, kCoinsToCashBox = 1005;
constexpr int kNoteStatus = 7, kNoteEnable = 4, kNoteDisable = 5, kNoteInhibitTickets = 28;

struct State {
  std::atomic<bool> accepting{false};
  std::atomic<bool> p3_failed{false};
  std::atomic<int> port_failure_collect{0};
  int limit_entry = 0;  // under the message line's lock
  std::atomic<i32> coin_in_scene{-1};
  std::atomic<int> coin_in_scenes{0};
};
State g_state;

u32 coin_in_ended(u32 id, u32, u32, u32) {
  end_sound_scene(g_state.coin_in_scene, id);
  return 0;
}

u32 credit() { return acc_meter(M_CREDIT); }
bool ticket_collect_type() {
  u32 type = acc_get_collect_type();
  return type == 1 || type == 2;
}

void accept_on() {
  gos::gos_control(gos::DEV_COIN, kCoinAccept, 0, 0);
  int status = gos::gos_control(gos::DEV_NOTE, kNoteStatus, 0, 0);
  // -1 is a failed call and has every bit set, so it must be ruled out apart from the bit test.
  if (status != -1 && (u32(status) & 0x10000)) {
    gos::gos_control(gos::DEV_NOTE, kNoteEnable, 0, 0);
    machine_options* o = acc_working_options();
    gos::gos_control(gos::DEV_NOTE, kNoteInhibitTickets, o && o->note_setting_a == 0 ? 1 : 0, 0);
  }
  gos::gos_control(gos::DEV_LAMPS, kLampOn, kAcceptLampGroup, kAcceptLamp);
  g_state.accepting = true;
}

void accept_off() {
  gos::gos_control(gos::DEV_COIN, kCoinReject, 0, 0);
  gos::gos_control(gos::DEV_NOTE, kNoteDisable, 0, 0);
  gos::gos_control(gos::DEV_NOTE, kNoteInhibitTickets, 1, 0);
  gos::gos_control(gos::DEV_LAMPS, kLampOff, kAcceptLampGroup, kAcceptLamp);
  g_state.accepting = false;
}

// The comms board's status byte: bit n set while port n has failed. No board: no port failed.
u8 comms_status() {
  u8 status = 0;
  if (gos::gos_control(gos::DEV_COMMS, 1, reinterpret_cast<intptr_t>(&status), 0) == -1) return 0;
  return status;
}

}  // namespace

int mmc_get_credit_limit() { return static_cast<int>(kCreditLimit); }
bool mmc_accepting() { return g_state.accepting; }

// A non-zero argument asks for acceptance and 0 switches it off. The checks can only withdraw the
// permission. The limit check comes last and runs only while permission still stands; it also
// posts or removes the text on the message line.
void mmc_set_reject(int allow) {
  bool may = allow != 0 && !flt_is_active(kAnyFault);
  if (may) {
    // An answer of 1 means the game reports the acceptor state, in the out-word; any other answer
    // leaves acceptance to the machine.
    u32 state = 0;
    if (game_data(kAcceptorStateRequest, &state, nullptr, kNoAnswer) == 1) may = mmc_get_state() == kIdle && state != 0;
  }
  // Above the credit limit acceptance stays off whatever the caller asked.
  if (may && mmc_check_credit_increment_limit() == 1) may = false;
  if (may) accept_on();
  else accept_off();
}

int mmc_check_credit_increment_limit() {
  // Credit plus the game's pending amount can pass 32 bits: added in 64.
  u64 total = credit();
  if (game().has(GameFn::Get_Data_From_Game_sys2game)) {
    u32 pending = game_data(kCreditLimitRequest, nullptr, nullptr, kNoAnswer);
    // Older games answer with the pending amount itself; kNoAnswer must not be added as if it were
    // one.
    if (!new_game_interface() && pending != kNoAnswer) total += pending;
    if (new_game_interface() && pending != 0 && game_call(GameFn::game_log_ctrl, 4, 0, 0, 0) != 0) total += pending;
  }
  if (total < kCreditLimit) {
    message_line_handler(kMlhRemove, nullptr, 0, kOlderLimitPriority, &g_state.limit_entry, kFaultLine);
    return 0;
  }
  std::string text = flt_money_text("% Credits Not Accepted", kCreditLimit);
  // The earlier entry is removed first, so that repeated calls do not pile up texts.
  message_line_handler(kMlhRemove, nullptr, 0, 0, &g_state.limit_entry, kFaultLine);
  message_line_handler(kMlhPost, text.c_str(), 0, new_game_interface() ? kNewerLimitPriority : kOlderLimitPriority,
                       &g_state.limit_entry, kFaultLine);
  return 1;
}

void mmc_set_coin_routing(int a) {
  u32 type = acc_get_collect_type();
  // Coins go to the cash box unless the hopper answers non-zero here, the collect type is 0 or 2,
  // and bit 0x20 is clear. A machine with no hopper answers -1, which has that bit set, so it ends
  // at the cash box too.
  bool cash_box = gos::gos_control(gos::DEV_HOPPER, 6, 0, 0) == 0 || (type != 0 && type != 2) ||
                  (gos::gos_control(gos::DEV_HOPPER, 4, 0, 0) & 0x20);
  if (cash_box) gos::gos_control(gos::DEV_COIN, kCoinsToCashBox, 0, 0);
  else if (a == 1) gos::gos_control(gos::DEV_COIN, kCoinsToHopper, 0, 0);
}

void mmc_credit_in(bool note) {
  pid_note_activity();
  if (note) acc_check_game_memory();
  u32 c = credit();
  if (new_game_interface()) {
    game_call(GameFn::on_machine_event, 8, c);
  } else {
    game_call(GameFn::update_crp_evp_credit, c);
    u32 base = acc_get_base_credit_value();
    // A base value of 0 shows 0 instead of dividing by it; otherwise the fraction is dropped, so
    // 250 at a base of 100 shows 2.
    game_call(GameFn::write_panel_meter_mes, 0, base ? c / base : 0);
  }
  if (start_sound_scene("Coinin", g_state.coin_in_scene, coin_in_ended) > 0) ++g_state.coin_in_scenes;
  // Money in ends a reserve: the player is back.
  if (reserve_control(kReserveQuery) != 1) reserve_control(kReserveCancel);
  // This can only switch acceptance off; switching it on again is left to mmc_set_reject.
  if (mmc_check_credit_increment_limit() == 1) accept_off();
}

i32 mmc_coin_in_scene() { return g_state.coin_in_scene; }
int mmc_coin_in_scenes_started() { return g_state.coin_in_scenes; }
void mmc_accept_shutdown() {
  g_state.coin_in_scene = -1;
  g_state.coin_in_scenes = 0;
}

// Answers the mark for a pending collect, not the board's status byte.
int mmc_port_status() { return g_state.port_failure_collect; }
int mmc_p3_failed() { return g_state.p3_failed ? 1 : 0; }
void mmc_set_p3_failed() { g_state.p3_failed = true; }
void mmc_clear_p3_failed() { g_state.p3_failed = false; }
void mmc_set_port_failure_collect(int value) { g_state.port_failure_collect = value; }

void mmc_clear_comms_faults() {
  if (credit() == 0) return;
  for (int port = 0; port < kCommsPorts; ++port) {
    if (!flt_is_active(kFirstCommsFault + port)) continue;
    // Arms mmc_collect_after_comms_failure, which pays only while this is 1.
    g_state.port_failure_collect = 1;
    flt_process_message({COMMS_MTYPE, 1, port});
  }
}

void mmc_scan_comms_ports(int mode) {
  u8 status = comms_status();
  g_state.p3_failed = (status >> kPrinterPort) & 1;
  bool ticket = ticket_collect_type();
  if (mode == 0) {
    for (int port = 0; port < kCommsPorts; ++port) {
      bool failed = (status >> port) & 1, fault = flt_is_active(kFirstCommsFault + port);
      // Mode 0 only evens out differences between the faults and the board. With no fault active,
      // status 0x05 under a ticket collect type raises port 0's fault, while port 2 shows in
      // p3_failed alone.
      if (fault && !failed) flt_process_message({COMMS_MTYPE, 1, port});
      if (!fault && failed && !(port == kPrinterPort && ticket)) flt_process_message({COMMS_MTYPE, 0, port});
    }
    return;
  }
  int failed_count = 0, last = -1;
  for (int port = 0; port < kCommsPorts; ++port) {
    // last ends as the highest failed port, so the loop below reports the others first and enters
    // the lockup once. Status 0x0A reports port 1, then locks up on port 3.
    if ((status >> port) & 1) ++failed_count, last = port;
  }
  for (int port = 0; port < kCommsPorts; ++port) {
    if (!((status >> port) & 1)) continue;
    if (port == last) {
      // The printer port is the only failure and the collect type uses tickets: no lockup is
      // entered for it.
      if (failed_count == 1 && ticket && g_state.p3_failed) break;
      mmc_set_reject(0);
      mmc_enter_state(kLockup);
      flt_lockup_loop({COMMS_MTYPE, 0, port});
      msg_send(msg_get_gam_port(), GAME_START_MTYPE, 1, kRecovery);
      mmc_enter_state(kRecoveryState);
    } else if (!(port == kPrinterPort && ticket)) {
      flt_process_message({COMMS_MTYPE, 0, port});
    }
  }
}

void mmc_collect_after_comms_failure() {
  if (!(comms_status() & kAllPorts)) {
    g_state.port_failure_collect = 0;
    return;
  }
  if (g_state.port_failure_collect != 1) return;
  u32 amount = col_collect_amount(kAfterCommsFailure);
  // Cleared before anything is paid, so that one mark leads to one collect at most; an amount of 0
  // uses it up too.
  g_state.port_failure_collect = 0;
  if (amount == 0) return;
  // Owed by hand (the cancel-credit lockup) unless a ticket can pay it.
  auto ticket = [] {
    col_ticket_collect(0);
    game_data(kAfterCollectRequest);
  };
  switch (acc_get_collect_type()) {
    case 1: ticket(); break;
    case 2:
      // With a hopper limit of 5000, an amount of 3000 becomes a cancel-credit request and 8000
      // goes to a ticket.
      if (acc_get_hopper_limit() >= amount) msg_send(msg_get_mmc_port(), CANCEL_CREDIT_REQ_MTYPE, 0, 0);
      else ticket();
      break;
    default: msg_send(msg_get_mmc_port(), CANCEL_CREDIT_REQ_MTYPE, 0, 0); break;
  }
}

base::RunRecord accept_run_record() { return base::run_record<g_state>("control: acceptance"); }

}  // namespace control
