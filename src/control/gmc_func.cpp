// The game-machine-control calls: transaction brackets around the game's meter changes, meter
// access in normal play only, and input waits recorded in the game log so a replay sees them again.
#include <algorithm>
#include <atomic>

#include "base/guest_memory.h"
#include "control/control_private.h"
#include "control/game_api.h"
#include "control/run_records.h"
#include "platform/gos.h"

namespace control {
namespace {

constexpr const char* kModule = "Control/ACC/gmc_func";
constexpr i32 kKeyRecordCode = 2, kKeyRecordWords = 4;
constexpr int kPauseStepMs = 100;

// Where the game log stands relative to its last record of code 3. In normal play writing that
// record gives Appended or Overwritten, and the end of the transaction turns either into Closed.
// In recovery, reading the record gives Closed directly.
enum LogState : i32 { kLogFresh = 0, kLogClosed = 1, kLogAppended = 2, kLogOverwritten = 3 };

struct State {
  std::atomic<i32> log_state{kLogFresh};
  std::atomic<u32> replay_counter{0};
  std::atomic<int> recovery_to_normal{0};
  std::atomic<int> last_selection{0};
  std::atomic<gos::gos_pid> delay_task{-1};
};
State g_state;

// kReplay is left out on purpose of the counting: in that mode transactions are not counted and
// the switch to normal play does not happen.
bool replaying(u32 mode) { return mode == kRecovery || mode == kRecoveryComplete; }

bool replay_possible(u32 mode) {
  return !sram_failed() && (mode != kRecovery || g_state.last_selection.load() != 0);
}

// Ends a recovery once the last recorded transaction has been replayed. The mode changes to normal
// play before the credit and the message lines are refreshed. With active lockups the game gets a
// stop message in place of its own recovery call.
void catch_up(u32 credit) {
  set_autoplay_active(0);
  set_autoplay_old_key(-1);
  game_call(GameFn::set_game_mode, kNormalPlay);
  g_state.recovery_to_normal = 1;
  game_call(GameFn::update_crp_evp_credit, credit);
  u32 base = acc_get_base_credit_value();
  // The panel shows whole base credits: 250 at a base of 100 shows 2. A base of 0 shows 0 and
  // avoids the division.
  game_call(GameFn::write_panel_meter_mes, 0, base ? credit / base : 0);
  message_line_handler(7, nullptr, 0, 0, nullptr, 0);
  if (flt_count_active() > 0) msg_send(msg_get_mmc_port(), GAME_STOPPED_MTYPE, 0, 0);
  else game_call(GameFn::Market_recov_to_norm);
}

// ---- Delays ----

void start_delay(i32 ms, bool pausable) {
  gos::gos_task_params params;
  params.stack_size = 4096;
  gos::gos_pid pid = gos::gos_create(
      [ms, pausable] {
        i32 left = std::max(ms, 0);
        if (pausable) {
          // Time counts only while help_scr_control(0) answers -1. For 250 ms the loop takes two
          // steps of 100 and the sleep below takes the last 50, which no longer pauses.
          while (left > kPauseStepMs) {
            gos::gos_sleepms(kPauseStepMs);
            if (help_scr_control(0) == -1) left -= kPauseStepMs;
          }
        }
        gos::gos_sleepms(left);
        // The tick carries this task's id, by which wait_for tells it from the tick of an earlier
        // delay.
        msg_send(msg_get_gam_port(), TICK_MTYPE, gos::gos_getpid(), 0);
        // The task suspends itself and leaves its end to stop_delay, which kills it by id.
        gos::gos_suspend(gos::gos_getpid());
      },
      "gmc_delay", params);
  if (pid == -1) {
    control_panic(kModule, pausable ? 2143 : 2137,
                  pausable ? "Could not create gmc_1ms_delay_process task."
                           : "Could not create gmc_1ms_delay_process_no_pause task.");
    return;
  }
  g_state.delay_task = pid;
  if (gos::gos_resume(pid) == -1) control_panic(kModule, 2147, "ERROR: Could not resume timer process for GMC!");
}

void stop_delay() {
  // The exchange takes the id out in one step, so a second call finds -1 and kills nothing.
  gos::gos_pid pid = g_state.delay_task.exchange(-1);
  if (pid != -1) gos::gos_kill(pid);
}

// Logs an input in a transaction of its own. wait_for reads it back inside the same bracket, so
// recording and recovery count the same number of transactions. Word 0 stays 0; the message is in
// words 1 to 3.
void record_input(const msg_record& m) {
  u32 record[kKeyRecordWords] = {0, static_cast<u32>(m.mtype), static_cast<u32>(m.var1), static_cast<u32>(m.var2)};
  gmc_enter_critical_region();
  gmc_read_write_log(kKeyRecordCode, record, kKeyRecordWords);
  gmc_exit_critical_region();
}

// What ends a wait; a null table or a delay of 0 switches that source off. The two counts are the
// last index, not the size: a count of 3 means entries 0 to 3.
struct WaitFor {
  const gmc_key_entry* keys = nullptr;  // enabled keys, or null
  bool any_key = false;                 // every key 0..32, always recorded
  gmc_hotspot_entry* hotspots = nullptr;
  i32 hotspot_count = 0;
  gmc_message_entry* messages = nullptr;
  i32 message_count = 0;
  i32 delay_ms = 0;
};

bool matches(i32 want, i32 got) { return want == -1 || want == got; }

// Waits for the first wanted input and copies it to `out`. The result is null, with `out`
// untouched, when the receive fails or the game is stopped.
msg_record* wait_for(const WaitFor& wanted, msg_record* out) {
  u32 mode = gmc_game_mode();
  // While replaying, the answer comes from the log at once: the port is not read and no delay
  // runs. Leaving the bracket may itself end the recovery through catch_up.
  if (mode == kRecovery || mode == kReplay || mode == kRecoveryComplete) {
    u32 record[kKeyRecordWords] = {};
    gmc_enter_critical_region();
    gmc_read_write_log(kKeyRecordCode, record, kKeyRecordWords);
    gmc_exit_critical_region();
    *out = {static_cast<i32>(record[1]), static_cast<i32>(record[2]), static_cast<i32>(record[3])};
    return out;
  }
  if (wanted.delay_ms > 0) start_delay(wanted.delay_ms, true);
  msg_record* result = nullptr;
  for (;;) {
    msg_record m{};
    if (msg_recv(msg_get_gam_port(), &m) != 1) break;
    if (m.mtype == GAME_STOPPED_MTYPE) break;
    bool take = false, record = false;
    if (m.mtype == PLAYER_KEY_MTYPE && m.var2 == 1) {
      // Numbers below kGameKeys are keys and those from there up are hotspots, so a free hotspot
      // entry (-1) cannot match here.
      if (m.var1 >= 0 && m.var1 < kGameKeys) {
        if (wanted.any_key) take = record = true;
        else if (wanted.keys && wanted.keys[m.var1].enabled) take = true, record = wanted.keys[m.var1].log_flag == 1;
      } else if (m.var1 >= kGameKeys && wanted.hotspots) {
        // The search stops at the first match, so with duplicate entries the first one's log flag
        // decides.
        for (i32 i = 0; i <= wanted.hotspot_count && !take; ++i) {
          if (wanted.hotspots[i].hotspot == m.var1) take = true, record = wanted.hotspots[i].log_flag == 1;
        }
      }
    }
    if (!take && wanted.messages) {
      for (i32 i = 0; i <= wanted.message_count && !take; ++i) {
        const gmc_message_entry& e = wanted.messages[i];
        // A type of -1 marks a free entry and must be skipped, although -1 in var1 or var2 accepts
        // any value.
        if (e.mtype != -1 && e.mtype == m.mtype && matches(e.var1, m.var1) && matches(e.var2, m.var2)) {
          take = true;
          record = e.log_flag == 1;
        }
      }
    }
    // The end of the delay is recorded too, so a replay gets the tick in the same place without
    // waiting.
    if (!take && m.mtype == TICK_MTYPE && wanted.delay_ms > 0 && m.var1 == g_state.delay_task.load()) take = record = true;
    // A message that nothing here wants is dropped, not kept for a later wait.
    if (!take) continue;
    if (record) record_input(m);
    *out = m;
    result = out;
    break;
  }
  // A key may have ended the wait early, so the delay task may still be running.
  if (wanted.delay_ms > 0) stop_delay();
  return result;
}

template <class T>
T* guest_array(u32 address, i32 count) {
  // The arrays are reached by last index: a count of 3 maps four entries. A negative count maps
  // none, matching the loops, which then do not run.
  if (count < 0) count = -1;
  return guest::host_as<T>(address, static_cast<u32>(count + 1));
}

const gmc_key_entry* key_table_of(u32 keys_record) {
  // The second word of the game's record is the guest address of its key table.
  const u32* record = guest::host_as<u32>(keys_record, 2);
  return guest::host_as<gmc_key_entry>(record[1], kGameKeys);
}

}  // namespace

// Only the low 16 bits count as the mode. A game without the function is taken to be in normal
// play.
u32 gmc_game_mode() { return game_call_or(kNormalPlay, GameFn::get_game_mode) & 0xFFFFu; }

int gmc_initialise_game_meters() {
  u32 mode = gmc_game_mode();
  // The transaction meters restart in normal play only. In recovery M_TRANSACTIONS must survive,
  // because it is the count the replay has to reach.
  if (mode == kNormalPlay) {
    CriticalRegion region;
    acc_write_meter(M_TRANSACTIONS, 0);
    acc_write_meter(M_TRANSACTIONS_SINCE_OVERWRITE, 0);
    if (!new_game_interface()) acc_game_log_game_starting();
  } else if (replaying(mode)) {
    g_state.replay_counter = 0;
  }
  g_state.recovery_to_normal = 0;
  g_state.log_state = kLogFresh;
  return 1;
}

int gmc_initialise_game_log(u32* out, u32* mode) {
  if (*mode == kRecovery) {
    int r;
    {
      CriticalRegion region;
      r = acc_read_game_log_into(2, 0, nullptr, 0);
    }
    g_state.last_selection = r;
    // With 0 there is nothing to replay and the caller goes on in normal play; 1 becomes
    // kRecoveryComplete, and other answers leave the mode at recovery.
    if (r == 0) {
      *out = 0;
      *mode = kNormalPlay;
    } else if (r == 1) {
      *mode = kRecoveryComplete;
    }
  }
  return g_state.last_selection;
}

// One call serves both directions: normal play writes `data` to the log, the replay modes fill it
// from the log. The game can therefore run the same code in both. `data` keeps its contents when
// recovery has nothing to read.
u32* gmc_read_write_log(i32 code, u32* data, i32 length) {
  u32 mode = gmc_game_mode();
  CriticalRegion region;
  if (mode == kNormalPlay) {
    int r = acc_write_game_log(code, data, length);
    if (code == 3) g_state.log_state = r == 2 ? kLogOverwritten : kLogAppended;
  } else if (mode == kRecovery) {
    if (replay_possible(mode)) {
      if (code == 3) g_state.log_state = kLogClosed;
      acc_read_game_log_into(0, 0, data, length);
    }
  } else if (mode == kReplay || mode == kRecoveryComplete) {
    acc_read_game_log_into(0, 0, data, length);
  }
  return data;
}

// Opens a transaction; gmc_exit_critical_region must close it. Normal play counts it in the meter,
// a replay in replay_counter. The result is -1, with nothing counted, when the region is not
// entered.
int gmc_enter_critical_region() {
  if (acc_enter_critical_region() != 1) return -1;
  u32 mode = gmc_game_mode();
  if (mode == kNormalPlay) {
    acc_increment_meter(M_TRANSACTIONS, 1);
    // Counted only after a code 3 record has been closed, so the meter holds the transactions
    // since that record.
    if (g_state.log_state == kLogClosed) acc_increment_meter(M_TRANSACTIONS_SINCE_OVERWRITE, 1);
  } else if (replaying(mode) && replay_possible(mode)) {
    ++g_state.replay_counter;
  }
  return 1;
}

int gmc_exit_critical_region() {
  u32 all = 0, since = 0;
  acc_read_meter(M_TRANSACTIONS, &all);
  acc_read_meter(M_TRANSACTIONS_SINCE_OVERWRITE, &since);
  u32 mode = gmc_game_mode();
  if (mode == kNormalPlay) {
    i32 state = g_state.log_state;
    // The transactions since the last code 3 record leave the total when the log was overwritten:
    // with 12 in all and 5 since, 7 remain. The second meter then restarts from 0.
    if (state == kLogOverwritten) acc_write_meter(M_TRANSACTIONS, all - since);
    if (state == kLogAppended || state == kLogOverwritten) {
      acc_write_meter(M_TRANSACTIONS_SINCE_OVERWRITE, 0);
      g_state.log_state = kLogClosed;
    }
    if (!new_game_interface()) acc_game_log_transaction_closing();
    return acc_exit_critical_region();
  }
  if (replaying(mode)) {
    u32 credit = 0;
    acc_read_meter(M_CREDIT, &credit);
    // The credit is read inside the region, but the region is left before catch_up calls into the
    // game and sends messages.
    int r = acc_exit_critical_region();
    // Equality marks the last recorded transaction: with 7 in the meter, the exit of the seventh
    // replayed bracket switches to normal play.
    if (g_state.replay_counter.load() == all) catch_up(credit);
    return r;
  }
  return acc_exit_critical_region();
}

int gmc_at_end_of_game() {
  // An empty bracket still counts as a transaction, and its exit can be the one that ends a
  // recovery.
  gmc_enter_critical_region();
  return gmc_exit_critical_region();
}

u32 gmc_read_meter(i32 meter, u32* out) {
  // Outside normal play the meter is not read, and the caller gets back the value it already had
  // in `out`.
  if (gmc_game_mode() == kNormalPlay) acc_read_meter(meter, out);
  return *out;
}

int gmc_write_meter(i32 meter, u32 value) {
  // A replay runs the game's code again, so changing meters then would count the same amounts
  // twice. The skipped change still reports 1, and the two functions below do the same.
  return gmc_game_mode() == kNormalPlay ? acc_write_meter(meter, value) : 1;
}

int gmc_increment_meter(i32 meter, u32 amount) {
  return gmc_game_mode() == kNormalPlay ? acc_increment_meter(meter, amount) : 1;
}

int gmc_decrement_meter(i32 meter, u32 amount) {
  return gmc_game_mode() == kNormalPlay ? acc_decrement_meter(meter, amount) : 1;
}

int gmc_get_recovery_to_normal() { return g_state.recovery_to_normal; }

void gmc_reset_player_keys(gmc_key_entry* table) {
  set_autoplay_active(0);
  for (int k = 0; k < kGameKeys; ++k) table[k] = {0, 0};
}

void gmc_assign_key(gmc_key_entry* table, i32 key, i32 log_flag) {
  // A key outside the table is ignored without a report.
  if (key >= 0 && key < kGameKeys) table[key] = {1, log_flag};
}

msg_record* gmc_get_next_key(msg_record* message) {
  WaitFor wanted;
  wanted.any_key = true;
  return wait_for(wanted, message);
}

msg_record* gmc_get_next_specific_key(const u32* keys, msg_record* message) {
  WaitFor wanted;
  wanted.keys = guest::host_as<gmc_key_entry>(keys[1], kGameKeys);
  return wait_for(wanted, message);
}

// Unlike wait_for, this waits in real time in each mode, does not pause and records nothing. Keys
// and other messages that arrive meanwhile are dropped. `message` is returned even when nothing
// was stored in it.
msg_record* gmc_1ms_delay(msg_record* message, i32 ms) {
  start_delay(ms, false);
  for (;;) {
    msg_record m{};
    if (msg_recv(msg_get_gam_port(), &m) != 1) break;
    if (m.mtype == GAME_STOPPED_MTYPE || m.mtype == TICK_MTYPE) {
      *message = m;
      break;
    }
  }
  stop_delay();
  return message;
}

int gmc_assign_hotspot_to_array(gmc_hotspot_entry* array, i32 count, i32 hotspot, i32 log_flag) {
  // Takes the first entry marked free by -1. `count` is the last index, so a full table is
  // reported only after entry `count` has been tried.
  for (i32 i = 0; i <= count; ++i) {
    if (array[i].hotspot == -1) {
      array[i] = {hotspot, log_flag};
      return 1;
    }
  }
  control_panic(kModule, 1028, "GMC: gmc_assign_hotspot_to_array - out of bounds number of hotspots!");
  return -1;
}

int gmc_assign_any_message_to_array(gmc_message_entry* array, const msg_record* message, i32 count, i32 log_flag) {
  for (i32 i = 0; i <= count; ++i) {
    if (array[i].mtype == -1) {
      array[i] = {message->mtype, message->var1, message->var2, log_flag};
      return 1;
    }
  }
  control_panic(kModule, 1112, "GMC: gmc_assign_any_message_to_array - out of bounds number of messages!");
  return -1;
}

// The meaning of the words in `a` depends on `op`, and pointers among them are guest addresses.
// The waiting operations (4 to 9) return the message's guest address, or 0 when the wait ended
// without an input.
u32 gmc_key_hotspot_wrapper(i32 op, const u32* a) {
  auto to_u32 = [](msg_record* m) { return m ? guest::to_guest(m) : 0u; };
  WaitFor wanted;
  switch (op) {
    case 0:
      return static_cast<u32>(gmc_assign_hotspot_to_array(guest_array<gmc_hotspot_entry>(a[0], static_cast<i32>(a[1])),
                                                          static_cast<i32>(a[1]), static_cast<i32>(a[2]),
                                                          static_cast<i32>(a[3])));
    case 1: {
      i32 count = static_cast<i32>(a[1]);
      if (count <= 0) return 1;
      auto* array = guest::host_as<gmc_hotspot_entry>(a[0], static_cast<u32>(count));
      for (i32 i = 0; i < count; ++i) array[i] = {-1, 0};
      return 1;
    }
    case 2: {
      i32 count = static_cast<i32>(a[1]);
      if (count <= 0) return 1;
      auto* array = guest::host_as<gmc_message_entry>(a[0], static_cast<u32>(count));
      // The type -1 is what marks an entry free for the assign call and makes the wait skip it.
      for (i32 i = 0; i < count; ++i) array[i] = {-1, -1, -1, 0};
      return 1;
    }
    case 3:
      return static_cast<u32>(gmc_assign_any_message_to_array(
          guest_array<gmc_message_entry>(a[0], static_cast<i32>(a[2])), guest::host_as<msg_record>(a[1]),
          static_cast<i32>(a[2]), static_cast<i32>(a[3])));
    case 4:
      wanted.keys = key_table_of(a[0]);
      wanted.delay_ms = static_cast<i32>(a[2]);
      return to_u32(wait_for(wanted, guest::host_as<msg_record>(a[1])));
    case 5:
      wanted.keys = key_table_of(a[0]);
      wanted.hotspot_count = static_cast<i32>(a[3]);
      wanted.hotspots = guest_array<gmc_hotspot_entry>(a[2], wanted.hotspot_count);
      wanted.delay_ms = static_cast<i32>(a[4]);
      return to_u32(wait_for(wanted, guest::host_as<msg_record>(a[1])));
    case 6:
    case 7:
      wanted.hotspot_count = static_cast<i32>(a[2]);
      wanted.hotspots = guest_array<gmc_hotspot_entry>(a[1], wanted.hotspot_count);
      // Operation 6 has no delay word, so a[3] is read for operation 7 alone. Neither takes a key
      // table, which is why the message comes first.
      wanted.delay_ms = op == 7 ? static_cast<i32>(a[3]) : 0;
      return to_u32(wait_for(wanted, guest::host_as<msg_record>(a[0])));
    case 8:
      wanted.keys = key_table_of(a[0]);
      wanted.hotspot_count = static_cast<i32>(a[3]);
      wanted.hotspots = guest_array<gmc_hotspot_entry>(a[2], wanted.hotspot_count);
      return to_u32(wait_for(wanted, guest::host_as<msg_record>(a[1])));
    case 9:
      // No key table is set, so a key press ends this wait only if an entry of the message table
      // matches it.
      wanted.message_count = static_cast<i32>(a[2]);
      wanted.messages = guest_array<gmc_message_entry>(a[1], wanted.message_count);
      wanted.delay_ms = static_cast<i32>(a[3]);
      return to_u32(wait_for(wanted, guest::host_as<msg_record>(a[0])));
    default:
      control_panic(kModule, 862, "Unknown gmc_key_hotspot_wrapper function.");
      return 0;
  }
}

base::RunRecord gmc_run_record() { return base::run_record<g_state>("control: game meters"); }

}  // namespace control
