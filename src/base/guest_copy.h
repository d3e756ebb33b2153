// A copy of host bytes the game is handed in the guest heap (a text, a small record), made when a
// run first asks for it. The game may write it, so the copy is the run's: a run record gives it back
// with `release`, and the next run makes its own from the host's bytes.
#pragma once

#include <cstring>
#include <mutex>

#include "base/guest_memory.h"

namespace guest {

class RunCopy {
 public:
  // The copy of `size` bytes at `bytes`, made at the first call of the run; null when the heap is
  // full.
  void* get(const void* bytes, size_t size) {
    std::lock_guard lock(mutex_);
    if (!block_ && (block_ = heap_alloc(size))) std::memcpy(block_, bytes, size);
    return block_;
  }
  // Gives the copy back, if one was made.
  void release() {
    std::lock_guard lock(mutex_);
    heap_free(block_);
    block_ = nullptr;
  }

 private:
  std::mutex mutex_;
  void* block_ = nullptr;
};

}  // namespace guest
