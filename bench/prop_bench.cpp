// The per-frame costs of properties and timers: a numeric read of a property (the registry's
// lookup of the record) with 1000 records, a search by name, and one timed section.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "ovx/kernel/perf.h"
#include "ovx/kernel/prop.h"

namespace {

void fill_registry() {
  ovx::prop_shutdown();
  char name[32];
  for (int n = 0; n < ovx::kMaxProps; ++n) {
    std::snprintf(name, sizeof name, "Bench.Prop%d", n);
    ovx::PropCreate(name, ovx::PROP_INT, 0, 1);
  }
}

void PropGetIntOfOneInAThousand(benchmark::State& state) {
  fill_registry();
  ovx::Prop* p = ovx::PropFind("Bench.Prop500");
  for (auto _ : state) benchmark::DoNotOptimize(ovx::PropGetInt(p, 0));
  ovx::prop_shutdown();
}
BENCHMARK(PropGetIntOfOneInAThousand);

void PropFindTheLastOfAThousand(benchmark::State& state) {
  fill_registry();
  for (auto _ : state) benchmark::DoNotOptimize(ovx::PropFind("Bench.Prop999"));
  ovx::prop_shutdown();
}
BENCHMARK(PropFindTheLastOfAThousand);

void TimedSection(benchmark::State& state) {
  ovx::perf_shutdown();
  int n = ovx::PerfCreateTimer("Bench", 1000, ovx::PERF_TIME);
  for (auto _ : state) {
    ovx::PerfStartTimer(n);
    ovx::PerfStopTimer(n);
  }
  ovx::perf_shutdown();
}
BENCHMARK(TimedSection);

}  // namespace

BENCHMARK_MAIN();
