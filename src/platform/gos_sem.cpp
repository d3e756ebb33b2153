// GOS semaphores and mutexes: a table of 100 rows over std::mutex and std::condition_variable.
// Counting rows count up to 1,000,000; mutex rows are recursive and owned by a thread.
#include <algorithm>

#include "base/log.h"
#include "platform/gos_private.h"
#include "platform/gos_state.h"

namespace gos {
namespace {

constexpr SemaphoreState& g_state = g_gos.semaphores;

int previous_row(int row) { return row == 0 ? kMaxSemaphores - 1 : row - 1; }

bool valid_id(int id) { return id >= 0 && id < kMaxSemaphores; }

// Takes the first free row from the cursor downwards, wrapping from 0 to 99.
int allocate(bool is_mutex, int count, u64 owner) {
  std::lock_guard table_lock(g_state.sem_table_mutex);
  int row = g_state.cursor;
  for (int i = 0; i < kMaxSemaphores; ++i, row = previous_row(row)) {
    Semaphore& s = g_state.sems[row];
    std::lock_guard lock(s.m);
    if (s.in_use) continue;
    s.in_use = true;
    s.is_mutex = is_mutex;
    s.count = count;
    s.owner = owner;
    s.recursion = owner ? 1 : 0;
    s.abandoned = false;
    g_state.cursor = previous_row(row);
    return row;
  }
  return -1;
}

}  // namespace

int gos_screate(int initial_count) {
  check_task();
  if (initial_count < 0 || initial_count > kMaxSemaphoreCount) return -1;
  return allocate(false, initial_count, 0);
}

int gos_mcreate(int initially_owned) {
  check_task();
  return allocate(true, 0, initially_owned ? thread_token() : 0);
}

int gos_sdelete(int id) {
  if (!valid_id(id)) return -1;
  Semaphore& s = g_state.sems[id];
  std::lock_guard lock(s.m);
  if (!s.in_use) return -1;
  s.in_use = false;
  ++s.generation;
  s.owner = 0;
  s.cv.notify_all();
  return 1;
}

int gos_signal(int id) {
  if (!valid_id(id)) return -1;
  Semaphore& s = g_state.sems[id];
  std::unique_lock lock(s.m);
  if (!s.in_use) return -1;
  if (s.is_mutex) {
    if (s.owner != thread_token()) return -1;
    if (--s.recursion == 0) {
      s.owner = 0;
      lock.unlock();
      s.cv.notify_one();
    }
    return 1;
  }
  if (s.count >= kMaxSemaphoreCount) return -1;
  ++s.count;
  // Notified after the unlock so the woken waiter does not run straight into the held lock.
  lock.unlock();
  s.cv.notify_one();
  return 1;
}

int gos_wait(int id) {
  check_task();
  if (!valid_id(id)) return -1;
  Semaphore& s = g_state.sems[id];
  std::unique_lock lock(s.m);
  if (!s.in_use) return -1;
  u32 generation = s.generation;
  if (s.is_mutex) {
    u64 me = thread_token();
    if (s.owner == me) {
      ++s.recursion;
      return 1;
    }
    if (!block_until(lock, s.cv, [&] { return s.generation != generation || s.owner == 0; })) return -1;
    if (s.generation != generation) return -1;
    s.owner = me;
    s.recursion = 1;
    if (s.abandoned) {
      // The caller owns the mutex now and must be told so, or it would never release it.
      s.abandoned = false;
      base::debug_printf("gos_wait: mutex %d was abandoned by a task that ended; the caller owns it now\n", id);
    }
    return 1;
  }
  if (!block_until(lock, s.cv, [&] { return s.generation != generation || s.count > 0; })) return -1;
  if (s.generation != generation) return -1;
  --s.count;
  return 1;
}

int gos_wait_for(int id, std::chrono::milliseconds patience) {
  check_task();
  if (!valid_id(id)) return -1;
  Semaphore& s = g_state.sems[id];
  std::unique_lock lock(s.m);
  if (!s.in_use || s.is_mutex) return -1;
  const u32 generation = s.generation;
  const Clock::time_point deadline = Clock::now() + patience;
  // Slices rather than a registered wait site: a task's suspend or kill is seen at the next slice.
  constexpr auto kSlice = std::chrono::milliseconds(10);
  while (s.generation == generation && s.count == 0) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return 0;
    s.cv.wait_until(lock, std::min(deadline, now + kSlice));
    if (s.generation == generation && s.count == 0) {
      lock.unlock();
      check_task();
      lock.lock();
    }
  }
  if (s.generation != generation) return -1;
  --s.count;
  return 1;
}

void abandon_mutexes(u64 owner_token) {
  for (Semaphore& s : g_state.sems) {
    std::lock_guard lock(s.m);
    if (!s.in_use || !s.is_mutex || s.owner != owner_token) continue;
    s.owner = 0;
    s.recursion = 0;
    s.abandoned = true;
    s.cv.notify_one();
  }
}

// Written out: the table is a part of the kernel's record, which clang takes for no template argument.
base::RunRecord semaphores_run_record() {
  return {"platform: semaphores", [] { base::renew(g_state); }, [] { return base::is_new(g_state); }};
}

}  // namespace gos
