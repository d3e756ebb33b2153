// ROM sets of chip files and merged images, loaded one after another, with the fixed ROM
// reservation or in the heap fallback. The input describes the files compactly; they are written
// sparse into a scratch folder (chips are 4 MiB), loaded, and removed. Every load ends in a set
// that fits its block and stays translated, or a refusal that leaves the loaded set alone.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/guest_memory.h"
#include "emu/memory_map.h"
#include "emu/rom_loader.h"
#include "fuzz_input.h"

namespace {

namespace fs = std::filesystem;

// Board positions in chip order, as the loader probes them.
constexpr int kPositions[] = {86, 73, 85, 72, 84, 71};

// A file of `length` bytes (sparse) whose first and last bytes carry `mark`.
void write_file(const fs::path& path, u64 length, u8 mark) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0) return;
  if (::ftruncate(fd, static_cast<off_t>(length)) == 0 && length) {
    (void)!::pwrite(fd, &mark, 1, 0);
    (void)!::pwrite(fd, &mark, 1, static_cast<off_t>(length - 1));
  }
  ::close(fd);
}

u64 file_length(u8 selector, u64 nominal) {
  switch (selector % 8) {
    case 0: return nominal - 1;
    case 1: return nominal + 1;
    case 2: return 1000;
    case 3: return 0;
    case 4: return nominal == emu::kChipSize ? emu::kMergedImageSize : emu::kChipSize;
    default: return nominal;
  }
}

// One set described by the input: its kind, file count, each file's length class and mark. Returns
// the path to load (possibly of a file that does not exist).
std::string write_set(FuzzInput& in, const fs::path& folder, int round) {
  const u8 head = in.byte();
  const int kind = head % 3;  // numbered, position, merged
  const int count = in.byte() % 16;
  const fs::path dir = folder / ("set" + std::to_string(round));
  fs::create_directories(dir);
  std::string first;
  for (int i = 0; i < count; ++i) {
    char name[32];
    u64 nominal = emu::kChipSize;
    if (kind == 0) std::snprintf(name, sizeof name, "game.%03d", i);
    else if (kind == 1) std::snprintf(name, sizeof name, (head & 8) ? "GAME.U%d" : "game.u%d", kPositions[i % 6] + i / 6);
    else std::snprintf(name, sizeof name, "game.bi%d", i + 1), nominal = emu::kMergedImageSize;
    write_file(dir / name, file_length(in.byte(), nominal), static_cast<u8>(i + 1));
    if (i == 0) first = (dir / name).string();
  }
  // Which file the user picks: the first one, or a name that is not there.
  return first.empty() || (head & 16) ? (dir / "game.000").string() : first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const bool fallback = in.byte() & 1;
  void* blocker = nullptr;
  if (fallback) {
    // Anything at the ROM base makes the fixed reservation fail.
    void* at = reinterpret_cast<void*>(uintptr_t(emu::ROM_IMAGE_BASE + 0x100000));
    blocker = mmap(at, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (blocker != at) blocker = nullptr;
  }
  const size_t heap_before = guest::heap_bytes_in_use();
  emu::reserve_emulated_memory();

  char pattern[] = "/tmp/zv5-romset-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  const fs::path folder = pattern;
  for (int round = 0; round < 3 && !in.empty(); ++round) {
    const std::string path = write_set(in, folder, round);
    const u8* image_before = emu::rom_image_pointer();
    const u32 size_before = emu::get_rom_size();
    std::string error;
    if (emu::load_game_path(path, &error)) {
      const u8* image = emu::rom_image_pointer();
      const u32 rom = emu::get_rom_size();
      if (!image || rom == 0 || rom > emu::ROM_IMAGE_RESERVE || !error.empty()) __builtin_trap();
      if (emu::rom_rebased()) {
        // The set fits its heap block, and ROM addresses reach it.
        if (guest::heap_block_size(image) < rom) __builtin_trap();
        if (emu::game_to_host(nullptr, emu::ROM_IMAGE_BASE + rom - 1) != uintptr_t(image) + rom - 1) __builtin_trap();
      } else if (image != reinterpret_cast<const u8*>(uintptr_t(emu::ROM_IMAGE_BASE))) {
        __builtin_trap();
      }
    } else {
      if (error.empty()) __builtin_trap();
      if (emu::rom_image_pointer() != image_before || emu::get_rom_size() != size_before) __builtin_trap();
    }
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  emu::free_emulated_memory();
  if (blocker) munmap(blocker, 4096);
  if (guest::heap_bytes_in_use() != heap_before) __builtin_trap();
  return 0;
}
