// The critical region, the self audit and the memory clear.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "base/guest_memory.h"
#include "control/control_private.h"
#include "control/flt_private.h"
#include "control/game_api.h"
#include "control/run_records.h"
#include "ovx/scene/scene.h"
#include "platform/error_log.h"
#include "platform/gos.h"
#include "platform/pcw_drv.h"
#include "platform/sys_util.h"

namespace control {
namespace {

// Guards the shared meters, checks them in the background and resets them. Tasks enter one counted
// region that also raises their priority; acc_create_critical_region has to come first, since
// entry is refused until the semaphore exists. acc_start_self_audit creates the audit task, loads
// the machine options and then resumes the task. The task repeats acc_self_audit until something
// fails, reports to the monitor's port and suspends itself. acc_resume_self_audit, which
// acc_clear_memory calls at its end, sets it going again.
constexpr const char* kModule = "Control/Acc/tasks";
constexpr int kAuditPeriodMs = 100;
constexpr int kDiskReportRepeatMs = 1000;

struct State {
  std::atomic<int> region_sem{-1};
  std::atomic<int> depth{0};
  // Written by the outermost entry and read by the outermost exit, both while the region is held.
  int saved_priority = 0;
  // The holder, so that an exit by a task that does not hold the region is refused instead of
  // unbalancing the count and the mutex.
  std::atomic<std::thread::id> holder{};
  std::atomic<gos::gos_pid> audit_task{-1};
};
State g_state;

// Tells the monitor when the disk starts refusing the machine's memory and when it takes every
// image again, as the disk fault shows it: once for a change, and once more after a second while the
// fault has not followed (the monitor may have been busy elsewhere). `quiet` counts the passes to
// wait before a report may be repeated.
void report_disk(int& quiet) {
  const bool refused = gos::gos_control(gos::DEV_SRAM, platform::kSramImagesOnDisk, 0, 0) == -1;
  // The fault already agrees with the disk, so nothing is sent, and the next change is reported
  // without a wait.
  if (refused == flt_is_active(kDiskFault)) {
    quiet = 0;
    return;
  }
  if (quiet > 0) {
    --quiet;
    return;
  }
  msg_send(msg_get_mmc_port(), STATIC_METER_MTYPE, kDiskWriteError, refused ? 1 : 0);
  // 1000 / 100 = 10 passes are counted down before the message can go out again.
  quiet = kDiskReportRepeatMs / kAuditPeriodMs;
}

void self_audit_task() {
  int quiet = 0;
  for (;;) {
    bool failed = false;
    while (!failed) {
      gos::gos_sleepms(kAuditPeriodMs);
      if (acc_self_audit() != 1) failed = true;
      if (sram_failed()) {
        msg_send(msg_get_mmc_port(), STATIC_METER_MTYPE, kThreeWayMemoryError, 0);
        failed = true;
      }
      report_disk(quiet);
    }
    // While suspended, the task does not send the same error every 100 ms; once resumed, it starts
    // over with failed cleared.
    gos::gos_suspend(gos::gos_getpid());
  }
}

}  // namespace

void control_panic(const char* module, int line, const char* text) {
  std::string message = std::string(module) + "\n" + (text ? text : "");
  gos::gos_panic(line, message.c_str());
}

int sram_read_word(i32 word, u32* out) {
  return gos::gos_read(gos::DEV_SRAM, word, reinterpret_cast<intptr_t>(out));
}

int sram_write_word(i32 word, u32 value) {
  return gos::gos_write(gos::DEV_SRAM, word, static_cast<intptr_t>(value));
}

// Hands the device a block whose buffer lies in guest memory: a buffer elsewhere is staged through
// the guest heap, copied in before a write and back after a read. A count of 0 or less succeeds
// with nothing done, and -1 comes back when the staging buffer cannot be allocated.
int sram_block(int code, i32 first, u32* words, i32 count) {
  if (count <= 0) return 1;
  bool reading = code == kSramBlockRead || code == kSramPairRead || code == kSramThreeWay;
  // The three-way read fills the three copies of one word, whatever the count says.
  const size_t moved = code == kSramThreeWay ? 3 : static_cast<size_t>(count);
  u32* buffer = words;
  u32* staged = nullptr;
  if (!guest::is_guest_pointer(words)) {
    staged = static_cast<u32*>(guest::heap_alloc(sizeof(u32) * moved));
    if (!staged) return -1;
    if (!reading) std::memcpy(staged, words, sizeof(u32) * moved);
    buffer = staged;
  }
  platform::SramBlock block{first, guest::to_guest(buffer), count};
  int result = gos::gos_control(gos::DEV_SRAM, code, reinterpret_cast<intptr_t>(&block), 0);
  if (staged) {
    if (reading) std::memcpy(words, staged, sizeof(u32) * moved);
    guest::heap_free(staged);
  }
  return result;
}

bool sram_failed() { return gos::gos_control(gos::DEV_SRAM, kSramStatus, 0, 0) == -1; }

u32 rtc_seconds() {
  i32 t = 0;
  gos::gos_control(gos::DEV_RTC, 0, reinterpret_cast<intptr_t>(&t), 0);
  return static_cast<u32>(t);
}

// ---- Critical region ---------------------------------------------------------------------------

void acc_create_critical_region() {
  g_state.depth = 0;
  int sem = gos::gos_mcreate(0);
  if (sem == -1) control_panic(kModule, 492, "Unable to create critical region semaphore.");
  g_state.region_sem = sem;
}

int acc_enter_critical_region() {
  int sem = g_state.region_sem.load();
  if (sem == -1 || gos::gos_wait(sem) != 1) return -1;
  gos::gos_pid self = gos::gos_getpid();
  int priority = self != -1 ? gos::gos_getprio(self) : gos::kPriorityNormal;
  // Only the first level saves the priority: at a nested entry the task already runs raised, and
  // saving that value would lose the one to restore.
  if (g_state.depth.load() == 0) {
    g_state.saved_priority = priority;
    g_state.holder = std::this_thread::get_id();
  }
  ++g_state.depth;
  if (self != -1 && priority < gos::kPriorityTimeCritical) gos::gos_chprio(self, gos::kPriorityTimeCritical);
  return 1;
}

int acc_exit_critical_region() {
  if (g_state.depth.load() <= 0 || g_state.holder.load() != std::this_thread::get_id()) return -1;
  // An old depth of 1 marks the outermost exit. The holder is cleared and the priority restored
  // before the signal, since the next task to get the mutex overwrites both fields.
  if (g_state.depth-- == 1) {
    g_state.holder = std::thread::id{};
    gos::gos_pid self = gos::gos_getpid();
    if (self != -1) gos::gos_chprio(self, g_state.saved_priority);
  }
  gos::gos_signal(g_state.region_sem.load());
  return 1;
}

int acc_critical_region_depth() { return g_state.depth.load(); }

void acc_assert_critical_region() {
  if (g_state.depth.load() == 0) control_panic(kModule, 326, "critical region has NOT been entered");
}

// ---- Self audit --------------------------------------------------------------------------------

int acc_self_audit() {
  if (acc_check_layout_signature() != 1) {
    msg_send(msg_get_mmc_port(), STATIC_METER_MTYPE, kThreeWayMemoryError, 0);
    return -1;
  }
  // The sum below relies on this order: index 0 is the balance, 1 to 3 add to it and 4 to 7 take
  // from it. With 500 cash in, 2000 money in, 300 wins, 100 cash out, 700 turnover and zeros
  // elsewhere, the credit must be 2000.
  static constexpr i32 kMeters[8] = {M_CREDIT, M_CASH_IN, M_MONEY_IN, M_TOTAL_WINS,
                                     M_CASH_OUT, M_MONEY_OUT, M_TURNOVER, M_CANCELLED_CREDITS};
  u32 v[8] = {};
  {
    // One region covers all eight reads, so a booking made under the region cannot fall between
    // them.
    CriticalRegion region;
    for (int i = 0; i < 8; ++i) acc_read_meter(kMeters[i], &v[i]);
  }
  // Unsigned and wrapping, as the meters themselves wrap.
  u32 expected = v[1] + v[2] + v[3] - v[4] - v[5] - v[6] - v[7];
  if (v[0] != expected) {
    msg_send(msg_get_mmc_port(), STATIC_METER_MTYPE, kSelfAuditError, 0);
    return -1;
  }
  return 1;
}

machine_options* acc_start_self_audit() {
  gos::gos_task_params params;
  params.stack_size = 4096;
  gos::gos_pid pid = gos::gos_create(self_audit_task, "self_audit", params);
  if (pid == -1) control_panic(kModule, 525, "Could not create self_audit task.");
  g_state.audit_task = pid;
  platform::sys_crc_init();
  opt_check_driver_masks();
  machine_options* options = acc_working_options();
  // Drivers are installed only from options that could be read; the load that follows runs either
  // way.
  if (acc_read_machine_options(options) == 1) opt_install_device_drivers(options);
  acc_load_machine_options(options, 1);
  // Resumed only now, so that the first audit does not run before the options are loaded.
  if (pid != -1) gos::gos_resume(pid);
  {
    CriticalRegion region;
    u32 volume = 0;
    acc_read_meter(M_SOUND_VOLUME, &volume);
    ovx::_setsoundvolume(i32(volume));
  }
  rng_start();
  return options;
}

void acc_resume_self_audit() {
  gos::gos_pid pid = g_state.audit_task.load();
  if (pid != -1) gos::gos_resume(pid);
}

void acc_clear_memory() {
  {
    CriticalRegion region;
    rng_record seeds{};
    // Read before the clear wipes the meters: rng_seed mixes new values into these, so the new
    // state still depends on the old one.
    acc_read_meter(M_RNG_SEED, &seeds.seed);
    acc_read_meter(M_RNG_P, &seeds.p);
    acc_read_meter(M_RNG_Q, &seeds.q);
    gos::gos_control(gos::DEV_SRAM, kSramClear, 0, 0);
    acc_write_layout_signature();
    if (!new_game_interface()) acc_clear_game_logs();
    for (const log_descriptor* log : {&kErrorLogDescriptor, &kJackpotLogDescriptor, &kAcceptedTicketLogDescriptor,
                                      &kRejectedTicketLogDescriptor}) {
      acc_clear_log(log);
    }
    platform::sys_clear_panic_log();
    platform::sys_clear_error_log();
    rng_seed(&seeds);
    acc_write_meter(M_RNG_SEED, seeds.seed);
    acc_write_meter(M_RNG_P, seeds.p);
    acc_write_meter(M_RNG_Q, seeds.q);
  }
  // The game is told after the block above has ended, so its handler does not run under that
  // region.
  if (new_game_interface()) game_call(GameFn::on_machine_event, 9, 0);
  acc_resume_self_audit();
}

base::RunRecord acc_tasks_run_record() { return base::run_record<g_state>("control: critical region and audit"); }

}  // namespace control
