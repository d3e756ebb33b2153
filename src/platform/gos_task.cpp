// GOS tasks, sleeps and the performance counter. Tasks are std::threads; suspend and kill are
// cooperative: the task notices them at its next GOS call, in any GOS wait, or at the
// interpreter's attention poll.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "base/log.h"
#include "base/thread_name.h"
#include "platform/gos_private.h"
#include "platform/gos_state.h"

namespace gos {

GosState g_gos;

namespace {

constexpr TaskState& g_state = g_gos.tasks;

thread_local Task* t_task = nullptr;
thread_local u64 t_token = 0;

// A task id is a sequence number above the row index; a row's next task gets a new id.
constexpr int kRowBits = 7;
constexpr int kRowMask = (1 << kRowBits) - 1;
constexpr u32 kSequenceMask = (1u << (31 - kRowBits)) - 1;
static_assert(kMaxTasks <= kRowMask + 1);

constexpr auto kKillWait = std::chrono::milliseconds(1000);

const char kNonGosName[] = "NonGosThread";

std::shared_ptr<Task> find_locked(gos_pid pid) {
  if (pid < 0) return nullptr;
  int row = pid & kRowMask;
  if (row >= kMaxTasks) return nullptr;
  const std::shared_ptr<Task>& t = g_state.rows[row];
  return t && t->pid == pid ? t : nullptr;
}

std::shared_ptr<Task> find(gos_pid pid) {
  std::lock_guard lock(g_state.task_mutex);
  return find_locked(pid);
}

// Caller holds task->mx.
void update_attention(Task* task) { task->attention.flag.store(task->suspend_count > 0 || task->killed); }

// Wakes the task wherever it is parked or blocked, so that it sees a new suspend or kill.
void wake(Task* task) {
  WaitSite site;
  {
    std::lock_guard lock(task->mx);
    site = task->site;
    task->cv.notify_all();
  }
  if (site.mutex) {
    std::lock_guard lock(*site.mutex);
    site.cv->notify_all();
  }
}

void mark_killed(Task* task) {
  {
    std::lock_guard lock(task->mx);
    task->killed = true;
    update_attention(task);
  }
  wake(task);
}

bool wait_finished(Task* task, Clock::time_point deadline) {
  std::unique_lock lock(task->mx);
  return task->cv.wait_until(lock, deadline, [task] { return task->finished; });
}

// Joins the threads of tasks that have ended on their own.
void reap() {
  std::vector<std::shared_ptr<Task>> done;
  {
    std::lock_guard lock(g_state.task_mutex);
    for (size_t i = 0; i < g_state.threads.size();) {
      bool finished;
      {
        std::lock_guard task_lock(g_state.threads[i]->mx);
        finished = g_state.threads[i]->finished;
      }
      if (finished && g_state.threads[i].get() != t_task) {
        done.push_back(std::move(g_state.threads[i]));
        g_state.threads[i] = std::move(g_state.threads.back());
        g_state.threads.pop_back();
      } else {
        ++i;
      }
    }
  }
  // A finished task takes no GOS lock any more, so these joins return promptly.
  for (auto& t : done) t->thread.join();
}

void attention_handler() {
  if (Task* t = t_task) attend_task(t);
}

void task_main(std::shared_ptr<Task> task) {
  t_task = task.get();
  t_token = task->token;
  base::t_attention = &task->attention;
  base::set_thread_name(task->name.empty() ? "gos task" : task->name);
  try {
    if (attend_task(task.get())) task->body();  // parks until the first resume
  } catch (const TaskKilled&) {
  } catch (const std::exception& e) {
    base::debug_printf("GOS task \"%s\" ended by an exception: %s\n", task->name.c_str(), e.what());
  } catch (...) {
    base::debug_printf("GOS task \"%s\" ended by an unknown exception\n", task->name.c_str());
  }
  base::t_attention = nullptr;
  abandon_mutexes(task->token);
  {
    // Only this task's own row: a killed task's row may already serve a newer task.
    std::lock_guard lock(g_state.task_mutex);
    if (g_state.rows[task->row] == task) g_state.rows[task->row].reset();
  }
  {
    std::lock_guard lock(task->mx);
    task->finished = true;
    task->cv.notify_all();
  }
  // A task that ended on its own lets its thread go, so that no joinable thread is left when the
  // process ends. One that reap or gos_kill_all has already taken off the list is joined there.
  {
    std::lock_guard lock(g_state.task_mutex);
    auto listed = std::find(g_state.threads.begin(), g_state.threads.end(), task);
    if (listed != g_state.threads.end()) {
      g_state.threads.erase(listed);
      task->thread.detach();
    }
  }
  t_task = nullptr;
}

}  // namespace

Task* current_task() { return t_task; }

size_t gos_threads_pending() {
  std::lock_guard lock(g_state.task_mutex);
  return g_state.threads.size();
}

u64 thread_token() {
  if (!t_token) t_token = g_state.next_token.fetch_add(1);
  return t_token;
}

bool attend_task(Task* task) {
  std::unique_lock lock(task->mx);
  task->cv.wait(lock, [task] { return task->suspend_count == 0 || task->killed; });
  if (!task->killed) return true;
  if (std::uncaught_exceptions() > 0) return false;  // already unwinding: let it finish
  throw TaskKilled{};
}

SiteGuard::SiteGuard(Task* task, std::mutex* mutex, std::condition_variable* cv) : task_(task), site_{mutex, cv} {
  enter();
}

void SiteGuard::enter() {
  if (entered_) return;
  std::lock_guard lock(task_->mx);
  task_->site = site_;
  entered_ = true;
}

void SiteGuard::leave() {
  if (!entered_) return;
  std::lock_guard lock(task_->mx);
  task_->site = {};
  entered_ = false;
}

// ---- Tasks ------------------------------------------------------------------------------------

gos_pid gos_create(std::function<void()> body, const char* name, const gos_task_params& params) {
  check_task();
  if (!body || params.nargs < 0 || params.nargs > kMaxTaskArgs) return -1;
  reap();

  auto task = std::make_shared<Task>();
  task->attention.attend = attention_handler;
  task->name = name ? std::string(name).substr(0, kTaskNameSize - 1) : std::string();
  task->priority.store(params.priority);
  task->token = g_state.next_token.fetch_add(1);
  task->body = std::move(body);
  // The host's default stack: the requested sizes were meant for code that now runs on the
  // interpreter's own stacks, and host code needs more than they give.

  std::lock_guard lock(g_state.task_mutex);
  int row = 0;
  while (row < kMaxTasks && g_state.rows[row]) ++row;
  if (row == kMaxTasks) return -1;
  u32 sequence = ++g_state.pid_sequence & kSequenceMask;
  if (sequence == 0) sequence = g_state.pid_sequence = 1;
  task->row = row;
  task->pid = static_cast<gos_pid>((sequence << kRowBits) | u32(row));
  try {
    task->thread = std::thread(task_main, task);
  } catch (const std::system_error& e) {
    base::debug_printf("gos_create: no thread for task \"%s\": %s\n", task->name.c_str(), e.what());
    return -1;
  }
  g_state.rows[row] = task;
  g_state.threads.push_back(task);
  return task->pid;
}

gos_pid gos_create(gos_task_entry entry, const char* name, const gos_task_params& params) {
  if (!entry || params.nargs < 0 || params.nargs > kMaxTaskArgs) return -1;
  u32 a[kMaxTaskArgs] = {};
  for (int i = 0; i < params.nargs; ++i) a[i] = params.args[i];
  return gos_create([entry, a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3]] { entry(a0, a1, a2, a3); }, name, params);
}

