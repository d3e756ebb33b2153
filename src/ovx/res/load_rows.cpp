// The rows whose arguments the emulator core unpacks itself (a game callback, format arguments):
// it calls the natives registered here. When the video kernel registers its own natives of that
// list (scene events, flyback handlers), the registrations are merged into one call.
#include <string>

#include "base/guest_memory.h"
#include "emu/ovx_rows.h"
#include "ovx/res/media.h"
#include "ovx/res/objects.h"
#include "ovx/res/text.h"

namespace ovx {
namespace {

i32 load_media_file(const char* name, emu::GameCallbackThunk done, u32 user) { return _loadmediafile(name, done, user); }

constexpr size_t kMaxFormatText = 4096;
constexpr u32 kSourceIsObject = 0x100;

u32 create_string(u32 source, u32 flags, u32 font, u32 colour_a, u32 colour_b, u32 extent, const u32* words, int count) {
  if (!source) return 0;
  // A text is copied out of guest memory; an object must be one of the library's strings.
  std::string text;
  const void* src;
  if (flags & kSourceIsObject) {
    auto* o = static_cast<ResObj*>(guest::checked_host_ptr(source, sizeof(ResObj)));
    if (!res_object_live(o)) return 0;
    src = o;
  } else {
    text = guest::read_string(source, kMaxFormatText);
    src = text.c_str();
  }
  FontObj* f = nullptr;
  if (font) {
    auto* o = static_cast<ResObj*>(guest::checked_host_ptr(font, sizeof(ResObj)));
    if (res_object_live(o) && o->tag == kTagFont) f = reinterpret_cast<FontObj*>(o);
  }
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
