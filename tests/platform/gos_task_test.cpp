/*
 * Follows tasks from creation to end: arguments, names, priorities, suspend and resume, kill,
 * sleep and shutdown, with the scaling of performance counts tested last. A created task stays
 * parked until it is resumed, and it ends by returning, by an exception or by a kill. Suspend and
 * kill need the task's help, since they act when it polls or makes a GOS call, so many tests
 * differ in what the task is doing when the request arrives. Tests recognise that a task has left
 * the table by gos_getname answering "NonGosThread".
 */
#include <vector>

#include "gos_test_util.h"

namespace {

using namespace gostest;
using namespace gos;

class GosTaskTest : public GosTest {};

// Globals, because record_args is a plain function and cannot capture a test's locals.
std::atomic<int> g_calls{0};
std::atomic<u32> g_received[4];

u32 record_args(u32 a0, u32 a1, u32 a2, u32 a3) {
  g_received[0] = a0;
  g_received[1] = a1;
  g_received[2] = a2;
  g_received[3] = a3;
  // Counted last, so a test that sees the call also sees all four stored arguments.
  ++g_calls;
  return 0;
}

TEST_F(GosTaskTest, EntryGetsExactlyItsArgumentCount) {
  struct Case {
    const char* name;
    int nargs;
    bool created;
    u32 expected[4];
  };
  const Case cases[] = {
      {"no arguments", 0, true, {0, 0, 0, 0}},
      {"one", 1, true, {11, 0, 0, 0}},
      {"three", 3, true, {11, 22, 33, 0}},
      {"four", 4, true, {11, 22, 33, 44}},
      {"five refused", 5, false, {}},
      {"negative refused", -1, false, {}},
  };
  for (const Case& c : cases) {
    g_calls = 0;
    // A marker that is none of the expected values, so an argument delivered as 0 differs from one
    // that was never stored.
    for (auto& r : g_received) r = 0xDEAD;
    gos_task_params params;
    params.nargs = c.nargs;
    // All four are filled whatever nargs says. With nargs 1 the entry must get 11, 0, 0, 0, so the
    // 22 set here must not leak through.
    params.args[0] = 11, params.args[1] = 22, params.args[2] = 33, params.args[3] = 44;
    gos_pid pid = gos_create(&record_args, c.name, params);
    if (!c.created) {
      EXPECT_EQ(pid, -1) << c.name;
      continue;
    }
    ASSERT_NE(pid, -1) << c.name;
    EXPECT_NE(gos_resume(pid), -1) << c.name;
    ASSERT_TRUE(eventually([] { return g_calls.load() == 1; })) << c.name;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g_received[i].load(), c.expected[i]) << c.name << " argument " << i;
  }
}

// Nothing joins a task that ends on its own until much later (or never, at process exit, where a
// joinable thread aborts the process): its thread is let go as it ends.
TEST_F(GosTaskTest, TaskThatEndsOnItsOwnLeavesNoThreadToJoin) {
  std::atomic<bool> ran{false};
  gos_pid pid = gos_create([&] { ran = true; }, "brief");
  ASSERT_NE(pid, -1);
  // The count is already 1 before the resume, so the thread exists from creation on and merely
  // waits.
  EXPECT_EQ(gos_threads_pending(), 1u);
  gos_resume(pid);
  EXPECT_TRUE(eventually([] { return gos_threads_pending() == 0; })) << "the ended task's thread is still joinable";
  EXPECT_TRUE(ran);
}

TEST_F(GosTaskTest, TaskRunsNothingBeforeResume) {
  std::atomic<bool> ran{false};
  gos_pid pid = gos_create([&] { ran = true; }, "parked");
  ASSERT_NE(pid, -1);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ran);
  EXPECT_EQ(gos_getname(pid), "parked");
  // The parked thread has to be woken to end, and must then skip its entry.
  EXPECT_EQ(gos_kill(pid), 1);
  EXPECT_FALSE(ran) << "a killed task that was never resumed ran its entry";
  EXPECT_EQ(gos_getname(pid), "NonGosThread");
}

