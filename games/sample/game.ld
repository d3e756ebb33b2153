/* The sample game's image: linked at the ROM base, header first, trampolines at 0x100, and every
   section in one block so that the raw image is the ELF's one load segment. */
ENTRY(_start)
SECTIONS
{
  . = 0x08000000;
  .image : {
    KEEP(*(.header))
    . = 0x100;
    KEEP(*(.trampolines))
    . = ALIGN(16);
    *(.text .text.*)
    *(.rodata .rodata.*)
    KEEP(*(.romfs))
    . = ALIGN(8);
    *(.data .data.*)
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
  }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
