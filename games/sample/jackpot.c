/* The sample game's standalone jackpot and attract sequence.

   The machine control asks the game about its jackpot through Get_Data_From_Game_sys2game: request
   0 says there is one, 5 gives the level table (reset value, increment rate in 10^-8, limit; per
   variation), 21 the overflow rates, 2 the jackpot game-log record, 6 the levels hit in this game.
   The game drives it with Get_Data_From_System_game2sys: 6 grows every level by the bet, 5 pays
   the levels hit, 9 says the wins are paid. The hit is decided from what the game log keeps (the
   game number and the outcome), so that a replay hits the same level again. */
#include "sample.h"

SYSCALL(int, Get_Data_From_System_game2sys, (int code, u32* p, u32* q))

enum { LEVELS = 2, VARIATIONS = 8, NOT_SUPPORTED = -1 };
enum { METER_CREDIT = 0, METER_TOTAL_WINS = 19, METER_LAST_JACKPOT_WIN = 147 };
enum { SAP_INCREMENT = 6, SAP_PROCESS_HITS = 5, SAP_ALL_PAID = 9 };

/* Mini: from 10.00, 0.5 % of every bet, up to 50.00. Grand: from 100.00, 0.25 %, no limit. */
static const u32 kLevel[3 * 4] = {1000, 500000, 5000, 10000, 250000, 0};
static u32 g_table[VARIATIONS * 12];
static u32 g_overflow[VARIATIONS * 4]; /* the mini's overflow: 0.1 % while it sits at its limit */
static u32 g_log_record[8];
static u32 g_hit_mask;

static void fill_tables(void) {
  for (int v = 0; v < VARIATIONS; ++v) {
    for (int i = 0; i < 12; ++i) g_table[v * 12 + i] = kLevel[i];
    g_overflow[v * 4] = 100000;
  }
}

u32 Get_Data_From_Game_sys2game(u32 request, u32* out1, u32* out2) {
  switch (request) {
    case 0: return 1;
    case 1: return 0;  /* no linked jackpot, so no hit rate to choose */
    case 2: return (u32)g_log_record;
    case 3: return 0;
    case 5: fill_tables(); return (u32)g_table;
    case 6: return g_hit_mask;
    case 15: return 10; /* seconds idle before the attract sequence */
    case 21: fill_tables(); return (u32)g_overflow;
    default:
      if (request >= 5000 && request < 5100) return sample_pid_data(request, out1);
      return (u32)NOT_SUPPORTED; /* 25 too: this game keeps the older interface */
  }
}

u32 get_progressive_levels(void) { return LEVELS; }

void init_attract_animation(void) {
  uprintf("sample game: attract sequence starts\n");
  sample_transition(0);
  sample_attract_movie_start();
}
void kill_attract_animation(void) {
  uprintf("sample game: attract sequence stops\n");
  sample_attract_movie_stop();
  sample_transition(1);
}

/* After the bet of a game: grow the levels (normal play only; a replay already counted them), then
   pay a hit. The grand is hit once in 512 games, the mini once in 64. */
void sample_jackpot_play(u32 bet, u32 game_number, u32 outcome, int normal) {
  if (normal) Get_Data_From_System_game2sys(SAP_INCREMENT, &bet, 0);
  g_hit_mask = 0;
  if (outcome == 15 && game_number % 32 == 0) g_hit_mask = 2;
  else if (outcome == 15 && game_number % 4 == 1) g_hit_mask = 1;
  if (!g_hit_mask) return;
  Get_Data_From_System_game2sys(SAP_PROCESS_HITS, 0, 0);
  gmc_enter_critical_region();
  u32 win = 0;
  gmc_read_meter(METER_LAST_JACKPOT_WIN, &win);
  if (normal && win) {
    gmc_increment_meter(METER_CREDIT, win);
    gmc_increment_meter(METER_TOTAL_WINS, win);
  }
  gmc_exit_critical_region();
  Get_Data_From_System_game2sys(SAP_ALL_PAID, 0, 0);
  uprintf("sample game: jackpot level mask %u, win %u\n", g_hit_mask, win);
}
