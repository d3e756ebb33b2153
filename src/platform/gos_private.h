// Internals shared by the GOS source files: the task record and the blocking helpers that let a
// suspend or kill reach a task parked in any GOS wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/attention.h"
#include "base/run_record.h"
#include "platform/gos.h"

namespace gos {

using Clock = std::chrono::steady_clock;

// Where a task is blocked, so that a suspend or kill can wake it. Every wait site lives in a
// static table, so a copy taken under the task's lock stays valid after the lock is dropped.
struct WaitSite {
  std::mutex* mutex = nullptr;
  std::condition_variable* cv = nullptr;
};

struct Task {
  gos_pid pid = -1;
  int row = -1;
  std::string name;
  u64 token = 0;  // owner token of the task's thread (mutex ownership)
  std::function<void()> body;

  std::atomic<int> priority{kPriorityNormal};
  // Flagged while the task is suspended or killed; the thread's base::t_attention points here.
  base::Attention attention;

  std::mutex mx;  // guards the fields below
  std::condition_variable cv;
  int suspend_count = 1;  // created suspended
  bool killed = false;
  bool finished = false;
  WaitSite site;

  std::thread thread;
};

// The calling thread's task, or null on a thread that GOS did not start.
Task* current_task();
// The calling thread's owner token (unique for the life of the process, never 0).
u64 thread_token();
// Task threads still waiting to be joined or let go (for tests: a task that ended is not one).
size_t gos_threads_pending();

// Called at the top of every GOS call that may block or that acquires something: parks a suspended
// task and unwinds a killed one. Calls that only release or ask (signal, free, the task queries)
// leave it out, as they run in destructors, where an exception would end the process.
inline void check_task() { base::poll_attention(); }

// Parks the calling task while it is suspended and throws TaskKilled when it has been killed.
// Returns false instead of throwing for a killed task that is already unwinding.
bool attend_task(Task* task);

// Registers the calling task's wait site for the life of the guard.
class SiteGuard {
 public:
  SiteGuard(Task* task, std::mutex* mutex, std::condition_variable* cv);
  ~SiteGuard() { leave(); }
  void enter();
  void leave();

 private:
  Task* task_;
  WaitSite site_;
  bool entered_ = false;
};

constexpr int kSpinYields = 16;

// Waits on `cv` (with `lock` held on its mutex) until `ready()` holds and returns true. A GOS task
// that is suspended meanwhile parks without the lock and resumes waiting afterwards; one that is
// killed unwinds with TaskKilled, or gets false when it is already unwinding.
template <class Ready>
bool block_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Ready ready) {
  Task* task = current_task();
  // Attention is tested under the waited-on lock before readiness: a suspend that came before the
  // signal is then always seen, and a suspended task never takes what it was waiting for.
  auto needs_attention = [task] { return task && task->attention.flag.load(); };
  if (!needs_attention() && ready()) return true;
  // A partner that answers within a few microseconds spares both threads a sleep and a wake-up.
  for (int i = 0; i < kSpinYields && !needs_attention(); ++i) {
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
    if (!needs_attention() && ready()) return true;
  }
  if (!task) {
    cv.wait(lock, ready);
    return true;
  }
  SiteGuard guard(task, lock.mutex(), &cv);
  for (;;) {
    if (task->attention.flag.load()) {
      guard.leave();
      // A wake-up meant for a waiter that now parks instead goes on to the next one.
      cv.notify_one();
      lock.unlock();
      bool go_on = attend_task(task);
      lock.lock();
      if (!go_on) return false;
      guard.enter();
      continue;
    }
    if (ready()) return true;
    cv.wait(lock);
  }
}

// Hands mutexes owned by a task that ended over to their next waiter (gos_sem.cpp).
void abandon_mutexes(u64 owner_token);

// Length of a live tracked block, 0 for any other address (gos_mem.cpp).
u32 tracked_length(const void* block);

// The semaphore table's record: every row free, the cursor back on 99. A run's semaphores are
// never deleted one by one (a task killed at the stop cannot), so only the renewal frees them.
base::RunRecord semaphores_run_record();

// The tracked memory's record: its blocks, counters and budget.
base::RunRecord memory_run_record();

}  // namespace gos
