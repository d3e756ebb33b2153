// Cooperative task control: the task layer gives each of its threads an attention record, and code
// that runs for a long time without a task-layer call (the SH-4 run loop) polls its flag. When the
// flag is set, the record's `attend` blocks while the task is suspended and unwinds (by throwing)
// when it is killed.
#pragma once

#include <atomic>

namespace base {

struct Attention {
  std::atomic<bool> flag{true};
  void (*attend)() = nullptr;
};

// The calling thread's record (null on a thread that is not a task).
extern thread_local Attention* t_attention;

inline void poll_attention() {
  Attention* attention = t_attention;
  if (attention && attention->flag.load(std::memory_order_relaxed) && attention->attend) attention->attend();
}

}  // namespace base
