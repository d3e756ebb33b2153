// Performance variables and timers: publication limits, the watch limit and its warnings driven
// one check at a time, the monitor task's life, timer statistics on a clock the test drives, the
// tracked-memory counters and the two rows as the game calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/guest_memory.h"
#include "base/log.h"
#include "emu/bridge.h"
#include "emu/memory_map.h"
#include "emu/syscall_table.h"
#include "ovx/test_seams.h"
#include "ovx/kernel/perf_private.h"
#include "platform/gos.h"
#include "platform_drivers/wait.h"

namespace {

using namespace ovx;

// The time the timers see, moved by the tests.
u32 g_tick = 0;
// A second clock, apart from g_tick: timers take the length of a section from this counter and the
// end of a period from g_tick.
i64 g_counter = 0;
u32 fake_tick() { return g_tick; }
i64 fake_counter() { return g_counter; }

// Gives each test an empty variable and timer table, a clock that stands still until moved, and a
// captured log. The monitor task can log from its own thread while the test reads, so output_ is
// touched only under m_.
class Perf : public ::testing::Test {
 protected:
  void SetUp() override {
    // Variables, timers or a task left by an earlier test would shift the indexes the tests count
    // on, so they go before the new clock is installed.
    perf_shutdown();
    g_tick = 1000;
    g_counter = 0;
    test_seams().perf_clock = PerfClock{fake_tick, fake_counter};
    base::set_log_sink([this](std::string_view t) {
      std::lock_guard lock(m_);
      output_ += t;
    });
  }
  void TearDown() override {
    // The shut-down comes first because it ends the monitor task, which may still be reading
    // watched_ or logging through the sink. The sink holds a pointer to this fixture and must be
    // removed before the fixture is destroyed.
    perf_shutdown();
    test_seams().perf_clock.reset();
    base::set_log_sink({});
  }
  std::string output() {
    std::lock_guard lock(m_);
    return output_;
  }
  // Empties the log as it returns it, so the next comparison sees only lines written since.
  std::string take() {
    std::lock_guard lock(m_);
    return std::exchange(output_, {});
  }

