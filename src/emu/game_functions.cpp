/*
 * Lets native code call functions inside the game as ordinary C++ functions. A stub passes its row
 * and arguments to run_row, which gets a context aimed at the target in the image's trampoline,
 * runs it and hands back R0 to be shaped into the result type. Stubs that return records also
 * convert the addresses inside them, in place, in game memory. The first statistics menu of a run
 * has its callbacks saved in g_state and replaced by native entries that lead back to them.
 */
#include "emu/game_functions.h"

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "base/guest_memory.h"
#include "emu/bridge_private.h"
#include "emu/emu_state.h"
#include "emu/native_entry.h"
#include "emu/run_records.h"
#include "emu/warn_log.h"

namespace emu {
namespace {

constexpr u32 kUnusedAddress = 0xFFFFFFFF;
constexpr int kHelpTableCode = 9;
constexpr int kHelpCountCode = 7;
constexpr int kButtonTableRequest = 31;
constexpr i32 kButtonTableEnd = -100;
constexpr u32 kButtonRowWords = 4;
constexpr int kMaxListEntries = 1024;  // a list without its end marker stops here, not at a fault

// Rows are placed by their order in the list and the row number is ignored here, while the stubs
// use the number. The list must therefore run from row 0 without gaps, or names and stub pointers
// would belong to the wrong trampoline.
const GameFunctionEntry kRows[kGameFunctionCount + 1] = {
#define X(row, name, n, form, kind) {#name, reinterpret_cast<const void*>(&gamefn::name), kUnusedAddress},
#include "emu/game_function_list.inc"
#undef X
    {nullptr, nullptr, kUnusedAddress},
};

u32 host_word(u32 w) { return static_cast<u32>(game_to_host(nullptr, w)); }

// Runs row `row` with its arguments by the calling convention (R4-R7, then the stack with the
// fifth at @R15) and returns R0; 0 when no context can be had.
u32 run_row(int row, std::initializer_list<u32> args) {
  Sh4Context* ctx = sh4_create_context(row);
  if (!ctx) return 0;
  // Declared before the run, so the context is released on every way out, also when an exception
  // unwinds through sh4_run.
  Sh4ContextFree guard{ctx};
  int i = 0;
  for (u32 a : args) sh4_set_arg(i++, ctx, a);
  sh4_run(ctx);
  return ctx->r[0];
}

// Converts words of a record the game returned, in place. A record the game pointed outside its
// memory is left alone with a warning instead of faulting the native caller.
void convert_words(const char* who, u32 record, std::initializer_list<u32> words) {
  if (!record) return;
  // The numbers in words are word indexes: {1, 3} converts the words at record + 4 and record +
  // 12. A fault stops at the bad word, leaves earlier ones converted and is not passed on to the
  // caller.
  bool ok = guarded([&] {
    for (u32 w : words) guest::store<u32>(record + 4 * w, host_word(guest::load<u32>(record + 4 * w)));
  });
  if (!ok) warn_logf("%s returned a record outside game memory (%08X)", who, record);
}

// The list's form picks one of these by token pasting. Returning a void call is legal C++, so the
// same macro also serves stubs without a result.
void finish_void(u32) {}
u32 finish_u32(u32 r0) { return r0; }
u32 finish_ptr(u32 r0) { return host_word(r0); }
u8 finish_u8(u32 r0) { return static_cast<u8>(r0); }
u16 finish_u16(u32 r0) { return static_cast<u16>(r0); }

constexpr GameFunctionState& g_state = g_emu.game_functions;

u32 run_gss(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "omm_gss_fn%d", n);
  return call_game_function(name, g_state.gss.address[n].load(std::memory_order_acquire), nullptr, 0);
}

template <int N>
u32 gss_native(NativeCall&) {
  return run_gss(N);
}

void register_gss_entries() {
  static constexpr NativeFn kFns[kGssCallbacks] = {gss_native<0>, gss_native<1>, gss_native<2>, gss_native<3>,
                                                   gss_native<4>, gss_native<5>, gss_native<6>, gss_native<7>};
  static const char* const kNames[kGssCallbacks] = {"omm_gss_fn0", "omm_gss_fn1", "omm_gss_fn2", "omm_gss_fn3",
                                                    "omm_gss_fn4", "omm_gss_fn5", "omm_gss_fn6", "omm_gss_fn7"};
  for (int i = 0; i < kGssCallbacks; ++i) {
    g_state.gss_entries[i] = native_entry_register(kNames[i], NativeSignature(NativeResult::Int, {}), kFns[i]);
  }
}

}  // namespace

Sh4Context* sh4_create_context(int i) {
  const GameFunctionEntry* row = game_function_row(i);
  const char* name = row && row->name ? row->name : "";
  u32 target = game_function_target(i);
  // A missing target is only logged; the context is still requested, with address 0.
  if (target == 0) warn_logf("unimplemented game function %s", name);
  return sh4_create_context_at(target, name);
}

