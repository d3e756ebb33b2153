// Performance variables and timers. Entries are filled completely and then counted in, so a viewer
// or the monitor task never sees a half-made entry; the tables are only emptied at shut-down.
#include "ovx/kernel/perf.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "base/guest_memory.h"
#include "emu/bridge.h"
#include "emu/syscall_table.h"
#include "ovx/kernel/perf_private.h"
#include "ovx/test_seams.h"
#include "platform/gos.h"

namespace ovx {
namespace {

// Keeps two fixed tables, published variables and timers, which are filled from the front under
// one lock and read without it. The publishing calls and the two system-call rows meet in publish,
// which writes an entry and then raises the count. The first watched entry starts a task that runs
// perf_watch_step about once a second to compare live values with their limits. Timer samples
// gather in running words, which PerfAddSample copies to the published ones when a period has run
// out. perf_shutdown stops the task and empties both tables.
constexpr const char kModule[] = "v_perf";
constexpr int kMonitorStack = 0x1000;
constexpr int kMonitorPriority = 3;
constexpr int kMonitorPeriodMs = 1000;
constexpr i32 kWarningCycle = 5;
constexpr i32 kExactLimitBelow = 21474837;  // total x percent cannot overflow below this
constexpr u32 kNoMinimum = 0xffffffff;

// The cast to 32 bits makes the count wrap about every 49.7 days; PerfAddSample compares unsigned
// differences, which come out right across the wrap.
u32 real_tick_ms() {
  return u32(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                 .count());
}
constexpr PerfClock kRealClock{real_tick_ms, gos::env_get_perf_count};

const PerfClock& perf_clock() {
  const std::optional<PerfClock>& seam = test_seams().perf_clock;
  return seam ? *seam : kRealClock;
}
u32 tick_ms() { return perf_clock().tick_ms(); }
i64 counter() { return perf_clock().counter(); }

struct State {
  std::mutex lock;  // serialises publishing, creating and the monitor's start
  PerfVar vars[kMaxPerfVars];
  std::atomic<int> var_count{0};
  PerfTimer timers[kMaxPerfTimers];
  std::atomic<int> timer_count{0};
  std::atomic<gos::gos_pid> monitor{-1};
};

State g_state;

u32 get(const std::atomic<u32>& w) { return w.load(std::memory_order_relaxed); }
void put(std::atomic<u32>& w, u32 v) { w.store(v, std::memory_order_relaxed); }

// Kinds other than the two wider ones give 1, PERF_TEXT included; perf_read_text itself checks the
// full kPerfTextSize bytes of a game text.
u32 size_of_kind(i32 kind) { return kind == PERF_INT32 ? 4 : kind == PERF_INT16 ? 2 : 1; }

// Copies a text into a fixed field; false when it does not fit with its terminator.
template <size_t N>
bool copy_text(char (&field)[N], const char* text) {
  size_t n = text ? ::strnlen(text, N) : 0;
  if (n >= N) return false;
  std::memset(field, 0, N);
  if (n) std::memcpy(field, text, n);
  return true;
}

void clear_var(PerfVar& v) {
  v.kind = PERF_INT32;
  v.variable = nullptr;
  std::memset(v.name, 0, sizeof v.name);
  std::memset(v.format, 0, sizeof v.format);
  v.limit = 0;
  v.warnings.store(0, std::memory_order_relaxed);
  v.watch_kind = 0;
  v.percent = 0;
  v.guest_variable = 0;
}

struct Watch {
  i32 total = 0, watch_kind = 0, percent = 0;
};

i32 limit_of(const Watch& w) {
  // Example: 1000 at 90 percent gives 900. From the threshold on, the division comes first and
  // drops the remainder: 33554432 at 90 percent gives 335544 x 90 = 30198960, a little under the
  // exact 30198988.
  if (w.total < kExactLimitBelow) return i32(i64(w.total) * w.percent / 100);
  return i32(i64(w.percent) * (w.total / 100));
}

void start_monitor();

// Appends one entry; `watch` null for a plain publication.
i32 publish(const void* variable, u32 guest_variable, const char* name, i32 kind, const char* format,
            const Watch* watch) {
  if (!variable || !name) return -1;
  std::lock_guard lock(g_state.lock);
  int i = g_state.var_count.load(std::memory_order_relaxed);
  if (i >= kMaxPerfVars) return -1;
  // Readers do not see the slot past the count yet. A text that does not fit clears it again, and
  // the next call reuses it.
  PerfVar& v = g_state.vars[i];
  clear_var(v);
  if (!copy_text(v.name, name) || !copy_text(v.format, format)) {
    clear_var(v);
    return -1;
  }
  v.kind = kind;
  v.variable = variable;
  v.guest_variable = guest_variable;
  if (watch) {
    v.limit = limit_of(*watch);
    v.percent = watch->percent;
    v.watch_kind = watch->watch_kind;
  }
  // The release store pairs with the acquire load in PerfGetVarCount: a reader that sees the new
  // count also sees the whole entry.
  g_state.var_count.store(i + 1, std::memory_order_release);
  // Still under the lock, so two first watches cannot both create the task. The entry stays
  // published even if the task cannot be created, and a later watch tries again.
  if (watch && g_state.monitor.load() == -1) start_monitor();
  return i;
}

bool valid_watch(i32 kind, const Watch& w) {
  if (kind != PERF_INT32 && kind != PERF_INT16) return false;
  if (w.watch_kind != PERF_WARN_ABOVE && w.watch_kind != PERF_WARN_BELOW) return false;
  if (w.watch_kind == PERF_WARN_ABOVE && w.total < 1) return false;
  // Zero is refused because percent 0 marks an entry as not watched.
  return w.percent >= 1;
}

// Called with the lock held.
void start_monitor() {
  gos::gos_task_params params;
  params.stack_size = kMonitorStack;
  params.priority = kMonitorPriority;
  gos::gos_pid pid = gos::gos_create(
      [] {
        for (;;) {
          perf_watch_step();
          gos::gos_sleepms(kMonitorPeriodMs);  // a kill ends the task here
        }
      },
      "perf_mon", params);
  if (pid == -1) {
    gos::gos_module_panic(kModule, __LINE__, "Could not create Performance Monitoring process!\n");
    return;
  }
  g_state.monitor.store(pid);
  if (gos::gos_resume(pid) == -1) gos::gos_module_panic(kModule, __LINE__, "Could not resume Performance Monitoring process!\n");
}

// The acquire load pairs with the release in PerfCreateTimer, so an index below the count leads to
// a filled timer; other indexes give null.
PerfTimer* timer(i32 n) { return n >= 0 && n < g_state.timer_count.load(std::memory_order_acquire) ? &g_state.timers[n] : nullptr; }

void reset_timer(PerfTimer& t, u32 period_ms) {
  if (period_ms) put(t.period, period_ms);
  put(t.period_start, tick_ms());
  put(t.max_ever, 0);
  put(t.min_ever, kNoMinimum);
  put(t.max, 0);
  put(t.min, kNoMinimum);
  t.start_stamp.store(0, std::memory_order_relaxed);
  put(t.sum, 0);
  put(t.count, 0);
  // The published words go to 0, not to kNoMinimum, so a viewer sees zeros until a period has been
  // completed.
  for (auto* w : {&t.published.max_ever, &t.published.min_ever, &t.published.max, &t.published.min,
                  &t.published.average, &t.published.total})
    put(*w, 0);
}

}  // namespace

u32 perf_tick_ms() { return tick_ms(); }
i64 perf_counter() { return counter(); }

i32 PerfPublishVar(const void* variable, const char* name, i32 kind, const char* format) {
  return publish(variable, 0, name, kind, format, nullptr);
}

i32 PerfWatchVar(const void* variable, const char* name, i32 kind, const char* format, i32 total, i32 watch_kind,
                 i32 percent) {
  Watch w{total, watch_kind, percent};
  return valid_watch(kind, w) ? publish(variable, 0, name, kind, format, &w) : -1;
}

i32 PerfGetVarCount() { return g_state.var_count.load(std::memory_order_acquire); }

PerfVar* PerfGetVar(i32 n) { return n >= 0 && n < PerfGetVarCount() ? &g_state.vars[n] : nullptr; }

// Without a terminator within kPerfTextSize bytes the result has all 24 characters. On failure the
// caller's string keeps its old content.
bool perf_read_text(const PerfVar& var, std::string* text) {
  if (var.kind != PERF_TEXT || !text) return false;
  const char* p = static_cast<const char*>(var.variable);
  if (var.guest_variable) {
    if (!guest::is_mapped(var.guest_variable, kPerfTextSize)) return false;
    p = static_cast<const char*>(guest::host_ptr(var.guest_variable));
  }
  if (!p) return false;
  // Its owner rewrites the text as it pleases: byte by byte, as it stands at each byte.
  text->clear();
  for (int i = 0; i < kPerfTextSize; ++i) {
    const char c = __atomic_load_n(p + i, __ATOMIC_RELAXED);
    if (!c) break;
    text->push_back(c);
  }
  return true;
}

bool perf_read_var(const PerfVar& var, i32* value) {
  if (var.kind < PERF_INT32 || var.kind > PERF_BYTE) return false;
  const void* p = var.variable;
  u32 size = size_of_kind(var.kind);
  if (var.guest_variable) {
    // The game's memory may have gone (a machine shutting down) or been remapped.
    if (!guest::is_mapped(var.guest_variable, size)) return false;
    // Resolved again on each read, because the host pointer taken at publication may no longer
    // match.
    p = guest::host_ptr(var.guest_variable);
  }
  // Another thread writes the value as it pleases: one load of the whole word when aligned.
  bool aligned = reinterpret_cast<uintptr_t>(p) % size == 0;
  // The signed types extend the sign: a 16-bit 0xFFFF or a byte 0xFF reads as -1.
  switch (var.kind) {
    case PERF_INT32: {
      i32 v;
      if (aligned) v = __atomic_load_n(static_cast<const i32*>(p), __ATOMIC_RELAXED);
      else std::memcpy(&v, p, 4);
      *value = v;
      return true;
    }
    case PERF_INT16: {
      i16 v;
      if (aligned) v = __atomic_load_n(static_cast<const i16*>(p), __ATOMIC_RELAXED);
      else std::memcpy(&v, p, 2);
      *value = v;
      return true;
    }
    default:
      *value = __atomic_load_n(static_cast<const i8*>(p), __ATOMIC_RELAXED);
      return true;
  }
}

bool perf_watch_check(PerfVar& var) {
  if (var.percent == 0) return false;
  i32 value = 0;
  if (!perf_read_var(var, &value)) return false;
  // A value equal to the limit is not beyond it: with PERF_WARN_ABOVE and a limit of 900, 900
  // passes and 901 counts.
  bool beyond = var.watch_kind == PERF_WARN_ABOVE ? value > var.limit : var.watch_kind == PERF_WARN_BELOW && value < var.limit;
  if (!beyond) {
    // Starting over at 0 makes the next crossing warn at once.
    var.warnings.store(0, std::memory_order_relaxed);
    return false;
  }
  // While the value stays beyond the limit the stored count runs from 1 to 5 and then starts over,
  // so checks 1, 6 and 11 print: one warning in five checks, about every five seconds from the
  // task.
  i32 w = var.warnings.load(std::memory_order_relaxed);
  if (w == kWarningCycle) w = 0;
  bool warn = w == 0;
  if (warn) {
    if (var.watch_kind == PERF_WARN_ABOVE)
      gos::uprintf(" WARNING: Variable \"%s\" has exceeded %d%% of resource limit.\n", var.name, var.percent);
    else
      gos::uprintf(" WARNING: Variable \"%s\" has fallen below %d%% of available resource.\n", var.name, var.percent);
  }
  var.warnings.store(w + 1, std::memory_order_relaxed);
  return warn;
}

void perf_watch_step() {
  int n = PerfGetVarCount();
  for (int i = 0; i < n; ++i) perf_watch_check(g_state.vars[i]);
}

i32 perf_monitor_pid() { return g_state.monitor.load(); }

i32 PerfCreateTimer(const char* name, u32 period_ms, i32 type) {
  if (!name || ::strnlen(name, kPerfNameSize) >= size_t(kPerfNameSize) || period_ms == 0) return -1;
  if (type != PERF_TIME && type != PERF_COUNTER) return -1;
  std::lock_guard lock(g_state.lock);
  int i = g_state.timer_count.load(std::memory_order_relaxed);
  if (i >= kMaxPerfTimers) return -1;
  PerfTimer& t = g_state.timers[i];
  copy_text(t.name, name);
  t.type = type;
  reset_timer(t, period_ms);
  g_state.timer_count.store(i + 1, std::memory_order_release);
  return i;
}

i32 PerfGetTimerCount() { return g_state.timer_count.load(std::memory_order_acquire); }
PerfTimer* PerfGetTimer(i32 n) { return timer(n); }

void PerfStartTimer(i32 n) {
  // Each timer holds one start stamp, so a second start before the stop replaces the first.
  if (PerfTimer* t = timer(n)) t->start_stamp.store(counter(), std::memory_order_relaxed);
}

void PerfStopTimer(i32 n) {
  // The section's length is kept in 32 bits of counter units and goes in as an ordinary sample, so
  // a stop can also close the period.
  if (PerfTimer* t = timer(n)) PerfAddSample(n, u32(counter() - t->start_stamp.load(std::memory_order_relaxed)));
}

// Words are read and written back in separate steps, so samples of one timer must come from one
// task at a time. A period closes with the first sample that arrives at or after its end, and that
// sample still counts in it.
void PerfAddSample(i32 n, u32 s) {
  PerfTimer* t = timer(n);
  if (!t) return;
  put(t->count, get(t->count) + 1);
  put(t->sum, get(t->sum) + s);
  if (s < get(t->min)) {
    put(t->min, s);
    if (s < get(t->min_ever)) put(t->min_ever, s);
  } else if (s > get(t->max)) {
    put(t->max, s);
    if (s > get(t->max_ever)) put(t->max_ever, s);
  }
  u32 now = tick_ms();
  // Unsigned subtraction holds across the tick wrap: start 0xFFFFFF00 and now 0x100 give 0x200,
  // which is 512 ms.
  if (now - get(t->period_start) < get(t->period)) return;

  auto out = [t](u32 v) { return t->type == PERF_TIME ? u32(gos::env_get_elapsed_time(v)) : v; };
  u32 count = get(t->count);
  put(t->published.max_ever, out(get(t->max_ever)));
  put(t->published.min_ever, out(get(t->min_ever)));
  put(t->published.max, out(get(t->max)));
  put(t->published.min, out(get(t->min)));
  // Divides before converting: samples 10, 20 and 40 of a PERF_COUNTER timer give 70 / 3 = 23.
  put(t->published.average, out(count ? get(t->sum) / count : 0));  // a reset between may leave 0
  put(t->published.total, out(get(t->sum)));

  // The next period starts now, not at the old end, so a late sample shifts the later periods. The
  // max_ever and min_ever words carry on until a reset.
  put(t->period_start, now);
  put(t->max, 0);
  put(t->min, kNoMinimum);
  put(t->count, 0);
  put(t->sum, 0);
}

void PerfResetTimer(i32 n, u32 period_ms) {
  if (PerfTimer* t = timer(n)) reset_timer(*t, period_ms);
}

void perf_publish_memory_counters() {
  // The counters are the tracked memory's own words, read live.
  PerfWatchVar(gos::gos_mem_bytes_counter(), "Memory used", PERF_INT32, "%d bytes", i32(gos::gos_memory_budget()),
               PERF_WARN_ABOVE, 90);
  PerfPublishVar(gos::gos_mem_blocks_counter(), "Blocks used", PERF_INT32, "%d");
}

void perf_shutdown() {
  // Taking the id out in one step means a second shut-down kills nothing and a later watch starts
  // a new task. The kill comes first so that the monitor does not walk entries being emptied.
  gos::gos_pid pid = g_state.monitor.exchange(-1);
  if (pid != -1) gos::gos_kill(pid);  // already gone when GOS shut-down ended every task
  std::lock_guard lock(g_state.lock);
  int n = g_state.var_count.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) clear_var(g_state.vars[i]);
  g_state.var_count.store(0, std::memory_order_release);
  int m = g_state.timer_count.load(std::memory_order_relaxed);
  for (int i = 0; i < m; ++i) {
    PerfTimer& t = g_state.timers[i];
    std::memset(t.name, 0, sizeof t.name);
    t.type = 0;
    // Set by hand because reset_timer takes a period of 0 to mean keep the old one.
    put(t.period, 0);
    reset_timer(t, 0);
  }
  g_state.timer_count.store(0, std::memory_order_release);
}

