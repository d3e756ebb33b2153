// Shared set-up for the bridge tests: a loaded (empty) ROM image with trampolines, a context whose
// stack lives in the guest heap, guest strings, captured debug output and a private warn.txt.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/guest_memory.h"
#include "base/log.h"
#include "emu/bridge.h"
#include "emu/game_functions.h"
#include "emu/memory_map.h"
#include "emu/run_records.h"
#include "emu/sh4.h"
#include "emu/syscall_table.h"
#include "emu/warn_log.h"
#include "fake_sh4.h"
#include "test_folder.h"

class BridgeTest : public ::testing::Test {
 protected:
  static constexpr u32 kRomSize = 0x10000;
  static constexpr u32 kReturnAddress = 0x08000800;  // PR of the calls the tests make

  void SetUp() override {
    emu::reserve_emulated_memory();
    ASSERT_NE(emu::rom_image_pointer(), nullptr);
    std::memset(emu::rom_image_pointer(), 0, kRomSize);
    emu::set_rom_size(kRomSize);
    emu::bridge_install();
    fake::clear();
    dir_ = test_folder("bridge_test");
    std::filesystem::create_directories(dir_);
    emu::warn_log_set_path((dir_ / "warn.txt").string());
    emu::warn_log_reset();
    base::set_log_sink([this](std::string_view t) { output_ += t; });
    ctx_ = emu::sh4_create_context_at(0x08000400, "test_game_fn");
    ctx_->pr = kReturnAddress;
  }

  // Ends as the machine's stop ends emu's part of a run: the emulated memory released, every row
  // uninstalled, the game's callbacks, interfaces and warnings renewed, so that the next test finds
  // none of this one's.
  void TearDown() override {
    base::set_log_sink({});
    emu::sh4_free_context(ctx_);
    for (void* p : blocks_) guest::heap_free(p);
    emu::free_emulated_memory();
    emu::syscall_uninstall_all();
    for (const base::RunRecord& r : emu::emu_run_records()) r.renew();
    std::filesystem::remove_all(dir_);
  }

  // Game function row i points at `target` (0: present but unimplemented).
  void set_trampoline(int i, u32 target) {
    emu::GameTrampoline t{emu::kTrampolineMov, emu::kTrampolineJmp, emu::kTrampolineNop, 0, target};
    std::memcpy(emu::rom_image_pointer() + emu::kTrampolineOffset + emu::kTrampolineSize * i, &t, sizeof t);
  }

  u32 guest_bytes(size_t n) {
    void* p = guest::heap_calloc(n);
    blocks_.push_back(p);
    return guest::to_guest(p);
  }
  u32 guest_string(const std::string& s) {
    u32 a = guest_bytes(s.size() + 1);
    std::memcpy(guest::host_ptr(a), s.c_str(), s.size() + 1);
    return a;
  }
  std::string read_guest_string(u32 a) { return guest::read_string(a); }
  u32 word(u32 a) { return *guest::host_as<u32>(a); }

  // Stack words S0, S1, ... as the caller left them; `misalign` moves R15 off its word boundary.
  void set_stack(std::initializer_list<u32> words, u32 misalign = 0) {
    u32 at = ctx_->r[15] - 4 * u32(words.size()) - 64;
    at = (at & ~7u) + misalign;
    ctx_->r[15] = at;
    for (u32 w : words) {
      guest::store<u32>(at, w);
      at += 4;
    }
  }

  // A jsr to row `row` of the system-call table.
  u32 syscall(int row) {
    ctx_->pc = emu::SYSCALL_STUB_BASE + emu::kSyscallRowSize * u32(row);
    emu::jsr_guard(ctx_);
    EXPECT_EQ(ctx_->pc, kReturnAddress) << "a system call returns to PR";
    return ctx_->r[0];
  }

  std::string warn_text() {
    FILE* f = std::fopen((dir_ / "warn.txt").c_str(), "r");
    if (!f) return "";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
  }

  emu::Sh4Context* ctx_ = nullptr;
  std::string output_;
  std::filesystem::path dir_;
  std::vector<void*> blocks_;
};
