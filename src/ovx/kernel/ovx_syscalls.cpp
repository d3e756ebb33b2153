// The video rows of the system-call table: each follows the bridge's unpacking rule, so a DC or
// rectangle pointer outside guest memory takes the bridge's fault path before the native runs, and
// the native refuses a DC that is not live.
#include "emu/syscall_rules.h"
#include "emu/syscall_table.h"
#include "base/log.h"
#include "ovx/kernel/video_private.h"

namespace ovx {
namespace {

// The natives as the rows see them: words and guest pointers only.
i32 row_clearDC(DC* dc, u32 colour) { return _clearDC(dc, colour); }
u32 row_setfgcolorDC(DC* dc, u32 colour) { return _setfgcolorDC(dc, colour); }
i32 row_setbkmodeDC(DC* dc, i32 mode) { return _setbkmodeDC(dc, mode); }
i32 row_rectangleDC(DC* dc, const Rect* rect) { return _rectangleDC(dc, rect); }
i32 row_fillrectangleDC(DC* dc, const Rect* rect, u32 colour) { return _fillrectangleDC(dc, rect, colour); }

void install(const char* name, emu::SyscallHandler handler) {
  int row = emu::syscall_find(name);
  if (row < 0 || !emu::syscall_install(row, handler)) base::debug_printf("ovx: no system-call row \"%s\"\n", name);
}

}  // namespace

void install_flyback_row();

void install_video_syscalls() {
  install("_setvideomode", emu::by_rule<&_setvideomode>);
  install("_getscreenDC", emu::by_rule<&_getscreenDC>);
  install("_clearDC", emu::by_rule<&row_clearDC>);
  install("_setfgcolorDC", emu::by_rule<&row_setfgcolorDC>);
  install("_setbkmodeDC", emu::by_rule<&row_setbkmodeDC>);
  install("_getheightDC", emu::by_rule<&_getheightDC>);
  install("_getwidthDC", emu::by_rule<&_getwidthDC>);
  install("_detachflybackhandler", emu::by_rule<&_detachflybackhandler>);
  install("_getflybackperiod", emu::by_rule<&_getflybackperiod>);
  install("_rectangleDC", emu::by_rule<&row_rectangleDC>);
  install("_fillrectangleDC", emu::by_rule<&row_fillrectangleDC>);
  install("ovx_sleepms", emu::by_rule<&ovx_sleepms>);
  install_flyback_row();
}

}  // namespace ovx
