// What the fault, lockup, message-line, acceptance and event-log modules share among themselves and
// with their tests.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "base/types.h"
#include "control/control_private.h"
#include "control/host_private.h"

namespace control {

// Holds a GOS semaphore or mutex for a scope (nothing for -1).
class GosHold {
 public:
  explicit GosHold(int id);
  ~GosHold();
  GosHold(const GosHold&) = delete;
  GosHold& operator=(const GosHold&) = delete;

 private:
  int id_;
};

// ---- Message line ---------------------------------------------------------------------------------

constexpr int kMessageLines = 4;
constexpr int kMessageNodes = 50;
constexpr int kMessagePageChars = 60;
constexpr int kMessageTextSize = 64;
constexpr int kRotatePeriodMs = 2000;
constexpr i32 kDefaultThreshold = 10;
// The longest text a game may post: every node of the pool filled, each page ended by a newline.
constexpr size_t kMessageTextLimit = kMessageNodes * (kMessagePageChars + 1);

// One node as the game sees it (handed to its drawing function).
struct mlh_node {
  char text[kMessageTextSize];
  i32 priority;
  u32 tag;
  u32 next;
  u32 previous;
  u32 continuation;
};
static_assert(sizeof(mlh_node) == 84);
static_assert(offsetof(mlh_node, priority) == 64);
static_assert(offsetof(mlh_node, tag) == 68);
static_assert(offsetof(mlh_node, next) == 72);
static_assert(offsetof(mlh_node, previous) == 76);
static_assert(offsetof(mlh_node, continuation) == 80);

enum MlhOp : int {
  kMlhPost = 1, kMlhPostShow = 2, kMlhRemove = 3, kMlhRemoveRedraw = 4, kMlhCount = 5, kMlhReset = 6,
  kMlhRedrawAll = 7, kMlhStepAll = 8, kMlhFreeze = 9, kMlhSetThreshold = 10, kMlhRedrawLine = 11,
  kMlhLock = 12, kMlhUnlock = 13, kMlhRotateOn = 14, kMlhSetEffective = 15, kMlhRestore = 16,
};

// The rotation task's clock: the task waits until `now_ms` has passed its deadline, in short GOS
// sleeps, so a test can drive the rotation by moving a clock of its own.
struct MlhClock {
  virtual ~MlhClock() = default;
  virtual u64 now_ms() = 0;
};
// Start-up: semaphore, pool and lists, thresholds, the rotation task.
void mlh_init();
// Rotation passes completed since mlh_init (tests wait on it).
u64 mlh_rotations();
// The text the line shows now ("" when cleared), as last drawn.
std::string mlh_shown_text(int line);

// ---- Faults ---------------------------------------------------------------------------------------

constexpr int kFaultRows = 70;    // 69 is the empty end row
constexpr int kFaults = 69;       // faults 0..68
// The disk does not take the machine's memory: a lockup that holds everything money would need
// the disk for, and ends by itself once every image is written again. Not a memory fault: the
// memory in RAM is intact and no memory reset is asked for.
constexpr int kDiskFault = 68;
// The report that every image reached its file again: it ends the disk fault, and is no fault of
// its own wherever it arrives.
inline bool disk_fault_ended(const msg_record& m) {
  return m.mtype == STATIC_METER_MTYPE && m.var1 == kDiskWriteError && m.var2 == 0;
}
constexpr int kFaultSetBits = 128;
constexpr int kAnyFault = 128;
constexpr i32 kNoMeter = -1;
constexpr i32 kNotLogged = 51;
constexpr i32 kFaultPriority = 20;
constexpr int kFaultLine = 3;

struct FaultRow {
  const char* lockup_text;   // null: none
  const char* cleared_text;  // null: none
  i32 meter;                 // kNoMeter: none
  i32 log_number;            // kNotLogged: not written to the error log
  bool alarm;
};
const FaultRow& flt_row(int fault);

// The active and cleared-text sets: four words each (faults 0..127).
struct FaultSets {
  std::array<u32, 4> active{};
  std::array<u32, 4> cleared{};
};
constexpr i32 kActiveSetMeters[2] = {194, 494};
constexpr i32 kClearedSetMeters[2] = {196, 496};
constexpr i32 kWarningSetMeter = 184;
// Set by the power-fail handler; at the next start it shows "FLT Power Up" instead of a watchdog reset.
constexpr int kPowerUpFault = 32;
// Keeps only the bits of faults the table has: a static RAM written by anything else (or damaged)
// must not name a fault past the table's end.
FaultSets flt_validate_sets(const FaultSets& raw);
// The sets through a meter reader (the static RAM in the critical region, or a test image).
FaultSets flt_read_sets(const std::function<u32(i32 meter)>& read_meter);

void flt_raise_fault(int fault, int count_once, const msg_record& message);
void flt_clear_fault(int fault);
void flt_raise_warning(int warning, const msg_record& message);
void flt_clear_warning(int warning);
// The printer's paper-low report (printer message 0): a warning that never locks up.
void flt_paper_low(const msg_record& message);
void flt_update_tower_lights();
void flt_update_collect_indicator();
i32 flt_message_event_code(const msg_record& message);
int flt_swap_print_finished(int value);
bool flt_power_up_fault_active();
void flt_mark_power_up();

// Module flags and what the fault module last sent, for the lockup code and tests.
bool flt_audit_key();
bool flt_collect_allowed();
int flt_door_lamp_state();
int flt_tower_state(int lamp);  // last state sent (0 on, 1 off, 3 flashing), -1 none
int flt_alarms_started();
int flt_alarm_scenes_started();  // alarms the game's "Alarm" sound played for
// The fault's message-line text, "" when it has none shown.
std::string flt_entry_text(int fault);

// Texts and bits by hand, under flt_access (the lockup and collect code).
void flt_show_text(int fault, const std::string& text);
void flt_remove_text(int fault);
void flt_remove_all_texts();
void flt_retire(int fault);  // entry removed, active bit cleared, cleared-text bit set
FaultSets flt_sets();
void flt_store_sets(const FaultSets& sets);

// Operator key 3 is in use when the game answers request 11 with a value other than 0 and -1.
bool flt_op_key3_in_use();
// The jackpot level's occurrence meter on line 0 (levels 1 to 4), and its removal.
void flt_show_occurrence(int level);
void flt_remove_occurrence();

// Lockups and resets.
void flt_reset_lockups();
void flt_Recover_lockup_reset_messages();
void flt_Fault_messages_off();
void flt_clear_display_fault();
// After an options change: the note-acceptor faults and status cleared, the acceptor on or off.
void flt_apply_bna_option(int enabled);
void flt_set_game_played_since_door_closed(int value);
void flt_audit_mode(const std::array<i32, kMessageLines>& thresholds);
// Raises the four message lines' thresholds to the lockup priority and redraws them; the old ones.
std::array<i32, kMessageLines> flt_raise_thresholds();

// The options-error flag cleared, once a memory reset has read valid options again (acc_options).
void acc_clear_option_error();

// Money texts ("% Cancel Credit", ...) for an amount in cents.
std::string flt_money_text(const char* name, u32 cents);

// ---- Host status flags and the meters packet's note/ticket status bits live in the host link ----

// ---- Acceptance and comms ports -----------------------------------------------------------------

bool mmc_accepting();
// The lockup loop's receive from the monitor's port: the monitor is parked there while it waits.
int mmc_lockup_receive(msg_record* m);
void mmc_set_coin_routing(int a);
void mmc_credit_in(bool note);
// The running "Coinin" scene (-1 none) and how many were started since machine start.
i32 mmc_coin_in_scene();
int mmc_coin_in_scenes_started();
// Forgets the coin-in scene (the scene system ends with the machine).
void mmc_accept_shutdown();
void mmc_scan_comms_ports(int mode);
int mmc_port_status();
int mmc_p3_failed();
void mmc_set_p3_failed();
void mmc_clear_p3_failed();
void mmc_set_port_failure_collect(int value);
void mmc_clear_comms_faults();
void mmc_collect_after_comms_failure();
// After a collect: the key that made it offered to the game.
void mmc_offer_key_to_game(const msg_record& message);
// The monitor's state as the lockup and scan code sets it.
void mmc_enter_state(i32 state);


}  // namespace control

namespace control {
// The door handler table on the door security device (the machine monitor installs it at start).
void door_install_handlers();
int door_belly_closed();
// The door security code: a new one from the random generator's state (meter 186), or the stored
// one handed to the door-code outputs again at start-up.
void door_renew_security_code();
void door_restore_security_code();
// The operator-key-3 state (0 or 1).
int flt_op_key3();
}  // namespace control

namespace control {
// Installs the rows of the fault, message-line and acceptance modules; the number installed.
int flt_install_syscalls();
}  // namespace control
