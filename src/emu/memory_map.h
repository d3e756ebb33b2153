// The emulated memory map: the game's ROM image and RAM window at the addresses the game was linked
// for, with heap fallbacks (and address rebasing) when those places cannot be had.
#pragma once

#include "base/types.h"

namespace emu {

constexpr u32 ROM_IMAGE_BASE = 0x08000000;
constexpr u32 ROM_IMAGE_RESERVE = 0x3800000;  // 56 MiB
constexpr u32 RAM_WINDOW_BASE = 0x0CF00000;
constexpr u32 RAM_WINDOW_SIZE = 0x100000;
constexpr u32 kRegionMask = 0xFFF00000;

// The two bases a context copies when it is made; translation uses the copies.
struct MemoryBases {
  uintptr_t rom_base = 0;  // host address of the ROM image
  uintptr_t ram_base = 0;  // host address that, plus 0xF00000 + x, is byte x of the RAM window
};

// Reserves both fixed regions; a region that cannot be had stays null and its fallback applies.
// The ROM phase's loaders and the RAM window's set-up take a region that is not held (after a stop
// gave it back) the same way before they fall back to the heap.
void reserve_emulated_memory();
// Releases the ROM image and the RAM window (fixed reservations or heap blocks).
void free_emulated_memory();

uintptr_t get_ram_window();
uintptr_t ram_window_init();

// The ROM image pointer (null before reservation or load) and the loaded image's size.
u8* rom_image_pointer();
u32 get_rom_size();
void set_rom_size(u32 size);
// Changes with every set_rom_size: a (re)loaded image, whatever its size.
u32 rom_generation();
bool rom_rebased();
bool ram_rebased();
void set_rom_rebased(bool rebased);

// Heap block for the ROM image when the fixed reservation failed; becomes the ROM image pointer and
// is mapped for the loaded size. Null when the heap cannot supply it.
u8* alloc_rom_fallback(u32 size);

// The ROM image made ready for a set of `size` bytes, with the size recorded: the fixed
// reservation, else a heap block at least that large (the current one when it is, a new one
// otherwise) with the image marked rebased. Null, and everything as it was, when neither can be had.
u8* prepare_rom_image(u32 size);

// The current bases, as a new context copies them.
MemoryBases current_bases();

// Host address of a game address: identity unless the address lies in a rebased region.
uintptr_t game_to_host(const MemoryBases* bases, u32 address);
int is_rebased_address(const MemoryBases* bases, u32 address);

// True when the translated address lies in the loaded game code, ends included.
bool is_rom_address(const MemoryBases* bases, u32 address);

}  // namespace emu
