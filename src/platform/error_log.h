// The system error log and the panic log: two circular logs of ten records in static RAM, below the
// meters of machine control. The error log keeps texts the OVX library reports while the game runs;
// the panic log is only read here (operator screens) and cleared (machine control).
#pragma once

#include "base/types.h"

namespace platform {

// Layout of a log in static-RAM words.
struct LogLayout {
  i32 index_word;    // slot of the newest record, -1 when empty
  i32 first_record;  // word of slot 0
  i32 records;
  i32 record_words;
};

constexpr i32 kPanicLogBase = 240;
constexpr LogLayout kErrorLog = {8, 9, 10, 23};
constexpr LogLayout kPanicLog = {kPanicLogBase, kPanicLogBase + 1, 10, 15};
constexpr int kErrorTextSize = 80;  // at most 79 characters and a NUL

// A record of the error log as it lies in static RAM.
struct ErrorLogRecord {
  i32 task_id;  // -1 for a thread that is not a GOS task
  char text[kErrorTextSize];
  u32 time;  // seconds since 1970 from the clock device
  u32 sequence;
};
static_assert(sizeof(ErrorLogRecord) == kErrorLog.record_words * 4);

// Where a new record's task id, time and sequence number come from: while the platform runs
// (GosInit to GosTerimate), gos_getpid, the clock device's time and sys_next_sequence; else -1, the
// host clock and a counter of this module; in tests, what test_seams().error_log_sources gives.
struct ErrorLogSources {
  i32 (*task_id)() = nullptr;
  u32 (*now)() = nullptr;
  u32 (*next_sequence)() = nullptr;
};

// Appends one record (the text cut to 79 characters). Concurrent writers get distinct slots.
void sys_write_error_log(const char* text);
void sys_log_error(const char* text);
// Reads the record of `slot` (the newest for a slot outside 0..9; slot 0 when the log is empty or its
// index word is invalid) into `record` (23 words) and returns the slot before it (9 after 0), so
// feeding the result back walks from the newest record to older ones.
int sys_read_error_log(u32* record, int slot);
// Ten empty records and an empty index.
void sys_clear_error_log();

// The same for the panic log (15-word records).
int sys_read_panic_log(u32* record, int slot);
void sys_clear_panic_log();
int sys_panic_log_base();

}  // namespace platform
