// Faults: the fault table, the active and cleared-text sets in static RAM, raising and clearing a
// fault with its message-line text, meter, error-log record and alarm, the light tower and the
// collect indicator, and the warnings that do not lock up.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>

#include "control/flt_private.h"
#include "control/host_private.h"
#include "control/money_private.h"
#include "control/game_api.h"
#include "control/run_records.h"
#include "ovx/res/media.h"
#include "ovx/scene/scene.h"
#include "platform/device_handlers.h"
#include "platform/gos.h"
#include "platform/gos_start.h"

namespace control {
namespace {

// Turns event messages into lockups and keeps that state across restarts. flt_process_message lets
// process choose the faults, meters and host flags for a message, then refreshes the tower lamps
// if the message calls for it, and last the collect indicator. The active and cleared bits live in
// static RAM meters: a change is a load, an edit and a store, with the texts on the message line
// altered under flt_access. The entries and texts live in g and start empty, so a bit can be set
// while its text is not yet posted. flt_create_access must run before a fault is raised or
// cleared.
constexpr const char* kModule = "Control/Flt/flt";

// Rows made with LOCKUP sound the alarm. Those written out in full (audit mode, the four jackpot
// levels and the blank last row) do not.
#define LOCKUP(text, cleared, meter, log) {text, cleared, meter, log, true}
// The row's index is the fault number and also its bit in the stored sets. Code below uses these
// numbers directly and by offset (21 to 26 for the ports, 40 to 42 for the batteries, 56 to 59 for
// the jackpot levels), so rows must not be moved or inserted. The columns are lockup text, cleared
// text, meter, error-log number and alarm.
const FaultRow kFaultTable[kFaultRows] = {
    LOCKUP("GAM Jackpot", nullptr, 524, 51),
    LOCKUP("% Cancel Credit", "% Credits Payout", 525, 51),
    LOCKUP("FLT Main Door Opened", "FLT Main Door Closed", 83, 51),
    LOCKUP("FLT Cash Box Door Opened", "FLT Cash Box Door Closed", 84, 51),
    LOCKUP("FLT Top Box Door Opened", "FLT Top Box Door Closed", 86, 51),
    LOCKUP("FLT Logic Door Opened", "FLT Logic Door Closed", 85, 51),
    LOCKUP("FLT Note Acc Door Opened", "FLT Note Acc Door Closed", 87, 51),
    LOCKUP("FLT Mech Mtr Disconnect", nullptr, 94, 7),
    LOCKUP("FLT Mech Mtr Faulty", nullptr, 95, 8),
    LOCKUP("FLT Memory Error", "FLT Memory Reset", kNoMeter, 51),
    LOCKUP("FLT EPROMs Changed", "FLT Memory Reset", kNoMeter, 51),
    LOCKUP("FLT Self Audit", "FLT Memory Reset", kNoMeter, 51),
    LOCKUP("FLT Machine Options", "FLT Memory Reset", kNoMeter, 51),
    LOCKUP("% Excess Payout", nullptr, 88, 3),
    LOCKUP("FLT Hopper Empty", nullptr, 89, 4),
    LOCKUP("FLT Hopper Jammed", nullptr, 90, 5),
    LOCKUP("FLT Hopper Disconnected", nullptr, 91, 6),
    LOCKUP("FLT Coin Acc Yoyo", nullptr, 82, 14),
    LOCKUP("FLT Coin Acc Optic", nullptr, 79, 15),
    LOCKUP("FLT Note Acc Fault", nullptr, 80, 13),
    LOCKUP("FLT Cash Box Optic", nullptr, 529, 15),
    LOCKUP("FLT Comms Suspended P1", nullptr, 98, 30),
    LOCKUP("FLT Comms Suspended P2", nullptr, 99, 31),
    LOCKUP("FLT Comms Suspended P3", nullptr, 100, 32),
    LOCKUP("FLT Comms Suspended P4", nullptr, 101, 33),
    LOCKUP("FLT Comms Suspended P5", nullptr, 102, 34),
    LOCKUP("FLT Comms Suspended P6", nullptr, 103, 35),
    LOCKUP("FLT Power Up - Save", "FLT Power Up - Save", 536, 51),
    {"GAM Audit Mode", nullptr, kNoMeter, 51, false},
    LOCKUP("FLT Note Acc Error", nullptr, 538, 22),
    LOCKUP("FLT Note Acc Jammed", nullptr, 539, 23),
    LOCKUP("FLT Note Acc Full", nullptr, 540, 51),
    LOCKUP("FLT Power Up", "FLT Power Up", kNoMeter, 51),
    LOCKUP("FLT Watchdog Reset", "FLT Watchdog Reset", kNoMeter, 51),
    LOCKUP("FLT Reel Spin Error", nullptr, kNoMeter, 18),
    LOCKUP("FLT Mech Mtr Door Opened", "FLT Mech Mtr Door Closed", 97, 51),
    LOCKUP("FLT Coin Acc Diverter", nullptr, 81, 16),
    LOCKUP("FLT Note Acc St Removed", "FLT Note Acc St Attached", 541, 25),
    LOCKUP("FLT Reel Moved In Idle", nullptr, kNoMeter, 21),
    LOCKUP("FLT Note Acc Service", nullptr, 544, 51),
    LOCKUP("FLT Battery 1 Low", nullptr, 532, 27),
    LOCKUP("FLT Battery 2 Low", nullptr, 533, 28),
    LOCKUP("FLT Battery 3 Low", nullptr, kNoMeter, 29),
    LOCKUP("FLT Note Acc Check", nullptr, 546, 36),
    LOCKUP("FLT Touch Screen", nullptr, 537, 37),
    LOCKUP("FLT Printer Disconnected", nullptr, 175, 38),
    LOCKUP("FLT Printer Jam", nullptr, 96, 39),
    LOCKUP("FLT Printer Ppr Depleted", nullptr, 185, 41),
    LOCKUP("FLT Printer Ppr Low", nullptr, kNoMeter, 51),
    LOCKUP("% Cancel Credit", "% Ticket Printed", 531, 51),
    LOCKUP("FLT Note Acc Mismatch", nullptr, 543, 42),
    LOCKUP("FLT Note Acc Yoyo", nullptr, 542, 43),
    LOCKUP("FLT Note Acc Reject", nullptr, 547, 44),
    LOCKUP("FLT Comms Disconnected", nullptr, 535, 51),
    LOCKUP("FLT Belly Door Opened", "FLT Belly Door Closed", 527, 51),
    LOCKUP("FLT Belly Door Detected", nullptr, 528, 51),
    {"GAM Jackpot Level 1", nullptr, 24, 51, false},
    {"GAM Jackpot Level 2", nullptr, 25, 51, false},
    {"GAM Jackpot Level 3", nullptr, 26, 51, false},
    {"GAM Jackpot Level 4", nullptr, 27, 51, false},
    LOCKUP("FLT DRAM Error", "FLT DRAM CRC Cleared", 534, 51),
    LOCKUP("FLT Main Door Mismatch", "FLT Main Door Closed", 526, 51),
    LOCKUP("FLT Fan Failed", "FLT Fan Failed End", 545, 45),
    LOCKUP("STR_FLT_Lang_Changed", nullptr, 530, 51),
    LOCKUP("STR_FLT_Excessive_Mtr_Inc", nullptr, 523, 46),
    LOCKUP("FLT and disconnect", nullptr, kNoMeter, 47),
    LOCKUP("FLT Top Screen", nullptr, kNoMeter, 48),
    LOCKUP("FLT Fan Failed", "FLT Fan Failed End", 545, 49),
    LOCKUP("FLT Disk Write Error", nullptr, kNoMeter, 51),
    {nullptr, nullptr, kNoMeter, 51, false},
};
#undef LOCKUP

// A warning has a text, a meter, a log number and an alarm like a fault, but its state is a bit in
// kWarningSetMeter rather than in the fault sets, so it never counts as an active fault.
struct WarningRow {
  const char* text;
  i32 meter;
  i32 log_number;
  bool alarm;
};
constexpr WarningRow kWarnings[] = {{"FLT Printer Ppr Low", kNoMeter, 40, true}};
constexpr int kWarningCount = int(std::size(kWarnings));

constexpr int kTowerLamps = 4, kTowerGroup = 4;
// These values are passed as the control code of the lamp device, not as an argument to it.
constexpr int kLampOn = 0, kLampOff = 1, kLampSlowFlash = 3;
constexpr int kCollectKeyLampGroup = 3;
constexpr int kOccurrenceLine = 0;
constexpr int kLogicDoorPdbFlag = 3;  // progressive status: the logic door is open
constexpr u32 kSignatureStatusBit = 1u << 8;

// Everything here is lost on a restart, unlike the sets in static RAM. In entries a 0 means that
// the fault has nothing on the message line, and texts holds what was posted for the others. A
// tower value of -1 means the lamp has not been set yet.
struct State {
  int access = -1;
  FaultSets sets;
  FaultSets recorded;  // the copy of flt_active_changed
  int entries[kFaults] = {};
  std::string texts[kFaults];
  int warning_entries[kWarningCount] = {};
  std::atomic<bool> audit_key{false};
  std::atomic<bool> collect_allowed{false};
  std::atomic<bool> collect_running{false};
  std::atomic<int> door_lamp{1};
  std::atomic<int> op_key3{0};
  std::atomic<int> print_finished{0};
  std::atomic<int> tower[kTowerLamps] = {-1, -1, -1, -1};
  std::atomic<int> alarms{0};
  std::atomic<int> alarm_scenes{0};
  int occurrence_entry = 0;  // under flt_access
  std::mutex sets_mutex;  // the working copy, between the tasks that read the sets
  std::atomic<i32> alarm_scene{-1};  // the alarm's scene while it plays
};
State g;

bool valid_fault(int n) { return n >= 0 && n < kFaults; }
// Word n / 32, bit n % 32: fault 54 is bit 22 of word 1. The number must already be in range, as
// neither this nor put checks it.
bool bit(const std::array<u32, 4>& set, int n) { return (set[n / 32] >> (n % 32)) & 1u; }
void put(std::array<u32, 4>& set, int n, bool on) {
  u32 mask = 1u << (n % 32);
  set[n / 32] = on ? set[n / 32] | mask : set[n / 32] & ~mask;
}

bool one_of(i32 v, std::initializer_list<i32> values) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

// Reads static RAM on every call, so a decision rests on what is stored and not on an older copy.
// The region covers all the words, and store writes them in one region too, so a reader can't get
// half of an update.
FaultSets load() {
  FaultSets raw;
  {
    CriticalRegion region;
    raw = flt_read_sets([](i32 meter) {
      u32 v = 0;
      acc_read_meter(meter, &v);
      return v;
    });
  }
  std::lock_guard lock(g.sets_mutex);
  g.sets = raw;
  return raw;
}

void store(const FaultSets& sets) {
  {
    CriticalRegion region;
    for (int half = 0; half < 2; ++half) {
      // Each write covers two words, hence the index 2 * half: words 0 and 1 go to the first meter
      // pair, 2 and 3 to the second.
      acc_write_fault_set(kActiveSetMeters[half], &sets.active[2 * half]);
      acc_write_fault_set(kClearedSetMeters[half], &sets.cleared[2 * half]);
    }
  }
  std::lock_guard lock(g.sets_mutex);
  g.sets = sets;
}

// flt_access for a scope; raising or clearing before start-up made it is the GOS panic.
// Lock order: flt_access, then the critical region (for the sets) or mlh_semaphore (for the texts);
// neither of those is held while flt_access is taken, except by a game that calls a fault row from
// inside its own transaction.
int checked_access() {
  if (g.access == -1) control_panic(kModule, 0, "flt_access is 0");
  return g.access;
}
// Test the object before going on: it converts to false when the semaphore was never made, and the
// callers then leave without touching entries or sets.
class Access : public GosHold {
 public:
  Access() : GosHold(checked_access()), ok_(g.access != -1) {}
  explicit operator bool() const { return ok_; }

