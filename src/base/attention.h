// Cooperative task control: the task layer gives each of its threads an attention flag, and code
// that runs for a long time without a task-layer call (the SH-4 run loop) polls it. When the flag is
// set, `attend` blocks while the task is suspended and unwinds (by throwing) when it is killed.
#pragma once

#include <atomic>

namespace base {

extern thread_local std::atomic<bool>* t_attention;

using AttentionHandler = void (*)();
void set_attention_handler(AttentionHandler handler);
void attend();

inline void poll_attention() {
  std::atomic<bool>* flag = t_attention;
  if (flag && flag->load(std::memory_order_relaxed)) attend();
}

}  // namespace base
