// The system-call table: row i answers the stub address 0x10000 + 12 * i.
#pragma once

#include "base/types.h"
#include "emu/sh4.h"

namespace emu {

constexpr int kSyscallCount = 289;

using SyscallHandler = u32 (*)(Sh4Context* ctx);
struct SyscallEntry {
  SyscallHandler handler;
  const char* name;
};

// Row i as built in, or null for i outside the table.
const SyscallEntry* syscall_row(int i);
// Row number of a name, -1 when none.
int syscall_find(const char* name);

// The handler that runs for row i: one installed by a module above the emulator core (OVX, machine
// control, screens, 3D), else the built-in one; null for a row that does nothing.
SyscallHandler syscall_handler(int i);
// Modules whose natives serve rows install their handlers at start-up (the emulator core cannot
// call upwards). False for a row outside the table. Installing null restores the built-in handler.
// Rows whose built-in handler has work of its own (113 drops R5 and R6, 115 refuses scene id 0,
// 269 warns) keep it and run the installed handler inside it.
bool syscall_install(int i, SyscallHandler handler);

// False for a row whose native belongs to a module that has not installed it (the row warns that
// it is not available yet and answers 0); true for every other row, those that do nothing included.
bool syscall_served(int i);

// What the bridge makes of a handler's result before it becomes R0, by row.
enum class SyscallResult : u8 {
  Value,    // as it is
  Zero,     // always 0
  Byte,     // low 8 bits, zero-extended
  Half,     // low 16 bits, zero-extended
  Pointer,  // through game_to_host
};
SyscallResult syscall_result_form(int i);

}  // namespace emu
