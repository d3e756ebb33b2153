// What the scene system's files share: the scene record, the module state and the helpers the
// pass, the builders and the control calls all use.
#pragma once

#include <array>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "ovx/kernel/video.h"
#include "ovx/media/player.h"
#include "ovx/res/objects.h"
#include "ovx/scene/dm.h"
#include "ovx/scene/scene.h"
#include "ovx/scene/task_lock.h"

namespace ovx::scene {

struct MotionState {
  MotionObj* object = nullptr;
  i32 step = 0;
  bool active = false;
  i32 countdown = 0;
  i32 repeats = -1;
  i32 ox = 0, oy = 0;
};

// A reel: the symbols of its strip scrolled through a window of `visible` symbols by n + 1
// display-manager items that are recycled from one end of the window to the other.
struct ReelSlot {
  i32 item = -1;
  i32 offset = 0;  // along the axis, from the reel's position
  i32 symbol = 0;  // the strip index it shows
};
struct ReelStep {
  i32 delta = 0;  // along the axis
  SoundObj* sound = nullptr;
};
struct Reel {
  i32 scene = -1;
  ReelObj* object = nullptr;
  // The symbols in strip order (visible entries first, then those before the window), NULL
  // terminated, from the OVX heap: the game gets this list back from _attachreelstrip.
  guest::GuestPtr<ImageObj>* base = nullptr;
  i32 base_count = 0;
  std::vector<ImageObj*> strip;  // the symbols in use
  u32 strip_list = 0;            // the list they came from (the base list or the game's)
  i32 visible = 0;
  i32 orientation = 0;  // 0 row, 1 column
  Rect symbol_clip{};
  std::vector<ReelSlot> items;  // visible + 1
  i32 width = 0, height = 0;
  i32 window = 0;
  i32 size = 0;  // along the axis
  i32 step_index = 0;
  i32 travel = 0;
  std::vector<ReelStep> steps;
  MotionObj* motion = nullptr;
  i32 top = 0;
  i32 stop = 0;
  i32 x = 0, y = 0;

  i32 count() const { return i32(strip.size()); }
};

struct Scene {
  i32 priority = 1000;
  i32 entry_count = 0;
  i32 shown_count = 0;
  i32 x = 0, y = 0;
  i32 state = kSceneFree;
  i32 frame_period = 0;
  i32 countdown = 0;
  i32 repeat_setting = -1;
  i32 repeats_left = -1;
  i32 hold = 0;
  i32 main_item = -1;
  i32 box_item = -1;
  i32 box_text_offset = 0;
  DC* box_dc = nullptr;
  bool first_frame = false;
  SceneEvent event = nullptr;
  u32 event_value = 0;
  ResObj* object = nullptr;
  MotionState motion[2];
  i32 step = 0;
  bool last_frame = false;
  bool moved = false;
  std::vector<i32> entry_items;
  std::vector<i32> entry_scenes;
  i32 flip_count = 0, flip_setting = 0;
  i32 cur_x = 0, cur_y = 0;
  i32 frame_x = 0, frame_y = 0;
  i32 sound_handle = -1;
  u32 sound_flags = 0;
  bool exclusive = false;
  i32 linked_anim = -1;
  i32 volume = 100;
  i32 parent = -1, first_child = -1, next_sibling = -1;
  i32 zoom = 10000;
  u32 mode_or = 0, blend_or = 0;  // passed down by a containing sequence
  media::AnimPlayback* playback = nullptr;  // an animation's frames
  std::unique_ptr<Reel> reel;