// ---- Rows ----------------------------------------------------------------------------------------

namespace {

// A text argument of the game read with a bound of `field` bytes: longer texts come back with
// `field` characters, which the publication refuses. Null stays null.
struct GameText {
  std::string text;
  bool present = false;
  const char* c_str() const { return present ? text.c_str() : nullptr; }
};
GameText game_text(u32 address, size_t field) {
  if (!address) return {};
  return {guest::read_string(address, field), true};
}

// The variable of the game, checked for the width its kind reads.
const void* game_variable(u32 address, i32 kind) {
  return address ? guest::checked_host_ptr(address, size_of_kind(kind)) : nullptr;
}

u32 sc_PerfPublishVar(emu::Sh4Context* c) {
  u32 variable = emu::get_ptr_arg(c, 0);
  GameText name = game_text(emu::get_ptr_arg(c, 1), kPerfNameSize);
  i32 kind = i32(emu::get_arg(c, 2));
  GameText format = game_text(emu::get_ptr_arg(c, 3), kPerfFormatSize);
  return u32(publish(game_variable(variable, kind), variable, name.c_str(), kind, format.c_str(), nullptr));
}

u32 sc_PerfWatchVar(emu::Sh4Context* c) {
  u32 variable = emu::get_ptr_arg(c, 0);
  GameText name = game_text(emu::get_ptr_arg(c, 1), kPerfNameSize);
  i32 kind = i32(emu::get_arg(c, 2));
  GameText format = game_text(emu::get_ptr_arg(c, 3), kPerfFormatSize);
  Watch w{i32(emu::get_arg(c, 4)), i32(emu::get_arg(c, 5)), i32(emu::get_arg(c, 6))};
  // Checked before the variable's address is looked up; this row calls publish directly and so
  // bypasses the check in PerfWatchVar.
  if (!valid_watch(kind, w)) return u32(-1);
  return u32(publish(game_variable(variable, kind), variable, name.c_str(), kind, format.c_str(), &w));
}

}  // namespace

int perf_install_syscalls() {
  return int(emu::syscall_install(emu::row::PerfPublishVar, sc_PerfPublishVar)) +
         int(emu::syscall_install(emu::row::PerfWatchVar, sc_PerfWatchVar));
}

}  // namespace ovx
