/* Entry table of the property test program. */
#include "../../bridge/sh4/wrap.inc"

  .section .entries,"ax"
  .long wrap_prop_tests  /* 0 */
  .long wrap_perf_tests  /* 1 */

  WRAP prop_tests
  WRAP perf_tests
  .section .note.GNU-stack,"",@progbits
