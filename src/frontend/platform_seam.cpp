#include "frontend/platform_seam.h"

#include "emu/memory_map.h"
#include "machine/machine.h"
#include "platform/gos.h"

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
    std::string error;
    machine::start({ini, driver, settle_ms}, &error);
    return error;
  };
  seam.stop_platform = [] { machine::stop(); };
  seam.install_panic_hook = [](PanicHook hook) { gos::gos_set_panic_hook(std::move(hook)); };
  return seam;
}

}  // namespace frontend
