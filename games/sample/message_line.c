/* The sample game's message line: machine control hands the game each text a line shows, and the
   game draws it on the screen, over the panel, as a boxed string; line 3 (where faults go) sits at
   the resource position MESSAGE_POS and the other lines above it. Each line is printed as well, so
   the texts can also be read in the host's output. */
#include "sys.h"

SYSCALL(void*, _getobjecthandle, (const char* name, int type))
SYSCALL(int, _getposition, (const char* name, int* x, int* y, int* third))
SYSCALL(int, _addscene, (void* object, int x, int y, void* motion1, void* motion2, int priority))
SYSCALL(int, _controlscene, (int id, int command))
/* Declared with every word named so that the format arguments follow the fixed ones on the stack. */
SYSCALL(void*, _createstring, (const void* source, u32 flags, void* font, u32 colour_a, u32 colour_b, int* extent,
                               u32 w0, u32 w1, u32 w2, u32 w3))
SYSCALL(int, _destroystring, (void* string))

enum { LOOKUP_FONT = 3 };
enum { SCENE_START = 0, SCENE_REMOVE = 3 };
enum { LINES = 4, FAULT_LINE = 3, LINE_HEIGHT = 26 };
/* Over the panel's texts and the win animation. */
enum { MESSAGE_PRIORITY = 970 };
/* A boxed string: the box is 16 pixels wider than the text. */
enum { STRING_BOXED = 0x80, BOX_MARGIN = 16 };
enum { TEXT_COLOUR = 0xffffffff, BOX_COLOUR = 0xffb01818 };

/* A message-line node as the platform hands it over. */
struct message_node {
  char text[64];
  int priority;
  u32 tag;
  u32 next, previous, continuation;
};

/* What each line shows now. */
struct line_scene {
  int scene;
  void* string;
};
static struct line_scene g_lines[LINES];

static void clear_line(int line) {
  struct line_scene* l = &g_lines[line];
  if (l->scene > 0) _controlscene(l->scene, SCENE_REMOVE);
  if (l->string) _destroystring(l->string);
  l->scene = -1;
  l->string = 0;
}

/* The text is data, never a format: it goes in as the argument of "%s". */
static void draw_line(int line, const char* text) {
  int x = 0, y = 0, third = 0, extent[4] = {0, 0, 0, 0};
  void* font = _getobjecthandle("SYSTEM", LOOKUP_FONT);
  void* string;
  int scene;
  if (!font || _getposition("MESSAGE_POS", &x, &y, &third) != 0) return;
  string = _createstring("%s", STRING_BOXED, font, TEXT_COLOUR, BOX_COLOUR, extent, (u32)text, 0, 0, 0);
  if (!string) return;
  x -= (extent[2] - extent[0] + BOX_MARGIN) / 2;
  y -= (FAULT_LINE - line) * LINE_HEIGHT;
  scene = _addscene(string, x, y, 0, 0, MESSAGE_PRIORITY);
  if (scene <= 0) {
    _destroystring(string);
    return;
  }
  _controlscene(scene, SCENE_START);
  /* The new text is up before the old one goes: the line never flickers empty. */
  clear_line(line);
  g_lines[line].scene = scene;
  g_lines[line].string = string;
}

void write_message_handler_mes(const struct message_node* node, u32 tag, int line) {
  uprintf("message line %d: %s\n", line, node->text);
  if (line >= 0 && line < LINES) draw_line(line, node->text);
}

void api_clear_line_image(int line) {
  uprintf("message line %d: cleared\n", line);
  if (line >= 0 && line < LINES) clear_line(line);
}

SYSCALL(void, flt_Fault_messages_off, (void))
SYSCALL(void, flt_set_game_played_since_door_closed, (int value))

/* A game played: the texts of faults that have cleared are no longer news, and the light tower's
   door lamp goes out. */
void message_line_game_started(void) {
  flt_Fault_messages_off();
  flt_set_game_played_since_door_closed(1);
}
