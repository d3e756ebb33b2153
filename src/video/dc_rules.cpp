/*
 * Three independent, stateless helpers: a DC check that logs the first failed test, an integer
 * pixel blend, and a texture-side rounding.
 */
#include "video/dc_rules.h"

#include <algorithm>

#include "base/guest_memory.h"
#include "emu/warn_log.h"

namespace video {

bool dc_valid(const DC* dc, const char* caller) {
  if (!dc) {
    emu::warn_logf("%s: no device context", caller);
    return false;
  }
  // The whole record must be mapped before the magic and sizes below are read.
  if (!guest::is_guest_pointer(dc) || !guest::is_mapped(guest::to_guest(dc), sizeof(DC))) {
    emu::warn_logf("%s: device context outside guest memory", caller);
    return false;
  }
  if (dc->magic != kDcMagic) {
    emu::warn_logf("%s: %08X is not a live device context", caller, guest::to_guest(dc));
    return false;
  }
  if (dc->width < 0 || dc->height < 0 || dc->pitch < 0) {
    emu::warn_logf("%s: device context %08X has a negative size", caller, guest::to_guest(dc));
    return false;
  }
  return true;
}

u32 blend_pixel(u32 d, u32 s, u32 alpha) {
  // Maps 255 to 256, so the shift by 8 yields the source exactly; 0 to 254 stay unchanged.
  u32 t = alpha * 256 / 255;
  // Red and blue share one multiply; a borrow from blue never reaches red's byte (see the tests).
  u32 rb = ((((s & 0xff00ff) - (d & 0xff00ff)) * t >> 8) + (d & 0xff00ff)) & 0xff00ff;
  u32 g = ((((s & 0xff00) - (d & 0xff00)) * t >> 8) + (d & 0xff00)) & 0xff00;
  return rb | g;
}

i32 texture_size(i32 n, u32 caps) {
  if (!(caps & CAP_POW2_TEXTURES)) return n;
  // Capping at 2047 stops the doubling at 2048; 300 gives 512, and anything below 2 ends at 8.
  if (n >= 2047) n = 2047;
  if (n < 2) n = 0;
  i32 p = 1;
  while (p < n) p <<= 1;
  return std::max(p, 8);
}

}  // namespace video
