/*
 * Reaches a PCI board through a replaceable port driver, runs periodic callbacks on their own
 * threads, and passes cabinet inputs, outputs and lamps to the front end. Board access takes
 * port_mutex and fails or does nothing until pcw_port_open has succeeded on the installed driver.
 * Timers live in a small table under periodic_mutex: a timer thread hands its id to
 * pcw_periodic_dispatch, which looks up the function and calls it with the lock released. The
 * arithmetic helpers at the end share no state.
 */
#include "platform/board.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/thread_name.h"
#include "platform/frontend_services.h"

namespace platform {
namespace {

struct PeriodicEntry {
  PeriodicFn function = nullptr;
  int id = 0;
  int timer_id = 0;
  std::atomic<int> count{0};
  std::thread thread;
  // Shared with the thread, which can still read its own flag after this entry has been given to a
  // newer timer.
  std::shared_ptr<std::atomic<bool>> stop;
};

struct State {
  std::mutex port_mutex;
  std::unique_ptr<PortDriver> driver;  // the installed driver (null: none on this host)
  bool port_open = false;
  std::mutex periodic_mutex;
  PeriodicEntry periodic[kPeriodicEntries];
  // Starts at 1 because timer_id 0 marks an empty entry.
  std::atomic<int> next_timer_id{1};
  std::atomic<u32> door_code{0};
};
// Running timers must be stopped before static destruction: destroying a joinable std::thread
// terminates the program.
State g_state;

// ---- Port driver -------------------------------------------------------------------------------

// Deck places used by the platform.
constexpr int kKeysGroup = 4, kKeysLowByte = 2, kKeysHighByte = 1;
constexpr int kDoorGroup = 6, kDoorByte = 0, kLoopByte = 1, kSwitchByte = 2;
constexpr int kLoopLampByte = 0, kLoopLampBit = 7;
constexpr u32 kSecurityInputBit = 0x10;

// Keeps an access inside one aligned 32-bit register, as the data port window is four bytes wide.
bool valid_width(u32 reg, int width) {
  if (width == 1) return true;
  if (width == 2) return (reg & 1) == 0;
  if (width == 4) return (reg & 3) == 0;
  return false;
}

// Returns the value read before any write, so a write yields the old contents. The result -1 means
// failure, but a 4-byte register holding all ones reads the same.
i32 pci_access(u32 device_address, u32 reg, int width, const u32* new_value) {
  std::lock_guard lock(g_state.port_mutex);
  if (!g_state.port_open || !g_state.driver || !valid_width(reg, width)) return -1;
  // Bit 31 enables the configuration cycle. Device address 0x800 with reg 0x3D selects 0x8000083C
  // here, and the byte is then read at data port 0xCFD.
  g_state.driver->out(kPciAddressPort, 0x80000000u | (device_address & 0xFFFF00u) | (reg & 0xFCu), 4);
  u16 data_port = static_cast<u16>(kPciDataPort + (reg & 3));
  u32 value = g_state.driver->in(data_port, width);
  if (new_value) g_state.driver->out(data_port, *new_value, width);
  g_state.driver->out(kPciAddressPort, 0, 4);
  return static_cast<i32>(value);
}

// ---- Periodic timers ---------------------------------------------------------------------------

// A timer thread ticks on absolute deadlines so the period does not drift with callback time.
void run_timer(int timer_id, std::shared_ptr<std::atomic<bool>> stop) {
  using clock = std::chrono::steady_clock;
  base::set_thread_name("board timer");
  auto next = clock::now();
  while (!stop->load()) {
    // A callback that overruns is caught up: one that starts at 17 ms and takes 40 misses the
    // deadlines at 34 and 51, and both ticks then run without sleeping.
    next += std::chrono::milliseconds(kPeriodicMs);
    std::this_thread::sleep_until(next);
    // The flag may have been set during the sleep.
    if (stop->load()) break;
    pcw_periodic_dispatch(timer_id);
  }
}

// A timer taken out of its entry: stopped and joined after the table lock is released, because
// its callback takes that lock.
struct RetiredTimer {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> stop;
};

// Call with periodic_mutex held and pass the result to finish. An empty entry gives a record that
// finish ignores. The count is left alone, so it can still be read after pcw_kill_periodic.
RetiredTimer retire(PeriodicEntry& e) {
  RetiredTimer r{std::move(e.thread), std::move(e.stop)};
  if (r.stop) r.stop->store(true);
  e.function = nullptr;
  e.id = 0;
  e.timer_id = 0;
  return r;
}

// After a join the callback is no longer running; after a detach it is still on the stack of the
// caller.
void finish(RetiredTimer& r) {
  if (!r.thread.joinable()) return;
  if (r.thread.get_id() == std::this_thread::get_id()) r.thread.detach();  // stopped from its own callback
  else r.thread.join();
}

}  // namespace

void pcw_set_port_driver(std::unique_ptr<PortDriver> driver) {
  std::lock_guard lock(g_state.port_mutex);
  g_state.driver = std::move(driver);
  // Forces a new pcw_port_open, which asks the new driver whether it is active.
  g_state.port_open = false;
}

int pcw_port_open() {
  std::lock_guard lock(g_state.port_mutex);
  if (g_state.port_open) return 0;
  if (!g_state.driver || !g_state.driver->active()) return -1;
  g_state.port_open = true;
  return 0;
}

void pcw_port_close() {
  std::lock_guard lock(g_state.port_mutex);
  g_state.port_open = false;
}

void* pcw_map_physical(u64 address, u32 size) {
  std::lock_guard lock(g_state.port_mutex);
  if (!g_state.port_open || !g_state.driver) return nullptr;
  // The driver is called with port_mutex held, here and in the other board calls, so it must not
  // call back into them: the mutex is not recursive.
  return g_state.driver->map_physical(address, size);
}

void pcw_register_written(const void* address) {
  std::lock_guard lock(g_state.port_mutex);
  if (g_state.port_open && g_state.driver) g_state.driver->register_written(address);
}

void pcw_host_waited() {
  std::lock_guard lock(g_state.port_mutex);
  if (g_state.port_open && g_state.driver) g_state.driver->host_waited();
}

i32 pcw_pci_read_config(u32 device_address, u32 reg, int width) { return pci_access(device_address, reg, width, nullptr); }

i32 pcw_pci_write_config(u32 device_address, u32 reg, int width, u32 value) {
  return pci_access(device_address, reg, width, &value);
}

// Pass -1 to start, then the last result to continue after it. Only function 0 of each device is
// read. An id of 0 matches whatever device is present.
i32 pcw_pci_find_device(i32 after, u32 id) {
  u32 bus = 0, device = 0;
  if (after != -1) {
    bus = (static_cast<u32>(after) >> 16) & 0xFF;
    device = ((static_cast<u32>(after) >> 11) & 0x1F) + 1;
    // Device 31 was the last on its bus: after 0xF800 the search goes on at bus 1, device 0.
    if (device == 32) {
      device = 0;
      ++bus;
    }
  }
  for (; bus < 256; ++bus, device = 0) {
    for (; device < 32; ++device) {
      u32 place = (bus << 16) | (device << 11);
      i32 value = pcw_pci_read_config(place, 0, 4);
      // All ones means that no device answered, or that the port is closed.
      if (value == -1) continue;
      if (id == 0 || static_cast<u32>(value) == id) return static_cast<i32>(place);
    }
  }
  return -1;
}

int pcw_set_periodic(int id, PeriodicFn function) {
  RetiredTimer old;
  int result = -1;
  {
    std::lock_guard lock(g_state.periodic_mutex);
    for (auto& e : g_state.periodic) {
      if (function) {
        // A new timer takes the first entry that is free or has this id; with none, the result
        // stays -1.
        if (e.id != id && e.function) continue;
        old = retire(e);  // the same id again: restart with the new function
        e.function = function;
        e.id = id;
        // A fresh id for each start keeps a late tick of the old thread from running the new
        // function: dispatch(1) finds nothing once the entry holds timer 2.
        e.timer_id = g_state.next_timer_id++;
        e.count = 0;
        e.stop = std::make_shared<std::atomic<bool>>(false);
        e.thread = std::thread(run_timer, e.timer_id, e.stop);
      } else {
        if (e.id == 0) continue;
        old = retire(e);
        e.count = 0;
      }
      result = 0;
      break;
    }
  }
  // Waits for a callback in progress, so it must come after the lock's scope.
  finish(old);
  return result;
}

void pcw_periodic_dispatch(int timer_id) {
  PeriodicFn functions[kPeriodicEntries] = {};
  {
    std::lock_guard lock(g_state.periodic_mutex);
    for (int i = 0; i < kPeriodicEntries; ++i) {
      PeriodicEntry& e = g_state.periodic[i];
      if (e.timer_id == timer_id && e.function) {
        functions[i] = e.function;
        ++e.count;
      }
    }
  }
  // Called from copies without the lock, so a callback may itself set or stop timers.
  for (PeriodicFn f : functions) {
    if (f) f();
  }
}

void pcw_kill_periodic() {
  RetiredTimer old[kPeriodicEntries];
  {
    std::lock_guard lock(g_state.periodic_mutex);
    // Both timers are told to stop before either is waited for.
    for (int i = 0; i < kPeriodicEntries; ++i) old[i] = retire(g_state.periodic[i]);
  }
  for (auto& r : old) finish(r);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

int pcw_periodic_count(int entry) {
  if (entry < 0 || entry >= kPeriodicEntries) return 0;
  return g_state.periodic[entry].count.load();
}

int sys_get_board_type() { return kBoardType; }

// Deck byte 2 fills bits 8 to 15 and byte 1 bits 0 to 7: 0x12 and 0x34 give 0x1234.
u32 sys_read_player_keys() {
  return (u32(frontend::iom_get_input(kKeysGroup, kKeysLowByte)) << 8) | frontend::iom_get_input(kKeysGroup, kKeysHighByte);
}

// The deck's bits are inverted, and the cast drops the ones that ~ sets above bit 7: 0xFE gives
// 0x01.
u32 sys_read_key_switches() { return u8(~frontend::iom_get_input(kDoorGroup, kSwitchByte)); }
u32 sys_read_door_inputs() { return frontend::iom_get_input(kDoorGroup, kDoorByte); }
u32 sys_read_security_input() { return (frontend::iom_get_input(kDoorGroup, kLoopByte) & 1) ? 0 : kSecurityInputBit; }

// Inverted: a non-zero argument puts the lamp out, and 0 lights it.
int sys_set_security_output(int on) {
  if (on) frontend::iom_lamp_off(kLoopLampByte, kLoopLampBit);
  else frontend::iom_lamp_on(kLoopLampByte, kLoopLampBit);
  return 1;
}

int sys_read_door_latch() { return 0; }
int sys_clear_door_latch() { return 1; }

int sys_set_output(int group, int byte, int mask) {
  // Only the low eight bits of the mask are passed on.
  frontend::iom_set_output(group, byte, static_cast<u8>(mask));
  return 0;
}

int sys_clear_output(int group, int byte, int mask) {
  frontend::iom_clear_output(group, byte, static_cast<u8>(mask));
  return 0;
}

int sys_top_screen_present() { return 1; }
int sys_set_lamp_enable(int) { return 1; }
int sys_set_door_mode(int) { return 1; }

int pcw_lamp_on(int lamp_byte, int bit) {
  frontend::iom_lamp_on(lamp_byte, bit);
  return 1;
}

int pcw_lamp_off(int lamp_byte, int bit) {
  frontend::iom_lamp_off(lamp_byte, bit);
  return 1;
}

int pcw_get_input(int group, int byte) { return frontend::iom_get_input(group, byte); }
int pcw_set_output(int group, int byte, int mask) { return sys_set_output(group, byte, mask); }
int pcw_clear_output(int group, int byte, int mask) { return sys_clear_output(group, byte, mask); }
int pcw_key_poll_period() { return kKeyPollMs; }
namespace {
}
// Only the fourth word is kept.
void pcw_door_code_output(u32, u32, u32, u32 code) { g_state.door_code = code; }
u32 pcw_last_door_code() { return g_state.door_code; }

// Unsigned arithmetic wraps where signed negation would overflow: the lowest i64 comes back
// unchanged.
i64 pcw_neg64(i64 value) { return static_cast<i64>(0 - static_cast<u64>(value)); }
// Widened before multiplying, so the full 64-bit product is kept.
u64 pcw_mul32(u32 a, u32 b) { return u64(a) * b; }
i64 pcw_sub64(i64 a, i64 b) { return static_cast<i64>(static_cast<u64>(a) - static_cast<u64>(b)); }

// Packs the quotient's low 32 bits above the remainder: 0x80000000 gives 0x0000000100000001.
// Division truncates toward zero, so -1 gives quotient 0 and remainder -1, packed as
// 0x00000000FFFFFFFF.
u64 pcw_divmod_m31(i64 value) {
  constexpr i64 kM31 = 0x7FFFFFFF;
  i64 quotient = value / kM31;
  i64 remainder = value % kM31;
  return (static_cast<u64>(static_cast<u32>(quotient)) << 32) | static_cast<u32>(remainder);
}

}  // namespace platform