 private:
  bool ok_;
};

// A fault's message-line entry (under flt_access).
void remove_entry(int n) {
  // Safe to call for a fault with nothing posted: the handler is only called for a non-zero entry.
  if (g.entries[n]) message_line_handler(kMlhRemove, nullptr, 0, 0, &g.entries[n], kFaultLine);
  g.entries[n] = 0;
  g.texts[n].clear();
}
void show_entry(int n, const std::string& text) {
  remove_entry(n);
  // The old entry goes first so that a fault never has two on the line. The text is remembered
  // only if the post succeeded, so flt_entry_text is empty for a text that was refused.
  if (message_line_handler(kMlhPost, text.c_str(), 0, kFaultPriority, &g.entries[n], kFaultLine) == 1) g.texts[n] = text;
}

void error_log(const msg_record& m) {
  // Words in the order the log viewers read them: time, sequence number, 0, type, var1, var2. The
  // callers hold the critical region around this.
  u32 record[6] = {rtc_seconds(), platform::sys_next_sequence(), 0, u32(m.mtype), u32(m.var1), u32(m.var2)};
  acc_write_log(record, &kErrorLogDescriptor);
}

// The alarm: the game's "Alarm" sound played as a scene, one at a time; its end removes it.
constexpr i32 kAlarmRepeat = 7, kAlarmBlend = -100, kAlarmExclusive = 1;
u32 alarm_ended(u32 id, u32, u32, u32) {
  end_sound_scene(g.alarm_scene, id);
  return 0;
}

void start_alarm() {
  ++g.alarms;
  // The exchange takes the running scene's id out in one step, so two callers can't both remove
  // the same scene. The old alarm stops before the new one starts.
  i32 running = g.alarm_scene.exchange(-1);
  if (running > 0) ovx::_controlscene(running, ovx::kSceneRemove);
  i32 id = start_sound_scene("Alarm", g.alarm_scene, alarm_ended,
                             {{ovx::kPropRepeat, kAlarmRepeat}, {ovx::kPropBlend, kAlarmBlend}, {ovx::kPropExclusive, kAlarmExclusive}});
  if (id > 0) ++g.alarm_scenes;  // a game without an alarm sound has none
}

void flag(int f) { com_set_status_flag(f); }
void unflag(int f) { com_reset_status_flag(f); }

// One load serves the whole list, so the answer describes a single moment.
bool any_of_active(std::initializer_list<int> faults) {
  FaultSets s = load();
  for (int f : faults) {
    if (bit(s.active, f)) return true;
  }
  return false;
}

// The doors behind host flag 13. Faults 5 and 35 are doors as well but share flag 14 and are
// tested separately.
constexpr std::initializer_list<int> kDoorFaults = {2, 3, 4, 6, 54, 61};
constexpr std::initializer_list<int> kNoteFaults = {17, 18, 19, 20, 29, 30, 31, 36, 37, 39, 43, 50, 51, 52, 64};

void door_tail() {
  // Call this after the fault has been cleared: the flag has to stay while another door in the
  // list is still open.
  if (!any_of_active(kDoorFaults)) unflag(13);
}
void doors_open_tail() {
  CriticalRegion region;
  acc_write_meter(32, 0);
}
void note_flag_tail() {
  if (!any_of_active(kNoteFaults)) unflag(18);
}
// The note acceptor counts as enabled again once the option has one and no note fault is left.
void note_option_status_tail() {
  const machine_options* o = acc_working_options();
  // A null options pointer or a driver of 0 leaves the host's status bit as it is.
  if (o && o->note_driver != 0 && !any_of_active(kNoteFaults)) com_reset_bac_status_flag(5);
}

// Sets or clears a fault's bit and its entry text, for the cases that do it by hand.
void set_active_with_text(int n, const std::string& text) {
  FaultSets s = load();
  show_entry(n, text);
  put(s.active, n, true);
  store(s);
}

u32 credit() { return acc_meter(M_CREDIT); }

u32 request_amount(u32 argument) { return col_collect_amount(i32(argument)); }

// The amount is saved in meter 481 before the fault goes up, so a cancel-credit lockup has its
// amount stored from the start. The fault is 1 for a request by hand and 49 for a printed ticket.
// Nothing is written to the error log and no alarm sounds.
void cancel_credit(int fault, i32 meter, u32 amount) {
  {
    CriticalRegion region;
    acc_write_meter(481, amount);
  }
  std::string text = flt_money_text("% Cancel Credit", amount);
  {
    Access access;
    if (!access) return;
    set_active_with_text(fault, text);
  }
  {
    CriticalRegion region;
    acc_increment_meter(meter, 1);
  }
  flag(8);
}

// The game's credit display after money came in.
void tell_game_credit() {
  u32 base = acc_get_base_credit_value();
  // The panel gets whole credits, the machine event the undivided value: 500 with a base credit of
  // 25 shows 20. A base of 0 shows 0 instead of dividing by it.
  game_call(GameFn::write_panel_meter_mes, 0, base ? credit() / base : 0);
  if (new_game_interface()) game_call(GameFn::on_machine_event, 256, credit());
}

void door_message(const msg_record& m) {
  switch (m.var1) {
    case 1: {
      bool was_active;
      {
        Access access;
        if (!access) return;
        FaultSets s = load();
        // Faults 2 and 61 are two views of the same door. Taking either as already open keeps a
        // second message, when the other switch follows, from counting meter 83 and sounding the
        // alarm again.
        was_active = bit(s.active, 2) || bit(s.active, 61);
        for (int n : {2, 61}) {
          remove_entry(n);
          put(s.cleared, n, false);
        }
        // Both bits set means that the switches agree: 0x1010 shows fault 2, while 0x1000 or 0x10
        // alone shows the mismatch, fault 61. The other of the two is switched off, so that only
        // one is active.
        bool both_open = (m.var2 & 0x1000) && (m.var2 & 0x10);
        int shown = both_open ? 2 : 61;
        show_entry(shown, language_text(both_open ? "FLT Main Door Opened" : "FLT Main Door Mismatch"));
        put(s.active, shown, true);
        put(s.active, both_open ? 61 : 2, false);
        store(s);
        if (!both_open) {
          CriticalRegion region;
          acc_increment_meter(526, 1);
        }
      }
      if (!was_active) {
        {
          CriticalRegion region;
          acc_increment_meter(83, 1);
        }
        start_alarm();
        flag(13);
        doors_open_tail();
      }
      break;
    }
    case 2: {
      acc_check_game_memory();
      bool optic = m.var2 & 0x1000, mechanic = m.var2 & 0x10;
      // The door counts as closed only when both bits are clear. One bit turns the lockup into a
      // mismatch, and with both still set the faults stay as they are.
      if (!optic && !mechanic) {
        flt_clear_fault(2);
        flt_clear_fault(61);
        gos::gos_control(gos::DEV_NOTE, 20, 0, 0);
        door_tail();
      } else if (optic != mechanic) {
        Access access;
        if (!access) return;
        FaultSets s = load();
        remove_entry(2);
        put(s.active, 2, false);
        // An existing mismatch keeps its entry; posting it again would take the text off the line
        // and put it back.
        if (!bit(s.active, 61)) {
          show_entry(61, language_text("FLT Main Door Mismatch"));
          put(s.active, 61, true);
        }
        store(s);
      }
      break;
    }
    case 3: case 5: case 7: case 13: case 15: case 17: {
      // Door code, fault and host flag. The logic door (7) and the meter cage (13) report with
      // flag 14, the others with 13. Raising with count_once set means that a repeated open
      // message does not count the meter twice.
      static constexpr struct { i32 code; int fault; int host_flag; } kOpened[] = {
          {3, 4, 13}, {5, 3, 13}, {7, 5, 14}, {13, 35, 14}, {15, 6, 13}, {17, 54, 13}};
      for (auto& o : kOpened) {
        if (o.code != m.var1) continue;
        flt_raise_fault(o.fault, 1, m);
        flag(o.host_flag);
      }
      if (m.var1 == 5) com_set_bac_status_flag(6);
      if (m.var1 == 15) com_set_bac_status_flag(0);
      if (m.var1 == 7 && sap_configured()) com_pdb_set_status_flag(kLogicDoorPdbFlag);
      doors_open_tail();
      break;
    }
    case 4: flt_clear_fault(4); door_tail(); break;
    case 6: flt_clear_fault(3); com_reset_bac_status_flag(6); door_tail(); break;
    case 16:
      // Must come before the clear below: afterwards the fault is no longer active and the status
      // bit would stay set.
      if (flt_is_active(6)) com_reset_bac_status_flag(0);
      flt_clear_fault(6);
      door_tail();
      break;
    case 18: flt_clear_fault(54); door_tail(); break;
    case 8:
      acc_check_game_memory();
      // Asked while fault 5 is still active, since it is cleared further down. A close message
      // without an open door skips the acceptor steps, and so does a control call that returns -1.
      if (flt_is_active(5) && gos::gos_control(gos::DEV_NOTE, 7, 0, 0) != -1) {
        // The signature fault ends with the logic door: whoever opened it has seen to the acceptor.
        if (flt_is_active(50)) {
          {
            CriticalRegion region;
            u32 status = 0;
            acc_read_meter(134, &status);
            // Only the signature bit is taken out of the status meter; the other bits keep their
            // values.
            acc_write_meter(134, status & ~kSignatureStatusBit);
            acc_write_meter(135, 0xFFFFFFFFu);
          }
          flt_clear_fault(50);
          // Both helpers look for remaining note faults, and 50 is one of them, so they have to
          // follow its clearing.
          note_option_status_tail();
          note_flag_tail();
        }
        gos::gos_control(gos::DEV_NOTE, 20, 0, 0);
      }
      com_pdb_reset_status_flag(kLogicDoorPdbFlag);
      flt_clear_fault(5);
      door_renew_security_code();
      // The logic door and the meter cage share flag 14, so it drops only when both are closed.
      if (!any_of_active({5, 35})) unflag(14);
      break;
    case 14:
      flt_clear_fault(35);
      if (!any_of_active({5, 35})) unflag(14);
      break;
    case 19: flt_raise_fault(55, 1, m); flag(26); break;
    case 20:
      flt_clear_fault(55);
      if (!flt_is_active(53)) unflag(26);
      break;
    default: break;
  }
}

void operator_key(const msg_record& m) {
  if (m.var1 == 0 && m.var2 == 1) {
    FaultSets s = load();
    // Stays true when nothing is active or only faults 21 to 26 are, the six ports. With 21 and 24
    // active they are cleared; with 21 and 3 the open door blocks it.
    bool only_comms = true;
    for (int n = 0; n < kFaults; ++n) {
      if (bit(s.active, n) && (n < 21 || n > 26)) only_comms = false;
    }
    if (only_comms) mmc_clear_comms_faults();
    // The reset books what the attendant paid by hand: a payout, held while the disk fault lasts.
    if (!any_of_active({9, 10, 11, kDiskFault})) flt_reset_lockups();
  } else if (m.var1 == 1 && m.var2 == 1) {
    // Turning the audit key on swaps faults: 28 goes up, and the power-save fault 27 comes off.
    g.audit_key = true;
    flt_raise_fault(28, 0, m);
    flt_clear_fault(27);
  } else if (m.var1 == 1 && m.var2 == 0) {
    // Turning the key back is not enough to leave audit mode: faults 9 to 12 and a pending option
    // error hold it, and then the flag, the fault and the host status all stay on.
    if (!any_of_active({9, 10, 11, 12}) && flt_is_active(28) && acc_get_option_error() == 0) {
      g.audit_key = false;
      flt_clear_fault(28);
      unflag(20);
    }
  }
}

// The collect key during a lockup whose faults still allow a collect.
void player_key(const msg_record& m) {
  // The help key works the game rules during a lockup too; any other press closes them, and the
  // player information display.
  mmc_help_on_press(m);
  if (m.var2 == 1) pid_close(0);
  if (m.var2 != 1 || !game_call_or(0, GameFn::is_mapped_to_gamekey, u32(kCollectKey), u32(m.var1))) return;
  // collect_allowed was worked out at the end of the previous message, so the key follows the
  // indicator the player has been seeing.
  if (!g.collect_allowed || acc_self_audit() != 1) return;
  u32 amount = request_amount(u32(m.var1));
  if (amount != 0) col_collect_key(m, false);
  mmc_set_coin_routing(1);
  game_data(202);
}

// towers comes back false for messages that leave the tower lamps as they are, such as coins and
// player keys, which saves the caller a refresh.
void process(const msg_record& m, bool& towers) {
  towers = true;
  switch (m.mtype) {
    case HOPPER_MTYPE:
      if (m.var1 == 0 && m.var2 == 0) {
        u32 c = credit(), m1 = acc_meter(1), m2 = acc_meter(2), m3 = acc_meter(3);
        game_call(GameFn::Update_credit_panel_display, c, m1, m2, 0);
        game_call(GameFn::write_hopper_payout_mes, m3);
        towers = false;
      } else if (m.var1 == 0 && m.var2 == 1) {
        // A coin paid out beyond what was due. Meter 119 counts such coins, and the text shows
        // their total value: with 3 coins at 100 cents a token the lockup shows 300 cents. Each
        // further coin updates the text and sounds the alarm again.
        u32 coins;
        {
          CriticalRegion region;
          acc_increment_meter(88, 1);
          acc_increment_meter(119, 1);
          error_log(m);
          acc_read_meter(119, &coins);
        }
        {
          Access access;
          if (!access) return;
          set_active_with_text(13, flt_money_text("% Excess Payout", acc_get_cents_per_token() * coins));
        }
        start_alarm();
        flag(19);
      } else if (m.var1 >= 2 && m.var1 <= 5) {
        // Indexed by var1; the first two places are never reached because the range starts at 2.
        // Codes 3 and 5 both give fault 15.
        static constexpr int kHopper[6] = {0, 0, 14, 15, 16, 15};
        flt_raise_fault(kHopper[m.var1], 1, m);
        flag(19);
      }
      break;
    case COIN_MTYPE:
      if (m.var1 == 0) {
        // The game is not told about a coin that comes in during audit mode.
        if (!flt_is_active(28)) tell_game_credit();
        towers = false;
      } else {
        int fault = m.var1 == 1 ? 17 : m.var1 == 4 ? 19 : one_of(m.var1, {7, 8}) ? 20 : m.var1 == 10 ? 36
                    : one_of(m.var1, {2, 5, 6, 9}) ? 18 : -1;
        // The comma keeps both calls under the one condition, so a code without a fault also sets
        // no host flag. Splitting it into two statements needs braces.
        if (fault >= 0) flt_raise_fault(fault, 0, m), flag(18);
      }
      break;
    case MECH_METER_MTYPE:
      if (m.var1 == 9) flt_raise_fault(7, 0, m), flag(24), com_send_pdb_packets();
      if (m.var1 == 10) flt_raise_fault(8, 0, m), flag(24);
      break;
    case DOOR_MTYPE: door_message(m); break;
    case STATIC_METER_MTYPE:
      if (m.var1 == kThreeWayMemoryError) flt_raise_fault(9, 0, m), flag(17);
      else if (m.var1 == kSelfAuditError) flt_raise_fault(11, 0, m), flag(16);
      else if (m.var1 == 24) flt_raise_fault(10, 0, m), flag(17);
      else if (m.var1 == kMachineOptionsError) {
        flt_raise_fault(12, 0, m);
        flag(17);
        gos::gos_control(gos::DEV_COMMS, 5, 0, 0);
      } else if (m.var1 == kExcessiveMeterIncrement) flt_raise_fault(64, 0, m), flag(18);
      else if (m.var1 == kDiskWriteError && m.var2 != 0) flt_raise_fault(kDiskFault, 1, m);
      else if (disk_fault_ended(m) && flt_is_active(kDiskFault)) {
        flt_clear_fault(kDiskFault);
        // The coins of a collect whose bookings the disk refused are booked on it now.
        gos::gos_control(gos::DEV_HOPPER, platform::kHopperSettleControl, 0, 0);
      }
      // A memory fault stops the jackpots: the host hears their state at once.
      if (one_of(m.var1, {kThreeWayMemoryError, kSelfAuditError, 24, kMachineOptionsError})) com_send_pdb_packets();
      break;
    case OPERATOR_KEY_MTYPE:
      if (m.var1 == 4) {
        // Only the key's state is kept here. The early return passes by operator_key, but the
        // collect indicator is still updated by the caller.
        g.op_key3 = m.var2 ? 1 : 0;
        towers = false;
        return;
      }
      operator_key(m);
      break;
    case PLAYER_KEY_MTYPE: player_key(m); towers = false; break;
    case CANCEL_CREDIT_REQ_MTYPE:
      // The -1 stands in place of a key code, as this request does not come from the player's
      // collect key.
      if (acc_self_audit() == 1) cancel_credit(1, 525, request_amount(u32(-1)));
      break;
    case GAME_MTYPE:
      if (m.var1 == 37 && m.var2 >= 1 && m.var2 <= 4) {
        // Levels 1 and 2 are reset with operator key 3 when the game uses it.
        if (m.var2 <= 2 && flt_op_key3_in_use()) break;
        // Jackpot level to fault number: level 3 is fault 58. Meter 487 holds the level that was
        // hit, and 0 once it has been reset.
        flt_clear_fault(56 + m.var2 - 1);
        {
          CriticalRegion region;
          acc_write_meter(487, 0);
        }
        unflag(9);
        com_request_progressive_packets();
        flt_remove_occurrence();
      } else if (m.var1 == 38 && m.var2 >= 1 && m.var2 <= 4) {
        // Raising first matters: it increments the level's own meter (24 for level 1), and
        // flt_show_occurrence reads that same meter further down, so the number shown includes
        // this hit.
        flt_raise_fault(56 + m.var2 - 1, 0, m);
        {
          CriticalRegion region;
          acc_write_meter(487, u32(m.var2));
        }
        flag(9);
        com_request_progressive_packets();
        flt_show_occurrence(m.var2);
        acc_check_game_memory();
      }
      break;
    case COMMS_MTYPE:
      if (m.var1 == 0 && m.var2 >= 0 && m.var2 <= 5) {
        if (m.var2 == 2) {
          // The failure of the third port is noted even when the collect type is 1 or 2; the break
          // then skips the lockup and the host flag.
          mmc_set_p3_failed();
          u32 type = acc_get_collect_type();
          if (type == 1 || type == 2) break;
        }
        flt_raise_fault(21 + m.var2, 0, m);
        flag(23);
      } else if (m.var1 == 1 && m.var2 >= 0 && m.var2 <= 5) {
        flt_clear_fault(21 + m.var2);
        if (m.var2 == 2) mmc_clear_p3_failed();
        // Flag 23 stands for all six ports and drops with the last of them.
        if (!any_of_active({21, 22, 23, 24, 25, 26})) unflag(23);
      } else if (m.var1 == 3) {
        flt_raise_fault(53, 0, m);
        flag(26);
      }
      break;
    case BAC_MTYPE: {
      // Acceptor code, fault, and up to two host status bits, with -1 for an unused place. Code 6,
      // for example, raises fault 39 and sets bits 5 and 1.
      static constexpr struct { i32 code; int fault; int bits[2]; } kNote[] = {
          {1, 29, {1, 5}}, {2, 30, {2, 5}}, {3, 31, {3, -1}}, {4, 37, {4, -1}}, {6, 39, {5, 1}},
          {9, 43, {5, -1}}, {29, 50, {5, -1}}, {31, 51, {5, -1}}, {33, 52, {5, -1}}};
      if (m.var1 == 0 || m.var1 == 10) {
        if (gos::gos_control(gos::DEV_NOTE, 35, 0, 0) != 1) {
          tell_game_credit();
          com_request_meters_packet();
        }
        towers = false;
        break;
      }
      if (m.var1 == 5) {
        // The order counts: the flag check in note_flag_tail must no longer find fault 37 active.
        flt_clear_fault(37);
        com_reset_bac_status_flag(4);
        note_flag_tail();
        break;
      }
      for (auto& n : kNote) {
        if (n.code != m.var1) continue;
        flt_raise_fault(n.fault, 0, m);
        flag(18);
        for (int b : n.bits) {
          if (b >= 0) com_set_bac_status_flag(b);
        }
      }
      break;
    }
    case POWER_SAVE_MTYPE:
      if (m.var1 == 27) flt_raise_fault(27, 0, m), flag(22), com_send_pdb_packets();
      if (m.var1 == 28) flt_clear_fault(27), unflag(22);
      towers = false;
      break;
    case API_MTYPE:
      if (m.var1 == 2) flt_raise_fault(34, 0, m);
      if (m.var1 == 3) flt_raise_fault(38, 0, m);
      break;
    case BATTERY_MTYPE:
      if (m.var1 >= 1 && m.var1 <= 3) flt_raise_fault(40 + m.var1 - 1, 0, m);
      flag(25);
      break;
    case TOUCH_MTYPE:
      if (m.var1 == 32770) {
        gos::gos_control(gos::DEV_TOUCH, 9, 0, 0);
        flt_raise_fault(44, 0, m);
        flag(26);
      }
      break;
    case PRINTER_MTYPE:
      if (m.var1 == 0) {
        // Low paper goes the warning route and does not lock the machine; the faults below are for
        // paper out, a jam or a lost printer.
        flt_paper_low(m);
      } else if (m.var1 == 1 && one_of(m.var2, {0, 2, 3})) {
        int fault = m.var2 == 0 ? 47 : m.var2 == 2 ? 46 : 45;
        flt_raise_fault(fault, 1, m);
        if (m.var2 == 0) com_set_bac_status_flag(10);
        com_set_bac_status_flag(9);
        flag(27);
      } else if (m.var1 == 4) {
        col_ticket_printed();
        flt_Recover_lockup_reset_messages();
        // Left for another task to pick up through flt_swap_print_finished.
        g.print_finished = 1;
      } else if (m.var1 == 7) {
        u32 amount = request_amount(u32(-1));
        // With collect option 1 a ticket is made out for whole units only: 12345 becomes 12300. An
        // amount of 99 or less is left alone, as rounding would turn it into 0.
        if (amount > 99 && acc_working_options() && acc_working_options()->collect_option == 1) amount -= amount % 100;
        cancel_credit(49, 531, amount);
      } else if (m.var1 == 8) {
        {
          Access access;
          if (!access) return;
          FaultSets s = load();
          // The lockup is taken down by hand so that the cleared text is not posted, which
          // flt_clear_fault would do; only the cleared bit records it.
          remove_entry(49);
          put(s.active, 49, false);
          put(s.cleared, 49, true);
          store(s);
        }
        col_ticket_done();
        unflag(8);
      }
      break;
    case CRC_DRAM_MTYPE:
      if (m.var1 == 39) flt_raise_fault(60, 0, m);
      if (m.var1 == 40) flt_clear_fault(60);
      break;
    case FAN_MTYPE:
      if (m.var1 == 0 || m.var1 == 2) flt_raise_fault(m.var1 == 0 ? 62 : 67, 0, m), flag(25);
      if (m.var1 == 1 || m.var1 == 3) {
        flt_clear_fault(m.var1 == 1 ? 62 : 67);
        // Flag 25 is shared with the batteries, the other fan and the language change, so it waits
        // for all of these.
        if (!any_of_active({40, 41, 42, 62, 67, 63})) unflag(25);
      }
      break;
    case OPTIONS_MTYPE:
      if (m.var1 == 1) flt_raise_fault(63, 1, m), flag(25);
      break;
    case ALPHA_DISPLAY_MTYPE:
      if (m.var1 == 42) flt_raise_fault(65, 0, m), flag(26);
      break;
    case TOP_SCREEN_MTYPE:
      if (m.var1 == 43) flt_raise_fault(66, 0, m), flag(26);
      break;
    default: towers = false; break;
  }
}

}  // namespace

// An invalid number gets the row after the last fault instead of an access outside the table, so
// callers can use the reference without a check.
const FaultRow& flt_row(int fault) { return kFaultTable[valid_fault(fault) ? fault : kFaults]; }

// Makes stored bits fit the table: bits beyond the last fault are dropped, and a cleared bit
// survives only if its fault has a cleared text. Since load passes through here, the rest of the
// code can count on both.
FaultSets flt_validate_sets(const FaultSets& raw) {
  FaultSets out;
  for (int n = 0; n < kFaults; ++n) {
    put(out.active, n, bit(raw.active, n));
    put(out.cleared, n, bit(raw.cleared, n) && kFaultTable[n].cleared_text);
  }
  return out;
}

// The meter reader is passed in, so the caller decides how the words are fetched and under which
// lock. Each half takes two consecutive meters, filling words 0 and 1, then 2 and 3.
FaultSets flt_read_sets(const std::function<u32(i32 meter)>& read_meter) {
  FaultSets raw;
  for (int half = 0; half < 2; ++half) {
    for (int w = 0; w < 2; ++w) {
      raw.active[2 * half + w] = read_meter(kActiveSetMeters[half] + w);
      raw.cleared[2 * half + w] = read_meter(kClearedSetMeters[half] + w);
    }
  }
  return flt_validate_sets(raw);
}

void flt_create_access() {
  int id = gos::gos_screate(1);
  if (id == -1) control_panic("Control/Main/startup", 5118, "Could not create flt_access mutex semaphore.");
  // Stored only after the creation succeeded. Until then access is -1, and taking flt_access leads
  // to the panic.
  g.access = id;
  for (int n = 0; n < kFaults; ++n) {
    g.entries[n] = 0;
    g.texts[n].clear();
  }
  for (int& e : g.warning_entries) e = 0;
  g.audit_key = false;
  g.collect_allowed = false;
  g.collect_running = false;
  g.door_lamp = 1;
  g.op_key3 = 0;
  g.print_finished = 0;
  for (auto& t : g.tower) t = -1;
  g.alarms = 0;
  g.alarm_scenes = 0;
  g.alarm_scene = -1;
  g.occurrence_entry = 0;
  std::lock_guard lock(g.sets_mutex);
  // The stored sets are left untouched. With an empty recorded copy, the first flt_active_changed
  // reports a change if faults survived from before the start.
  g.recorded = {};
}

// The text and the bit change under flt_access; meter, log and alarm follow after it is released.
// A repeat with count_once set leaves the meter alone, without it each call counts. A loggable
// fault is written to the error log on every call, but the alarm sounds only when the fault was
// not active before.
void flt_raise_fault(int n, int count_once, const msg_record& message) {
  if (!valid_fault(n)) return;
  const FaultRow& row = kFaultTable[n];
  bool was_active;
  {
    Access access;
    if (!access) return;
    FaultSets s = load();
    was_active = bit(s.active, n);
    // What is on the line may be the cleared text from last time. Removing it here makes the next
    // test post the lockup text.
    if (row.cleared_text && (bit(s.cleared, n) || g.entries[n])) {
      remove_entry(n);
      put(s.cleared, n, false);
    }
    // The missing entry is tested as well as the bit because, after a restart, the bit is still
    // set in static RAM while nothing has been posted.
    if ((!was_active || !g.entries[n]) && row.lockup_text) show_entry(n, language_text(row.lockup_text));
    put(s.active, n, true);
    store(s);
  }
  {
    CriticalRegion region;
    if (row.meter != kNoMeter && (!count_once || !was_active)) acc_increment_meter(row.meter, 1);
    if (row.log_number != kNotLogged) error_log(message);
  }
  if (row.alarm && !was_active) start_alarm();
}

void flt_clear_fault(int n) {
  if (!valid_fault(n)) return;
  Access access;
  if (!access) return;
  FaultSets s = load();
  // Without this, clearing a fault that was never raised would post its cleared text.
  if (!bit(s.active, n)) return;
  put(s.active, n, false);
  remove_entry(n);
  // Set for every fault, but for one without a cleared text the next load drops the bit again.
  put(s.cleared, n, true);
  if (kFaultTable[n].cleared_text) show_entry(n, language_text(kFaultTable[n].cleared_text));
  store(s);
}

// Changes the bit alone: no text, meter, log record or alarm. Power-up is marked this way.
void flt_set_active(int fault, bool active) {
  if (!valid_fault(fault)) return;
  FaultSets s = load();
  put(s.active, fault, active);
  store(s);
}

void flt_clear_all() {
  Access access;
  if (!access) return;
  for (int n = 0; n < kFaults; ++n) remove_entry(n);
  store({});
}

bool flt_is_active(int fault) {
  // A number outside the set is simply not active; only kAnyFault is let through to the test of
  // the four words.
  if (fault != kAnyFault && (fault < 0 || fault >= kFaultSetBits)) return false;
  FaultSets s = load();
  if (fault == kAnyFault) return (s.active[0] | s.active[1] | s.active[2] | s.active[3]) != 0;
  return bit(s.active, fault);
}

bool flt_any_active_lockups(int n) {
  // Fault 54 has a double role: for a game without pregam_msg_init the question means "is anything
  // active", for other games only the belly panel door.
  if (n == 54 && !game().has(GameFn::pregam_msg_init)) return flt_is_active(kAnyFault);
  return flt_is_active(n);
}

int flt_active_changed() {
  FaultSets s = load();
  // Locked after load, not before: load takes the same mutex, which is not recursive, so the
  // opposite order would hang. Comparing and recording in one hold means that a change is reported
  // once.
  std::lock_guard lock(g.sets_mutex);
  bool changed = s.active != g.recorded.active;
  g.recorded.active = s.active;
  return changed ? 1 : 0;
}

bool flt_none_active_except(int fault) {
  FaultSets s = load();
  for (int n = 0; n < kFaults; ++n) {
    if (n != fault && bit(s.active, n)) return false;
  }
  return true;
}

int flt_count_active() {
  FaultSets s = load();
  int count = 0;
  for (int n = 0; n < kFaults; ++n) count += bit(s.active, n);
  return count;
}

bool flt_power_up_fault_active() {
  // Straight from the device, without the region: the fan handler runs where it can't wait.
  u32 words[2] = {};
  if (sram_block(kSramPairRead, platform::kMeterBaseWord + kActiveSetMeters[0], words, 2) != 1) return false;
  // Fault 32 is bit 0 of word 1, which is why the first pair of words is enough. If the read fails
  // the answer is false.
  return (words[32 / 32] >> (32 % 32)) & 1u;
}

void flt_mark_power_up() { flt_set_active(kPowerUpFault, true); }

void flt_raise_warning(int n, const msg_record& message) {
  if (n < 0 || n >= kWarningCount) return;
  const WarningRow& row = kWarnings[n];
  u32 set = 0;
  {
    CriticalRegion region;
    acc_read_meter(kWarningSetMeter, &set);
    // The stored bit makes a repeated warning do nothing: no second count, log record or alarm
    // until flt_clear_warning has run.
    if (set & (1u << n)) return;
    if (row.meter != kNoMeter) acc_increment_meter(row.meter, 1);
    if (row.log_number != kNotLogged) error_log(message);
  }
  if (row.alarm) start_alarm();
  {
    Access access;
    if (!access) return;
    std::string text = language_text(row.text);
    if (!g.warning_entries[n]) message_line_handler(kMlhPost, text.c_str(), 0, kFaultPriority, &g.warning_entries[n], kFaultLine);
  }
  CriticalRegion region;
  // Read again because the region was released while the text was posted, and another warning bit
  // may have changed meanwhile. Writing the earlier value back would undo that. The bit is set
  // last, so it stays clear if flt_access was not to be had.
  acc_read_meter(kWarningSetMeter, &set);
  acc_write_meter(kWarningSetMeter, set | (1u << n));
}

void flt_clear_warning(int n) {
  if (n < 0 || n >= kWarningCount) return;
  {
    CriticalRegion region;
    u32 set = 0;
    acc_read_meter(kWarningSetMeter, &set);
    if (!(set & (1u << n))) return;
    acc_write_meter(kWarningSetMeter, set & ~(1u << n));
  }
  Access access;
  if (access && g.warning_entries[n]) message_line_handler(kMlhRemove, nullptr, 0, 0, &g.warning_entries[n], kFaultLine);
  g.warning_entries[n] = 0;
}

void flt_paper_low(const msg_record& m) {
  // The warning and the host's status bit 7 move together. A var2 other than 0 or 1 changes
  // neither.
  if (m.var2 == 0) flt_raise_warning(0, m), com_set_bac_status_flag(7);
  else if (m.var2 == 1) flt_clear_warning(0), com_reset_bac_status_flag(7);
}

void flt_update_tower_lights() {
  FaultSets s = load();
  auto any = [&](std::initializer_list<int> faults) {
    return std::any_of(faults.begin(), faults.end(), [&](int n) { return bit(s.active, n); });
  };
  int lamp0;
  // Lamp 0 flashes while a door is open. The open door also sets door_lamp to 0, so after closing
  // the lamp burns steadily until flt_set_game_played_since_door_closed(1) lets it go off.
  if (any({2, 3, 4, 5, 6, 35, 54, 61})) {
    g.door_lamp = 0;
    lamp0 = kLampSlowFlash;
  } else {
    lamp0 = g.door_lamp == 1 ? kLampOff : kLampOn;
  }
  int lamp1 = any({1, 49, 56, 57, 58, 59}) ? kLampSlowFlash : kLampOff;
  bool other = false;
  for (int n = 0; n < kFaults; ++n) {
    // Faults 48 and 53 appear in none of the lamp lists and therefore light nothing on the tower.
    if (one_of(n, {2, 3, 4, 5, 6, 35, 54, 1, 49, 56, 57, 58, 59, 48, 53})) continue;
    other |= bit(s.active, n);
  }
  int lamp3 = other ? kLampSlowFlash : kLampOff;
  // Pairs of lamp number and state. Lamp 2 is not driven here, so flt_tower_state(2) stays at -1.
  const int states[3][2] = {{0, lamp0}, {1, lamp1}, {3, lamp3}};
  for (auto& [lamp, state] : states) {
    g.tower[lamp] = state;
    gos::gos_control(gos::DEV_LAMPS, state, kTowerGroup, lamp);
  }
}

void flt_update_collect_indicator() {
  u32 c = credit();
  // Whether the last game is finished. The two interfaces answer differently: 0 from game_log_ctrl
  // means yes, while the older path wants a 1 from acc_read_game_log, read inside the region.
  bool complete = new_game_interface() ? game_call(GameFn::game_log_ctrl, 4, 0, 0, 0) == 0
                                     : [] {
                                         CriticalRegion region;
                                         return acc_read_game_log(4, 0) == 1;
                                       }();
  FaultSets s = load();
  bool any = false, only_collectable = true;
  for (int n = 0; n < kFaults; ++n) {
    if (!bit(s.active, n)) continue;
    any = true;
    // Faults that do not stand in the way of paying out. Fault 47 alone keeps the collect open; 47
    // together with 3 closes it.
    if (!one_of(n, {31, 45, 46, 47, 62, 65, 66, 67})) only_collectable = false;
  }
  bool money_ok = c != 0 && complete && !g.collect_running;
  u32 collect_lamp = new_game_interface() ? game_call(GameFn::gTok, u32(kCollectKey)) : 0;
  // At least one fault has to be active, as collect_allowed is about collecting during a lockup.
  // Without a fault it is false even with credit on the machine.
  if (money_ok && any && only_collectable) {
    g.collect_allowed = true;
    if (new_game_interface()) gos::gos_control(gos::DEV_LAMPS, 2, kCollectKeyLampGroup, collect_lamp);
    else game_call(GameFn::api_Collect_indicator, 3);
    return;
  }
  g.collect_allowed = false;
  // In audit mode the indicator is left as it is, though the permission has already been
  // withdrawn.
  if (bit(s.active, 28)) return;
  if (money_ok && new_game_interface()) gos::gos_control(gos::DEV_LAMPS, 1, kCollectKeyLampGroup, collect_lamp);
  else game_call(GameFn::api_Collect_indicator, 0);
}

void flt_process_message(const msg_record& message) {
  bool towers = true;
  process(message, towers);
  // Both updates read the stored sets, so they must come after process. The collect indicator runs
  // for every message, as credit can change without a fault.
  if (towers) flt_update_tower_lights();
  flt_update_collect_indicator();
}

void opm_message_default_handler(const msg_record& message) { flt_process_message(message); }

// Translates a message into the error number that acc_error_log_text looks up, 0 when there is
// none. An excess payout (var1 0, var2 1) gives 3, a failure of the third port (var2 2) gives 32,
// and battery 1 gives 27. The numbers must stay in step with the order of that table.
i32 flt_message_event_code(const msg_record& m) {
  switch (m.mtype) {
    case HOPPER_MTYPE: return m.var1 == 0 && m.var2 >= 1 && m.var2 <= 4 ? 2 + m.var2 : 0;
    case COIN_MTYPE:
      if (m.var1 == 1) return 14;
      if (m.var1 == 2 || (m.var1 >= 5 && m.var1 <= 9)) return 15;
      if (m.var1 == 4) return 13;
      if (m.var1 == 10) return 16;
      return 0;
    case MECH_METER_MTYPE: return m.var1 == 9 ? 7 : m.var1 == 10 ? 8 : 0;
    case STATIC_METER_MTYPE: return m.var1 == 41 ? 46 : 0;
    case COMMS_MTYPE: return m.var1 == 0 && m.var2 >= 0 && m.var2 <= 5 ? 30 + m.var2 : 0;
    case BAC_MTYPE: {
      static constexpr i32 kCodes[][2] = {{1, 22}, {2, 23}, {3, 51}, {4, 25}, {9, 36}, {29, 42}, {31, 43}, {33, 44}};
      for (auto& c : kCodes) {
        if (c[0] == m.var1) return c[1];
      }
      return 0;
    }
    case API_MTYPE: return m.var1 == 2 ? 18 : m.var1 == 3 ? 21 : 0;
    case BATTERY_MTYPE: return m.var1 >= 1 && m.var1 <= 3 ? 26 + m.var1 : 0;
    case TOUCH_MTYPE: return m.var1 == 32770 ? 37 : 0;
    case PRINTER_MTYPE:
      if (m.var1 == 0 && m.var2 == 0) return 40;
      if (m.var1 == 1 && m.var2 == 0) return 41;
      if (m.var1 == 1 && m.var2 == 2) return 39;
      if (m.var1 == 1 && m.var2 == 3) return 38;
      return 0;
    case FAN_MTYPE: return m.var1 == 0 ? 45 : m.var1 == 2 ? 49 : 0;
    case ALPHA_DISPLAY_MTYPE: return m.var1 == 42 ? 47 : 0;
    case TOP_SCREEN_MTYPE: return m.var1 == 43 ? 48 : 0;
    default: return 0;
  }
}

int flt_op_key3() { return g.op_key3; }
// Reading and replacing happen in one step, so a finished print can't be seen twice or lost
// between the two.
int flt_swap_print_finished(int value) { return g.print_finished.exchange(value); }
bool flt_audit_key() { return g.audit_key; }
bool flt_collect_allowed() { return g.collect_allowed; }
int flt_door_lamp_state() { return g.door_lamp; }
void flt_set_game_played_since_door_closed(int value) { g.door_lamp = value; }
int flt_tower_state(int lamp) { return lamp >= 0 && lamp < kTowerLamps ? g.tower[lamp].load() : -1; }
int flt_alarms_started() { return g.alarms; }
int flt_alarm_scenes_started() { return g.alarm_scenes; }

std::string flt_entry_text(int fault) {
  if (!valid_fault(fault)) return {};
  Access access;
  // Returns a copy made while flt_access is held, so the caller can keep it after the entry has
  // gone.
  return access ? g.texts[fault] : std::string();
}

// Fault texts under flt_access, for the lockup code.
void flt_show_text(int fault, const std::string& text) {
  if (!valid_fault(fault)) return;
  Access access;
  if (access) show_entry(fault, text);
}
void flt_remove_text(int fault) {
  if (!valid_fault(fault)) return;
  Access access;
  if (access) remove_entry(fault);
}
// Removes the entry, clears the active bit and sets the cleared-text bit, as a collect finishes.
void flt_retire(int fault) {
  if (!valid_fault(fault)) return;
  Access access;
  if (!access) return;
  FaultSets s = load();
  remove_entry(fault);
  put(s.active, fault, false);
  // Unlike flt_clear_fault this posts no cleared text and does not ask whether the fault was
  // active.
  put(s.cleared, fault, true);
  store(s);
}
FaultSets flt_sets() { return load(); }
void flt_store_sets(const FaultSets& sets) {
  Access access;
  // Validation drops bits that the table has no use for before they reach static RAM.
  if (access) store(flt_validate_sets(sets));
}
void flt_remove_all_texts() {
  Access access;
  if (!access) return;
  // The bits remain set: the lockups stay active, only their texts leave the line.
  for (int n = 0; n < kFaults; ++n) remove_entry(n);
}

bool flt_op_key3_in_use() {
  u32 answer = game_data(11, nullptr, nullptr, 0);
  // The game may answer 0 or 0xFFFFFFFF, and both count as not using the key.
  return answer != 0 && answer != 0xFFFFFFFFu;
}

void flt_show_occurrence(int level) {
  if (level < 1 || level > 4) return;
  char text[48];
  // Levels 1 to 4 read meters 24 to 27, the ones that raising faults 56 to 59 increments.
  std::snprintf(text, sizeof text, "Occurrence Meter - %u", acc_meter(23 + level));
  Access access;
  if (!access) return;
  // There is a single occurrence entry for all levels, so the previous one has to go before a new
  // one is posted.
  if (g.occurrence_entry) message_line_handler(kMlhRemove, nullptr, 0, 0, &g.occurrence_entry, kOccurrenceLine);
  g.occurrence_entry = 0;
  message_line_handler(kMlhPost, text, 0, kFaultPriority, &g.occurrence_entry, kOccurrenceLine);
}

void flt_remove_occurrence() {
  Access access;
  if (access && g.occurrence_entry) message_line_handler(kMlhRemove, nullptr, 0, 0, &g.occurrence_entry, kOccurrenceLine);
  g.occurrence_entry = 0;
}

std::string flt_money_text(const char* name, u32 cents) {
  std::string sign = get_language_specific(1) ? get_language_specific(1) : "";
  // A missing decimal point becomes ".", while an empty one is kept, as it marks a currency
  // without decimals and selects the wording below.
  std::string point = get_language_specific(3) ? get_language_specific(3) : ".";
  // The language's text takes the amount as (sign, whole cents) when the currency has no decimal
  // point and the language words it so, else as (sign, units, point, cents).
  std::string whole_cents = std::string(name) + " nodec";
  // Here 12345 is handed over undivided as one number; the ordinary wording takes it as 123 and
  // 45.
  if (point.empty() && language_has(whole_cents)) return language_text(whole_cents.c_str(), {cents}, {sign});
  if (language_has(name)) return language_text(name, {cents / 100, cents % 100}, {sign, point});
  // Without a language string the name stands with the amount in place of its '%': the name
  // itself is never used as a format.
  char amount[48];
  std::snprintf(amount, sizeof amount, "%s%u%s%02u", sign.c_str(), cents / 100, point.c_str(), cents % 100);
  std::string text = name;
  size_t at = text.find('%');
  if (at == std::string::npos) return text;
  // Only the first '%' is replaced. With the sign "$", "% Cancel Credit" and 12345 become "$123.45
  // Cancel Credit". A name without a '%' is returned unchanged, without the amount.
  return text.replace(at, 1, amount);
}

base::RunRecord flt_run_record() { return base::run_record<g>("control: faults"); }

}  // namespace control
