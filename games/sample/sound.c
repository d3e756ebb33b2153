/* The sample game's sounds: a coin, the reels spinning and stopping, and a win tune. Each sound is
   a sound scene made the first time it is wanted and started again for every play; the platform's
   scene pass hands it to the sound back end (the sequencer, since the resources hold a MIDI tune
   and the SoundFont it is played with). Until the scene system is up every hook does nothing. */
#include "sample.h"

SYSCALL(void*, _getobjecthandle, (const char* name, int type))
SYSCALL(int, _addscene, (void* object, int x, int y, void* motion1, void* motion2, int priority))
SYSCALL(int, _controlscene, (int id, int command))

enum { LOOKUP_SOUND = 7 };
enum { SCENE_START = 0, SCENE_STOP = 1 };
/* Sound priorities: a win tune is not cut short by a coin, a reel stop not by the spin. */
enum { PRIORITY_SPIN = 10, PRIORITY_STOP = 20, PRIORITY_COIN = 30, PRIORITY_WIN = 40 };
enum { STOP_SCENES = 5 };

struct sound {
  const char* name;
  int priority;
  int scene;
};

static struct sound g_coin = {"SND_COIN", PRIORITY_COIN, -1};
static struct sound g_spin = {"SND_SPIN", PRIORITY_SPIN, -1};
static struct sound g_win = {"SND_WIN", PRIORITY_WIN, -1};
/* One scene per reel, so that reels stopping close together each sound. */
static struct sound g_stop[STOP_SCENES] = {
    {"SND_REEL_STOP", PRIORITY_STOP, -1}, {"SND_REEL_STOP", PRIORITY_STOP, -1}, {"SND_REEL_STOP", PRIORITY_STOP, -1},
    {"SND_REEL_STOP", PRIORITY_STOP, -1}, {"SND_REEL_STOP", PRIORITY_STOP, -1}};

/* Plays the sound from its start, cutting its previous play short. */
static void play(struct sound* s) {
  if (s->scene <= 0) {
    void* object = _getobjecthandle(s->name, LOOKUP_SOUND);
    if (!object) return;
    s->scene = _addscene(object, 0, 0, 0, 0, s->priority);
    if (s->scene <= 0) return;
  } else {
    _controlscene(s->scene, SCENE_STOP);
  }
  _controlscene(s->scene, SCENE_START);
}

void sample_sound_coin(void) { play(&g_coin); }

void sample_sound_spin(void) { play(&g_spin); }

void sample_sound_reel_stop(int reel) {
  if (reel < 0) reel = -reel;
  play(&g_stop[reel % STOP_SCENES]);
}

void sample_sound_win(u32 win) {
  if (win) play(&g_win);
}
