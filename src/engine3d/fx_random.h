// The effects' one pseudo-random generator: MT19937 with its 1998 linear-congruential seeding,
// shared by every effect of the engine, so the order in which effects draw decides who gets which
// number and a run that starts from the same state draws the same sequence. Used only under the
// 3D lock (it has no lock of its own).
#pragma once

#include "base/types.h"

namespace e3d {

// Seeds the state: word 0 = seed | 1, each next word the previous x 69069.
void RandomSeed(u32 seed);
// Generates the next 624 words (seeding with 4357 first when never seeded) and returns the first
// output; Random32 calls it when the words are used up.
u32 RandomReload();
u32 Random32();
// Random32() / (2^32 - 1): in [0, 1] with both ends reachable.
double RandomUnit();
// RandomUnit() - 0.5.
double RandomSigned();
// Back to "never seeded" (engine start), so each start draws the same sequence from its first draw.
void RandomReset();

}  // namespace e3d
