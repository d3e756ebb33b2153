// A recursive lock that knows its owner, so that a release by a task that does not hold it is
// refused (the game's _unlockDM) and a task can give back exactly what it took after a game
// callback that faulted or was killed inside the lock.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ovx::scene {

class TaskLock {
 public:
  void lock() {
    std::unique_lock g(m_);
    const auto me = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == me) {
      ++depth_;
      return;
    }
    cv_.wait(g, [&] { return depth_ == 0; });
    owner_ = me;
    depth_ = 1;
  }
  // False when the calling thread does not hold the lock.
  bool unlock() {
    std::lock_guard g(m_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
    if (--depth_ == 0) {
      owner_ = {};
      cv_.notify_one();
    }
    return true;
  }
  // How many times the calling thread holds the lock (0 when another thread or none does).
  int held() const {
    std::lock_guard g(m_);
    return depth_ > 0 && owner_ == std::this_thread::get_id() ? depth_ : 0;
  }
  // Releases the calling thread's holds down to `depth`.
  void release_to(int depth) {
    while (held() > depth) unlock();
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::thread::id owner_;
  int depth_ = 0;
};

// Holds a TaskLock for a scope.
class Hold {
 public:
  explicit Hold(TaskLock& l) : l_(l) { l_.lock(); }
  ~Hold() { l_.unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  TaskLock& l_;
};

}  // namespace ovx::scene
