// Cost of the word formatter against the host runtime on the same line, and of the CRC-16 step.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/guest_memory.h"
#include "platform/sys_util.h"
#include "platform/word_format.h"

namespace {

// Argument list shared by the two formatter benchmarks: one 32-bit word per integer or string, two
// for the double.
struct Line {
  u32 words[6];
  Line() {
    // The string lives on the guest heap so that to_guest can express its address as one argument
    // word.
    char* name = static_cast<char*>(guest::heap_alloc(16));
    std::strcpy(name, "ge_start");
    double value = 97.25;
    u64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    // The double goes low word first: 97.25 is 0x4058500000000000, giving 0, then 0x40585000.
    u32 init[6] = {guest::to_guest(name), 1234, 0xdeadbeef, static_cast<u32>(bits), static_cast<u32>(bits >> 32), 0};
    std::memcpy(words, init, sizeof words);
  }
};

void BM_WordFormatStandard(benchmark::State& state) {
  Line line;
  char out[128];
  for (auto _ : state) {
    // Four conversions take five words, since %.2f consumes two; the sixth word is not counted.
    size_t n = platform::format_to_buffer(platform::FormatDialect::kStandard, out, sizeof out,
                                          "%s: meter %5d id %08x at %.2f%%", line.words, 5);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_WordFormatStandard);

void BM_HostSnprintf(benchmark::State& state) {
  char out[128];
  for (auto _ : state) {
    int n = std::snprintf(out, sizeof out, "%s: meter %5d id %08x at %.2f%%", "ge_start", 1234, 0xdeadbeefu, 97.25);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_HostSnprintf);

void BM_SysVformat(benchmark::State& state) {
  Line line;
  for (auto _ : state) {
    size_t count = 0;
    // Stops before the double, so three words suffice. The captureless lambda reaches the counter
    // only through the context pointer, and stores no text.
    platform::sys_vformat("%s: meter %5d id %08x", line.words, 3,
                          [](void* context, int) { ++*static_cast<size_t*>(context); }, &count);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_SysVformat);

void BM_Crc16(benchmark::State& state) {
  std::vector<u8> data(static_cast<size_t>(state.range(0)), 0x5a);
  // Starting from 0 each time keeps every iteration's work identical.
  for (auto _ : state) benchmark::DoNotOptimize(platform::sys_crc16_block(data.data(), data.size(), 0));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(512);

}  // namespace

BENCHMARK_MAIN();
