// Sequences of system-call rows and device controls as a hostile game makes them, on a machine whose
// devices run their real drivers with machine control's tables in place: any row of the bridge's own
// that answers without waiting for another task, every control of every device with any code, and
// the gos row on the platform functions it reaches, with small integers, any words and pointers into
// guest memory holding the input's bytes (tables, strings, records), the ROM image and the RAM
// window. Each input ends as the machine does, with the power-down and the stop: every handler table
// in place is still one the host installed, the power-fail handler that runs is the native one
// installed here, and the host never crashes, hangs or leaks.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge_fuzz.h"
#include "fuzz_input.h"
#include "machine_fuzz.h"
#include "syscall_machine.h"

namespace {

// Rows that come back by themselves whatever the game passes: no wait on a semaphore or port, no
// sleep of the game's length, no task the game's words would start, suspend or kill.
constexpr int kRows[] = {
    6,   9,   10,  11,  12,  13,  14,  15,  21,  26,  29,  30,  42,  53,  55,  56,  63,  65,  66,  70,
    71,  73,  77,  79,  80,  82,  83,  84,  88,  89,  90,  91,  92,  93,  94,  95,  100, 119, 120, 121,
    122, 126, 194, 214, 215, 248, 250, 257, 266,
};
constexpr int kDeviceRowFirst = 88, kDeviceRowLast = 95;  // gos_init .. gos_close
constexpr int kGosRow = 100;
constexpr int kCalls = 8;
constexpr u32 kRegionSize = FuzzBridge::kRegionSize;

// A machine that does not reach what the harness names finds nothing there: it stops at once.
void check_set_up(const std::string& missing) {
  if (missing.empty()) return;
  std::fprintf(stderr, "syscall sequences: the machine is not set up: %s\n", missing.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  FuzzMachine machine;
  check_set_up(syscall_machine::start(machine));
  FuzzBridge bridge;
  u32 targets[std::size(syscall_machine::kGosTargets)];
  check_set_up(syscall_machine::find_gos_targets(targets));
  u8* region = bridge.region();
  const u32 base = bridge.base();
  emu::Sh4Context* ctx = bridge.ctx();
  struct Call {
    int row;
    u8 device;
    u32 r4, r5, r6, r7;
  } calls[kCalls];
  for (Call& c : calls) {
    c.row = kRows[in.byte() % std::size(kRows)];
    c.device = in.byte();
    c.r4 = guest_word(in, base, kRegionSize);
    if (c.row >= kDeviceRowFirst && c.row <= kDeviceRowLast) {
      constexpr auto& devices = syscall_machine::kDevices;
      c.r4 = c.device < 0xF0 ? u32(devices[c.device % std::size(devices)]) : c.device;
    }
    c.r5 = guest_word(in, base, kRegionSize);
    c.r6 = guest_word(in, base, kRegionSize);
    c.r7 = guest_word(in, base, kRegionSize);
  }
  std::basic_string_view<uint8_t> bytes = in.rest();
  std::memcpy(region, bytes.data(), std::min<size_t>(bytes.size(), kRegionSize));
  // Words the bytes hold that are smaller than the region are offsets into it, so that a record in
  // the region can point at another or at a string there, as the input cannot know where it lies.
  for (u32 at = 0; at + 4 <= kRegionSize; at += 4) {
    u32 w;
    std::memcpy(&w, region + at, 4);
    if (w >= 4 && w < kRegionSize && (w & 3) == 0) w += base;
    std::memcpy(region + at, &w, 4);
  }
  const u32 stack = base + kRegionSize / 2;
  for (const Call& c : calls) {
    ctx->r[4] = c.r4, ctx->r[5] = c.r5, ctx->r[6] = c.r6, ctx->r[7] = c.r7;
    ctx->r[15] = stack;
    // gos takes everything on the stack: a platform function and its words, or (a device byte from
    // 0xF0) whatever the region holds there, a system-call stub or any other word.
    if (c.row == kGosRow && c.device < 0xF0) {
      const u32 words[] = {targets[c.device % std::size(targets)], c.r5, c.r6, c.r7};
      std::memcpy(region + (stack - base), words, sizeof words);
    }
    bridge.call(FuzzBridge::row_address(c.row));
  }
  if (!syscall_machine::native_tables_in_place().empty()) __builtin_trap();
  // The power goes: machine control's handler runs (the native one, whatever the game installed).
  syscall_machine::native_calls = 0;
  if (!platform::pcw_power_down(platform::kPowerDownTimeoutMs) || syscall_machine::native_calls == 0) __builtin_trap();
  return 0;
}
