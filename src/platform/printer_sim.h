// The host's ticket printer (device 43, every make): it is never busy, always connected with paper,
// and what it prints goes as text into a file ("printer.txt" in the machine folder unless set), one ticket after another, so
// the user can read the tickets the machine printed.
#pragma once

#include <string>
#include <string_view>

#include "platform/gos.h"

namespace platform {

// Controls: 10 busy (never: 0), 11 prints the request {flags, argument, options} and reports it
// printed (print finished, through the host port's printer report); 15, 16 and 19 answer 0, as a
// connected printer with paper and no fault does; 20 answers 1 when the last cashout ticket that
// came out carries the ticket record {amount, issue time} (a pointer to the two words), else 0, as
// a printer that keeps its last ticket tells a machine that restarted whether that ticket printed;
// every other code succeeds as the makes' rows did.
int printer_control(gos::gos_device* row, intptr_t code, intptr_t a, intptr_t b);
void printer_set_file(std::string path);
// Whether the last cashout ticket of `printed` (what the printer's file holds) carries the ticket
// record {cents, issued}: by the ticket's record line of numbers, which reads the same in every
// time zone; a ticket without one (printed before it had one) by its amount and issue-time lines.
bool printer_last_cashout_is(std::string_view printed, u32 cents, u32 issued);
// Puts the printer into the printer's driver table (every named make).
void printer_register_driver();

}  // namespace platform
