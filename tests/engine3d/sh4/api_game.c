/* SH-4 code that finds "3d.api" through FindInterface and drives the engine through its table as
   a game does: handles in R4-R7, a float argument in FR4, slot 62's float result in FR0. One word
   per call goes into the caller's block. */
#include "syscall_rows.h"

typedef unsigned int u32;

typedef struct {
  int (*Init)(void);                                     /* 0 */
  int (*Shutdown)(void);                                 /* 1 */
  int (*SetEngineCallback)(void (*fn)(u32*, float), u32* arg); /* 2 */
  void* unused3_4[2];                                    /* 3-4 */
  int (*SetOption)(int id, int value);                   /* 5 */
  int (*GetOption)(int id, int* out);                    /* 6 */
  u32 (*LoadScene)(const char* path);                    /* 7 */
  int (*UnloadScene)(u32 scene);                         /* 8 */
  int (*PlayScene)(u32 scene);                           /* 9 */
  void* unused10_14[5];                                  /* 10-14 */
  int (*PlayNTimes)(u32 scene, int n, void (*fn)(u32*), u32* arg); /* 15 */
  void* unused16_18[3];                                  /* 16-18 */
  u32 (*GetSceneRoot)(u32 scene);                        /* 19 */
  u32 (*FindSceneNode)(u32 scene, const char* name);     /* 20 */
  void* unused21_25[5];                                  /* 21-25 */
  int (*SetNodeFlags)(u32 node, u32 flags, int recursive); /* 26 */
  void* unused27;                                        /* 27 */
  int (*AddObjectCallback)(u32 node, void (*fn)(u32, u32*, float), u32* user); /* 28 */
  void* unused29_58[30];                                 /* 29-58 */
  int (*SetSceneFrame)(u32 scene, int frame);            /* 59 */
  int (*GetSceneFrame)(u32 scene);                       /* 60 */
  int (*SetNodeAlpha)(u32 node, float alpha);            /* 61 */
  float (*GetNodeAlpha)(u32 node);                       /* 62 */
} Api3D;

#define ROW(ret, name, params) static ret(*const name) params = (ret(*) params)ZV5_SYSCALL_ADDRESS(name);
ROW(void*, FindInterface, (const char* name, int version))

static u32 bits(float f) {
  union {
    float f;
    u32 u;
  } v;
  v.f = f;
  return v.u;
}

int drive_engine(u32* out) {
  int n = 0;
  int value = -1;
  Api3D* api = (Api3D*)FindInterface("3d.api", 2);
  out[n++] = api != 0;
  out[n++] = FindInterface("3d.api", 3) == 0;
  out[n++] = api->Init();
  out[n++] = api->Init(); /* twice: 0 */
  out[n++] = api->SetOption(300, 5);
  out[n++] = api->GetOption(300, &value);
  out[n++] = value;
  u32 scene = api->LoadScene("scene.ase");
  out[n++] = scene != 0;
  u32 root = api->GetSceneRoot(scene);
  u32 box = api->FindSceneNode(scene, "BOX");
  out[n++] = box != 0 && box != root;
  out[n++] = api->SetNodeAlpha(root, 0.5f);
  out[n++] = api->SetNodeAlpha(box, 0.25f);
  out[n++] = bits(api->GetNodeAlpha(box)); /* 0.125 */
  out[n++] = bits(api->GetNodeAlpha(0));   /* 0.0 */
  out[n++] = api->SetNodeFlags(box, 0xffffffffu, 0);
  out[n++] = api->SetSceneFrame(scene, 7);
  out[n++] = api->GetSceneFrame(scene);
  out[n++] = api->UnloadScene(scene);
  out[n++] = api->UnloadScene(scene); /* a stale handle */
  out[n++] = api->Shutdown();
  return n;
}

/* Callbacks the engine calls back into game code (behind the wrapper, see header.S): the engine
   callback gets its argument in R4 and the step in FR4, an object callback the node and its user
   word in R4 and R5 and the step in FR4. */
void on_frame(u32* block, float dt) {
  block[0]++;
  block[1] = bits(dt);
}

void on_update(u32 node, u32* block, float dt) {
  block[0]++;
  block[1] = node;
  block[2] = bits(dt);
}

/* A scene's end callback gets its argument in R4. */
void on_end(u32* block) { block[0]++; }

extern void wrap_on_frame(u32*, float);
extern void wrap_on_update(u32, u32*, float);
extern void wrap_on_end(u32*);

/* Starts the engine with a scene playing and both callbacks attached; out[0] the box's handle. */
int attach_callbacks(u32* out) {
  Api3D* api = (Api3D*)FindInterface("3d.api", 2);
  api->Init();
  u32 scene = api->LoadScene("scene.ase");
  api->PlayScene(scene);
  u32 box = api->FindSceneNode(scene, "Box");
  out[0] = box;
  out[1] = api->SetEngineCallback(wrap_on_frame, out + 8);
  out[2] = api->AddObjectCallback(box, wrap_on_update, out + 16);
  return 3;
}

/* Starts the engine and plays a scene once through (slot 15 shows it); the end callback counts in
   out[8]. */
int play_once(u32* out) {
  Api3D* api = (Api3D*)FindInterface("3d.api", 2);
  out[0] = api->Init();
  u32 scene = api->LoadScene("scene.ase");
  out[1] = scene != 0;
  out[2] = api->PlayNTimes(scene, 1, wrap_on_end, out + 8);
  return 3;
}
