// The records emu keeps for one run, beside the warning log's: the machine renews them when it
// stops. The rest of g_emu (the memory map, the native entries, the row table, the ROM file's
// name) belongs to the process or to the ROM phase before start.
#pragma once

#include "base/run_record.h"

namespace emu {

base::RunRecord interfaces_run_record();
// The interface tables made for this run (interfaces.h): freed and forgotten when renewed.
base::RunRecord interface_registry_run_record();
base::RunRecord callbacks_run_record();
base::RunRecord gss_run_record();
// The math functions' table made for this run in guest memory: freed and forgotten when renewed.
base::RunRecord math_table_run_record();
// The game's rand state.
base::RunRecord stdlib_run_record();

// Every record above and the warning log's run part.
base::RunRecords emu_run_records();

}  // namespace emu
