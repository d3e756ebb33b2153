// The emulator's state: every mutable object of emu in one record, g_emu, made before any code
// runs (constinit: no static initialiser of another file can see it half made). Each file reaches
// its own part by the name g_state. The SH-4 interpreter's tables (sh4_private.h) and the warning
// log's repeat counts (warn_log.cpp) are records of their own.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/guest_copy.h"
#include "base/types.h"
#include "emu/bridge.h"
#include "emu/callbacks.h"
#include "emu/game_functions.h"
#include "emu/math_table.h"
#include "emu/native_entry.h"
#include "emu/syscall_table.h"

namespace emu {

// memory_map.cpp: the ROM image and the game's RAM
struct MemoryMapState {
  u8* rom_image = nullptr;
  u32 rom_size = 0;
  // Bumped by every load of an image, so that the interpreter knows to drop its pre-decoded code.
  std::atomic<u32> rom_generation{0};
  bool rom_rebased = false;
  bool rom_fixed = false;  // the fixed reservation at ROM_IMAGE_BASE exists
  u8* ram_fixed = nullptr;  // the fixed RAM block, when reserved
  u8* ram_block = nullptr;  // the heap block, when rebased
  uintptr_t ram_base = 0;
  bool ram_rebased = false;
};

// native_entry.cpp
struct NativeEntryState {
  // Entries are appended under the mutex and published by the count; readers never lock.
  NativeEntry entries[kNativeEntryCapacity];
  std::atomic<u32> count{0};
  std::mutex register_mutex;
};

// bridge.cpp
struct InterfaceSlot {
  std::atomic<u32> table{0};  // published last, after version and name
  i32 version = 0;
  char name[256] = {};
};

// The interface tables the running game handed over: renewed when the machine stops.
struct BridgeState {
  InterfaceSlot interfaces[kInterfaceSlots];
  std::mutex interface_mutex;
};

// callbacks.cpp
struct CallbackSlot {
  char name[kCallbackNameSize] = {};
  std::atomic<u32> address{0};  // written once, after the name
};

// The running game's callback addresses, renewed when the machine stops: the next game's code
// at those addresses is another's.
struct CallbackRun {
  CallbackSlot slots[kCallbackSlots];
  std::atomic<u32> display_address[kDisplayCallbackSlots] = {};
};

struct CallbackState {
  CallbackRun run;
  // Plain mutexes in place of the original's binary semaphores: they exist from program start, so
  // two threads using a pool for the first time cannot create two of them.
  std::mutex callback_mutex;
  std::mutex display_mutex;
  std::once_flag display_entries_once;
  u32 display_entries[kDisplayCallbackSlots] = {};
};

// game_functions.cpp
// The running game's statistics callbacks of get_gss_menu, renewed when the machine stops, so
// the next game's menu is filled with its own.
struct GssRun {
  std::atomic<u32> address[kGssCallbacks] = {};
  std::atomic<bool> filled{false};
};

struct GameFunctionState {
  GssRun gss;
  // The native entries that stand in for them: registered once for the process.
  u32 gss_entries[kGssCallbacks] = {};
  std::once_flag gss_once;
};

// math_table.cpp
struct MathTableState {
  std::once_flag once;
  u32 entries[kMathTableSize] = {};  // registered once per process
  guest::RunCopy run;  // the game's view of them, the run's: the game can write over it
};

// syscall_table.cpp
struct SyscallTableState {
  std::atomic<SyscallHandler> installed[kSyscallCount] = {};
  std::mutex install_mutex;  // installs and uninstalls; the run loop reads them without it
  std::vector<int> clashes;
};
// interfaces.cpp
constexpr int kInterfaceRecordCapacity = 16;
struct InterfaceState {
  std::mutex build_mutex;  // tables built on first use
  // The tables built for this run, by record slot: guest memory the game may write, so each run
  // has its own, freed when the machine stops.
  u32 tables[kInterfaceRecordCapacity] = {};
};

// syscall_stdlib.cpp
struct StdlibState {
  std::atomic<u32> rand_state{1};
};

// rom_loader.cpp. Fixed buffers, so the record is constant-initialised with the rest; a path that
// does not fit is refused.
constexpr size_t kGameFileTextSize = 4096;
struct GameFileState {
  char path[kGameFileTextSize] = {};   // empty: no game file chosen
  char title[kGameFileTextSize] = {};  // the name a ROM database record gives its game
};

struct EmuState {
  MemoryMapState memory;
  NativeEntryState natives;
  BridgeState bridge;
  CallbackState callbacks;
  GameFunctionState game_functions;
  MathTableState math;
  SyscallTableState rows;
  InterfaceState interfaces;
  StdlibState stdlib;
  GameFileState game_file;
};
extern constinit EmuState g_emu;

}  // namespace emu
