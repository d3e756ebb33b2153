/*
 * Checks counting semaphores and mutexes, which share one table of 100 rows and the same wait,
 * signal and delete calls. A wait answers 1 when it gets what it waited for and -1 when the row is
 * bad or is deleted meanwhile; the wait with patience adds 0 for time run out. A mutex also has an
 * owning thread, which may take it repeatedly and must signal it as often. Blocking calls run on
 * tasks or plain threads that store their results in atomics, which the test's thread watches.
 */
#include <thread>
#include <vector>

#include "gos_test_util.h"

namespace {

using namespace gostest;
using namespace gos;

class GosSemTest : public GosTest {};

TEST_F(GosSemTest, IdsAreHandedOutDownwardsAndReusedOnlyWhenTheCursorComesRound) {
  EXPECT_EQ(gos_screate(0), 99);
  EXPECT_EQ(gos_screate(0), 98);
  EXPECT_EQ(gos_mcreate(0), 97);
  // The cursor has already moved past 98, so freeing that row does not make it the next id.
  EXPECT_EQ(gos_sdelete(98), 1);
  EXPECT_EQ(gos_screate(0), 96) << "a freed row is not reused before the cursor comes round";
  std::vector<int> rest;
  // Takes 95 down to 0, wraps to 99, which is still in use, then takes 98. The following call
  // finds no free row and ends the loop with -1.
  for (int id; (id = gos_screate(1)) != -1;) rest.push_back(id);
  ASSERT_EQ(rest.size(), 96u + 1) << "96 rows below 96, then 98 after the wrap";
  EXPECT_EQ(rest.back(), 98);
  EXPECT_EQ(gos_screate(0), -1) << "all 100 in use";
  EXPECT_EQ(gos_sdelete(50), 1);
  // In a full table the search has to pass over used rows until it meets the single free one.
  EXPECT_EQ(gos_screate(0), 50);
}

TEST_F(GosSemTest, BadArgumentsAndRowsFailAtOnce) {
  struct Case {
    const char* name;
    // Held as a callable so that the call runs inside the timed loop and not while the table is
    // being built.
    std::function<int()> call;
  };
  int live = gos_screate(0);
  int deleted = gos_screate(0);
  gos_sdelete(deleted);
  const Case cases[] = {
      {"screate(-1)", [] { return gos_screate(-1); }},
      {"screate(1000001)", [] { return gos_screate(1000001); }},
      {"wait never created", [] { return gos_wait(5); }},
      {"wait deleted", [&] { return gos_wait(deleted); }},
      {"wait -1", [] { return gos_wait(-1); }},
      {"wait 100", [] { return gos_wait(100); }},
      {"signal deleted", [&] { return gos_signal(deleted); }},
      {"signal 100", [] { return gos_signal(100); }},
      {"sdelete twice", [&] { return gos_sdelete(deleted); }},
      {"sdelete -1", [] { return gos_sdelete(-1); }},
  };
  for (const Case& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.call(), -1) << c.name;
    // A bad row has nobody to signal it, so a wait that blocked there would hang. The time limit
    // also catches a call that fails only after a delay.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms) << c.name << " blocked";
  }
  // The failed calls must leave other rows alone: this signal raises the count from 0 to 1 and the
  // wait takes it back.
  EXPECT_EQ(gos_signal(live), 1);
  EXPECT_EQ(gos_wait(live), 1);
}

// A wait with patience takes a count that is there or comes, gives up with 0 when none comes, and
// fails on a row it cannot wait on.
TEST_F(GosSemTest, AWaitWithPatienceTakesWhatComesOrGivesUp) {
  const int counting = gos_screate(1), empty = gos_screate(0), mutex = gos_mcreate(0), late = gos_screate(0);
  const int deleted = gos_screate(0);
  gos_sdelete(deleted);
  // If this signal arrives before the wait on late begins, the count stays in the semaphore and
  // the result is the same.
  std::thread signaller([late] {
    std::this_thread::sleep_for(20ms);
    gos_signal(late);
  });
  struct Case {
    const char* name;
    int id;
    std::chrono::milliseconds patience;
    int result;
  };
  // The 30000 ms case ends as soon as the signal comes, so its long patience costs nothing and
  // only allows for a slow machine. The mutex is free, yet it is refused, because a wait with
  // patience accepts counting semaphores only.
  const Case cases[] = {
      {"a count that is there", counting, 0ms, 1},
      {"a count that comes within the patience", late, 30000ms, 1},
      {"no count within the patience", empty, 30ms, 0},
      {"a mutex", mutex, 30ms, -1},
      {"a deleted row", deleted, 30ms, -1},
      {"row 100", 100, 30ms, -1},
  };
  for (const Case& c : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(gos_wait_for(c.id, c.patience), c.result) << c.name;
    if (c.result == 0) EXPECT_GE(std::chrono::steady_clock::now() - t0, c.patience) << c.name << ": gave up early";
  }
  signaller.join();
  // With a patience of 0 the call only tries: it takes a count that is there or returns 0.
  EXPECT_EQ(gos_wait_for(counting, 0ms), 0) << "the count was taken";
}

TEST_F(GosSemTest, CountingSemaphoreStopsAtItsMaximum) {
  // Created at the maximum, so the first signal has no room and is refused. Taking one count makes
  // room for the next signal.
  int full = gos_screate(kMaxSemaphoreCount);
  ASSERT_NE(full, -1);
  EXPECT_EQ(gos_signal(full), -1);
  EXPECT_EQ(gos_wait(full), 1);
  EXPECT_EQ(gos_signal(full), 1);
  int two = gos_screate(2);
  EXPECT_EQ(gos_wait(two), 1);
  EXPECT_EQ(gos_wait(two), 1);
}

