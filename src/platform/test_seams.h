// Where a test puts its own stand-in for what the platform otherwise reaches directly. The machine
// leaves every member empty. One record for the whole module, so every seam has the same shape.
#pragma once

#include <optional>

#include "platform/error_log.h"

namespace platform {

struct TestSeams {
  // A new error-log record's task id, time and sequence number (a null entry keeps the platform's
  // own: the GOS task, the clock device and the sequence counter while it runs, else stand-ins).
  std::optional<ErrorLogSources> error_log_sources;
};

// Written by tests before the parts they stand in for run, cleared (= {}) when they end.
TestSeams& test_seams();

}  // namespace platform
