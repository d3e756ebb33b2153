// Where a test puts its own stand-in for what the platform otherwise reaches directly. The machine
// leaves every member empty. One record for the whole module, so every seam has the same shape.
#pragma once

#include <optional>
#include <string>

#include "platform/error_log.h"

namespace platform {

struct TestSeams {
  // A new error-log record's task id, time and sequence number (a null entry keeps the platform's
  // own: the GOS task, the clock device and the sequence counter while it runs, else stand-ins).
  std::optional<ErrorLogSources> error_log_sources;
  // The errno a read of the machine folder's file at `path` fails with once it has opened (0: the
  // read goes on): a disk that gives an I/O error under a file the start needs.
  int (*file_read_error)(const std::string& path) = nullptr;
};

// Written by tests before the parts they stand in for run, cleared (= {}) when they end.
TestSeams& test_seams();

}  // namespace platform
