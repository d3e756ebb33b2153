/* Linked at the ROM base with the entry table first; one block, so the raw image is the program. */
SECTIONS
{
  . = 0x08000000;
  .image : {
    KEEP(*(.entries))
    . = ALIGN(16);
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(8);
    *(.data .data.*)
    *(.bss .bss.*)
    *(COMMON)
  }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
