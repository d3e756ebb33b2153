// The device rows (gos_open, gos_read, gos_write, gos_putc, gos_getc, gos_control, gos_close) on
// the platform's own devices, with device numbers, codes and pointers as a game may pass them:
// static RAM with its block records, the options EEPROM, the clock, comms and power-fail. Each call
// answers or takes the fault path; no access leaves static RAM or guest memory.
#include <cstring>

#include "bridge_fuzz.h"
#include "fuzz_input.h"
#include "machine_fuzz.h"

namespace {

constexpr int kRows[] = {89, 90, 91, 92, 93, 94, 95};  // gos_open .. gos_close
constexpr int kDevices[] = {gos::DEV_SRAM, gos::DEV_EEPROM, gos::DEV_RTC, gos::DEV_COMMS, gos::DEV_POWER};
constexpr u32 kRegionSize = FuzzBridge::kRegionSize;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  FuzzMachine machine;
  machine.start();
  FuzzBridge bridge;
  u8* region = bridge.region();
  const u32 base = bridge.base();
  emu::Sh4Context* ctx = bridge.ctx();
  struct Call {
    u32 pc, r4, r5, r6, r7;
  } calls[4];
  for (Call& c : calls) {
    c.pc = FuzzBridge::row_address(kRows[in.byte() % std::size(kRows)]);
    u8 device = in.byte();
    c.r4 = device < 0xF0 ? u32(kDevices[device % std::size(kDevices)]) : device;
    c.r5 = guest_word(in, base, kRegionSize);
    c.r6 = guest_word(in, base, kRegionSize);
    c.r7 = guest_word(in, base, kRegionSize);
  }
  std::basic_string_view<uint8_t> text = in.rest();
  std::memcpy(region, text.data(), std::min<size_t>(text.size(), kRegionSize));
  // The region opens with two static-RAM block records (first word, words, count); a words field
  // smaller than the region is an offset into it, as the input cannot know where the region lies.
  for (u32 field : {4u, 16u}) {
    u32 words;
    std::memcpy(&words, region + field, 4);
    if (words < kRegionSize) words += base;
    std::memcpy(region + field, &words, 4);
  }
  ctx->r[15] = base + kRegionSize * 3;
  for (const Call& c : calls) {
    ctx->r[4] = c.r4, ctx->r[5] = c.r5, ctx->r[6] = c.r6, ctx->r[7] = c.r7;
    bridge.call(c.pc);
  }
  return 0;
}
