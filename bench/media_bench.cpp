// MPEG-1 decoding speed: our decoder on 640x480 streams with B pictures, beside ffmpeg decoding the
// same streams on one thread (`ffmpeg -threads 1 -i stream.mpg -f null -`) in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ovx/media/mpeg1_decoder.h"

namespace {

const char* const kStreams[] = {MEDIA_BENCH_STREAM, MEDIA_BENCH_DENSE};

const std::vector<u8>& stream(int which) {
  static std::vector<u8> data[2];
  if (data[which].empty()) {
    std::ifstream in(kStreams[which], std::ios::binary);
    data[which].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return data[which];
}

// Pictures in the whole stream, decoded by our decoder.
int decode_stream(int which) {
  auto d = ovx::media::mpeg_decoder_create(stream(which));
  ovx::media::MpegPicture p;
  int pictures = 0;
  while (ovx::media::mpeg_decode_picture(*d, p) == ovx::media::MpegResult::kPicture) ++pictures;
  return pictures;
}

// ffmpeg's own account of its decoding time (-benchmark's rtime), which leaves out process start-up.
double ffmpeg_seconds(int which) {
  const std::string command = std::string("ffmpeg -hide_banner -nostats -benchmark -threads 1 -i ") +
                              kStreams[which] + " -f null - 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  char line[512];
  double rtime = 0;
  while (std::fgets(line, sizeof line, pipe)) {
    const char* at = std::strstr(line, "rtime=");
    if (at) rtime = std::atof(at + 6);
  }
  pclose(pipe);
  return rtime;
}

// Argument 0: the 4 Mbit/s stream; 1: the dense one.
void BM_Mpeg1Decode640x480(benchmark::State& state) {
  int pictures = 0;
  for (auto _ : state) pictures += decode_stream(int(state.range(0)));
  state.counters["fps"] = benchmark::Counter(pictures, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mpeg1Decode640x480)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Both decoders, best of five runs each, and the ratio of their speeds (ours / ffmpeg's).
void BM_Mpeg1VersusFfmpeg(benchmark::State& state) {
  const int which = int(state.range(0));
  for (auto _ : state) {
    double ours = 1e9, theirs = 1e9;
    int pictures = 0;
    for (int run = 0; run < 5; ++run) {
      const auto start = std::chrono::steady_clock::now();
      pictures = decode_stream(which);
      ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      const double f = ffmpeg_seconds(which);
      if (f > 0) theirs = std::min(theirs, f);
    }
    state.counters["pictures"] = pictures;
    state.counters["ours_fps"] = pictures / ours;
    state.counters["ffmpeg_fps"] = pictures / theirs;
    state.counters["speed_ratio"] = theirs / ours;
  }
}
BENCHMARK(BM_Mpeg1VersusFfmpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
