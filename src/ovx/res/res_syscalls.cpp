// The system-call rows of the resource library: each reads the game's arguments, checks every
// pointer against guest memory and calls the native.
#include <cstring>
#include <string>

#include "base/guest_memory.h"
#include "emu/bridge.h"
#include "emu/syscall_rules.h"
#include "emu/syscall_table.h"
#include "ovx/res/audit.h"
#include "ovx/res/media.h"
#include "ovx/res/res_private.h"
#include "ovx/res/text.h"
#include "ovx/res/text_draw.h"
#include "ovx/res/window.h"

namespace ovx {
namespace {

using emu::Sh4Context;

// Bounds the texts to be drawn as well as the names, since both are read with this limit.
constexpr size_t kMaxNameArg = 4096;

// `n` is the register number: the SH-4 calling convention passes the first four integer arguments
// in r4 to r7. Later ones come from the stack, where the handlers count from 0.
i32 arg(Sh4Context* c, int n) { return i32(emu::get_reg_param(c, n)); }
// The result is a host copy. Where a handler calls c_str() on it directly, the temporary lives
// until the end of that full expression, so the pointer is good for the native's call and no
// longer.
std::string text_arg(Sh4Context* c, int n) { return guest::read_string(emu::get_ptr_param(c, n), kMaxNameArg); }
template <class T>
T* out_arg(Sh4Context* c, int n) {
  // Address 0 stays null rather than being converted, which lets the game leave out a result it
  // does not want.
  u32 a = emu::get_ptr_param(c, n);
  return a ? guest::host_as<T>(a) : nullptr;
}
// Null maps to guest address 0, so a native's null result reaches the game as 0 without going
// through the address conversion.
u32 guest_of(const void* p) { return p ? guest::to_guest(p) : 0; }

// An object handle from the game: one of the library's live objects, else null (the natives
// answer a null object with their failure value).
template <class T = ResObj>
T* object_arg(Sh4Context* c, int n) {
  u32 a = emu::get_ptr_param(c, n);
  if (!a) return nullptr;
  // The address is checked for the size of a ResObj before the library is asked whether that
  // object is live. A handle that is not live ends up as null, just like address 0.
  auto* o = static_cast<ResObj*>(guest::checked_host_ptr(a, sizeof(ResObj)));
  return res_object_live(o) ? reinterpret_cast<T*>(o) : nullptr;
}

// "String Not Found" must be readable by the game: a copy in guest memory, the run's.
const char* guest_text(const char* text) {
  // Text already in guest memory goes back as the same pointer, without a copy. Anything else is
  // replaced by the text _getstring gives for a null name, whatever `text` held; the length passed
  // includes the terminating NUL.
  if (guest::is_guest_pointer(text)) return text;
  const char* s = _getstring(nullptr);
  return static_cast<const char*>(res().not_found.get(s, std::strlen(s) + 1));
}

u32 sc_isMultiLangString(Sh4Context* c) { return u32(isMultiLangString(text_arg(c, 4).c_str())); }
u32 sc_unloadmediafile(Sh4Context* c) { return u32(_unloadmediafile(arg(c, 4))); }
u32 sc_loadobject(Sh4Context* c) { return guest_of(_loadobject(text_arg(c, 4).c_str())); }
u32 sc_unloadobject(Sh4Context* c) { return u32(_unloadobject(object_arg(c, 4))); }
u32 sc_loadresourcedata(Sh4Context*) { return u32(_loadresourcedata()); }
u32 sc_getobjecthandle(Sh4Context* c) { return guest_of(_getobjecthandle(text_arg(c, 4).c_str(), arg(c, 5))); }
u32 sc_getposition(Sh4Context* c) {
  // The three result pointers are converted separately, so the game may pass 0 for some of them
  // and still receive the others.
  return u32(_getposition(text_arg(c, 4).c_str(), out_arg<i32>(c, 5), out_arg<i32>(c, 6), out_arg<i32>(c, 7)));
}
u32 sc_getbasepriority(Sh4Context* c) { return u32(_getbasepriority(object_arg(c, 4), out_arg<i32>(c, 5))); }
u32 sc_getstring(Sh4Context* c) { return guest_of(guest_text(_getstring(text_arg(c, 4).c_str()))); }
u32 sc_getobjectarea(Sh4Context* c) {
  u32 a = emu::get_ptr_param(c, 5);
  i32* r = a ? guest::host_as<i32>(a, 4) : nullptr;
  return u32(_getobjectarea(object_arg(c, 4), r));
}
u32 sc_getsoundtimelength(Sh4Context* c) { return u32(_getsoundtimelength(object_arg(c, 4))); }
u32 sc_getfonttype(Sh4Context* c) { return _getfonttype(object_arg<FontObj>(c, 4)); }
u32 sc_getfontheight(Sh4Context* c) { return u32(_getfontheight(object_arg<FontObj>(c, 4))); }
u32 sc_gettextlength(Sh4Context* c) {
  return u32(_gettextlength(object_arg<FontObj>(c, 4), text_arg(c, 5).c_str()));
}
u32 sc_destroystring(Sh4Context* c) { return u32(_destroystring(object_arg<StringObj>(c, 4))); }
u32 sc_audittext(Sh4Context* c) {
  // The text is the fifth argument and so comes from stack slot 0, after the four in registers 4
  // to 7.
  const std::string text = guest::read_string(emu::get_stack_ptr_param(c, 0), kMaxNameArg);
  return u32(audittext(arg(c, 4), arg(c, 5), emu::get_reg_param(c, 6), emu::get_reg_param(c, 7), text.c_str()));
}
u32 sc_auxtext(Sh4Context* c) { return u32(_auxtext(text_arg(c, 4).c_str())); }
// Texts are copied out of guest memory whole; DCs, windows and fonts are checked by the natives.
u32 sc_outtextDC(Sh4Context* c) {
  DC* dc = out_arg<DC>(c, 4);
  // A null text is passed on as null, distinct from an empty string. The copy is made inside the
  // call expression; moving its c_str() into a variable beforehand would leave the pointer
  // dangling.
  return u32(_outtextDC(dc, arg(c, 5), arg(c, 6), emu::get_ptr_param(c, 7) ? text_arg(c, 7).c_str() : nullptr));
}
u32 sc_drawtextDC(Sh4Context* c) {
  DC* dc = out_arg<DC>(c, 4);
  const u32 t = emu::get_ptr_param(c, 5);
  // The copy is a named local, so it outlives the call below. An empty string alone could not tell
  // a null text from an empty one, which is why `t` is tested again there.
  const std::string text = t ? guest::read_string(t, kMaxNameArg) : std::string();
  const u32 r = emu::get_ptr_param(c, 7);
  return u32(_drawtextDC(dc, t ? text.c_str() : nullptr, arg(c, 6), r ? guest::host_as<Rect>(r) : nullptr,
                         u32(emu::get_stack_param(c, 0))));
}
u32 sc_setfontDC(Sh4Context* c) { return guest_of(_setfontDC(out_arg<DC>(c, 4), object_arg<FontObj>(c, 5))); }

// Pairs each system-call row with its handler. The window calls have no handwritten handler:
// by_rule is instantiated with the native itself.
constexpr emu::RowHandler kRows[] = {
    {emu::row::isMultiLangString, sc_isMultiLangString},
    {emu::row::_unloadmediafile, sc_unloadmediafile},
    {emu::row::_loadobject, sc_loadobject},
    {emu::row::_unloadobject, sc_unloadobject},
    {emu::row::_loadresourcedata, sc_loadresourcedata},
    {emu::row::_getobjecthandle, sc_getobjecthandle},
    {emu::row::_getposition, sc_getposition},
    {emu::row::_getbasepriority, sc_getbasepriority},
    {emu::row::_getstring, sc_getstring},
    {emu::row::_getobjectarea, sc_getobjectarea},
    {emu::row::_getsoundtimelength, sc_getsoundtimelength},
    {emu::row::_getfonttype, sc_getfonttype},
    {emu::row::_getfontheight, sc_getfontheight},
    {emu::row::_gettextlength, sc_gettextlength},
    {emu::row::_destroystring, sc_destroystring},
    {emu::row::audittext, sc_audittext},
    {emu::row::_auxtext, sc_auxtext},
    {emu::row::_setfontDC, sc_setfontDC},
    {emu::row::_outtextDC, sc_outtextDC},
    {emu::row::_drawtextDC, sc_drawtextDC},
    {emu::row::_createwin, emu::by_rule<&_createwin>},
    {emu::row::_getwinDC, emu::by_rule<&_getwinDC>},
    {emu::row::_invalidatewin, emu::by_rule<&_invalidatewin>},
    {emu::row::_lockwin, emu::by_rule<&_lockwin>},
    {emu::row::_unlockwin, emu::by_rule<&_unlockwin>},
    {emu::row::_setwinmode, emu::by_rule<&_setwinmode>},
    {emu::row::_destroywin, emu::by_rule<&_destroywin>},
};

}  // namespace

// Declared outside the unnamed namespace on purpose: inside it, this would name a different
// function, local to this file, and not the one defined in load_rows.cpp.
void install_game_callback_rows();  // load_rows.cpp

int install_res_syscalls() {
  // The result covers kRows alone; the callback rows are installed afterwards and do not change
  // the value returned.
  int installed = emu::syscall_install(kRows);
  install_game_callback_rows();
  return installed;
}

}  // namespace ovx
