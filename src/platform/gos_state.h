// The GOS kernel's state: its tasks, semaphores, ports, pools and device table in one record,
// g_gos. Each file reaches its own part by the name g_state; the memory tracker's block map
// (gos_mem.cpp) is a record of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gos.h"
#include "platform/gos_private.h"

namespace gos {

// The performance counter's raw counter is the monotonic clock in nanoseconds.
constexpr u64 kRawCounterHz = 1000000000;
constexpr u64 kScaledLimit = 2000000;

struct PerfScale {
  int shift;
  u64 hz;
};

constexpr PerfScale scale_for(u64 raw_hz) {
  int shift = 0;
  while (raw_hz >= kScaledLimit) {
    raw_hz >>= 1;
    ++shift;
  }
  return {shift, raw_hz};
}

// gos_task.cpp
struct TaskState {
  std::mutex task_mutex;  // guards the rows, the thread list and the id sequence
  std::shared_ptr<Task> rows[kMaxTasks];
  std::vector<std::shared_ptr<Task>> threads;  // every task thread not yet joined or detached
  u32 pid_sequence = 0;
  std::atomic<u64> next_token{1};
  std::atomic<int> perf_shift{scale_for(kRawCounterHz).shift};
  std::atomic<u64> perf_hz{scale_for(kRawCounterHz).hz};
};

// gos_sem.cpp
struct Semaphore {
  std::mutex m;  // guards every field of the row
  std::condition_variable cv;
  bool in_use = false;
  bool is_mutex = false;
  u32 generation = 0;  // changes when the row is deleted, so blocked waiters give up
  int count = 0;       // counting rows
  u64 owner = 0;       // mutex rows: owner token, 0 when free
  int recursion = 0;
  bool abandoned = false;  // its owner ended while holding it
};

struct SemaphoreState {
  Semaphore sems[kMaxSemaphores];
  std::mutex sem_table_mutex;  // guards the cursor and allocation
  int cursor = kMaxSemaphores - 1;
};

// gos_port.cpp
struct Port {
  std::mutex m;  // guards every field of the row
  std::condition_variable not_empty, not_full;
  bool in_use = false;
  u32 generation = 0;  // changes on deletion, so blocked senders and receivers give up
  std::vector<u32> ring;
  int capacity = 0, write = 0, read = 0, count = 0;
};

struct Pool {
  std::mutex m;
  std::condition_variable cv;
  int size = 0;
  int count = 0;  // 0 while the row is not made
  int in_use = 0;
  u32 generation = 0;  // changes when shut-down releases the pool
};

struct PortState {
  Port ports[kMaxPorts];
  std::mutex port_table_mutex;  // serialises creation and deletion
  Pool pools[kMaxPools];
  std::mutex pool_table_mutex;
  int pool_counter = 0;
};

// gos_device.cpp
struct DeviceState {
  gos_device devtab[kDeviceCount];
  // One lock per row: an install copies a row while other tasks may be calling into it. Only the
  // entry pointer is read under the lock; the entry itself runs without it.
  std::mutex row_mutex[kDeviceCount];
};

struct GosState {
  TaskState tasks;
  SemaphoreState semaphores;
  PortState ports;
  DeviceState devices;
};
extern GosState g_gos;

}  // namespace gos
