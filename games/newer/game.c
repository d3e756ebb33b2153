/* The sample game of the newer game interface: the sample game's paid game, met by the platform as a
   game of that interface is.

   The machine control takes a game for one of the newer interface when it answers request 25 of
   Get_Data_From_Game_sys2game. It then calls video_game_setup, on_powerup_game_log and
   on_powerup_game_init (no gam_init); on_powerup_game_init creates the game's task and installs the
   game's play button map with enable_button_map. The key driver's keys reach the machine monitor
   only through that map, as action ids: the game's physical button table (request 31) says which
   actions each deck button carries. In idle the monitor hands a pressed key to the game as message
   29; the game answers with the game-start message on the monitor's port when the key starts a
   game, the monitor sends it back on the game port, and the task plays the game. While the operator
   menu is shown the machine puts the audit button map of the same record in force, under which the
   same buttons carry the menu's actions, and puts the play map back afterwards. The game's own
   operator screen is "2.6 Game Statistics". */
#include "sample.h"
#include "play.h"
#include "trampolines.h"

SYSCALL(u32, enable_button_map, (const void* map))
SYSCALL(int, acc_read_game_log, (int code, u32 argument))

/* gcc emits calls to these for struct copies even in freestanding code. */
void* memcpy(void* d, const void* s, size_t n) { return sys_memcpy(d, s, n); }
void* memset(void* d, int c, size_t n) { return sys_memset(d, c, n); }


enum {
  MSG_GAME_START = 8,
  MSG_GAME_STOPPED = 9,
  MSG_GAME_END = 10,
  MSG_GAME_REVERT = 11,
  MSG_SETUP_GAME = 29, /* a key pressed in idle, offered to the game */
};

enum { MODE_NORMAL, MODE_RECOVERY, MODE_REPLAY };
enum { GAME_LOG_STATE = 2, GAME_INCOMPLETE = 2, GAME_LOG_COMPLETE_REQUEST = 4 };
enum { BET = 100, OUTCOMES = 16, NOT_SUPPORTED = -1 };

/* Action ids. The menu's actions are the ones statistics.c maps to key tokens (kToo): 0 next,
   1 select, 2 exit, 3 previous. The game's own: play, and the machine's collect key. */
enum {
  ACTION_NEXT = 0,
  ACTION_SELECT = 1,
  ACTION_EXIT = 2,
  ACTION_PREVIOUS = 3,
  ACTION_PLAY = 10,
  ACTION_COLLECT = 1009,
};
enum { REPORT_PRESS = 1, REPORT_RELEASE = 2 };
enum { BUTTON_TABLE_END = -100, MAP_END = -1 };

/* Deck button (driver id) 0 carries next and play, 1 select and collect, 2 exit, 3 previous. The
   menu's rows come first: which action a button sends is the map's choice, never the table's
   order. */
struct physical_button_row {
  int action, unused_a, unused_b, driver;
};
static struct physical_button_row kButtons[] = {
    {ACTION_NEXT, 0, 0, 0},     {ACTION_SELECT, 0, 0, 1}, {ACTION_EXIT, 0, 0, 2},
    {ACTION_PREVIOUS, 0, 0, 3}, {ACTION_PLAY, 0, 0, 0},   {ACTION_COLLECT, 0, 0, 1},
    {BUTTON_TABLE_END, 0, 0, 0}};

struct button_map_entry {
  int action, flags;
};
static const struct button_map_entry kPlayMap[] = {
    {ACTION_PLAY, REPORT_PRESS}, {ACTION_COLLECT, REPORT_PRESS}, {MAP_END, 0}};
/* The menu hears exit and next let go too: both held together clear a memory fault's static RAM. */
static const struct button_map_entry kAuditMap[] = {{ACTION_NEXT, REPORT_PRESS | REPORT_RELEASE},
                                                    {ACTION_SELECT, REPORT_PRESS},
                                                    {ACTION_EXIT, REPORT_PRESS | REPORT_RELEASE},
                                                    {ACTION_PREVIOUS, REPORT_PRESS},
                                                    {MAP_END, 0}};

/* The answer to request 31: word 1 the physical button table, word 2 the audit map. Not const:
   the platform converts its addresses in place. */
static const void* kButtonRecord[3] = {0, kButtons, kAuditMap};

