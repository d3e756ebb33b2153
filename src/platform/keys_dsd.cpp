/*
 * Runs two polling device drivers, one for keys and switches and one for doors. Each init creates
 * a semaphore and starts a task, which reads its inputs through its own device's control calls,
 * compares them with the previous reading and calls the installed table for the bits that changed.
 * The control functions swap those tables, reset what the tasks remember and serve the raw reads.
 * The semaphores keep a reset from landing in the middle of a comparison; player key and door
 * callbacks run with them held.
 */
#include "platform/keys_dsd.h"

#include <atomic>
#include <string>

#include "base/guest_memory.h"
#include "platform/board.h"
#include "base/run_record.h"
#include "platform/frontend_services.h"

namespace platform {
namespace {

void nothing(int) {}

// Every entry is callable, so the key task needs no null check before a table is installed.
constexpr keys_callbacks kDefaultKeys = {nothing, nothing, nothing, nothing};
constexpr dsd_handlers make_default_dsd() {
  dsd_handlers h{};
  for (auto& e : h.entry) e = nothing;
  return h;
}
// Its address also serves as a mark: dsd_pass compares against it to tell that no handlers are
// installed.
constexpr dsd_handlers kDefaultDsd = make_default_dsd();

// Creating and resuming are separate steps, each with its own panic line and text; a result of -1
// from either gives false.
bool start_task(std::function<void()> body, const char* name, const char* module, int create_line,
                const char* create_text, int resume_line, const char* resume_text) {
  gos::gos_task_params params;
  params.stack_size = 4096;
  gos::gos_pid pid = gos::gos_create(std::move(body), name, params);
  if (pid == -1) {
    gos::gos_module_panic(module, create_line, create_text);
    return false;
  }
  if (gos::gos_resume(pid) == -1) {
    gos::gos_module_panic(module, resume_line, resume_text);
    return false;
  }
  return true;
}

// RAII hold of a GOS semaphore (no-op for -1).
class SemHold {
 public:
  explicit SemHold(int id) : id_(id) {
    if (id_ != -1) gos::gos_wait(id_);
  }
  ~SemHold() {
    if (id_ != -1) gos::gos_signal(id_);
  }
  SemHold(const SemHold&) = delete;
  SemHold& operator=(const SemHold&) = delete;

