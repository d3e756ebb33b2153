// Calls a function word the game handed the engine (an engine, object, visibility or state
// callback): game code runs in the interpreter on the calling task with integer arguments in R4-R7
// and float arguments in FR4 on, as the game's compiler expects them; a native entry runs its host
// function; any other word is refused with a warning.
#pragma once

#include <initializer_list>

#include "base/types.h"

namespace e3d {

struct GuestArg {
  u32 bits;
  bool is_float = false;
  static GuestArg F(float v);
};

u32 call_guest_function(const char* name, u32 function, std::initializer_list<GuestArg> args);

}  // namespace e3d
