/* The sample game: a paid game with a start and a collect button, written to show how a game and the platform meet.

   The machine control calls the game through the game-function trampolines at image offset 0x100
   (this file fills them at the bottom). At start-up it calls video_game_setup, then
   api_init_increment_rate and gam_init; gam_init creates the game's own task, which waits on the
   game port. When the player presses a key in idle, the machine monitor asks
   gam_process_player_command; when the game accepts, the monitor sends the game-start message to
   the game port, and the task plays one game through the game-machine-control calls: the bet and
   the outcome in one transaction, the win in a second, both recorded in the game log so that an
   interrupted game can be replayed to where it stopped. The reels show the outcome: they spin on
   the start and stop on the symbols the outcome stands for, the same ones again in a replay. */
#include "sample.h"
#include "play.h"
#include "trampolines.h"

void message_line_game_started(void); /* message_line.c */

/* gcc emits calls to these for struct copies even in freestanding code. */
void* memcpy(void* d, const void* s, size_t n) { return sys_memcpy(d, s, n); }
void* memset(void* d, int c, size_t n) { return sys_memset(d, c, n); }


enum {
  MSG_PLAYER_KEY = 7,
  MSG_GAME_START = 8,
  MSG_GAME_STOPPED = 9,
  MSG_GAME_END = 10,
  MSG_GAME_REVERT = 11,
};

/* Game modes as the machine control asks them through get_game_mode. */
enum { MODE_NORMAL, MODE_RECOVERY, MODE_REPLAY, MODE_COMBINATION_TEST, MODE_RECOVERY_COMPLETE };

enum {
  START_KEY = 0,
  COLLECT_KEY = 1,   /* the player's collect: machine control pays the credit out */
  MACHINE_COLLECT = 1009, /* machine control's number for the collect key */
  BET = 100,         /* cents per game */
  OUTCOMES = 16,     /* the draw is one of 16 equally likely outcomes */
  NO_TOKEN = -1,
};

/* Win per outcome, in bets: 8 + 2 * 2 + 2 * 1 = 14 bets back of 16, a return of 87.5 %. */
static const unsigned char kPays[OUTCOMES] = {8, 2, 2, 1, 1};

static const char* const kKeyTexts[] = {"Start", "Collect", "INFO", "GAME RULES"};

/* The start button's area on the touch screen, recorded in the game log like the key. */
enum { START_HOTSPOT = 40, HOTSPOTS = 1 };
static struct gmc_hotspot g_hotspots[HOTSPOTS + 1];

/* What the game keeps between calls. Ports are handles the platform gives out at start-up. */
static int g_gam_port = -1;
static int g_mmc_port = -1;
static int g_mode = MODE_NORMAL;
static struct rng_record g_seeds;
static volatile int g_in_game;      /* a game is being played (or replayed) */
static volatile u32 g_shown_credit; /* the credit on the screen */


/* The screen's texts, the reels and the win animation (scene.c). */
void sample_show_game(u32 bet, u32 win, u32 credit);
void sample_show_credit(u32 credit);
void sample_spin_reels(u32 outcome);

/* ---- Game functions the machine control calls ---- */

/* The screen is drawn by video.c. */
int sample_video_setup(void);
void video_game_setup(void) {
  sample_video_setup();
  uprintf("sample game: video set up\n");
}

/* The win is paid in one step, so there is no increment rate to set up. */
void api_init_increment_rate(void) {}

int get_game_mode(void) { return g_mode; }
void set_game_mode(int mode) { g_mode = mode; }

/* Key tokens: the sample game's only lamp of its own is the GAME RULES button's, and it has no
   autoplay keys. Answering 0 would make key 0 look like the autoplay key to the machine monitor. */
int gTok(int key) {
  if (key == SAMPLE_HELP_TOKEN) return SAMPLE_HELP_KEY;
  return sample_pid_button(key);
}
/* Machine control asks which button stands for its own keys: the sample game maps its collect and
   its GAME RULES button. */
