// The warning log: problems with the game interface go to the debug output and to "warn.txt" in
// the current directory.
#pragma once

#include <string>

#include "base/run_record.h"

namespace emu {

// One line (a line break is added). A line identical to an earlier one is written for its first
// few occurrences and then only at growing intervals, with the repeat count, so a game that
// repeats a bad call every frame cannot fill the disk.
void warn_log(const std::string& text);
void warn_logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Once per key for the whole run (rows whose subsystem is not built yet).
void warn_log_once(const char* key, const std::string& text);

// Tests: where the file goes (default "warn.txt") and a fresh start (first-line flag set again,
// repeat counts cleared).
void warn_log_set_path(const std::string& path);
void warn_log_reset();
// The run's part of the log (not its path), renewed when the machine stops.
base::RunRecord warn_log_run_record();

}  // namespace emu
