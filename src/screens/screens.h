// The machine screens: the operator menus that audit mode runs, their screens (meters, logs,
// current lockup) and the operator-screen system calls the game draws its own screens with.
//
// screens_start() before the machine starts (it fills control's screens port and serves the rows),
// screens_stop() after it has stopped. Every screen runs on the machine monitor's task, reads key
// tokens with get_key and returns the token that ended it (2001 back to its menu, 101 the audit
// key turned off).
#pragma once

#include "base/run_record.h"
#include "base/types.h"

namespace screens {

void screens_start();
void screens_stop();
// The records the screens keep for one run (what a screen left open or running, the menu tables,
// the working options): the machine's stop renews them, after every task has ended.
base::RunRecords screens_run_records();

// One run of the operator menu (control's audit mode calls it through the screens port).
void omm_main(int memory_fault);
// Chooses the menu tables for the game's interface (start-up, options save).
void omm_select_menu_tables();

// The system calls of the same names.
i32 get_key();
void flush_button_input(i32 port);
void handle_button_repeat(i32* repeating, i32 action, i32 delay_ms);
// Clears the exit and next keys' held state (tests start from a known state).
void reset_keys();

// Appends an accepted ticket (its amount in cents and its number, at most 16 characters) to the
// accepted tickets log with the present time.
void tkt_log_accepted(u32 amount, const char* ticket_number);

}  // namespace screens
