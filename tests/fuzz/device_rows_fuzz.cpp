// The device rows (gos_open, gos_read, gos_write, gos_putc, gos_getc, gos_control, gos_close) on
// the platform's own devices, with device numbers, codes and pointers as a game may pass them:
// static RAM with its block records, the options EEPROM, the clock, comms and power-fail. Each call
// answers or takes the fault path; no access leaves static RAM or guest memory.
#include <cstring>
#include <string_view>

#include "base/guest_memory.h"
#include "base/log.h"
#include "emu/bridge.h"
#include "emu/memory_map.h"
#include "emu/sh4.h"
#include "emu/warn_log.h"
#include "fuzz_input.h"
#include "machine_fuzz.h"

namespace {

constexpr int kRows[] = {89, 90, 91, 92, 93, 94, 95};  // gos_open .. gos_close
constexpr int kDevices[] = {gos::DEV_SRAM, gos::DEV_EEPROM, gos::DEV_RTC, gos::DEV_COMMS, gos::DEV_POWER};
constexpr u32 kRegionSize = 4096;
constexpr u32 kReturnAddress = emu::ROM_IMAGE_BASE + 0x800;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  FuzzMachine machine;
  machine.start();
  emu::reserve_emulated_memory();
  emu::set_rom_size(0x1000);
  emu::bridge_install();
  emu::warn_log_set_path("/dev/null");
  base::set_log_sink([](std::string_view) {});

  // The region: block records and buffers, from the input's tail; the larger block behind it
  // takes what a call writes past it.
  auto* region = static_cast<u8*>(guest::heap_calloc(kRegionSize * 4));
  const u32 base = guest::to_guest(region);
  emu::Sh4Context* ctx = emu::sh4_create_context_at(kReturnAddress, "fuzz");
  struct Call {
    u32 pc, r4, r5, r6, r7;
  } calls[4];
  for (Call& c : calls) {
    c.pc = emu::SYSCALL_STUB_BASE + emu::kSyscallRowSize * u32(kRows[in.byte() % std::size(kRows)]);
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
    ctx->pc = c.pc;
    ctx->pr = kReturnAddress;
    ctx->r[4] = c.r4, ctx->r[5] = c.r5, ctx->r[6] = c.r6, ctx->r[7] = c.r7;
    emu::jsr_guard(ctx);
    if (ctx->pc != kReturnAddress) __builtin_trap();
  }
  emu::sh4_free_context(ctx);
  guest::heap_free(region);
  base::set_log_sink({});
  emu::free_emulated_memory();
  return 0;
}
