// What the scene system's files share: the scene record, the module state and the helpers the
// pass, the builders and the control calls all use.
#pragma once

#include <array>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ovx/kernel/perf.h"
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

// The transition record of an image scene (OVX heap): fifteen words.
enum TransitionState : i32 { kTransitionRunning = 3, kTransitionReady = 4, kTransitionFinished = 5 };
struct TransitionRecord {
  i32 w[15];  // 0 state, 1 kind, 2 variant, 3 duration (ms), 4-11 progress, 12 callback item,
              // 13 cell list, 14 cell flags (guest addresses)
};
static_assert(sizeof(TransitionRecord) == 15 * 4);

// What an image scene with a transition keeps besides the record.
struct TransitionLink {
  TransitionRecord* record = nullptr;
  DC* dc = nullptr;       // the private copy the software path erases; null on the shaped-blit path
  i32 width = 0, height = 0;
  u32 mode = 0, blend = 0;  // of the item the transition took over (shown again by a reset)
  i32 ticks = 0;            // steps run since the transition became ready
  // The picture's DCs are held while the transition lives: a reset draws them again, and a picture
  // decoded on first use would otherwise go with the item the transition took over.
  ImageObj* held = nullptr;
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
  TransitionLink transition;
  std::unique_ptr<Reel> reel;

  u32 tag() const { return object ? object->tag : 0; }
};

// Sound requests of a scene.
constexpr u32 kSoundPause = 0x1, kSoundResume = 0x2, kSoundPlay = 0x4, kSoundStop = 0x8, kSoundRewind = 0x10,
              kSoundRemove = 0x20;

// Where an animation's next frame is: the pre-render task decodes a requested frame while the pass
// goes on, and the pass shows it on a later flyback.
enum PreRender : i32 { kPreIdle = 0, kPreRequested = 1, kPreFirstFrame = 2, kPreDecoding = 3 };

struct PendingEvent {
  SceneEvent callback = nullptr;
  u32 value = 0;
};

struct SceneModule {
  TaskLock list_access;  // scene_list_access
  std::array<Scene, kSceneSlots> table;
  std::array<std::atomic<bool>, kSceneSlots> sound_ended{};
  std::array<PendingEvent, kSceneSlots> pending{};
  int pending_count = 0;
  std::atomic<int> in_use{0};  // also read by other tasks (the machine's scene count)
  i32 highest = -1;
  i32 q = 6000;  // scene-clock units per millisecond
  u32 previous_count = 0;
  bool first_pass = true;
  // Set by the 3D engine's start on the game's task while "anim" runs passes.
  std::atomic<RenderHook> render_hook{nullptr};
  std::atomic<u32> passes{0};
  // Tasks.
  i32 anim_task = -1;
  std::atomic<i32> wake_sem{-1};
  std::atomic<bool> wake_pending{false};
  std::atomic<u32> flyback_count{0};
  i32 flyback_slot = -1;
  // Animations: each slot's pre-render state (the task "render" sets it back to idle without the
  // list), the semaphore counting frames requested for decoding, the frames requested and missed
  // in this pass, those not yet handed to the task, and the animations whose first frame a build
  // still has to decode.
  std::array<std::atomic<i32>, kSceneSlots> pre_render{};
  std::atomic<i32> render_sem{-1};
  i32 render_task = -1;
  u32 pass_requested = 0, pass_missed = 0;
  u32 unreleased = 0;
  std::vector<i32> first_frames;
  // Statistics, by seconds counted down from a budget in microseconds: this second's counters.
  u32 period_us = 16666;
  i64 budget_us = 0;
  u32 second_passes = 0, second_max_pass_us = 0, second_lost = 0, second_missed_frames = 0, second_shown_frames = 0;
  u64 second_pass_us = 0;
  i32 second_max_scenes = 0;
  std::minstd_rand cell_order;  // the order cells dissolve in
};

// What the statistics publish. It outlives every scene system (the performance monitor may read a
// watched value at any time); the texts are rewritten in place, so a viewer may see one half new.
struct SceneStatistics {
  i32 max_scenes = 0;     // "SM MaxScenes", this second
  i32 lost_flybacks = 0;  // "SM Lost Flys/s", last second
  char max_pass[kPerfTextSize] = {};       // "SM MaxPassTime", this second, "%2d.%1d" ms
  char average_pass[kPerfTextSize] = {};   // "SM AvgPassTime", last second
  char missed_frames[kPerfTextSize] = {};  // "SM Missed Anim Frames", last second, "%d (%d%%)"
};
const SceneStatistics& scene_statistics();

// Starts a pass's second: the `missed` flybacks take their time from the budget, and an exhausted
// budget publishes the last second and starts the next.
void start_pass_statistics(SceneModule& st, u32 missed);
// The pass's time and its animation frames shown and missed.
void count_pass(SceneModule& st, u32 pass_us, u32 shown_frames, u32 missed_frames);
// A new number of scenes in use.
void count_scenes(SceneModule& st);

SceneModule* state();
Scene* live(i32 id);  // the scene of an id in use, else null
void log_id_zero(const char* call);

// Table.
i32 allocate(i32 start);
void free_slot(i32 id);
void link_child(i32 parent, i32 child);
void unlink_child(i32 id);
i32 absolute_priority(i32 id);
// The place of a scene object's item: the scene's absolute priority plus the item's, kept inside the
// display manager's range where the sum passes it.
inline i32 item_priority(i32 absolute, i32 item) {
  return i32(std::clamp<i64>(i64(absolute) + item, 0, kMaxPriority));
}
void absolute_position(i32 id, i32* x, i32* y);
void initial_offsets(i32 id, i32* x, i32* y);
i32 frame_period_of_fps(i32 fps);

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
// At the end of its frames a sprite or animation starts over (true), or stops after its last
// repeat (false).
bool start_over(Scene& s);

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

// Animations.
// Waits (1 ms at a time) while the pre-render task decodes the animation of `id`.
void wait_for_decode(i32 id);
// Asks the pre-render task for the animation's next frame now (a stop rewinds to the first).
void request_frame(i32 id);
// Hands the frames requested since the last release to the pre-render task.
void release_prerender();

// Transitions (transition.cpp); the caller holds the scene list and the display manager.
u32 flyback_period_us();
void transition_step(i32 id);
// Commands 6 and 7 of _controlscene.
i32 transition_command(i32 id, i32 command);
// Shows the picture again as a ready transition (a reset, or a start after the effect finished).
void transition_restore(i32 id, bool show);
// Stop: the picture goes and the transition counts as finished.
void transition_stop(i32 id);
// Frees the record, its arrays and callback item, and the private copy.
void transition_free(Scene& s, bool delete_surfaces = true);
// Gives the picture in transition its new place: its item and the callback item drawing it.
void transition_set_priority(i32 id, i32 priority);
// The offset a running slide adds to the image's position.
void transition_offset(const Scene& s, i32* dx, i32* dy);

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
// The first object of media slot `slot` the reel scene `id` uses, as the in-use report names it;
// empty when none.
std::string reel_uses_slot(i32 id, i32 slot);
// Removes the items and frees the strip list.
void reel_delete(Scene& s, bool free_memory = true);
// The step table of a motion for a reel whose symbols are `size` long on `orientation`'s axis;
// false when the motion breaks the rules.
bool reel_steps(const MotionObj* motion, i32 orientation, i32 size, std::vector<ReelStep>* steps, i32* travel);

}  // namespace ovx::scene
