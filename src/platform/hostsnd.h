// Host sound output: one mono 16-bit stream at 21480 samples per second, fed by the task "sound"
// from the mixer's pull callback. SDL's audio subsystem plays it (its dummy driver where the
// machine has no sound card, which still consumes samples at the real rate).
#pragma once

#include "base/run_record.h"
#include "base/types.h"

namespace platform {

constexpr int kHostSoundRate = 21480;
constexpr int kHostSoundChunk = 716;  // samples per pull: 1/30 second
constexpr int kHostSoundSilentLimit = 2;

enum HostSoundKind : int { kSoundNone = 0, kSoundStream = 1 };

// The samples come from the mixer's pull callback, HostPort::sound_fill (platform/host_port.h).

int hostsnd_get_os_kind();
bool hostsnd_open(void* window);
int hostsnd_output_kind();
// The mixer's samples as they come, without the output's volume (what a recording keeps): count
// 32-bit samples from the pull callback, silence when no mixer has installed one.
void hostsnd_fill_raw(i32* buffer, int count);
// One pull of kHostSoundChunk samples into `out` (16-bit, clamped); used by the task and by tests.
void hostsnd_pull(i16* out, int count);
int hostsnd_refill(int event_index);
int hostsnd_pause(int flag);
int hostsnd_paused();
int hostsnd_set_volume(int volume);
int hostsnd_mute(int flag);
// The volume as hundredths of a decibel (0 full, -10000 silent).
int hostsnd_attenuation();
// The body of the task "sound"; returns only when the task is killed (by unwinding).
void sound();
// Samples handed to the output since start (for tests and the performance view).
u64 hostsnd_samples_played();

// The output of one run: its renewal closes the device the run's task "sound" opened (after the
// task has ended) and brings back the state of a new one (playing, full volume, nothing played).
base::RunRecord hostsnd_run_record();

}  // namespace platform