int gos_resume(gos_pid pid) {
  check_task();
  std::shared_ptr<Task> task = find(pid);
  if (!task) return -1;
  {
    std::lock_guard lock(task->mx);
    if (task->suspend_count > 0 && --task->suspend_count == 0) {
      update_attention(task.get());
      task->cv.notify_all();
    }
  }
  return task->priority.load();
}

int gos_suspend(gos_pid pid) {
  check_task();
  std::shared_ptr<Task> task = find(pid);
  if (!task) return -1;
  int priority = task->priority.load();
  {
    std::lock_guard lock(task->mx);
    ++task->suspend_count;
    update_attention(task.get());
  }
  wake(task.get());
  if (task.get() == t_task) attend_task(task.get());  // suspending oneself takes effect at once
  return priority;
}

int gos_chprio(gos_pid pid, int priority) {
  std::shared_ptr<Task> task = find(pid);
  return task ? task->priority.exchange(priority) : -1;
}

int gos_getprio(gos_pid pid) {
  std::shared_ptr<Task> task = find(pid);
  return task ? task->priority.load() : -1;
}

int gos_kill(gos_pid pid) {
  check_task();
  std::shared_ptr<Task> task;
  {
    std::lock_guard lock(g_state.task_mutex);
    task = find_locked(pid);
    if (!task) return -1;
    g_state.rows[task->row].reset();
  }
  mark_killed(task.get());
  if (task.get() == t_task) {
    if (std::uncaught_exceptions() == 0) throw TaskKilled{};
    return 1;
  }
  if (!wait_finished(task.get(), Clock::now() + kKillWait)) {
    // It could not be ended: the caller is told so, though the task has left the table.
    base::debug_printf("gos_kill: task \"%s\" has not stopped within %d ms; it ends at its next GOS call\n",
                       task->name.c_str(), int(kKillWait.count()));
    return -1;
  }
  reap();
  return 1;
}