const GameFunctionEntry* game_function_row(int i) {
  return i >= 0 && i <= kGameFunctionCount ? &kRows[i] : nullptr;
}

static const GameTrampoline* trampoline(int i) {
  const u8* image = rom_image_pointer();
  u32 offset = kTrampolineOffset + kTrampolineSize * u32(i);
  // Row 34 starts at 0x100 + 12 * 34 = 664, so the image must hold at least 676 bytes for it. A
  // negative index wraps in the offset above but is refused here before the offset is used.
  if (!image || i < 0 || i >= kGameFunctionCount || offset + kTrampolineSize > get_rom_size()) return nullptr;
  return reinterpret_cast<const GameTrampoline*>(image + offset);
}

// Reads the target without looking at the opcodes; is_game_function_implemented is the stricter
// test.
u32 game_function_target(int i) {
  const GameTrampoline* t = trampoline(i);
  return t ? t->target : 0;
}

int is_game_function_implemented(const void* stub) {
  for (int i = 0; i < kGameFunctionCount; ++i) {
    if (kRows[i].stub != stub) continue;
    const GameTrampoline* t = trampoline(i);
    // The mov.l loads the word 8 bytes after its own address, which is target, and the nop fills
    // the delay slot of the jump.
    return t && t->mov == kTrampolineMov && t->jmp == kTrampolineJmp && t->nop == kTrampolineNop && t->target != 0;
  }
  return 0;
}

u32 omm_gss_fn0() { return run_gss(0); }
u32 omm_gss_fn1() { return run_gss(1); }
u32 omm_gss_fn2() { return run_gss(2); }
u32 omm_gss_fn3() { return run_gss(3); }
u32 omm_gss_fn4() { return run_gss(4); }
u32 omm_gss_fn5() { return run_gss(5); }
u32 omm_gss_fn6() { return run_gss(6); }
u32 omm_gss_fn7() { return run_gss(7); }