/* Win per outcome, in bets: 4 + 2 + 2 + 1 + 1 = 10 bets back of 16. */
static const unsigned char kPays[OUTCOMES] = {4, 2, 2, 1, 1};

static int g_gam_port = -1;
static int g_mmc_port = -1;
static int g_mode = MODE_NORMAL;
static struct rng_record g_seeds;
static volatile int g_in_game;


/* ---- The screen: the sample game's background and its credit text ---- */

SYSCALL(int, _setvideomode, (int mode, int refresh, int unused))
SYSCALL(int, _loadresourcedata, (void))
SYSCALL(int, _initscenesystem, (int items, int unused_a, int unused_b))
SYSCALL(void*, _getobjecthandle, (const char* name, int type))
SYSCALL(int, _addscene, (void* object, int x, int y, void* motion1, void* motion2, int priority))
SYSCALL(int, _controlscene, (int id, int command))
SYSCALL(void*, _createstring, (const void* source, u32 flags, void* font, u32 colour_a, u32 colour_b, int* extent,
                               u32 w0, u32 w1, u32 w2, u32 w3))
SYSCALL(int, _destroystring, (void* string))

enum { MODE_32_BPP = 2, SCENE_ITEMS = 100, LOOKUP_SCENE = 4, LOOKUP_STRING = 6, SCENE_START = 0, SCENE_REMOVE = 3 };
enum { STRING_FROM_OBJECT = 0x2700, CREDIT_X = 12, TEXT_Y = 452, TEXT_PRIORITY = 900 };

static int g_screen_ready;
static int g_credit_scene = -1;
static void* g_credit_string;

static void show_credit(u32 credit) {
  void* format = g_screen_ready ? _getobjecthandle("CREDIT_TEXT", LOOKUP_STRING) : 0;
  void* string = format ? _createstring(format, STRING_FROM_OBJECT, 0, 0, 0, 0, credit, 0, 0, 0) : 0;
  if (!string) return;
  if (g_credit_scene > 0) _controlscene(g_credit_scene, SCENE_REMOVE);
  if (g_credit_string) _destroystring(g_credit_string);
  g_credit_string = string;
  g_credit_scene = _addscene(string, CREDIT_X, TEXT_Y, 0, 0, TEXT_PRIORITY);
  if (g_credit_scene > 0) _controlscene(g_credit_scene, SCENE_START);
}

void video_game_setup(void) {
  if (_setvideomode(MODE_32_BPP, 0, 0) != 0 || _loadresourcedata() != 0 || _initscenesystem(SCENE_ITEMS, 0, 0) != 0) {
    uprintf("newer game: no screen\n");
    return;
  }
  g_screen_ready = 1;
  int id = _addscene(_getobjecthandle("SCN_MAIN", LOOKUP_SCENE), 0, 0, 0, 0, -1);
  if (id > 0) _controlscene(id, SCENE_START);
  uprintf("newer game: screen drawn\n");
}


/* ---- Game functions the machine control calls ---- */

u32 Get_Data_From_Game_sys2game(u32 request, u32* out1, u32* out2) {
  switch (request) {
    case 25: return 1; /* the newer interface */
    case 31: return (u32)kButtonRecord; /* one button layout: out1's index is not needed */
    default: return (u32)NOT_SUPPORTED;
  }
}

/* The game log is the machine's; nothing to prepare before the machine monitor starts. */
void on_powerup_game_log(void) {}

int get_game_mode(void) { return g_mode; }
void set_game_mode(int mode) { g_mode = mode; }

/* 0 when the last game is complete. */
u32 game_log_ctrl(u32 request, u32 a, u32 b, u32 c) {
  if (request != GAME_LOG_COMPLETE_REQUEST) return 0;
  acc_enter_critical_region();
  int state = acc_read_game_log(GAME_LOG_STATE, 0);
  acc_exit_critical_region();
  return state == GAME_INCOMPLETE;
}

/* The machine tells the game what changed: the credit shows on every such call. */
void on_machine_event(u32 event, u32 value) {
  if (!g_in_game) show_credit(sample_read_credit());
}

/* The operator menu draws over the play screen; the game has no background of its own for it. */
void display_audit_background(u32 show) { uprintf("newer game: audit background %s\n", show ? "on" : "off"); }

/* The collect key is the machine's own action id. */
int is_mapped_to_gamekey(int key, int pressed) { return key == ACTION_COLLECT && pressed == ACTION_COLLECT; }
/* The collect key's lamp is its button's; the game has no other lamps. */
int gTok(int key) { return key == ACTION_COLLECT ? 1 : -1; }

