#include "platform/pcw_drv.h"
#include "platform/device_handlers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <ctime>
#include <limits>
#include <memory>
#include <thread>

#include "base/guest_memory.h"
#include "base/log.h"
#include "platform/env.h"
#include "platform/frontend_services.h"
#include "platform/image_store.h"
#include "platform/spi_link.h"

namespace platform {
namespace {

constexpr const char* kDriverModule = "SYSTEM/WIN32LIB/pcw_drv";

void driver_panic(int line, const char* message) { gos::gos_module_panic(kDriverModule, line, message); }

// ---- The drivers' state ------------------------------------------------------------------------

struct State {
  std::atomic<int> sram_failed{0};
  std::atomic<int> mcw_sem{-1};  // the EEPROM's semaphore, once machine control made it
  std::mutex rtc_mutex;
  i32 rtc[kRtcFields] = {0, 0, 0, 1, 0, 0, 0, 0, -1};
  const std::chrono::steady_clock::time_point start_time = std::chrono::steady_clock::now();
  std::atomic<i32> hopper_value{0};
  std::atomic<const HandlerTable*> hopper_table{nullptr};
  // Each start of the motor gets a new generation; a stop or a new start makes the running task's
  // generation stale, so it pays and reports nothing more.
  std::atomic<u32> hopper_generation{0};
  std::atomic<u32> hopper_coins{0}, hopper_paid{0};
  // The coins out of the hopper in a collect whose bookings may not all be on the disk yet: the
  // hopper file records them with the coins, so that after a crash the machine can book one that
  // left before its booking did. Settled when the motor task ends, every coin's report done.
  std::mutex unsettled_mutex;  // the two below, the motor starts and the hopper file's writes
  u32 hopper_unsettled = 0;
  u32 hopper_starts = 0;
  bool hopper_collecting = false;  // the motor runs for a collect, not for the hopper test
  std::atomic<bool> hopper_motor{false};
  std::atomic<int> hopper_coin_ms{kHopperCoinMs}, hopper_empty_ms{kHopperTimeoutMs};
  // A coin between the motor task's generation check and the end of its report: a stop waits for
  // it, so once the stop returns no coin of that run is booked any more (a late coin would leave
  // the collect that stopped the hopper with a pay-out nobody counts).
  std::atomic<bool> hopper_coin_in_flight{false};
  std::atomic<const HandlerTable*> coin_table{nullptr};
  std::mutex cid_mutex;
  bool cid_running = false;
  // Each start gets a new generation; a task whose generation is no longer current ends at its next
  // pass, between coins, so a stop never lands inside the critical region of a coin.
  std::atomic<u32> cid_generation{0};
  std::atomic<const HandlerTable*> power_table{nullptr};
  std::atomic<bool> power_going{false};
};
State g_state;

// ---- Static RAM --------------------------------------------------------------------------------

SramBlock* sram_block(intptr_t address) { return guest::arg_as<SramBlock>(address); }

// The block's word array, checked for its whole length; a negative count is an empty block.
u32* block_words(const SramBlock* block, i32 count) {
  if (count <= 0) return nullptr;
  return guest::host_as<u32>(block->words, static_cast<u32>(count));
}

void read_block(const SramBlock* b) {
  if (u32* words = block_words(b, b->count)) env_read_sram_block(b->first, words, b->count);
}

void write_block(const SramBlock* b) {
  if (const u32* words = block_words(b, b->count)) env_write_sram_block(b->first, words, b->count);
}

// ---- EEPROM ------------------------------------------------------------------------------------

bool eeprom_length_ok(intptr_t length) { return length >= 0 && length % 2 == 0 && length <= intptr_t(kEepromSize); }

// ---- Clock -------------------------------------------------------------------------------------

constexpr i32 kRtcInitial[kRtcFields] = {0, 0, 0, 1, 0, 0, 0, 0, -1};

// ---- Hopper and coin simulation ----------------------------------------------------------------

bool take_hopper_coin() {
  u32 coins = g_state.hopper_coins.load();
  while (coins > 0 && !g_state.hopper_coins.compare_exchange_weak(coins, coins - 1)) {
  }
  return coins > 0;
}

// The machine folder's hopper file keeps what the hopper holds, so it records what was paid.
void record_hopper_coins() {
  const std::string path = env_hopper_file();
  if (path.empty()) return;
  std::string text = "; Coins in the simulated hopper.\nCoins=" + std::to_string(g_state.hopper_coins.load()) + "\n";
  if (const u32 unsettled = g_state.hopper_unsettled)
    text += "; Coins paid in a collect the machine had not finished booking.\nUnsettled=" + std::to_string(unsettled) + "\n";
  image_store_record_file(path, text);
}

// Every coin of the collect has been reported and its report has returned: the machine's booking of
// each is on the disk, unless the disk refused one. `start` 0 settles whatever run left them; a
// motor task's own number settles only when no later start has begun a run of its own. While an
// image's last write has failed the coins stay unsettled: the next start books the one whose booking
// the disk did not take, and the end of the disk fault settles them once it has.
void settle_hopper_coins(u32 start) {
  std::lock_guard lock(g_state.unsettled_mutex);
  if (g_state.hopper_unsettled == 0 || (start != 0 && start != g_state.hopper_starts)) return;
  if (image_store_unwritten()) return;
  g_state.hopper_unsettled = 0;
  record_hopper_coins();
}

// Set on the motor task itself, whose own coin report may stop the motor.
thread_local bool t_on_hopper_motor_task = false;

void stop_hopper_motor() {
  ++g_state.hopper_generation;
  g_state.hopper_motor = false;
  if (t_on_hopper_motor_task) return;  // the coin's own report stops the motor
  // Bounded, so a motor task that never finishes its report cannot hang the machine.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (g_state.hopper_coin_in_flight.load() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  if (!g_state.hopper_coin_in_flight.load()) settle_hopper_coins(0);
}

// The motor stops by itself; false when a stop or a new start came first.
bool motor_stops(u32 generation) {
  if (!g_state.hopper_generation.compare_exchange_strong(generation, generation + 1)) return false;
  g_state.hopper_motor = false;
  return true;
}

// The motor's task: a coin passes the coin-out sensor every coin period while coins are left;
// the handler answers 0 when the payment is done. With no coin for the empty time-out the hopper
// reports itself empty and the motor stops.
u32 hopper_motor_task(u32 generation, u32 start, u32, u32) {
  using Clock = std::chrono::steady_clock;
  t_on_hopper_motor_task = true;
  auto last_coin = Clock::now();
  while (g_state.hopper_generation.load() == generation) {
    gos::gos_sleepms(std::max(1, g_state.hopper_coin_ms.load()));
    // Marked before the generation is read: a stop that comes after this read sees the mark.
    g_state.hopper_coin_in_flight = true;
    if (g_state.hopper_generation.load() != generation) {
      g_state.hopper_coin_in_flight = false;
      break;
    }
    if (take_hopper_coin()) {
      ++g_state.hopper_paid;
      last_coin = Clock::now();
      {
        // The coin is out before the machine hears of it, as a real hopper's is; the folder says so
        // first, with the collect's coins still to settle.
        std::lock_guard lock(g_state.unsettled_mutex);
        if (g_state.hopper_collecting) ++g_state.hopper_unsettled;
        record_hopper_coins();
      }
      const bool done = call_handler(g_state.hopper_table.load(), kHopperCoinOutSlot, 0) == 0;
      g_state.hopper_coin_in_flight = false;
      if (done) {
        motor_stops(generation);
        break;
      }
      continue;
    }
    g_state.hopper_coin_in_flight = false;
    if (Clock::now() - last_coin >= std::chrono::milliseconds(g_state.hopper_empty_ms.load())) {
      // The motor counts as running until its report is out, so nobody watching it sees a stopped
      // hopper before the machine has heard why.
      u32 current = generation;
      if (g_state.hopper_generation.compare_exchange_strong(current, generation + 1)) {
        call_handler(g_state.hopper_table.load(), kHopperEmptySlot, 0);
        current = generation + 1;
        if (g_state.hopper_generation.load() == current) g_state.hopper_motor = false;
      }
      break;
    }
  }
  settle_hopper_coins(start);
  return 0;
}

void start_hopper_motor(bool collect) {
  gos::gos_task_params params;
  params.stack_size = 16384;
  params.nargs = 2;
  {
    std::lock_guard lock(g_state.unsettled_mutex);
    params.args[1] = ++g_state.hopper_starts;
    if (params.args[1] == 0) params.args[1] = ++g_state.hopper_starts;  // 0 names no run
    g_state.hopper_collecting = collect;
    // A collect counts its own coins: any a start before it found and nobody settled belong to a
    // memory that has been booked or cleared since.
    if (collect) g_state.hopper_unsettled = 0;
  }
  params.args[0] = ++g_state.hopper_generation;
  g_state.hopper_motor = true;
  gos::gos_pid pid = gos::gos_create(hopper_motor_task, "HopperMotor", params);
  if (pid == -1 || gos::gos_resume(pid) == -1) {
    stop_hopper_motor();
    driver_panic(__LINE__, "Could not start the hopper's motor task.");
  }
}

u32 cid_sim_task(u32 generation, u32, u32, u32) {
  while (g_state.cid_generation.load() == generation) {
    gos::gos_sleepms(kCoinPollMs);
    if (g_state.cid_generation.load() != generation) break;
    if (frontend::iom_coin_key_down()) {
      call_handler(g_state.coin_table.load(), kCoinValidSlot, 0);
    }
  }
  return 0;
}

bool start_cid_task() {
  gos::gos_task_params params;
  params.stack_size = 4096;
  params.nargs = 1;
  params.args[0] = ++g_state.cid_generation;
  gos::gos_pid pid = gos::gos_create(cid_sim_task, "CidSimTask", params);
  if (pid == -1) {
    driver_panic(421, "Could not create CidSimTask.");
    return false;
  }
  if (gos::gos_resume(pid) == -1) {
    driver_panic(425, "Could not resume CidSimTask.");
    return false;
  }
  return true;
}

}  // namespace

// ---- Static RAM --------------------------------------------------------------------------------

int pcw_sram_init(gos::gos_device*, intptr_t, intptr_t, intptr_t) {
  g_state.sram_failed = env_sram_is_blank() ? 1 : 0;
  return g_state.sram_failed;
}

int pcw_sram_read(gos::gos_device*, intptr_t index, intptr_t word_address, intptr_t) {
  auto* out = guest::arg_as<u32>(word_address);
  *out = env_read_sram_word(static_cast<i32>(index));
  return g_state.sram_failed ? -1 : 1;
}

int pcw_sram_write(gos::gos_device*, intptr_t index, intptr_t value, intptr_t) {
  env_write_sram_word(static_cast<i32>(index), static_cast<u32>(value));
  return 1;
}

int pcw_sram_control(gos::gos_device*, intptr_t code, intptr_t block, intptr_t) {
  switch (code) {
    case 0:
    case 2:
    case 11:
      read_block(sram_block(block));
      return 1;
    case 1:
      if (g_state.sram_failed) return -1;
      write_block(sram_block(block));
      return 1;
    case 3:
      write_block(sram_block(block));
      return 1;
    case 4:
    case 9:
      g_state.sram_failed = 1;
      return 1;
    case 5:
      for (i32 i = static_cast<i32>(kSramWords) - 1; i >= 0; --i) env_write_sram_word(i, 0);
      g_state.sram_failed = 0;
      return 1;
    case 6: {
      SramBlock* b = sram_block(block);
      u32* words = block_words(b, 3);
      for (int i = 0; i < 3; ++i) words[i] = env_read_sram_word(b->first);
      return 1;
    }
    case 8:
      return g_state.sram_failed ? -1 : 1;
    case kSramImagesOnDisk:
      // Apart from the memory's own failure: a disk that refuses the image for a while costs no
      // memory reset.
      return image_store_unwritten() ? -1 : 1;
    default:
      return 1;
  }
}

// ---- EEPROM ------------------------------------------------------------------------------------

int pcw_eeprom_init(gos::gos_device* row, intptr_t, intptr_t, intptr_t) {
  if (row && row->driver_word != 0) return 1;
  int sem = gos::gos_screate(1);
  if (sem == -1) driver_panic(1204, "Could not create mcw_sem.");
  g_state.mcw_sem = sem;
  return 1;
}

int pcw_eeprom_read(gos::gos_device*, intptr_t destination, intptr_t length, intptr_t) {
  if (!eeprom_length_ok(length)) return -1;
  void* out = length ? guest::arg_ptr(destination, static_cast<u32>(length)) : nullptr;
  const u8* image = env_get_eeprom_image();
  if (!image) return -1;
  int sem = g_state.mcw_sem;
  if (sem != -1) gos::gos_wait(sem);
  if (length) std::memcpy(out, image, static_cast<size_t>(length));
  if (sem != -1) gos::gos_signal(sem);
  return 1;
}

int pcw_eeprom_write(gos::gos_device*, intptr_t source, intptr_t length, intptr_t) {
  if (!eeprom_length_ok(length)) return -1;
  const void* in = length ? guest::arg_ptr(source, static_cast<u32>(length)) : nullptr;
  u8* image = env_get_eeprom_image();
  if (!image) return -1;
  int sem = g_state.mcw_sem;
  if (sem != -1) gos::gos_wait(sem);
  if (length) std::memcpy(image, in, static_cast<size_t>(length));
  if (sem != -1) gos::gos_signal(sem);
  return 1;
}

// ---- Clock -------------------------------------------------------------------------------------

int pcw_rtc_validate(const i32* r) {
  bool ok = r[0] >= 0 && r[0] <= 59 && r[1] >= 0 && r[1] <= 59 && r[2] >= 0 && r[2] <= 23 && r[3] >= 1 &&
            r[3] <= 31 && r[4] >= 0 && r[4] <= 11 && r[5] >= kRtcFirstYear && r[5] <= kRtcLastYear;
  return ok ? 1 : -1;
}

int pcw_rtc_init(gos::gos_device*, intptr_t, intptr_t, intptr_t) {
  std::lock_guard lock(g_state.rtc_mutex);
  std::memcpy(g_state.rtc, kRtcInitial, sizeof g_state.rtc);
  return 1;
}

int pcw_rtc_read(gos::gos_device*, intptr_t record, intptr_t, intptr_t) {
  auto* out = guest::arg_as<i32>(record, kRtcFields);
  std::lock_guard lock(g_state.rtc_mutex);
  std::memcpy(out, g_state.rtc, sizeof(i32) * kRtcKeptFields);
  if (pcw_rtc_validate(out) == 1) return 1;
  std::memcpy(out, kRtcInitial, sizeof kRtcInitial);
  return -1;
}

int pcw_rtc_write(gos::gos_device*, intptr_t record, intptr_t, intptr_t) {
  const auto* in = guest::arg_as<const i32>(record, kRtcKeptFields);
  if (pcw_rtc_validate(in) != 1) return -1;
  std::lock_guard lock(g_state.rtc_mutex);
  std::memcpy(g_state.rtc, in, sizeof(i32) * kRtcKeptFields);
  return 1;
}

namespace {

// The machine's clock is the computer's clock plus the operator's correction. The correction is
// kept in the last bytes of the EEPROM image, past the options block, so it is written back with
// the machine's settings and survives a restart; the computer's own clock is never changed.
constexpr size_t kClockRecordAt = kEepromSize - 16;
constexpr u32 kClockMagic = 0x4B4C434D;  // "MCLK"
// Only the years the date record holds (1994 to 2094, local time) are settings of this clock:
// start-up hands over what an unset record converts to, 1 January 1900.
static_assert(sizeof(std::time_t) >= sizeof(i64), "the host's time must hold every time of the clock");
bool settable(i64 when) {
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm calendar{};
  if (!localtime_r(&t, &calendar)) return false;
  return calendar.tm_year >= kRtcFirstYear && calendar.tm_year <= kRtcLastYear;
}

i64 clock_correction() {
  const u8* image = env_get_eeprom_image();
  if (!image) return 0;
  u32 magic = 0;
  i64 correction = 0;
  std::memcpy(&magic, image + kClockRecordAt, 4);
  std::memcpy(&correction, image + kClockRecordAt + 8, 8);
  return magic == kClockMagic ? correction : 0;
}

int set_clock_correction(i64 correction) {
  u8* image = env_get_eeprom_image();
  if (!image) return -1;
  int sem = g_state.mcw_sem;
  if (sem != -1) gos::gos_wait(sem);
  std::memcpy(image + kClockRecordAt, &kClockMagic, 4);
  std::memset(image + kClockRecordAt + 4, 0, 4);
  std::memcpy(image + kClockRecordAt + 8, &correction, 8);
  if (sem != -1) gos::gos_signal(sem);
  return 1;
}

}  // namespace

i64 pcw_machine_time() {
  const i64 now = i64(std::time(nullptr));
  i64 t = 0;
  // A stray image's correction too large to add is none.
  return __builtin_add_overflow(now, clock_correction(), &t) ? now : t;
}

int pcw_rtc_control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t) {
  switch (code) {
    case 0:
      // The word carries the time unsigned: it runs on past 2038 to 2106, beyond the clock's years.
      *guest::arg_as<u32>(a) = static_cast<u32>(pcw_machine_time());
      return 1;
    case 1: {
      const i64 when = static_cast<i64>(a);
      if (!settable(when)) return -1;
      return set_clock_correction(when - i64(std::time(nullptr)));
    }
    case 2:
      return pcw_rtc_validate(guest::arg_as<const i32>(a, kRtcKeptFields));
    case 3:
      return static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_state.start_time).count());
    default:
      return 1;
  }
}

