// The game-function table: the system calls into the game through 120 named functions whose
// trampolines the game image carries from offset 0x100. Each stub runs its game function in a
// fresh SH-4 context and returns R0 in the form its callers expect.
#pragma once

#include "base/types.h"

namespace emu {

constexpr int kGameFunctionCount = 120;
constexpr u32 kTrampolineOffset = 0x100;
constexpr u32 kTrampolineSize = 12;
constexpr int kGssCallbacks = 8;

// Layout of one trampoline in the game image: mov.l @(4,PC),R0; jmp @R0; nop; pad; target.
struct GameTrampoline {
  u16 mov;
  u16 jmp;
  u16 nop;
  u16 pad;
  u32 target;
};
static_assert(sizeof(GameTrampoline) == kTrampolineSize);
constexpr u16 kTrampolineMov = 0xD001;
constexpr u16 kTrampolineJmp = 0x402B;
constexpr u16 kTrampolineNop = 0x0009;

struct GameFunctionEntry {
  const char* name;
  const void* stub;
  u32 game_address;  // always -1: the address comes from the game image
};

// Row i (0..119); the row after the last has a null name.
const GameFunctionEntry* game_function_row(int i);
// The trampoline's target word for row i, 0 when the image has no such trampoline.
u32 game_function_target(int i);

// 1 when the stub belongs to a row whose trampoline has the pattern and a non-zero target.
int is_game_function_implemented(const void* stub);
template <class F>
int is_game_function_implemented(F* stub) {
  return is_game_function_implemented(reinterpret_cast<const void*>(stub));
}

// The game's statistics callbacks, replaced by natives on the first get_gss_menu of a run.
u32 omm_gss_fn0();
u32 omm_gss_fn1();
u32 omm_gss_fn2();
u32 omm_gss_fn3();
u32 omm_gss_fn4();
u32 omm_gss_fn5();
u32 omm_gss_fn6();
u32 omm_gss_fn7();

namespace gamefn {

#define GF_ARGS_0
#define GF_ARGS_1 u32
#define GF_ARGS_2 u32, u32
#define GF_ARGS_3 u32, u32, u32
#define GF_ARGS_4 u32, u32, u32, u32
#define GF_ARGS_5 u32, u32, u32, u32, u32
#define GF_ARGS_8 u32, u32, u32, u32, u32, u32, u32, u32
#define GF_RESULT_void void
#define GF_RESULT_u32 u32
#define GF_RESULT_ptr u32
#define GF_RESULT_u8 u8
#define GF_RESULT_u16 u16
#define GF_DECLARE_plain(name, n, form) GF_RESULT_##form name(GF_ARGS_##n);
#define GF_DECLARE_custom(name, n, form) GF_RESULT_##form name(GF_ARGS_##n);
#define GF_DECLARE_outptr(name, n, form)
#define X(row, name, n, form, kind) GF_DECLARE_##kind(name, n, form)
#include "emu/game_function_list.inc"
#undef X
#undef GF_DECLARE_plain
#undef GF_DECLARE_custom
#undef GF_DECLARE_outptr

// request, and two out-words the game fills (either may be null); pointers in them are converted.
u32 Get_Data_From_Game_sys2game(u32 request, u32* out1, u32* out2);

}  // namespace gamefn
}  // namespace emu