TEST_F(GosTaskTest, HundredTasksThenRefusalUntilOneEnds) {
  std::vector<gos_pid> pids;
  // None of these is resumed, so each keeps its row and the table stays full.
  for (int i = 0; i < kMaxTasks; ++i) {
    gos_pid pid = gos_create([] {}, "filler");
    ASSERT_NE(pid, -1) << "task " << i;
    pids.push_back(pid);
  }
  EXPECT_EQ(gos_create([] {}, "one too many"), -1);
  gos_resume(pids[42]);  // its entry returns at once and frees its row
  ASSERT_TRUE(eventually([&] { return gos_getname(pids[42]) == "NonGosThread"; }));
  gos_pid again = gos_create([] {}, "again");
  EXPECT_NE(again, -1);
  // Just one row was free, so the new task sits in the row of the old one. The ids still differ,
  // which lets a stale id be told from a live one.
  EXPECT_NE(again, pids[42]) << "a new task must not get the id of a finished one";
}

TEST_F(GosTaskTest, NamesAndIds) {
  // 0 is not the id of any task, so it can stand for "not yet stored".
  std::atomic<gos_pid> seen{0};
  std::string seen_name;
  std::mutex m;
  gos_pid pid = start(
      [&] {
        std::lock_guard lock(m);
        seen_name = gos_getname(gos_getpid());
        // Stored while the lock is held. The test takes the same lock after seeing the id, so it
        // reads seen_name only when the task has finished writing it.
        seen = gos_getpid();
      },
      "named task");
  ASSERT_TRUE(eventually([&] { return seen.load() != 0; }));
  EXPECT_EQ(seen.load(), pid);
  std::lock_guard lock(m);
  EXPECT_EQ(seen_name, "named task");
  EXPECT_EQ(gos_getpid(), -1) << "the test's own thread is not a GOS task";
  EXPECT_EQ(gos_getname(-1), "NonGosThread");
  EXPECT_EQ(gos_getname(12345), "NonGosThread");
  EXPECT_EQ(gos_create(gos_task_entry(nullptr), "no entry", gos_task_params{}), -1);
  EXPECT_EQ(gos_create(std::function<void()>(), "no body"), -1);
  // An overlong name does not make the create fail; it is cut to kTaskNameSize - 1 characters.
  std::string long_name(400, 'x');
  gos_pid p2 = gos_create([] {}, long_name.c_str());
  EXPECT_EQ(gos_getname(p2).size(), size_t(kTaskNameSize - 1));
}

TEST_F(GosTaskTest, PrioritiesAreKeptPerTask) {
  gos_task_params params;
  params.priority = kPriorityHighest;
  gos_pid pid = gos_create([] {}, "prio", params);
  EXPECT_EQ(gos_getprio(pid), kPriorityHighest);
  // gos_chprio answers the priority from before the change, while suspend and resume answer the
  // current one. That is why the first result is the old value and the next two are the new one.
  EXPECT_EQ(gos_chprio(pid, kPriorityTimeCritical), kPriorityHighest);
  EXPECT_EQ(gos_suspend(pid), kPriorityTimeCritical);
  EXPECT_EQ(gos_resume(pid), kPriorityTimeCritical);
  for (gos_pid bad : {-1, 0, 77}) {
    EXPECT_EQ(gos_getprio(bad), -1) << bad;
    EXPECT_EQ(gos_chprio(bad, 0), -1) << bad;
    EXPECT_EQ(gos_resume(bad), -1) << bad;
    EXPECT_EQ(gos_suspend(bad), -1) << bad;
    EXPECT_EQ(gos_kill(bad), -1) << bad;
  }
}

