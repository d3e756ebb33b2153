/* The entry table of the engine's test program: native code finds drive_engine here, behind the
   floating-point entry wrapper. */
#include "wrap.inc"

  .section .entries,"ax"
  .long wrap_drive_engine

WRAP drive_engine
