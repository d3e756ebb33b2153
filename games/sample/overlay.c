/* What the sample game puts over and takes off its screen for the machine's screens: the black box
   that hides the play area behind the operator menu, and the clearing of the pages the game
   draws in the audit text grid (help and information pages). */
#include "sample.h"

SYSCALL(void*, _createbox, (int width, int height, u32 colour))
SYSCALL(int, _addscene, (void* object, int x, int y, void* motion1, void* motion2, int priority))
SYSCALL(int, _controlscene, (int id, int command))
SYSCALL(int, _setstartprioDM, (int priority))

enum { SCREEN_WIDTH = 640, SCREEN_HEIGHT = 480, SCENE_START = 0, SCENE_REMOVE = 3 };
/* Over everything on the screen, the game's texts too: strings and images put up with the default
   priority lie at 999999990 and 1000000000. The machine takes the box away for its screens that
   show pictures of their own over the game's (the on-screen keyboard, a replay). */
enum { BOX_PRIORITY = 1000000001 };
enum { BOX_COLOUR = 0xFF000000 };

static void* g_box;
static int g_box_scene;

/* The operator menu's text stands on black: the picture, the title and the credit texts go. */
void display_black_box(void) {
  if (g_box_scene > 0) return;
  if (!g_box) g_box = _createbox(SCREEN_WIDTH, SCREEN_HEIGHT, BOX_COLOUR);
  if (!g_box) return;
  g_box_scene = _addscene(g_box, 0, 0, 0, 0, BOX_PRIORITY);
  if (g_box_scene > 0) _controlscene(g_box_scene, SCENE_START);
}

void remove_black_box(void) {
  if (g_box_scene <= 0) return;
  _controlscene(g_box_scene, SCENE_REMOVE);
  g_box_scene = 0;
}

/* Blanks written over a page would stay on the screen as black bands: the grid is emptied instead
   (a start priority of 0 does that), and the start priority the game had is put back. Only the
   game's pages are in the grid while they are up. */
void sample_clear_pages(void) {
  int previous = _setstartprioDM(0);
  if (previous != 0) _setstartprioDM(previous);
}
