// What the front end needs of the platform and the emulator core at start-up and shut-down, as
// functions main() fills in: real_platform() for the host, stand_in_platform() (starts nothing) for
// tests of the dialog alone.
#pragma once

#include <functional>
#include <string>

#include "platform/frontend_services.h"

namespace frontend {

struct PlatformSeam {
  // Reserves the emulated memory (first step of the dialog's start-up).
  std::function<void()> reserve_memory;
  // Gives the emulated memory back when the platform was never started (the platform's stop does it
  // otherwise).
  std::function<void()> release_memory;
  // Starts the platform with (INI path, video driver name) and returns only when it is up: an empty
  // text on success, else an error text for the user. Runs on a worker thread.
  std::function<std::string(const std::string& ini, const std::string& driver)> start_platform;
  // Ends the platform (every task, ports, pools, memory, the emulated memory last). Called once,
  // after start_platform returned, on a worker thread while the user-interface thread keeps
  // serving run_on_gui_thread.
  std::function<void()> stop_platform;
  // Hands the front end's port (event sink, user-interface runner, panic message box) to the
  // platform; called once, just before start_platform.
  std::function<void(FrontendPort)> install_port;
};

// The emulator core's memory calls and a platform that starts nothing, so the dialog runs alone.
PlatformSeam stand_in_platform();
// The whole machine over the loaded game (machine::start and machine::stop). `settle_ms` is the
// wait after control start-up.
PlatformSeam real_platform(int settle_ms);

}  // namespace frontend
