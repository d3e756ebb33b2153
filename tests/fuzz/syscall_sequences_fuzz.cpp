// Sequences of system-call rows and device controls as a hostile game makes them, on a machine whose
// devices run with machine control's tables in place: any row of the bridge's own that answers
// without waiting for another task, and every control of every device with any code, with small
// integers, any words and pointers into guest memory holding the input's bytes (tables, strings,
// records). Each input ends as the machine does, with the power-down and the stop: the power-fail
// handler that runs is the native one installed here, and the host never crashes, hangs or leaks.
#include <atomic>
#include <cstring>

#include "bridge_fuzz.h"
#include "control/control_private.h"
#include "fuzz_input.h"
#include "machine_fuzz.h"
#include "platform/device_handlers.h"
#include "platform/keys_dsd.h"
#include "platform/mtouch.h"
#include "platform/pcw_drv.h"
#include "platform/printer_sim.h"

namespace {

// Rows that come back by themselves whatever the game passes: no wait on a semaphore or port, no
// sleep of the game's length, no task the game's words would start, suspend or kill.
constexpr int kRows[] = {
    6,   9,   10,  11,  12,  13,  14,  15,  21,  26,  29,  30,  42,  53,  55,  56,  63,  65,  66,  70,
    71,  73,  77,  79,  80,  82,  83,  84,  88,  89,  90,  91,  92,  93,  94,  95,  100, 119, 120, 121,
    122, 126, 194, 214, 215, 248, 250, 257, 266,
};
constexpr int kDeviceRowFirst = 88, kDeviceRowLast = 95;  // gos_init .. gos_close
constexpr int kDevices[] = {gos::DEV_SPI,    gos::DEV_KEYS,  gos::DEV_LAMPS, gos::DEV_POWER, gos::DEV_EEPROM,
                            gos::DEV_DSD,    gos::DEV_HOPPER, gos::DEV_SRAM, gos::DEV_RTC,   gos::DEV_COMMS,
                            gos::DEV_COIN,   gos::DEV_TOUCH, gos::DEV_PRINTER};
constexpr int kCalls = 8;
constexpr u32 kRegionSize = FuzzBridge::kRegionSize;

// Machine control's part, as a driver sees it: every slot answers 0 (the hopper stops at once).
std::atomic<int> g_native_calls{0};
i32 native_handler(i32) {
  ++g_native_calls;
  return 0;
}
constexpr platform::DeviceHandler kSlots[16] = {
    native_handler, native_handler, native_handler, native_handler, native_handler, native_handler,
    native_handler, native_handler, native_handler, native_handler, native_handler, native_handler,
    native_handler, native_handler, native_handler, native_handler};
constexpr platform::HandlerTable kNativeTable = {kSlots, 16};

void install_native_tables() {
  const auto table = reinterpret_cast<intptr_t>(&kNativeTable);
  gos::gos_install_driver(gos::DEV_HOPPER, 1, 0);
  gos::gos_install_driver(gos::DEV_COIN, 1, 0);
  gos::gos_install_driver(gos::DEV_PRINTER, 1, 0);
  gos::gos_install_driver(gos::DEV_TOUCH, 1, 0);
  gos::gos_control(gos::DEV_POWER, 0, table, 0);
  gos::gos_control(gos::DEV_HOPPER, 8, table, 0);
  gos::gos_control(gos::DEV_COIN, platform::kCoinHandlers, table, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  FuzzMachine machine;
  platform::keys_dsd_register_drivers();
  platform::printer_register_driver();
  platform::mtouch_register_driver();
  machine.start();
  FuzzBridge bridge;
  install_native_tables();
  u8* region = bridge.region();
  const u32 base = bridge.base();
  emu::Sh4Context* ctx = bridge.ctx();
  struct Call {
    int row;
    u32 r4, r5, r6, r7;
  } calls[kCalls];
  for (Call& c : calls) {
    c.row = kRows[in.byte() % std::size(kRows)];
    const u8 device = in.byte();
    c.r4 = guest_word(in, base, kRegionSize);
    if (c.row >= kDeviceRowFirst && c.row <= kDeviceRowLast) {
      c.r4 = device < 0xF0 ? u32(kDevices[device % std::size(kDevices)]) : device;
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
    bridge.call(FuzzBridge::row_address(c.row));
  }
  // The power goes: machine control's handler runs (the native one, whatever the game installed).
  g_native_calls = 0;
  if (!platform::pcw_power_down(platform::kPowerDownTimeoutMs) || g_native_calls == 0) __builtin_trap();
  return 0;
}