// ---- Comms, power fail, hopper -----------------------------------------------------------------

int pcw_comms_read(gos::gos_device*, intptr_t, intptr_t, intptr_t) {
  gos::gos_sleepms(kCommsReadDelayMs);
  return kCommsReadResult;
}

int pcw_comms_control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t) {
  if (code == 1) *static_cast<u8*>(guest::arg_ptr(a, 1)) = 0;
  return 1;
}

namespace {
// A handler table only machine control can install: a game's word names no host function, so it is
// refused and the table in place stays.
bool install_table(const char* device, std::atomic<const HandlerTable*>& slot, intptr_t value) {
  const HandlerTable* table = guest::native_table_arg<HandlerTable>(value);
  if (!table) {
    base::debug_printf("%s: handler table %08X refused: only machine control installs one\n", device, u32(value));
    return false;
  }
  slot = table;
  return true;
}
}  // namespace

// Code 0 installs the handler table (answered 0), 3 asks for the driver board (0: present), 5 asks
// whether the power came back (1) or is really going (0, only during pcw_power_down).
int pcw_pfail_control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t) {
  constexpr intptr_t kLeavePowerSave = 1, kEnterPowerSave = 2;
  // Installing is answered 0 whether or not the table was taken: machine control's installer reads
  // no answer, and a refused one leaves the table in place.
  if (code == 0) install_table("power fail", g_state.power_table, a);
  if (code == kEnterPowerSave || code == kLeavePowerSave) frontend::iom_set_power_save(code == kEnterPowerSave);
  if (code == 5) return g_state.power_going ? 0 : 1;
  return code == 0 || code == 3 ? 0 : 1;
}