 private:
  int id_;
};

// ---- Keys --------------------------------------------------------------------------------------

constexpr const char* kKeysModule = "system/DRV/keys";
struct KeyState {
  std::atomic<const keys_callbacks*> keys{&kDefaultKeys};
  std::atomic<int> key_sem{-1};
  // The 16 key bits as last reported, key 0 in bit 15.
  std::atomic<u32> last_keys{0};
  std::atomic<bool> key_polling{true};
};

struct DsdState {
  std::atomic<const dsd_handlers*> dsd{&kDefaultDsd};
  std::atomic<int> dsd_sem{-1};
  // Broken bits in the second byte, door bits in the lowest.
  std::atomic<int> state{0};
  // These five under dsd_sem:
  u8 prev_door = 0;
  // Kept apart from prev_door so that both can be 0, which makes a closed bit count as a change
  // too.
  u8 prev_not_door = 0;
  u8 prev_broken = 0;
  u8 prev_good = 0;
  // Door bits handed in by control code 4, merged into one pass and then dropped.
  u8 pending = 0;
  std::atomic<int> first_door{0};
  std::atomic<bool> handlers_installed{false};
};

// Both drivers' state in one record.
struct State {
  KeyState keys;
  DsdState doors;
};
State g_state;

// Both remembered readings start at 0, so whatever is already on at the start is reported as a
// press or a switch-on.
void key_task() {
  g_state.keys.last_keys = 0;
  u32 last_switches = 0;
  g_state.keys.key_polling = true;
  for (;;) {
    // Pausing stops only the player keys; the switches below are still polled. last_keys is kept
    // meanwhile, so a key whose level differs after the pause is reported then, while one pressed
    // and released during it is not.
    if (g_state.keys.key_polling) {
      u32 keys = static_cast<u32>(gos::gos_control(gos::DEV_KEYS, 5, 0, 0)) & 0xFFFF;
      frontend::iom_count_key_scan();  // after the read: the deck lets a press go by this count
      SemHold hold(g_state.keys.key_sem);
      u32 last = g_state.keys.last_keys;
      if (keys != last) {
        const keys_callbacks* cb = g_state.keys.keys.load();
        for (int n = 0; n < kPlayerKeys; ++n) {
          // Key 0 is the top bit: a change from 0x8000 to 0x4000 gives key_up(0), then
          // key_down(1).
          u32 mask = 0x8000u >> n;
          if (!((keys ^ last) & mask)) continue;
          if (keys & mask) cb->key_down(n);
          else cb->key_up(n);
        }
        // Stored after the callbacks, so during them keys_reported still gives the previous keys.
        g_state.keys.last_keys = keys;
      }
    }
    u32 switches = static_cast<u32>(gos::gos_control(gos::DEV_KEYS, 4, 0, 0));
    if (switches != last_switches) {
      const keys_callbacks* cb = g_state.keys.keys.load();
      for (int n = 0; n < kKeySwitches; ++n) {
        // Switches count from the lowest bit, the reverse of the player keys.
        u32 mask = 1u << n;
        if (!((switches ^ last_switches) & mask)) continue;
        if (switches & mask) cb->switch_on(n);
        else cb->switch_off(n);
      }
      last_switches = switches;
    }
    gos::gos_sleepms(pcw_key_poll_period());
  }
}

// ---- Door security device ----------------------------------------------------------------------

constexpr const char* kDsdModule = "system/DRV/dsd";

// One pass drives the security output on and then off, reading the input after each half. The
// semaphore is taken only after both waits, so a reset by control code 4 is not held up by them.
void dsd_pass() {
  gos::gos_control(gos::DEV_DSD, 100, 0, 0);
  gos::gos_sleepms(kDsdPassHalfMs);
  u8 r1 = static_cast<u8>(gos::gos_control(gos::DEV_DSD, 102, 0, 0));
  gos::gos_control(gos::DEV_DSD, 101, 0, 0);
  gos::gos_sleepms(kDsdPassHalfMs);
  u8 r2 = static_cast<u8>(gos::gos_control(gos::DEV_DSD, 102, 0, 0));
  // A bit is good only if it follows the output, 1 while on and 0 while off. With r1 = 0x03 and r2
  // = 0x01, good is 0x02 and broken 0xFD: bit 0 stayed high and the rest never rose.
  u8 good = r1 & u8(~r2);
  u8 broken = u8(~good);
  u8 door = static_cast<u8>(gos::gos_control(gos::DEV_DSD, 103, 0, 0));

  SemHold hold(g_state.doors.dsd_sem);
  door |= g_state.doors.pending;
  g_state.doors.pending = 0;
  g_state.doors.state = (broken << 8) | door;
  // After forget_edges every bit counts as an edge: door = 0x01 gives rise 0x01 and fall 0xFE. On
  // the next pass with the same input both are 0.
  u8 rise = door & u8(~g_state.doors.prev_door);
  u8 fall = u8(~door) & u8(~g_state.doors.prev_not_door);
  u8 broke = broken & u8(~g_state.doors.prev_broken);
  u8 restored = good & u8(~g_state.doors.prev_good);
  const dsd_handlers* h = g_state.doors.dsd.load();
  // With no handlers installed the rise of bit 0 would go unheard, so it is kept until control
  // code 7 collects it.
  if (h == &kDefaultDsd && (rise & 1)) g_state.doors.first_door = 1;
  if (rise | fall | broke | restored) {
    // The table holds four groups of eight entries: 0 to 7 rise, 8 to 15 broken, 16 to 23 fall, 24
    // to 31 restored. It is loaded anew for each call, so a table installed during the pass serves
    // the remaining bits.
    for (int i = 0; i < 8; ++i) {
      u8 bit = u8(1u << i);
      if (rise & bit) g_state.doors.dsd.load()->entry[i](g_state.doors.state);
      if (fall & bit) g_state.doors.dsd.load()->entry[16 + i](g_state.doors.state);
      if (broke & bit) g_state.doors.dsd.load()->entry[8 + i](g_state.doors.state);
      if (restored & bit) g_state.doors.dsd.load()->entry[24 + i](g_state.doors.state);
    }
  }
  g_state.doors.prev_door = door;
  g_state.doors.prev_not_door = u8(~door);
  g_state.doors.prev_broken = broken;
  g_state.doors.prev_good = good;
}

// The state word and the previous bytes at 0: the next pass reports the whole state as edges.
void forget_edges() {
  g_state.doors.state = 0;
  g_state.doors.prev_door = g_state.doors.prev_not_door = g_state.doors.prev_broken = g_state.doors.prev_good = 0;
}

void dsd_task() {
  g_state.doors.first_door = 0;
  for (;;) dsd_pass();
}

}  // namespace

int keys_init(gos::gos_device*, intptr_t, intptr_t, intptr_t) {
  g_state.keys.keys = &kDefaultKeys;
  int sem = gos::gos_screate(1);
  if (sem == -1) gos::gos_module_panic(kKeysModule, 245, "Could not create player_key_sem.");
  // Set before the task starts, because SemHold takes nothing while the id is -1.
  g_state.keys.key_sem = sem;
  start_task(key_task, "key_task", kKeysModule, 248, "Could not create key_task.", 250, "Could not resume key_task.");
  return 1;
}

int keys_control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t) {
  switch (code) {
    case 0: {
      const keys_callbacks* table = guest::native_table_arg<keys_callbacks>(a);
      if (!table) return -1;
      // The pointer itself is kept, so the table must outlive its use.
      g_state.keys.keys = table;
      return 1;
    }
    case 1: {
      // Clearing bits makes a key that is still held report key_down again at the next scan.
      // Without the semaphore, a scan in progress could write the old bits back.
      SemHold hold(g_state.keys.key_sem);
      g_state.keys.last_keys = g_state.keys.last_keys & ~static_cast<u32>(a);
      return 1;
    }
    case 2:
      g_state.keys.key_polling = false;
      return 1;
    case 3:
      g_state.keys.key_polling = true;
      return 1;
    case 4:
      return static_cast<int>(sys_read_key_switches());
    case 5:
      return static_cast<int>(sys_read_player_keys());
    default:
      return 1;
  }
}

