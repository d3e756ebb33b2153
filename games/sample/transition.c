/* The change between the sample game's attract and play screens. */
#include "sample.h"

void sample_transition(int to_play) {}