TEST_F(GosSemTest, MutexIsRecursiveAndOwnedByItsThread) {
  // Created with 1, the mutex already belongs to this thread. The wait below makes it held twice,
  // so two signals succeed and a third gets -1.
  int m = gos_mcreate(1);
  EXPECT_EQ(gos_wait(m), 1) << "the owner takes it again";
  std::atomic<int> foreign_signal{0};
  std::thread other([&] { foreign_signal = gos_signal(m); });
  other.join();
  EXPECT_EQ(foreign_signal.load(), -1) << "a thread that does not own the mutex released it";
  EXPECT_EQ(gos_signal(m), 1);
  EXPECT_EQ(gos_signal(m), 1);
  EXPECT_EQ(gos_signal(m), -1) << "released more often than taken";

  std::atomic<int> got{0};
  gos_wait(m);
  start([&got, m] {
    got = gos_wait(m);
    gos_signal(m);
  });
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(got.load(), 0) << "a second thread took an owned mutex";
  gos_signal(m);
  EXPECT_TRUE(eventually([&] { return got.load() == 1; }));
  stop_tasks();
}

// A mutex whose owner ends goes to the next waiter, and that waiter is told it has it.
TEST_F(GosSemTest, AbandonedMutexIsHandedOverAsSuccess) {
  int m = gos_mcreate(0);
  std::atomic<bool> taken{false};
  std::atomic<bool> finish{false};
  // The owner never signals, so the mutex can only be freed by its end. It sleeps through
  // gos_sleepms because a kill takes effect in a GOS call.
  gos_pid owner = start([&] {
    gos_wait(m);
    taken = true;
    while (!finish) gos_sleepms(1);
  });
  ASSERT_TRUE(eventually([&] { return taken.load(); }));

  std::atomic<int> waiter_result{0};
  std::atomic<int> waiter_release{0};
  start([&] {
    waiter_result = gos_wait(m);
    // A signal from a thread that is not the owner returns -1, so a result of 1 here proves that
    // ownership really moved to the waiter.
    waiter_release = gos_signal(m);
  });
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(waiter_result.load(), 0);
  EXPECT_EQ(gos_kill(owner), 1);
  ASSERT_TRUE(eventually([&] { return waiter_result.load() != 0; })) << "the waiter was not woken";
  EXPECT_EQ(waiter_result.load(), 1);
  EXPECT_TRUE(eventually([&] { return waiter_release.load() == 1; })) << "the new owner could not release it";
  EXPECT_NE(log().find("abandoned"), std::string::npos);

  // The same when nobody was waiting: a task ends holding it, the next gos_wait gets it.
  std::atomic<int> took{0};
  gos_pid holder = start([&] { took = gos_wait(m); });
  // took alone is not enough, as the task may still be running after its wait. The changed name
  // shows that it has left the task table.
  ASSERT_TRUE(eventually([&] { return took.load() == 1 && gos_getname(holder) == "NonGosThread"; }));
  EXPECT_EQ(gos_wait(m), 1);
  EXPECT_EQ(gos_signal(m), 1);
}

TEST_F(GosSemTest, DeletingASemaphoreWakesItsWaiters) {
  int sem = gos_screate(0);
  std::atomic<int> results[3] = {};
  start([&] { results[0] = gos_wait(sem); });
  start([&] { results[1] = gos_wait(sem); });
  std::thread plain([&] { results[2] = gos_wait(sem); });  // a thread GOS did not start
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(gos_sdelete(sem), 1);
  for (auto& r : results) EXPECT_TRUE(eventually([&] { return r.load() == -1; }));
  plain.join();
}

TEST_F(GosSemTest, PingPongKeepsStrictAlternation) {
  int ping = gos_screate(0), pong = gos_screate(0);
  constexpr int kRounds = 2000;
  std::atomic<int> last{-1};
  std::atomic<bool> order_broken{false};
  start([&] {
    for (int i = 0; i < kRounds; ++i) {
      gos_wait(ping);
      // In round i the test stores 2i and the task replaces it with 2i + 1, so round 3 goes from 6
      // to 7. Finding any other old value means that one side ran out of turn.
      if (last.exchange(2 * i + 1) != 2 * i) order_broken = true;
      gos_signal(pong);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    last = 2 * i;
    gos_signal(ping);
    ASSERT_EQ(gos_wait(pong), 1);
    ASSERT_EQ(last.load(), 2 * i + 1);
  }
  stop_tasks();
  EXPECT_FALSE(order_broken);
}

TEST_F(GosSemTest, CountsAreNeitherLostNorDuplicatedUnderContention) {
  int sem = gos_screate(0);
  constexpr int kProducers = 4, kPer = 500;
  std::atomic<int> consumed{0};
  for (int i = 0; i < 4; ++i)
    start([&] {
      for (;;) {
        // The consumers have no end of their own. They leave when the wait stops returning 1 or
        // when stop_tasks ends them.
        if (gos_wait(sem) != 1) return;
        ++consumed;
      }
    });
  for (int p = 0; p < kProducers; ++p)
    start([&] {
      for (int i = 0; i < kPer; ++i) gos_signal(sem);
    });
  EXPECT_TRUE(eventually([&] { return consumed.load() == kProducers * kPer; }));
  // The check above is satisfied the moment 2000 is reached. This pause gives a duplicated count
  // time to push the total past it.
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(consumed.load(), kProducers * kPer);
  stop_tasks();
}

}  // namespace
