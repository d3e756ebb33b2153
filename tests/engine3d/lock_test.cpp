// The 3D lock across GOS tasks: recursive per task, binary across tasks, the screen of the outermost
// acquisition, a stray unlock, and a task killed while it holds the lock. Runs under TSan.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine3d/runengine.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"

namespace {

using namespace e3d;
using namespace std::chrono_literals;

// The fixture for tests that run the lock from several GOS tasks. Panic texts land in panics_
// instead of ending the run, so a test can count them. Test and tasks take turns through an atomic
// stage number: one side writes the next value and the other polls for it.
class Lock3D : public ::testing::Test {
 protected:
  void SetUp() override {
    frontend::set_frontend_port({.show_panic = [this](const std::string&, const std::string& text) { panics_.push_back(text); }});
    runengine_LockInit();
  }
  void TearDown() override {
    // Tasks go before the lock, as one may still hold it or wait for it. The panic port is cleared
    // last because its lambda points into this fixture.
    gos::gos_kill_all();
    runengine_LockFree();
    frontend::set_frontend_port({});
  }

  // Runs `body` in a new GOS task and returns its id.
  static gos::gos_pid task(const char* name, std::function<void()> body) {
    const gos::gos_pid pid = gos::gos_create(std::move(body), name);
    EXPECT_GE(pid, 0);
    gos::gos_resume(pid);
    return pid;
  }

  static void wait_for(const std::atomic<int>& flag, int value) {
    // Gives up after 2000 sleeps of 1 ms, so at least two seconds. The match is exact: a flag that
    // moves on before it is polled counts as a timeout, so stages must stay put until seen.
    for (int i = 0; i < 2000 && flag.load() != value; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(flag.load(), value);
  }

  // A task that takes the lock, sets `stage` to 1 and holds the lock until `stage` is 2; returns
  // once it holds it.
  static void holder(std::atomic<int>& stage) {
    task("holder", [&stage] {
      Lock3DGuard lock(0);
      stage = 1;
      while (stage.load() != 2) gos::gos_sleepms(1);
    });
    wait_for(stage, 1);
  }

  std::vector<std::string> panics_;
};

TEST_F(Lock3D, ASecondTaskWaitsUntilTheFirstHasUnlockedEveryLevel) {
  std::atomic<int> stage{0}, second_in{0};
  task("first", [&] {
    runengine_Lock3D(1);
    // The nested call asks for screen 0 while the outer one took 1, so the checks can tell which
    // of them counts.
    runengine_Lock3D(0);
    EXPECT_EQ(runengine_LockDepth(), 2);
    EXPECT_EQ(runengine_GetCurrentScreen(), 1) << "a nested acquisition keeps the outer screen";
    stage = 1;
    while (stage.load() != 2) gos::gos_sleepms(1);
    runengine_Unlock3D(0);
    EXPECT_EQ(runengine_GetCurrentScreen(), 1) << "released only at the last unlock";
    stage = 3;
    while (stage.load() != 4) gos::gos_sleepms(1);
    runengine_Unlock3D(1);
  });
  wait_for(stage, 1);
  task("second", [&] {
    Lock3DGuard lock(0);
    second_in = 1;
    EXPECT_EQ(runengine_GetCurrentScreen(), 0);
  });
  stage = 2;
  wait_for(stage, 3);
  // Gives the second task time to slip in wrongly. With a correct lock the check below holds
  // however the tasks are scheduled.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(second_in.load(), 0) << "still held at depth 1";
  stage = 4;
  wait_for(second_in, 1);
  EXPECT_TRUE(panics_.empty());
}

TEST_F(Lock3D, AnUnlockWithoutTheLockIsReportedAndChangesNothing) {
  std::atomic<int> stage{0};
  holder(stage);
  // Called from the test's own thread, while the holder task owns the lock.
  runengine_Unlock3D(0);
  ASSERT_EQ(panics_.size(), 1u);
  EXPECT_NE(panics_[0].find("Thread which does not have 3D locked, is trying to unlock it!"), std::string::npos);
  std::atomic<int> other{0};
  task("other", [&] {
    Lock3DGuard lock(0);
    other = 1;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(other.load(), 0) << "the holder still holds it";
  stage = 2;
  wait_for(other, 1);
}

TEST_F(Lock3D, ATaskKilledWhileHoldingTheLockGivesItBack) {
  std::atomic<int> stage{0};
  const gos::gos_pid victim = task("victim", [&] {
    Lock3DGuard outer(0);
    // Two levels are held, so the kill must undo both: with only one given back, the waiter below
    // would time out.
    Lock3DGuard inner(0);
    stage = 1;
    for (;;) gos::gos_sleepms(10);  // parked until killed
  });
  wait_for(stage, 1);
  std::atomic<int> waiter_in{0};
  task("waiter", [&] {
    Lock3DGuard lock(1);
    waiter_in = 1;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(waiter_in.load(), 0);
  EXPECT_EQ(gos::gos_kill(victim), 1);
  wait_for(waiter_in, 1);
  EXPECT_TRUE(panics_.empty());
}

TEST_F(Lock3D, ATaskKilledWhileWaitingForTheLockLeavesItToTheHolder) {
  std::atomic<int> stage{0};
  holder(stage);
  const gos::gos_pid waiter = task("waiter", [&] { Lock3DGuard lock(0); });
  // Time for the waiter to block on the lock, so that the kill hits it while it waits.
  std::this_thread::sleep_for(10ms);
  gos::gos_kill(waiter);
  stage = 2;
  std::atomic<int> after{0};
  task("after", [&] {
    Lock3DGuard lock(0);
    after = 1;
  });
  // Times out if the lock went to the killed waiter when the holder let go.
  wait_for(after, 1);
}

}  // namespace
