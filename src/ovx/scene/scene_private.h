// What the scene system's files share: the scene record, the module state and the helpers the
// pass, the builders and the control calls all use.
#pragma once

#include <array>
#include <atomic>
#include <vector>

#include "ovx/media/player.h"
#include "ovx/res/objects.h"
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
  i32 sound_level = 0;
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
void sprite_step(i32 id);

// Control.
i32 control(i32 id, i32 command, bool recursive);

}  // namespace ovx::scene