u32 keys_reported() { return g_state.keys.last_keys.load(); }

int dsd_init(gos::gos_device*, intptr_t, intptr_t, intptr_t) {
  // A new start sees the whole door state as fresh edges, whatever an earlier run's last pass saw;
  // no task of an earlier run is left to share these with.
  forget_edges();
  g_state.doors.pending = 0;
  g_state.doors.first_door = 0;
  g_state.doors.handlers_installed = false;
  g_state.doors.dsd = &kDefaultDsd;
  int sem = gos::gos_screate(1);
  if (sem == -1) gos::gos_module_panic(kDsdModule, 262, "Could not create dsd_sem.");
  g_state.doors.dsd_sem = sem;
  start_task(dsd_task, "dsd", kDsdModule, 266, "Could not create dsd task.", 268, "Could not resume dsd task.");
  return 1;
}

int dsd_control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t) {
  switch (code) {
    case 4: {
      {
        SemHold hold(g_state.doors.dsd_sem);
        forget_edges();
        g_state.doors.pending = static_cast<u8>(a);
      }
      // Sleeps after the hold has ended, since dsd_pass needs the semaphore to report the
      // forgotten state.
      gos::gos_sleepms(kDsdResetSleepMs);
      return 1;
    }
    case 5: {
      const dsd_handlers* table = guest::native_table_arg<dsd_handlers>(a);
      if (!table) return -1;
      g_state.doors.handlers_installed = true;
      g_state.doors.dsd = table;
      return 1;
    }
    case 6:
      return g_state.doors.state;
    case 7:
      // Reading takes the remembered first opening away, so it is given out once.
      return sys_read_door_latch() | g_state.doors.first_door.exchange(0);
    case 8:
      return sys_clear_door_latch();
    case 9:
      return sys_set_door_mode(1);
    case 100:
      return sys_set_security_output(1);
    case 101:
      return sys_set_security_output(0);
    case 102:
      return static_cast<int>(sys_read_security_input());
    case 103:
      return static_cast<int>(sys_read_door_inputs());
    default:
      return -1;
  }
}

void keys_dsd_register_drivers() {
  // Starts from the default row, so only init and control are replaced.
  gos::gos_device keys = gos::gos_default_row(gos::DEV_KEYS);
  keys.init = keys_init;
  keys.control = keys_control;
  gos::gos_register_device(keys);

  gos::gos_device dsd = gos::gos_default_row(gos::DEV_DSD);
  dsd.init = dsd_init;
  dsd.control = dsd_control;
  gos::gos_register_device(dsd);
}

base::RunRecord keys_dsd_run_record() { return base::run_record<g_state>("platform: keys and doors"); }

}  // namespace platform
