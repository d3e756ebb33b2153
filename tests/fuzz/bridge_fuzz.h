// The bridge ready for a harness's calls: the emulated memory, the guards, a context that returns to
// a fixed address, quiet logs, and a region of guest memory the game's pointers point into. It is
// the start of a block four times its size, so a call that runs past the region with a count of up
// to a region's length still writes only memory that belongs to this input. All undone at the end.
#pragma once

#include <string_view>

#include "base/guest_memory.h"
#include "base/log.h"
#include "emu/bridge.h"
#include "emu/memory_map.h"
#include "emu/sh4.h"
#include "emu/syscall_table.h"
#include "emu/warn_log.h"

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
