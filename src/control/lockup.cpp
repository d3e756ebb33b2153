// Lockups: the loop that keeps the machine locked while a fault is active, audit mode on the
// operator key, the jackpot-key reset of the lockups whose cause has gone, the memory reset, and
// the fault texts and host flags shown again at power-up.
#include <algorithm>
#include <array>
#include <atomic>
#include <initializer_list>
#include <string>

#include "control/flt_private.h"
#include "control/host_private.h"
#include "control/money_private.h"
#include "control/screens_port.h"
#include "control/game_api.h"
#include "ovx/scene/scene.h"
#include "platform/gos.h"
#include "platform/hostsnd.h"

namespace control {
namespace {

constexpr const char* kModule = "Control/Flt/flt";
constexpr int kPlayerKeyLamps = 16, kPlayerKeyLampGroup = 3, kLampOff = 1, kHelpClose = -1;
constexpr i32 kLockupThreshold = kFaultPriority;
constexpr u32 kCreditLimitRequest = 19, kAfterCollectRequest = 202;
constexpr i32 kLastRefillTimeMeter = 121;
constexpr int kHostSoundVolume = 10, kResetSoundVolume = 7;
constexpr int kCancelCreditFault = 1, kTicketFault = 49;
constexpr const char* kNoTicketText = "No Ticket Printed";

bool active(int n) { return flt_is_active(n); }
bool any_active(std::initializer_list<int> faults) {
  FaultSets s = flt_sets();
  for (int n : faults) {
    if ((s.active[n / 32] >> (n % 32)) & 1u) return true;
  }
  return false;
}
bool memory_fault() { return any_active({9, 10, 11, 12}); }
bool hopper_test_pending() { return screens_port().hopper_test_pending(); }
// A memory reset run from another task (a blank EEPROM's default options) while the monitor waits in
// a lockup: between clearing the faults and setting audit mode again the machine has no fault, and a
// message that woke the lockup's loop then must not end it, or the monitor goes idle, in audit mode
// once the reset sets it and deaf to the audit key's release that should end it.
std::atomic<int> g_memory_resets_running{0};
bool nothing_left() { return g_memory_resets_running == 0 && !flt_is_active(kAnyFault) && !hopper_test_pending(); }

void unflag(int f) { com_reset_status_flag(f); }
void flag(int f) { com_set_status_flag(f); }

void clear_if_active(std::initializer_list<int> faults) {
  for (int n : faults) {
    if (active(n)) flt_clear_fault(n);
  }
}

}  // namespace

std::array<i32, kMessageLines> flt_raise_thresholds() {
  std::array<i32, kMessageLines> saved{};
  for (int line = 0; line < kMessageLines; ++line) {
    saved[line] = message_line_handler(kMlhSetThreshold, nullptr, 0, kLockupThreshold, nullptr, line);
  }
  message_line_handler(kMlhStepAll, nullptr, 0, 0, nullptr, 0);
  return saved;
}

namespace {

void restore_thresholds(const std::array<i32, kMessageLines>& saved) {
  for (int line = 0; line < kMessageLines; ++line) {
    message_line_handler(kMlhSetThreshold, nullptr, 0, saved[line], nullptr, line);
  }
}

u32 meter(i32 m) { return acc_meter(m); }

bool note_acceptor_present() { return gos::gos_control(gos::DEV_NOTE, 7, 0, 0) != -1; }

bool op_key3_allows_level1() { return !flt_op_key3_in_use() || flt_op_key3() == 1; }

}  // namespace

void flt_audit_mode(const std::array<i32, kMessageLines>& thresholds) {
  message_line_handler(kMlhFreeze, nullptr, 0, 0, nullptr, 0);
  flag(20);
  game_call(GameFn::api_Collect_indicator, 0);
  if (sap_configured()) com_send_pdb_packets();
  game_call(GameFn::kill_coin_fountain);
  do {
    game_call(GameFn::api_Winsymbol_indicators_off);
    flt_set_active(28, true);
    screens_port().omm_main(memory_fault() ? 1 : 0);
  } while (memory_fault() || hopper_test_pending() || active(28));
  unflag(20);
  if (sap_configured() && !flt_is_active(kAnyFault)) com_pdb_set_status_flag(0);
  restore_thresholds(thresholds);
  message_line_handler(kMlhRedrawAll, nullptr, 0, 0, nullptr, 0);
}

void flt_lockup_loop(const msg_record& message) {
  // The reserve goes first, so the thresholds saved here are the lines' own.
  if (reserve_control(kReserveQuery) != 1) reserve_control(kReserveCancel);
  std::array<i32, kMessageLines> saved = flt_raise_thresholds();
  pid_close(0);
  for (int lamp = 0; lamp < kPlayerKeyLamps; ++lamp) gos::gos_control(gos::DEV_LAMPS, kLampOff, kPlayerKeyLampGroup, lamp);
  flt_process_message(message);
  // While the machine is locked up its standalone jackpot is not in play.
  if (sap_configured()) com_pdb_reset_status_flag(0);
  while (!nothing_left()) {
    if (flt_audit_key()) {
      help_scr_control(kHelpClose);
      flt_audit_mode(saved);
      // Faults that outlived audit mode (a door still open) keep the machine locked.
      if (!nothing_left()) saved = flt_raise_thresholds();
      continue;
    }
    msg_record m{};
    if (mmc_lockup_receive(&m) != 1) {
      control_panic(kModule, 0, "SYSERR encountered on call to msg_recv");
      gos::gos_sleepms(10);
      continue;
    }
    flt_process_message(m);
  }
  restore_thresholds(saved);
  if (sap_configured()) com_pdb_set_status_flag(0);
  help_scr_control(kHelpClose);
}

namespace {

// The attendant paid a cancelled credit (meter 481) by hand at the jackpot key: it leaves the
// credit, and its fault's lockup ends with the payout shown.
void attendant_paid(int fault) {
  col_cashless_out();
  flt_retire(fault);
  game_data(kAfterCollectRequest);
  if (!active(28)) {
    game_call(GameFn::Update_credit_panel_display, meter(M_CREDIT), meter(1), meter(2), 0);
    u32 answer = game_data(kCreditLimitRequest, nullptr, nullptr, 0xFFFFFFFFu);
    if (answer == 0xFFFFFFFFu) flt_show_text(fault, flt_money_text("% Credits Payout", meter(116)));
    else col_mess_access(3, 0, 0);
  }
  unflag(8);
}

// The ticket's cancel-credit lockup ends at the jackpot key. While the cashout ticket prints, its
// own print books the amount; otherwise no ticket pays it (a hand pay above the ticket limit, or
// a ticket that never printed), so the attendant has paid it by hand.
void end_ticket_fault(bool clear) {
  if (!col_ticket_pending()) {
    attendant_paid(kTicketFault);
    return;
  }
  if (clear) flt_clear_fault(kTicketFault);
  else flt_retire(kTicketFault);
}

}  // namespace

void flt_reset_lockups() {
  // 1. Jackpot; the options again when they were in error.
  if (active(0)) flt_clear_fault(0);
  unflag(6);
  if (active(12)) {
    machine_options record{};
    if (acc_read_machine_options(&record) == 1) {
      acc_load_machine_options(&record, 1);
      acc_apply_machine_options(&record);
    }
  }
  // 2. Jackpot levels.
  if ((active(56) && op_key3_allows_level1()) || any_active({57, 58, 59})) {
    if (!active(25)) {
      if (op_key3_allows_level1()) flt_clear_fault(56);
      clear_if_active({57, 58, 59});
      {
        CriticalRegion region;
        for (i32 m : {486, 611, 487}) acc_write_meter(m, 0);
      }
      unflag(9);
      unflag(10);
      com_request_progressive_packets();
      flt_remove_occurrence();
    }
  }
  // 3. Comms board.
  if (active(53) && gos::gos_control(gos::DEV_COMMS, 4, 0, 0) != 0) {
    flt_clear_fault(53);
    if (!active(55)) unflag(26);
  }
  // 4. Mechanical meters.
  if (any_active({7, 8}) && gos::gos_control(gos::DEV_MECH_METERS, 3, 0, 0) == 1) {
    clear_if_active({7, 8});
    unflag(24);
    gos::gos_control(gos::DEV_MECH_METERS, 1, 0, 0);
  }
  // 5. Hopper.
  if (any_active({13, 14, 15})) {
    if (active(13)) {
      CriticalRegion region;
      acc_write_meter(119, 0);
    }
    clear_if_active({13, 14, 15});
    unflag(19);
    gos::gos_control(gos::DEV_HOPPER, 5, 0, 0);
    mmc_install_hopper_handlers();
  }
  if (active(16)) {
    u32 type = acc_get_collect_type();
    if ((type != 0 && type != 2) || !(gos::gos_control(gos::DEV_HOPPER, 4, 0, 0) & 0x40)) {
      flt_clear_fault(16);
      unflag(19);
      if (type == 0 || type == 2) gos::gos_control(gos::DEV_HOPPER, 5, 0, 0);
    }
  }
  // 6. Note acceptor.
  if (any_active({29, 30, 39, 43, 52, 51, 31})) {
    clear_if_active({39, 43, 52, 51});
    if (note_acceptor_present()) {
      u32 status = meter(134);
      if (active(29) && !(status & 0x80)) flt_clear_fault(29);
      if (active(30) && !(status & 4)) flt_clear_fault(30);
      if (active(31) && !(status & 1)) flt_clear_fault(31);
    } else {
      clear_if_active({29, 30, 31});
      com_reset_bac_status_flag(2);
      com_reset_bac_status_flag(3);
    }
    if (!any_active({29, 39})) com_reset_bac_status_flag(1);
    gos::gos_control(gos::DEV_NOTE, 8, 0, 0);
    gos::gos_control(gos::DEV_NOTE, 30, 0, 0);
  }
  // A stacker that no configured acceptor needs.
  const machine_options* options = acc_working_options();
  if (active(37) && options && options->note_driver == 0) {
    flt_clear_fault(37);
    com_reset_bac_status_flag(4);
  }
  // 7. Coin acceptor and the excessive-increment fault.
  if (any_active({17, 18, 19, 20, 36, 64})) {
    if (active(64)) mmc_clear_excessive_pending();
    clear_if_active({17, 18, 19, 20, 36, 64});
    gos::gos_control(gos::DEV_COIN, 1007, 0, 0);
  }
  if (!any_active({17, 18, 19, 20, 29, 30, 31, 36, 37, 39, 43, 50, 51, 52, 64})) unflag(18);
  // 8. Cancel credit: the attendant has paid it.
  if (active(kCancelCreditFault)) attendant_paid(kCancelCreditFault);
  // 9. Reels, batteries, touch screen, displays.
  clear_if_active({34, 38});
  if (any_active({40, 41, 42})) {
    clear_if_active({40, 41, 42});
    gos::gos_control(gos::DEV_BATTERY, 0, 0, 0);
  }
  if (active(44)) {
    flt_clear_fault(44);
    gos::gos_control(gos::DEV_TOUCH, 10, 0, 0);
  }
  if (active(65) && gos::gos_control(gos::DEV_DISPLAY, 1019, 0, 0) == 1) {
    flt_clear_fault(65);
    gos::gos_control(gos::DEV_DISPLAY, 1007, 0, 0);
  }
  if (!any_active({40, 41, 42, 62, 67, 63})) unflag(25);
  if (!any_active({65, 66, 44})) unflag(26);
  // 10. Printer.
  u32 type = acc_get_collect_type();
  if (type == 1 || type == 2) {
    bool connected = gos::gos_control(gos::DEV_PRINTER, 15, 0, 0) == 0;
    u32 flags = u32(gos::gos_control(gos::DEV_PRINTER, 16, 0, 0));
    if (connected && active(45)) flt_clear_fault(45);
    if (!(flags & 0x10) && active(46)) flt_clear_fault(46);
    if (!(flags & 8) && active(47)) {
      flt_clear_fault(47);
      com_reset_bac_status_flag(10);
      msg_send(msg_get_mmc_port(), PRINTER_MTYPE, 1, 1);
      flt_clear_warning(0);
      com_reset_bac_status_flag(7);
    }
    if (connected && !(flags & 0x18)) {
      com_reset_bac_status_flag(9);
      unflag(27);
      gos::gos_control(gos::DEV_PRINTER, 12, 0, 0);
    }
    if (active(kTicketFault) && !(flags & 8) && connected) end_ticket_fault(false);
    else return;
  } else {
    clear_if_active({45, 46, 47});
    if (active(kTicketFault)) end_ticket_fault(true);
    flt_clear_warning(0);
    unflag(27);
    for (int b : {7, 9, 10}) com_reset_bac_status_flag(b);
    if (active(1)) return;
  }
  unflag(8);
}

void flt_memory_reset() {
  {
    // A memory reset from inside an open transaction would clear the static RAM under it.
    CriticalRegion region;
    if (acc_critical_region_depth() > 1) {
      control_panic(kModule, 0, "Memory reset refused while a game transaction is open");
      return;
    }
  }
  struct Running {
    Running() { ++g_memory_resets_running; }
    ~Running() { --g_memory_resets_running; }
  } running;
  // 1.
  gos::gos_control(gos::DEV_COMMS, 5, 0, 0);
  flt_remove_all_texts();
  flt_store_sets({});
  acc_clear_memory();
  egm_set_port_states(0);
  omm_init_periodic_reset_time();
  omm_init_cash_reset_time();
  {
    CriticalRegion region;
    acc_write_meter(kLastRefillTimeMeter, rtc_seconds());
  }
  // 2.
  flt_set_active(28, true);
  flt_set_active(9, true);
  flt_clear_fault(9);
  bool host_flag2 = com_status_flag(2);
  egm_reset_after_clear();
  {
    CriticalRegion region;
    if (host_flag2) acc_write_meter(512, 2);
    acc_write_meter(135, 0xFFFFFFFFu);
  }
  // 3.
  gos::gos_control(gos::DEV_NOTE, 20, 0, 0);
  gos::gos_control(gos::DEV_MECH_METERS, 1, 0, 0);
  gos::gos_control(gos::DEV_HOPPER, 5, 0, 0);
  gos::gos_control(gos::DEV_COIN, 1007, 0, 0);
  gos::gos_control(gos::DEV_TOUCH, 10, 0, 0);
  // 4.
  {
    CriticalRegion region;
    acc_write_meter(M_SOUND_VOLUME, kResetSoundVolume);
  }
  platform::hostsnd_set_volume(kHostSoundVolume);
  ovx::_setsoundvolume(kResetSoundVolume);
  unflag(14);
  door_renew_security_code();
  gos::gos_control(gos::DEV_DSD, 4, 0, 0);
  gos::gos_control(gos::DEV_NOTE, 8, 0, 0);
  gos::gos_control(gos::DEV_BATTERY, 0, 0, 0);
  // 5.
  machine_options record{};
  bool read_ok = acc_read_machine_options(&record) == 1;
  if (read_ok) {
    acc_load_machine_options(&record, 1);
    acc_apply_machine_options(&record);
    // Valid options again: the operator key may end audit mode.
    acc_clear_option_error();
  }
  game_call(GameFn::clear_hopper_payout_mes);
  clear_ccce_transfer_message();
  mmc_install_hopper_handlers();
  if (read_ok) unflag(17);
  unflag(16);
  // 6.
  {
    u32 attract = 1;
    if (game().has(GameFn::Get_Data_From_Game_sys2game)) {
      u32 a = game_data(12);
      attract = a == 1 || a == 0xFFFFFFFFu ? 1 : 0;
    }
    u32 attract_value = game_data(13, nullptr, nullptr, 60);
    u32 minutes = game_data(14, nullptr, nullptr, 5);
    CriticalRegion region;
    acc_write_meter(M_ATTRACT, attract);
    acc_write_meter(548, 0);
    acc_write_meter(482, attract_value);
    acc_write_meter(483, 60 * minutes);
  }
  // 7.
  game_call(GameFn::api_init_increment_rate);
  if (acc_get_option_error() == 0) sap_reset();
  if (!new_game_interface()) game_call(GameFn::pregam_msg_init);
  flt_remove_occurrence();
  // 8.
  {
    CriticalRegion region;
    acc_write_meter(M_MEMORY_INITIALISED, 1);
  }
  if (acc_get_option_error() == 0) gos::gos_control(gos::DEV_COMMS, 6, 0, 0);
}

void flt_power_up() {
  if (active(32)) {
    flt_clear_fault(32);
  } else {
    flt_set_active(33, true);
    flt_clear_fault(33);
  }
  clear_if_active({63, 62, 67});
  flt_clear_warning(0);
  com_reset_bac_status_flag(7);
  if (any_active({9, 10, 11}) || gos::gos_control(gos::DEV_SRAM, kSramStatus, 0, 0) == -1) {
    static constexpr struct { int fault; int host_flag; } kMemory[] = {{9, 17}, {11, 16}, {10, 17}};
    for (auto& f : kMemory) {
      flt_show_text(f.fault, language_text(flt_row(f.fault).lockup_text));
      flag(f.host_flag);
    }
  } else {
    col_power_up_hopper();
    col_power_up_ticket();
    FaultSets s = flt_sets();
    for (int n = 0; n < kFaults; ++n) {
      if (!((s.active[n / 32] >> (n % 32)) & 1u)) continue;
      if (n >= 9 && n <= 11) continue;
      if (n >= 56 && n <= 59) {
        if (meter(486) != 0) {  // the host paid the level meanwhile
          {
            CriticalRegion region;
            acc_write_meter(487, 0);
            acc_write_meter(486, 0);
          }
          unflag(9);
          flt_clear_fault(n);
          continue;
        }
        flt_show_occurrence(n - 56 + 1);
        acc_check_game_memory();
      }
      if (n == 13) flt_show_text(n, flt_money_text("% Excess Payout", acc_get_cents_per_token() * meter(119)));
      else if (n == 1 || n == 49) {
        std::string text = flt_money_text("% Cancel Credit", meter(481));
        // The attendant must know that the machine owes the whole amount.
        if (n == kTicketFault && col_ticket_not_printed()) text += "\n" + std::string(kNoTicketText);
        flt_show_text(n, text);
      }
      else if (flt_row(n).lockup_text) flt_show_text(n, language_text(flt_row(n).lockup_text));
      static constexpr struct { std::initializer_list<int> faults; int host_flag; } kFlags[] = {
          {{2, 3, 4, 6, 35, 54, 61}, 13}, {{5}, 14}, {{7, 8}, 24}, {{13, 14, 15, 16}, 19},
          {{17, 18, 19, 20, 36, 64, 29, 30, 31, 37, 39, 43, 50, 51, 52}, 18}, {{28}, 20},
          {{40, 41, 42}, 25}, {{45, 46, 47}, 27}, {{53, 55}, 26}, {{1, 49}, 8}, {{56, 57, 58, 59}, 9}};
      for (auto& f : kFlags) {
        for (int k : f.faults) {
          if (k == n) flag(f.host_flag);
        }
      }
      if (n == 6) com_set_bac_status_flag(0);
      if (n >= 45 && n <= 47) com_set_bac_status_flag(9);
    }
    flt_update_tower_lights();
    if (nothing_left()) return;
  }
  flt_lockup_loop({-1, -1, -1});
}

void flt_Recover_lockup_reset_messages() {
  FaultSets s = flt_sets();
  auto on = [](const std::array<u32, 4>& set, int n) { return ((set[n / 32] >> (n % 32)) & 1u) != 0; };
  bool game_collects = game_data(kCreditLimitRequest, nullptr, nullptr, 0xFFFFFFFFu) != 0xFFFFFFFFu;
  for (int n = 0; n < kFaults; ++n) {
    const FaultRow& row = flt_row(n);
    if (!row.cleared_text) continue;
    bool shown = on(s.cleared, n) && !on(s.active, n);
    if (n == 1 || n == 49) {
      if (!shown) continue;
      if (game_collects) {
        flt_remove_text(n);
        continue;
      }
      u32 amount = meter(n == 1 ? 116 : 499);
      if (n == 49 && amount == 0) continue;
      flt_show_text(n, flt_money_text(row.cleared_text, amount));
    } else if (on(s.cleared, n)) {
      flt_show_text(n, language_text(row.cleared_text));
    }
  }
}

void flt_apply_bna_option(int enabled) {
  for (int n : {29, 39, 31, 37, 50, 51, 30, 52}) {
    if (!active(n)) continue;
    flt_clear_fault(n);
    com_reset_bac_status_flag(3);
    com_reset_bac_status_flag(4);
  }
  {
    CriticalRegion region;
    acc_write_meter(134, 0);
  }
  com_reset_bac_status_flag(2);
  com_reset_bac_status_flag(1);
  if (active(6)) {
    flt_clear_fault(6);
    com_reset_bac_status_flag(0);
  }
  if (!any_active({2, 3, 4, 6, 54, 61})) unflag(13);
  if (!any_active({17, 18, 19, 20, 29, 30, 31, 36, 37, 39, 43, 50, 51, 52, 64})) unflag(18);
  // Marking the note acceptor enabled or disabled belongs to the note acceptor's module.
  if (enabled != 0 && enabled != -1) {
    com_reset_bac_status_flag(5);
  } else {
    com_set_bac_status_flag(5);
    msg_send(msg_get_mmc_port(), BAC_MTYPE, 36, 0);
  }
}

void flt_clear_display_fault() {
  if (active(65)) flt_clear_fault(65);
  if (!any_active({65, 66, 44})) unflag(26);
}

void flt_Fault_messages_off() {
  FaultSets s = flt_sets();
  for (int n = 0; n < kFaults; ++n) {
    if ((s.cleared[n / 32] >> (n % 32)) & 1u) flt_remove_text(n);
  }
  s.cleared = {};
  flt_store_sets(s);
  message_line_handler(kMlhStepAll, nullptr, 0, 0, nullptr, 0);
  col_mess_access(5, 0, 0);
  flt_set_game_played_since_door_closed(1);
  flt_update_tower_lights();
}

}  // namespace control
