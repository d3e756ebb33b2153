/*
 * Turns addresses in game code into plain host function pointers, so native code can call the game
 * back without knowing about the SH-4. A fixed pool of thunks is made at compile time, one for
 * each slot. Registering an address claims the first free slot, and calling that slot's thunk
 * reads the address back and runs it through call_game_function. The run record renews the address
 * tables between games, while the thunks and the native entries for display slots stay the same
 * for the process.
 */
#include "emu/callbacks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "emu/emu_state.h"
#include "emu/memory_map.h"
#include "emu/run_records.h"
#include "emu/warn_log.h"

namespace emu {
namespace {

constexpr CallbackState& g_state = g_emu.callbacks;

// The slot number is part of the function itself, because a bare function pointer has nowhere else
// to carry it.
template <int I>
u32 game_callback_thunk(u32 a, u32 b, u32 c, u32 d) {
  return run_game_callback(I, a, b, c, d);
}

template <int I>
u32 display_thunk(u32 p, u32 q) {
  char name[64];
  // Display slots store no name, so one is built for each call; slot 7 reports as
  // display_data_screen_callback7.
  std::snprintf(name, sizeof name, "display_data_screen_callback%d", I);
  u32 args[2] = {p, q};
  return call_game_function(name, g_state.run.display_address[I].load(std::memory_order_acquire), args, 2);
}

// Element i is the thunk for slot i. game_callback_slot relies on this to turn a thunk back into
// its slot.
template <size_t... I>
constexpr std::array<GameCallbackThunk, sizeof...(I)> make_game_thunks(std::index_sequence<I...>) {
  return {&game_callback_thunk<int(I)>...};
}
template <size_t... I>
constexpr std::array<DisplayCallbackThunk, sizeof...(I)> make_display_thunks(std::index_sequence<I...>) {
  return {&display_thunk<int(I)>...};
}

constexpr auto kGameThunks = make_game_thunks(std::make_index_sequence<kCallbackSlots>());
constexpr auto kDisplayThunks = make_display_thunks(std::make_index_sequence<kDisplayCallbackSlots>());

template <int I>
u32 display_entry_fn(NativeCall& c) {
  return display_thunk<I>(c.word[0], c.word[1]);
}
template <size_t... I>
constexpr std::array<NativeFn, sizeof...(I)> make_display_entry_fns(std::index_sequence<I...>) {
  return {&display_entry_fn<int(I)>...};
}
constexpr auto kDisplayEntryFns = make_display_entry_fns(std::make_index_sequence<kDisplayCallbackSlots>());

void register_display_entries() {
  constexpr NativeSignature kSignature(NativeResult::Int, {NativeArg::Int, NativeArg::Ptr});
  for (int i = 0; i < kDisplayCallbackSlots; ++i) {
    g_state.display_entries[i] = native_entry_register("display_data_screen_callback", kSignature, kDisplayEntryFns[i]);
  }
}

}  // namespace

u32 display_callback_entry(int slot) {
  if (slot < 0 || slot >= kDisplayCallbackSlots) return 0;
  // The entries lie outside the renewed run state: entry 5 keeps its value across games and calls
  // whatever address slot 5 holds at the time.
  std::call_once(g_state.display_entries_once, register_display_entries);
  return g_state.display_entries[slot];
}

u32 call_function_word(const char* name, u32 address, const u32* args, int n) {
  if (const NativeEntry* entry = native_entry_at(address)) {
    NativeCall call;
    // Words past kNativeMaxArgs are dropped for a native entry; the game path below gets all n.
    call.count = std::min(n, kNativeMaxArgs);
    for (int i = 0; i < call.count; ++i) call.word[i] = args[i];
    return entry->fn(call);
  }
  if (is_rom_address(nullptr, address)) return call_game_function(name, address, args, n);
  warn_logf("%s: %08X is neither a native entry nor game code", name ? name : "", address);
  return 0;
}

GameCallbackThunk register_game_callback(const char* name, u32 address) {
  if (address == 0) return nullptr;
  // The lock makes search and claim one step, so two threads cannot take the same slot. Slots fill
  // without gaps, so the first empty one proves the address is not further on: with A and B in
  // slots 0 and 1, B returns thunk 1 and C claims slot 2.
  std::lock_guard lock(g_state.callback_mutex);
  for (int i = 0; i < kCallbackSlots; ++i) {
    u32 held = g_state.run.slots[i].address.load(std::memory_order_relaxed);
    if (held == address) return kGameThunks[i];
    if (held == 0) {
      std::snprintf(g_state.run.slots[i].name, kCallbackNameSize, "%s", name ? name : "");
      g_state.run.slots[i].address.store(address, std::memory_order_release);
      return kGameThunks[i];
    }
  }
  return nullptr;
}

u32 run_game_callback(int slot, u32 a, u32 b, u32 c, u32 d) {
  if (slot < 0 || slot >= kCallbackSlots) return 0;
  u32 args[4] = {a, b, c, d};
  // Pairs with the release store at registration: once the address is seen, the name is complete.
  u32 address = g_state.run.slots[slot].address.load(std::memory_order_acquire);
  return call_game_function(g_state.run.slots[slot].name, address, args, 4);
}

int register_display_callback(Sh4Context* ctx, u32 address) {
  if (!is_rom_address(ctx ? &ctx->bases : nullptr, address)) return -1;
  for (int i = 0; i < kDisplayCallbackSlots; ++i) {
    u32 held = g_state.run.display_address[i].load(std::memory_order_relaxed);
    if (held == address) return i;
    if (held == 0) {
      g_state.run.display_address[i].store(address, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

DisplayCallbackThunk display_callback_thunk(int slot) {
  return slot >= 0 && slot < kDisplayCallbackSlots ? kDisplayThunks[slot] : nullptr;
}

// The mutex is not recursive, and register_game_callback locks it too, so it must not be called
// while this is held.
void callback_table_lock() { g_state.callback_mutex.lock(); }
void callback_table_unlock() { g_state.callback_mutex.unlock(); }
void display_callback_lock() { g_state.display_mutex.lock(); }
void display_callback_unlock() { g_state.display_mutex.unlock(); }

int game_callback_slot(GameCallbackThunk thunk) {
  for (int i = 0; i < kCallbackSlots; ++i) {
    if (kGameThunks[i] == thunk) return i;
  }
  return -1;
}

const char* game_callback_name(int slot) {
  return slot >= 0 && slot < kCallbackSlots ? g_state.run.slots[slot].name : "";
}

base::RunRecord callbacks_run_record() {
  return {"emu: game callbacks",
          [] {
            // The run state holds both tables, so both mutexes are needed; scoped_lock takes them
            // without risk of deadlock.
            std::scoped_lock lock(g_state.callback_mutex, g_state.display_mutex);
            base::renew(g_state.run);
          },
          [] {
            std::scoped_lock lock(g_state.callback_mutex, g_state.display_mutex);
            return base::is_new(g_state.run);
          }};
}

}  // namespace emu
