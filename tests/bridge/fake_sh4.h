// A stand-in for the interpreter in the bridge's unit tests: "game functions" are host lambdas
// keyed by game address, so the tables and stubs can be tested without running SH-4 code. It
// defines every interpreter function the bridge calls, so the linker never takes the real
// interpreter's object from the library; a bridge change that calls another one must add it here.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "emu/sh4.h"

namespace fake {

using GameCode = std::function<void(emu::Sh4Context*)>;

// What the lambda sees when it runs: registers and the words at the top of the stack.
struct Call {
  std::string name;
  u32 address;
  u32 r[8];
  u32 stack[8];
};

void set_game_code(u32 address, GameCode code);
void clear();
const std::vector<Call>& calls();
emu::JumpGuard jsr_guard();
emu::JumpGuard jmp_guard();

}  // namespace fake