int is_mapped_to_gamekey(int key, int pressed) {
  if ((key == MACHINE_COLLECT && pressed == COLLECT_KEY) || (key == SAMPLE_HELP_TOKEN && pressed == SAMPLE_HELP_KEY)) return 1;
  return sample_pid_button(key) >= 0 && sample_pid_button(key) == pressed;
}

/* Captions of the player buttons. `buffer` holds 30 characters. */
const char* sample_menu_key_text(int key); /* statistics.c */
const char* get_key_text(int key, char* buffer) {
  const char* text = key >= 0 && key < (int)(sizeof kKeyTexts / sizeof kKeyTexts[0]) ? kKeyTexts[key] : "Not Used";
  if (sample_menu_key_text(key)) text = sample_menu_key_text(key);
  return sample_key_text(text, buffer);
}


/* Offered each key in idle (older game interface). A nonzero answer starts a game: the start key,
   or a touch on the start area (which arrives as its hotspot number), is taken on its press, and
   only when the credit covers the bet. */
int gam_process_player_command(int key, int down, int unused) {
  return (key == START_KEY || key == START_HOTSPOT) && down == 1 && sample_read_credit() >= BET;
}

/* Calls the machine monitor makes in idle, on every tick and after a game; the sample game has no
   demonstration, indicators or panel meters, and implements them so that they run quietly. */
int OVX_Demo(int what, int a, int b) { return 0; }
void gam_key_indicator_and_message_update(int what) {}
void write_panel_meter_mes(int what, int amount) {}
/* Machine control tells the game the credit whenever it changes outside the game's own meter
   changes: coins and notes credited, a collect, the end of a recovery. Credit that rises outside a
   game came in: it is heard and shown. */
void update_crp_evp_credit(int credit) {
  if (g_in_game) return;
  if ((u32)credit > g_shown_credit) sample_sound_coin();
  g_shown_credit = (u32)credit;
  sample_show_credit((u32)credit);
}

/* A recovery has replayed the interrupted game up to where it stopped: play goes on normally, and
   the machine monitor is told so. */
void Market_recov_to_norm(void) { msg_send(g_mmc_port, MSG_GAME_REVERT, 0, 0); }

/* The standalone jackpot and attract sequence (jackpot.c). */
void sample_jackpot_play(u32 bet, u32 game_number, u32 outcome, int normal);
u32 Get_Data_From_Game_sys2game(u32 request, u32* out1, u32* out2);
u32 get_progressive_levels(void);
void init_attract_animation(void);
void kill_attract_animation(void);

/* ---- The game's task ---- */


/* One game. In normal play the meters change and the records are written; in a recovery or
   replay the gmc_ calls leave the meters alone and read the records back instead, so the same
   code shows the same game again. */
static void play_game(void) {
  struct first_record first = {0, BET, 0};
  struct last_record last = {0};
  int selected = 0; /* cleared by the log selection when there is nothing to replay */

  gmc_initialise_game_meters();
  if (g_mode != MODE_NORMAL && g_mode != MODE_COMBINATION_TEST) {
    /* Selects the logged game; sets the mode to normal when there is nothing to replay. */
    gmc_initialise_game_log(&selected, &g_mode);
    if (g_mode == MODE_NORMAL) return;
  }
  if (g_mode == MODE_NORMAL) message_line_game_started();

  /* Bet and outcome: one transaction, so that credit, turnover and the record change together. */
  if (!sample_book_bet(&first, g_mode == MODE_NORMAL, &g_seeds, OUTCOMES)) return;
  sample_jackpot_play(first.bet, first.game_number, first.outcome, g_mode == MODE_NORMAL);
  sample_spin_reels(first.outcome);

  /* A recovery that has caught up has switched the mode to normal by now; the win is paid then. */
  last.win = first.outcome < OUTCOMES ? kPays[first.outcome] * first.bet : 0;
  sample_book_win(&last);
  uprintf("sample game: game %u, outcome %u, win %u\n", first.game_number, first.outcome, last.win);
  g_shown_credit = sample_read_credit();
  sample_show_game(first.bet, last.win, g_shown_credit);
}

