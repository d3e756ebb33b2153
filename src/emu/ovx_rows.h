// The OVX rows whose arguments do not follow the unpacking rule (a game callback, or format
// arguments). The bridge unpacks them, replaces the game callback by its thunk and calls the
// native the OVX library installs; every other OVX row is installed with syscall_install.
#pragma once

#include "base/types.h"
#include "emu/native_entry.h"

namespace emu {

struct OvxRowNatives {
  // Row 19: (name, done callback called as (slot or -1, user), user).
  i32 (*load_media_file)(const char* name, GameCallbackThunk done, u32 user) = nullptr;
  // Row 171: (scene id, event callback called as (value), value).
  i32 (*set_scene_event)(i32 scene, GameCallbackThunk event, u32 value) = nullptr;
  // Row 196: (handler called as (flyback count)).
  i32 (*attach_flyback_handler)(GameCallbackThunk handler) = nullptr;
  // Row 178: the six fixed parameters and up to four format argument words; the result is a
  // guest address.
  u32 (*create_string)(u32 source, u32 a, u32 b, u32 c, u32 d, u32 extent, const u32* format_words, int count) = nullptr;
};
void install_ovx_row_natives(const OvxRowNatives& natives);

}  // namespace emu
