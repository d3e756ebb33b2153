/* The sample game's 3D object: a die (res/make_die.py writes its scene file, die.ase, into the
   resources) drawn by the 3D engine in the screen's upper right corner, between the display
   manager's lower layers and its upper ones, lit by the scene's lamp and seen through its camera.
   The engine runs on the OpenGL driver only; elsewhere the screen has no die. */
#include "sample.h"

SYSCALL(void*, FindInterface, (const char* name, int version))

/* The slots of the "3d.api" table that the game calls. */
struct api3d {
  int (*Init)(void);                   /* 0 */
  void* unused1_4[4];                  /* 1-4 */
  int (*SetOption)(int id, int value); /* 5 */
  void* unused6;                       /* 6 */
  u32 (*LoadScene)(const char* path);  /* 7 */
  void* unused8;                       /* 8 */
  int (*PlayScene)(u32 scene);         /* 9 */
  void* unused10_11[2];                /* 10-11 */
  int (*ShowScene)(u32 scene);         /* 12 */
};

enum { API3D_VERSION = 2, OPTION_LIGHTING = 200 };

void sample_die_setup(void) {
  const struct api3d* api = (const struct api3d*)FindInterface("3d.api", API3D_VERSION);
  u32 scene;
  if (!api || api->Init() != 1) {
    uprintf("sample game: no 3D engine\n");
    return;
  }
  api->SetOption(OPTION_LIGHTING, 1);
  scene = api->LoadScene("die.ase");
  if (!scene || api->ShowScene(scene) != 1) {
    uprintf("sample game: no die\n");
    return;
  }
  api->PlayScene(scene);
  uprintf("sample game: die shown\n");
}
