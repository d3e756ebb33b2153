// Game callbacks: native thunks that stand for game functions wherever native code calls the game
// back (task entries, load completions, scene events, flyback handlers, 3D callbacks) and the
// value callbacks of the operator data screens. A game address keeps its slot for the whole run.
#pragma once

#include "base/types.h"
#include "emu/native_entry.h"
#include "emu/sh4.h"

namespace emu {

constexpr int kCallbackSlots = 100;
constexpr int kDisplayCallbackSlots = 140;
constexpr size_t kCallbackNameSize = 256;

using DisplayCallbackThunk = u32 (*)(u32, u32);

// The thunk for a game address: the slot's thunk when the address already has one (its name is
// kept), else a free slot's; null for address 0 or when all slots are taken.
GameCallbackThunk register_game_callback(const char* name, u32 address);
u32 run_game_callback(int slot, u32 a, u32 b, u32 c, u32 d);

// Slot index for a game address inside the loaded game code, or -1. The caller holds
// display_callback_lock.
int register_display_callback(Sh4Context* ctx, u32 address);
DisplayCallbackThunk display_callback_thunk(int slot);

// A native entry address for display slot i, for storing in a game record in place of the game's
// own callback word (a host function address does not fit there); 0 for a bad slot.
u32 display_callback_entry(int slot);

// Calls a 32-bit function word as native code finds it in a game record: a native entry runs its
// host function, an address in the game code runs the game function, anything else is refused
// with a warning and gives 0.
u32 call_function_word(const char* name, u32 address, const u32* args, int n);

void callback_table_lock();
void callback_table_unlock();
void display_callback_lock();
void display_callback_unlock();

// The slot a thunk belongs to (-1 for anything else) and what the slot holds; for the gos layer's
// task names and for tests.
int game_callback_slot(GameCallbackThunk thunk);
const char* game_callback_name(int slot);

}  // namespace emu
