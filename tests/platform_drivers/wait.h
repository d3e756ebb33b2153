// Waiting for something another task does, with a generous limit so slow machines do not fail.
#pragma once

#include <chrono>
#include <thread>

template <class Pred>
// The limit only bounds a wait that fails: a whole machine under the sanitizers, beside other tests
// on every core, can take seconds for what takes milliseconds alone.
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
