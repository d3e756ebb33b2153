// Row 196 takes a game callback: the bridge turns it into a thunk ("flyback") and hands it here.
#include "emu/ovx_rows.h"
#include "ovx/kernel/video.h"

namespace ovx {

void install_flyback_row() {
  emu::OvxRowNatives natives;
  natives.attach_flyback_handler = [](emu::GameCallbackThunk handler) -> i32 {
    if (!handler) return -1;
    return _attachflybackhandler(handler);
  };
  emu::install_ovx_row_natives(natives);
}

}  // namespace ovx
