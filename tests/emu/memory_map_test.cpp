/*
 * Checks how game addresses become host addresses, both when the emulated memory stands at the
 * game's own addresses and when it had to go elsewhere. The tests reserve the memory, place the
 * ROM image or RAM window, and only then take the bases, since these describe the placement of
 * that moment. They compare game_to_host, which works from the bases, with guest::host_ptr, which
 * answers null for unmapped addresses. The placement is shared by the whole process, so each test
 * ends by freeing it.
 */
#include "emu/memory_map.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <vector>

#include "base/guest_memory.h"
#include "emu/rom_loader.h"
#include "fixtures.h"

namespace {

using namespace emu;

TEST(MemoryMap, FixedPlacementTranslatesNothing) {
  reserve_emulated_memory();
  ASSERT_EQ(rom_image_pointer(), reinterpret_cast<u8*>(uintptr_t(ROM_IMAGE_BASE)));
  ram_window_init();
  MemoryBases bases = current_bases();
  // These are edges: the ROM's first byte, both sides of its first MiB, its last byte at
  // 0x0B7FFFFF, the RAM window's first and last bytes, and 0x0D000000 just past it.
  for (u32 a : {0x08000000u, 0x080FFFFFu, 0x08100000u, 0x0B7FFFFFu, 0x0CF00000u, 0x0CFFFFFFu, 0x0D000000u}) {
    EXPECT_EQ(game_to_host(&bases, a), a) << std::hex << a;
    EXPECT_EQ(is_rebased_address(&bases, a), 0) << std::hex << a;
  }
  EXPECT_EQ(guest::host_ptr(0x0CF00010), reinterpret_cast<void*>(0x0CF00010));
  EXPECT_EQ(guest::host_ptr(0x0B7FFFFF), reinterpret_cast<void*>(0x0B7FFFFF));
  EXPECT_EQ(guest::host_ptr(0x0B800000), nullptr);
  free_emulated_memory();
  EXPECT_EQ(guest::host_ptr(0x08000000), nullptr);
  EXPECT_EQ(rom_image_pointer(), nullptr);
}

// A fallback block taken while the fixed reservation stands replaces it: the release at the stop
// frees the block (not a heap range unmapped in the reservation's name) and the next run gets
// its fixed placement again.
TEST(MemoryMap, RomFallbackOverTheFixedReservationGivesItBack) {
  reserve_emulated_memory();
  ASSERT_EQ(rom_image_pointer(), reinterpret_cast<u8*>(uintptr_t(ROM_IMAGE_BASE)));
  // Measured after the reservation, so the difference at the end comes from the fallback block
  // alone.
  const size_t heap_before = guest::heap_bytes_in_use();
  u8* block = alloc_rom_fallback(0x10000);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(rom_image_pointer(), block);
  EXPECT_EQ(guest::host_ptr(ROM_IMAGE_BASE), block);
  free_emulated_memory();
  EXPECT_EQ(guest::heap_bytes_in_use(), heap_before) << "the block went back to the heap";
  reserve_emulated_memory();
  EXPECT_EQ(rom_image_pointer(), reinterpret_cast<u8*>(uintptr_t(ROM_IMAGE_BASE))) << "the next run's fixed placement";
  free_emulated_memory();
}

TEST(MemoryMap, RamWindowFallbackCoversTheWholeWindow) {
  // One occupied page inside the window is enough to make the fixed placement fail. It stays taken
  // until the end of the test.
  OccupiedPage taken(RAM_WINDOW_BASE + 0x80000);
  ASSERT_TRUE(taken);
  reserve_emulated_memory();
  uintptr_t base = ram_window_init();
  ASSERT_TRUE(ram_rebased());
  MemoryBases bases = current_bases();
  uintptr_t first = game_to_host(&bases, 0x0CF00000);
  // The returned base stands for game address 0x0C000000, so the window's first byte lies 0xF00000
  // above it.
  EXPECT_EQ(first, base + 0xF00000);
  EXPECT_EQ(game_to_host(&bases, 0x0CFFFFFF), first + 0xFFFFF);
  // The addresses just after and just before the window must come back unchanged.
  EXPECT_EQ(game_to_host(&bases, 0x0D000000), 0x0D000000u);
  EXPECT_EQ(game_to_host(&bases, 0x0CEFFFFF), 0x0CEFFFFFu);
  EXPECT_EQ(is_rebased_address(&bases, 0x0CF12345), 1);
  // The interpreter's granule table agrees with the translation, and the block starts zeroed.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(guest::host_ptr(0x0CF12345)), first + 0x12345);
  EXPECT_EQ(*static_cast<u8*>(guest::host_ptr(0x0CFFFFFF)), 0);
  free_emulated_memory();
  EXPECT_EQ(guest::host_ptr(0x0CF00000), nullptr);
}

TEST(MemoryMap, RomFallbackTranslatesTheWholeLoadedImage) {
  OccupiedPage taken(ROM_IMAGE_BASE + 0x1000000);
  ASSERT_TRUE(taken);
  reserve_emulated_memory();
  ASSERT_EQ(rom_image_pointer(), nullptr);
  // Two chips of 4 MiB make an 8 MiB image, from 0x08000000 to 0x087FFFFF.
  std::vector<u8> chips(2 * kChipSize, 0x11);
  // With the fixed range blocked there is no image until this load allocates one, so the bases are
  // read after it.
  ASSERT_TRUE(load_rom_from_memory(chips.data(), 2, nullptr));
  ASSERT_TRUE(rom_rebased());
  ASSERT_NE(rom_image_pointer(), nullptr);
  MemoryBases bases = current_bases();
  uintptr_t rom = reinterpret_cast<uintptr_t>(rom_image_pointer());
  EXPECT_EQ(game_to_host(&bases, 0x08000000), rom);
  EXPECT_EQ(game_to_host(&bases, 0x080FFFFF), rom + 0xFFFFF);
  EXPECT_EQ(game_to_host(&bases, 0x08100000), rom + 0x100000) << "beyond the first MiB";
  EXPECT_EQ(game_to_host(&bases, 0x087FFFFF), rom + 0x7FFFFF);
  EXPECT_EQ(game_to_host(&bases, 0x08800000), 0x08800000u) << "past the loaded image";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(guest::host_ptr(0x087FFFFC)), rom + 0x7FFFFC);
  EXPECT_EQ(guest::host_ptr(0x08800000), nullptr);
  EXPECT_TRUE(is_rom_address(&bases, 0x08800000)) << "ROM end is inclusive";
  EXPECT_FALSE(is_rom_address(&bases, 0x08800004));
  // The fallback block lies in the guest heap, so host pointers into the image are game pointers too.
  EXPECT_TRUE(guest::is_guest_pointer(rom_image_pointer()));
  free_emulated_memory();
}

}  // namespace
