/* System calls of the test game. The game build calls the stub addresses; the reference build
   (run under qemu-sh4) links plain C versions of the same calls. */
#ifndef TEST_GAME_SYS_H
#define TEST_GAME_SYS_H

typedef unsigned int u32;
typedef unsigned long size_t;

#ifdef REFERENCE_BUILD
#define SYSCALL(row, ret, name, params) ret name params;
#else
#define SYSCALL(row, ret, name, params) static ret(*const name) params = (ret(*) params)(0x10000 + 12 * (row));
#endif

SYSCALL(9, size_t, sys_strlen, (const char*))
SYSCALL(10, char*, sys_strnrev, (char*, const char*, int))
SYSCALL(11, char*, sys_strrev, (char*))
SYSCALL(12, int, sys_strncmp, (const char*, const char*, size_t))
SYSCALL(13, int, sys_strcmp, (const char*, const char*))
SYSCALL(14, int, sys_memcmp, (const void*, const void*, size_t))
SYSCALL(15, void*, sys_memmove, (void*, const void*, size_t))
SYSCALL(121, void*, sys_memcpy, (void*, const void*, size_t))
SYSCALL(122, void*, sys_memset, (void*, int, size_t))
SYSCALL(214, char*, sys_strcpy, (char*, const char*))
SYSCALL(215, char*, sys_strncpy, (char*, const char*, size_t))
SYSCALL(257, char*, sys_strcat, (char*, const char*))

#endif
