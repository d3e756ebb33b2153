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

// Where timers read the time: the tick count in ms and the performance counter. Reset to the
// platform's clocks by perf_shutdown.
struct PerfClock {
  u32 (*tick_ms)();
  i64 (*counter)();
};
void perf_set_clock(const PerfClock& clock);

}  // namespace ovx
