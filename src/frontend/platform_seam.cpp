#include "frontend/platform_seam.h"

#include <memory>

#include "base/log.h"
#include "emu/memory_map.h"
#include "frontend/ovx_test_interface.h"
#include "machine/machine.h"

namespace frontend {

PlatformSeam stand_in_platform() {
  PlatformSeam seam;
  seam.reserve_memory = [] { emu::reserve_emulated_memory(); };
  seam.release_memory = [] { emu::free_emulated_memory(); };
  seam.start_platform = [](const std::string&, const std::string&) { return std::string(); };
  // The real stop ends with the emulated memory too.
  seam.stop_platform = [] { emu::free_emulated_memory(); };
  // Nothing is started to hand it to: the dialog's events reach it all the same.
  seam.install_port = [](FrontendPort port) { set_frontend_port(std::move(port)); };
  return seam;
}

PlatformSeam real_platform(int settle_ms) {
  PlatformSeam seam = stand_in_platform();
  // The port goes to the machine, which installs it at its start and takes it away at its stop.
  auto port = std::make_shared<FrontendPort>();
  seam.install_port = [port](FrontendPort given) { *port = std::move(given); };
  seam.start_platform = [settle_ms, port](const std::string& ini, const std::string& driver) {
    machine::Config config{ini, driver, settle_ms};
    config.frontend = port.get();
    std::string error;
    if (!machine::start(config, &error)) return error;
    // A test library that does not run is no reason to stop the game.
    if (std::string why = start_test_library(ini); !why.empty()) base::debug_printf("%s\n", why.c_str());
    return error;
  };
  seam.stop_platform = [] { machine::stop(); };
  return seam;
}

}  // namespace frontend
