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
  // The player information display's start.
  void (*pid_init)() = nullptr;
  // A blank options EEPROM at start: the machine made playable with the default options (without
  // screens: the default record written and its drivers installed).
  void (*create_default_options)() = nullptr;
};

// Installs the screens' entries (null entries keep the stand-ins); a null record takes them all
// away. Called before the machine starts, and again after it has stopped.
void set_screens_port(const ScreensPort* port);
// The entries in force, every one callable.
const ScreensPort& screens_port();

}  // namespace control
