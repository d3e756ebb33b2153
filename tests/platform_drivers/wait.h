// Waiting for something another task does, with a generous limit so slow machines do not fail.
#pragma once

#include <chrono>
#include <thread>

// How long a wait may take before the test fails. It only bounds a wait that fails: a whole machine
// under the sanitizers, beside other tests on every core, can take seconds for what takes
// milliseconds alone, and a sanitized build runs several times slower again.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kPatienceMs = 60000;
#else
inline constexpr int kPatienceMs = 20000;
#endif

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(kPatienceMs)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
