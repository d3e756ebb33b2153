// ZIP archives of chip images from memory: any bytes end in a loaded set or a refusal with its
// reason, never a read outside the archive nor a write outside the ROM image.
#include <string>

#include "base/guest_memory.h"
#include "emu/memory_map.h"
#include "emu/rom_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  emu::reserve_emulated_memory();
  const size_t heap_before = guest::heap_bytes_in_use();
  std::string error;
  const bool loaded = emu::load_zip_image({data, size}, "fuzz.zip", &error);
  if (loaded) {
    const u32 rom = emu::get_rom_size();
    if (!emu::rom_image_pointer() || rom == 0 || rom % emu::kChipSize != 0 || !error.empty()) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();  // a refusal always says why
  }
  emu::free_emulated_memory();
  if (guest::heap_bytes_in_use() != heap_before) __builtin_trap();
  return 0;
}
