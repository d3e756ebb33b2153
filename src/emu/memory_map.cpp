#include "emu/memory_map.h"

#include <sys/mman.h>

#include <atomic>
#include <cstring>

#include "base/guest_memory.h"
#include "emu/emu_state.h"

namespace emu {

constinit EmuState g_emu;

namespace {

constexpr MemoryMapState& g_state = g_emu.memory;

void* reserve_fixed(u32 address, u32 size) {
  void* p = mmap(reinterpret_cast<void*>(uintptr_t(address)), size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (p != reinterpret_cast<void*>(uintptr_t(address))) {
    munmap(p, size);
    return nullptr;
  }
  return p;
}

void reserve_rom_image() {
  if (g_state.rom_image) return;
  if (void* p = reserve_fixed(ROM_IMAGE_BASE, ROM_IMAGE_RESERVE)) {
    g_state.rom_image = static_cast<u8*>(p);
    g_state.rom_fixed = true;
    guest::map_range(ROM_IMAGE_BASE, ROM_IMAGE_RESERVE, p);
  }
}

void reserve_ram_window() {
  if (g_state.ram_fixed || g_state.ram_block) return;
  if (void* p = reserve_fixed(RAM_WINDOW_BASE, RAM_WINDOW_SIZE)) {
    g_state.ram_fixed = static_cast<u8*>(p);
    guest::map_range(RAM_WINDOW_BASE, RAM_WINDOW_SIZE, p);
  }
}

}  // namespace

void reserve_emulated_memory() {
  reserve_rom_image();
  reserve_ram_window();
}

void free_emulated_memory() {
  if (g_state.rom_image) {
    if (g_state.rom_fixed) {
      guest::unmap_range(ROM_IMAGE_BASE, ROM_IMAGE_RESERVE);
      munmap(g_state.rom_image, ROM_IMAGE_RESERVE);
    } else {
      guest::unmap_range(ROM_IMAGE_BASE, ROM_IMAGE_RESERVE);
      guest::heap_free(g_state.rom_image);
    }
  }
  g_state.rom_image = nullptr;
  g_state.rom_fixed = false;
  g_state.rom_rebased = false;
  g_state.rom_size = 0;

  guest::unmap_range(RAM_WINDOW_BASE, RAM_WINDOW_SIZE);
  if (g_state.ram_block) guest::heap_free(g_state.ram_block);
  if (g_state.ram_fixed) munmap(g_state.ram_fixed, RAM_WINDOW_SIZE);
  g_state.ram_block = nullptr;
  g_state.ram_fixed = nullptr;
  g_state.ram_base = 0;
  g_state.ram_rebased = false;
}

uintptr_t get_ram_window() {
  // A run after a stop (which gave the window back) takes the fixed place again, as the first did;
  // the heap serves only when the place is taken.
  reserve_ram_window();
  g_state.ram_rebased = false;
  if (g_state.ram_fixed) {
    guest::map_range(RAM_WINDOW_BASE, RAM_WINDOW_SIZE, g_state.ram_fixed);
    return RAM_WINDOW_BASE;
  }
  if (!g_state.ram_block) g_state.ram_block = static_cast<u8*>(guest::heap_calloc(RAM_WINDOW_SIZE));
  if (!g_state.ram_block) return 0;
  g_state.ram_rebased = true;
  guest::map_range(RAM_WINDOW_BASE, RAM_WINDOW_SIZE, g_state.ram_block);
  return reinterpret_cast<uintptr_t>(g_state.ram_block) - 0xF00000;
}

uintptr_t ram_window_init() {
  g_state.ram_base = get_ram_window();
  return g_state.ram_base;
}

u8* rom_image_pointer() { return g_state.rom_image; }
u32 get_rom_size() { return g_state.rom_size; }
void set_rom_size(u32 size) {
  g_state.rom_size = size;
  g_state.rom_generation.fetch_add(1);
}
u32 rom_generation() { return g_state.rom_generation.load(); }
bool rom_rebased() { return g_state.rom_rebased; }
bool ram_rebased() { return g_state.ram_rebased; }
void set_rom_rebased(bool rebased) { g_state.rom_rebased = rebased; }

u8* alloc_rom_fallback(u32 size) {
  if (size == 0 || size > ROM_IMAGE_RESERVE) return nullptr;
  // The guest heap never lies in the RAM window's range, so the block cannot hide behind it.
  u32 rounded = (size + guest::kGranuleMask) & ~guest::kGranuleMask;
  auto* block = static_cast<u8*>(guest::heap_calloc(rounded));
  if (!block) return nullptr;
  // The block takes the place of whatever held the image: a fixed reservation is given back here,
  // or the release at the stop would unmap the block's heap memory in its name.
  if (g_state.rom_image) {
    if (g_state.rom_fixed) munmap(g_state.rom_image, ROM_IMAGE_RESERVE);
    else guest::heap_free(g_state.rom_image);
  }
  g_state.rom_image = block;
  g_state.rom_fixed = false;
  guest::unmap_range(ROM_IMAGE_BASE, ROM_IMAGE_RESERVE);
  guest::map_range(ROM_IMAGE_BASE, rounded, block);
  return block;
}

u8* prepare_rom_image(u32 size) {
  if (size == 0 || size > ROM_IMAGE_RESERVE) return nullptr;
  reserve_rom_image();  // likewise for the game image, when nothing holds it
  u8* image = g_state.rom_image;
  if (!g_state.rom_fixed) {
    // A block sized for an earlier, smaller set must not take a larger one.
    if (!image || guest::heap_block_size(image) < size) image = alloc_rom_fallback(size);
    if (!image) return nullptr;
  }
  g_state.rom_rebased = !g_state.rom_fixed;
  set_rom_size(size);  // a new image: code decoded from the old one is stale
  return image;
}

MemoryBases current_bases() {
  if (!g_state.ram_base) ram_window_init();
  return MemoryBases{reinterpret_cast<uintptr_t>(g_state.rom_image), g_state.ram_base};
}

uintptr_t game_to_host(const MemoryBases* bases, u32 address) {
  MemoryBases b = bases ? *bases : MemoryBases{reinterpret_cast<uintptr_t>(g_state.rom_image), g_state.ram_base};
  if (g_state.ram_rebased && (address & kRegionMask) == RAM_WINDOW_BASE) return b.ram_base + 0xF00000 + (address & 0xFFFFF);
  // The whole loaded image is rebased, not only its first MiB: larger images would be cut off.
  if (g_state.rom_rebased && address >= ROM_IMAGE_BASE && address - ROM_IMAGE_BASE < g_state.rom_size) {
    return b.rom_base + (address - ROM_IMAGE_BASE);
  }
  return address;
}

int is_rebased_address(const MemoryBases* bases, u32 address) {
  if (g_state.ram_rebased && (address & kRegionMask) == RAM_WINDOW_BASE) return 1;
  if (g_state.rom_rebased && address >= ROM_IMAGE_BASE && address - ROM_IMAGE_BASE < g_state.rom_size) return 1;
  return 0;
}

bool is_rom_address(const MemoryBases* bases, u32 address) {
  if (g_state.rom_rebased) return address >= ROM_IMAGE_BASE && address - ROM_IMAGE_BASE <= g_state.rom_size;
  uintptr_t host = game_to_host(bases, address);
  uintptr_t rom = bases ? bases->rom_base : reinterpret_cast<uintptr_t>(g_state.rom_image);
  return rom && host >= rom && host <= rom + g_state.rom_size;
}

}  // namespace emu
