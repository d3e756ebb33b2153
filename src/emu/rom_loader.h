// Loading a game's ROM chip images into the ROM image of the emulated memory map.
#pragma once

#include <span>
#include <string>

#include "base/types.h"

namespace emu {

constexpr u32 kChipSize = 0x400000;        // one 16-bit ROM chip
constexpr u32 kMergedImageSize = 0x800000;  // a chip pair, or one pre-merged image
constexpr u32 kMaxChips = 14;               // 56 MiB of ROM image

// Loaders of a game's ROM set. Each returns true when the set was loaded; false when it was
// refused, with the reason in *error (when error is not null) and the loaded image as it was.

// Loads the set that `path` belongs to (a chip file of a numbered or position set, a merged 8 MiB
// image, or a ZIP archive) and records it as the game path.
bool load_game_path(const std::string& path, std::string* error);
// The dialog-free form of choosing a game: remembers the path for get_game_name and the loaders.
bool choose_game_file(const std::string& path);
bool load_game_files(std::string* error);
bool load_zip_file(const std::string& path, std::string* error);
// A ZIP archive already in memory; `path` names it in messages.
bool load_zip_image(std::span<const u8> zip, const std::string& path, std::string* error);
// `n` chip images of kChipSize bytes each, back to back.
bool load_rom_from_memory(const u8* chunks, u32 n, std::string* error);
bool load_default_roms(std::string* error);
u8* get_rom_image();
u8* get_game_image();
// The game's name for window titles: the name given with set_game_title, else a ZIP archive's name
// without its extension, else the innermost folder of the chosen file whose name does not begin
// with seven digits (a serial number), else "No Game".
std::string get_game_name();
// A game loaded from memory (a ROM database record) is known by the name its record gives; the
// chosen path is forgotten.
void set_game_title(const std::string& title);

void rom_interleave(u8* a, u8* b, u32 n);
void swap_blocks(u8* a, u8* b, u32 n);

}  // namespace emu
