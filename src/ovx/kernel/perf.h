// Performance variables and timers: published live integers that a viewer lists, an optional limit
// watch with warnings from the task "perf_mon", and timing variables that collect per-period
// statistics of timed sections or counters.
#pragma once

#include <atomic>
#include <string>

#include "base/types.h"

namespace ovx {

constexpr int kMaxPerfVars = 128;
constexpr int kMaxPerfTimers = 64;
constexpr int kPerfNameSize = 24;    // at most 23 characters
constexpr int kPerfFormatSize = 16;  // at most 15 characters

// PERF_TEXT: a zero-terminated text of at most kPerfTextSize bytes that its owner formats and a
// viewer shows as it stands; perf_read_var does not read it as a number.
enum PerfVarKind : i32 { PERF_INT32 = 0, PERF_INT16 = 1, PERF_BYTE = 2, PERF_TEXT = 3 };
constexpr int kPerfTextSize = 24;
enum PerfWatchKind : i32 { PERF_WARN_ABOVE = 1, PERF_WARN_BELOW = 2 };
enum PerfTimerType : i32 { PERF_TIME = 1, PERF_COUNTER = 2 };

struct PerfVar {
  i32 kind = PERF_INT32;
  const void* variable = nullptr;  // the live value (read it with perf_read_var)
  char name[kPerfNameSize] = {};
  char format[kPerfFormatSize] = {};  // empty when none
  i32 limit = 0;
  std::atomic<i32> warnings{0};  // consecutive checks over the limit, cycling 0..5
  i32 watch_kind = 0;
  i32 percent = 0;  // 0: not watched
  u32 guest_variable = 0;  // a variable of the game: its guest address, checked on every read
};

// Running and published values of a timer. Samples come from the task that owns the timer while a
// viewer reads and resets from another thread, so every word is a relaxed atomic: a reader may
// see a period half updated, never a torn word.
struct PerfTimer {
  using Word = std::atomic<u32>;
  Word period{0};  // ms
  char name[kPerfNameSize] = {};
  i32 type = 0;
  Word period_start{0};  // tick count (ms)
  Word max_ever{0}, min_ever{0xffffffff};
  Word max{0}, min{0xffffffff};
  std::atomic<i64> start_stamp{0};  // performance counter at the last PerfStartTimer
  Word sum{0}, count{0};
  struct Published {
    Word max_ever{0}, min_ever{0}, max{0}, min{0}, average{0}, total{0};
  } published;
};

// Index of the new entry, or -1: null variable, name over 23 or format over 15 characters, or
// 128 variables.
i32 PerfPublishVar(const void* variable, const char* name, i32 kind, const char* format);
// Publishes and watches: warns when the value is above (watch kind 1) or below (2) `percent` of
// `total`. Kind must be 0 or 1, watch kind 1 or 2 (1 needs total >= 1), percent >= 1. The first
// watch starts the task "perf_mon".
i32 PerfWatchVar(const void* variable, const char* name, i32 kind, const char* format, i32 total, i32 watch_kind,
                 i32 percent);
i32 PerfGetVarCount();
PerfVar* PerfGetVar(i32 n);  // null outside 0..count-1
// Reads a variable's value by its kind; false when it cannot be read (game memory gone, a kind
// that is not a number).
bool perf_read_var(const PerfVar& var, i32* value);
// Reads a PERF_TEXT variable (up to its terminator, at most kPerfTextSize bytes); false for
// another kind or game memory gone.
bool perf_read_text(const PerfVar& var, std::string* text);

// Index or -1: null name or one of 24 characters or more, period 0, type other than 1 and 2, or 64
// timers.
i32 PerfCreateTimer(const char* name, u32 period_ms, i32 type);
i32 PerfGetTimerCount();
PerfTimer* PerfGetTimer(i32 n);  // null outside 0..count-1
// Timer calls with an index outside the table do nothing.
void PerfStartTimer(i32 n);
void PerfStopTimer(i32 n);
void PerfAddSample(i32 n, u32 sample);
// Restarts the statistics; period 0 keeps the old period.
void PerfResetTimer(i32 n, u32 period_ms);

// The time sources the timers read (tests set them, perf_private.h): the tick count in ms and the
// performance counter (gos::env_get_elapsed_time turns its units into microseconds).
u32 perf_tick_ms();
i64 perf_counter();

// Publishes the GOS tracked-memory counters "Memory used" (watched against the budget at 90
// percent) and "Blocks used" (platform start-up).
void perf_publish_memory_counters();

// Installs the system-call rows of this module (`PerfPublishVar`, `PerfWatchVar`); the number of
// rows installed.
int perf_install_syscalls();
// Ends the task "perf_mon" and empties both tables, so a machine can start again.
void perf_shutdown();

}  // namespace ovx