  u32 tag() const { return object ? object->tag : 0; }
};

// Sound requests of a scene.
constexpr u32 kSoundPause = 0x1, kSoundResume = 0x2, kSoundPlay = 0x4, kSoundStop = 0x8, kSoundRewind = 0x10,
              kSoundRemove = 0x20;

// Where an animation's next frame stands with the task "render".
enum Prerender : i32 { kPrerenderIdle = 0, kPrerenderRequested = 1, kPrerenderFirst = 2, kPrerenderDecoding = 3 };

struct PendingEvent {
  SceneEvent callback = nullptr;
  u32 value = 0;
};

struct SceneModule {
  TaskLock list_access;  // scene_list_access
  std::array<Scene, kSceneSlots> table;
  std::array<std::atomic<bool>, kSceneSlots> sound_ended{};
  std::array<PendingEvent, kSceneSlots> pending{};
  // Per slot: the task "render" sets it back to idle after a decode, outside scene_list_access.
  std::array<std::atomic<i32>, kSceneSlots> prerender{};
  int pending_count = 0;
  int in_use = 0;
  i32 highest = -1;
  i32 q = 6000;  // scene-clock units per millisecond
  u32 previous_count = 0;
  bool first_pass = true;
  RenderHook render_hook = nullptr;
  std::atomic<u32> passes{0};
  // Tasks.
  i32 anim_task = -1;
  std::atomic<i32> wake_sem{-1};
  std::atomic<bool> wake_pending{false};
  std::atomic<u32> flyback_count{0};
  i32 flyback_slot = -1;
  i32 render_task = -1;
  std::atomic<i32> render_sem{-1};  // rthread_access
  int frames_requested = 0;         // animation frames shown since the task "render" was last released
  std::vector<i32> first_frames;    // animations an _addscene built, decoded before it returns
  // Statistics.
  i32 max_scenes = 0;
};

SceneModule* state();
Scene* live(i32 id);  // the scene of an id in use, else null
void log_id_zero(const char* call);

// Table.
i32 allocate(i32 start);
void free_slot(i32 id);
void link_child(i32 parent, i32 child);
void unlink_child(i32 id);
i32 absolute_priority(i32 id);
void absolute_position(i32 id, i32* x, i32* y);
void initial_offsets(i32 id, i32* x, i32* y);
i32 frame_period_of_fps(i32 fps);

// Animations.
// Waits while the task "render" decodes the scene's next frame (it needs no lock to finish).
void wait_decode(i32 id);
// Lets the task "render" decode every frame requested since the last release.
void release_prerender();

// Events.
void queue_event(i32 id);
void call_events(i32 highest);

// Building.
i32 build(ResObj* object, i32 parent, i32 x, i32 y, MotionObj* m1, MotionObj* m2, i32 priority, i32 repeat,
          u32 mode, u32 blend, i32 zoom, int depth);
void show_set(i32 id, bool alternate);
void start_sound(i32 id);
// Starts a sound at the gain of the scene's volume percent and the sound level; the voice's handle,
// or -1 when the back end refuses. A sound scene's `own` voice also takes the scene's priority and
// exclusive flag, and its end sets the scene's ended flag; a reel's step sounds take neither.
i32 play_scene_sound(i32 id, const SoundObj* sound, i32 repeat, bool own);
void sprite_step(i32 id);

// Temporary objects.
// A temporary object and its array of `count` entries, both zeroed, from the OVX heap; false when
// either cannot be had.
template <class Obj, class Entry>
inline bool make_temporary(Obj*& object, Entry*& entries, i32 count, u32 tag, const char* name) {
  object = static_cast<Obj*>(ovx_malloc(i32(sizeof(Obj))));
  entries = static_cast<Entry*>(ovx_malloc(i32(sizeof(Entry)) * std::max(count, 1)));
  if (!object || !entries) {
    ovx_free(object);
    ovx_free(entries);
    return false;
  }
  std::memset(static_cast<void*>(object), 0, sizeof(Obj));
  std::memset(static_cast<void*>(entries), 0, sizeof(Entry) * size_t(std::max(count, 1)));
  object->head.tag = tag;
  std::strncpy(object->head.name, name, kObjectNameSize - 1);
  object->slot = -1;
  return true;
}

// Control.
i32 control(i32 id, i32 command, bool recursive);

// The reel interface's answer to a strip the game attached, its list already read and checked:
// `list` is the list's address, the answer of the next call.
u32 attach_strip(i32 id, u32 list, const std::vector<ImageObj*>& images);

// Reels (the caller holds scene_list_access and _lockDM).
// Builds the reel of scene `id` at (x, y); false when the strip or the motion breaks the rules.
bool reel_build(i32 id, ReelObj* object, i32 x, i32 y);
// Moves the reel one motion step; true when it has stopped.
bool reel_update(i32 id, i32 x, i32 y);
// The start command: placed at (x, y) and, with a stop set, started on its way to it.
void reel_start(i32 id, i32 x, i32 y);
void reel_set_priority(i32 id, i32 priority);
// The resource-in-use check of a reel scene: true (after the report and the panic) when the reel
// shows something of media slot `slot`.
bool reel_uses_slot(i32 id, i32 slot);
// Removes the items and frees the strip list.
void reel_delete(Scene& s, bool free_memory = true);
// The step table of a motion for a reel whose symbols are `size` long on `orientation`'s axis;
// false when the motion breaks the rules.
bool reel_steps(const MotionObj* motion, i32 orientation, i32 size, std::vector<ReelStep>* steps, i32* travel);

}  // namespace ovx::scene
