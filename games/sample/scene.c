/* The sample game's screen, built from scenes: the main scene (background, symbols, a panel and a
   sprite walking along the panel), the title, the credit, bet and win texts as strings, and an
   animation on a win whose end the scene system reports through a scene event. The platform's
   scene pass redraws and presents the screen on every flyback. */
#include "sys.h"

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

static int start(const char* name, int type, int x, int y, void* motion, int priority) {
  void* object = _getobjecthandle(name, type);
  int id = object ? _addscene(object, x, y, motion, 0, priority) : -1;
  if (id > 0) _controlscene(id, SCENE_START);
  return id;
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
  if (start("SCN_MAIN", LOOKUP_SCENE, 0, 0, 0, DEFAULT_PRIORITY) < 0) return -1;
  start("TITLE_TEXT", LOOKUP_STRING, -1, 20, 0, DEFAULT_PRIORITY);
  start("WALKER", LOOKUP_SPRITE, 0, 392, _getobjecthandle("ALONG_PANEL", LOOKUP_MOTION), 500);
  show_text(&g_bet, 0);
  show_text(&g_win, 0);
  show_text(&g_credit, 0);
  return 0;
}

/* The scene event of the win animation: runs in the scene system's task when it has ended. */
static u32 win_animation_ended(u32 value) {
  g_win_ended = 1;
  return 0;
}

void sample_show_credit(u32 credit) { show_text(&g_credit, credit); }

/* After a game: the texts, and on a win the animation, waited for until its event says it has
   ended (at most a few seconds, so that a game never hangs on the screen). */
void sample_show_game(u32 bet, u32 win, u32 credit) {
  int id, step;
  show_text(&g_bet, bet);
  show_text(&g_win, win);
  show_text(&g_credit, credit);
  if (!g_ready || !win) return;
  id = _addscene(_getobjecthandle("WIN_ANIM", LOOKUP_SPRITE), WIN_ANIM_X, WIN_ANIM_Y, 0, 0, WIN_ANIM_PRIORITY);
  if (id <= 0) return;
  g_win_ended = 0;
  _setsceneevent(id, win_animation_ended, 0);
  _controlscene(id, SCENE_START);
  for (step = 0; step < WIN_WAIT_STEPS && !g_win_ended; ++step) gos_sleepms(WIN_WAIT_MS);
  uprintf("sample game: win animation %s\n", g_win_ended ? "ended" : "did not end");
  _controlscene(id, SCENE_REMOVE);
}
