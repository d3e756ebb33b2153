/*
 * Keeps a scene's playback clock as an offset from the world clock: time_base plus world time
 * gives current_time at each Update, so moving a running clock means setting both, as SetTime
 * does. PlayQueued fills the queue, Play takes the first segment from it, and Update takes the
 * next one when a range ends; with the queue empty it loops or rewinds. A nonzero paused means the
 * clock stands still. End callbacks run game code that may delete the scene.
 */
#include "engine3d/scene3d.h"

#include <algorithm>
#include <limits>
#include <cstdio>

#include "base/saturate.h"
#include "engine3d/game_call.h"
#include "engine3d/handles.h"
#include "engine3d/world.h"

namespace e3d {

Scene3D* scene_from_handle(u32 handle) { return static_cast<Scene3D*>(handle_get(handle, HandleKind::Scene)); }

Scene3D::Scene3D() { handle_ = handle_new(HandleKind::Scene, this); }

// The handle goes first, so it no longer leads here while the owned segments are freed. root and
// the cameras are not freed here.
Scene3D::~Scene3D() {
  handle_free(handle_);
  for (i32 i = 0; i < segments.Count(); ++i) delete segments.Get<SceneSegment>(i);
  segments.Clear();
}

void Scene3D::SetPath(const char* p) { std::snprintf(path, sizeof path, "%s", p ? p : ""); }

i32 Scene3D::WorldTime() const { return std::max(world().time, 0); }

// Frames times tpf give ticks: with tpf 160, frames 10 to 100 become 1600 to 16000. The clock is
// set to 0, not to range_start.
void Scene3D::UpdateRange() {
  const i32 tpf = world().tpf;
  // A file's frame numbers are its own: a hostile first frame must not overflow the product.
  range_start = i32(std::clamp<i64>(i64(first_frame) * tpf, std::numeric_limits<i32>::min(), kMaxSceneTime));
  range_end = i32(std::min<i64>(i64(last_frame) * tpf, kMaxSceneTime));
  SetTime(0);
}

// Scene times are worked out in 64 bits and saturate in the tick range: a game's frame or a file's
// first frame far from 0 must not wrap the clock.
void Scene3D::SetTime(i32 t) {
  current_time = t;
  time_base = saturate_i32(i64(t) - WorldTime());
}

void Scene3D::Update(i32 world_time) {
  const i32 w = std::max(world_time, 0);
  // time_base stays put during a pause, so time_base + w - current_time is how far the world has
  // run since Stop; beyond stop_delay the scene resumes by itself. A stop_delay of 0 waits for
  // Play.
  if (paused && stop_delay && stop_delay < i64(time_base) + w - current_time) Play();
  if (paused) return;
  current_time = saturate_i32(i64(time_base) + w);
  if (current_time <= range_end) return;
  if (queue_count > 0) {
    SelectSegment(PopQueue());
    SetTime(range_start);
  } else if (loop) {
    if (end_callback) {
      const u32 handle = handle_;
      call_guest_function("scene end callback", end_callback, {{end_argument}});
      if (!scene_from_handle(handle)) return;  // the game unloaded the scene in its callback
    }
    // Carries the overshoot into the next pass: with range 0 to 4800 and current_time 4900, the
    // clock goes on at 100 and time_base is moved to match.
    current_time = saturate_i32(i64(current_time) + range_start - range_end);
    time_base = saturate_i32(i64(current_time) - w);
  } else {
    // Rewind clears end_callback, so it is copied first. The call comes last because the game may
    // delete the scene in it.
    const u32 fn = end_callback, arg = end_argument;
    Rewind();
    shown = 0;
    if (fn) call_guest_function("scene end callback", fn, {{arg}});
  }
}

void Scene3D::Play() {
  stop_delay = 0;
  if (current_segment == kNoSegment) {
    if (queue_count > 0) {
      SelectSegment(PopQueue());
      SetTime(range_start);
    } else {
      DefineSegment(-1, first_frame, last_frame, true);
      current_segment = -1;
    }
  }
  const i32 w = WorldTime();
  // paused holds the tick to resume at. Since 0 means running, a pause at tick 0 is stored as -1,
  // and a negative value resumes from current_time.
  if (paused > 0) {
    time_base = saturate_i32(i64(paused) - w);
    paused = 0;
  } else if (paused < 0) {
    time_base = saturate_i32(i64(current_time) - w);
    paused = 0;
  }
}

i32 Scene3D::Stop(i32 milliseconds) {
  if (paused) return paused;
  const World3D& w = world();
  stop_delay = i32(i64(w.tpf) * w.fps * milliseconds / 1000);
  paused = current_time ? current_time : -1;
  return current_time;
}

void Scene3D::Rewind() {
  current_time = range_start;
  stop_delay = 0;
  paused = range_start ? range_start : -1;
  current_segment = kNoSegment;
  queue_count = 0;
  end_callback = 0;
}

SceneSegment* Scene3D::FindSegment(i32 segment_id) const {
  for (i32 i = 0; i < segments.Count(); ++i) {
    SceneSegment* s = segments.Get<SceneSegment>(i);
    if (s->id == segment_id) return s;
  }
  return nullptr;
}

bool Scene3D::SelectSegment(i32 segment_id) {
  const SceneSegment* s = FindSegment(segment_id);
  if (!s) {
    current_segment = kNoSegment;
    return false;
  }
  current_segment = segment_id;
  range_start = s->start;
  range_end = std::min(s->end, kMaxSceneTime);
  current_time = range_start;
  if (paused) paused = range_start ? range_start : -1;
  loop = s->loop;
  return true;
}

void Scene3D::DefineSegment(i32 segment_id, i32 a, i32 b, bool seg_loop) {
  const i32 tpf = world().tpf;
  a = std::max(a, first_frame);
  b = std::min(b, last_frame);
  const i32 start = i32(std::clamp<i64>(i64(a) * tpf, INT32_MIN, INT32_MAX));
  const i32 end = i32(std::clamp<i64>(i64(b) * tpf, INT32_MIN, INT32_MAX));
  // Redefining a segment leaves range_start and range_end alone until SelectSegment next picks it.
  if (SceneSegment* s = FindSegment(segment_id)) {
    s->start = start;
    s->end = end;
    s->loop = seg_loop;
    return;
  }
  segments.Push(new SceneSegment{segment_id, start, end, seg_loop});
}

void Scene3D::Queue(i32 segment_id, bool at_back) {
  // The queue holds 32 ids; more (play n times with n above 32) are dropped, so the segment plays
  // 32 times.
  if (queue_count >= kSceneQueueSize) return;
  if (at_back) {
    queue[queue_count] = segment_id;
  } else {
    std::copy_backward(queue, queue + queue_count, queue + queue_count + 1);
    queue[0] = segment_id;
  }
  ++queue_count;
}

void Scene3D::PlayQueued(i32 first, i32 last, bool seg_loop, i32 times, u32 fn, u32 arg) {
  Rewind();
  DefineSegment(-1, first, last, seg_loop);
  current_segment = kNoSegment;
  queue_count = 0;
  end_callback = 0;
  // Only what the queue holds is queued: a game asking for 2^31 plays must not hold the lock that long.
  for (i32 i = 0; i < std::min(times, kSceneQueueSize); ++i) Queue(-1, true);
  // Set after Rewind, which clears it. For 3 plays without looping, Play takes one id and Update
  // the other two before the callback runs.
  end_callback = fn;
  end_argument = arg;
  Play();
}

i32 Scene3D::PopQueue() {
  if (queue_count <= 0) return kNoSegment;
  const i32 front = queue[0];
  std::copy(queue + 1, queue + queue_count, queue);
  --queue_count;
  return front;
}

}  // namespace e3d
