/* The sample game's screen, built from scenes: the main scene (background, a panel and a sprite
   walking along the panel), three reels, the title, the credit, bet and win texts as strings, and
   an animation on a win. The scene system reports the end of the animation and each reel's stop
   through scene events. The platform's scene pass redraws and presents the screen on every
   flyback. */
#include "sample.h"

SYSCALL(int, _loadresourcedata, (void))
SYSCALL(int, _initscenesystem, (int items, int unused_a, int unused_b))
SYSCALL(void*, _getobjecthandle, (const char* name, int type))
SYSCALL(int, _addscene, (void* object, int x, int y, void* motion1, void* motion2, int priority))
SYSCALL(int, _controlscene, (int id, int command))
SYSCALL(int, _setsceneevent, (int id, u32 (*callback)(u32 value), u32 value))
/* Declared with every word named so that the format arguments follow the fixed ones on the stack. */
SYSCALL(void*, _createstring, (const void* source, u32 flags, void* font, u32 colour_a, u32 colour_b, int* extent,
                               u32 w0, u32 w1, u32 w2, u32 w3))
SYSCALL(int, _destroystring, (void* string))

/* The reel interface: the library's reel calls, found by name. */
SYSCALL(const struct reel_interface*, FindInterface, (const char* name, int version))
struct reel_interface {
  void* (*createreel)(void* motion, int count, u32 mode, u32 blend);
  int (*setreelentry)(void* reel, void* image, int index, int x, int y);
  void* (*createreelmotion)(const int* sizes, int count, int axis);
  int (*getreelsinfo)(int id, int* ids);
  int (*getreelpos)(int id, int* rectangle);
  int (*setreelstop)(int id, int stop);
  int (*showreel)(int id, int symbol);
  void* (*attachreelstrip)(int id, void** images);
  void* (*attachreelsound)(int id, void* sound, int step);
  void* (*attachreelmotion)(int id, void* motion);
};

enum { LOOKUP_IMAGE = 1, LOOKUP_SCENE = 4, LOOKUP_STRING = 6, LOOKUP_SPRITE = 8, LOOKUP_MOTION = 9 };
enum { SCENE_START = 0, SCENE_REMOVE = 3 };
enum { SCENE_ITEMS = 200, DEFAULT_PRIORITY = -1 };
/* A string object as the source, with its font, colour and format. */
enum { STRING_FROM_OBJECT = 0x2700 };
enum { TEXT_Y = 452, CREDIT_X = 12, BET_X = 250, WIN_X = 430, WIN_ANIM_X = 296, WIN_ANIM_Y = 200 };
enum { TEXT_PRIORITY = 900, WIN_ANIM_PRIORITY = 950 };
enum { WIN_WAIT_MS = 10, WIN_WAIT_STEPS = 300 };

/* One line of text: its format string in the resources and the scene showing it now. */
struct text_line {
  const char* name;
  int x;
  int scene;
  void* string;
};

static struct text_line g_credit = {"CREDIT_TEXT", CREDIT_X, -1, 0};
static struct text_line g_bet = {"BET_TEXT", BET_X, -1, 0};
static struct text_line g_win = {"WIN_TEXT", WIN_X, -1, 0};
static int g_ready;
static volatile int g_win_ended;

/* Places an object; with `run` its scene starts too. */
static int start(const char* name, int type, int x, int y, void* motion, int priority, int run) {
  void* object = _getobjecthandle(name, type);
  int id = object ? _addscene(object, x, y, motion, 0, priority) : -1;
  if (id > 0 && run) _controlscene(id, SCENE_START);
  return id;
}

/* ---- Reels ---- */

enum sample_symbol { SYM_SEVEN, SYM_BELL, SYM_STAR, SYM_CHERRY, SYM_COIN, SYMBOLS };
#include "reel_strips.h"

/* The pay line is the window's middle row; a reel comes to rest with its stop at the top. */
enum { PAY_ROW = 1, SPIN_WAIT_MS = 10, SPIN_WAIT_STEPS = 1000 };

/* The symbols each outcome shows on the pay line. Outcomes 0 to 4 are the paying lines of three of a
   kind (the pay table in game.c pays them 8, 2, 2, 1 and 1 bets); the others show three different
   symbols. */
static const unsigned char kWinLines[5] = {SYM_SEVEN, SYM_STAR, SYM_BELL, SYM_CHERRY, SYM_COIN};

static const struct reel_interface* g_reel_calls;
static int g_reels_scene = -1;
static int g_reel[REELS];
static volatile u32 g_reels_stopped; /* bit i: reel i has come to rest */

static u32 reel_stopped(u32 reel) {
  g_reels_stopped |= 1u << reel;
  return 0;
}

/* The symbol on reel `reel`'s pay line for `outcome`. */
static int line_symbol(u32 outcome, int reel) {
  static const unsigned char kOffsets[REELS] = {0, 1, 3};
  if (outcome < sizeof kWinLines) return kWinLines[outcome];
  return (int)((outcome + kOffsets[reel]) % SYMBOLS);
}

/* The stop that brings `symbol` to reel `reel`'s pay line: the first place it has on the strip. */
static int stop_for(int reel, int symbol) {
  int i;
  for (i = 0; i < REEL_SYMBOLS; ++i)
    if (kReelStrips[reel][i] == symbol) return (i - PAY_ROW + REEL_SYMBOLS) % REEL_SYMBOLS;
  return 0;
}

