// Any bytes as an OVX FLIC container: the player opens it or refuses it, and every frame decodes or
// stops cleanly in 8-bit and 32-bit output, with and without a palette argument.
#include <cstdint>
#include <vector>

#include "ovx/media/flic.h"
#include "ovx/media/image_glue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovx::media;
  PlayerInfo info{};
  if (flic_info(data, u32(size), &info) != 1) return 0;
  // Larger frames only measure how long filling them takes.
  if (info.width > 256 || info.height > 256) return 0;
  PlayerHandle h = flic_open(data, u32(size), &info);
  if (!h) return 0;
  SmallBitmap* out32 = smallbmp_create(info.width, info.height, 32, 0);
  SmallBitmap* out8 = smallbmp_create(info.width, info.height, 8, 0);
  std::vector<u32> palette(256, 0xFF804020);
  const int frames = info.frame_count < 20 ? info.frame_count + 1 : 21;
  for (int i = 0; i < frames; ++i) {
    flic_nextframe(h, out32, palette.data());
    flic_nextframe(h, out8, i & 1 ? nullptr : palette.data());
  }
  flic_rewind(h);
  flic_curframe(h);
  flic_close(h);
  smallbmp_delete(out32);
  smallbmp_delete(out8);
  return 0;
}
