# sh4_program(NAME <name> SOURCES <files...> [DEPENDS <files...>])
# Builds a freestanding SH-4 program linked at the ROM base with the cross compiler:
#   <name>.elf   runs under qemu-sh4 (its _start prints every case)
#   <name>.bin   the raw image the interpreter loads at 0x08000000
#   <name>.syms  "address type name" lines from nm, to find entry points
# Sets <name>_ELF, <name>_BIN, <name>_SYMS in the caller's scope and adds target <name>.
# Does nothing when the cross tools are missing; the tests then skip.
set(SH4_PROGRAM_DIR ${CMAKE_CURRENT_LIST_DIR})
find_program(SH4_NM sh4-linux-gnu-nm)
find_program(SH4_OBJDUMP sh4-linux-gnu-objdump)

function(sh4_program)
  cmake_parse_arguments(P "" "NAME" "SOURCES;DEPENDS" ${ARGN})
  if(NOT (SH4_CC AND SH4_OBJCOPY AND SH4_NM))
    return()
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${P_NAME})
  set(objects)
  foreach(src ${P_SOURCES})
    get_filename_component(base ${src} NAME)
    get_filename_component(dir ${src} DIRECTORY)
    set(obj ${out}.${base}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${SH4_CC} ${SH4_CFLAGS} -Wall -I${SH4_PROGRAM_DIR} -I${dir} -Wa,-I${SH4_PROGRAM_DIR} -c ${src} -o ${obj}
      DEPENDS ${src} ${P_DEPENDS} ${SH4_PROGRAM_DIR}/cases.h ${SH4_PROGRAM_DIR}/macros.inc
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  add_custom_command(OUTPUT ${out}.elf
    COMMAND ${SH4_CC} ${SH4_CFLAGS} -static -no-pie -T ${SH4_PROGRAM_DIR}/link.ld -Wl,--build-id=none
            -Wl,-z,noexecstack -Wl,--no-warn-rwx-segments ${objects} -lgcc -o ${out}.elf
    DEPENDS ${objects} ${SH4_PROGRAM_DIR}/link.ld
    VERBATIM)
  add_custom_command(OUTPUT ${out}.bin ${out}.syms
    COMMAND ${SH4_OBJCOPY} -O binary ${out}.elf ${out}.bin
    COMMAND ${SH4_NM} ${out}.elf > ${out}.syms
    DEPENDS ${out}.elf
    VERBATIM)
  add_custom_target(${P_NAME} ALL DEPENDS ${out}.bin ${out}.syms)
  set(${P_NAME}_ELF ${out}.elf PARENT_SCOPE)
  set(${P_NAME}_BIN ${out}.bin PARENT_SCOPE)
  set(${P_NAME}_SYMS ${out}.syms PARENT_SCOPE)
endfunction()
