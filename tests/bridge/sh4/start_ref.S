/* Start-up of the qemu-sh4 reference build. */
  .text
  .align 2
  .global _start
_start:
  mov.l 1f,r1
  lds r1,fpscr
  mov.l 2f,r1
  jsr @r1
  nop
  .align 2
1: .long 0x00080000
2: .long start_c
  .section .note.GNU-stack,"",@progbits
