// Handlers of the system-call table, by the file that holds them.
#pragma once

#include "emu/sh4.h"
#include "emu/syscall_table.h"

namespace emu {

// Standard library rows, carried out on guest memory with every pointer checked.
u32 sc_addr_errno(Sh4Context* ctx);
u32 sc_strlen(Sh4Context* ctx);
u32 sc_strnrev(Sh4Context* ctx);
u32 sc_strrev(Sh4Context* ctx);
u32 sc_strncmp(Sh4Context* ctx);
u32 sc_strcmp(Sh4Context* ctx);
u32 sc_memcmp(Sh4Context* ctx);
u32 sc_memmove(Sh4Context* ctx);
u32 sc_rand(Sh4Context* ctx);
u32 sc_sscanf(Sh4Context* ctx);
u32 sc_memcpy(Sh4Context* ctx);
u32 sc_memset(Sh4Context* ctx);
u32 sc_sprintf(Sh4Context* ctx);
u32 sc_strcpy(Sh4Context* ctx);
u32 sc_strncpy(Sh4Context* ctx);
u32 sc_strcat(Sh4Context* ctx);
u32 sc_uprintf(Sh4Context* ctx);  // uprintf, iprintf and printf

// The value words of a variadic row, from stack word `first_stack_word` on. The original passed
// seven; a double takes two words, so formats with several doubles ran past them and printed
// garbage. We read up to 16, stopping (zeros) where the stack's mapped memory ends.
constexpr int kVariadicWords = 16;
void read_variadic_words(Sh4Context* ctx, int first_stack_word, u32* words, int count);

}  // namespace emu
