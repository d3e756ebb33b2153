/* The sample game's attract movie. */
#include "sample.h"

void sample_attract_movie_start(void) {}
void sample_attract_movie_stop(void) {}
