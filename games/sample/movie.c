/* The sample game's attract movie: an MPEG-1 loop above the reels while the machine stands idle,
   played by the platform's scene system (its frames decoded by the host, shown on every flyback). */
#include "sample.h"

SYSCALL(void*, _getobjecthandle, (const char* name, int type))
SYSCALL(int, _addscene, (void* object, int x, int y, void* motion1, void* motion2, int priority))
SYSCALL(int, _controlscene, (int id, int command))
SYSCALL(int, _setsceneproperty, (int id, int property, int value))

enum { LOOKUP_MOVIE = 2 };
enum { SCENE_START = 0, SCENE_REMOVE = 3 };
enum { PROPERTY_REPEAT = 8, ENDLESS = -1 };
/* Centred over the reel boxes, below the texts of the panel. */
enum { MOVIE_X = 224, MOVIE_Y = 110, MOVIE_PRIORITY = 800 };

static int g_movie = -1;

void sample_attract_movie_start(void) {
  void* movie;
  if (g_movie > 0) return;
  movie = _getobjecthandle("ATTRACT_MOVIE", LOOKUP_MOVIE);
  /* Without a screen (no scene system) there is nothing to show it on. */
  g_movie = movie ? _addscene(movie, MOVIE_X, MOVIE_Y, 0, 0, MOVIE_PRIORITY) : -1;
  if (g_movie <= 0) return;
  _setsceneproperty(g_movie, PROPERTY_REPEAT, ENDLESS);
  _controlscene(g_movie, SCENE_START);
  uprintf("sample game: attract movie shows\n");
}

void sample_attract_movie_stop(void) {
  if (g_movie <= 0) return;
  _controlscene(g_movie, SCENE_REMOVE);
  g_movie = -1;
  uprintf("sample game: attract movie stops\n");
}