/* The game's task: waits on the game port for the machine monitor's messages. */
int game_task(u32 unused_a, u32 unused_b) {
  for (;;) {
    struct msg_record m;
    if (msg_recv(g_gam_port, &m) != 1) {
      /* A failed receive returns at once; do not spin on it. */
      gos_sleepms(100);
      continue;
    }
    switch (m.mtype) {
      case MSG_GAME_START:
        g_mode = m.var2;
        g_in_game = 1;
        play_game();
        g_in_game = 0;
        /* A replay leaves the game as it found it: the next idle key is normal play again. */
        if (g_mode == MODE_REPLAY) g_mode = MODE_NORMAL;
        /* Also after a replay: the monitor waits for the end of the replayed game. */
        msg_send(g_mmc_port, MSG_GAME_END, 0, 0);
        break;
      case MSG_GAME_STOPPED:
        /* The monitor stops the game after a fault and waits to hear that it has stopped; games
           here are played to their end before the port is read again, so it has. The monitor
           also sends this after every game end and then ignores the answer. The two cannot be
           told apart (a fault can stop a game just as it ends): an answer too many costs at most
           one more recovery, a missing one would leave the monitor waiting for ever. */
        msg_send(g_mmc_port, MSG_GAME_STOPPED, 0, 0);
        break;
      case MSG_PLAYER_KEY:
        /* Keys the monitor forwards during a game: this game needs none. */
        break;
      default:
        break;
    }
  }
  return 0;
}

/* Last of the start-up calls: the ports exist by now. */
void gam_init(void) {
  g_gam_port = msg_get_gam_port();
  g_mmc_port = msg_get_mmc_port();
  gmc_key_hotspot_wrapper(GMC_RESET_HOTSPOTS, g_hotspots, HOTSPOTS + 1);
  gmc_key_hotspot_wrapper(GMC_ASSIGN_HOTSPOT, g_hotspots, HOTSPOTS, START_HOTSPOT, 1);
  uprintf("sample game: start area is touch hotspot %d\n", g_hotspots[0].hotspot);
  g_shown_credit = sample_read_credit();
  sample_show_credit(g_shown_credit);
  int pid = sample_start_game_task("sample_game");
  uprintf("sample game: task %d waits on port %d\n", pid, g_gam_port);
}

/* ---- Entry points and trampolines ---- */

/* The game functions this game implements; every other row of the table gets target 0. */
#define GAME_FUNCTIONS(F)            \
  F(video_game_setup)                \
  F(display_black_box)               \
  F(remove_black_box)                \
  F(api_init_increment_rate)         \
  F(gam_init)                        \
  F(gam_process_player_command)      \
  F(get_key_text)                    \
  F(get_game_mode)                   \
  F(set_game_mode)                   \
  F(gTok)                            \
  F(is_mapped_to_gamekey)            \
  F(OVX_Demo)                        \
  F(gam_key_indicator_and_message_update) \
  F(write_panel_meter_mes)           \
  F(update_crp_evp_credit)           \
  F(Market_recov_to_norm)            \
  F(write_message_handler_mes)       \
  F(api_clear_line_image)            \
  F(Get_Data_From_Game_sys2game)     \
  F(get_progressive_levels)          \
  F(init_attract_animation)          \
  F(kill_attract_animation)          \
  F(kToo)                            \
  F(omm_to_index)                    \
  F(gam_display_special_statistics) \
  F(get_gss_menu)                    \
  F(help_func)                       \
  F(help_scr_is_allowed)             \
  F(get_token_credit)

GAME_FUNCTION_TABLE(GAME_FUNCTIONS)
FP_ENTRY(game_task)
