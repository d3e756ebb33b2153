// The "3d.api" interface table (version 2): the game's whole view of the 3D engine, 73 entries
// of native functions that take and give 32-bit handles, run under the 3D lock and answer 1 (or a
// handle) for success and 0 (or null) for failure.
#pragma once

#include "base/run_record.h"
#include "base/types.h"

namespace e3d {

constexpr int kApi3DSlots = 73;
constexpr i32 kApi3DVersion = 2;

// The table's guest address (built on the run's first use; the registry hands out the same one).
u32 api3d_table();
// True between slot 0 and slot 1.
bool api3d_initialised();
// The machine's stop: shuts the engine down when the game left it running.
void engine3d_stop();
// The engine's records of one run (the run engine's settings, callback and lock; the world), which
// the machine's stop renews once the engine is down.
base::RunRecords engine3d_run_records();

}  // namespace e3d
