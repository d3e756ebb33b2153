// Instructions per second of the interpreter on compiled workloads, and its time against qemu-sh4
// running the same program (ratio > 1: the interpreter is slower). Both are CPU times, so a busy
// machine disturbs them less than wall time would; qemu's includes its start-up.
#include <benchmark/benchmark.h>

#include <time.h>

#include <string>

#include "emu/sh4.h"
#include "sh4_program_runner.h"

namespace {

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Workload {
  const char* bin;
  const char* elf;
  const char* syms;
  const char* entry;
};

void run_workload(benchmark::State& state, const Workload& w, bool predecode) {
  if (std::string(w.bin).empty()) {
    state.SkipWithError("the SH-4 cross compiler was not found; workload not built");
    return;
  }
  sh4test::Program program;
  std::string error;
  if (!sh4test::load_program(w.bin, w.syms, &program, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<sh4test::CaseOutput> expected;
  double qemu_seconds = 0;
  bool have_qemu = !std::string(QEMU_SH4_PATH).empty() && sh4test::run_qemu(QEMU_SH4_PATH, w.elf, &expected, &error, &qemu_seconds) &&
                   expected.size() == 1;
  u32 arg = have_qemu ? expected[0].arg : 0;
  if (!have_qemu) {
    state.SkipWithError(("qemu-sh4 run failed: " + error).c_str());
    return;
  }
  // The timed runs do not count; one counting run says how many instructions a run is.
  sh4test::CaseRun counted = sh4test::run_case(program, w.entry, arg, true);
  if (counted.faulted || counted.words != expected[0].words) {
    state.SkipWithError("the interpreter's result differs from qemu-sh4's");
    return;
  }
  emu::sh4_set_predecode(predecode);
  double seconds = 0;
  for (auto _ : state) {
    double start = thread_cpu_seconds();
    sh4test::CaseRun run = sh4test::run_case(program, w.entry, arg);
    seconds += thread_cpu_seconds() - start;
    if (run.faulted || run.words != expected[0].words) {
      state.SkipWithError("the interpreter's result differs from qemu-sh4's");
      return;
    }
  }
  double instructions = double(counted.instructions) * double(state.iterations());
  state.counters["MIPS"] = benchmark::Counter(instructions / 1e6 / seconds);
  state.counters["qemu_s"] = qemu_seconds;
  state.counters["interp_s"] = seconds / double(state.iterations());
  state.counters["ratio_vs_qemu"] = seconds / double(state.iterations()) / qemu_seconds;
  emu::sh4_set_predecode(true);
}

// ROM code pre-decoded (what games run) and through the plain decoder (what RAM code runs).
void BM_Sh4Integer(benchmark::State& state) {
  run_workload(state, {SH4_BENCH_INT_BIN, SH4_BENCH_INT_ELF, SH4_BENCH_INT_SYMS, "b_integer"}, true);
}
void BM_Sh4Float(benchmark::State& state) {
  run_workload(state, {SH4_BENCH_FP_BIN, SH4_BENCH_FP_ELF, SH4_BENCH_FP_SYMS, "b_float"}, true);
}
void BM_Sh4IntegerPlain(benchmark::State& state) {
  run_workload(state, {SH4_BENCH_INT_BIN, SH4_BENCH_INT_ELF, SH4_BENCH_INT_SYMS, "b_integer"}, false);
}
void BM_Sh4FloatPlain(benchmark::State& state) {
  run_workload(state, {SH4_BENCH_FP_BIN, SH4_BENCH_FP_ELF, SH4_BENCH_FP_SYMS, "b_float"}, false);
}

BENCHMARK(BM_Sh4Integer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sh4IntegerPlain)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sh4Float)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sh4FloatPlain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
