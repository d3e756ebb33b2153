/*
 * Serves the game's 3D interface: a fixed table of slots, each a native that turns guest words
 * into handles, numbers or strings, works on the world, a scene, a node, a material or an effect,
 * and answers one 32-bit word. Init has to succeed first; it makes the lock, sets up the world and
 * raises the running flag that the other slots test before they touch either. Most bodies run
 * through locked, or through with_node on top of it, while the camera and scene root slots take no
 * lock. Shutdown, whether from its slot or from engine3d_stop, takes down what Init set up, unless
 * another thread will not give up the lock.
 */
#include "engine3d/api3d.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>

#include "base/guest_memory.h"
#include "base/saturate.h"
#include "base/log.h"
#include "emu/interfaces.h"
#include "emu/native_entry.h"
#include "engine3d/ase_loader.h"
#include "engine3d/camera.h"
#include "engine3d/deformer.h"
#include "engine3d/fx_api.h"
#include "engine3d/material.h"
#include "engine3d/mesh.h"
#include "engine3d/node.h"
#include "engine3d/runengine.h"
#include "engine3d/scene3d.h"
#include "engine3d/world.h"

namespace e3d {
namespace {

using A = emu::NativeArg;
using R = emu::NativeResult;
using emu::NativeCall;

// Stored with release order at the end of Init and loaded with acquire order, so a thread that
// reads true also sees the lock and the world that were set up before the store.
std::atomic<bool> g_initialised{false};

// Every slot but engine start answers its failure value while the engine is not running (before
// slot 0, after slot 1, or after a start that failed): the locks do not exist then.
bool running() { return g_initialised.load(std::memory_order_acquire); }

Node* node_arg(const NativeCall& c, int i) { return node_from_handle(c.word[i]); }
Scene3D* scene_arg(const NativeCall& c, int i) { return scene_from_handle(c.word[i]); }
i32 int_arg(const NativeCall& c, int i) { return i32(c.word[i]); }
u32 handle_of(const Node* n) { return n ? n->Handle() : 0; }
u32 handle_of(const Scene3D* s) { return s ? s->Handle() : 0; }
// A null guest address gives an empty string, so a caller that must tell null from empty tests the
// word itself, as FindNode does.
std::string text_arg(const NativeCall& c, int i) {
  return c.word[i] ? guest::read_string(c.word[i], 4096) : std::string();
}

// A slot body under the 3D lock taken for screen 0.
template <class F>
u32 locked(F&& body) {
  // Tested before the guard is built, since there is no lock to take until Init has made one. The
  // 0 is the slot's failure answer.
  if (!running()) return 0;
  Lock3DGuard lock(0);
  return body();
}

// ---- Engine ----
u32 Init(NativeCall&) {
  // A second start while running answers 0 and touches nothing: the short circuit skips the
  // take-back as well.
  if (running() || !runengine_TakeBackFromHolder()) return 0;
  // The lock has to exist before the guard below takes it. The rest of the start runs under it,
  // and the flag goes up last, so other slots answer 0 until the world and its textures are ready.
  runengine_LockInit();
  Lock3DGuard lock(0);
  world().Init();
  runengine_Start();
  // Once the engine knows its screens, each gets the world's own pictures.
  world().LoadOwnTextures();
  g_initialised.store(true, std::memory_order_release);
  return 1;
}

// Stops the engine, then tries for the 3D lock. With the lock it frees the world, unlocks and only
// then frees the lock itself; without it, the world and the lock both stay for the thread that
// holds them.
void shutdown_engine() {
  runengine_Stop();
  // Every long step of a load looks at the stop, so a killed task lets go within moments. A holder
  // that never lets go (a thread the machine's stop could not end) does not hold the stop for
  // good, but the world is not freed under it: it is left to the holder.
  const bool locked = runengine_Lock3DForStop(0);
  // Lowered on both paths and before the world goes, so later calls answer 0 even when the world
  // is left to a holder.
  g_initialised.store(false, std::memory_order_release);
  if (!locked) {
    runengine_LeaveToHolder();
    return;
  }
  world().Shutdown();
  runengine_Unlock3D(0);
  runengine_LockFree();
}

u32 Shutdown(NativeCall&) {
  if (!running()) return 0;
  shutdown_engine();
  return 1;
}

u32 SetEngineCallback(NativeCall& c) {
  return locked([&] {
    runengine_StoreEngineCallback(c.word[0], c.word[1]);
    return 1u;
  });
}

u32 GetEngineCallback(NativeCall& c) {
  return locked([&] {
    u32 arg = 0;
    const u32 fn = runengine_LoadEngineCallback(&arg);
    // The argument is written out only when a callback is set and the game gave an address;
    // otherwise the guest memory keeps what it had.
    if (fn && c.word[0]) guest::store<u32>(c.word[0], arg);
    return fn;
  });
}

u32 FindNode(NativeCall& c) {
  return locked([&] {
    const std::string name = text_arg(c, 0);
    return c.word[0] ? handle_of(world().FindNode(name.c_str())) : 0u;
  });
}

// ---- Options ----
bool set_option(i32 id, i32 v) {
  World3D& w = world();
  // An unknown id changes nothing and gives false, which SetOption answers as 0. The on/off
  // options take any non-zero value as on.
  switch (id) {
    case 0: runengine_SetOption0Value(v); return true;
    case 1: runengine_SetOption1Value(v); return true;
    case 2: w.reduced_depth_textures = v != 0; return true;
    case 3: runengine_SetScreenMask(v); return true;
    case 100: w.clock_runs = v != 0; return true;
    case 101: w.cameras_animate = v != 0; return true;
    case 200: w.lighting = v != 0; return true;
    case 201: w.per_vertex_lighting = v != 0; return true;
    // Kept inverted: an option value of 1 stores false in culling_off, and get_option turns it
    // round again, so the game reads back 1.
    case 300: w.culling_off = v == 0; return true;
    case 10000: runengine_SetUnderlayScreens(v); return true;
    case 10001: runengine_SetOverlayScreens(v); return true;
    case 10002: runengine_SetLayerSplit(v); return true;
  }
  return false;
}

// The reading side of set_option, with the same ids; an option added to one switch belongs in the
// other too. For an unknown id *v is left as it was.
bool get_option(i32 id, i32* v) {
  const World3D& w = world();
  switch (id) {
    case 0: *v = runengine_GetOption0Value(); return true;
    case 1: *v = runengine_GetOption1Value(); return true;
    case 2: *v = w.reduced_depth_textures; return true;
    case 3: *v = runengine_GetScreenMask(); return true;
    case 100: *v = w.clock_runs; return true;
    case 101: *v = w.cameras_animate; return true;
    case 200: *v = w.lighting; return true;
    case 201: *v = w.per_vertex_lighting; return true;
    case 300: *v = !w.culling_off; return true;
    case 10000: *v = runengine_GetUnderlayScreens(); return true;
    case 10001: *v = runengine_GetOverlayScreens(); return true;
    case 10002: *v = runengine_GetLayerSplit(); return true;
  }
  return false;
}

u32 SetOption(NativeCall& c) { return locked([&] { return u32(set_option(int_arg(c, 0), int_arg(c, 1))); }); }

u32 GetOption(NativeCall& c) {
  return locked([&] {
    i32 v = 0;
    if (!get_option(int_arg(c, 0), &v)) return 0u;
    // A known id answers 1 even when the destination is null, so the result tells whether the
    // option exists and not whether a value was written.
    if (c.word[1]) guest::store<i32>(c.word[1], v);
    return 1u;
  });
}

// ---- Scenes ----
Scene3D* load_for(const std::string& path, i32 screens) {
  runengine_ResetFrameTimer();
  // Set before LoadScene, so the load already runs with its target screens in place. Both callers
  // hold the 3D lock here.
  runengine_SetLoadScreens(screens);
  Scene3D* s = world().LoadScene(path.c_str(), -1);
  if (!s) return nullptr;
  s->Rewind();
  // A new scene starts hidden, at its beginning. The screens stored next limit where show can mark
  // it as shown later.
  s->shown = 0;
  s->screens = screens;
  return s;
}

u32 LoadScene(NativeCall& c) {
  return locked([&] {
    if (!c.word[0]) return 0u;
    // Screens are bits, 1 for the first and 2 for the second. An engine mask of 3 or 1 picks the
    // first screen; a mask of 2 picks the second, and so does 0.
    const i32 screen = (runengine_GetScreenMask() & 1) ? 1 : 2;
    return handle_of(load_for(text_arg(c, 0), screen));
  });
}

u32 LoadSceneOnScreens(NativeCall& c) {
  return locked([&] {
    // Screens the engine does not have enabled are dropped: asking for 3 under an engine mask of 1
    // loads for screen 1, while asking for 2 leaves an empty mask and answers 0 without loading.
    const i32 mask = int_arg(c, 1) & runengine_GetScreenMask();
    if (!mask || !c.word[0]) return 0u;
    return handle_of(load_for(text_arg(c, 0), mask));
  });
}

// Clears only the bits in the mask, so a scene shown on 3 and hidden with 1 stays shown on 2. A
// mask of 3 takes it off both screens.
void hide(Scene3D* s, i32 mask) {
  runengine_UnbindLegacyScreens(s, mask);
  s->shown &= ~mask;
}

// A scene gains only screens it was loaded for: with screens at 1, a mask of 3 adds just bit 1.
// Bits already in shown stay set.
void show(Scene3D* s, i32 mask) {
  s->shown |= mask & s->screens;
  runengine_BindLegacyScreens(s, mask);
}

u32 UnloadScene(NativeCall& c) {
  return locked([&] {
    Scene3D* s = scene_arg(c, 0);
    if (!s) return 0u;
    // Hidden on both screens first, while the scene still exists, because the unbinding needs its
    // pointer.
    hide(s, 3);
    return world().UnloadScene(s->id) >= 0 ? 1u : 0u;
  });
}

// Makes a slot out of a plain scene operation. The operation is a template argument, so each
// instance is an ordinary function the table can point to, and the lock and the handle test are
// written once.
template <void (*Op)(Scene3D*)>
u32 scene_op(NativeCall& c) {
  return locked([&] {
    Scene3D* s = scene_arg(c, 0);
    if (!s) return 0u;
    Op(s);
    return 1u;
  });
}
void op_play(Scene3D* s) { s->Play(); }
void op_stop(Scene3D* s) { s->Stop(0); }
void op_rewind(Scene3D* s) { s->Rewind(); }
void op_show(Scene3D* s) { show(s, s->screens); }
void op_hide(Scene3D* s) { hide(s, 3); }

u32 IsSceneShown(NativeCall& c) {
  return locked([&] {
    Scene3D* s = scene_arg(c, 0);
    return s && s->shown ? 1u : 0u;
  });
}

// The scene is off screen while its playback is replaced. It comes back on every screen it was
// loaded for, even if it was hidden or shown on only one of them before the call. Callers hold the
// 3D lock.
void play_segment(Scene3D* s, i32 first, i32 last, bool loop, i32 times, u32 fn, u32 arg) {
  hide(s, 3);
  s->PlayQueued(first, last, loop, times, fn, arg);
  show(s, s->screens);
}

u32 PlayNTimes(NativeCall& c) {
  return locked([&] {
    Scene3D* s = scene_arg(c, 0);
    if (!s) return 0u;
    const i32 n = int_arg(c, 1);
    // A count of -1 means endless: loop is true and the count passed is 1. A count of 3 passes no
    // loop and 3, and other negative counts such as -5 become 0.
    play_segment(s, s->first_frame, s->last_frame, n == -1, n == -1 ? 1 : std::max(n, 0), c.word[2], c.word[3]);
    return 1u;
  });
}

u32 PlayRange(NativeCall& c) {
  return locked([&] {
    Scene3D* s = scene_arg(c, 0);
    if (!s) return 0u;
    play_segment(s, int_arg(c, 1), int_arg(c, 2), false, 1, c.word[3], c.word[4]);
    return 1u;
  });
}

// Slots 17, 18, 53 and 54 run without the 3D lock.
u32 set_camera(NativeCall& c, i32 mask) {
  if (!running()) return 0;
  Scene3D* s = scene_arg(c, 0);
  Node* n = node_arg(c, 1);
  // This test is what makes the static_cast below valid; a handle to another kind of node answers
  // 0 and leaves both cameras as they were.
  if (!s || !n || !n->IsA("Camera")) return 0;
  Camera* cam = static_cast<Camera*>(n);
  // A mask of 3 sets both screens to the same camera. A mask with neither bit changes nothing, yet
  // the slot still answers 1.
  if (mask & 1) s->camera[0] = cam;
  if (mask & 2) s->camera[1] = cam;
  return 1;
}

// With both bits set the first screen's camera is the answer. With neither, there is an answer
// only when both screens share one camera; if they differ it is 0.
u32 get_camera(NativeCall& c, i32 mask) {
  if (!running()) return 0;
  Scene3D* s = scene_arg(c, 0);
  if (!s) return 0;
  if (mask & 1) return handle_of(s->camera[0]);
  if (mask & 2) return handle_of(s->camera[1]);
  return s->camera[0] == s->camera[1] ? handle_of(s->camera[0]) : 0;
}

// The forms without a mask argument use the engine's screen mask. Under a mask of 3, SetCamera
// changes both screens while GetCamera reports the first one.
u32 SetCamera(NativeCall& c) { return set_camera(c, runengine_GetScreenMask()); }
u32 GetCamera(NativeCall& c) { return get_camera(c, runengine_GetScreenMask()); }
u32 SetCameraOnScreens(NativeCall& c) { return set_camera(c, int_arg(c, 2)); }
u32 GetCameraOnScreens(NativeCall& c) { return get_camera(c, int_arg(c, 1)); }

u32 GetSceneRoot(NativeCall& c) {
  if (!running()) return 0;
  Scene3D* s = scene_arg(c, 0);
  return s ? handle_of(s->root) : 0;
}

u32 FindSceneNode(NativeCall& c) {
  return locked([&] {
    Scene3D* s = scene_arg(c, 0);
    if (!s || !s->root || !c.word[1]) return 0u;
    const std::string name = text_arg(c, 1);
    return handle_of(s->root->FindByNameNoCase(name.c_str()));
  });
}

u32 ShowSceneOnScreens(NativeCall& c) {
  return locked([&] {
    Scene3D* s = scene_arg(c, 0);
    if (!s) return 0u;
    show(s, int_arg(c, 1));
    return 1u;
  });
}

u32 HideSceneOnScreens(NativeCall& c) {
  return locked([&] {
    Scene3D* s = scene_arg(c, 0);
    if (!s) return 0u;
    hide(s, int_arg(c, 1));
    return 1u;
  });
}

u32 IsSceneShownOnScreens(NativeCall& c) {
  return locked([&] {
    Scene3D* s = scene_arg(c, 0);
    // One common screen is enough: a scene shown on 1 answers 1 for a mask of 3, and 0 for a mask
    // of 2.
    return s && (s->shown & int_arg(c, 1)) ? 1u : 0u;
  });
}

// The field is a pointer to member fixed at compile time, so the first and last frame slots share
// one body. The value is stored as given and the scene's current time is not moved.
template <i32 Scene3D::*Field>
u32 set_scene_int(NativeCall& c) {
  return locked([&] {
    Scene3D* s = scene_arg(c, 0);
    if (!s) return 0u;
    s->*Field = int_arg(c, 1);
    return 1u;
  });
}

// An answer of 0 can mean a handle that finds no scene, a stopped engine, or a field that really
// holds 0.
template <i32 Scene3D::*Field>
u32 get_scene_int(NativeCall& c) {
  return locked([&] {
    Scene3D* s = scene_arg(c, 0);
    return s ? u32(s->*Field) : 0u;
  });
}

u32 SetSceneFrame(NativeCall& c) {
  return locked([&] {
    Scene3D* s = scene_arg(c, 0);
    if (!s) return 0u;
    // Frame times tpf is worked out in 64 bits and then saturated, so a large frame cannot wrap to
    // a negative time. At a tpf of 160, frame 5 is time 800; frame 20,000,000 would be
    // 3,200,000,000 and is held at the largest i32.
    s->SetTime(saturate_i32(i64(int_arg(c, 1)) * world().tpf));
    return 1u;
  });
}

u32 GetSceneFrame(NativeCall& c) {
  return locked([&] {
    Scene3D* s = scene_arg(c, 0);
    const i32 tpf = world().tpf;
    // A tpf of 0 answers 0 instead of dividing by it. The division drops the remainder, so at 160
    // per frame time 799 is still frame 4. The 64-bit step covers the lowest i32 divided by -1,
    // which does not fit in 32 bits.
    return s && tpf ? u32(saturate_i32(i64(s->current_time) / tpf)) : 0u;
  });
}

// ---- Nodes ----
template <class F>
u32 with_node(NativeCall& c, F&& body) {
  // The handle is looked up under the lock, and the body runs only with a node that was found.
  // Bodies whose node call has no useful result use the comma operator to answer 1.
  return locked([&] {
    Node* n = node_arg(c, 0);
    return n ? u32(body(n)) : 0u;
  });
}

u32 ResumeNode(NativeCall& c) { return with_node(c, [](Node* n) { return n->Resume(true), 1; }); }
u32 PauseNode(NativeCall& c) { return with_node(c, [](Node* n) { return n->Pause(true), 1; }); }
u32 RewindNode(NativeCall& c) { return with_node(c, [](Node* n) { return n->Rewind(true), 1; }); }
u32 SetNodeTimeOffset(NativeCall& c) {
  // The conversion to float is exact up to 16,777,216; larger offsets may be rounded.
  return with_node(c, [&](Node* n) { return n->time_offset = float(int_arg(c, 1)), 1; });
}
u32 IsNodeVisible(NativeCall& c) {
  // Both conditions are needed: a node whose low flag bit is set but whose alpha is 0 answers 0.
  return with_node(c, [](Node* n) { return (n->flags & 1) && n->GetAlpha() > 0.0f ? 1 : 0; });
}

// The result tells which way was taken, not success: 1 after a recursive change, 0 after a change
// to this node alone. That 0 is also what a missing node gives.
u32 change_flags(NativeCall& c, bool on) {
  return with_node(c, [&](Node* n) {
    // Only the paused and no-render bits can be changed by the game; any other bit in the word is
    // dropped, the low bit that IsNodeVisible reads among them unless it is one of those two.
    const u32 bits = c.word[1] & (node_flag::kPaused | node_flag::kNoRender);
    if (c.word[2]) {
      n->SetFlagsRecursive(bits, on);
      return 1;
    }
    n->flags = on ? n->flags | bits : n->flags & ~bits;
    return 0;
  });
}
u32 SetNodeFlags(NativeCall& c) { return change_flags(c, true); }
u32 ClearNodeFlags(NativeCall& c) { return change_flags(c, false); }

u32 AddObjectCallback(NativeCall& c) {
  return with_node(c, [&](Node* n) { return n->AddUpdateCallback(c.word[1], c.word[2]), 1; });
}
u32 RemoveObjectCallback(NativeCall& c) {
  // The node's 0 becomes the slot's 1, and any other result becomes 0. The visibility and state
  // removals below turn their results round in the same way.
  return with_node(c, [&](Node* n) { return n->RemoveUpdateCallback(c.word[1], c.word[2]) == 0 ? 1 : 0; });
}
u32 AddVisibilityCallback(NativeCall& c) {
  return with_node(c, [&](Node* n) { return n->AddVisibilityCallback(c.word[1], c.word[2]), 1; });
}
u32 RemoveVisibilityCallback(NativeCall& c) {
  return with_node(c, [&](Node* n) { return n->RemoveVisibilityCallback(c.word[1], c.word[2]) == 0 ? 1 : 0; });
}
u32 AddStateCallback(NativeCall& c) {
  return with_node(c, [&](Node* n) { return n->AddStateCallback(c.word[1], c.word[2]), 1; });
}
u32 RemoveStateCallback(NativeCall& c) {
  return with_node(c, [&](Node* n) { return n->RemoveStateCallback(c.word[1], c.word[2]) == 0 ? 1 : 0; });
}

// Writes 16 floats, 64 bytes, to guest memory. Callers test the address for null before they come
// here.
void copy_matrix_out(u32 destination, const float* m) {
  float* out = guest::host_as<float>(destination, 16);
  std::memcpy(out, m, 16 * sizeof(float));
}

u32 GetNodeMatrix(NativeCall& c) {
  return with_node(c, [&](Node* n) { return c.word[1] ? (copy_matrix_out(c.word[1], n->local), 1) : 0; });
}
u32 SetNodeMatrix(NativeCall& c) {
  return with_node(c, [&](Node* n) {
    if (!c.word[1]) return 0;
    // Replaces the local matrix only for as long as nothing else writes it: on a node with a
    // transform track, NodeTracks::Apply evaluates that track into the same matrix.
    std::memcpy(n->local, guest::host_as<float>(c.word[1], 16), sizeof n->local);
    return 1;
  });
}
u32 GetNodeWorldMatrix(NativeCall& c) {
  return with_node(c, [&](Node* n) {
    if (!c.word[1]) return 0;
    float m[16];
    // The copy reads through the pointer GetWorldMatrix returns, and m has to live until the copy
    // is done.
    copy_matrix_out(c.word[1], n->GetWorldMatrix(m));
    return 1;
  });
}

u32 GetNodePropertyCount(NativeCall& c) { return with_node(c, [](Node* n) { return n->UserPropertyCount(); }); }
u32 GetNodeProperty(NativeCall& c) { return with_node(c, [&](Node* n) { return n->UserProperty(int_arg(c, 1)); }); }

// Uses SetAlpha instead of writing the field, as the visibility track does, so callbacks can fire
// here too.
u32 SetNodeAlpha(NativeCall& c) { return with_node(c, [&](Node* n) { return n->SetAlpha(c.f(1)), 1; }); }
// Written out because with_node converts its result to an integer, which would turn 0.5 into 0.
// The bits are passed on instead, 0x3F000000 for 0.5, to match the float result in the slot's
// signature. A missing node reads as 0.0.
u32 GetNodeAlpha(NativeCall& c) {
  if (!running()) return 0;
  Lock3DGuard lock(0);
  Node* n = node_arg(c, 0);
  return std::bit_cast<u32>(n ? n->GetAlpha() : 0.0f);
}
u32 SetNodeState(NativeCall& c) { return with_node(c, [&](Node* n) { return n->SetState(int_arg(c, 1)), 1; }); }
u32 GetNodeState(NativeCall& c) { return with_node(c, [](Node* n) { return n->state; }); }

// ---- Mesh deformers ----
u32 handle_of(const Deformer* d) { return d ? d->Handle() : 0; }
// Null both for a handle that finds nothing and for a deformer of another kind, so the skin slots
// need one test for the two cases.
SkinDeformer* skin_arg(const NativeCall& c, int i) { return dynamic_cast<SkinDeformer*>(deformer_from_handle(c.word[i])); }

u32 LoadObject(NativeCall& c) {
  return locked([&] {
    if (!c.word[0]) return 0u;
    // The temporary string lives until the whole call has returned, which keeps the c_str pointer
    // valid during the load.
    return handle_of(world().LoadObject(text_arg(c, 0).c_str()));
  });
}
u32 GetMeshDeformer(NativeCall& c) {
  return with_node(c, [](Node* n) { return n->mesh ? handle_of(n->mesh->deformer.get()) : 0u; });
}
// A deformer handle that names a morpher (no mesh slot holds one) changes nothing. The deformer
// replaced stays, as the game may hold its handle to give it back later.
u32 SetMeshDeformer(NativeCall& c) {
  return with_node(c, [&](Node* n) {
    if (!n->mesh) return 0;
    Deformer* d = deformer_from_handle(c.word[1]);
    std::shared_ptr<Deformer> shared = d ? d->weak_from_this().lock() : nullptr;
    // Refuses only a deformer that was found but is not owned by a shared_ptr. A handle that finds
    // none leaves shared empty, so the mesh loses its deformer and the slot answers 1.
    if (d && !shared) return 0;
    // Has to come before the assignment, which would otherwise drop the mesh's reference to the
    // old deformer and could destroy it.
    keep_deformer(std::move(n->mesh->deformer));
    n->mesh->deformer = std::move(shared);
    return 1;
  });
}
// The time of the skin's first or last frame, in frames.
template <i32 (SkinDeformer::*Get)() const>
u32 skin_frame(NativeCall& c) {
  return locked([&] {
    SkinDeformer* s = skin_arg(c, 0);
    return s ? u32((s->*Get)()) : 0u;
  });
}
u32 GetSkinBaseMatrix(NativeCall& c) {
  return locked([&] {
    SkinDeformer* s = skin_arg(c, 0);
    if (!s || !c.word[1]) return 0u;
    copy_matrix_out(c.word[1], s->GetBaseMatrix().data());
    return 1u;
  });
}

// ---- Materials ----
Material* material_arg(const NativeCall& c, int i) { return material_from_handle(c.word[i]); }
u32 handle_of(const Material* m) { return m ? m->Handle() : 0; }

u32 FindMaterial(NativeCall& c) {
  return locked([&] {
    if (!c.word[0]) return 0u;
    const std::string name = text_arg(c, 0);
    const PtrList& list = world().materials;
    // Searched in list order without regard to case, so among materials with equal names the first
    // one is the answer.
    for (i32 i = 0; i < list.Count(); ++i)
      if (Material* m = list.Get<Material>(i); strcasecmp(m->name, name.c_str()) == 0) return handle_of(m);
    return 0u;
  });
}
u32 SetNodeMaterial(NativeCall& c) {
  return locked([&] {
    Node* n = node_arg(c, 0);
    Material* m = material_arg(c, 1);
    // A material handle that finds nothing is refused, so this slot cannot take a material off a
    // mesh.
    if (!n || !m || !n->mesh) return 0u;
    // The mesh is given the material's id, not a pointer; GetNodeMaterial looks the id up again
    // each time.
    n->mesh->SetMaterial(m->id);
    return 1u;
  });
}
u32 GetNodeMaterial(NativeCall& c) {
  return with_node(c, [](Node* n) { return n->mesh ? handle_of(find_material(n->mesh->material_id)) : 0u; });
}
u32 GetSubMaterialCount(NativeCall& c) {
  return locked([&] {
    Material* m = material_arg(c, 0);
    return m ? u32(m->sub_materials.size()) : 0u;
  });
}
u32 GetSubMaterial(NativeCall& c) {
  return locked([&] {
    Material* m = material_arg(c, 0);
    const i32 index = int_arg(c, 1);
    // The sign is tested before the cast to size_t. With three sub-materials, 0 to 2 pass and 3 or
    // -1 answer 0.
    if (!m || index < 0 || size_t(index) >= m->sub_materials.size()) return 0u;
    return handle_of(m->sub_materials[size_t(index)]);
  });
}
u32 SetSubMaterial(NativeCall& c) {
  return locked([&] {
    Material* m = material_arg(c, 0);
    // The replacement may be null when its handle finds nothing; ReplaceSubMaterial gets it as it
    // is and decides the answer.
    return m && m->ReplaceSubMaterial(int_arg(c, 1), material_arg(c, 2)) ? 1u : 0u;
  });
}

// An effect is handled through the handle of its node, so the word goes straight back, without a
// check that it still names one.
u32 GetFXNode(NativeCall& c) { return locked([&] { return c.word[0]; }); }

// ---- Effects ----
u32 CreateFX(NativeCall& c) {
  return locked([&] { return handle_of(fx_Create(scene_arg(c, 0), text_arg(c, 1).c_str())); });
}
// Destroying an effect answers 1 whatever it is given.
u32 DestroyFX(NativeCall& c) {
  if (!running()) return 0;
  // The running test comes before this one, so a null handle answers 1 only while the engine runs.
  if (!c.word[0]) return 1;
  Lock3DGuard lock(0);
  fx_Destroy(node_arg(c, 0));
  return 1;
}
u32 IsFXType(NativeCall& c) {
  return locked([&] { return handle_of(fx_IsType(node_arg(c, 0), text_arg(c, 1).c_str())); });
}
// A null effect answers 1 without the lock; everything else 0.
template <void (*Op)(Node*, const char*, u32, u32)>
u32 fx_param(NativeCall& c) {
  if (!running()) return 0;
  if (!c.word[0]) return 1;
  Lock3DGuard lock(0);
  Node* effect = node_arg(c, 0);
  // A handle that no longer names a node answers 1 like a null one. In these slots 0 means the
  // operation ran, or that the engine is not running.
  if (!effect) return 1;
  Op(effect, text_arg(c, 1).c_str(), c.word[2], c.word[3]);
  return 0;
}

constexpr A I = A::Int, P = A::Ptr, F = A::Float, C = A::Callback;
using S = emu::NativeSignature;

// A slot's number is its position here, from 0 for api3d_Init, so moving or inserting a row
// changes which native the later numbers reach. Each signature has to agree with the words its
// native reads: PlayRange uses words 0 to 4 and lists five arguments.
const emu::NativeRow kSlots[kApi3DSlots] = {
    {"api3d_Init", S(R::Int, {}), Init},
    {"api3d_Shutdown", S(R::Int, {}), Shutdown},
    {"api3d_SetEngineCallback", S(R::Int, {C, P}), SetEngineCallback},
    {"api3d_GetEngineCallback", S(R::Ptr, {P}), GetEngineCallback},
    {"api3d_FindNode", S(R::Int, {P}), FindNode},
    {"api3d_SetOption", S(R::Int, {I, I}), SetOption},
    {"api3d_GetOption", S(R::Int, {I, P}), GetOption},
    {"api3d_LoadScene", S(R::Int, {P}), LoadScene},
    {"api3d_UnloadScene", S(R::Int, {I}), UnloadScene},
    {"api3d_PlayScene", S(R::Int, {I}), scene_op<op_play>},
    {"api3d_StopScene", S(R::Int, {I}), scene_op<op_stop>},
    {"api3d_RewindScene", S(R::Int, {I}), scene_op<op_rewind>},
    {"api3d_ShowScene", S(R::Int, {I}), scene_op<op_show>},
    {"api3d_HideScene", S(R::Int, {I}), scene_op<op_hide>},
    {"api3d_IsSceneShown", S(R::Int, {I}), IsSceneShown},
    {"api3d_PlayNTimes", S(R::Int, {I, I, C, P}), PlayNTimes},
    {"api3d_PlayRange", S(R::Int, {I, I, I, C, P}), PlayRange},
    {"api3d_SetCamera", S(R::Int, {I, I}), SetCamera},
    {"api3d_GetCamera", S(R::Int, {I}), GetCamera},
    {"api3d_GetSceneRoot", S(R::Int, {I}), GetSceneRoot},
    {"api3d_FindSceneNode", S(R::Int, {I, P}), FindSceneNode},
    {"api3d_ResumeNode", S(R::Int, {I}), ResumeNode},
    {"api3d_PauseNode", S(R::Int, {I}), PauseNode},
    {"api3d_RewindNode", S(R::Int, {I}), RewindNode},
    {"api3d_SetNodeTimeOffset", S(R::Int, {I, I}), SetNodeTimeOffset},
    {"api3d_IsNodeVisible", S(R::Int, {I}), IsNodeVisible},
    {"api3d_SetNodeFlags", S(R::Int, {I, I, I}), SetNodeFlags},
    {"api3d_ClearNodeFlags", S(R::Int, {I, I, I}), ClearNodeFlags},
    {"api3d_AddObjectCallback", S(R::Int, {I, C, P}), AddObjectCallback},
    {"api3d_RemoveObjectCallback", S(R::Int, {I, I, P}), RemoveObjectCallback},
    {"api3d_GetNodeMatrix", S(R::Int, {I, P}), GetNodeMatrix},
    {"api3d_SetNodeMatrix", S(R::Int, {I, P}), SetNodeMatrix},
    {"api3d_GetNodePropertyCount", S(R::Int, {I}), GetNodePropertyCount},
    {"api3d_GetNodeProperty", S(R::Ptr, {I, I}), GetNodeProperty},
    {"api3d_FindMaterial", S(R::Int, {P}), FindMaterial},
    {"api3d_SetNodeMaterial", S(R::Int, {I, I}), SetNodeMaterial},
    {"api3d_GetNodeMaterial", S(R::Int, {I}), GetNodeMaterial},
    {"api3d_GetSubMaterialCount", S(R::Int, {I}), GetSubMaterialCount},
    {"api3d_GetSubMaterial", S(R::Int, {I, I}), GetSubMaterial},
    {"api3d_SetSubMaterial", S(R::Int, {I, I, I}), SetSubMaterial},
    {"api3d_LoadObject", S(R::Int, {P}), LoadObject},
    {"api3d_GetMeshDeformer", S(R::Int, {I}), GetMeshDeformer},
    {"api3d_SetMeshDeformer", S(R::Int, {I, I}), SetMeshDeformer},
    {"api3d_CreateFX", S(R::Int, {I, P}), CreateFX},
    {"api3d_DestroyFX", S(R::Int, {I}), DestroyFX},
    {"api3d_IsFXType", S(R::Int, {I, P}), IsFXType},
    {"api3d_GetFXNode", S(R::Int, {I}), GetFXNode},
    {"api3d_SetFXParam", S(R::Int, {I, P, P, I}), fx_param<fx_SetParam>},
    {"api3d_GetFXParam", S(R::Int, {I, P, P, I}), fx_param<fx_GetParam>},
    {"api3d_LoadSceneOnScreens", S(R::Int, {P, I}), LoadSceneOnScreens},
    {"api3d_ShowSceneOnScreens", S(R::Int, {I, I}), ShowSceneOnScreens},
    {"api3d_HideSceneOnScreens", S(R::Int, {I, I}), HideSceneOnScreens},
    {"api3d_IsSceneShownOnScreens", S(R::Int, {I, I}), IsSceneShownOnScreens},
    {"api3d_SetCameraOnScreens", S(R::Int, {I, I, I}), SetCameraOnScreens},
    {"api3d_GetCameraOnScreens", S(R::Int, {I, I}), GetCameraOnScreens},
    {"api3d_SetFirstFrame", S(R::Int, {I, I}), set_scene_int<&Scene3D::first_frame>},
    {"api3d_GetFirstFrame", S(R::Int, {I}), get_scene_int<&Scene3D::first_frame>},
    {"api3d_SetLastFrame", S(R::Int, {I, I}), set_scene_int<&Scene3D::last_frame>},
    {"api3d_GetLastFrame", S(R::Int, {I}), get_scene_int<&Scene3D::last_frame>},
    {"api3d_SetSceneFrame", S(R::Int, {I, I}), SetSceneFrame},
    {"api3d_GetSceneFrame", S(R::Int, {I}), GetSceneFrame},
    {"api3d_SetNodeAlpha", S(R::Int, {I, F}), SetNodeAlpha},
    {"api3d_GetNodeAlpha", S(R::Float, {I}), GetNodeAlpha},
    {"api3d_GetNodeWorldMatrix", S(R::Int, {I, P}), GetNodeWorldMatrix},
    {"api3d_AddVisibilityCallback", S(R::Int, {I, I, P}), AddVisibilityCallback},
    {"api3d_RemoveVisibilityCallback", S(R::Int, {I, I, P}), RemoveVisibilityCallback},
    {"api3d_SetNodeState", S(R::Int, {I, I}), SetNodeState},
    {"api3d_GetNodeState", S(R::Int, {I}), GetNodeState},
    {"api3d_AddStateCallback", S(R::Int, {I, I, P}), AddStateCallback},
    {"api3d_RemoveStateCallback", S(R::Int, {I, I, P}), RemoveStateCallback},
    {"api3d_GetSkinFirstFrame", S(R::Int, {I}), skin_frame<&SkinDeformer::GetFirstFrameTime>},
    {"api3d_GetSkinLastFrame", S(R::Int, {I}), skin_frame<&SkinDeformer::GetLastFrameTime>},
    {"api3d_GetSkinBaseMatrix", S(R::Int, {I, P}), GetSkinBaseMatrix},
};

// Each run's table is its own: the game can write it.
emu::InterfaceRecord g_record(kSlots, "3d.api", kApi3DVersion);

}  // namespace

// Looks the table up by the same name and version that g_record is built with, so the two have to
// change together.
u32 api3d_table() { return emu::LookupInterface("3d.api", kApi3DVersion); }

bool api3d_initialised() { return running(); }

// May be called when the engine was never started or has already been shut down; it then does
// nothing.
void engine3d_stop() {
  if (running()) shutdown_engine();
}

// Covers the engine's and the world's own state. The running flag is not renewed here:
// shutdown_engine lowers it.
base::RunRecords engine3d_run_records() { return {runengine_run_record(), world_run_record()}; }

}  // namespace e3d
