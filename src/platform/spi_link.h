// The host's SPI link (device 3): the collecting device at its far end is a folder. Each time the
// link is enabled, what is sent over it goes into the next free file "spi_link_NNNN.bin" of that
// folder ("spi_export" in the machine folder unless set).
#pragma once

#include <string>

#include "base/run_record.h"
#include "platform/gos.h"

namespace platform {

// Controls: 0 the board's status (0, no failure), 1 send (bytes, length), 2 enable (1) or disable
// (0), 3 busy (never: a send is written before it returns). Enabling answers -1 when the folder
// cannot be made, and sends on a link that is not enabled fail with -1. A send the folder cannot
// keep (its disk full) fails with -1 too, and ends the period without its file: no cut-short archive
// is left to pass for an export.
int spi_link_control(gos::gos_device* row, intptr_t code, intptr_t a, intptr_t b);
void spi_link_set_folder(std::string folder);
// The file the current (or last) enabled period wrote; "" when none was opened yet.
std::string spi_link_last_file();
// Whether the link is enabled and the file it writes: the run's.
base::RunRecord spi_link_run_record();

}  // namespace platform