std::string gos_getname(gos_pid pid) {
  std::lock_guard lock(g_state.task_mutex);
  std::shared_ptr<Task> task = find_locked(pid);
  return task ? task->name : std::string(kNonGosName);
}

gos_pid gos_getpid() {
  Task* self = t_task;
  if (!self) return -1;
  return find(self->pid) ? self->pid : -1;
}

int gos_kill_all(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<Task>> all;
  std::shared_ptr<Task> self;
  {
    std::lock_guard lock(g_state.task_mutex);
    for (auto& row : g_state.rows) row.reset();
    for (auto& t : g_state.threads) {
      if (t.get() == t_task) self = t;
      else all.push_back(t);
    }
    g_state.threads.clear();
    if (self) g_state.threads.push_back(self);  // a thread cannot join itself; it unwinds at its next call
  }
  for (auto& t : all) mark_killed(t.get());
  if (self) mark_killed(self.get());

  Clock::time_point deadline = Clock::now() + grace;
  int detached = 0;
  for (auto& t : all) {
    if (wait_finished(t.get(), deadline)) {
      t->thread.join();
    } else {
      base::debug_printf("GOS shut-down: task \"%s\" did not stop within %lld ms; its thread is left detached\n",
                         t->name.c_str(), static_cast<long long>(grace.count()));
      t->thread.detach();
      ++detached;
    }
  }
  return detached;
}

// ---- Sleeps -----------------------------------------------------------------------------------

namespace {

int sleep_ms(i64 ms) {
  check_task();
  if (ms < 0) return -1;
  if (ms == 0) {
    std::this_thread::yield();
    return 1;
  }
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  Task* task = t_task;
  if (!task) {
    std::this_thread::sleep_until(deadline);
    return 1;
  }
  std::unique_lock lock(task->mx);
  for (;;) {
    if (task->attention.flag.load()) {
      lock.unlock();
      if (!attend_task(task)) return -1;
      lock.lock();
      continue;
    }
    if (Clock::now() >= deadline) return 1;
    task->cv.wait_until(lock, deadline);
  }
}

}  // namespace

int gos_sleep(int seconds) { return sleep_ms(i64(seconds) * 1000); }
int gos_sleep10(int tenths) { return sleep_ms(i64(tenths) * 100); }
int gos_sleepms(int milliseconds) { return sleep_ms(milliseconds); }
int nryield() {
  sleep_ms(0);
  return 1;
}

// ---- Performance counter ----------------------------------------------------------------------

void env_set_perf_frequency(u64 raw_hz) {
  PerfScale s = scale_for(raw_hz);
  g_state.perf_shift.store(s.shift);
  g_state.perf_hz.store(s.hz);
}

int env_perf_shift() { return g_state.perf_shift.load(); }
u64 env_perf_frequency() { return g_state.perf_hz.load(); }

i64 env_get_perf_count() {
  i64 ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  return ns >> g_state.perf_shift.load();
}

u64 env_get_elapsed_time(u32 ticks) {
  u64 hz = g_state.perf_hz.load();
  return hz ? u64(ticks) * 1000000u / hz : 0;
}

}  // namespace gos
