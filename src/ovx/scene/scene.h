// The scene system: resource objects placed on the screens as live, timed scene trees in a table
// of 512 slots (the slot number is the scene id, 1 to 511). Every flyback of screen 1 wakes the
// task "anim", which runs one pass over the table: motions, sprite frames, flips, sounds and the
// game's scene events, then the display manager's render and the present. Every call holds
// `scene_list_access` for its whole duration and takes `_lockDM` only around item changes.
//
// Results follow the library: a scene id or 0 for success, -1 for failure (id 0, a free or
// out-of-range id, an unknown command or property, a value out of range).
#pragma once

#include "base/types.h"
#include "emu/native_entry.h"
#include "ovx/audio/sound.h"

namespace ovx {

struct ResObj;
struct MotionObj;
struct ImageObj;

constexpr int kSceneSlots = 512;
constexpr int kMaxScenes = kSceneSlots - 1;
constexpr i32 kSceneUnitsPerFlyback = 100000;
// Events queued in one pass beyond this many are dropped with a line in the warning log.
constexpr int kMaxQueuedEvents = 1024;

using SceneEvent = emu::GameCallbackThunk;  // called as (value, 0, 0, 0)
using RenderHook = void (*)();

// Scene states.
enum SceneState : i32 { kSceneFree = -1, kSceneStopped = 0, kSceneRunning = 1, kSceneEnded = 3 };

// Commands of _controlscene.
enum SceneCommand : i32 {
  kSceneStart = 0, kSceneStop = 1, kSceneRewind = 2, kSceneRemove = 3, kSceneShowMain = 4, kSceneShowAlternate = 5,
  kSceneStartTransition = 6, kSceneResetTransition = 7,
};

// Properties of _setsceneproperty.
enum SceneProperty : i32 {
  kPropHold = 6, kPropFrameRate = 7, kPropRepeat = 8, kPropPriority = 9, kPropFlips = 10, kPropMode = 11,
  kPropBlend = 12, kPropExclusive = 13, kPropZoom = 14, kPropZoomCentre = 15, kPropFitWidth = 16,
  kPropFitHeight = 17, kPropAnchorTopRight = 18, kPropAnchorBottomRight = 19, kPropAnchorBottomLeft = 20,
};

// ---- Start and end -------------------------------------------------------------------------------
// Starts the display manager with room for `items`, the scene table, the tasks "anim" and "render",
// the flyback hook on screen 1 and the OVX sound. 0; start-up failures panic.
int _initscenesystem(i32 items);
// The same without tasks, flyback hook or sound: a test drives passes with _scenepass.
int scene_init_manual(i32 items);
// Starts the task "anim" and attaches its flyback hook to screen 1 (after scene_init_manual).
int scene_start_anim();
// Starts the pre-render task "render" (after scene_init_manual).
int scene_start_render();
// One round of the pre-render task without the task: decodes the requested frame of the
// animation with the lowest priority; false when none was requested (tests drive it).
bool scene_prerender_step();
// Whether the task "anim" or "render" still runs its body (a killed task has ended once it has
// unwound); the shut-down waits for both.
bool scene_tasks_running();
// Ends the tasks and forgets every scene and item (shut-down, or before a new machine). At the end
// of a machine `delete_surfaces` false leaves the surfaces to the release of its memory (see
// dm_shutdown).
void scene_shutdown(bool delete_surfaces = true);

// ---- Hooks -----------------------------------------------------------------------------------------
void _setrenderhook(RenderHook hook);
i32 _setsoundvolume(i32 level);
i32 _sethwvolume(i32 level);
u32 _flybackhook(u32 count, u32, u32, u32);
void _signalprerender(i32 lock);

// ---- The pass --------------------------------------------------------------------------------------
// One pass with the flyback count the hook stored (what "anim" runs on each wake-up).
void _scenepass(u32 flyback_count);
// Passes run so far.
u32 scene_pass_count();
// True when the calling task holds scene_list_access (inside the pass or a scene call).
bool scene_list_held();

// ---- Building ----------------------------------------------------------------------------------------
i32 _addscene(ResObj* object, i32 x, i32 y, MotionObj* motion1, MotionObj* motion2, i32 priority);
i32 _setscenemotion(i32 id, MotionObj* motion1, MotionObj* motion2);
i32 _findscene(i32 after, const char* name, i32 type, i32* root);
MotionObj* _createmotion(i32 x0, i32 y0, i32 x1, i32 y1, i32 duration, i32 steps, i32 repeat, i32* total);
ResObj* _createscene(i32 count, i32 repeat, ResObj* alternate, i32 kind);
i32 _setsceneentry(ResObj* object, i32 index, ResObj* entry, MotionObj* motion, i32 x, i32 y, i32 repeat_zoom,
                   u32 mode, u32 blend, i32 priority);
ResObj* _createbox(i32 width, i32 height, u32 colour);
// 1 when the object was a temporary and is freed; 0 otherwise (one a scene shows is kept).
i32 _destroyobject(ResObj* object);
// The check before media slot `slot` is unloaded: 0 when no scene reaches an object of it; else the
// first offender and the scene list are printed, the GOS panic is raised and -1 returned (the
// unload is then refused).
int _checkmediainuse(i32 slot);
// Prints every scene in use with its object's name and its parent.
void print_scene_list();
// What sounds ask of the loaded resources, while the scene system runs (else null).
const audio::SoundResources* scene_sound_resources();

// ---- Control -------------------------------------------------------------------------------------------
i32 _controlscene(i32 id, i32 command);
i32 _setsceneproperty(i32 id, i32 property, i32 value);
i32 _setsceneevent(i32 id, SceneEvent callback, u32 value);
i32 _getscenestate(i32 id);

// ---- Host reads (tests, diagnostics) ----------------------------------------------------------------------
struct SceneView {
  i32 state, step, x, y, cur_x, cur_y, main_item, parent, priority, repeats_left, flip_count;
  u32 tag;
};
// False for a free or out-of-range id.
bool scene_view(i32 id, SceneView* out);
// The display-manager item of entry `n` of a scene (-1 where none).
i32 scene_entry_item(i32 id, i32 n);
i32 scene_child(i32 id, i32 n);
i32 scenes_in_use();

// ---- Transitions -------------------------------------------------------------------------------------
// Kinds of _addtransition.
enum TransitionKind : i32 {
  kTransitionSlide = 1, kTransitionWipe = 2, kTransitionFade = 3, kTransitionIris = 4, kTransitionShrink = 5,
  kTransitionSpin = 6, kTransitionDoors = 7, kTransitionCells = 8,
};
// Hands the item that shows `image` with its left-top corner at (x, y) to a new image scene whose
// transition makes it leave the screen in `duration` ms once started (_controlscene 6); the id of
// that scene, or -1.
i32 _addtransition(ImageObj* image, i32 x, i32 y, i32 kind, i32 variant, i32 duration);
// The state word of a scene's transition record (4 ready, 3 running, 5 finished), -1 without one.
i32 transition_state(i32 id);

// Installs the rows of the scene system, the display manager and the windows.
void install_scene_syscalls();

}  // namespace ovx
