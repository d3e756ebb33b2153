#include "ovx/res/res_services.h"

#include "base/guest_memory.h"
#include "emu/memory_map.h"
#include "emu/rom_loader.h"
#include "ovx/test_seams.h"
#include "platform/env.h"

namespace ovx {
namespace {

// How many bytes may be read from a buffer the platform handed out: its size when known, else the
// rest of the ROM image or of its guest-heap block.
u64 readable_from(const u8* p, i32 size) {
  if (!p) return 0;
  if (size > 0) return u64(size);
  const u8* rom = emu::get_rom_image();
  const u64 rom_size = emu::get_rom_size();
  if (rom && p >= rom && p < rom + rom_size) return u64(rom + rom_size - p);
  if (guest::heap_owns(p)) return guest::heap_block_size(p);
  return 0;
}

const u8* find_media(const char* name, u64* readable) {
  i32 size = 0;
  const u8* p = platform::env_find_media_file(name, &size);
  *readable = readable_from(p, size);
  return p;
}
const u8* primary(u64* readable) {
  const u8* p = platform::env_get_rom_graph_start_add();
  *readable = readable_from(p, 0);
  return p;
}
const u8* market(u64* readable) {
  const u8* p = platform::env_get_market_image();
  *readable = readable_from(p, 0);
  return p;
}

}  // namespace

ResServices platform_res_services() {
  ResServices s;
  s.find_media_file = find_media;
  s.primary_image = primary;
  s.market_image = market;
  return s;
}

ResServices res_services() {
  const std::optional<ResServices>& seam = test_seams().res_services;
  return seam ? *seam : platform_res_services();
}

}  // namespace ovx