bool pcw_power_down(int timeout_ms) {
  const HandlerTable* table = g_state.power_table.load();
  if (!table) return false;
  g_state.power_going = true;
  auto done = std::make_shared<std::atomic<bool>>(false);
  gos::gos_task_params params;
  params.stack_size = kPowerFailStack;
  // The handler leaves machine control's critical region held so that no meter changes once the
  // power is going: its task stays until shut-down ends every task.
  gos::gos_pid pid = gos::gos_create(
      [table, done] {
        call_handler(table, kPowerFailSlot, 0);
        *done = true;
        for (;;) gos::gos_sleepms(1000);
      },
      "power_fail", params);
  if (pid == -1 || gos::gos_resume(pid) == -1) {
    g_state.power_going = false;
    return false;
  }
  for (int waited = 0; !*done && waited < timeout_ms; waited += 5) gos::gos_sleepms(5);
  return *done;
}

int pcw_hopper_control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t) {
  switch (code) {
    case 0: start_hopper_motor(a == kHopperRunsForCollect); return 1;
    case 1: stop_hopper_motor(); return 1;
    case 6: return g_state.hopper_value.load();
    case 7: g_state.hopper_value = static_cast<i32>(a); return 1;
    case 8: return install_table("hopper", g_state.hopper_table, a) ? 1 : -1;
    case 10: stop_hopper_motor(); g_state.hopper_table = nullptr; return 1;
    case kHopperUnsettledControl: {
      std::lock_guard lock(g_state.unsettled_mutex);
      return i32(g_state.hopper_unsettled);
    }
    case kHopperSettleControl: settle_hopper_coins(0); return 1;
    default: return 1;
  }
}

