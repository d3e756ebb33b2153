#include "frontend/platform_seam.h"

#include "emu/memory_map.h"

namespace frontend {

PlatformSeam stand_in_platform() {
  PlatformSeam seam;
  seam.reserve_memory = [] { emu::reserve_emulated_memory(); };
  seam.release_memory = [] { emu::free_emulated_memory(); };
  seam.start_platform = [](const std::string&, const std::string&) { return std::string(); };
  // The real stop ends with the emulated memory too.
  seam.stop_platform = [] { emu::free_emulated_memory(); };
  seam.install_panic_hook = [](PanicHandler) {};
  return seam;
}

}  // namespace frontend
