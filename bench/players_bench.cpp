// Players and stills: FLIC frames of a 640x480 movie into a 32-bit frame, beside ffmpeg's FLIC
// decoder on the same movie (`ffmpeg -threads 1 -i bench.flc -f null -`, its -benchmark rtime), and
// 640x480 JPEG and PNG stills decoded into 32-bit pixels.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ovx/media/flic.h"
#include "ovx/media/image_glue.h"

namespace {

using namespace ovx::media;

std::vector<u8> load(const std::string& name) {
  std::ifstream in(std::string(PLAYERS_BENCH_DATA) + "/" + name, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Plays the whole movie once; the frames decoded.
int play(const std::vector<u8>& movie, SmallBitmap* out, const std::vector<u32>& palette) {
  PlayerInfo info{};
  flic_info(movie.data(), u32(movie.size()), &info);
  PlayerHandle h = flic_open(movie.data(), u32(movie.size()), &info);
  int frames = 0;
  for (int i = 0; i < info.frame_count; ++i) frames += flic_nextframe(h, out, palette.data()) == 1;
  flic_close(h);
  return frames;
}

double ffmpeg_seconds() {
  const std::string command =
      std::string("ffmpeg -hide_banner -nostats -benchmark -threads 1 -i ") + PLAYERS_BENCH_DATA + "/bench.flc -f null - 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  char line[512];
  double rtime = 0;
  while (std::fgets(line, sizeof line, pipe))
    if (const char* at = std::strstr(line, "rtime=")) rtime = std::atof(at + 6);
  pclose(pipe);
  return rtime;
}

void BM_Flic640x480(benchmark::State& state) {
  const std::vector<u8> movie = load("bench.z5f");
  const std::vector<u32> palette(256, 0xFF336699);
  SmallBitmap* out = smallbmp_create(640, 480, 32, 0);
  int frames = 0;
  for (auto _ : state) frames += play(movie, out, palette);
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  smallbmp_delete(out);
}
BENCHMARK(BM_Flic640x480)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Best of five runs each, and the ratio of the speeds (ours / ffmpeg's, which writes 8-bit frames).
void BM_FlicVersusFfmpeg(benchmark::State& state) {
  const std::vector<u8> movie = load("bench.z5f");
  const std::vector<u32> palette(256, 0xFF336699);
  SmallBitmap* out = smallbmp_create(640, 480, 32, 0);
  for (auto _ : state) {
    double ours = 1e9, theirs = 1e9;
    int frames = 0;
    for (int run = 0; run < 5; ++run) {
      const auto start = std::chrono::steady_clock::now();
      frames = play(movie, out, palette);
      ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (const double f = ffmpeg_seconds(); f > 0) theirs = std::min(theirs, f);
    }
    state.counters["ours_fps"] = frames / ours;
    state.counters["ffmpeg_fps"] = frames / theirs;
    state.counters["speed_ratio"] = theirs / ours;
  }
  smallbmp_delete(out);
}
BENCHMARK(BM_FlicVersusFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(1);

// Argument: the decoder kind (3 PNG, 4 JPEG).
void BM_Still640x480(benchmark::State& state) {
  const int kind = int(state.range(0));
  const std::vector<u8> data = load(kind == kImagePng ? "bench.png" : "bench.jpg");
  std::vector<u8> out(640 * 480 * 4);
  for (auto _ : state) benchmark::DoNotOptimize(image_decode_bgra(kind, data, out.data(), 640 * 4, 640, 480));
  state.counters["images_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Still640x480)->Arg(kImagePng)->Arg(kImageJpeg)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
