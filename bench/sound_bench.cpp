// Sound speed: the SoundFont synthesiser rendering 60 s of a 16-voice MIDI passage with a full
// General MIDI bank, beside fluidsynth's fast render of the same file and bank in the same run;
// and the sample mixer's cost per second of output with all 16 voices playing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ovx/audio/sequencer.h"
#include "ovx/audio/sound.h"
#include "ovx/test_seams.h"
#include "platform/gos_private.h"

namespace {

using namespace ovx::audio;

std::vector<u8> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

constexpr int kPull = 716;
constexpr double kSeconds = 60.0;

void BM_SynthMidi60s(benchmark::State& state) {
  const auto bank = read_file(SOUND_BENCH_SF2);
  const auto midi = read_file(SOUND_BENCH_MID);
  if (bank.empty() || midi.empty()) {
    state.SkipWithError("no General MIDI SoundFont or passage");
    return;
  }
  std::vector<i32> out(kPull);
  long renders = 0;
  for (auto _ : state) {
    sound_context_create(Backend::kSequencer);
    sequencer_load_soundfont({bank.data(), bank.size()}, nullptr);
    SoundRequest r;
    sound_play({midi.data(), midi.size()}, r);
    for (int done = 0; done < kSeconds * kSynthRate; done += kPull) renders += sound_fill(out.data(), kPull, 2);
    benchmark::DoNotOptimize(out.data());
  }
  sound_shutdown();
  gos::semaphores_run_record().renew();
  state.counters["voice_renders_per_pull"] =
      static_cast<double>(renders) / (state.iterations() * (kSeconds * kSynthRate / kPull));
}
BENCHMARK(BM_SynthMidi60s)->Unit(benchmark::kMillisecond)->Iterations(3);

// fluidsynth's file renderer on the same passage and bank, as fast as it goes (no reverb or
// chorus, at the synthesiser's rate); its bank loading is included, as ours is above.
void BM_FluidsynthFastRender60s(benchmark::State& state) {
  const std::string command = std::string("fluidsynth -ni -R 0 -C 0 -r ") + std::to_string(kSynthRate) +
                              " -F /dev/null -T raw " + SOUND_BENCH_SF2 + " " + SOUND_BENCH_MID + " >/dev/null 2>&1";
  if (std::system("command -v fluidsynth >/dev/null 2>&1") != 0) {
    state.SkipWithError("fluidsynth is not installed");
    return;
  }
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("fluidsynth failed");
  }
}
BENCHMARK(BM_FluidsynthFastRender60s)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// 16 one-channel sounds, each a long sample at its own pitch.
std::vector<u8> mixer_image() {
  std::vector<u8> img;
  auto put = [&](u32 v) {
    for (int i = 0; i < 4; ++i) img.push_back(static_cast<u8>(v >> (8 * i)));
  };
  const u32 samples = 200000;
  put(0);
  const u32 sample_at = 4 + 16 * 24;
  for (u32 s = 0; s < 16; ++s) {
    put(1), put(12);  // block: one channel, list after the head
    put((s + 4) << 25 | 0x1FFFFFF), put(100u << 25 | sample_at);
    put(0), put(0);
  }
  put(2 * samples);
  for (u32 i = 0; i < samples; ++i) img.push_back(static_cast<u8>(i * 7)), img.push_back(static_cast<u8>(i >> 3));
  return img;
}

std::vector<u8> g_mixer_image;
bool whole_image(const void*, SoundBytes* image) {
  *image = {g_mixer_image.data(), g_mixer_image.size()};
  return true;
}

void BM_Mixer16Voices(benchmark::State& state) {
  g_mixer_image = mixer_image();
  SoundResources r;
  r.media_image = &whole_image;
  ovx::test_seams().sound_resources = r;
  sound_context_create(Backend::kMixer);
  for (u32 s = 0; s < 16; ++s) {
    SoundRequest q;
    q.repeat = -1;
    sound_play({g_mixer_image.data() + 4 + 24 * s, 24}, q);
  }
  std::vector<i32> out(kPull);
  for (auto _ : state) {
    sound_fill(out.data(), kPull, 2);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPull);
  // Host time per second of output, as a counter in microseconds.
  state.counters["us_per_output_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kPull) / 21480.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["us_per_output_second"] = state.counters["us_per_output_second"];
  sound_shutdown();
  ovx::test_seams().sound_resources.reset();
  gos::semaphores_run_record().renew();
}
BENCHMARK(BM_Mixer16Voices);

}  // namespace

BENCHMARK_MAIN();
