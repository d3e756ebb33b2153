/* The sample game's 3D: a die (res/make_die.py writes its scene file, die.ase, into the resources)
   drawn by the 3D engine in the screen's upper right corner, between the display manager's lower
   layers and its upper ones, lit by the scene's lamp and seen through its camera; and on a win a
   firework, made through the table's effect entries in the die's scene, whose rocket climbs from
   below the reels and bursts above them. The engine draws only on the OpenGL driver; on the others
   the die turns and the firework fires undrawn, so the screen shows neither. */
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
  void* unused13_42[30];               /* 13-42 */
  u32 (*CreateFX)(u32 scene, const char* type);                             /* 43 */
  int (*DestroyFX)(u32 effect);                                             /* 44 */
  u32 (*IsFXType)(u32 effect, const char* type);                            /* 45 */
  void* unused46;                                                           /* 46 */
  int (*SetFXParam)(u32 effect, const char* name, const void* value, u32 size); /* 47 */
  int (*GetFXParam)(u32 effect, const char* name, void* out, u32 size);         /* 48 */
};

enum { API3D_VERSION = 2, OPTION_LIGHTING = 200 };

static const struct api3d* g_api;
static u32 g_scene;    /* the die's scene, where the firework is made */
static u32 g_firework; /* the firework of the win being shown, 0 for none */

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
  g_api = api;
  g_scene = scene;
  uprintf("sample game: die shown\n");
}

/* ---- The win's firework ---- */

/* Where it bursts, in the die scene's space (the camera looks along +y with +z up): above the left
   and middle reels, clear of the die. The rocket's climb takes kRocketTime seconds, slow enough
   that the sparks, which keep some of its speed, stay on the screen. */
static const float kBurstAt[3] = {-30.0f, 0.0f, 55.0f};
static const float kRocketTime = 1.8f;
static const float kBlastRadius = 60.0f; /* how far the sparks fly out in a second */
static const float kSparkSize = 7.0f;
static const float kStartColour[3] = {0.3f, 1.0f, 0.4f}; /* green sparks that turn gold */
static const float kEndColour[3] = {1.0f, 0.9f, 0.2f};
/* A firing lasts about four seconds; one that has not ended after ten is cleared anyway. */
enum { FIREWORK_WAIT_MS = 20, FIREWORK_WAIT_STEPS = 500 };

static void set_text(const char* name, const char* text) {
  g_api->SetFXParam(g_firework, name, text, sys_strlen(text) + 1);
}

/* A firework fired once: made, set up, started. The effect starts looping by itself as soon as the
   engine sees it visible, which may be before the game's "PlayOnce" arrives: the "Stop" after it
   turns a loop into this one firing either way. */
void sample_fireworks_start(void) {
  if (!g_api || g_firework) return;
  g_firework = g_api->CreateFX(g_scene, "FX_Fireworks");
  if (!g_firework || !g_api->IsFXType(g_firework, "FX_Fireworks")) {
    uprintf("sample game: no fireworks\n");
    g_firework = 0;
    return;
  }
  set_text("Type", "Ball");
  g_api->SetFXParam(g_firework, "RocketTime", &kRocketTime, sizeof kRocketTime);
  g_api->SetFXParam(g_firework, "BlastRadius", &kBlastRadius, sizeof kBlastRadius);
  g_api->SetFXParam(g_firework, "ParticleSize", &kSparkSize, sizeof kSparkSize);
  g_api->SetFXParam(g_firework, "StartColour", kStartColour, sizeof kStartColour);
  g_api->SetFXParam(g_firework, "EndColour", kEndColour, sizeof kEndColour);
  g_api->SetFXParam(g_firework, "Translation", kBurstAt, sizeof kBurstAt);
  set_text("Command", "PlayOnce");
  set_text("Command", "Stop");
  uprintf("sample game: fireworks started\n");
}

/* Waits for the firing to end (its status falls to 0), then clears the effect away. */
void sample_fireworks_end(void) {
  int status = 1, step;
  if (!g_firework) return;
  for (step = 0; step < FIREWORK_WAIT_STEPS; ++step) {
    g_api->GetFXParam(g_firework, "Status", &status, sizeof status);
    if (!status) break;
    gos_sleepms(FIREWORK_WAIT_MS);
  }
  g_api->DestroyFX(g_firework);
  g_firework = 0;
  uprintf("sample game: fireworks %s\n", status ? "cut short" : "cleared");
}
