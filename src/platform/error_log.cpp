/*
 * Keeps circular logs in static RAM, each an index word followed by fixed-size records, reached
 * through the word and block calls of env.h. A writer moves the index to the next slot, builds the
 * record in a local struct and copies it there as words; a reader finds its slot by number or
 * through the index. Writing, reading and clearing the error log share one mutex, so an index and
 * its record are handled as one step.
 */
#include "platform/error_log.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

#include "platform/env.h"
#include "platform/gos_start.h"
#include "platform/test_seams.h"

namespace platform {

namespace {

i32 no_task() { return -1; }
u32 host_time() { return static_cast<u32>(std::time(nullptr)); }
u32 own_sequence();

struct State {
  std::mutex lock;  // keeps writers from taking the same slot
  std::atomic<u32> sequence{0};  // the stand-in sequence numbers
};

State& state() {
  static State s;
  return s;
}

u32 own_sequence() { return state().sequence.fetch_add(1); }

int read_log(const LogLayout& log, u32* record, int slot) {
  if (slot < 0 || slot >= log.records) {
    // Any slot outside the log, such as 10 or -1, asks for the newest; an index of -1 then falls
    // back to slot 0.
    slot = static_cast<i32>(env_read_sram_word(log.index_word));
    if (slot < 0 || slot >= log.records) slot = 0;
  }
  env_read_sram_block(log.first_record + log.record_words * slot, record, log.record_words);
  return slot == 0 ? log.records - 1 : slot - 1;
}

ErrorLogSources sources() {
  ErrorLogSources own = GosIsInitialised() ? ErrorLogSources{gos_task_id, gos_clock_seconds, sys_next_sequence}
                                           : ErrorLogSources{no_task, host_time, own_sequence};
  // Entries the seam leaves null keep the source chosen above, so a test can replace the clock
  // alone.
  if (const std::optional<ErrorLogSources>& seam = test_seams().error_log_sources) {
    if (seam->task_id) own.task_id = seam->task_id;
    if (seam->now) own.now = seam->now;
    if (seam->next_sequence) own.next_sequence = seam->next_sequence;
  }
  return own;
}

}  // namespace

void sys_write_error_log(const char* text) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  i32 newest = static_cast<i32>(env_read_sram_word(kErrorLog.index_word));
  // An empty or out-of-range index counts as -1, which makes the next slot 0.
  if (newest < 0 || newest >= kErrorLog.records) newest = -1;
  // After slot 9 comes slot 0, overwriting the oldest record; after slot 3 comes 4.
  i32 slot = newest + 1 == kErrorLog.records ? 0 : newest + 1;
  env_write_sram_word(kErrorLog.index_word, static_cast<u32>(slot));

  ErrorLogRecord record{};
  // The record starts zeroed and at most 79 characters are copied, so the last byte stays NUL.
  if (text) std::strncpy(record.text, text, kErrorTextSize - 1);
  const ErrorLogSources from = sources();
  record.time = from.now();
  record.sequence = from.next_sequence();
  record.task_id = from.task_id();
  u32 words[kErrorLog.record_words];
  std::memcpy(words, &record, sizeof words);
  // Slot 3 starts at word 9 + 23 * 3 = 78.
  env_write_sram_block(kErrorLog.first_record + kErrorLog.record_words * slot, words,
                       kErrorLog.record_words);
}

void sys_log_error(const char* text) { sys_write_error_log(text); }

int sys_read_error_log(u32* record, int slot) {
  std::lock_guard<std::mutex> hold(state().lock);
  return read_log(kErrorLog, record, slot);
}

void sys_clear_error_log() {
  std::lock_guard<std::mutex> hold(state().lock);
  const u32 empty[kErrorLog.record_words] = {};
  for (i32 slot = 0; slot < kErrorLog.records; ++slot) {
    env_write_sram_block(kErrorLog.first_record + kErrorLog.record_words * slot, empty,
                         kErrorLog.record_words);
  }
  env_write_sram_word(kErrorLog.index_word, static_cast<u32>(-1));
}

int sys_read_panic_log(u32* record, int slot) { return read_log(kPanicLog, record, slot); }

void sys_clear_panic_log() { env_write_sram_word(kPanicLog.index_word, static_cast<u32>(-1)); }

int sys_panic_log_base() { return kPanicLogBase; }

}  // namespace platform
