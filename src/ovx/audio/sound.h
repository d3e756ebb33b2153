// OVX sound: one small interface over two back ends. The sample mixer plays the sample-list
// sounds of 'Snd}' resources on 16 voices; the sequencer plays standard MIDI files through the
// SoundFont synthesiser and mono WAV files (16-bit PCM, IMA ADPCM). `_initsound` picks one
// and starts the task "sound"; the host sound output pulls `sound_fill` (the machine's host port),
// silence while no back end is chosen. Every entry point and the fill function run under the one sound mutex; end callbacks
// run after it has been let go, so a callback may start the next sound.
#pragma once

#include <cstddef>

#include "base/run_record.h"
#include "base/types.h"
#include "emu/native_entry.h"

namespace ovx::audio {

// A sound's bytes as the resource loader hands them over (a pointer into a loaded file image and
// the entry's size). Everything is checked against these bounds.
struct SoundBytes {
  const u8* data = nullptr;
  size_t size = 0;
};

// Built by the scene system for every sound it starts.
struct SoundRequest {
  i32 repeat = 0;  // plays again this many times after the first; -1 practically endless
  u32 flags = 0;   // bit 0: exclusive
  i32 priority = 0;
  float gain = 1.0f;
  emu::GameCallbackThunk end = nullptr;  // called as end(user, 0, 0, 0) once the sound has ended
  u32 user = 0;
};
constexpr u32 kSoundExclusive = 1;

using SoundHandle = i32;
constexpr SoundHandle kSoundRefused = -1;
// Results of stop, pause and resume when no sound has the handle.
constexpr int kNoSuchSound = -2;
constexpr int kNotPlaying = -3;
constexpr int kNotPaused = -4;
constexpr u32 kResumeRewind = 0x10;

enum class Backend { kMixer, kSequencer };

// What the sound module asks of the resource loader: the one seam between sounds and resource
// objects (the scene system's, or a test's stand-in). Unset entries mean "nothing there".
struct SoundResources {
  // True when the loaded resources hold sequencer sounds (MIDI, WAV): the sequencer is chosen.
  bool (*has_sequencer_sounds)() = nullptr;
  // The bytes of the 'Snd}' resource of that name (the system SoundFont).
  bool (*find_sound)(const char* name, SoundBytes* out) = nullptr;
  // The loaded file image holding `address` (sample-list offsets count from its start).
  bool (*media_image)(const void* address, SoundBytes* image) = nullptr;
};

constexpr const char* kSystemSoundFont = "SND_SYS_ZV5SOUNDFONT2";

// Makes a fresh sound context for the back end the resources call for and starts the task
// "sound" (once per machine).
void _initsound();
// The same without the task, for a chosen back end (the machine's start and tests).
void sound_context_create(Backend backend);
// Ends the module: silence from the pull, every record reset (the task is the machine's).
void sound_shutdown();
// The module's record of one run: the sound mutex (a semaphore of that run's kernel), the task
// "sound", the back end with its voices and the end callbacks still due. The machine's stop renews
// it once every task has ended, so a next run makes its own mutex and task rather than waiting on
// a semaphore number the new kernel has given to something else.
base::RunRecord sound_run_record();
Backend sound_backend();

SoundHandle sound_play(SoundBytes sound, const SoundRequest& request);
int sound_stop(SoundHandle handle, int notify);
int sound_pause(SoundHandle handle);
int sound_resume(SoundHandle handle, u32 flag);
// The installed back end's fill: `count` signed 32-bit samples (host sound output, AVI capture).
int sound_fill(i32* buffer, int count, int silent_limit);

}  // namespace ovx::audio
