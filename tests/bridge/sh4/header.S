/* Entry table, trampolines and the floating-point entry wrappers of the test game. */

#include "wrap.inc"

/* Test entries by index, read by the host test from the image. */
  .section .entries,"ax"
  .long wrap_pure_tests      /* 0 */
  .long wrap_format_tests    /* 1 */
  .long wrap_math_tests      /* 2 */
  .long wrap_interface_tests /* 3 */
  .long wrap_callback_target /* 4 */
  .long wrap_jump_tests      /* 5 */
  .long wrap_zero_jump_tests /* 6 */
  .long wrap_gos_tests       /* 7 */
  .long wrap_gos_nesting_tests /* 8 */
  .long 0                    /* 9: the re-entering function's target, written by the test */
  .long 0                    /* 10: 0 reaches it through gos, 1 calls it */
  .long wrap_reentering      /* 11 */

/* Trampolines: row i at 0x100 + 12 * i. */
.macro TRAMP target
  .short 0xD001, 0x402B, 0x0009, 0
  .long \target
.endm
  .section .trampolines,"ax"
  .rept 4
  TRAMP 0
  .endr
  TRAMP wrap_gTok               /* 4 */
  .rept 57
  TRAMP 0
  .endr
  TRAMP wrap_sfw_Search_for_wins /* 62 */
  .rept 14
  TRAMP 0
  .endr
  TRAMP wrap_get_game_mode      /* 77 */
  .rept 20
  TRAMP 0
  .endr
  TRAMP wrap_get_gss_menu       /* 98 */
  TRAMP 0
  TRAMP wrap_Get_Data_From_Game_sys2game /* 100 */
  .rept 19
  TRAMP 0
  .endr

  WRAP pure_tests
  WRAP format_tests
  WRAP math_tests
  WRAP interface_tests
  WRAP callback_target
  WRAP jump_tests
  WRAP zero_jump_tests
  WRAP gos_tests
  WRAP gos_nesting_tests
  WRAP reentering
  WRAP get_gss_menu
  WRAP gTok
  WRAP get_game_mode
  WRAP Get_Data_From_Game_sys2game

/* sfw_Search_for_wins takes four of its eight arguments on the stack, so its wrapper cannot push
   anything before the call: it switches precision around a plain tail of its own. */
  .text
  .align 2
  .global wrap_sfw_Search_for_wins
wrap_sfw_Search_for_wins:
  mov.l 3f,r1
  lds r1,fpscr
  mov.l 4f,r1
  jmp @r1
  nop
  .align 2
3: .long 0x00080000
4: .long sfw_Search_for_wins
  .section .note.GNU-stack,"",@progbits
