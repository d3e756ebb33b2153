// The video rows of the system-call table: each follows the bridge's unpacking rule, so a DC or
// rectangle pointer outside guest memory takes the bridge's fault path before the native runs, and
// the native refuses a DC that is not live.
#include "emu/syscall_rules.h"
#include "emu/syscall_table.h"
#include "ovx/kernel/video_private.h"

namespace ovx {

void install_flyback_row();

void install_video_syscalls() {
  using emu::by_rule;
  using emu::syscall_install;
  namespace row = emu::row;
  syscall_install(row::_setvideomode, by_rule<&_setvideomode>);
  syscall_install(row::_getscreenDC, by_rule<&_getscreenDC>);
  syscall_install(row::_clearDC, by_rule<&_clearDC>);
  syscall_install(row::_setfgcolorDC, by_rule<&_setfgcolorDC>);
  syscall_install(row::_setbkmodeDC, by_rule<&_setbkmodeDC>);
  syscall_install(row::_getheightDC, by_rule<&_getheightDC>);
  syscall_install(row::_getwidthDC, by_rule<&_getwidthDC>);
  syscall_install(row::_detachflybackhandler, by_rule<&_detachflybackhandler>);
  syscall_install(row::_getflybackperiod, by_rule<&_getflybackperiod>);
  syscall_install(row::_rectangleDC, by_rule<&_rectangleDC>);
  syscall_install(row::_fillrectangleDC, by_rule<&_fillrectangleDC>);
  syscall_install(row::ovx_sleepms, by_rule<&ovx_sleepms>);
  install_flyback_row();
}

}  // namespace ovx
