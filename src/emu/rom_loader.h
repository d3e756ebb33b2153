// Loading a game's ROM chip images into the ROM image of the emulated memory map.
#pragma once

#include <string>

#include "base/types.h"

namespace emu {

constexpr u32 kChipSize = 0x400000;        // one 16-bit ROM chip
constexpr u32 kMergedImageSize = 0x800000;  // a chip pair, or one pre-merged image
constexpr u32 kMaxChips = 14;               // 56 MiB of ROM image

// Why the last load was refused (empty after a successful load).
const std::string& rom_load_error();

// Loads the set that `path` belongs to (a chip file of a numbered or position set, a merged 8 MiB
// image, or a ZIP archive) and records it as the game path. 1 loaded, 0 refused.
int load_game_path(const std::string& path);
// The dialog-free form of choosing a game: remembers the path for get_game_name and the loaders.
int choose_game_file(const std::string& path);
int load_game_files();
int load_zip_file(const std::string& path);
int load_rom_from_memory(const u8* chunks, u32 n);
int load_default_roms();
u8* get_rom_image();
u8* get_game_image();
std::string get_game_name();
const std::string& game_path();

void rom_interleave(u8* a, u8* b, u32 n);
void swap_blocks(u8* a, u8* b, u32 n);

}  // namespace emu
