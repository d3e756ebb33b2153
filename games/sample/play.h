/* play.c: what the sample games share: the accounting of one game, the credit, key captions and
   the game's task. */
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

/* The credit meter, read in the machine's critical region. */
u32 sample_read_credit(void);

/* A key caption as get_key_text answers it: `text` itself, or copied into `buffer` (30 characters)
   when the caller gives one. */
const char* sample_key_text(const char* text, char* buffer);

/* Creates and starts the game's task (the entry `fp_game_task`) under `name`; answers its id. */
int sample_start_game_task(const char* name);

#endif
