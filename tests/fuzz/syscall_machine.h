// The machine of the system-call sequences harness: the devices a hostile game's calls reach, each
// on its real driver (the first make of every peripheral, as the machine folder's device list names
// it), with native handler tables in machine control's place on the power-fail monitor, the hopper,
// the coin acceptor and the touch screen. The harness and the test that proves its devices reach
// their drivers both set the machine up here.
#pragma once

#include <atomic>
#include <iterator>
#include <string>

#include "emu/native_entry.h"
#include "machine_fuzz.h"
#include "platform/device_handlers.h"
#include "platform/gos.h"
#include "platform/gos_private.h"
#include "platform/keys_dsd.h"
#include "platform/mtouch.h"
#include "platform/pcw_drv.h"
#include "platform/printer_sim.h"

namespace syscall_machine {

inline constexpr int kDevices[] = {gos::DEV_SPI,    gos::DEV_KEYS,  gos::DEV_LAMPS, gos::DEV_POWER, gos::DEV_EEPROM,
                                   gos::DEV_DSD,    gos::DEV_HOPPER, gos::DEV_SRAM, gos::DEV_RTC,   gos::DEV_COMMS,
                                   gos::DEV_COIN,   gos::DEV_TOUCH, gos::DEV_PRINTER};
// The peripherals whose make is installed, each as its first make.
inline constexpr int kPeripherals[] = {gos::DEV_HOPPER, gos::DEV_COIN, gos::DEV_PRINTER, gos::DEV_TOUCH};
inline constexpr int kFirstMake = 1;
// The platform functions the gos row reaches by their native entries.
inline constexpr const char* kGosTargets[] = {"sys_next_sequence", "pcw_lamp_on", "pcw_lamp_off"};

// Machine control's part, as a driver sees it: every slot answers 0 (the hopper stops at once).
inline std::atomic<int> native_calls{0};
inline i32 native_handler(i32) {
  ++native_calls;
  return 0;
}
inline constexpr platform::DeviceHandler kSlots[16] = {
    native_handler, native_handler, native_handler, native_handler, native_handler, native_handler,
    native_handler, native_handler, native_handler, native_handler, native_handler, native_handler,
    native_handler, native_handler, native_handler, native_handler};
inline constexpr platform::HandlerTable kNativeTable = {kSlots, 16};

// Starts the machine's devices on their drivers and installs each peripheral's make and each native
// table. What was not taken, or empty when everything was.
inline std::string start(FuzzMachine& machine) {
  platform::keys_dsd_register_drivers();
  platform::printer_register_driver();
  platform::mtouch_register_driver();
  machine.start();
  std::string missing;
  for (int device : kPeripherals) {
    if (gos::gos_install_driver(device, kFirstMake, 1u << kFirstMake) != kFirstMake)
      missing += "the make of device " + std::to_string(device) + "; ";
  }
  const auto table = reinterpret_cast<intptr_t>(&kNativeTable);
  gos::gos_control(gos::DEV_POWER, 0, table, 0);
  if (gos::gos_control(gos::DEV_HOPPER, 8, table, 0) != 1) missing += "the hopper's table refused; ";
  if (gos::gos_control(gos::DEV_COIN, platform::kCoinHandlers, table, 0) != 1) missing += "the coin table refused; ";
  if (gos::gos_control(gos::DEV_TOUCH, 2, table, 0) != 1) missing += "the touch table refused; ";
  for (int device : {gos::DEV_POWER, gos::DEV_HOPPER, gos::DEV_COIN}) {
    if (platform::pcw_handler_table(device) != &kNativeTable)
      missing += "no native table on device " + std::to_string(device) + "; ";
  }
  if (platform::mtouch_get_driver()->callbacks() != &kNativeTable) missing += "no native table on the touch screen; ";
  return missing;
}

// The native entries of kGosTargets, once the bridge is installed; what is missing, or empty.
inline std::string find_gos_targets(u32 (&targets)[std::size(kGosTargets)]) {
  std::string missing;
  for (size_t i = 0; i < std::size(kGosTargets); ++i) {
    targets[i] = emu::native_entry_find(kGosTargets[i]);
    if (!targets[i]) missing += std::string("no native entry ") + kGosTargets[i] + "; ";
  }
  return missing;
}

// Whether every handler table in place is one the host installed: the native one, or none where a
// game's control takes the table away as machine control's does (the hopper's stop, the touch
// screen's start and stop). What is not, or empty.
inline std::string native_tables_in_place() {
  std::string wrong;
  auto none = [](const platform::HandlerTable* t) { return !t || (!t->slots && t->count == 0); };
  for (int device : {gos::DEV_POWER, gos::DEV_HOPPER, gos::DEV_COIN}) {
    const platform::HandlerTable* t = platform::pcw_handler_table(device);
    if (t != &kNativeTable && !(device == gos::DEV_HOPPER && !t)) wrong += "device " + std::to_string(device) + "; ";
  }
  const platform::HandlerTable* touch = platform::mtouch_get_driver()->callbacks();
  if (touch != &kNativeTable && !none(touch)) wrong += "the touch screen; ";
  return wrong;
}

}  // namespace syscall_machine
