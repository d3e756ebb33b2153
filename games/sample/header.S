/* The sample game's image header and its ROM file system. */

/* The platform finds the ROM file system through the word at image offset 0x30: the game address
   of an area whose word +0x10 is the directory's offset from that area. */
  .section .header,"a"
  .ascii "ZV5 sample game"
  .org 0x30
  .long romfs_area

  .section .romfs,"a"
  .balign 4
romfs_area:
  .long 0, 0, 0, 0
  .long romfs_directory - romfs_area

/* Directory: the magic, the entry count at +16, entries of 120 bytes from +128, each the file's
   offset from the directory and its name at +8. */
  .balign 4
romfs_directory:
  .ascii "ZV5ROMF"
  .space 16 - 7
  .long 2
  .space 128 - 20
  .long zv5_ovx - romfs_directory, 0
1:.asciz "zv5.ovx"
  .space 120 - 8 - (. - 1b)
  .long pid_ovx - romfs_directory, 0
2:.asciz "pid.ovx"
  .space 120 - 8 - (. - 2b)

/* zv5.ovx: the game's resource file as the resource packer wrote it (res/manifest.json). */
  .balign 4
zv5_ovx:
  .incbin "zv5.ovx"

/* pid.ovx: the player information display's fonts, menu scenes and label positions
   (res/pid_manifest.json). */
  .balign 4
pid_ovx:
  .incbin "pid.ovx"
  .section .note.GNU-stack,"",@progbits