static int reels_setup(void) {
  int i;
  g_reel_calls = FindInterface("ReelInterface", 1);
  g_reels_scene = start("SCN_REELS", LOOKUP_SCENE, 0, 0, 0, DEFAULT_PRIORITY, 0);
  if (!g_reel_calls || g_reels_scene <= 0 || g_reel_calls->getreelsinfo(g_reels_scene, g_reel) != REELS) {
    uprintf("sample game: no reels\n");
    g_reels_scene = -1;
    return -1;
  }
  for (i = 0; i < REELS; ++i) {
    _setsceneevent(g_reel[i], reel_stopped, (u32)i);
    g_reel_calls->showreel(g_reel[i], stop_for(i, line_symbol(REEL_SYMBOLS, i)));
  }
  return 0;
}

/* Spins the reels to the outcome's symbols and waits until they have come to rest (at most a few
   seconds, so that a game never hangs on the screen). The same outcome always shows the same stops,
   so a replay shows the game as it was. */
void sample_spin_reels(u32 outcome) {
  u32 reported = 0, all = (1u << REELS) - 1;
  int i, step;
  if (!g_ready || g_reels_scene <= 0) return;
  for (i = 0; i < REELS; ++i) g_reel_calls->setreelstop(g_reel[i], stop_for(i, line_symbol(outcome, i)));
  g_reels_stopped = 0;
  for (i = 0; i < REELS; ++i) sample_panel_lamp(i, 1);
  _controlscene(g_reels_scene, SCENE_START);
  sample_sound_spin();
  for (step = 0; step < SPIN_WAIT_STEPS && reported != all; ++step) {
    u32 stopped = g_reels_stopped;
    for (i = 0; i < REELS; ++i) {
      if ((stopped & ~reported) & (1u << i)) {
        reported |= 1u << i;
        sample_sound_reel_stop(i);
        sample_panel_lamp(i, 0);
      }
    }
    if (reported != all) gos_sleepms(SPIN_WAIT_MS);
  }
  for (i = 0; i < REELS; ++i) sample_panel_lamp(i, 0);
  uprintf("sample game: reels %s\n", reported == all ? "stopped" : "did not stop");
}

static void show_text(struct text_line* line, u32 value) {
  void* format = _getobjecthandle(line->name, LOOKUP_STRING);
  void* string;
  if (!g_ready || !format) return;
  string = _createstring(format, STRING_FROM_OBJECT, 0, 0, 0, 0, value, 0, 0, 0);
  if (!string) return;
  if (line->scene > 0) _controlscene(line->scene, SCENE_REMOVE);
  if (line->string) _destroystring(line->string);
  line->string = string;
  line->scene = _addscene(string, line->x, TEXT_Y, 0, 0, TEXT_PRIORITY);
  if (line->scene > 0) _controlscene(line->scene, SCENE_START);
}

/* Called from the video set-up once the video mode is open: 0, or -1 when the screen cannot be
   built. */
int sample_scene_setup(void) {
  if (_loadresourcedata() != 0) {
    uprintf("sample game: no resources\n");
    return -1;
  }
  if (_initscenesystem(SCENE_ITEMS, 0, 0) != 0) return -1;
  g_ready = 1;
  if (start("SCN_MAIN", LOOKUP_SCENE, 0, 0, 0, DEFAULT_PRIORITY, 1) < 0) return -1;
  reels_setup();
  /* The reels are the start area on the touch screen: a hotspot that is never drawn. */
  start("SCN_START_AREA", LOOKUP_SCENE, 0, 0, 0, DEFAULT_PRIORITY, 1);
  start("TITLE_TEXT", LOOKUP_STRING, -1, 20, 0, DEFAULT_PRIORITY, 1);
  start("WALKER", LOOKUP_SPRITE, 0, 392, _getobjecthandle("ALONG_PANEL", LOOKUP_MOTION), 500, 1);
  show_text(&g_bet, 0);
  show_text(&g_win, 0);
  show_text(&g_credit, 0);
  sample_die_setup();
  sample_panel_setup();
  return 0;
}

/* The scene event of the win animation: runs in the scene system's task when it has ended. */
static u32 win_animation_ended(u32 value) {
  g_win_ended = 1;
  return 0;
}

void sample_show_credit(u32 credit) { show_text(&g_credit, credit); }

/* After a game: the texts, and on a win the animation and a firework over the reels, both waited
   for until they have ended (at most a few seconds each, so that a game never hangs on the
   screen). */
void sample_show_game(u32 bet, u32 win, u32 credit) {
  int id, step;
  show_text(&g_bet, bet);
  show_text(&g_win, win);
  show_text(&g_credit, credit);
  if (!g_ready || !win) return;
  sample_sound_win(win);
  sample_fireworks_start();
  id = _addscene(_getobjecthandle("WIN_ANIM", LOOKUP_SPRITE), WIN_ANIM_X, WIN_ANIM_Y, 0, 0, WIN_ANIM_PRIORITY);
  if (id <= 0) {
    sample_fireworks_end();
    return;
  }
  g_win_ended = 0;
  _setsceneevent(id, win_animation_ended, 0);
  _controlscene(id, SCENE_START);
  sample_panel_lamp(3, 1);
  for (step = 0; step < WIN_WAIT_STEPS && !g_win_ended; ++step) gos_sleepms(WIN_WAIT_MS);
  sample_panel_lamp(3, 0);
  uprintf("sample game: win animation %s\n", g_win_ended ? "ended" : "did not end");
  _controlscene(id, SCENE_REMOVE);
  sample_fireworks_end();
}
