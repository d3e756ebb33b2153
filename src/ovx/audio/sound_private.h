// What the sound module's parts share: the sound mutex, end callbacks deferred past it, the
// resource seam and the two back ends' entry points.
#pragma once

#include "base/saturate.h"
#include "ovx/audio/sound.h"

namespace ovx::audio {

// Holds the sound mutex for a scope. End callbacks recorded meanwhile run after it has been let
// go, in the order they were recorded, so that a callback may call back into the sound interface.
class SoundLock {
 public:
  SoundLock();
  // Runs the game's end callbacks after the release; a killed task unwinds out of them.
  ~SoundLock() noexcept(false);
  SoundLock(const SoundLock&) = delete;
  SoundLock& operator=(const SoundLock&) = delete;

 private:
  int held_ = -1;  // the semaphore taken; -1 when nested or when there is none
};
// Records an end callback (the caller holds the sound mutex); a null callback is skipped.
void defer_end_callback(emu::GameCallbackThunk callback, u32 user);

// What sounds ask of the loaded resources: a test's stand-in, else the scene system's while it runs.
SoundResources sound_resources();
// The file image holding a mixer sound's block: the resource loader's answer, else the block.
SoundBytes sound_image_of(SoundBytes block);

inline i32 saturating_add(i32 a, i32 b) {
  i32 r;
  if (__builtin_add_overflow(a, b, &r)) return a < 0 ? INT32_MIN : INT32_MAX;
  return r;
}

// ---- The sample mixer ----
void mixer_reset();
void mixer_clear();
SoundHandle mixer_play(SoundBytes sound, const SoundRequest& request);
int mixer_stop(SoundHandle handle, int notify);
int mixer_pause(SoundHandle handle);
int mixer_resume(SoundHandle handle, u32 flag);
int mixer_fill(i32* buffer, int count, int silent_limit);

// ---- The sequencer ----
void a_sd_reset();
void a_sd_clear();
SoundHandle a_sd_play(SoundBytes sound, const SoundRequest& request);
int a_sd_stop(SoundHandle handle, int notify);
int a_sd_pause(SoundHandle handle);
int a_sd_resume(SoundHandle handle, u32 flag);
int a_sd_fill(i32* buffer, int count, int silent_limit);

}  // namespace ovx::audio
