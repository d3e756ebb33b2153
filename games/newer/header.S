/* The newer-interface sample game's image header and its ROM file system: the one file is the
   sample game's resource file, whose pictures and texts this game shows too. */
  .section .header,"a"
  .ascii "ZV5 sample game, newer interface"
  .org 0x30
  .long romfs_area

  .section .romfs,"a"
  .balign 4
romfs_area:
  .long 0, 0, 0, 0
  .long romfs_directory - romfs_area

  .balign 4
romfs_directory:
  .ascii "ZV5ROMF"
  .space 16 - 7
  .long 1
  .space 128 - 20
  .long zv5_ovx - romfs_directory, 0
1:.asciz "zv5.ovx"
  .space 120 - 8 - (. - 1b)

  .balign 4
zv5_ovx:
  .incbin "zv5.ovx"
  .section .note.GNU-stack,"",@progbits
