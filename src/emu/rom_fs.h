// The read-only file system inside a game image: a directory of named files, found through a
// pointer chain from the image header.
#pragma once

#include "base/types.h"

namespace emu {

constexpr char kRomFsMagic[] = "ZV5ROMF";
constexpr u32 kRomFsMagicLength = 7;
constexpr u32 kRomFsAreaWord = 0x30;     // image word holding the game address of the area
constexpr u32 kRomFsHeaderLink = 0x10;   // area word holding the directory's offset from the area
constexpr u32 kRomFsEntriesOffset = 128;
constexpr u32 kRomFsEntrySize = 120;
constexpr u32 kRomFsNameOffset = 8;

// Host address of the named file's data inside the game image (names compared without regard to
// ASCII case), or null when the image has no directory, the directory is damaged or has no such file.
const u8* rom_find_file(const char* name);
// The same search over any image of `size` bytes (the loaded one is `image` at ROM_IMAGE_BASE).
const u8* rom_fs_find(const u8* image, u64 size, const char* name);

}  // namespace emu
