/* The change between the sample game's attract and play screens: while the machine is idle an
   attract card lies over the play screen; when the attract sequence stops, the card leaves the
   screen in a transition, a different one each time, and the play screen shows through. Everything
   runs in the game's own task: the finished card is only removed when the next one is put up. */
#include "sample.h"

SYSCALL(void*, _getobjecthandle, (const char* name, int type))
SYSCALL(int, _addscene, (void* object, int x, int y, void* motion1, void* motion2, int priority))
SYSCALL(int, _controlscene, (int id, int command))
SYSCALL(int, _addtransition, (void* image, int x, int y, int kind, int variant, int duration))

enum { LOOKUP_IMAGE = 1 };
enum { SCENE_START = 0, SCENE_REMOVE = 3, SCENE_START_TRANSITION = 6 };
/* Over the symbols and the walker, under the credit, bet and win texts. */
enum { CARD_PRIORITY = 800, CARD_MS = 900 };

/* Kind and variant of each effect in turn: cells, iris opening, a diagonal wipe, a slide to the
   right, a fade, doors from the centre line, a shrink about the centre, a spin. A driver that
   cannot draw one (doors need the OpenGL driver) refuses it, and the next is taken. */
static const int kEffects[][2] = {{8, 150}, {4, 0}, {2, 3}, {1, 2}, {3, 0}, {7, 0}, {5, 0}, {6, 4}};
enum { EFFECTS = sizeof kEffects / sizeof kEffects[0] };

static int g_card = -1;
static int g_next;

void sample_transition(int to_play) {
  void* card = _getobjecthandle("ATTRACT", LOOKUP_IMAGE);
  int tries, id;
  if (!card) return;
  if (!to_play) {
    if (g_card > 0) _controlscene(g_card, SCENE_REMOVE);
    g_card = _addscene(card, 0, 0, 0, 0, CARD_PRIORITY);
    if (g_card > 0) _controlscene(g_card, SCENE_START);
    return;
  }
  if (g_card <= 0) return;
  for (tries = 0; tries < EFFECTS; ++tries) {
    const int* effect = kEffects[g_next];
    g_next = (g_next + 1) % EFFECTS;
    id = _addtransition(card, 0, 0, effect[0], effect[1], CARD_MS);
    if (id > 0) {
      uprintf("sample game: attract card leaves by transition %d.%d\n", effect[0], effect[1]);
      _controlscene(id, SCENE_START_TRANSITION);
      return;
    }
  }
  _controlscene(g_card, SCENE_REMOVE); /* no transition at all: the card just goes */
  g_card = -1;
}