HopperState pcw_hopper_state() { return {g_state.hopper_coins.load(), g_state.hopper_paid.load(), g_state.hopper_motor.load()}; }
void pcw_hopper_fill(u32 coins) {
  g_state.hopper_coins = std::min(coins, kMaxHopperCoins);
  g_state.hopper_paid = 0;
}
void pcw_hopper_empty() { g_state.hopper_coins = 0; }
void pcw_hopper_set_pace(int coin_ms, int empty_ms) {
  g_state.hopper_coin_ms = std::max(1, coin_ms);
  g_state.hopper_empty_ms = std::max(0, empty_ms);
}

// ---- Coin simulation ---------------------------------------------------------------------------

int pcw_cid_init(gos::gos_device*, intptr_t, intptr_t, intptr_t) {
  std::lock_guard lock(g_state.cid_mutex);
  if (g_state.cid_running) return 1;
  g_state.cid_running = start_cid_task();
  return 1;
}

int pcw_cid_control(gos::gos_device*, intptr_t code, intptr_t argument, intptr_t) {
  if (code == kCoinHandlers) {
    return install_table("coin acceptor", g_state.coin_table, argument) ? 1 : -1;
  }
  std::lock_guard lock(g_state.cid_mutex);
  if (code == 1) {
    if (g_state.cid_running) return -1;
    g_state.cid_running = start_cid_task();
    return 1;
  }
  if (code == 2) {
    if (!g_state.cid_running) return -1;
    g_state.cid_running = false;
    ++g_state.cid_generation;
    return 1;
  }
  return 1;
}

