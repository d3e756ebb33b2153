/* The accounting of one game: the bet and the outcome in one transaction, the win in a second,
   both recorded in the game log so that an interrupted game can be replayed to where it stopped.
   In a recovery or replay the gmc_ calls leave the meters alone and read the records back
   instead, so the same code shows the same game again. */
#include "play.h"

enum {
  METER_CREDIT = 0,
  METER_TOTAL_WINS = 19,
  METER_TURNOVER = 20,
  METER_GAMES_PLAYED = 28,
  METER_GAME_NUMBER = 589, /* the game's own count; the game log stamps each area with it */
};

/* Game-log codes: the first record opens a new game, the last one completes it. */
enum { LOG_FIRST = 0, LOG_LAST = 1 };

u32 sample_read_credit(void) {
  u32 credit = 0;
  acc_enter_critical_region();
  acc_read_meter(METER_CREDIT, &credit);
  acc_exit_critical_region();
  return credit;
}

const char* sample_key_text(const char* text, char* buffer) {
  if (!buffer) return text;
  size_t n = sys_strlen(text);
  if (n > 29) n = 29;
  sys_memcpy(buffer, text, n);
  buffer[n] = 0;
  return buffer;
}

int sample_start_game_task(const char* name) {
  struct gos_task_params params = {8192, 0, 0, {0, 0, 0, 0}};
  extern int fp_game_task(u32, u32);
  int pid = gos_create(fp_game_task, name, &params);
  if (pid >= 0) gos_resume(pid);
  return pid;
}

int sample_book_bet(struct first_record* first, int normal_play, struct rng_record* seeds, u32 outcomes) {
  gmc_enter_critical_region();
  if (normal_play) {
    u32 credit = 0;
    gmc_read_meter(METER_CREDIT, &credit);
    if (credit < first->bet) {
      /* The credit went (a collect) between the key and the start: no game. */
      gmc_exit_critical_region();
      return 0;
    }
    gmc_increment_meter(METER_GAME_NUMBER, 1);
    gmc_read_meter(METER_GAME_NUMBER, &first->game_number);
    gmc_decrement_meter(METER_CREDIT, first->bet);
    gmc_increment_meter(METER_TURNOVER, first->bet);
    gmc_increment_meter(METER_GAMES_PLAYED, 1);
    /* The outcome comes from the machine's generator; a replay takes it from the log instead. */
    acc_get_new_game_seeds(seeds);
    first->outcome = acc_rand_0(seeds, outcomes);
  }
  gmc_read_write_log(LOG_FIRST, first, sizeof *first / 4);
  gmc_exit_critical_region();
  return 1;
}

void sample_book_win(struct last_record* last) {
  gmc_enter_critical_region();
  if (last->win) {
    gmc_increment_meter(METER_CREDIT, last->win);
    gmc_increment_meter(METER_TOTAL_WINS, last->win);
  }
  gmc_read_write_log(LOG_LAST, last, sizeof *last / 4);
  gmc_exit_critical_region();
}