namespace gamefn {

#define GF_PARAMS_0
// The list's argument count is pasted onto these names. A function with six arguments would first
// need GF_PARAMS_6 and GF_NAMES_6 here and GF_ARGS_6 in the header.
#define GF_PARAMS_1 u32 a0
#define GF_PARAMS_2 u32 a0, u32 a1
#define GF_PARAMS_3 u32 a0, u32 a1, u32 a2
#define GF_PARAMS_4 u32 a0, u32 a1, u32 a2, u32 a3
#define GF_PARAMS_5 u32 a0, u32 a1, u32 a2, u32 a3, u32 a4
#define GF_PARAMS_8 u32 a0, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5, u32 a6, u32 a7
#define GF_NAMES_0
#define GF_NAMES_1 a0
#define GF_NAMES_2 a0, a1
#define GF_NAMES_3 a0, a1, a2
#define GF_NAMES_4 a0, a1, a2, a3
#define GF_NAMES_5 a0, a1, a2, a3, a4
#define GF_NAMES_8 a0, a1, a2, a3, a4, a5, a6, a7
// Row 12 named f with two arguments and form u8 becomes a function u8 f(u32 a0, u32 a1) that
// returns finish_u8(run_row(12, {a0, a1})).
#define GF_DEFINE_plain(row, name, n, form) \
  GF_RESULT_##form name(GF_PARAMS_##n) { return finish_##form(run_row(row, {GF_NAMES_##n})); }
// Custom and outptr rows expand to nothing, as their bodies are written by hand below.
#define GF_DEFINE_custom(row, name, n, form)
#define GF_DEFINE_outptr(row, name, n, form)
#define X(row, name, n, form, kind) GF_DEFINE_##kind(row, name, n, form)
#include "emu/game_function_list.inc"
#undef X

// All three arguments on the stack, the first at @R15; R4-R7 stay 0.
u32 OVX_Demo(u32 a0, u32 a1, u32 a2) {
  // run_row would put these arguments in registers, so the context is set up by hand and the last
  // argument pushed first.
  Sh4Context* ctx = sh4_create_context(34);
  if (!ctx) return 0;
  Sh4ContextFree guard{ctx};
  sh4_push(ctx, a2);
  sh4_push(ctx, a1);
  sh4_push(ctx, a0);
  sh4_run(ctx);
  return ctx->r[0];
}

u32 get_game_lines(u32 a0, u32 a1) {
  u32 r = host_word(run_row(70, {a0, a1}));
  convert_words("get_game_lines", r, {1, 2, 3, 4, 5});
  return r;
}

u32 get_game_bets(u32 a0, u32 a1) {
  u32 r = host_word(run_row(71, {a0, a1}));
  convert_words("get_game_bets", r, {1, 2, 3, 4, 5});
  return r;
}

u32 get_comb_info(u32 a0, u32 a1) {
  u32 r = host_word(run_row(72, {a0, a1}));
  // Word 2 is left exactly as the game wrote it.
  convert_words("get_comb_info", r, {0, 1, 3, 4});
  return r;
}

u32 help_func(u32 code) {
  u32 r0 = run_row(95, {code});
  // Any other code returns R0 unconverted.
  if (code != kHelpTableCode) return r0;
  u32 n = run_row(95, {kHelpCountCode});
  u32 table = host_word(r0);
  if (!table) return table;
  // The count comes from the game, and 8 * n can wrap in 32 bits: n = 0x20000001 would look like 8
  // bytes. In 64 bits it is 0x100000008 and is refused.
  const u64 bytes = 8 * u64(n);
  bool ok = bytes <= 0xFFFFFFFFull && guarded([&] {
    guest::checked_host_ptr(table, static_cast<u32>(bytes));  // the whole table, before anything changes
    for (u32 i = 0; i < 2 * n; ++i) guest::store<u32>(table + 4 * i, host_word(guest::load<u32>(table + 4 * i)));
  });
  if (!ok) warn_logf("help_func returned a table of %u rows outside game memory (%08X)", n, table);
  return table;
}

u32 get_gss_menu() {
  u32 r = host_word(run_row(98, {}));
  if (!r) return r;
  bool ok = guarded([&] {
    // The three list addresses must be converted before they are loaded below.
    convert_words("get_gss_menu", r, {0, 1, 2});
    u32 list1 = guest::load<u32>(r), list2 = guest::load<u32>(r + 4), list3 = guest::load<u32>(r + 8);
    for (int e = 0; list1 && e < kMaxListEntries; ++e) {
      u32 entry = list1 + 20 * u32(e);
      if (guest::load<u32>(entry + 4) == 0) break;
      convert_words("get_gss_menu", entry, {1, 3});
    }
    // Declared outside the loop because the length of list 2 also sets how many entries of list 3
    // are handled.
    int m = 0;
    for (; list2 && m < kMaxListEntries; ++m) {
      u32 entry = list2 + 12 * u32(m);
      if (guest::load<u32>(entry) == 0) break;
      convert_words("get_gss_menu", entry, {0, 2});
    }
    // A second pass would read back our native entries and save them over the game's addresses.
    // With no list 3 the flag stays clear, so a later menu can still be handled.
    if (!list3 || g_state.gss.filled.exchange(true)) return;
    std::call_once(g_state.gss_once, register_gss_entries);
    if (m > kGssCallbacks) {
      warn_logf("get_gss_menu: %d statistics entries, only the first %d can be called", m, kGssCallbacks);
    }
    for (int j = 0; j < m && j < kGssCallbacks; ++j) {
      u32 callback = list3 + 12 * u32(j) + 8;
      // Saved before the next line overwrites it, since run_gss needs it to reach the game's
      // function.
      g_state.gss.address[j].store(guest::load<u32>(callback), std::memory_order_release);
      guest::store<u32>(callback, g_state.gss_entries[j]);
    }
  });
  if (!ok) warn_logf("get_gss_menu returned a menu outside game memory (%08X)", r);
  return r;
}

u32 Get_Data_From_Game_sys2game(u32 request, u32* out1, u32* out2) {
  // The game reads and writes through the two pointers (some requests pass a value in, such as
  // the base-value index), so it gets words of its own memory holding the caller's values.
  u32* scratch = guest::heap_new_zeroed<u32>(2);
  if (!scratch) return 0;
  scratch[0] = out1 ? *out1 : 0;
  scratch[1] = out2 ? *out2 : 0;
  u32 at = guest::to_guest(scratch);
  // A null out-pointer reaches the game as 0, not as a scratch address.
  u32 r = host_word(run_row(100, {request, out1 ? at : 0, out2 ? at + 4 : 0}));
  if (out1) *out1 = host_word(scratch[0]);
  if (out2) *out2 = host_word(scratch[1]);
  guest::heap_free(scratch);
  if (request == kButtonTableRequest && r) {
    convert_words("Get_Data_From_Game_sys2game", r, {0, 1, 2});
    bool ok = guarded([&] {
      // Reads word 1 after its conversion above.
      u32 table = guest::load<u32>(r + 4);
      for (int e = 0; table && e < kMaxListEntries; ++e) {
        // Rows are 16 bytes, so row 3 starts at table + 48.
        u32 row = table + 4 * kButtonRowWords * u32(e);
        if (guest::load<i32>(row) == kButtonTableEnd) break;
        convert_words("Get_Data_From_Game_sys2game", row, {2});
      }
    });
    if (!ok) warn_logf("Get_Data_From_Game_sys2game: button table outside game memory");
  }
  return r;
}

}  // namespace gamefn
base::RunRecord gss_run_record() {
  // Renewing clears filled, so the next game's menu is captured again. The native entries lie
  // outside gss and are kept.
  return {"emu: statistics callbacks", [] { base::renew(g_state.gss); }, [] { return base::is_new(g_state.gss); }};
}

}  // namespace emu
