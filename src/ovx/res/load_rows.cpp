// The rows whose arguments the emulator core unpacks itself (a game callback, format arguments):
// it calls the natives registered here. When the video kernel registers its own natives of that
// list (scene events, flyback handlers), the registrations are merged into one call.
#include "emu/ovx_rows.h"
#include "ovx/res/media.h"
#include "ovx/res/text.h"

namespace ovx {
namespace {

i32 load_media_file(const char* name, emu::GameCallbackThunk done, u32 user) { return _loadmediafile(name, done, user); }

u32 create_string(u32 source, u32 flags, u32 font, u32 colour_a, u32 colour_b, u32 extent, const u32* words, int count) {
  const void* src = source ? guest::checked_host_ptr(source, 4) : nullptr;
  auto* f = font ? static_cast<FontObj*>(guest::checked_host_ptr(font, sizeof(FontObj))) : nullptr;
  i32* out = extent ? guest::host_as<i32>(extent, 4) : nullptr;
  StringObj* s = _createstring(src, flags, f, colour_a, colour_b, out, words, count);
  return s ? guest::to_guest(s) : 0;
}

}  // namespace

void install_game_callback_rows() {
  emu::OvxRowNatives natives;
  natives.load_media_file = load_media_file;
  natives.create_string = create_string;
  emu::install_ovx_row_natives(natives);
}

}  // namespace ovx