// A task spinning in a loop that only polls attention, as the interpreter's run loop does. A
// suspend takes effect at the task's next poll, so once it has returned the round in progress may
// still finish and count once more, and no further: however long the task was descheduled.
struct BusyLoop {
  std::atomic<u64> counter{0};
  void round() {
    ++counter;
    base::poll_attention();
  }
  ::testing::AssertionResult stands_still(u64 since) {
    std::this_thread::sleep_for(20ms);
    const u64 now = counter.load();
    // The task may have passed its poll but not yet counted when the caller read the counter. For
    // a reading of 500, 501 is therefore allowed and 502 means that the task went through another
    // poll.
    if (now <= since + 1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "a suspended task went on running: " << now - since << " rounds";
  }
};

TEST_F(GosTaskTest, SuspendResumeAndKillABusyTask) {
  BusyLoop loop;
  std::atomic<u64>& counter = loop.counter;
  std::atomic<bool> unwound{false};
  gos_pid pid = start([&] {
    // The loop below has no exit, so this destructor can run only when the kill unwinds the task's
    // stack.
    struct Sentinel {
      std::atomic<bool>& flag;
      ~Sentinel() { flag = true; }
    } sentinel{unwound};
    for (;;) loop.round();
  });
  ASSERT_TRUE(eventually([&] { return counter.load() > 1000; }));

  EXPECT_EQ(gos_suspend(pid), kPriorityNormal);
  // Read after the suspend has returned; an earlier reading would include rounds that the task was
  // still entitled to run.
  const u64 before = counter.load();
  EXPECT_TRUE(loop.stands_still(before));

  gos_resume(pid);
  EXPECT_TRUE(eventually([&] { return counter.load() > before + 1000; })) << "resume did not restart the task";

  EXPECT_EQ(gos_kill(pid), 1);
  // Checked without waiting, because gos_kill answers 1 only once the task has ended.
  EXPECT_TRUE(unwound) << "gos_kill returned before the task had unwound";
  EXPECT_EQ(gos_getname(pid), "NonGosThread");
}

TEST_F(GosTaskTest, SuspendCountsNest) {
  BusyLoop loop;
  std::atomic<u64>& counter = loop.counter;
  gos_pid pid = start([&] {
    for (;;) loop.round();
  });
  ASSERT_TRUE(eventually([&] { return counter.load() > 100; }));
  gos_suspend(pid);
  gos_suspend(pid);
  gos_resume(pid);
  // One suspend of the two is still in force. The reading comes after the resume, so a task that
  // was wrongly let go would run past it.
  const u64 a = counter.load();
  EXPECT_TRUE(loop.stands_still(a)) << "one resume undid two suspends";
  gos_resume(pid);
  EXPECT_TRUE(eventually([&] { return counter.load() > a + 100; }));
  stop_tasks();
}

TEST_F(GosTaskTest, KillWakesTasksBlockedInEveryKindOfWait) {
  int sem = gos_screate(0);
  int mutex = gos_mcreate(1);  // owned by this thread, so task waits block
  int port = gos_pcreate(4);
  int full_port = gos_pcreate(1);
  // Fills the port's single place so that the send in the table below has to wait. The pool's one
  // buffer is taken for the same reason.
  ASSERT_EQ(gos_psend(full_port, 1), 1);
  int pool = gos_mkpool(16, 1);
  void* held = gos_getbuf(pool);
  ASSERT_NE(held, nullptr);

  struct Case {
    const char* name;
    std::function<void()> wait;
  };
  const Case cases[] = {
      {"semaphore", [&] { gos_wait(sem); }},
      {"mutex", [&] { gos_wait(mutex); }},
      {"receive", [&] { gos_preceive(port); }},
      {"send to full port", [&] { gos_psend(full_port, 2); }},
      {"pool", [&] { gos_getbuf(pool); }},
      {"sleep", [&] { gos_sleep(60); }},
  };
  for (const Case& c : cases) {
    // The task refers to these locals of the loop body, so the kill must have ended it before the
    // next case begins.
    std::atomic<bool> entered{false}, returned{false};
    gos_pid pid = start([&] {
      entered = true;
      c.wait();
      returned = true;
    });
    ASSERT_TRUE(eventually([&] { return entered.load(); })) << c.name;
    // entered is set just before the wait, so the task needs a moment more to be really blocked.
    std::this_thread::sleep_for(10ms);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(gos_kill(pid), 1) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms) << c.name << ": the kill did not wake the task";
    EXPECT_FALSE(returned) << c.name << ": a killed task went on after its wait";
  }
  EXPECT_EQ(gos_pcount(full_port), 1) << "a killed sender must not have queued its message";
  EXPECT_EQ(gos_freebuf(held), 1);
  // Taken on the test's own thread: if the killed taker had kept the count, this call would wait.
  EXPECT_NE(gos_getbuf(pool), nullptr) << "a killed pool taker must not keep a buffer count";
}

