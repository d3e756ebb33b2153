// Shared fixture of the GOS tests: every test starts from empty tables and ends by killing what
// it left running. Log output is captured so tests can look for the system's own lines.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "base/log.h"
#include "platform/frontend_services.h"
#include "platform/host_port.h"
#include "platform/gos.h"
#include "platform/gos_private.h"

namespace gostest {

using namespace std::chrono_literals;

// Polls `ready` until it holds or `limit` passes; the result says which. The limit only bounds a
// wait that fails: beside other tests on every core a thread can wait long for its turn.
template <class Ready>
bool eventually(Ready ready, std::chrono::milliseconds limit = 20000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class GosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::set_log_sink([this](std::string_view text) {
      std::lock_guard lock(log_mutex_);
      log_.append(text);
    });
  }
  void TearDown() override {
    gos::gos_kill_all(500ms);
    gos::gos_release_ports_and_pools();
    gos::gos_free_all_memory();
    gos::semaphores_run_record().renew();
    gos::gos_set_memory_budget(gos::kBudgetSmall);
    platform::set_host_port(nullptr);
    frontend::set_frontend_port({});
    base::set_log_sink(nullptr);
  }
  // Ends every task before the test's locals go: tasks that loop for ever reference them.
  static void stop_tasks() { gos::gos_kill_all(500ms); }

  std::string log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }
  void clear_log() {
    std::lock_guard lock(log_mutex_);
    log_.clear();
  }

  // Creates and resumes a native task.
  static gos::gos_pid start(std::function<void()> body, const char* name = "test") {
    gos::gos_pid pid = gos::gos_create(std::move(body), name);
    if (pid != -1) gos::gos_resume(pid);
    return pid;
  }

 private:
  std::mutex log_mutex_;
  std::string log_;
};

}  // namespace gostest
