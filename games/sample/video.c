/* The sample game's video: it opens the video mode and has its screen built from scenes
   (scene.c); the platform's scene pass draws and presents it on every flyback. */
#include "sys.h"

SYSCALL(int, _setvideomode, (int mode, int refresh, int unused))

enum { MODE_32_BPP = 2 };

int sample_scene_setup(void);

/* Called from the game's video set-up: 0 when the screen is up, -1 when there is no video. */
int sample_video_setup(void) {
  if (_setvideomode(MODE_32_BPP, 0, 0) != 0) {
    uprintf("sample game: no video mode\n");
    return -1;
  }
  if (sample_scene_setup() != 0) {
    uprintf("sample game: no scenes\n");
    return -1;
  }
  uprintf("sample game: screen drawn\n");
  return 0;
}