TEST_F(GosTaskTest, SuspendedWaiterDoesNotTakeASignal) {
  int sem = gos_screate(0);
  std::atomic<bool> entered{false}, got{false};
  gos_pid pid = start([&] {
    entered = true;
    if (gos_wait(sem) == 1) got = true;
  });
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  std::this_thread::sleep_for(10ms);
  gos_suspend(pid);
  // The count must stay in the semaphore while its only waiter is suspended. Were it lost, the
  // check after the resume would fail.
  gos_signal(sem);
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(got) << "a suspended task returned from its wait";
  gos_resume(pid);
  EXPECT_TRUE(eventually([&] { return got.load(); })) << "the resumed task did not take the count";
}

// A task that makes no GOS call cannot be ended: it has left the table, but the kill says it
// failed. It ends at its next GOS call.
TEST_F(GosTaskTest, KillOfATaskThatDoesNotStopAnswersMinusOne) {
  std::atomic<bool> running{false}, go_on{false}, ended{false};
  gos_pid pid = start([&] {
    struct Sentinel {
      std::atomic<bool>& flag;
      ~Sentinel() { flag = true; }
    } sentinel{ended};
    running = true;
    while (!go_on) std::this_thread::yield();
    // The first GOS call since the kill, so this is where the pending kill ends the task.
    gos_sleepms(0);
  });
  ASSERT_TRUE(eventually([&] { return running.load(); }));
  EXPECT_EQ(gos_kill(pid), -1);
  EXPECT_EQ(gos_getname(pid), "NonGosThread");
  // The thread still uses this test's locals although it has left the table. It must be let go and
  // seen to end before the function returns.
  go_on = true;
  EXPECT_TRUE(eventually([&] { return ended.load(); })) << "the task ends at its next GOS call";
}

TEST_F(GosTaskTest, TaskKillingItselfStopsAtOnce) {
  std::atomic<bool> after{false}, done{false};
  gos_pid pid = start([&] {
    struct Sentinel {
      std::atomic<bool>& flag;
      ~Sentinel() { flag = true; }
    } sentinel{done};
    gos_kill(gos_getpid());
    after = true;
  });
  // done is set while the stack unwinds, and the name is then checked without waiting. The task
  // must therefore have left the table before its own objects are destroyed.
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_FALSE(after);
  EXPECT_EQ(gos_getname(pid), "NonGosThread");
}

// The row a finished task leaves is at once free for a new task; the old task's ending must not
// clear or touch the new occupant of the row.
TEST_F(GosTaskTest, EndingTaskLeavesAReusedRowAlone) {
  // Leaves one row free, so first and second have to use the same row one after the other.
  for (int i = 0; i < kMaxTasks - 1; ++i) ASSERT_NE(gos_create([] {}, "filler"), -1);
  std::atomic<bool> parked{true};
  for (int round = 0; round < 30; ++round) {
    gos_pid first = start([] {}, "first");
    ASSERT_NE(first, -1) << round;
    gos_pid second = -1;
    // While first still holds the last row the create answers -1, so it is repeated until the row
    // is free.
    ASSERT_TRUE(eventually([&] { return (second = gos_create([] {}, "second")) != -1; })) << round;
    EXPECT_NE(second, first);
    // Gives the last steps of first's thread time to run while second already occupies the row.
    std::this_thread::sleep_for(1ms);
    EXPECT_EQ(gos_getname(second), "second") << round;
    EXPECT_EQ(gos_kill(first), -1) << "a stale id must not reach the row's new task";
    EXPECT_EQ(gos_getname(second), "second") << round;
    // Frees the row again; otherwise the next round could not start its first task.
    EXPECT_EQ(gos_kill(second), 1) << round;
  }
}

