// Row 196 takes a game callback: it becomes a native thunk ("flyback") before the kernel sees it.
#include "emu/syscall_rules.h"
#include "emu/syscall_table.h"
#include "ovx/kernel/video.h"

namespace ovx {
namespace {

u32 sc_attachflybackhandler(emu::Sh4Context* ctx) {
  emu::GameCallbackThunk handler = emu::get_callback_param(ctx, 4, "flyback");
  if (!handler) return u32(-1);
  return u32(_attachflybackhandler(handler));
}

}  // namespace

void install_flyback_row() { emu::syscall_install(emu::row::_attachflybackhandler, sc_attachflybackhandler); }

}  // namespace ovx
