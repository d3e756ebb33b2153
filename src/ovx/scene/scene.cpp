// The scene table, its start and end, the task "anim" woken by the flyback hook, the event queue
// and the pass.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <memory>
#include <thread>

#include "emu/warn_log.h"
#include "ovx/audio/sound.h"
#include "ovx/kernel/perf.h"
#include "ovx/kernel/video.h"
#include "ovx/res/media.h"
#include "ovx/res/text.h"
#include "ovx/scene/dm.h"
#include "ovx/scene/dm_private.h"
#include "ovx/scene/scene_private.h"
#include "platform/error_log.h"
#include "platform/hostsnd.h"
#include "platform/gos.h"

namespace ovx {
namespace scene {
namespace {

constexpr const char* kModule = "ovx/scene/scene.cpp";
constexpr int kAnimStack = 24576;

std::unique_ptr<SceneModule> g_state;
std::atomic<bool> g_anim_running{false};
std::atomic<bool> g_render_running{false};
// Machine control sets the level from its volume meter when it starts, which may be before the
// game starts the scene system: it outlives the scene table.
std::atomic<i32> g_sound_level{0};

void panic(int line, const char* message) { gos::gos_module_panic(kModule, line, message); }

// Gives back the display-manager holds a scope took, whatever way it is left.
class DmDepth {
 public:
  DmDepth() : depth_(dm_lock() ? dm_lock()->held() : 0) {}
  ~DmDepth() {
    if (TaskLock* l = dm_lock()) l->release_to(depth_);
  }

