#include "frontend/platform_seam.h"

#include "control/control.h"
#include "emu/memory_map.h"
#include "emu/rom_fs.h"
#include "emu/rom_loader.h"
#include "platform/env.h"
#include "platform/gos.h"
#include "platform/gos_start.h"
#include "screens/screens.h"

namespace frontend {

PlatformSeam stand_in_platform() {
  PlatformSeam seam;
  seam.reserve_memory = [] { emu::reserve_emulated_memory(); };
  seam.release_memory = [] { emu::free_emulated_memory(); };
  seam.start_platform = [](const std::string&, const std::string&) { return std::string(); };
  // The real stop ends with the emulated memory too.
  seam.stop_platform = [] { emu::free_emulated_memory(); };
  seam.install_panic_hook = [](PanicHook) {};
  return seam;
}

PlatformSeam real_platform(int settle_ms) {
  PlatformSeam seam = stand_in_platform();
  seam.start_platform = [settle_ms](const std::string& ini, const std::string& driver) {
    // Machine control brings the machine up on the platform: start-up, default options, the game's
    // key texts, its system-call rows, and the emulated memory's place in start-up and shut-down.
    control::install_platform_hooks();
    screens::screens_start();
    return platform::GosInit(ini.c_str(), driver.c_str(), settle_ms);
  };
  seam.stop_platform = [] {
    platform::GosTerimate();
    screens::screens_stop();
  };
  seam.install_panic_hook = [](PanicHook hook) { gos::gos_set_panic_hook(std::move(hook)); };
  return seam;
}

}  // namespace frontend
