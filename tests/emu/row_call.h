// Runs a system-call row as the game's jump to its stub does, for tests of the rows of one module.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "emu/bridge.h"
#include "emu/memory_map.h"
#include "emu/sh4.h"
#include "emu/syscall_table.h"

namespace emutest {

// Row `name` with up to four arguments in R4-R7; the row's R0.
inline u32 call_row(emu::Sh4Context& ctx, const char* name, std::initializer_list<u32> args) {
  int row = emu::syscall_find(name);
  EXPECT_GE(row, 0) << name;
  int r = 4;
  for (u32 a : args) ctx.r[r++] = a;
  ctx.pc = emu::SYSCALL_STUB_BASE + emu::kSyscallRowSize * u32(row);
  emu::syscall_by_address(&ctx);
  return ctx.r[0];
}

}  // namespace emutest
