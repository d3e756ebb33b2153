/* The test game image: linked at the ROM base, entry table at 0, trampolines at 0x100, and every
   section in one block so that the raw image is the ELF's one load segment. */
ENTRY(_start)
SECTIONS
{
  . = 0x08000000;
  .image : {
    KEEP(*(.entries))
    . = 0x100;
    KEEP(*(.trampolines))
    . = ALIGN(16);
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(8);
    *(.data .data.*)
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
  }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