const HandlerTable* pcw_handler_table(int device) {
  switch (device) {
    case gos::DEV_POWER: return g_state.power_table.load();
    case gos::DEV_HOPPER: return g_state.hopper_table.load();
    case gos::DEV_COIN: return g_state.coin_table.load();
    default: return nullptr;
  }
}

void pcw_register_drivers() {
  g_state.power_table = nullptr;
  stop_hopper_motor();
  g_state.hopper_table = nullptr;
  g_state.coin_table = nullptr;
  {
    // The coin simulation of an earlier run ended with its tasks: this run's device start makes its own.
    std::lock_guard lock(g_state.cid_mutex);
    g_state.cid_running = false;
    ++g_state.cid_generation;
  }
  pcw_hopper_fill(env_get_hopper_coins());
  {
    std::lock_guard lock(g_state.unsettled_mutex);
    g_state.hopper_unsettled = env_get_hopper_unsettled();
  }
  pcw_hopper_set_pace(kHopperCoinMs, kHopperTimeoutMs);
  g_state.power_going = false;
  struct Entries {
    int number;
    gos::gos_dev_fn init, read, write, control;
  };
  const Entries built_in[] = {
      {gos::DEV_SRAM, pcw_sram_init, pcw_sram_read, pcw_sram_write, pcw_sram_control},
      {gos::DEV_EEPROM, pcw_eeprom_init, pcw_eeprom_read, pcw_eeprom_write, gos::gos_setfp},
      {gos::DEV_RTC, pcw_rtc_init, pcw_rtc_read, pcw_rtc_write, pcw_rtc_control},
      {gos::DEV_COMMS, gos::gos_setfp, pcw_comms_read, gos::gos_setfp, pcw_comms_control},
      {gos::DEV_POWER, gos::gos_setfp, gos::gos_dev_error, gos::gos_dev_error, pcw_pfail_control},
      {gos::DEV_SPI, gos::gos_setfp, gos::gos_dev_error, gos::gos_dev_error, spi_link_control},
  };
  for (const Entries& e : built_in) {
    gos::gos_device row = gos::gos_default_row(e.number);
    row.init = e.init;
    row.read = e.read;
    row.write = e.write;
    row.control = e.control;
    if (e.number == gos::DEV_COMMS) row.port = 4;
    gos::gos_register_device(row);
  }

  if (gos::gos_device* hopper = gos::gos_driver_table(gos::DEV_HOPPER)) {
    for (int kind = 1; kind <= 2; ++kind) hopper[kind].control = pcw_hopper_control;
  }
  if (gos::gos_device* coins = gos::gos_driver_table(gos::DEV_COIN)) {
    coins[1].init = pcw_cid_init;
    coins[1].control = pcw_cid_control;
  }
}

}  // namespace platform
