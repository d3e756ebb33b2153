// The one way machine control reaches the machine screens (operator menus, help, player
// information). The screens fill the record once at machine start; an entry left null keeps
// control's own stand-in, so a machine without screens still runs (its audit mode then only
// processes messages, and the jackpot key with a memory fault and the main door open does the
// memory reset).
#pragma once

#include <string>

#include "base/types.h"

namespace control {

struct ScreensPort {
  // One run of the operator menu from audit mode; `memory_fault` is 1 when one of faults 9-12 was
  // active at entry. Runs on the machine monitor's task and returns when the operator has left.
  void (*omm_main)(int memory_fault) = nullptr;
  // True while a hopper test started in the operator menu is unfinished.
  bool (*hopper_test_pending)() = nullptr;
  // Start-up (and after every options save): the menu tables for the game's interface and the
  // option lists of the machine-options screens.
  void (*select_menu_tables)() = nullptr;
  void (*init_option_lists)() = nullptr;
  // The name of player key `key` as the event log prints it (without screens: "Key <n>").
  std::string (*key_name)(i32 key) = nullptr;
  // Game-rules help: codes 1 open, 2 next page, 3 initialise, 5 the help key's token, 10 the
  // game's answer, -1 close; any other code the state (-1 closed, 1 open). Without help: -1.
  int (*help_control)(int code) = nullptr;
  // The game's help pages as the last initialise (code 3) counted them; 0 without help.
  int (*help_page_count)() = nullptr;
  // The player information display, one entry for all its calls (PidCall below); `var1` and
  // `var2` are the key message's for kPidCheckKey and kPidKey and the re-enable flag for kPidClose.
  // Without the display every call answers 0.
  int (*pid_control)(int call, i32 var1, i32 var2) = nullptr;
  // A blank options EEPROM at start: the machine made playable with the default options (without
  // screens: the default record written and its drivers installed).
  void (*create_default_options)() = nullptr;
  // Older games' wait for the replay continue key (game_control 28): in a paused replay, until
  // the operator presses the continue key.
  void (*rpl_wait_for_continue_key)() = nullptr;
};

// The calls of the player information display's entry and what each answers.
enum PidCall : int {
  kPidInit = 0,             // start-up: loads the display's resources when the game supports it
  kPidEnabled = 1,          // 1 when the game supports the display and enables it now
  kPidIsOpen = 2,           // 1 while the display is open
  kPidCheckKey = 3,         // 1 when the key message belongs to the display
  kPidKey = 4,              // the display takes the key message
  kPidClose = 5,            // closes it (var1 1: coins and notes are accepted again)
  kPidNoteActivity = 6,     // a key, switch or credit event: the session's start time
  kPidCheckSessionTimeout = 7,  // each idle message: ends a session left at zero credit
  kPidSessionTick = 8,      // each idle second: non-zero while the session is in use
  kPidEndSession = 9,
};

// Installs the screens' entries (null entries keep the stand-ins); a null record takes them all
// away. Called before the machine starts, and again after it has stopped.
void set_screens_port(const ScreensPort* port);
// The entries in force, every one callable.
const ScreensPort& screens_port();

}  // namespace control
