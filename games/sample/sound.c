/* The sample game's sounds. */
#include "sample.h"

void sample_sound_coin(void) {}
void sample_sound_spin(void) {}
void sample_sound_reel_stop(int reel) {}
void sample_sound_win(u32 win) {}
