// Polling drivers for the cabinet's switches: the keys driver (device 12: 16 player keys and five
// key switches) and the door security device (device 26: door switches and the security loop).
// Machine control installs their callback tables; callbacks run on the drivers' tasks.
#pragma once

#include "base/run_record.h"
#include "base/types.h"
#include "platform/gos.h"

namespace platform {

constexpr int kPlayerKeys = 16;
constexpr int kKeySwitches = 5;
constexpr int kDsdHandlers = 32;
constexpr int kDsdPassHalfMs = 100;
constexpr int kDsdResetSleepMs = 200;

using KeyCallback = void (*)(int);
struct keys_callbacks {
  KeyCallback key_down;
  KeyCallback key_up;
  KeyCallback switch_on;
  KeyCallback switch_off;
};

using DsdHandler = void (*)(int state);
struct dsd_handlers {
  DsdHandler entry[kDsdHandlers];
};

int keys_init(gos::gos_device* row, intptr_t, intptr_t, intptr_t);
// Code 0 installs a keys_callbacks table. Tables hold host function pointers, so only native code
// may install one: a 32-bit value (from the game) is refused with -1.
int keys_control(gos::gos_device* row, intptr_t code, intptr_t a, intptr_t);

int dsd_init(gos::gos_device* row, intptr_t, intptr_t, intptr_t);
// Code 5 installs a dsd_handlers table, with the same rule as keys control 0.
int dsd_control(gos::gos_device* row, intptr_t code, intptr_t a, intptr_t);

// The player keys as the key task last reported them to its table (bit 15 is key 0). A key let go
// and pressed again before the task's next poll is no new press: this shows when the release has
// been seen.
u32 keys_reported();

// Puts the rows of both drivers into the static device table.
void keys_dsd_register_drivers();

// The key and door drivers' record: the handlers control gave them and what they last read.
base::RunRecord keys_dsd_run_record();

}  // namespace platform