// Lock guards release in their destructors; a kill that lands while the guard is held must not
// make the release throw there (that ends the process), and the release must still happen.
TEST_F(GosTaskTest, ReleasesAndQueriesInDestructorsSurviveAKill) {
  int sem = gos_mcreate(0);
  int pool = gos_mkpool(16, 1);
  ASSERT_NE(sem, -1);
  ASSERT_NE(pool, -1);
  std::atomic<bool> holding{false}, release{false};
  gos_pid pid = start([&] {
    for (;;) {
      // The comma expression takes the mutex first and stores only the buffer. The destructor
      // gives them back in the opposite order.
      struct Guard {
        int sem;
        void* buffer;
        ~Guard() {
          // Sets the priority to the value it already has. The point is to make these calls from a
          // destructor while a kill is pending, where an exception would end the process.
          gos_chprio(gos_getpid(), gos_getprio(gos_getpid()));
          (void)gos_getname(gos_getpid());
          gos_freebuf(buffer);
          gos_signal(sem);
        }
      } guard{sem, (gos_wait(sem), gos_getbuf(pool))};
      holding = true;
      while (!release) std::this_thread::sleep_for(1ms);  // host work that never polls
    }
  });
  ASSERT_TRUE(eventually([&] { return holding.load(); }));
  // gos_kill waits for the task, which cannot stop before release is set, so the call needs a
  // thread of its own.
  std::thread killer([pid] { gos_kill(pid); });
  std::this_thread::sleep_for(20ms);
  release = true;  // the guard's destructor now runs with the kill pending
  killer.join();
  EXPECT_TRUE(eventually([&] { return gos_getname(pid) == "NonGosThread"; }));
  // The mutex can be had only if the destructor's signal took effect or the ended task's mutex was
  // handed on; the buffer below has no such second way back.
  EXPECT_EQ(gos_wait(sem), 1) << "the guard did not release the mutex";
  EXPECT_NE(gos_getbuf(pool), nullptr) << "the buffer did not go back to its pool";
}

TEST_F(GosTaskTest, ExceptionInATaskIsContained) {
  // An exception leaving a thread's function would end the whole process, so it has to be caught
  // at the top of the task and logged with the task's name.
  gos_pid pid = start([] { throw std::runtime_error("boom"); }, "thrower");
  ASSERT_TRUE(eventually([&] { return gos_getname(pid) == "NonGosThread"; }));
  EXPECT_NE(log().find("GOS task \"thrower\" ended by an exception: boom"), std::string::npos) << log();
}

TEST_F(GosTaskTest, ShutDownDetachesATaskThatNeverPolls) {
  // Static: the detached thread may outlive this function.
  static std::atomic<bool> release{false};
  static std::atomic<bool> running{false};
  // Statics keep their values if the test is repeated in one process, so both are reset before the
  // tasks start.
  release = false;
  running = false;
  start(
      [] {
        running = true;
        while (!release) std::this_thread::sleep_for(1ms);  // host code that never polls
      },
      "stuck");
  // A second task that does poll, so the shutdown meets one that can stop and one that cannot.
  start([] {
    for (;;) base::poll_attention();
  });
  ASSERT_TRUE(eventually([&] { return running.load(); }));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(gos_kill_all(50ms), 1);
  // The call was given 50 ms of patience. The wider limit allows for a slow machine but still
  // shows that it did not wait for the stuck thread.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 400ms);
  EXPECT_NE(log().find("task \"stuck\" did not stop"), std::string::npos) << log();
  release = true;  // let the detached thread end before the test's process does
  std::this_thread::sleep_for(20ms);
}

