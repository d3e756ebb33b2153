// What the OVX kernel and every driver apply alike to the records that cross the driver table: the
// check of a DC handed in, the blend of a source pixel over a destination pixel, and the size a
// driver's texture takes for a picture side.
#pragma once

#include "base/types.h"
#include "video/driver.h"

namespace video {

// True for a DC that checks out (magic, inside guest memory, no negative size); otherwise a
// warning naming `caller` goes to the warning log.
bool dc_valid(const DC* dc, const char* caller);

// destination + (source - destination) x alpha, per channel, alpha 0..255; the result's alpha
// byte is 0.
u32 blend_pixel(u32 dst, u32 src, u32 alpha);

// The texture side for a picture side n on a driver of capabilities `caps`: n itself, or with
// CAP_POW2_TEXTURES the power of two at or above it (at least 8, at most 2048; 0 below 2).
i32 texture_size(i32 n, u32 caps);

}  // namespace video