 private:
  int depth_;
};

void dm_lock_now() {
  if (TaskLock* l = dm_lock()) l->lock();
}
void dm_unlock_now() {
  if (TaskLock* l = dm_lock()) l->unlock();
}

u32 sound_ended_callback(u32 id, u32, u32, u32) {
  if (g_state && id > 0 && id < u32(kSceneSlots)) g_state->sound_ended[id].store(true);
  return 0;
}

// Set for as long as a task's body runs, however it ends: a task the machine's stop kills unwinds
// through here, and the shut-down that waits for the flag must not wait for a task already gone.
class RunningFlag {
 public:
  explicit RunningFlag(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
  ~RunningFlag() { flag_ = false; }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// The task "anim": one pass per wake-up, until its semaphore is deleted at shut-down.
void anim_body(int wake_sem) {
  RunningFlag running(g_anim_running);
  gos::gos_setfp();
  while (gos::gos_wait(wake_sem) == 1) {
    SceneModule* st = g_state.get();
    if (!st) break;
    st->wake_pending = false;
    _scenepass(st->flyback_count.load());
  }
}

bool is_sound(const Scene& s) { return s.tag() == kTagSound; }

// Picks the requested animation with the lowest priority (the first of equals) and marks it as
// being decoded; its playback, or null when nothing was requested.
media::AnimPlayback* take_request(SceneModule& st, i32* chosen) {
  Hold hold(st.list_access);
  i32 best = -1;
  for (i32 id = 1; id <= st.highest; ++id) {
    const Scene& s = st.table[size_t(id)];
    if (s.state == kSceneFree || !s.playback || st.pre_render[size_t(id)].load() != kPreRequested) continue;
    if (best < 0 || s.priority < st.table[size_t(best)].priority) best = id;
  }
  if (best < 0) return nullptr;
  st.pre_render[size_t(best)] = kPreDecoding;
  *chosen = best;
  return st.table[size_t(best)].playback;
}

// Decodes outside the list: a removal of the scene waits for the decode to end.
bool prerender_round(SceneModule& st) {
  i32 id = -1;
  media::AnimPlayback* p = take_request(st, &id);
  if (!p) return false;
  media::anim_playback_frame(p);
  st.pre_render[size_t(id)] = kPreIdle;
  return true;
}

// The task "render": one decode per frame the pass hands over, until its semaphore is deleted.
void render_body(int sem) {
  RunningFlag running(g_render_running);
  while (gos::gos_wait(sem) == 1) {
    SceneModule* st = g_state.get();
    if (!st) break;
    prerender_round(*st);
  }
}

// ---- Statistics ---------------------------------------------------------------------------------

SceneStatistics g_statistics;

void store(i32& word, i32 value) { std::atomic_ref<i32>(word).store(value, std::memory_order_relaxed); }

void format_ms(char* out, u64 us) { std::snprintf(out, kPerfTextSize, "%2d.%1d", int(us / 1000), int(us % 1000 / 100)); }

// Publishes each value once for as long as the performance tables keep it.
void publish_statistics() {
  SceneStatistics& s = g_statistics;
  store(s.max_scenes, 0);
  store(s.lost_flybacks, 0);
  format_ms(s.max_pass, 0);
  format_ms(s.average_pass, 0);
  std::snprintf(s.missed_frames, kPerfTextSize, "0 (0%%)");
  for (i32 n = 0; n < PerfGetVarCount(); ++n)
    if (const PerfVar* v = PerfGetVar(n); v && v->variable == &s.max_scenes) return;
  PerfWatchVar(&s.max_scenes, "SM MaxScenes", PERF_INT32, "%d", kSceneSlots, PERF_WARN_ABOVE, 90);
  PerfPublishVar(s.max_pass, "SM MaxPassTime", PERF_TEXT, "%s");
  PerfPublishVar(s.average_pass, "SM AvgPassTime", PERF_TEXT, "%s");
  PerfPublishVar(&s.lost_flybacks, "SM Lost Flys/s", PERF_INT32, "%d");
  PerfPublishVar(s.missed_frames, "SM Missed Anim Frames", PERF_TEXT, "%s");
}

// A sequencer sound's data (MIDI, WAV, SoundFont): its length is the entry's data size.
audio::SoundBytes sequencer_bytes(const SoundObj* snd) {
  if (snd->format != kSoundSequence) return {};
  return {snd->data.get(), size_t(std::max(snd->duration_ms, 0))};
}

// The sound module's view of the loaded resources.
bool find_sound(const char* name, audio::SoundBytes* out) {
  const auto* snd = reinterpret_cast<const SoundObj*>(_getobjecthandle(name, lookup_of_section(kSecSounds)));
  if (!snd || snd->head.tag != kTagSound) return false;
  *out = sequencer_bytes(snd);
  return out->data != nullptr;
}

bool media_image(const void* address, audio::SoundBytes* image) {
  const u8* start = nullptr;
  u64 size = 0;
  if (!res_file_image(static_cast<const u8*>(address), &start, &size)) return false;
  *image = {start, size_t(size)};
  return true;
}

constexpr audio::SoundResources kSoundResources = {res_sequencer_sounds, find_sound, media_image};

// What a sound object gives the back end in use: the sequencer's data (MIDI, WAV) or the sample
// list the mixer reads, bounded by the file image that holds it; empty when that back end cannot
// play the object.
audio::SoundBytes sound_bytes_of(const SoundObj* snd) {
  if (!snd) return {};
  if (audio::sound_backend() == audio::Backend::kSequencer) return sequencer_bytes(snd);
  if (snd->format == kSoundSequence || !snd->sample) return {};
  const u8* start = nullptr;
  u64 size = 0;
  if (!res_file_image(snd->sample.get(), &start, &size)) return {};
  return {snd->sample.get(), size_t(start + size - snd->sample.get())};
}

// The gain of a sound of this volume percent (clamped to -100..100) at the sound level.
float sound_gain(i32 volume) {
  const float level = float(g_sound_level.load()) * 0.1f;
  if (volume == 0) return level;
  return volume < 0 ? float(-volume) * 0.01f : float(volume) * 0.01f * level;
}

}  // namespace

const SceneStatistics& scene_statistics() { return g_statistics; }

void start_pass_statistics(SceneModule& st, u32 missed) {
  st.budget_us -= i64(st.period_us) * missed;
  st.second_lost += missed;
  if (st.budget_us >= 0) {
    st.budget_us -= st.period_us;
    return;
  }
  st.budget_us = 1000000;
  SceneStatistics& s = g_statistics;
  format_ms(s.average_pass, st.second_passes ? st.second_pass_us / st.second_passes : 0);
  store(s.lost_flybacks, i32(std::min<u32>(st.second_lost, INT32_MAX)));
  const u64 due = u64(st.second_shown_frames) + st.second_missed_frames;
  std::snprintf(s.missed_frames, kPerfTextSize, "%u (%u%%)", st.second_missed_frames,
                unsigned(due ? u64(st.second_missed_frames) * 100 / due : 0));
  st.second_passes = st.second_max_pass_us = st.second_lost = st.second_missed_frames = st.second_shown_frames = 0;
  st.second_pass_us = 0;
  st.second_max_scenes = st.in_use;
  store(s.max_scenes, st.in_use);
  format_ms(s.max_pass, 0);
}

void count_pass(SceneModule& st, u32 pass_us, u32 shown_frames, u32 missed_frames) {
  ++st.second_passes;
  st.second_pass_us += pass_us;
  st.second_shown_frames += shown_frames;
  st.second_missed_frames += missed_frames;
  if (pass_us > st.second_max_pass_us) {
    st.second_max_pass_us = pass_us;
    format_ms(g_statistics.max_pass, pass_us);
  }
}

void count_scenes(SceneModule& st) {
  if (st.in_use <= st.second_max_scenes) return;
  st.second_max_scenes = st.in_use;
  store(g_statistics.max_scenes, st.in_use);
}

SceneModule* state() { return g_state.get(); }

Scene* live(i32 id) {
  if (!g_state || id <= 0 || id > g_state->highest || id >= kSceneSlots) return nullptr;
  Scene& s = g_state->table[size_t(id)];
  return s.state == kSceneFree ? nullptr : &s;
}

void log_id_zero(const char* call) {
  std::string text = std::string(" ") + call + ": Attempted operation on scene id 0\n";
  platform::sys_log_error(text.c_str());
}

i32 allocate(i32 start) {
  SceneModule& st = *g_state;
  if (st.in_use >= kMaxScenes) {
    panic(__LINE__, "Maximum scene limit exceeded");
    return -1;
  }
  const i32 last = std::min(std::max(st.highest + 1, start), kMaxScenes);
  for (i32 id = std::max(start, 1); id <= last; ++id) {
    Scene& s = st.table[size_t(id)];
    if (s.state != kSceneFree) continue;
    s = Scene{};
    s.state = kSceneStopped;
    st.sound_ended[size_t(id)] = false;
    st.pre_render[size_t(id)] = kPreIdle;
    st.pending[size_t(id)] = {};
    ++st.in_use;
    st.highest = std::max(st.highest, id);
    count_scenes(st);
    return id;
  }
  // Every slot from `start` up is taken: a child can still go below its parent.
  for (i32 id = 1; id < std::max(start, 1); ++id) {
    if (st.table[size_t(id)].state == kSceneFree) return allocate(id);
  }
  return -1;
}

void free_slot(i32 id) {
  SceneModule& st = *g_state;
  Scene& s = st.table[size_t(id)];
  if (s.state == kSceneFree) return;
  s = Scene{};
  if (st.pending[size_t(id)].callback) {
    st.pending[size_t(id)] = {};
    --st.pending_count;
  }
  --st.in_use;
  if (st.in_use == 0) {
    st.highest = -1;
  } else if (id == st.highest) {
    while (st.highest > 0 && st.table[size_t(st.highest)].state == kSceneFree) --st.highest;
  }
}

void link_child(i32 parent, i32 child) {
  SceneModule& st = *g_state;
  st.table[size_t(child)].parent = parent;
  st.table[size_t(child)].next_sibling = -1;
  i32* at = &st.table[size_t(parent)].first_child;
  while (*at != -1) at = &st.table[size_t(*at)].next_sibling;
  *at = child;
}

void unlink_child(i32 id) {
  SceneModule& st = *g_state;
  const i32 parent = st.table[size_t(id)].parent;
  if (parent <= 0 || st.table[size_t(parent)].state == kSceneFree) return;
  i32* at = &st.table[size_t(parent)].first_child;
  while (*at != -1 && *at != id) at = &st.table[size_t(*at)].next_sibling;
  if (*at == id) *at = st.table[size_t(id)].next_sibling;
}

i32 absolute_priority(i32 id) {
  i64 sum = 0;
  for (int guard = 0; id > 0 && guard < kSceneSlots; ++guard) {
    const Scene& s = g_state->table[size_t(id)];
    if (s.state == kSceneFree) break;
    sum += s.priority;
    id = s.parent;
  }
  return i32(std::clamp<i64>(sum, 0, kMaxPriority));
}

void absolute_position(i32 id, i32* x, i32* y) {
  i64 sx = 0, sy = 0;
  for (int guard = 0; id > 0 && guard < kSceneSlots; ++guard) {
    const Scene& s = g_state->table[size_t(id)];
    if (s.state == kSceneFree) break;
    sx += s.cur_x, sy += s.cur_y;
    id = s.parent;
  }
  *x = saturate_i32(sx), *y = saturate_i32(sy);
}

// The offsets of step 0 of every motion attached along the chain.
void initial_offsets(i32 id, i32* x, i32* y) {
  i64 sx = 0, sy = 0;
  for (int guard = 0; id > 0 && guard < kSceneSlots; ++guard) {
    const Scene& s = g_state->table[size_t(id)];
    if (s.state == kSceneFree) break;
    for (const MotionState& m : s.motion) {
      if (m.object && m.object->step_count > 0 && m.object->steps) {
        sx += m.object->steps.get()[0].c;
        sy += m.object->steps.get()[0].d;
      }
    }
    id = s.parent;
  }
  *x = saturate_i32(sx), *y = saturate_i32(sy);
}

i32 play_scene_sound(i32 id, const SoundObj* snd, i32 repeat, bool own) {
  Scene& s = g_state->table[size_t(id)];
  audio::SoundRequest r;
  r.repeat = repeat;
  r.flags = own && s.exclusive ? audio::kSoundExclusive : 0;
  r.priority = own ? s.priority : 0;
  s.volume = std::clamp(s.volume, -100, 100);
  r.gain = sound_gain(s.volume);
  if (own) {
    r.end = sound_ended_callback;
    r.user = u32(id);
  }
  return audio::sound_play(sound_bytes_of(snd), r);
}

i32 frame_period_of_fps(i32 fps) { return fps > 0 ? g_state->q * (1000 / fps) : 0; }

// ---- Events ---------------------------------------------------------------------------------------

void queue_event(i32 id) {
  SceneModule& st = *g_state;
  const Scene& s = st.table[size_t(id)];
  if (!s.event) return;
  PendingEvent& p = st.pending[size_t(id)];
  if (p.callback) {
    if (p.callback != s.event || p.value != s.event_value)
      emu::warn_logf("scene %d: an event still queued was replaced before it was called", id);
    p = {s.event, s.event_value};
    return;
  }
  if (st.pending_count >= kMaxQueuedEvents) {
    emu::warn_logf("scene %d: event dropped, %d events already queued", id, st.pending_count);
    return;
  }
  p = {s.event, s.event_value};
  ++st.pending_count;
}

void call_events(i32 highest) {
  SceneModule& st = *g_state;
  int calls = 0;
  // An event may queue further events (a scene it starts ends at once); they are called in the same
  // round, up to the queue's bound.
  while (st.pending_count > 0) {
    bool called = false;
    for (i32 id = 1; id <= std::max(highest, st.highest) && st.pending_count > 0; ++id) {
      PendingEvent p = st.pending[size_t(id)];
      if (!p.callback) continue;
      st.pending[size_t(id)] = {};
      --st.pending_count;
      if (++calls > kMaxQueuedEvents) {
        emu::warn_logf("scene %d: event dropped, more than %d events in one pass", id, kMaxQueuedEvents);
        continue;
      }
      called = true;
      DmDepth keep;  // a handler that faults or is killed inside _lockDM does not leave it held
      p.callback(p.value, 0, 0, 0);
    }
    if (!called) break;
  }
}

}  // namespace scene

const audio::SoundResources* scene_sound_resources() {
  return scene::state() ? &scene::kSoundResources : nullptr;
}

using namespace scene;

// ---- Start and end ------------------------------------------------------------------------------------

int scene_init_manual(i32 items) {
  scene_shutdown();
  g_state = std::make_unique<SceneModule>();
  if (_initDM(items) != 0) {
    // Without items no scene can be shown: the scene calls find no scene system and refuse.
    g_state.reset();
    panic(__LINE__, "Could not initialize Display Manager");
    return -1;
  }
  const u32 period = flyback_period_us();
  g_state->q = i32(100000000u / period);
  g_state->period_us = period;
  g_state->render_sem = gos::gos_screate(0);
  if (g_state->render_sem < 0) panic(__LINE__, "Could not create rthread_access semaphore.");
  publish_statistics();
  return 0;
}

int scene_start_render() {
  SceneModule& st = *g_state;
  gos::gos_task_params params;
  params.stack_size = kAnimStack;
  params.priority = 0;
  const int sem = st.render_sem;
  st.render_task = gos::gos_create([sem] { render_body(sem); }, "render", params);
  if (st.render_task < 0) panic(__LINE__, "Could not create pre-render process!\n");
  else if (gos::gos_resume(st.render_task) < 0) panic(__LINE__, "Could not resume pre-render process!\n");
  return st.render_task >= 0 ? 0 : -1;
}

bool scene_prerender_step() { return g_state && prerender_round(*g_state); }

bool scene_tasks_running() { return g_anim_running || g_render_running; }

int scene_start_anim() {
  SceneModule& st = *g_state;
  st.wake_sem = gos::gos_screate(0);
  if (st.wake_sem < 0) panic(__LINE__, "Could not create the scene update semaphore.");
  gos::gos_task_params params;
  params.stack_size = kAnimStack;
  params.priority = gos::kPriorityHighest;
  const int sem = st.wake_sem;
  st.anim_task = gos::gos_create([sem] { anim_body(sem); }, "anim", params);
  if (st.anim_task < 0) panic(__LINE__, "Could not create scene update process!\n");
  else if (gos::gos_resume(st.anim_task) < 0) panic(__LINE__, "Could not resume scene update process!\n");
  st.flyback_slot = _attachflybackhandler(&_flybackhook);
  return st.anim_task >= 0 && st.flyback_slot >= 0 ? 0 : -1;
}

int _initscenesystem(i32 items) {
  if (scene_init_manual(items) != 0) return -1;
  scene_start_anim();
  scene_start_render();
  audio::_initsound();
  return 0;
}

void scene_shutdown(bool delete_surfaces) {
  if (!g_state) return;
  SceneModule& st = *g_state;
  if (st.flyback_slot >= 0) _detachflybackhandler(st.flyback_slot);
  {
    Hold hold(st.list_access);  // a pass under way ends first
    for (std::atomic<i32>* semaphore : {&st.wake_sem, &st.render_sem}) {
      const int sem = semaphore->exchange(-1);
      if (sem >= 0) gos::gos_sdelete(sem);
    }
  }
  const std::pair<i32, std::atomic<bool>*> tasks[] = {{st.anim_task, &g_anim_running}, {st.render_task, &g_render_running}};
  for (const auto& [task, running] : tasks) {
    if (task < 0) continue;
    gos::gos_kill(task);
    for (int i = 0; i < 1000 && *running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (i32 id = 1; id <= st.highest; ++id) {
    Scene& s = st.table[size_t(id)];
    if (s.sound_handle >= 0) audio::sound_stop(s.sound_handle, 0);
    if (delete_surfaces && s.box_dc) _deleteDC(s.box_dc);
    if (s.playback) {
      // At the end of a machine the player is closed and its frames go with the machine's memory.
      if (delete_surfaces) media::anim_playback_delete(s.playback);
      else media::anim_playback_abandon(s.playback);
      s.playback = nullptr;
    }
    if (delete_surfaces && s.reel) ovx_free(s.reel->base);
    transition_free(s, delete_surfaces);
  }
  dm_shutdown(delete_surfaces);
  g_state.reset();
}

void _setrenderhook(RenderHook hook) {
  if (g_state) g_state->render_hook.store(hook, std::memory_order_release);
}

i32 _setsoundvolume(i32 level) { return g_sound_level.exchange(level); }

i32 _sethwvolume(i32 level) {
  if (level < 0 || level > 10) return -1;
  platform::hostsnd_set_volume(level);
  return 0;
}

u32 _flybackhook(u32 count, u32, u32, u32) {
  SceneModule* st = g_state.get();
  if (!st) return 0;
  st->flyback_count = count;
  // A flyback during a pass does not queue a second one: the next pass counts it as missed.
  const int sem = st->wake_sem.load();
  if (!st->wake_pending.exchange(true) && sem >= 0) gos::gos_signal(sem);
  return 0;
}

void _signalprerender(i32 lock) {
  SceneModule* st = g_state.get();
  if (!st) return;
  if (!lock) {
    release_prerender();
    return;
  }
  Hold hold(st->list_access);
  release_prerender();
}

namespace scene {

bool start_over(Scene& s) {
  s.last_frame = false;
  if (s.repeats_left == 1 || s.repeats_left == 0) {
    s.state = kSceneStopped;
    s.countdown = 0;
    return false;
  }
  s.step = 0;
  if (s.repeats_left > 0) --s.repeats_left;
  return true;
}

void release_prerender() {
  SceneModule& st = *g_state;
  const int sem = st.render_sem.load();
  for (; st.unreleased > 0; --st.unreleased)
    if (sem >= 0) gos::gos_signal(sem);
}

void wait_for_decode(i32 id) {
  while (g_state->pre_render[size_t(id)].load() == kPreDecoding) gos::gos_sleepms(1);
}

void request_frame(i32 id) {
  g_state->pre_render[size_t(id)] = kPreRequested;
  const int sem = g_state->render_sem.load();
  if (sem >= 0) gos::gos_signal(sem);
}

}  // namespace scene

bool scene_list_held() { return g_state && g_state->list_access.held() > 0; }

u32 scene_pass_count() { return g_state ? g_state->passes.load() : 0; }

// ---- The pass ---------------------------------------------------------------------------------------------

namespace scene {
namespace {

// Advances a sequence sprite whose current child has ended.
void advance_sequence(i32 parent_id);

void events_due(i32 elapsed) {
  SceneModule& st = *g_state;
  for (i32 id = 1; id <= st.highest; ++id) {
    Scene& s = st.table[size_t(id)];
    if (s.state != kSceneRunning || s.hold != 0 || s.countdown > elapsed) continue;
    if (is_sound(s)) {
      if (st.sound_ended[size_t(id)].exchange(false) && s.event) queue_event(id);
      if ((s.sound_flags & kSoundStop) && s.sound_handle >= 0) {
        audio::sound_stop(s.sound_handle, 1);
        s.sound_handle = -1;
      }
      if (s.sound_flags & kSoundRemove) {
        unlink_child(id);
        free_slot(id);
      }
      continue;
    }
    if (!s.last_frame) continue;
    if (s.tag() == kTagMovie) {
      if (st.pre_render[size_t(id)].load() != kPreIdle) continue;
    } else if (s.tag() != kTagSprite || reinterpret_cast<const SpriteObj*>(s.object)->kind == 2) {
      continue;
    }
    queue_event(id);
    if (s.repeats_left == 1 || s.repeats_left == 0) {
      if (s.parent > 0) advance_sequence(s.parent);
    } else if (s.parent > 0) {
      for (i32 c = st.table[size_t(s.parent)].first_child; c > 0; c = st.table[size_t(c)].next_sibling) {
        Scene& sib = st.table[size_t(c)];
        if (is_sound(sib) && sib.linked_anim == id && sib.repeats_left != 0) start_sound(c);
      }
    }
    if (s.step == 0) s.last_frame = false;
  }
}

void advance_sequence(i32 pid) {
  SceneModule& st = *g_state;
  Scene& p = st.table[size_t(pid)];
  if (p.state == kSceneFree || p.tag() != kTagSprite) return;
  const auto* sp = reinterpret_cast<const SpriteObj*>(p.object);
  if (sp->kind != 2) return;
  const i32 finished = p.step > 0 && p.step <= p.entry_count ? p.entry_scenes[size_t(p.step - 1)] : -1;
  if (p.step >= p.shown_count) {
    if (p.repeats_left == 1 || p.repeats_left == 0) {
      p.state = kSceneStopped;
      queue_event(pid);
      return;
    }
    p.step = 0;
    if (p.repeats_left > 0) --p.repeats_left;
    if (p.parent > 0) {
      for (i32 c = st.table[size_t(p.parent)].first_child; c > 0; c = st.table[size_t(c)].next_sibling) {
        Scene& sib = st.table[size_t(c)];
        if (is_sound(sib) && sib.linked_anim == pid && sib.repeats_left != 0) start_sound(c);
      }
    }
  }
  if (finished > 0 && st.table[size_t(finished)].state != kSceneFree) _hideitemDM(st.table[size_t(finished)].main_item);
  while (p.step < p.entry_count) {
    const i32 child = p.entry_scenes[size_t(p.step)];
    ++p.step;
    if (child <= 0) continue;
    if (is_sound(st.table[size_t(child)])) {
      start_sound(child);
      continue;
    }
    control(child, kSceneStart, false);
    break;
  }
}

void motions(i32 elapsed) {
  SceneModule& st = *g_state;
  for (i32 id = 1; id <= st.highest; ++id) {
    Scene& s = st.table[size_t(id)];
    if (s.state != kSceneRunning || s.hold != 0 || is_sound(s)) continue;
    bool moved = s.moved;
    for (i32 a = s.parent; !moved && a > 0; a = st.table[size_t(a)].parent) moved = st.table[size_t(a)].moved;
    for (MotionState& m : s.motion) {
      if (!m.active) continue;
      m.countdown -= elapsed;
      if (m.countdown > 0 || !m.object || m.object->step_count <= 0 || !m.object->steps) continue;
      if (m.step >= m.object->step_count) m.step = 0;
      const MotionStep& step = m.object->steps.get()[m.step];
      m.countdown = saturate_i32(i64(m.countdown) + i64(step.a) * st.q);
      m.ox = step.c, m.oy = step.d;
      moved = true;
      if (++m.step >= m.object->step_count) {
        m.step = 0;
        if (m.repeats != -1) {
          if (m.repeats > 0) --m.repeats;
          if (m.repeats == 0) m.active = false;
        }
      }
    }
    if (s.reel) moved = true;  // a running reel steps on every pass
    if (moved) {
      s.cur_x = saturate_i32(i64(s.x) + s.motion[0].ox + s.motion[1].ox);
      s.cur_y = saturate_i32(i64(s.y) + s.motion[0].oy + s.motion[1].oy);
      s.moved = true;
    }
  }
}

// A running reel has come to rest: its event, and its parent's once every reel beside it has ended.
void reel_stopped(i32 id) {
  SceneModule& st = *g_state;
  Scene& s = st.table[size_t(id)];
  queue_event(id);
  s.state = kSceneEnded;
  if (s.parent <= 0 || st.table[size_t(s.parent)].state == kSceneFree) return;
  for (i32 c = st.table[size_t(s.parent)].first_child; c > 0; c = st.table[size_t(c)].next_sibling)
    if (st.table[size_t(c)].reel && st.table[size_t(c)].state != kSceneEnded) return;
  queue_event(s.parent);
}

void reposition(i32 id) {
  Scene& s = g_state->table[size_t(id)];
  i32 x, y;
  absolute_position(id, &x, &y);
  switch (s.tag()) {
    case kTagScene: {
      const auto* sc = reinterpret_cast<const SceneObj*>(s.object);
      const SceneObj* set = s.step == 1 && sc->linked ? sc->linked.get() : sc;
      for (size_t i = 0; i < s.entry_items.size(); ++i) {
        if (s.entry_items[i] < 0 || i >= size_t(set->item_count)) continue;
        const SceneItem& it = set->items.get()[i];
        _setitempositionDM(s.entry_items[i], saturate_i32(i64(it.x) + x), saturate_i32(i64(it.y) + y));
      }
      break;
    }
    case kTagImage:
      if (!s.entry_items.empty() && s.entry_items[0] >= 0) {
        i32 dx, dy;
        transition_offset(s, &dx, &dy);
        _setitempositionDM(s.entry_items[0], x + dx, y + dy);
      }
      break;
    case kTagSprite:
      if (s.state == kSceneRunning && s.main_item >= 0) _setitempositionDM(s.main_item, saturate_i32(i64(x) + s.frame_x), saturate_i32(i64(y) + s.frame_y));
      break;
    case kTagMovie:
      if (s.state == kSceneRunning && s.main_item >= 0) _setitempositionDM(s.main_item, x, y);
      break;
    case kTagString:
      if (s.box_item >= 0) {
        _setitempositionDM(s.box_item, x, y);
        if (s.main_item >= 0) _setitempositionDM(s.main_item, x + 8, y + s.box_text_offset + 3);
      } else if (s.main_item >= 0) {
        _setitempositionDM(s.main_item, x, y);
      }
      break;
    case kTagReel:
      if (reel_update(id, x, y)) reel_stopped(id);
      break;
    default: break;
  }
}

void sound_requests(i32 id) {
  Scene& s = g_state->table[size_t(id)];
  s.countdown = 0;
  const u32 flags = s.sound_flags;
  if ((flags & kSoundStop) && s.sound_handle >= 0) {
    audio::sound_stop(s.sound_handle, 1);
    s.sound_handle = -1;
  }
  if ((flags & kSoundResume) && s.sound_handle >= 0) audio::sound_resume(s.sound_handle, 0);
  if ((flags & kSoundRewind) && s.sound_handle >= 0) audio::sound_resume(s.sound_handle, audio::kResumeRewind);
  if (flags & kSoundPlay) {
    const i32 repeat = s.linked_anim >= 0 ? 0 : s.repeat_setting == -1 ? -1 : s.repeat_setting - 1;
    s.sound_handle = play_scene_sound(id, reinterpret_cast<const SoundObj*>(s.object), repeat, true);
    if (s.sound_handle < 0) queue_event(id);
  }
  s.sound_flags = 0;
  if (flags & kSoundRemove) {
    unlink_child(id);
    free_slot(id);
  }
}

// Shows the frame the pre-render task decoded and asks for the next; a frame not decoded in time
// is shown on a later pass.
void animation_step(i32 id, i32 elapsed) {
  SceneModule& st = *g_state;
  Scene& s = st.table[size_t(id)];
  if (st.pre_render[size_t(id)].load() != kPreIdle) {
    ++st.pass_missed;
    s.countdown += elapsed;
    return;
  }
  if (s.step >= s.entry_count && !start_over(s)) return;
  media::anim_playback_show(s.playback, s.main_item);
  if (s.main_item >= 0) _invalidateitemDM(s.main_item);
  ++st.pass_requested;
  s.countdown += s.frame_period;
  st.pre_render[size_t(id)] = kPreRequested;
  if (++s.step >= s.entry_count) s.last_frame = true;
}

void frames(i32 elapsed) {
  SceneModule& st = *g_state;
  for (i32 id = 1; id <= st.highest; ++id) {
    Scene& s = st.table[size_t(id)];
    if (s.state == kSceneFree) continue;
    if (s.reel && (s.state == kSceneStopped || s.state == kSceneEnded)) {
      i32 x, y;
      absolute_position(id, &x, &y);
      reel_update(id, x, y);
      continue;
    }
    if (s.state == kSceneRunning && s.hold == 0) {
      s.countdown -= elapsed;
      if (s.countdown <= 0) {
        switch (s.tag()) {
          case kTagSound: sound_requests(id); break;
          case kTagScene:
            if (s.flip_count != 0) {
              show_set(id, s.step == 0);
              s.step ^= 1;
              s.countdown += s.frame_period;
              if (s.flip_setting != -1 && --s.flip_count == 0) queue_event(id);
            } else {
              s.countdown = 0;
            }
            break;
          case kTagSprite:
            if (reinterpret_cast<const SpriteObj*>(s.object)->kind != 2) sprite_step(id);
            else s.countdown = 0;
            break;
          case kTagMovie: animation_step(id, elapsed); break;
          case kTagImage:
            s.countdown = 0;
            transition_step(id);
            break;
          default: s.countdown = 0; break;  // nothing timed: the clock does not run down for ever
        }
      }
    } else if (s.state == kSceneRunning) {
      if (is_sound(s) && (s.sound_flags & kSoundPause)) {
        if (s.sound_handle >= 0) audio::sound_pause(s.sound_handle);
        s.sound_flags &= ~kSoundPause;
      }
      // Only a positive hold counts down: -1, and any other negative hold, waits until changed.
      if (s.hold > 0) {
        --s.hold;
        if (is_sound(s) && s.hold == 0) s.sound_flags |= kSoundResume;
      }
    }
    if (st.table[size_t(id)].state != kSceneFree && st.table[size_t(id)].moved) reposition(id);
  }
}

}  // namespace
}  // namespace scene

void _scenepass(u32 count) {
  SceneModule* stp = g_state.get();
  if (!stp) return;
  SceneModule& st = *stp;
  Hold list(st.list_access);
  DmDepth keep;
  const i64 started = perf_counter();
  const u32 missed = st.first_pass ? 0 : count - st.previous_count - 1;
  st.pass_requested = st.pass_missed = 0;
  st.first_pass = false;
  st.previous_count = count;
  start_pass_statistics(st, missed);
  const i32 elapsed = i32(std::min<u64>((u64(missed) + 1) * kSceneUnitsPerFlyback, 0x7fffffff / 2));
  const i32 highest = st.highest;
  dm_lock_now();
  events_due(elapsed);
  dm_unlock_now();
  call_events(highest);
  dm_lock_now();
  motions(elapsed);
  frames(elapsed);
  for (i32 id = 1; id <= st.highest; ++id) st.table[size_t(id)].moved = false;
  dm_unlock_now();
  call_events(highest);
  st.unreleased += st.pass_requested;
  if (const RenderHook hook = st.render_hook.load(std::memory_order_acquire)) {
    hook();
    release_prerender();
  } else {
    DC* s1 = _getscreenDC(nullptr);
    DC* s2 = s1 ? _getscreenDC(s1) : nullptr;
    dm_lock_now();
    _renderDM();
    dm_unlock_now();
    release_prerender();
    if (s1) _flipDC(s1);
    if (s2) _flipDC(s2);
  }
  count_pass(st, u32(std::min<u64>(gos::env_get_elapsed_time(u32(perf_counter() - started)), UINT32_MAX)),
             st.pass_requested, st.pass_missed);
  st.passes.fetch_add(1);
}

bool scene_view(i32 id, SceneView* out) {
  if (!g_state) return false;
  Hold hold(g_state->list_access);
  const Scene* s = live(id);
  if (!s || !out) return false;
  *out = {s->state, s->step, s->x, s->y, s->cur_x, s->cur_y, s->main_item, s->parent, s->priority, s->repeats_left,
          s->flip_count, s->tag()};
  return true;
}

i32 scene_entry_item(i32 id, i32 n) {
  if (!g_state) return -1;
  Hold hold(g_state->list_access);
  const Scene* s = live(id);
  return s && n >= 0 && size_t(n) < s->entry_items.size() ? s->entry_items[size_t(n)] : -1;
}

i32 scene_child(i32 id, i32 n) {
  if (!g_state) return -1;
  Hold hold(g_state->list_access);
  const Scene* s = live(id);
  return s && n >= 0 && size_t(n) < s->entry_scenes.size() ? s->entry_scenes[size_t(n)] : -1;
}

i32 scenes_in_use() { return g_state ? g_state->in_use.load() : 0; }

}  // namespace ovx
