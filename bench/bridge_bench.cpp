// Cost of the bridge's paths: a system call through the jsr guard, a math-table call through a
// native entry, and a native-to-game call of a game function that returns at once.
#include <benchmark/benchmark.h>

#include <cstring>

#include "base/guest_memory.h"
#include "emu/bridge.h"
#include "emu/math_table.h"
#include "emu/memory_map.h"
#include "emu/sh4.h"

namespace {

constexpr u32 kStrlenRow = 9;
constexpr u32 kExpEntry = 16;

struct Setup {
  Setup() {
    emu::reserve_emulated_memory();
    // mov #5,r0 ; rts ; nop  (rts with its delay slot) at the image's first word.
    const u16 code[] = {0x000B, 0xE005, 0x0009};
    std::memcpy(emu::rom_image_pointer(), code, sizeof code);
    emu::set_rom_size(0x1000);
    emu::bridge_install();
    text = static_cast<char*>(guest::heap_calloc(16));
    std::strcpy(text, "fifteen chars..");
    ctx = emu::sh4_create_context_at(emu::ROM_IMAGE_BASE, "bench");
    ctx->pr = emu::ROM_IMAGE_BASE + 0x100;
  }
  char* text;
  emu::Sh4Context* ctx;
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_SyscallStrlen(benchmark::State& state) {
  emu::Sh4Context* ctx = setup().ctx;
  for (auto _ : state) {
    ctx->r[4] = guest::to_guest(setup().text);
    ctx->pc = emu::SYSCALL_STUB_BASE + emu::kSyscallRowSize * kStrlenRow;
    emu::jsr_guard(ctx);
    benchmark::DoNotOptimize(ctx->r[0]);
  }
}
BENCHMARK(BM_SyscallStrlen);

void BM_MathTableExp(benchmark::State& state) {
  emu::Sh4Context* ctx = setup().ctx;
  u32 entry = emu::math_entry(kExpEntry);
  for (auto _ : state) {
    emu::set_fr_float(ctx, 4, 1.5f);
    ctx->pc = entry;
    emu::jsr_guard(ctx);
    benchmark::DoNotOptimize(ctx->fr[0]);
  }
}
BENCHMARK(BM_MathTableExp);

void BM_CallGameFunction(benchmark::State& state) {
  setup();
  for (auto _ : state) benchmark::DoNotOptimize(emu::call_game_function("bench", emu::ROM_IMAGE_BASE, nullptr, 0));
}
BENCHMARK(BM_CallGameFunction);

}  // namespace

BENCHMARK_MAIN();
