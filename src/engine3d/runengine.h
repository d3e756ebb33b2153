// The run engine: the recursive per-task 3D lock that every interface slot and the frame run
// under, the engine's settings, engine start and stop, the frame that draws the 3D world between
// the display manager's 2D layers on each screen, the render task "anim3d", the file-open hook
// of the scene reader, the legacy-screen planes and the OpenGL state presets.
#pragma once

#include <cstdio>

#include "base/run_record.h"
#include "base/types.h"

namespace e3d {

class Node;
class Scene3D;

// ---- Lock ----
// Creates and frees the two semaphores of the 3D lock.
void runengine_LockInit();
void runengine_LockFree();
// Takes the 3D lock for the calling task; `screen` (0 or 1) is the screen whose drawing context the
// task gets, and matters only for the outermost acquisition. Recursive per task.
void runengine_Lock3D(int screen);
// The same for an engine stop, which must end: waits at most kStopPatienceMs for a holder to let
// go, and is false (nothing taken) when none did.
bool runengine_Lock3DForStop(int screen);
// How long an engine stop waits for a frame or a holder of the 3D lock before it goes on without.
constexpr int kStopPatienceMs = 10000;
// Releases one level; at the last the context is given back. From a task that does not hold the
// lock: a panic report and nothing else.
void runengine_Unlock3D(int screen);
// A stop that could not have the 3D lock leaves the world and the lock to their holder: nothing
// frees them under it, the machine's stop does not renew them, and the holder's last unlock gives
// back nothing of a run that has ended (its screens and semaphores went with it). What the holder
// held stays to the process end. The next start takes the engine back once the holder has let go
// (renewing the run engine's and the world's records), and refuses while it still holds.
void runengine_LeaveToHolder();
bool runengine_LeftToHolder();
bool runengine_TakeBackFromHolder();
void runengine_MakeCurrent(int screen);
void runengine_ReleaseCurrent(int screen);
int runengine_GetCurrentScreen();
// The run engine's state (lock, settings, engine callback, options 0 and 1, render task, file
// hooks) as the program started it, renewed by the machine's stop once the engine is down.
base::RunRecord runengine_run_record();
// Depth of the calling task's hold (0 when it holds nothing).
int runengine_LockDepth();

// Holds the 3D lock for a scope; gives it back also when a killed task unwinds through it.
class Lock3DGuard {
 public:
  explicit Lock3DGuard(int screen) : screen_(screen) { runengine_Lock3D(screen); }
  ~Lock3DGuard() { runengine_Unlock3D(screen_); }
  Lock3DGuard(const Lock3DGuard&) = delete;
  Lock3DGuard& operator=(const Lock3DGuard&) = delete;

 private:
  int screen_;
};

// ---- Settings (plain words, no lock) ----
void runengine_SetScreenMask(i32 mask);
i32 runengine_GetScreenMask();
void runengine_SetUnderlayScreens(i32 mask);
i32 runengine_GetUnderlayScreens();
void runengine_SetOverlayScreens(i32 mask);
i32 runengine_GetOverlayScreens();
void runengine_SetLayerSplit(i32 priority);
i32 runengine_GetLayerSplit();
void runengine_SetLoadScreens(i32 mask);
i32 runengine_GetLoadScreens();
void runengine_SetOption0Value(i32 v);
i32 runengine_GetOption0Value();
void runengine_SetOption1Value(i32 v);
i32 runengine_GetOption1Value();
// The engine callback is a function word (game code or a native entry) called fn(arg, dt).
void runengine_StoreEngineCallback(u32 fn, u32 arg);
u32 runengine_LoadEngineCallback(u32* arg);

// ---- Engine ----
// Engine start (called inside the 3D lock). On a video driver without OpenGL the engine runs all
// the same (world clock, animations, effects, every game callback) and draws nothing.
void runengine_Start();
// Whether the video driver draws with OpenGL: without it the engine uploads no texture, sets no
// OpenGL state and renders nothing.
bool runengine_Draws3D();
// Engine stop: the render task or the render hook, and waits for a frame that is running.
void runengine_Stop();
void runengine_RenderFrame();
void runengine_ResetFrameTimer();
void runengine_UpdateWorld(float dt);
void runengine_RenderWorld();
void runengine_StopSceneUpdateTask();
bool runengine_AsyncMode();
// Loads `m` as OpenGL's projection for the screen's frame buffer, whose first row is the top of
// the picture: window y runs down there, so every projection is turned over in y (and front faces
// wind the other way, which Begin3D accounts for).
void runengine_LoadProjection(const float* m);
void runengine_Begin2D();
void runengine_Begin2DOnScreen(int screen);
void runengine_Begin3D();

// ---- Legacy screens ----
void runengine_BindLegacyScreens(Scene3D* scene, i32 mask);
void runengine_UnbindLegacyScreens(Scene3D* scene, i32 mask);
int runengine_IsLegacyScreenVisible(int screen);
int runengine_SetupLegacyScreen(int screen);
// Forgets the planes of a scene that goes away.
void runengine_ForgetScene(Scene3D* scene);

// ---- Files ----
using FileOpenHook = FILE* (*)(const char* path, const char* mode);
void Set3DFileHook(int index, FileOpenHook fn);
FILE* Open3DFile(const char* path, const char* mode);
FILE* runengine_OpenFile(const char* path, const char* mode);
const u8* runengine_FindFileData(const char* path, i32* length);

}  // namespace e3d
