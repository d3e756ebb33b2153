// The parts of the performance module that its tests drive: one watch check, one pass of the
// monitor, the monitor task's id and the time sources.
#pragma once

#include "ovx/kernel/perf.h"

namespace ovx {

// One check of one watched variable: updates its warning count and prints the warning when it is
// due. True when it printed.
bool perf_watch_check(PerfVar& var);
// One pass of the task "perf_mon" over every watched variable.
void perf_watch_step();
// The task's id, -1 when it does not run.
i32 perf_monitor_pid();

// Where timers read the time: the tick count in ms and the performance counter (the platform's,
// unless a test puts its own in through test_seams.h).
struct PerfClock {
  u32 (*tick_ms)();
  i64 (*counter)();
};

}  // namespace ovx
