# SH-4 cross builds: test programs and the sample game are freestanding SH-4 code linked at the ROM
# base. The cross compiler is optional so that the host builds without it.
find_program(SH4_CC sh4-linux-gnu-gcc)
find_program(SH4_OBJCOPY sh4-linux-gnu-objcopy)
find_program(QEMU_SH4 qemu-sh4)
# gcc 12's SH back end miscompiles some conditions when optimising (its T-bit combine pass can drop
# the test of a value loaded from memory against zero); programs that hit it add -O0 (see
# games/sample), and tests that run compiled code check its results.
set(SH4_CFLAGS -Os -m4 -ml -mrenesas -fno-pic -ffreestanding -fno-builtin -nostdlib)

# zv5_add_sh4_program(NAME LINKER_SCRIPT script OUTPUT_DIR dir SOURCES ... [DEPENDS ...] [FLAGS ...])
# Links NAME.elf with its entry at the ROM base and writes the raw image NAME.bin next to it; both
# paths are returned to the caller as NAME_ELF and NAME_BIN.
function(zv5_add_sh4_program name)
  cmake_parse_arguments(P "" "LINKER_SCRIPT;OUTPUT_DIR" "SOURCES;DEPENDS;FLAGS" ${ARGN})
  set(elf ${P_OUTPUT_DIR}/${name}.elf)
  set(bin ${P_OUTPUT_DIR}/${name}.bin)
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${P_OUTPUT_DIR}
    COMMAND ${SH4_CC} ${SH4_CFLAGS} ${P_FLAGS} -T ${P_LINKER_SCRIPT} -Wl,--no-warn-rwx-segments
            -Wl,--build-id=none -Wl,-e,0x08000000 -o ${elf} ${P_SOURCES}
    COMMAND ${SH4_OBJCOPY} -O binary ${elf} ${bin}
    DEPENDS ${P_SOURCES} ${P_LINKER_SCRIPT} ${P_DEPENDS}
    COMMENT "Building the SH-4 program ${name}"
    VERBATIM)
  set(${name}_ELF ${elf} PARENT_SCOPE)
  set(${name}_BIN ${bin} PARENT_SCOPE)
endfunction()

# zv5_sh4_syscall_header(DIR): the command that writes DIR/include/syscall_rows.h, the game-side
# header of the system-call rows, from the host's row list (for SH-4 test programs).
function(zv5_sh4_syscall_header dir)
  add_custom_command(
    OUTPUT ${dir}/include/syscall_rows.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/include
    COMMAND python3 ${PROJECT_SOURCE_DIR}/games/sample/gen_syscalls.py ${PROJECT_SOURCE_DIR}/src/emu/syscall_list.inc
            ${dir}/include/syscall_rows.h
    DEPENDS ${PROJECT_SOURCE_DIR}/games/sample/gen_syscalls.py ${PROJECT_SOURCE_DIR}/src/emu/syscall_list.inc
    VERBATIM)
endfunction()