/* Captions by action id: the deck shows each button's first action's (the menu's), the machine asks
   for its own keys'. The menu's key names come by omm_to_index (statistics.c). */
const char* sample_menu_key_text(int key); /* statistics.c */
const char* get_key_text(int key, char* buffer) {
  static const char* const kButtonNames[] = {"Play", "Collect", "Button 3", "Button 4"};
  const char* text = key >= ACTION_NEXT && key <= ACTION_PREVIOUS ? kButtonNames[key]
                     : key == ACTION_PLAY                         ? "Play"
                     : key == ACTION_COLLECT                      ? "Collect"
                                                                  : "Not Used";
  if (sample_menu_key_text(key)) text = sample_menu_key_text(key);
  return sample_key_text(text, buffer);
}

/* "2.6 Game Statistics": the sample game's statistics screen (statistics.c). */
int gam_display_special_statistics(void);
int game_statistics_main(void) { return gam_display_special_statistics(); }

/* A recovery has replayed the interrupted game up to where it stopped. */
void Market_recov_to_norm(void) { msg_send(g_mmc_port, MSG_GAME_REVERT, 0, 0); }

/* ---- The game's task ---- */

static void play_game(void) {
  struct first_record first = {0, BET, 0};
  struct last_record last = {0};
  int selected = 0;

  gmc_initialise_game_meters();
  if (g_mode != MODE_NORMAL) {
    gmc_initialise_game_log(&selected, &g_mode);
    if (g_mode == MODE_NORMAL) return;
  }
  if (!sample_book_bet(&first, g_mode == MODE_NORMAL, &g_seeds, OUTCOMES)) return;

  last.win = first.outcome < OUTCOMES ? kPays[first.outcome] * first.bet : 0;
  sample_book_win(&last);
  uprintf("newer game: game %u, outcome %u, win %u\n", first.game_number, first.outcome, last.win);
  show_credit(sample_read_credit());
}

int game_task(u32 unused_a, u32 unused_b) {
  for (;;) {
    struct msg_record m;
    if (msg_recv(g_gam_port, &m) != 1) {
      gos_sleepms(100);
      continue;
    }
    switch (m.mtype) {
      case MSG_SETUP_GAME:
        /* A key pressed in idle: the play key starts a game when the credit covers the bet. */
        if (m.var1 == ACTION_PLAY && sample_read_credit() >= BET) msg_send(g_mmc_port, MSG_GAME_START, 0, 0);
        break;
      case MSG_GAME_START:
        g_mode = m.var2;
        g_in_game = 1;
        play_game();
        g_in_game = 0;
        if (g_mode == MODE_REPLAY) g_mode = MODE_NORMAL;
        msg_send(g_mmc_port, MSG_GAME_END, 0, 0);
        break;
      case MSG_GAME_STOPPED:
        /* Games are played to their end before the port is read again: stopped already. */
        msg_send(g_mmc_port, MSG_GAME_STOPPED, 0, 0);
        break;
      default: break;
    }
  }
  return 0;
}

/* The newer interface's initialisation: ports, the play map, the task. */
void on_powerup_game_init(void) {
  g_gam_port = msg_get_gam_port();
  g_mmc_port = msg_get_mmc_port();
  enable_button_map(kPlayMap);
  show_credit(sample_read_credit());
  int pid = sample_start_game_task("newer_game");
  uprintf("newer game: play map installed, task %d waits on port %d\n", pid, g_gam_port);
}

/* ---- Entry points and the game-function table ---- */

#define GAME_FUNCTIONS(F)        \
  F(video_game_setup)            \
  F(on_powerup_game_log)         \
  F(on_powerup_game_init)        \
  F(Get_Data_From_Game_sys2game) \
  F(get_game_mode)               \
  F(set_game_mode)               \
  F(game_log_ctrl)               \
  F(on_machine_event)            \
  F(display_audit_background)    \
  F(is_mapped_to_gamekey)        \
  F(gTok)                        \
  F(get_key_text)                \
  F(kToo)                        \
  F(omm_to_index)                \
  F(game_statistics_main)        \
  F(Market_recov_to_norm)        \
  F(get_token_credit)

GAME_FUNCTION_TABLE(GAME_FUNCTIONS)
FP_ENTRY(game_task)
