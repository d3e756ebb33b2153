// The bridge ready for a harness's calls: the emulated memory, the guards, a context that returns to
// a fixed address, quiet logs, and a region of guest memory the game's pointers point into. It is
// the start of a block four times its size, so a call that runs past the region with a count of up
// to a region's length still writes only memory that belongs to this input. All undone at the end.
#pragma once

#include <algorithm>
#include <string_view>

#include "base/guest_memory.h"
#include "base/log.h"
#include "emu/bridge.h"
#include "emu/memory_map.h"
#include "emu/native_entry.h"
#include "emu/sh4.h"
#include "emu/syscall_table.h"
#include "emu/warn_log.h"
#include "fuzz_input.h"

class FuzzBridge {
 public:
  static constexpr u32 kRegionSize = 4096;
  static constexpr u32 kReturnAddress = emu::ROM_IMAGE_BASE + 0x800;

  FuzzBridge() {
    emu::reserve_emulated_memory();
    emu::set_rom_size(0x1000);
    emu::bridge_install();
    emu::warn_log_set_path("/dev/null");
    base::set_log_sink([](std::string_view) {});
    region_ = static_cast<u8*>(guest::heap_calloc(kRegionSize * 4));
    if (!region_) __builtin_trap();
    base_ = guest::to_guest(region_);
    ctx_ = emu::sh4_create_context_at(kReturnAddress, "fuzz");
  }
  ~FuzzBridge() {
    emu::sh4_free_context(ctx_);
    guest::heap_free(region_);
    base::set_log_sink({});
    emu::free_emulated_memory();
  }
  FuzzBridge(const FuzzBridge&) = delete;
  FuzzBridge& operator=(const FuzzBridge&) = delete;

  u8* region() const { return region_; }
  u32 base() const { return base_; }
  emu::Sh4Context* ctx() const { return ctx_; }

  static u32 row_address(int row) { return emu::SYSCALL_STUB_BASE + emu::kSyscallRowSize * u32(row); }

  // A jsr (or jmp) to `pc`; every row and entry must come back to PR.
  void call(u32 pc, bool by_jsr = true) {
    ctx_->pc = pc;
    ctx_->pr = kReturnAddress;
    if (by_jsr) emu::jsr_guard(ctx_);
    else emu::jmp_guard(ctx_);
    if (ctx_->pc != kReturnAddress) __builtin_trap();
  }

 private:
  u8* region_ = nullptr;
  u32 base_ = 0;
  emu::Sh4Context* ctx_ = nullptr;
};

// A word the game might pass, drawn by a mode byte: a pointer into the harness's region of
// `region_size` bytes at `region` (anywhere, or near its end), a small number, a pointer into the
// game's ROM image or RAM window (where a real game's own tables and variables lie), the address of
// a native entry (as the tables the host hands out hold), or any other word outside the guest heap
// (there a count would only measure how long the host takes to fill a gigabyte, and a pointer would
// reach other inputs' memory; region pointers stand for the heap).
inline u32 guest_word(FuzzInput& in, u32 region, u32 region_size) {
  auto bytes = [&in](int n) {
    u32 w = 0;
    for (int i = 0; i < n; ++i) w |= u32(in.byte()) << (8 * i);
    return w;
  };
  switch (in.byte() % 8) {
    case 0: return region + bytes(2) % region_size;
    case 1: return u32(in.byte());
    case 2: return region + region_size - 1 - in.byte() % 16;
    case 4: return emu::ROM_IMAGE_BASE + bytes(3) % std::max<u32>(emu::get_rom_size(), 1);
    case 5: return emu::RAM_WINDOW_BASE + bytes(3) % emu::RAM_WINDOW_SIZE;
    case 6: return emu::kNativeEntryBase + emu::kNativeEntryStride * in.byte();
    default: {
      u32 w = in.word();
      return w >= 0x00100000 && w < 0x80000000 ? w % region_size : w;
    }
  }
}
