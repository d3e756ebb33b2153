/* The entry table of the engine's test program: native code finds drive_engine here, behind the
   floating-point entry wrapper. */
#include "wrap.inc"

  .section .entries,"ax"
  .long wrap_drive_engine
  .long wrap_attach_callbacks
  .long wrap_play_once

WRAP drive_engine
WRAP attach_callbacks
WRAP on_frame
WRAP on_update
WRAP play_once
WRAP on_end
  .section .note.GNU-stack,"",@progbits
