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

// Row i, or null for i outside the table.
const SyscallEntry* syscall_row(int i);
// Row number of a name, -1 when none.
int syscall_find(const char* name);

}  // namespace emu
