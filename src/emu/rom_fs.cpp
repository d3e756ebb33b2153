/*
 * Finds a named file in a game image by following offsets from an image word to an area, then a
 * directory, then its fixed-size entries.
 */
#include "emu/rom_fs.h"

#include <strings.h>

#include <cstring>

#include "emu/memory_map.h"
#include "emu/rom_loader.h"

namespace emu {
namespace {

u32 read32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

const u8* rom_find_file(const char* name) {
  // This can load the default chips on first use, so it runs before the size is read.
  const u8* image = get_rom_image();
  return rom_fs_find(image, get_rom_size(), name);
}

const u8* rom_fs_find(const u8* image, u64 size, const char* name) {
  if (!image || !name || size < kRomFsAreaWord + 4) return nullptr;

  // Every link is checked against the loaded image: a damaged or hostile image yields "no file".
  u64 area = read32(image + kRomFsAreaWord) & 0xFFFFFF;
  if (area + kRomFsHeaderLink + 4 > size) return nullptr;
  u64 header = area + read32(image + area + kRomFsHeaderLink);
  if (header + kRomFsEntriesOffset > size) return nullptr;
  const u8* h = image + header;
  if (std::memcmp(h, kRomFsMagic, kRomFsMagicLength) != 0) return nullptr;

  u64 count = read32(h + 16);
  // The check above keeps the subtraction from wrapping; 1000 bytes left would cap the count at 8
  // entries.
  u64 room = (size - header - kRomFsEntriesOffset) / kRomFsEntrySize;
  if (count > room) count = room;
  // 112 bytes, terminator included, which bounds what strcasecmp reads.
  constexpr size_t kNameRoom = kRomFsEntrySize - kRomFsNameOffset;
  for (u64 i = 0; i < count; ++i) {
    const u8* entry = h + kRomFsEntriesOffset + i * kRomFsEntrySize;
    const char* entry_name = reinterpret_cast<const char*>(entry + kRomFsNameOffset);
    if (!std::memchr(entry_name, 0, kNameRoom)) continue;  // unterminated: not a name
    if (strcasecmp(entry_name, name) != 0) continue;
    // Entry offsets count from the directory header, not from the area or image start.
    u64 data = header + read32(entry);
    return data < size ? image + data : nullptr;
  }
  return nullptr;
}

}  // namespace emu
