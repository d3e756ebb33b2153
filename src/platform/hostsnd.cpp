#include "platform/hostsnd.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "platform/gos.h"
#include "platform/host_port.h"

namespace platform {
namespace {

struct State {
  std::atomic<int> kind{kSoundNone};
  std::atomic<int> paused{0};
  std::atomic<int> attenuation{0};  // hundredths of a decibel
  std::atomic<float> gain{1.0f};
  std::atomic<u64> played{0};
  SDL_AudioDeviceID device = 0;
  // Work buffers are static: nothing is allocated per refill.
  i32 work[kHostSoundChunk];
  i16 out[kHostSoundChunk];
};
State g_state;

constexpr u32 kQueueTargetBytes = 2 * kHostSoundChunk * sizeof(i16);  // two pulls ahead, as two half-buffers

i16 clamp16(float v) {
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<i16>(v);
}

}  // namespace

int hostsnd_get_os_kind() { return kSoundStream; }

namespace {

SDL_AudioDeviceID open_device() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
  SDL_AudioSpec want{};
  want.freq = kHostSoundRate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 512;
  SDL_AudioSpec have{};
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return device;
}

void close_device() {
  if (g_state.device == 0) return;
  SDL_CloseAudioDevice(g_state.device);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  g_state.device = 0;
}

}  // namespace

bool hostsnd_open(void*) {
  g_state.kind = kSoundNone;
  close_device();  // one output at a time: a device left open would refuse the next open
  if (hostsnd_get_os_kind() != kSoundStream) return false;
  g_state.device = open_device();
  if (g_state.device == 0) {
    // No sound card: SDL's dummy driver still consumes samples at the real rate, so the mixer's
    // voices end on time.
    base::debug_printf("sound: no audio device (%s), playing into the dummy driver\n", SDL_GetError());
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
    g_state.device = open_device();
  }
  if (g_state.device == 0) {
    base::debug_printf("sound: no audio output (%s)\n", SDL_GetError());
    return false;
  }
  SDL_PauseAudioDevice(g_state.device, g_state.paused ? 1 : 0);
  g_state.kind = kSoundStream;
  return true;
}

int hostsnd_output_kind() { return g_state.kind; }

void hostsnd_fill_raw(i32* buffer, int count) {
  std::fill(buffer, buffer + count, 0);
  if (auto fill = host_port().sound_fill) fill(buffer, count, kHostSoundSilentLimit);
}

void hostsnd_pull(i16* out, int count) {
  count = std::min(count, kHostSoundChunk);
  hostsnd_fill_raw(g_state.work, count);
  float gain = g_state.gain;
  for (int i = 0; i < count; ++i) out[i] = clamp16(static_cast<float>(g_state.work[i]) * gain);
}

int hostsnd_refill(int) {
  if (g_state.kind != kSoundStream) return 1;
  hostsnd_pull(g_state.out, kHostSoundChunk);
  SDL_QueueAudio(g_state.device, g_state.out, sizeof g_state.out);
  g_state.played += kHostSoundChunk;
  return 1;
}

int hostsnd_pause(int flag) {
  flag = flag ? 1 : 0;
  if (g_state.paused == flag) return 1;
  if (g_state.kind == kSoundStream) SDL_PauseAudioDevice(g_state.device, flag);
  g_state.paused = flag;
  return 1;
}

int hostsnd_paused() { return g_state.paused; }

int hostsnd_set_volume(int volume) {
  volume &= 0xFF;
  if (volume > 10) return 0;
  int hundredths = volume * 1000 - 10000;
  g_state.attenuation = hundredths;
  g_state.gain = volume == 0 ? 0.0f : std::pow(10.0f, hundredths / 2000.0f);
  return 0;
}

int hostsnd_mute(int flag) {
  if (flag) hostsnd_set_volume(0);
  return 0;
}

int hostsnd_attenuation() { return g_state.attenuation; }
u64 hostsnd_samples_played() { return g_state.played; }

void sound() {
  hostsnd_open(nullptr);
  using clock = std::chrono::steady_clock;
  const auto chunk_time = std::chrono::microseconds(1000000LL * kHostSoundChunk / kHostSoundRate);
  auto next = clock::now();
  for (;;) {
    if (g_state.kind == kSoundStream) {
      // Keep two pulls queued: the device drains the queue at its own (real) rate.
      while (!g_state.paused && SDL_GetQueuedAudioSize(g_state.device) < kQueueTargetBytes) hostsnd_refill(0);
      gos::gos_sleepms(5);
    } else {
      // No output: keep pulling in real time so the mixer's voices still end when they should.
      next += chunk_time;
      std::this_thread::sleep_until(next);
      if (!g_state.paused) {
        hostsnd_pull(g_state.out, kHostSoundChunk);
        g_state.played += kHostSoundChunk;
      }
      gos::gos_sleepms(0);
    }
  }
}

base::RunRecord hostsnd_run_record() {
  return {"platform: host sound",
          [] {
            close_device();
            base::renew(g_state);
          },
          [] { return base::is_new(g_state); }};
}

}  // namespace platform