TEST_F(GosTaskTest, SleepsReturnAtOnceForNegativeArguments) {
  struct Case {
    const char* name;
    int (*call)(int);
    int arg;
    int result;
    // A lower bound, because a sleep may last longer than asked but must not be shorter.
    // gos_sleep10 counts in tenths of a second, so 1 means at least 100 ms.
    std::chrono::milliseconds at_least;
  };
  const Case cases[] = {
      {"gos_sleep(-1)", gos_sleep, -1, -1, 0ms},       {"gos_sleep10(-1)", gos_sleep10, -1, -1, 0ms},
      {"gos_sleepms(-1)", gos_sleepms, -1, -1, 0ms},   {"gos_sleepms(0)", gos_sleepms, 0, 1, 0ms},
      {"gos_sleepms(30)", gos_sleepms, 30, 1, 30ms},   {"gos_sleep10(1)", gos_sleep10, 1, 1, 100ms},
  };
  for (const Case& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.call(c.arg), c.result) << c.name;
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, c.at_least) << c.name;
    // An upper bound is checked only for refused arguments; a real sleep can overrun by any amount
    // on a busy machine.
    if (c.result == -1) {
      EXPECT_LT(took, 20ms) << c.name;
    }
  }
  EXPECT_EQ(nryield(), 1);
}

TEST_F(GosTaskTest, SuspendInterruptsASleepAndResumeContinuesIt) {
  std::atomic<int> result{0};
  std::atomic<bool> sleeping{false};
  gos_pid pid = start([&] {
    sleeping = true;
    result = gos_sleepms(200);
  });
  ASSERT_TRUE(eventually([&] { return sleeping.load(); }));
  gos_suspend(pid);
  // Twice the length of the sleep, so its time runs out during the suspension. The result must
  // still stay 0, and after the resume the sleep answers 1 as if nothing had happened.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(result.load(), 0) << "a suspended task's sleep returned";
  gos_resume(pid);
  EXPECT_TRUE(eventually([&] { return result.load() == 1; }));
}

TEST(GosPerfCounter, ScaleAndConversion) {
  struct Case {
    u64 raw;
    int shift;
    u64 scaled;
  };
  // The frequency is halved until it is below 2000000, and the shift counts the halvings. 1999999
  // stays as it is and 2000000 becomes 1000000 with shift 1. 1000000000 needs nine, as eight still
  // leave 3906250. Odd bits are dropped: 3579545 gives 1789772.
  const Case cases[] = {{3579545, 1, 1789772}, {1000000, 0, 1000000}, {1999999, 0, 1999999},
                        {2000000, 1, 1000000}, {1000000000, 9, 1953125}};
  for (const Case& c : cases) {
    env_set_perf_frequency(c.raw);
    EXPECT_EQ(env_perf_shift(), c.shift) << c.raw;
    EXPECT_EQ(env_perf_frequency(), c.scaled) << c.raw;
  }
  env_set_perf_frequency(3579545);
  // As many ticks as the scaled frequency make one second, which is 1000000 microseconds.
  EXPECT_EQ(env_get_elapsed_time(1789772), 1000000u);
  // The product needs 52 bits, so it has to be formed in 64 bits before the division. The result
  // is a little under 2400 seconds.
  EXPECT_EQ(env_get_elapsed_time(0xFFFFFFFFu), u64(0xFFFFFFFFu) * 1000000 / 1789772) << "no 32-bit overflow";
  env_set_perf_frequency(1000000000);
  // Both counts are read after the frequency was set, so they share one scale and their difference
  // means something.
  i64 a = env_get_perf_count();
  std::this_thread::sleep_for(10ms);
  i64 b = env_get_perf_count();
  // 10 ms at 1953125 ticks a second is about 19531 ticks, so the difference fits easily in a u32.
  EXPECT_GE(env_get_elapsed_time(u32(b - a)), 10000u);
}

}  // namespace
