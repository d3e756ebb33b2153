// The guest heap's allocation and free: one size over and over (a block straight back from its
// free list), a working set of mixed sizes freed in another order, and threads at once.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/guest_memory.h"

namespace {

void BM_GuestHeapSameSize(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = guest::heap_alloc(size);
    benchmark::DoNotOptimize(p);
    guest::heap_free(p);
  }
}
BENCHMARK(BM_GuestHeapSameSize)->Arg(32)->Arg(4096)->ThreadRange(1, 4);

// 256 live blocks of 16 bytes to 64 KiB, each freed and taken again in a scattered order.
void BM_GuestHeapMixedWorkingSet(benchmark::State& state) {
  constexpr int kBlocks = 256;
  std::vector<void*> live(kBlocks);
  auto size_of = [](u32 i) { return size_t(16) << (i * 7919 % 13); };
  for (int i = 0; i < kBlocks; ++i) live[i] = guest::heap_alloc(size_of(u32(i)));
  u32 at = 0;
  for (auto _ : state) {
    at = (at * 1103515245u + 12345u) % kBlocks;
    guest::heap_free(live[at]);
    live[at] = guest::heap_alloc(size_of(at));
    benchmark::DoNotOptimize(live[at]);
  }
  for (void* p : live) guest::heap_free(p);
}
BENCHMARK(BM_GuestHeapMixedWorkingSet);

}  // namespace

BENCHMARK_MAIN();
