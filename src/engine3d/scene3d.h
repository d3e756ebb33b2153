// One loaded scene: its node tree, the screens it was loaded for and is shown on, a camera per
// screen, and a playback clock derived from the world clock, over the whole frame range or over
// queued segments, with an end callback to the game.
#pragma once

#include "base/types.h"
#include "engine3d/containers.h"

namespace e3d {

class Camera;
class Node;

constexpr i32 kNoSegment = -999;
constexpr i32 kSceneQueueSize = 32;
constexpr i32 kMaxSceneTime = 0x3FFFFFFF;
constexpr int kScenePathSize = 260;

struct SceneSegment {
  i32 id;
  i32 start;
  i32 end;
  bool loop;
};

class Scene3D {
 public:
  Scene3D();
  ~Scene3D();
  Scene3D(const Scene3D&) = delete;
  Scene3D& operator=(const Scene3D&) = delete;

  void UpdateRange();
  void SetTime(i32 t);
  void Update(i32 world_time);
  void Play();
  // The paused value when already paused, else the current time (and the scene pauses).
  i32 Stop(i32 milliseconds);
  void Rewind();
  bool SelectSegment(i32 id);
  void DefineSegment(i32 id, i32 first, i32 last, bool loop);
  void Queue(i32 id, bool at_back);
  i32 PopQueue();
  void SetPath(const char* path);
  // Rewinds and plays segment -1 (frames first..last, clamped to the scene's) `times` times from
  // the queue, then calls fn(arg) (play n times, play a range).
  void PlayQueued(i32 first, i32 last, bool loop, i32 times, u32 fn, u32 arg);

  u32 Handle() const { return handle_; }
  bool Paused() const { return paused != 0; }

  i32 screens = 0;
  char path[kScenePathSize] = {};
  float bounds_min[3] = {};
  float bounds_max[3] = {};
  i32 id = 0;
  i32 shown = 1;
  Camera* camera[2] = {nullptr, nullptr};
  Node* root = nullptr;
  float ambient[4] = {};
  i32 paused = 0;
  i32 stop_delay = 0;
  i32 time_base = 0;
  i32 current_time = 0;
  i32 range_start = 0;
  i32 range_end = 0;
  i32 first_frame = 0;
  i32 last_frame = 0;
  bool loop = true;
  i32 current_segment = kNoSegment;
  PtrList segments;
  i32 queue[kSceneQueueSize] = {};
  i32 queue_count = 0;
  u32 end_callback = 0;  // function word
  u32 end_argument = 0;

 private:
  SceneSegment* FindSegment(i32 id) const;
  i32 WorldTime() const;
  u32 handle_ = 0;
};

Scene3D* scene_from_handle(u32 handle);

}  // namespace e3d