  std::mutex m_;
  std::string output_;
  // A member and not a local, so it still exists when TearDown stops the task that reads it.
  i32 watched_ = 0;
};

// The limits are those of fixed arrays with a terminator: 23 characters fit a name and 15 a
// format. "%d0123456789abc" has 2 + 10 + 3 = 15.
TEST_F(Perf, PublicationRefusals) {
  i32 v = 0;
  struct Case {
    const char* what;
    const void* variable;
    const char* name;
    const char* format;
    bool made;
  } cases[] = {
      {"null variable", nullptr, "x", nullptr, false},
      {"null name", &v, nullptr, nullptr, false},
      {"name of 23 characters", &v, "abcdefghijklmnopqrstuvw", nullptr, true},
      {"name of 24 characters", &v, "abcdefghijklmnopqrstuvwx", nullptr, false},
      {"format of 15 characters", &v, "f15", "%d0123456789abc", true},
      {"format of 16 characters", &v, "f16", "%d0123456789abcd", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PerfPublishVar(c.variable, c.name, PERF_INT32, c.format) >= 0, c.made) << c.what;
  // Refused calls use up no slot, so the two accepted variables have indexes 0 and 1.
  EXPECT_EQ(PerfGetVarCount(), 2);
  EXPECT_STREQ(PerfGetVar(0)->name, "abcdefghijklmnopqrstuvw");
  EXPECT_STREQ(PerfGetVar(0)->format, "") << "no format: empty";
  EXPECT_STREQ(PerfGetVar(1)->format, "%d0123456789abc");
  EXPECT_EQ(PerfGetVar(2), nullptr);
  EXPECT_EQ(PerfGetVar(-1), nullptr);
  while (PerfGetVarCount() < kMaxPerfVars) ASSERT_GE(PerfPublishVar(&v, "fill", PERF_INT32, nullptr), 0);
  EXPECT_EQ(PerfPublishVar(&v, "one too many", PERF_INT32, nullptr), -1);
}

TEST_F(Perf, WatchRefusalsAndLimits) {
  // The monitor task reads a watched variable until the fixture's shut-down: it outlives the body.
  i32& v = watched_;
  struct Refusal {
    const char* what;
    i32 kind, total, watch_kind, percent;
  } refusals[] = {
      {"byte variables are not watched", PERF_BYTE, 100, 1, 5},
      {"watch kind 0", PERF_INT32, 100, 0, 5},
      {"watch kind 3", PERF_INT32, 100, 3, 5},
      {"warn above needs a total", PERF_INT32, 0, 1, 5},
      {"percent 0", PERF_INT32, 100, 1, 0},
  };
  // Each row breaks one rule and keeps the other arguments valid, so a refusal can be put down to
  // that rule.
  for (const Refusal& r : refusals)
    EXPECT_EQ(PerfWatchVar(&v, "w", r.kind, nullptr, r.total, r.watch_kind, r.percent), -1) << r.what;
  EXPECT_EQ(PerfGetVarCount(), 0);
  EXPECT_EQ(perf_monitor_pid(), -1) << "no task without a successful watch";

  struct Limit {
    const char* what;
    i32 total, percent, limit;
  } limits[] = {
      {"free video memory, 5 percent", 0x2000000, 5, 1677720},
      {"small total, exact", 1000, 50, 500},
      {"last exact total", 21474836, 100, 21474836},
      {"large total, divided first", 0x7fffffff, 90, 90 * (0x7fffffff / 100)},
      {"warn below with total 0", 0, 5, 0},
  };
  // Small totals are multiplied first: 1000 * 50 / 100 = 500. From 21474837 on, a hundredfold
  // total would overflow a signed 32-bit word, so the division comes first and drops the
  // remainder: 0x2000000 / 100 = 335544, times 5 gives 1677720, where the exact share would be
  // 1677721.
  for (const Limit& l : limits) {
    // A total of 0 is accepted only for warnings below a limit, so that row has to use the other
    // watch kind.
    i32 n = PerfWatchVar(&v, "limit", PERF_INT32, nullptr, l.total, l.total ? PERF_WARN_ABOVE : PERF_WARN_BELOW, l.percent);
    ASSERT_GE(n, 0) << l.what;
    EXPECT_EQ(PerfGetVar(n)->limit, l.limit) << l.what;
    EXPECT_EQ(PerfGetVar(n)->percent, l.percent) << l.what;
  }
}

// Checks driven one by one: a persisting condition warns at once and then every fifth check.
TEST_F(Perf, WarningsAtTheFirstCheckAndEveryFifth) {
  // The variable is filled in by hand and not published, so no monitor task runs and each call
  // below is exactly one check.
  i16 free_units = 10;
  PerfVar below;
  below.kind = PERF_INT16;
  below.variable = &free_units;
  std::strcpy(below.name, "FreeUnits");
  below.limit = 50;
  below.watch_kind = PERF_WARN_BELOW;
  below.percent = 5;
  std::vector<int> warned;
  for (int check = 1; check <= 12; ++check) {
    if (perf_watch_check(below)) warned.push_back(check);
  }
  // The first check warns, the next four stay silent and the sixth warns again.
  EXPECT_EQ(warned, (std::vector<int>{1, 6, 11}));
  // The line opens with the name of the task that runs the check. Here the test thread calls
  // directly; in the monitor test the same text starts with perf_mon.
  std::string line = "Non-GOS: WARNING: Variable \"FreeUnits\" has fallen below 5% of available resource.\n";
  EXPECT_EQ(take(), line + line + line);

  // Returning to the limit sets the warning count back to 0. Without that, the drop to 49 could
  // fall into the silent checks of the old excursion.
  free_units = 50;
  EXPECT_FALSE(perf_watch_check(below)) << "at the limit is within it";
  EXPECT_EQ(below.warnings.load(), 0);
  free_units = 49;
  EXPECT_TRUE(perf_watch_check(below)) << "a new excursion warns at once";

  i32 used = 91;
  PerfVar above;
  above.variable = &used;
  std::strcpy(above.name, "Used");
  above.limit = 90;
  above.watch_kind = PERF_WARN_ABOVE;
  above.percent = 90;
  // Discards the line written for the value 49, so that the comparison below sees one warning
  // only.
  take();
  EXPECT_TRUE(perf_watch_check(above));
  EXPECT_EQ(take(), "Non-GOS: WARNING: Variable \"Used\" has exceeded 90% of resource limit.\n");
  // The value is still over its limit and the watch kind still set; percent 0 alone switches the
  // watch off.
  above.percent = 0;
  EXPECT_FALSE(perf_watch_check(above)) << "not watched";
}

// The negative values show that narrow variables are read with their sign: a byte of -2 must not
// come back as 254.
TEST_F(Perf, VariablesReadByTheirKind) {
  i32 word = -5;
  i16 half = -300;
  i8 byte = -2;
  struct Case {
    i32 kind;
    const void* variable;
    i32 value;
  } cases[] = {{PERF_INT32, &word, -5}, {PERF_INT16, &half, -300}, {PERF_BYTE, &byte, -2}};
  for (const Case& c : cases) {
    i32 n = PerfPublishVar(c.variable, "v", c.kind, nullptr);
    i32 value = 0;
    ASSERT_TRUE(perf_read_var(*PerfGetVar(n), &value));
    EXPECT_EQ(value, c.value) << "kind " << c.kind;
  }
  i32 value = 0;
  // An unknown kind can be published, but reading it as a number fails, so callers of
  // perf_read_var have to check its result.
  EXPECT_FALSE(perf_read_var(*PerfGetVar(PerfPublishVar(&word, "text", 3, nullptr)), &value)) << "not a number";
}

// The task itself: started by the first watch, warning from its own name, ended at shut-down.
TEST_F(Perf, MonitorTaskWarnsAndEndsAtShutDown) {
  // The value 0 lies under the limit of 1677720 that 5 percent of the total gives, so the task has
  // something to report at its first check.
  static i32 free_memory = 0;
  ASSERT_GE(PerfWatchVar(&free_memory, "FreeVideoMem1", PERF_INT32, nullptr, 0x2000000, PERF_WARN_BELOW, 5), 0);
  i32 pid = perf_monitor_pid();
  ASSERT_NE(pid, -1);
  EXPECT_EQ(gos::gos_getname(pid), "perf_mon");
  static i32 second = 7;  // watched variables outlive the task that reads them
  PerfWatchVar(&second, "Second", PERF_INT32, nullptr, 100, PERF_WARN_ABOVE, 1);
  EXPECT_EQ(perf_monitor_pid(), pid) << "one task for every watch";
  // The task writes at its own pace, so the test waits for the line to appear instead of expecting
  // it at once.
  EXPECT_TRUE(wait_until([&] {
    return output().find("perf_mon: WARNING: Variable \"FreeVideoMem1\" has fallen below 5% of available resource.\n") !=
           std::string::npos;
  })) << output();
  perf_shutdown();
  EXPECT_EQ(perf_monitor_pid(), -1);
  EXPECT_EQ(gos::gos_getname(pid), "NonGosThread") << "the task has ended";
  EXPECT_EQ(PerfGetVarCount(), 0);
  ASSERT_GE(PerfWatchVar(&second, "Again", PERF_INT32, nullptr, 100, PERF_WARN_ABOVE, 1), 0);
  EXPECT_NE(perf_monitor_pid(), -1) << "the next run starts its own task";
  // A task is started afresh after the shut-down, under a new pid, so a pid kept from the earlier
  // run no longer names the monitor.
  EXPECT_NE(perf_monitor_pid(), pid);
}

TEST_F(Perf, TimerCreationRefusals) {
  struct Case {
    const char* what;
    const char* name;
    u32 period;
    i32 type;
    bool made;
  } cases[] = {
      {"23 characters", "abcdefghijklmnopqrstuvw", 100, PERF_TIME, true},
      {"24 characters", "abcdefghijklmnopqrstuvwx", 100, PERF_TIME, false},
      {"null name", nullptr, 100, PERF_TIME, false},
      {"period 0", "p", 0, PERF_TIME, false},
      {"type 0", "t", 100, 0, false},
      {"type 3", "t", 100, 3, false},
      {"counter", "c", 100, PERF_COUNTER, true},
  };
  for (const Case& c : cases) EXPECT_EQ(PerfCreateTimer(c.name, c.period, c.type) >= 0, c.made) << c.what;
  // Only the 23-character timer and the counter were made, so the refused calls left no gaps in
  // the table.
  EXPECT_EQ(PerfGetTimerCount(), 2);
  while (PerfGetTimerCount() < kMaxPerfTimers) ASSERT_GE(PerfCreateTimer("fill", 1, PERF_COUNTER), 0);
  EXPECT_EQ(PerfCreateTimer("one too many", 1, PERF_COUNTER), -1);
  EXPECT_EQ(PerfGetTimer(kMaxPerfTimers), nullptr);
  // Indexes just past the table, far past it and below zero must all return without touching a
  // timer.
  PerfAddSample(kMaxPerfTimers, 5);  // ignored
  PerfStartTimer(-1);
  PerfStopTimer(99);
  PerfResetTimer(64, 5);
}

// A timer gathers samples in its running fields and copies them to published when a sample arrives
// at or after the end of the period. Nothing is published by the clock alone.
TEST_F(Perf, CounterStatisticsPerPeriod) {
  i32 n = PerfCreateTimer("Sprites", 500, PERF_COUNTER);
  PerfTimer& t = *PerfGetTimer(n);
  EXPECT_EQ(t.min_ever.load(), 0xffffffffu);
  // The first period starts at creation, when the fixture's clock stands at 1000.
  EXPECT_EQ(t.period_start.load(), 1000u);

  // 1500 - 1000 equals the period of 500, and reaching it is enough to close it.
  g_tick = 1500;  // the period is over at the first sample
  PerfAddSample(n, 40);
  EXPECT_EQ(t.published.max.load(), 0u) << "a single sample only updates the minimum";
  EXPECT_EQ(t.published.min.load(), 40u);
  EXPECT_EQ(t.published.average.load(), 40u);
  EXPECT_EQ(t.published.total.load(), 40u);
  // Publishing starts the next period at the time of the closing sample and clears the running
  // count and minimum; the minimum goes back to the largest word so that any smaller sample
  // replaces it.
  EXPECT_EQ(t.period_start.load(), 1500u);
  EXPECT_EQ(t.count.load(), 0u);
  EXPECT_EQ(t.min.load(), 0xffffffffu);

  g_tick = 1600;
  for (u32 s : {30u, 70u, 50u}) PerfAddSample(n, s);
  // Only 100 of the 500 have passed at 1600, so the published values are still those of the
  // previous period.
  EXPECT_EQ(t.published.total.load(), 40u) << "the period is still running";
  g_tick = 2000;
  // The closing sample belongs to the period it ends: 30 + 70 + 50 + 10 = 160, and 160 / 4 = 40.
  PerfAddSample(n, 10);
  struct Case {
    const char* what;
    u32 got, expected;
  } cases[] = {
      {"max", t.published.max.load(), 70},
      {"min", t.published.min.load(), 10},
      {"average", t.published.average.load(), (30 + 70 + 50 + 10) / 4},
      {"total", t.published.total.load(), 160},
      {"max ever", t.published.max_ever.load(), 70},
      {"min ever", t.published.min_ever.load(), 10},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

  // A reset clears the extremes that otherwise last across periods and starts the period at the
  // current time, 2000, but keeps the name.
  PerfResetTimer(n, 0);
  EXPECT_EQ(t.period.load(), 500u) << "period 0 keeps the old one";
  EXPECT_EQ(t.published.max_ever.load(), 0u);
  EXPECT_EQ(t.min_ever.load(), 0xffffffffu);
  EXPECT_EQ(t.period_start.load(), 2000u);
  EXPECT_STREQ(t.name, "Sprites");
  PerfResetTimer(n, 250);
  EXPECT_EQ(t.period.load(), 250u);
}

TEST_F(Perf, TimedSectionsPublishMicroseconds) {
  i32 n = PerfCreateTimer("Render", 1000, PERF_TIME);
  u64 hz = gos::env_perf_frequency();
  // The counter starts at an arbitrary value because only the difference between start and stop
  // counts.
  g_counter = 5000;
  PerfStartTimer(n);
  g_counter += i64(hz / 1000);  // 1 ms of counter ticks
  PerfStopTimer(n);
  PerfStartTimer(n);
  g_counter += i64(hz / 250);  // 4 ms
  // Moves the period clock by the full 1000 before the second stop, so that stop closes the period
  // and publishes both sections. The short section runs first: the first sample sets only the
  // minimum, and the 4 ms one then sets the maximum.
  g_tick += 1000;
  PerfStopTimer(n);
  const PerfTimer& t = *PerfGetTimer(n);
  EXPECT_EQ(t.published.min.load(), u32(gos::env_get_elapsed_time(u32(hz / 1000))));
  EXPECT_EQ(t.published.max.load(), u32(gos::env_get_elapsed_time(u32(hz / 250))));
  // Dividing the frequency into whole ticks can lose a fraction, hence the tolerance of one
  // microsecond. The sections of 1000 and 4000 add up to 5000 and average 2500.
  EXPECT_NEAR(double(t.published.min.load()), 1000.0, 1.0);
  EXPECT_NEAR(double(t.published.max.load()), 4000.0, 1.0);
  EXPECT_NEAR(double(t.published.total.load()), 5000.0, 1.0);
  EXPECT_NEAR(double(t.published.average.load()), 2500.0, 1.0);
}

TEST_F(Perf, MemoryCountersFollowTrackedMemory) {
  perf_publish_memory_counters();
  ASSERT_EQ(PerfGetVarCount(), 2);
  const PerfVar& used = *PerfGetVar(0);
  const PerfVar& blocks = *PerfGetVar(1);
  EXPECT_STREQ(used.name, "Memory used");
  EXPECT_STREQ(used.format, "%d bytes");
  EXPECT_EQ(used.watch_kind, PERF_WARN_ABOVE);
  EXPECT_EQ(used.percent, 90);
  u32 budget = gos::gos_memory_budget();
  // The expected limit repeats the rule for large totals: a budget of 21474837 or more is divided
  // by 100 before it is multiplied.
  EXPECT_EQ(used.limit, i32(budget < 21474837 ? budget * 90 / 100 : 90 * (budget / 100)));
  EXPECT_STREQ(blocks.name, "Blocks used");
  EXPECT_STREQ(blocks.format, "%d");
  // The block count is published for display only; percent 0 means it is not watched.
  EXPECT_EQ(blocks.percent, 0);

  auto read = [](const PerfVar& v) {
    i32 value = -1;
    EXPECT_TRUE(perf_read_var(v, &value));
    return value;
  };
  // Other code may already hold tracked memory, so the test compares differences from these
  // starting values.
  i32 bytes0 = read(used), blocks0 = read(blocks);
  void* a = gos::gos_getmem(1000);
  void* b = gos::gos_getmem(24);
  // The counter adds the sizes as requested, 1000 + 24 = 1024, without rounding or headers.
  EXPECT_EQ(read(used), bytes0 + 1024);
  EXPECT_EQ(read(blocks), blocks0 + 2);
  // The size is passed again on release and must be the one requested, as the counter falls by
  // exactly 1000.
  gos::gos_freemem(a, 1000);
  EXPECT_EQ(read(used), bytes0 + 24);
  EXPECT_EQ(read(blocks), blocks0 + 1);
  gos::gos_freemem(b, 24);
  EXPECT_EQ(read(used), bytes0);
  EXPECT_EQ(read(blocks), blocks0);
}

// The rows as the game reaches them: a stub address, arguments in registers and on the stack.
class PerfRows : public Perf {
 protected:
  // Adds to the base fixture what a guest call needs: the two installed rows, the current memory
  // bases, and a 16-word stack in guest memory with r15 pointing at its first word.
  void SetUp() override {
    Perf::SetUp();
    ASSERT_EQ(perf_install_syscalls(), 2);
    ctx_.bases = emu::current_bases();
    stack_ = guest::heap_new_zeroed<u32>(16);
    ctx_.r[15] = guest::to_guest(stack_);
  }
  void TearDown() override {
    guest::heap_free(stack_);
    Perf::TearDown();
  }
  // The rows take guest addresses, so strings are copied to the guest heap. The fixture owns the
  // copies and frees them in its destructor, which runs after TearDown has shut the performance
  // code down.
  char* text(const char* s) {
    char* p = static_cast<char*>(guest::heap_calloc(std::strlen(s) + 1));
    std::strcpy(p, s);
    texts_.push_back(p);
    return p;
  }
  // The first four arguments go to r4 to r7 and the rest to the stack. k has already been raised
  // when the stack index is formed, so the fifth argument gives k = 5 and lands in stack_[0], the
  // seventh in stack_[2]. The result comes back in r0.
  i32 call(const char* row, const std::vector<u32>& args) {
    int r = 4, k = 0;
    for (u32 a : args) {
      if (k++ < 4) ctx_.r[r++] = a;
      else stack_[k - 5] = a;
    }
    // The pc is set to the row's stub address, computed from its index in the table, since
    // syscall_by_address finds the row from the context.
    ctx_.pc = emu::SYSCALL_STUB_BASE + emu::kSyscallRowSize * u32(emu::syscall_find(row));
    emu::syscall_by_address(&ctx_);
    return i32(ctx_.r[0]);
  }
  ~PerfRows() override {
    for (char* p : texts_) guest::heap_free(p);
  }
  emu::Sh4Context ctx_;
  u32* stack_ = nullptr;
  std::vector<char*> texts_;
};

TEST_F(PerfRows, GameVariablesAreCheckedAndReadFromGuestMemory) {
  auto* var = guest::heap_new_zeroed<i32>(2);
  u32 v = guest::to_guest(var);
  var[0] = 1234;
  EXPECT_EQ(call("PerfPublishVar", {v, guest::to_guest(text("Game.Var")), PERF_INT32, 0}), 0);
  i32 value = 0;
  ASSERT_TRUE(perf_read_var(*PerfGetVar(0), &value));
  EXPECT_EQ(value, 1234);
  // The guest address is kept beside the variable, and reading goes through to guest memory,
  // giving the 1234 stored there.
  EXPECT_EQ(PerfGetVar(0)->guest_variable, v);

  // Seven arguments, so the total, watch kind and percent travel on the stack. The result 1 is the
  // next free index, and 1000 * 50 / 100 gives the limit 500.
  EXPECT_EQ(call("PerfWatchVar", {v, guest::to_guest(text("Game.Watch")), PERF_INT32, guest::to_guest(text("%d")), 1000,
                                  PERF_WARN_ABOVE, 50}),
            1);
  EXPECT_EQ(PerfGetVar(1)->limit, 500);
  EXPECT_STREQ(PerfGetVar(1)->format, "%d");

  struct Case {
    const char* what;
    const char* row;
    std::vector<u32> args;
  } cases[] = {
      {"name of 24 characters", "PerfPublishVar", {v, guest::to_guest(text("abcdefghijklmnopqrstuvwx")), 0, 0}},
      {"format of 16 characters", "PerfPublishVar", {v, guest::to_guest(text("n")), 0, guest::to_guest(text("0123456789abcdef"))}},
      {"null variable", "PerfPublishVar", {0, guest::to_guest(text("n")), 0, 0}},
      {"unmapped variable", "PerfPublishVar", {0x10, guest::to_guest(text("n")), 0, 0}},
      {"name in unmapped memory", "PerfPublishVar", {v, 0x20, 0, 0}},
      {"watch without a total", "PerfWatchVar", {v, guest::to_guest(text("n")), 0, 0, 0, PERF_WARN_ABOVE, 5}},
      {"watch with percent 0", "PerfWatchVar", {v, guest::to_guest(text("n")), 0, 0, 100, PERF_WARN_ABOVE, 0}},
  };
  for (const Case& c : cases) {
    // Clears the argument registers so that nothing from the previous call can stand in for an
    // argument.
    ctx_.r[4] = ctx_.r[5] = ctx_.r[6] = ctx_.r[7] = 0;
    EXPECT_EQ(call(c.row, c.args), -1) << c.what;
  }
  EXPECT_EQ(PerfGetVarCount(), 2) << "nothing published by a refused call";
  // The accepted watch started the monitor task, which reads var, so the task has to end before
  // the memory is freed. TearDown would come too late for that.
  perf_shutdown();
  guest::heap_free(var);
}

}  // namespace
