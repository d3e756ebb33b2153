/* The game-function table as a game built with gcc fills it: each function the system calls goes
   through an entry wrapper, and the table at image offset 0x100 (section .trampolines) holds a
   trampoline to each wrapper. A game defines GAME_FUNCTIONS(F) with one F(name) per function it
   implements and then writes GAME_FUNCTION_TABLE(GAME_FUNCTIONS); every other row gets target 0. */
#ifndef SAMPLE_TRAMPOLINES_H
#define SAMPLE_TRAMPOLINES_H

/* Every function the system calls runs with FPSCR = 0 on entry, while gcc's -m4 code expects
   double precision: each goes through a wrapper that sets FPSCR.PR and keeps the stack 8-byte
   aligned (two words pushed). */
#define FP_ENTRY(name)                                                                          \
  __asm__(".text\n.align 2\n.global fp_" #name "\nfp_" #name ":\n"                             \
          "  sts.l pr,@-r15\n  sts.l fpscr,@-r15\n  mov.l 1f,r1\n  lds r1,fpscr\n"            \
          "  mov.l 2f,r1\n  jsr @r1\n  nop\n  lds.l @r15+,fpscr\n  lds.l @r15+,pr\n  rts\n" \
          "  nop\n.align 2\n1: .long 0x00080000\n2: .long " #name "\n");

/* Row numbers of the platform's game-function table. */
enum game_function_row {
#define X(row, name, n, form, kind) ROW_##name = row,
#include "emu/game_function_list.inc"
#undef X
  GAME_FUNCTION_ROWS
};

/* mov.l @(4,PC),R0; jmp @R0; nop; pad; target. */
struct trampoline {
  unsigned short mov, jmp, nop, pad;
  void (*target)(void);
};
#define TRAMPOLINE(target) {0xD001, 0x402B, 0x0009, 0, target}
#define DECLARE_ENTRY(name) extern void fp_##name(void);
#define TRAMPOLINE_ROW(name) [ROW_##name] = TRAMPOLINE(fp_##name),

#define GAME_FUNCTION_TABLE(FUNCTIONS)                                                                  \
  FUNCTIONS(FP_ENTRY)                                                                                   \
  FUNCTIONS(DECLARE_ENTRY)                                                                              \
  _Pragma("GCC diagnostic ignored \"-Woverride-init\"")                                                \
  __attribute__((section(".trampolines"), used)) const struct trampoline kTrampolines[GAME_FUNCTION_ROWS] = { \
      [0 ... GAME_FUNCTION_ROWS - 1] = TRAMPOLINE(0), FUNCTIONS(TRAMPOLINE_ROW)};

#endif
