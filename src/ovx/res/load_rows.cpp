// The resource rows whose arguments do not follow the unpacking rule: _loadmediafile takes a game
// callback, _createstring format argument words after its fixed ones.
#include <string>

#include "base/guest_memory.h"
#include "emu/bridge.h"
#include "emu/syscall_rules.h"
#include "emu/syscall_table.h"
#include "ovx/res/media.h"
#include "ovx/res/objects.h"
#include "ovx/res/text.h"

namespace ovx {
namespace {

constexpr size_t kMaxMediaName = 4096;
constexpr int kCreateStringFormatWords = 4;

u32 sc_loadmediafile(emu::Sh4Context* ctx) {
  std::string name = guest::read_string(emu::get_ptr_param(ctx, 4), kMaxMediaName);
  emu::GameCallbackThunk done = emu::get_callback_param(ctx, 5, "loadmediafile");
  return u32(_loadmediafile(name.c_str(), done, emu::get_reg_param(ctx, 6)));
}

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

u32 sc_createstring(emu::Sh4Context* ctx) {
  u32 words[kCreateStringFormatWords];
  emu::read_variadic_words(ctx, 2, words, kCreateStringFormatWords);
  return create_string(emu::get_ptr_param(ctx, 4), emu::get_reg_param(ctx, 5), emu::get_reg_param(ctx, 6),
                       emu::get_reg_param(ctx, 7), emu::get_stack_param(ctx, 0), emu::get_stack_ptr_param(ctx, 1),
                       words, kCreateStringFormatWords);
}

}  // namespace

void install_game_callback_rows() {
  emu::syscall_install(emu::row::_loadmediafile, sc_loadmediafile);
  emu::syscall_install(emu::row::_createstring, sc_createstring);
}

}  // namespace ovx
