/* play.c: the accounting of one game, shared by the sample games. */
#ifndef SAMPLE_PLAY_H
#define SAMPLE_PLAY_H
#include "sample.h"

/* The game log's records: what a replay needs to show the same game again. */
struct first_record {
  u32 game_number, bet, outcome;
};
struct last_record {
  u32 win;
};

/* Books the bet and draws one of `outcomes` (normal play), or reads both back from the game log
   (recovery and replay), in one transaction with the log's first record. Answers 0, booking
   nothing, when the credit no longer covers the bet. */
int sample_book_bet(struct first_record* first, int normal_play, struct rng_record* seeds, u32 outcomes);

/* Books the win, and the log's last record that completes the game, in a second transaction. */
void sample_book_win(struct last_record* last);

#endif
