// The owner of the run: start brings every module of the machine up in order, stop takes them down
// in the reverse order. The front end calls only these two; nothing below calls up to start.
//
// Running the machine without a window (tests, tools):
//   emu::reserve_emulated_memory(); emu::load_game_path(...);   // the ROM phase
//   std::string error;
//   machine::start({"zv5.ini", "OPENGL", 10}, &error);          // control start-up has finished
//   control::mmc_press_key(0); control::mmc_release_key(0);
//   machine::stop();                                            // the emulated memory goes last
// A test's game written in C++ stands in through control::test_seams().game before start.
#pragma once

#include <string>
#include <vector>

#include "control/screens_port.h"
#include "platform/frontend_services.h"
#include "platform/gos_start.h"

namespace machine {

struct Config {
  std::string ini_file;
  std::string driver_name;
  // The wait after control start-up (two seconds on a machine; tests pass less).
  int settle_ms = platform::kStartSettleMs;
  // What control reaches of the machine screens; null: the screens themselves. Tests of control
  // alone pass a record of their own (an empty one keeps control's stand-ins).
  const control::ScreensPort* screens = nullptr;
  // The front end's port, installed for the run; null leaves the one installed (tests, tools).
  const frontend::FrontendPort* frontend = nullptr;
};

// Starts the machine; false with *error set (a text for the user) when it did not come up. Returns
// once control start-up has run on its task and the machine has settled. Call stop either way.
bool start(const Config& config, std::string* error);
// Stops whatever start brought up, in reverse order, and releases the emulated memory last. Safe to
// call after a failed start and more than once; the machine can then be started again.
void stop();

// Installs the system-call rows and drivers of every module and what the platform reads of the
// layers above (the first step of start), for tests that run no machine.
void install(const control::ScreensPort* screens = nullptr);

// The last step of stop: every record of the run in platform, emu and control renewed in place.
// Tests that bring parts of the machine up by hand, without start, end with it once every task
// has ended, so that the next test in the process starts from the records stop would leave.
void renew_records();

// Tests: the names of the run's records in platform, emu, control, the 3D engine and the screens
// that differ from what the program started with. Empty after stop. Each record is compared in
// place: no task of the run may be running.
std::vector<std::string> records_not_new();
// Tests: the names of every record the stop renews (safe while the run's tasks still run).
std::vector<std::string> record_names();

}  // namespace machine
