/* The cabinet's indicator panel: four lamps, one for each reel (lit while it spins) and one for a
   win. The resource file lays the panel out (POS_Indicator_size, POS_Indicator_Origin and a
   POS_Lamp position per lamp); a lamp is lit by showing a one-pixel box at its cell of the panel's
   area, off the screen, which the display manager hands to the lamps device. */
#include "sample.h"

SYSCALL(void*, _createbox, (int width, int height, u32 colour))
SYSCALL(int, _addscene, (void* object, int x, int y, void* motion1, void* motion2, int priority))
SYSCALL(int, _controlscene, (int id, int command))
SYSCALL(int, _getposition, (const char* name, int* x, int* y, int* third))

enum { PANEL_LAMPS = 4, LAMP_PRIORITY = 100, SCENE_START = 0, SCENE_REMOVE = 3 };
enum { LAMP_COLOUR = 0xFFFFCC00 };

static int g_origin_x, g_origin_y, g_have_panel;
static int g_lamp_scene[PANEL_LAMPS];
static void* g_lamp_box;

void sample_panel_setup(void) {
  int unused;
  g_have_panel = _getposition("POS_Indicator_Origin", &g_origin_x, &g_origin_y, &unused) == 0;
  if (g_have_panel) g_lamp_box = _createbox(1, 1, LAMP_COLOUR);
}

void sample_panel_lamp(int lamp, int on) {
  if (!g_have_panel || !g_lamp_box || lamp < 0 || lamp >= PANEL_LAMPS) return;
  if (on && g_lamp_scene[lamp] <= 0) {
    g_lamp_scene[lamp] = _addscene(g_lamp_box, g_origin_x + lamp, g_origin_y, 0, 0, LAMP_PRIORITY);
    if (g_lamp_scene[lamp] > 0) _controlscene(g_lamp_scene[lamp], SCENE_START);
  } else if (!on && g_lamp_scene[lamp] > 0) {
    _controlscene(g_lamp_scene[lamp], SCENE_REMOVE);
    g_lamp_scene[lamp] = 0;
  }
}
