// Loads a ROM set the way the host does and reports what it found: a quick check of a set before
// playing it.
#include <cstdio>
#include <string>

#include "emu/memory_map.h"
#include "emu/rom_fs.h"
#include "emu/rom_loader.h"
#include "platform/gos.h"

// Reserves the emulated memory, loads the set, then prints what the loader's queries return, so
// they must run after a successful load and before the memory is freed.
int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "usage: %s ROMFILE\n  ROMFILE: a chip file of a numbered (.000) or position (.u86) set, "
                         "an 8 MiB merged image, or a ZIP archive\n", argv[0]);
    // Asking for help exits with 0 and a wrong argument count with 2, which keeps 1 for a set that
    // fails to load.
    return argc == 2 ? 0 : 2;
  }
  emu::reserve_emulated_memory();
  std::string error;
  if (!emu::load_game_path(argv[1], &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("game:      %s\n", emu::get_game_name().c_str());
  // The shift drops any part of a MiB: 0x800000 bytes print as 8.
  std::printf("ROM image: %u MiB at %08X%s\n", emu::get_rom_size() >> 20, emu::ROM_IMAGE_BASE,
              emu::rom_rebased() ? " (rebased into the heap)" : "");
  for (const char* name : {"zv5.ovx", "market.ovx"}) {
    const u8* file = emu::rom_find_file(name);
    // Subtracting the image's start gives an offset that doesn't depend on where the host placed
    // the image.
    if (file) std::printf("ROM file:  %s at image offset %#lx\n", name, static_cast<unsigned long>(file - emu::rom_image_pointer()));
    else std::printf("ROM file:  %s not in the image\n", name);
  }
  gos::gos_kill_all();
  emu::free_emulated_memory();
  return 0;
}
