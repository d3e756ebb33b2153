// What the front end needs of the platform and the emulator core at start-up and shut-down, as
// functions main() fills in. Until the platform start lands, stand_in_platform() starts nothing.
#pragma once

#include <functional>
#include <string>

namespace frontend {

// The panic call: shows the message and asks the main dialog to close; returns to its caller.
using PanicHandler = std::function<void(int line, const std::string& text)>;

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
  // Hands the front end's panic handler to the platform.
  std::function<void(PanicHandler)> install_panic_hook;
};

// The emulator core's memory calls and a platform that starts nothing, so the dialog runs alone.
PlatformSeam stand_in_platform();

}  // namespace frontend
