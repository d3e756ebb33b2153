// GOS, the platform's small operating-system layer: tasks on host threads, semaphores and
// mutexes, sleeps, message ports, buffer pools, tracked memory, the panic call, debug output and
// the device table. Every call reports failure by its result (-1, null or "NonGosThread"); none
// throws, except that a GOS task which has been killed unwinds with `TaskKilled` from the next GOS
// call (or attention poll) it makes that may block or acquire something. Releases and queries
// (gos_signal, gos_freebuf, gos_freemem, gos_sdelete, gos_pdelete, gos_pcount, gos_ppeek and the
// task queries) never throw, so that lock guards may call them from their destructors.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/types.h"

namespace gos {

// ---- Tasks ------------------------------------------------------------------------------------

// A task id. Ids are not reused for a long time, so a stale id of a finished task is refused
// rather than taken for the task that now occupies its row.
using gos_pid = i32;

constexpr int kMaxTasks = 100;
constexpr int kMaxTaskArgs = 4;
constexpr int kTaskNameSize = 260;  // including the terminating NUL of the original record

// Host thread priority values as the callers pass them.
constexpr int kPriorityNormal = 0;
constexpr int kPriorityAboveNormal = 1;
constexpr int kPriorityHighest = 2;
constexpr int kPriorityTimeCritical = 15;

struct gos_task_params {
  int stack_size = 0;  // bytes, 0 = host default
  int priority = kPriorityNormal;
  int nargs = 0;  // 0 to 4
  u32 args[kMaxTaskArgs] = {};
};

// A task entry receives its first `nargs` argument words; the words past nargs are 0. Game tasks
// use the callback thunks of the bridge, which have exactly this shape; the result is ignored.
using gos_task_entry = u32 (*)(u32 a0, u32 a1, u32 a2, u32 a3);

// Thrown inside a killed task by its next GOS call or attention poll; the task's thread entry
// catches it. It does not derive from std::exception so that guards catching std::exception
// let it pass.
struct TaskKilled {};

// Creates a task that runs no code of its entry before `gos_resume`. Result: the task id, or -1.
gos_pid gos_create(gos_task_entry entry, const char* name, const gos_task_params& params);
// Host-side convenience with the same rules (limit, names, suspended start) for native tasks.
gos_pid gos_create(std::function<void()> body, const char* name, const gos_task_params& params = {});

int gos_resume(gos_pid pid);   // priority after resuming; -1 for an unknown task
int gos_suspend(gos_pid pid);  // priority before suspending; -1 for an unknown task
int gos_chprio(gos_pid pid, int priority);  // old priority; -1 for an unknown task
int gos_getprio(gos_pid pid);
int gos_kill(gos_pid pid);     // 1 when the task was ended; -1 when it is not in the task table
std::string gos_getname(gos_pid pid);  // "NonGosThread" for an id not in the task table
gos_pid gos_getpid();          // -1 when the caller is not a GOS task

// Shut-down: kills every task, wakes every waiter and joins each task's thread, waiting at most
// `grace` in all. Threads that have not ended by then (stuck in code that never polls) are
// detached and named in a log line. Returns the number of threads left detached.
int gos_kill_all(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

// ---- Semaphores and mutexes -------------------------------------------------------------------

constexpr int kMaxSemaphores = 100;
constexpr int kMaxSemaphoreCount = 1000000;

int gos_screate(int initial_count);  // id 0..99 (handed out from 99 downwards), or -1
int gos_mcreate(int initially_owned);  // recursive mutex; id, or -1
int gos_sdelete(int id);   // 1, or -1; waiters blocked on the row are woken with -1
int gos_signal(int id);    // 1, or -1 (bad id, not in use, count at maximum, mutex not owned)
int gos_wait(int id);      // 1 when taken; -1 for a bad, unused or deleted row
// A counting semaphore's wait that gives up: 1 when taken, 0 when `patience` ran out first, -1 for
// a bad, unused or deleted row or a mutex. For waits that must end (a stop waiting for a holder
// that may never let go); a killed task unwinds from it as from gos_wait.
int gos_wait_for(int id, std::chrono::milliseconds patience);

// ---- Sleeps (monotonic clock; 1, or -1 at once for a negative argument) ----------------------

int gos_sleep(int seconds);
int gos_sleep10(int tenths);
int gos_sleepms(int milliseconds);
int nryield();

// ---- Performance counter ----------------------------------------------------------------------

// Sets the counter's scale from the raw counter frequency: halved until below 2,000,000.
void env_set_perf_frequency(u64 raw_hz);
int env_perf_shift();
u64 env_perf_frequency();  // the scaled frequency
i64 env_get_perf_count();
u64 env_get_elapsed_time(u32 ticks);  // microseconds

// ---- Message ports ----------------------------------------------------------------------------

constexpr int kMaxPorts = 20;
constexpr int kMaxPortCapacity = 1000;

using gos_dispose_fn = void (*)(u32 message);

int gos_pcreate(int capacity);     // port id 0..19, or -1
int gos_psend(int port, u32 message);  // 1; -1 for a bad port or one deleted while waiting
u32 gos_preceive(int port);        // the oldest message; 0xFFFFFFFF on failure
u32 gos_ppeek(int port);           // the oldest message left in place; 0 when none
int gos_pcount(int port);          // queued messages; -1 for a bad port
int gos_pdelete(int port, gos_dispose_fn dispose);  // disposes queued messages oldest first

// ---- Buffer pools -----------------------------------------------------------------------------

constexpr int kMaxPools = 20;
constexpr int kMaxPoolBufferSize = 1024;
constexpr int kMaxPoolBuffers = 500;

int gos_mkpool(int buffer_size, int buffer_count);  // pool id, or -1
void* gos_getbuf(int pool);  // blocks while every buffer is out; null on failure
int gos_freebuf(void* buffer);

// Shut-down: deletes every port (queued messages are dropped), releases every pool (its takers
// get null) and resets the pool counter. The buffers go with the tracked memory.
void gos_release_ports_and_pools();

// ---- Tracked memory ---------------------------------------------------------------------------

constexpr u32 kMemMagic = 0xcafe0123;
constexpr u32 kMaxTrackedBlocks = 50000;
constexpr u32 kBudgetSmall = 0x1000000;   // 16 MiB
constexpr u32 kBudgetLarge = 0x5000000;   // 80 MiB

// The 8 bytes ahead of every block handed out.
struct gos_mem_header {
  u32 magic;
  u32 length;
};
static_assert(sizeof(gos_mem_header) == 8);

void* gos_getmem(u32 length);  // guest-heap block, or null after the out-of-memory report
int gos_freemem(void* address, u32 length);  // 1, or -1 (nothing freed)
// Length of a live block from gos_getmem, 0 for any other address (its memory is not read).
u32 tracked_length(const void* block);

// Out-of-memory kinds.
constexpr int kNoMemSystem = 1, kNoMemVideoBottom = 2, kNoMemVideoTop = 3;
// Machine control's word first (HostPort::out_of_memory), then the kernel's report.
void gos_nomem(int kind);

// The budget by video driver name; `opens_port_driver` tells whether start-up opens the port I/O
// driver for that name.
u32 gos_budget_for_driver(std::string_view driver_name, bool* opens_port_driver = nullptr);
void gos_set_memory_budget(u32 bytes);
u32 gos_memory_budget();
u32 gos_mem_bytes_in_use();   // published as "Memory used"
u32 gos_mem_blocks_in_use();  // published as "Blocks used"
// The live counters behind those two, for publication as performance variables: aligned 32-bit
// words, changed only by atomic stores.
const u32* gos_mem_bytes_counter();
const u32* gos_mem_blocks_counter();
// Shut-down: frees every tracked block and reports a byte total that does not come back to 0.
void gos_free_all_memory();

// ---- Panic and debug output -------------------------------------------------------------------

// Shows the panic through the front end's port (frontend_services.h), then asks the main dialog to
// close. `text` is the module path, a line break and the message.
void gos_panic(int line, const char* text);
// The panic of a module: its source path, a line break and the message.
void gos_module_panic(const char* module, int line, const char* message);

// Debug output with the calling task's name (or "Non-GOS") and ":" in front; no line break added.
void uprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Same for text already formatted (the bridge formats the game's own arguments).
void uprint_text(std::string_view text);

// ---- Devices ----------------------------------------------------------------------------------

constexpr int kDeviceCount = 50;
constexpr int kDriverRows = 8;

enum DeviceNumber : int {
  DEV_SPI = 3,
  DEV_MECH_METERS = 11,
  DEV_KEYS = 12,
  DEV_LAMPS = 13,
  DEV_POWER = 14,
  DEV_FANS = 15,
  DEV_EEPROM = 23,
  DEV_DSD = 26,
  DEV_HOPPER = 27,
  DEV_SRAM = 28,
  DEV_RTC = 29,
  DEV_COMMS = 31,
  DEV_BATTERY = 36,
  DEV_COIN = 40,
  DEV_NOTE = 41,
  DEV_TOUCH = 42,
  DEV_PRINTER = 43,
  DEV_DISPLAY = 44,
};

// Driver kinds of a driver-table row.
constexpr int kKindNone = 0, kKindAutodetect = 7, kKindEmpty = -1;

struct gos_device;
// Every entry has one shape: the row, then up to three arguments (unused ones are 0). A device's
// driver decides what its arguments mean; host callers may pass host pointers in them.
using gos_dev_fn = int (*)(gos_device* row, intptr_t a, intptr_t b, intptr_t c);

struct gos_device {
  int number = 0;
  gos_dev_fn init = nullptr;     // (row)
  gos_dev_fn open = nullptr;     // (row, a, b)
  gos_dev_fn close = nullptr;    // (row)
  gos_dev_fn read = nullptr;     // (row, a, b)
  gos_dev_fn write = nullptr;    // (row, a, b)
  gos_dev_fn seek = nullptr;     // never called by the system
  gos_dev_fn getc = nullptr;     // (row)
  gos_dev_fn putc = nullptr;     // (row, character as 8 bits)
  gos_dev_fn control = nullptr;  // (row, function code, a, b)
  int port = 0;                  // serial channel of the make's driver
  int word11 = 0, word12 = 0;
  gos_dev_fn entry13 = nullptr, entry14 = nullptr;  // never called by the system
  int word15 = 0;
  int driver_word = 0;  // the EEPROM driver skips its set-up when non-zero
  int kind = 0;         // make within its driver table; 0 in the device table
  gos_dev_fn probe = nullptr;  // autodetect test: 1 when this make is present
};

int gos_setfp(gos_device* row = nullptr, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0);  // always 1
int gos_dev_error(gos_device* row, intptr_t a, intptr_t b, intptr_t c);  // always -1
// {number, init succeeds, the other entries and words 13, 14 fail, everything else 0}.
gos_device gos_default_row(int number);

int gos_init(int device);
int gos_open(int device, intptr_t a, intptr_t b);
int gos_close(int device);
int gos_read(int device, intptr_t a, intptr_t b);
int gos_write(int device, intptr_t a, intptr_t b);
int gos_getc(int device);
int gos_putc(int device, int character);
int gos_control(int device, int code, intptr_t a, intptr_t b);
int gos_install_device(int device, const gos_device* row);  // 1, or -1
int gos_remove_device(int device);                          // 1, or -1
// A copy of the live row (for the operator screens and tests); the default row of 0 when out of range.
gos_device gos_device_row(int device);

// The static device table for this board (50 rows). Drivers put their entries into it with
// `gos_register_device` before start-up copies it with `gos_start_devices`.
const gos_device* sys_select_device_tables();
void gos_register_device(const gos_device& row);  // by row.number; ignored outside 0..49
// Start-up: copies the static table into the live one and calls every row's init in order.
void gos_start_devices();

// The eight candidate rows of a peripheral device (40, 41, 42, 43, 44, 27), or null. Drivers
// fill in their entries through the pointer before the set-up installs a make.
gos_device* gos_driver_table(int device);
// The make's name as the set-up screen shows it ("" for an empty row or another device).
const char* gos_driver_name(int device, int kind);
// The kind of the first row 0..7 whose probe answers 1, or -1 when none does.
int gos_autodetect_kind(int device);
// Installs a make by the set-up's rule: kind 0 row 0; kind 7 the autodetected row; another kind
// its row when bit `kind` of `alternate_mask` is set, else row 0. Returns the installed kind, or
// -1 (nothing installed) for a device without a driver table or a failed autodetect.
int gos_install_driver(int device, int kind, u32 alternate_mask);

// ---- The second set of names used by the platform's drivers ------------------------------------

inline gos_pid nrcreate(gos_task_entry entry, const char* name, const gos_task_params& params) {
  return gos_create(entry, name, params);
}
inline int nrresume(gos_pid pid) { return gos_resume(pid); }
inline int nrscreate(int count) { return gos_screate(count); }
inline int nrsdelete(int id) { return gos_sdelete(id); }
inline int nrsignal(int id) { return gos_signal(id); }
inline int nrwait(int id) { return gos_wait(id); }
inline int nrsleepms(int ms) { return gos_sleepms(ms); }
inline int nrputc(int device, int character) { return gos_putc(device, character); }
inline int nrcontrol(int device, int code, intptr_t a, intptr_t b) { return gos_control(device, code, a, b); }

}  // namespace gos
