// The interpreter's contract with its callers and the chip behaviour that qemu-sh4 cannot vouch
// for: contexts and arguments, faults, undefined opcodes, delay slots, the jump guards, the
// instruction budget, cooperative unwinding, threads, and the edge cases of single instructions.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/attention.h"
#include "base/guest_memory.h"
#include "base/log.h"
#include "emu/memory_map.h"
#include "emu/rom_loader.h"
#include "emu/sh4.h"
#include "emu/sh4_disasm.h"

namespace {

using emu::Sh4Context;

// ---- Encoders: instructions written as text and encoded from the opcode list. A PC-relative
// operand is given as its target's offset from the instruction (the assembler runs at address 0).
template <class... T>
u16 A(const char* format, T... args) {
  char text[64];
  if constexpr (sizeof...(T) == 0) std::snprintf(text, sizeof text, "%s", format);
  else std::snprintf(text, sizeof text, format, args...);
  u16 op = 0;
  if (!emu::sh4_assemble(text, 0, &op)) throw std::invalid_argument(std::string("cannot assemble ") + text);
  return op;
}
const u16 NOP = A("nop"), RTS = A("rts");
u16 MOVI(int imm, u32 n) { return A("mov #%d,r%u", imm, n); }
u16 MOVL_ST(u32 m, u32 n) { return A("mov.l r%u,@r%u", m, n); }
u16 MOVB_ST(u32 m, u32 n) { return A("mov.b r%u,@r%u", m, n); }
u16 MOVW_ST(u32 m, u32 n) { return A("mov.w r%u,@r%u", m, n); }
u16 MOVL_DEC(u32 m, u32 n) { return A("mov.l r%u,@-r%u", m, n); }
u16 MOVL_LD(u32 m, u32 n) { return A("mov.l @r%u,r%u", m, n); }
u16 MOVL_INC(u32 m, u32 n) { return A("mov.l @r%u+,r%u", m, n); }
u16 MOVL_LD4(u32 disp, u32 m, u32 n) { return A("mov.l @(%u,r%u),r%u", disp * 4, m, n); }
// disp counts longs from the instruction's long-aligned address + 4
u16 MOVL_PC(u32 disp, u32 n) { return A("mov.l %u,r%u", 4 + disp * 4, n); }
u16 MOVA(u32 disp) { return A("mova %u,r0", 4 + disp * 4); }
u16 ADD(u32 m, u32 n) { return A("add r%u,r%u", m, n); }
// disp counts words from the instruction + 4
u16 BRA(int disp) { return A("bra %d", 4 + 2 * disp); }
u16 BF(int disp) { return A("bf %d", 4 + 2 * disp); }
u16 JSR(u32 n) { return A("jsr @r%u", n); }
u16 JMP(u32 n) { return A("jmp @r%u", n); }
u16 LDS_PR(u32 m) { return A("lds r%u,pr", m); }
u16 DT(u32 n) { return A("dt r%u", n); }
u16 TAS(u32 n) { return A("tas.b @r%u", n); }

// ---- Fixture: code placed in the guest heap, messages captured --------------------------------
class Sh4 : public ::testing::Test {
 protected:
  void SetUp() override {
    base::set_log_sink([this](std::string_view text) { log_.append(text); });
  }
  void TearDown() override {
    for (Sh4Context* c : contexts_) emu::sh4_free_context(c);
    for (void* p : blocks_) guest::heap_free(p);
    base::set_log_sink({});
    emu::sh4_set_jump_guards(nullptr, nullptr);
  }

  u32 place(const std::vector<u16>& code) {
    void* p = guest::heap_calloc(code.size() * 2 + 16);
    std::memcpy(p, code.data(), code.size() * 2);
    blocks_.push_back(p);
    return guest::to_guest(p);
  }
  u32* scratch(size_t words) {
    auto* p = static_cast<u32*>(guest::heap_calloc(words * 4));
    blocks_.push_back(p);
    return p;
  }
  Sh4Context* context_at(u32 address) {
    Sh4Context* c = emu::sh4_create_context_at(address, "test");
    contexts_.push_back(c);
    return c;
  }
  // Runs `code` followed by rts; nop. `setup` prepares registers first.
  Sh4Context* run(std::vector<u16> code, const std::function<void(Sh4Context*)>& setup = {}) {
    code.push_back(RTS);
    code.push_back(NOP);
    Sh4Context* c = context_at(place(code));
    if (setup) setup(c);
    emu::sh4_run(c);
    return c;
  }

  std::string log_;
  std::vector<Sh4Context*> contexts_;
  std::vector<void*> blocks_;
};

constexpr u32 kUnmapped = 0x00300000;  // nothing is ever mapped in the first 16 MiB but the stubs

// ---- Contexts and calls -------------------------------------------------------------------------
TEST_F(Sh4, UnimplementedGameFunctionReturnsZeroWithoutRunning) {
  Sh4Context* c = context_at(0);
  c->r[0] = 5;
  EXPECT_TRUE(emu::sh4_run_budget(c, 100));
  EXPECT_EQ(c->r[0], 0u);
  EXPECT_EQ(c->instructions, 0u);
  EXPECT_FALSE(c->faulted);
}

TEST_F(Sh4, NewContextHasItsStackAndRtsNopReturnsAtOnce) {
  Sh4Context* c = context_at(place({RTS, NOP}));
  u32 block = guest::to_guest(c->stack_block);
  EXPECT_EQ(c->r[15], block + 0x7FF8);
  EXPECT_EQ(*guest::host_as<u32>(c->r[15]), 0u);
  EXPECT_EQ(c->pr, 0u);
  EXPECT_EQ(c->fpscr, 0u);
  EXPECT_EQ(c->sr, 0u);
  EXPECT_TRUE(emu::sh4_run_budget(c, 100));
  EXPECT_EQ(c->r[0], 0u);
  EXPECT_EQ(c->instructions, 2u) << "rts and its slot";
  EXPECT_FALSE(c->faulted);
}

TEST_F(Sh4, ArgumentsBeyondTheFourthGoOnTheStackInAbiOrder) {
  const u32 args[6] = {1, 20, 300, 4000, 50000, 600000};
  // r0 = r4 + r5 + r6 + r7
  u32 sum = place({ADD(5, 4), ADD(6, 4), ADD(7, 4), A("mov r4,r0"), RTS, NOP});
  EXPECT_EQ(emu::call_game_function("sum", sum, args, 6), 4321u);
  u32 fifth = place({MOVL_LD(15, 0), RTS, NOP});
  EXPECT_EQ(emu::call_game_function("fifth", fifth, args, 6), 50000u) << "fifth argument at @R15";
  u32 sixth = place({MOVL_LD4(1, 15, 0), RTS, NOP});
  EXPECT_EQ(emu::call_game_function("sixth", sixth, args, 6), 600000u) << "sixth at @(4,R15)";

  // The layout does not depend on the order the arguments are set in.
  Sh4Context* c = context_at(fifth);
  emu::sh4_set_arg(5, c, 66);
  emu::sh4_set_arg(4, c, 55);
  emu::sh4_run(c);
  EXPECT_EQ(c->r[0], 55u);
  EXPECT_EQ(c->r[15] % 8, 0u) << "the stack stays 8-byte aligned";
}

TEST_F(Sh4, StacksAreReusedAndGivenBack) {
  // The first context also fixes the RAM window, which may take a heap block.
  emu::sh4_free_context(emu::sh4_create_context_at(0x08000000, "x"));
  emu::sh4_release_stack_pool();
  size_t before = guest::heap_bytes_in_use();
  for (int i = 0; i < 200; ++i) emu::sh4_free_context(emu::sh4_create_context_at(0x08000000, "x"));
  EXPECT_LE(guest::heap_bytes_in_use(), before + 2 * emu::kSh4StackSize) << "a stack per call leaks";
  emu::sh4_release_stack_pool();
  EXPECT_EQ(guest::heap_bytes_in_use(), before);
}

// ---- Faults --------------------------------------------------------------------------------------
struct WriteCase {
  const char* name;
  u16 store;  // stores r2 at @r1
  const char* message;
};

TEST_F(Sh4, WriteToUnmappedAddressLogsAndTheNextInstructionRuns) {
  const WriteCase cases[] = {
      {"long", MOVL_ST(2, 1), "LONG write (89ABCDEF) to 00300000 caused an exception (Game: test, System: )\n"},
      {"word", MOVW_ST(2, 1), "WORD write (CDEF) to 00300000 caused an exception (Game: test, System: )\n"},
      {"byte", MOVB_ST(2, 1), "BYTE write (EF) to 00300000 caused an exception (Game: test, System: )\n"},
  };
  for (const WriteCase& w : cases) {
    log_.clear();
    Sh4Context* c = run({w.store, MOVI(7, 0)}, [](Sh4Context* c) {
      c->r[1] = kUnmapped;
      c->r[2] = 0x89ABCDEF;
    });
    EXPECT_EQ(log_, w.message) << w.name;
    EXPECT_EQ(c->r[0], 7u) << w.name << ": the instruction after the fault ran";
    EXPECT_FALSE(c->faulted) << w.name;
  }
}

TEST_F(Sh4, ReadFromUnmappedAddressLogsAndYieldsZero) {
  Sh4Context* c = run({MOVL_LD(1, 0)}, [](Sh4Context* c) {
    c->r[0] = 99;
    c->r[1] = kUnmapped + 8;
  });
  EXPECT_EQ(log_, "LONG read from 00300008 caused an exception (Game: test, System: )\n");
  EXPECT_EQ(c->r[0], 0u);
}

TEST_F(Sh4, MisalignedAccessesWork) {
  u32* data = scratch(4);
  Sh4Context* c = run({MOVL_ST(2, 1), MOVL_LD(1, 0)}, [&](Sh4Context* c) {
    c->r[1] = guest::to_guest(data) + 1;
    c->r[2] = 0x11223344;
  });
  EXPECT_EQ(c->r[0], 0x11223344u);
  EXPECT_EQ(log_, "");
}

TEST_F(Sh4, FetchOutsideGuestMemoryEndsTheRun) {
  Sh4Context* c = run({LDS_PR(1)}, [](Sh4Context* c) { c->r[1] = kUnmapped; });
  EXPECT_TRUE(c->faulted);
  EXPECT_EQ(log_,
            "WORD read from 00300000 caused an exception (Game: test, System: )\n"
            "Game function test caused an exception\n");
}

TEST_F(Sh4, OddPcEndsTheRun) {
  u32 code = place({NOP, NOP, RTS, NOP});
  Sh4Context* c = run({LDS_PR(1)}, [&](Sh4Context* c) { c->r[1] = code + 1; });
  EXPECT_TRUE(c->faulted);
}

TEST_F(Sh4, UndefinedOpcodesAreSkipped) {
  Sh4Context* c = run({0xFFFF, 0x4080, 0x40F0, 0xF0FF, 0x0013, MOVI(5, 0)});
  EXPECT_EQ(c->r[0], 5u);
  EXPECT_EQ(log_, "");
}

// ---- Delay slots and jumps ----------------------------------------------------------------------
TEST_F(Sh4, MovaInABranchSlotComputesFromTheTarget) {
  // bra to word 3; the slot's mova sees PC = the target
  u32 at = place({BRA(1), MOVA(0), NOP, RTS, NOP});
  Sh4Context* c = context_at(at);
  emu::sh4_run(c);
  EXPECT_EQ(c->r[0], ((at + 6) & ~3u) + 4);
}

TEST_F(Sh4, BranchInADelaySlotIsSkipped) {
  // bra +1 with bra +0x40 in its slot: the second never happens
  Sh4Context* c = run({BRA(1), BRA(0x40), MOVI(1, 0), MOVI(9, 1)});
  EXPECT_EQ(c->r[1], 9u);
  EXPECT_FALSE(c->faulted);
}

TEST_F(Sh4, JsrSlotRunsBeforeTheTargetAndUsesTheOldRegister) {
  u32 callee = place({RTS, ADD(3, 0)});
  // (the final lds r5,pr puts back PR = 0 for the run's own rts)
  Sh4Context* c = run({JSR(1), MOVI(0, 1), ADD(3, 0), LDS_PR(5)}, [&](Sh4Context* c) {
    c->r[1] = callee;
    c->r[3] = 10;
  });
  EXPECT_EQ(c->r[0], 20u);
}

TEST_F(Sh4, DefaultGuardFaultsOnJumpsOutsideGuestMemory) {
  Sh4Context* c = run({JSR(1), NOP, MOVI(3, 2), LDS_PR(5)}, [](Sh4Context* c) { c->r[1] = 0x10000 + 12 * 9; });
  EXPECT_EQ(c->r[0], 0xFFFFFFFFu);
  EXPECT_EQ(c->r[2], 3u) << "execution goes on at PR";
  EXPECT_EQ(log_, "test called SYSTEM via a jump table and caused an exception\n");
}

TEST_F(Sh4, JumpToZeroTakesTheFaultPath) {
  // Functions return to the native caller with rts; a jmp to 0 is a wild jump. With PR = 0 (the
  // outermost function) continuing at PR ends the run.
  Sh4Context* c = run({JMP(1), NOP, MOVI(3, 2)}, [](Sh4Context* c) { c->r[1] = 0; });
  EXPECT_EQ(c->r[2], 0u);
  EXPECT_EQ(c->r[0], 0xFFFFFFFFu);
  EXPECT_NE(log_.find("called SYSTEM via a jump table"), std::string::npos) << log_;
}

u32 g_seen_pc, g_seen_pr;
void recording_guard(Sh4Context* c) {
  g_seen_pc = c->pc;
  g_seen_pr = c->pr;
  c->r[0] = 42;
  c->pc = c->pr;
}

TEST_F(Sh4, InstalledGuardSeesTargetAndReturnAddress) {
  emu::sh4_set_jump_guards(recording_guard, recording_guard);
  u32 at = place({JSR(1), NOP, LDS_PR(5), RTS, NOP});
  Sh4Context* c = context_at(at);
  c->r[1] = 0x10000;
  emu::sh4_run(c);
  EXPECT_EQ(g_seen_pc, 0x10000u);
  EXPECT_EQ(g_seen_pr, at + 4);
  EXPECT_EQ(c->r[0], 42u);
}

TEST_F(Sh4, ExecCurrentRunsOneInstructionAndKeepsPc) {
  u32 at = place({NOP, MOVI(2, 3), RTS, NOP});
  Sh4Context* c = context_at(at);
  c->opcode = MOVI(5, 0);
  emu::sh4_exec_current(c);
  EXPECT_EQ(c->r[0], 5u);
  EXPECT_EQ(c->pc, at);
  c->opcode = BRA(0x40);  // runs its slot (mov #2,r3), then PC is put back
  emu::sh4_exec_current(c);
  EXPECT_EQ(c->r[3], 2u);
  EXPECT_EQ(c->pc, at);
}

// ---- Budget, attention, threads ----------------------------------------------------------------
// ---- Code across granules ------------------------------------------------------------------------
// Two adjacent granules whose host memory is not adjacent: the bytes after the first one's host
// copy are a decoy that sets R2 = 9 (and those before the second's one return at once), so
// following the host address instead of the guest one shows.
struct CrossCase {
  const char* name;
  std::vector<u16> tail;  // the last words of the first granule (the run starts at the first)
  std::vector<u16> head;  // the first words of the next one; empty: left unmapped
  bool start_in_head;
  u32 r2;
  bool faulted;
};

TEST_F(Sh4, CodeRunsOnAcrossGranuleBoundaries) {
  constexpr u32 kSecond = 0x00500000;
  constexpr u16 BF0 = 0x8B00;  // bf +0: to PC + 4 (T is clear)
  const CrossCase cases[] = {
      {"straight line", {MOVI(1, 0), MOVI(2, 1)}, {MOVI(3, 2), RTS, NOP}, false, 3, false},
      {"delay slot in the next granule", {MOVI(1, 0), BRA(0)}, {MOVI(3, 2), RTS, NOP}, false, 3, false},
      {"delayed branch into the next granule", {BRA(1), NOP}, {MOVI(8, 2), MOVI(3, 2), RTS, NOP}, false, 3, false},
      {"conditional branch into the next granule", {NOP, BF0}, {MOVI(8, 2), MOVI(3, 2), RTS, NOP}, false, 3, false},
      {"delayed branch back from the next granule", {MOVI(3, 2), RTS, NOP}, {BRA(-5), NOP}, true, 3, false},
      {"straight line into unmapped memory", {MOVI(1, 0), MOVI(2, 1)}, {}, false, 0, true},
  };
  for (const CrossCase& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<u16> first = k.tail;
    for (u16 w : {MOVI(9, 2), MOVI(9, 2), RTS, NOP}) first.push_back(w);
    const std::vector<u16>& second = k.head;
    u32 tail_words = u32(k.tail.size());
    auto* a = static_cast<u16*>(guest::heap_calloc(first.size() * 2));
    // Before the second granule's host copy, a decoy that returns at once.
    const u16 before[] = {NOP, RTS, NOP, NOP};
    auto* b0 = static_cast<u16*>(guest::heap_calloc(sizeof before + second.size() * 2 + 2));
    u16* b = b0 + 4;
    std::memcpy(a, first.data(), first.size() * 2);
    std::memcpy(b0, before, sizeof before);
    if (!second.empty()) std::memcpy(b, second.data(), second.size() * 2);
    blocks_.push_back(a);
    blocks_.push_back(b0);
    u32 start = kSecond - 2 * tail_words;
    guest::map_range(start, 2 * tail_words, a);
    if (!second.empty()) guest::map_range(kSecond, u32(second.size() * 2), b);
    log_.clear();
    Sh4Context* c = context_at(k.start_in_head ? kSecond : start);
    emu::sh4_run(c);
    guest::unmap_range(start, 2 * tail_words);
    guest::unmap_range(kSecond, 2);
    EXPECT_EQ(c->r[2], k.r2);
    EXPECT_EQ(c->faulted, k.faulted) << log_;
    if (k.faulted) {
      EXPECT_NE(log_.find("WORD read from 00500000"), std::string::npos) << log_;
    }
  }
}

TEST_F(Sh4, BudgetStopsAnEndlessLoopAndRunsOn) {
  u32 at = place({BRA(-2), NOP});
  Sh4Context* c = context_at(at);
  EXPECT_FALSE(emu::sh4_run_budget(c, 1001));
  EXPECT_GE(c->instructions, 1001u);
  EXPECT_LE(c->instructions, 1002u);
  EXPECT_EQ(c->pc, at);
  EXPECT_FALSE(emu::sh4_run_budget(c, 100));
  EXPECT_LE(c->instructions, 1102u);
}

// Runs the endless loop at `code` on a thread of its own, as a task would, with its attention flag
// set before the run: true when the attention handler's exception unwound out of sh4_run.
bool attention_unwinds(u32 code) {
  bool unwound = false;
  std::thread task([&] {
    base::Attention attention{true, [] { throw std::runtime_error("killed"); }};
    base::t_attention = &attention;
    Sh4Context* c = emu::sh4_create_context_at(code, "task");
    try {
      emu::sh4_run(c);
    } catch (const std::runtime_error&) {
      unwound = true;
    }
    emu::sh4_free_context(c);
  });
  task.join();
  return unwound;
}

TEST_F(Sh4, AttentionUnwindsOutOfTheRunLoop) { EXPECT_TRUE(attention_unwinds(place({BRA(-2), NOP}))); }

// ---- Code in the ROM image (run pre-decoded) ---------------------------------------------------
// Puts `code` at the start of the ROM image as a freshly loaded image of exactly that size.
u32 load_rom(const std::vector<u16>& code) {
  if (!emu::rom_image_pointer()) emu::reserve_emulated_memory();
  u8* rom = emu::rom_image_pointer();
  if (!rom) return 0;
  std::memcpy(rom, code.data(), code.size() * 2);
  emu::set_rom_size(u32(code.size() * 2));
  return emu::ROM_IMAGE_BASE;
}

TEST_F(Sh4, ReloadingTheRomRunsTheNewCode) {
  for (bool predecode : {true, false}) {
    emu::sh4_set_predecode(predecode);
    // The same size both times: only the reload says that the image changed.
    for (int value : {1, 2, 3}) {
      u32 at = load_rom({MOVI(value, 0), RTS, NOP});
      ASSERT_NE(at, 0u);
      EXPECT_EQ(emu::call_game_function("rom", at, nullptr, 0), u32(value)) << (predecode ? "pre-decoded" : "plain");
    }
  }
  emu::sh4_set_predecode(true);
}

TEST_F(Sh4, EveryLoaderMakesThePreDecodedCodeStale) {
  // Chip images whose first instructions return 1, then 2: the second load keeps the size and the
  // address, so only the loader can say the code changed.
  if (!emu::rom_image_pointer()) emu::reserve_emulated_memory();
  std::vector<u8> chips(2 * emu::kChipSize);
  for (u16 value : {1, 2}) {
    const u16 code[] = {u16(MOVI(value, 0)), RTS, NOP};
    // Two chips interleave 16-bit words: even words from the first, odd from the second.
    for (int i = 0; i < 3; ++i) std::memcpy(&chips[(i % 2) * emu::kChipSize + (i / 2) * 2], &code[i], 2);
    std::string error;
    ASSERT_TRUE(emu::load_rom_from_memory(chips.data(), 2, &error)) << error;
    EXPECT_EQ(emu::call_game_function("rom", emu::ROM_IMAGE_BASE, nullptr, 0), u32(value));
  }
}

TEST_F(Sh4, RomCodeRunsOnPastTheEndOfTheImage) {
  // The image ends with a bra: its slot and target lie beyond, still in the reservation, where the
  // plain decoder runs them.
  u32 at = load_rom({MOVI(5, 0), BRA(0), 0, 0});
  ASSERT_NE(at, 0u);
  emu::set_rom_size(4);
  u16* rom = reinterpret_cast<u16*>(emu::rom_image_pointer());
  rom[2] = MOVI(7, 1);
  rom[3] = RTS;
  rom[4] = NOP;
  Sh4Context* c = context_at(at);
  emu::sh4_run(c);
  EXPECT_EQ(c->r[0], 5u);
  EXPECT_EQ(c->r[1], 7u);
  EXPECT_FALSE(c->faulted) << log_;
}

TEST_F(Sh4, FusedInstructionsRunAsTheirParts) {
  // Two adds the pre-decoder runs as one, entered at the first and (from the bra) at the second;
  // each order of first runs decodes the entries differently.
  const std::vector<u16> code = {BRA(1), MOVI(1, 0), A("add #10,r0"), A("add #100,r0"), RTS, NOP};
  struct Case {
    const char* name;
    std::vector<u32> offsets;  // where each call starts, in order
    std::vector<u32> results;
  };
  const Case cases[] = {
      {"the second half first", {0, 4, 0}, {101, 110, 101}},
      {"the pair first", {4, 0, 4}, {110, 101, 110}},
  };
  for (bool predecode : {true, false}) {
    emu::sh4_set_predecode(predecode);
    for (const Case& k : cases) {
      u32 at = load_rom(code);
      ASSERT_NE(at, 0u);
      for (size_t i = 0; i < k.offsets.size(); ++i) {
        EXPECT_EQ(emu::call_game_function("rom", at + k.offsets[i], nullptr, 0), k.results[i])
            << k.name << ", call " << i << (predecode ? ", pre-decoded" : ", plain");
      }
    }
  }
  emu::sh4_set_predecode(true);
}

TEST_F(Sh4, ThreeOperandArithmeticKeepsEveryRegisterAlias) {
  // r1 = 7, r3 = 3, r2 = 100, then "mov Rm,r2" and an operation on r2 (run as one pre-decoded).
  struct Case {
    const char* mov;
    const char* op;
    u32 r2;
  };
  const Case cases[] = {
      {"mov r1,r2", "sub r3,r2", 4},   {"mov r1,r2", "sub r2,r2", 0},    {"mov r1,r2", "sub r1,r2", 0},
      {"mov r1,r2", "add r2,r2", 14},  {"mov r1,r2", "add #-2,r2", 5},   {"mov r1,r2", "xor r3,r2", 4},
      {"mov r1,r2", "and r3,r2", 3},   {"mov r1,r2", "or r3,r2", 7},     {"mov r2,r2", "add r3,r2", 103},
      {"mov r1,r2", "add r3,r4", 7},  // another register: no fusion of the arithmetic
  };
  for (bool predecode : {true, false}) {
    emu::sh4_set_predecode(predecode);
    for (const Case& k : cases) {
      u32 at = load_rom({MOVI(7, 1), MOVI(3, 3), MOVI(100, 2), NOP, A(k.mov), A(k.op), A("mov r2,r0"), RTS, NOP});
      ASSERT_NE(at, 0u);
      EXPECT_EQ(emu::call_game_function("rom", at, nullptr, 0), k.r2)
          << k.mov << "; " << k.op << (predecode ? ", pre-decoded" : ", plain");
    }
  }
  emu::sh4_set_predecode(true);
}

TEST_F(Sh4, DelayedBranchesRunWithTheirFusedSlots) {
  // dt + bf/s, bsr, rts and bra, each with an add in its slot (run from the branch's own entry).
  const std::vector<u16> code = {MOVI(3, 1),        MOVI(0, 0),        DT(1),      A("bf.s %d", -2),
                                 A("add #5,r0"),    A("sts pr,r2"),    A("bsr %d", 10), A("add #1,r0"),
                                 A("lds r2,pr"),    A("bra %d", 10),   A("add #20,r0"), RTS,
                                 A("add #10,r0"),   NOP,               RTS,        A("add #100,r0")};
  for (bool predecode : {true, false}) {
    emu::sh4_set_predecode(predecode);
    u32 at = load_rom(code);
    ASSERT_NE(at, 0u);
    for (int run = 0; run < 2; ++run) {  // filling the entries, then from them
      EXPECT_EQ(emu::call_game_function("rom", at, nullptr, 0), 3u * 5 + 1 + 20 + 10 + 100)
          << (predecode ? "pre-decoded" : "plain") << ", run " << run;
    }
  }
  emu::sh4_set_predecode(true);
}

TEST_F(Sh4, NoPairReachesPastTheEndOfTheImage) {
  u32 at = load_rom({MOVI(5, 0), MOVI(7, 1), RTS, NOP});
  ASSERT_NE(at, 0u);
  emu::set_rom_size(2);  // the second mov lies beyond the image: the plain decoder runs it
  Sh4Context* c = context_at(at);
  emu::sh4_run(c);
  EXPECT_EQ(c->r[0], 5u);
  EXPECT_EQ(c->r[1], 7u);
  EXPECT_FALSE(c->faulted) << log_;
}

TEST_F(Sh4, AttentionAndBudgetWorkInRomCode) {
  u32 at = load_rom({BRA(-2), NOP});
  ASSERT_NE(at, 0u);
  Sh4Context* c = context_at(at);
  EXPECT_FALSE(emu::sh4_run_budget(c, 501));
  EXPECT_LE(c->instructions, 502u);
  EXPECT_EQ(c->pc, at);

  EXPECT_TRUE(attention_unwinds(at));
}

// lock: tas.b @r4; bf lock; ++*r5; unlock: mov.b #0 to @r4; dt r6; bf lock
const std::vector<u16>& tas_worker() {
  static const std::vector<u16> code = {TAS(4),      BF(-3), MOVL_LD(5, 0), A("add #1,r0"), MOVL_ST(0, 5), MOVI(0, 0),
                                        MOVB_ST(0, 4), DT(6), BF(-10),     RTS,            NOP};
  return code;
}

// Runs the worker at `code` on eight threads at once; true when no increment was lost.
bool tas_lock_holds(u32 code, u32* shared) {
  constexpr int kThreads = 8, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      const u32 args[3] = {guest::to_guest(shared), guest::to_guest(shared + 1), kRounds};
      emu::call_game_function("worker", code, args, 3);
    });
  }
  for (auto& t : threads) t.join();
  return shared[1] == u32(kThreads * kRounds);
}

TEST_F(Sh4, TasIsAnAtomicLockAcrossThreads) { EXPECT_TRUE(tas_lock_holds(place(tas_worker()), scratch(2))); }

// Several tasks fill the pre-decoded entries of the same ROM code at once.
TEST_F(Sh4, RomCodeRunsOnManyThreadsAtOnce) {
  u32 at = load_rom(tas_worker());
  ASSERT_NE(at, 0u);
  EXPECT_TRUE(tas_lock_holds(at, scratch(2)));
}

// ---- Single instructions where the chip (and this interpreter) settle something ----------------
struct RegCase {
  const char* name;
  std::vector<u16> code;
  std::function<void(Sh4Context*)> setup;
  std::function<void(const Sh4Context*)> check;
};

TEST_F(Sh4, IntegerEdgeCases) {
  const RegCase cases[] = {
      {"cmp/hi is unsigned", {A("cmp/hi r2,r1")}, [](Sh4Context* c) { c->r[1] = 0xFFFFFFFF; c->r[2] = 1; },
       [](const Sh4Context* c) { EXPECT_EQ(emu::sh4_get_sr(c) & emu::SR_T, 1u); }},
      {"cmp/gt is signed", {A("cmp/gt r2,r1")}, [](Sh4Context* c) { c->r[1] = 0xFFFFFFFF; c->r[2] = 1; },
       [](const Sh4Context* c) { EXPECT_EQ(emu::sh4_get_sr(c) & emu::SR_T, 0u); }},
      {"shad by -1", {A("shad r2,r1")}, [](Sh4Context* c) { c->r[1] = 0x80000000; c->r[2] = u32(-1); },
       [](const Sh4Context* c) { EXPECT_EQ(c->r[1], 0xC0000000u); }},
      {"shld by -1", {A("shld r2,r1")}, [](Sh4Context* c) { c->r[1] = 0x80000000; c->r[2] = u32(-1); },
       [](const Sh4Context* c) { EXPECT_EQ(c->r[1], 0x40000000u); }},
      {"shad by -32 fills with the sign", {A("shad r2,r1")},
       [](Sh4Context* c) { c->r[1] = 0x80000000; c->r[2] = u32(-32); },
       [](const Sh4Context* c) { EXPECT_EQ(c->r[1], 0xFFFFFFFFu); }},
      {"shld by -32 clears", {A("shld r2,r1")}, [](Sh4Context* c) { c->r[1] = 0x80000000; c->r[2] = u32(-32); },
       [](const Sh4Context* c) { EXPECT_EQ(c->r[1], 0u); }},
      {"shld by 32 shifts by 0", {A("shld r2,r1")}, [](Sh4Context* c) { c->r[1] = 0x1234; c->r[2] = 32; },
       [](const Sh4Context* c) { EXPECT_EQ(c->r[1], 0x1234u); }},
      {"dmulu.l", {A("dmulu.l r2,r1")}, [](Sh4Context* c) { c->r[1] = 0xFFFFFFFF; c->r[2] = 0xFFFFFFFF; },
       [](const Sh4Context* c) {
         EXPECT_EQ(c->mach, 0xFFFFFFFEu);
         EXPECT_EQ(c->macl, 1u);
       }},
      {"dmuls.l", {A("dmuls.l r2,r1")}, [](Sh4Context* c) { c->r[1] = u32(-1); c->r[2] = u32(-1); },
       [](const Sh4Context* c) {
         EXPECT_EQ(c->mach, 0u);
         EXPECT_EQ(c->macl, 1u);
       }},
      {"rotl", {A("rotl r1")}, [](Sh4Context* c) { c->r[1] = 0x80000001; },
       [](const Sh4Context* c) {
         EXPECT_EQ(c->r[1], 3u);
         EXPECT_EQ(emu::sh4_get_sr(c) & emu::SR_T, 1u);
       }},
      {"rotr", {A("rotr r1")}, [](Sh4Context* c) { c->r[1] = 1; },
       [](const Sh4Context* c) {
         EXPECT_EQ(c->r[1], 0x80000000u);
         EXPECT_EQ(emu::sh4_get_sr(c) & emu::SR_T, 1u);
       }},
      {"ldc Rm,SR masks", {A("ldc r1,sr"), A("stc sr,r2")}, [](Sh4Context* c) { c->r[1] = 0xFFFFFFFF; },
       [](const Sh4Context* c) { EXPECT_EQ(c->r[2], 0x700083F3u); }},
      {"trapa does nothing", {A("trapa #32"), MOVI(4, 3)}, {}, [](const Sh4Context* c) { EXPECT_EQ(c->r[3], 4u); }},
      {"addv overflows", {A("addv r2,r1")}, [](Sh4Context* c) { c->r[1] = 0x7FFFFFFF; c->r[2] = 1; },
       [](const Sh4Context* c) {
         EXPECT_EQ(c->r[1], 0x80000000u);
         EXPECT_EQ(c->r[2], 1u);
         EXPECT_EQ(emu::sh4_get_sr(c) & emu::SR_T, 1u);
       }},
      {"addv in range", {A("addv r2,r1")}, [](Sh4Context* c) { c->r[1] = u32(-5); c->r[2] = 3; },
       [](const Sh4Context* c) {
         EXPECT_EQ(c->r[1], u32(-2));
         EXPECT_EQ(emu::sh4_get_sr(c) & emu::SR_T, 0u);
       }},
      {"subv underflows", {A("subv r2,r1")}, [](Sh4Context* c) { c->r[1] = 0x80000000; c->r[2] = 1; },
       [](const Sh4Context* c) {
         EXPECT_EQ(c->r[1], 0x7FFFFFFFu);
         EXPECT_EQ(emu::sh4_get_sr(c) & emu::SR_T, 1u);
       }},
      {"mov.l Rm,@-Rn with m = n stores the old value", {MOVL_DEC(1, 1), MOVL_LD(1, 2)},
       [this](Sh4Context* c) { c->r[1] = guest::to_guest(scratch(4)) + 8; },
       [](const Sh4Context* c) { EXPECT_EQ(c->r[2], c->r[1] + 4); }},
  };
  for (const RegCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    rc.check(run(rc.code, rc.setup));
  }
}

TEST_F(Sh4, PcRelativeLoadsAndPostIncrement) {
  // words: 0 mov.l @(1,PC),r0 | 1 mov.l @(1,PC),r1 | 2 rts | 3 nop | 4-5 data
  u32 at = place({MOVL_PC(1, 0), MOVL_PC(1, 1), RTS, NOP, 0x5678, 0x1234});
  Sh4Context* c = context_at(at);
  emu::sh4_run(c);
  EXPECT_EQ(c->r[0], 0x12345678u);
  EXPECT_EQ(c->r[1], 0x12345678u) << "an address ending in 2 reads the same long";

  u32* data = scratch(2);
  data[0] = 0xCAFEF00D;
  c = run({MOVL_INC(3, 3)}, [&](Sh4Context* c) { c->r[3] = guest::to_guest(data); });
  EXPECT_EQ(c->r[3], 0xCAFEF00Du) << "mov.l @R3+,R3 keeps the loaded value";
}

TEST_F(Sh4, TasSetsBitSevenAndReportsZero) {
  u8* byte = reinterpret_cast<u8*>(scratch(1));
  Sh4Context* c = run({TAS(1), A("movt r2"), TAS(1), A("movt r3")},
                      [&](Sh4Context* c) { c->r[1] = guest::to_guest(byte); });
  EXPECT_EQ(c->r[2], 1u) << "first tas.b saw 0";
  EXPECT_EQ(c->r[3], 0u) << "second saw 0x80";
  EXPECT_EQ(*byte, 0x80);
}

TEST_F(Sh4, MultiplyAccumulate) {
  u32* a = scratch(4);
  // mac.l @r1+,@r1+ reads two consecutive longs
  a[0] = 3;
  a[1] = 5;
  Sh4Context* c = run({A("clrmac"), A("mac.l @r1+,@r1+")}, [&](Sh4Context* c) { c->r[1] = guest::to_guest(a); });
  EXPECT_EQ(c->macl, 15u);
  EXPECT_EQ(c->mach, 0u);
  EXPECT_EQ(c->r[1], guest::to_guest(a) + 8);

  // The S-bit forms, and mac.w's 64-bit sum without S. Rn's operand is a, Rm's is b.
  struct MacCase {
    const char* name;
    u16 opcode;
    u32 sr, mach, macl, a, b;
    u32 want_mach, want_macl, step;
  };
  const MacCase cases[] = {
      {"mac.l saturates at +2^47", A("mac.l @r2+,@r1+"), emu::SR_S, 0x00007FFF, 0xFFFF0000, 0x7FFFFFFF, 0x7FFFFFFF,
       0x00007FFF, 0xFFFFFFFF, 4},
      {"mac.l saturates at -2^47", A("mac.l @r2+,@r1+"), emu::SR_S, 0xFFFF8000, 0x00000010, 0x7FFFFFFF, 0x80000000,
       0xFFFF8000, 0, 4},
      {"mac.w with S saturates MACL and leaves MACH", A("mac.w @r2+,@r1+"), emu::SR_S, 0x1234, 0x7FFFFFF0, 0x7FFF,
       0x7FFF, 0x1234, 0x7FFFFFFF, 2},
      {"mac.w with S at the negative end", A("mac.w @r2+,@r1+"), emu::SR_S, 0, 0x80000010, 0x8000, 0x7FFF, 0,
       0x80000000, 2},
      {"mac.w without S is 64 bits wide", A("mac.w @r2+,@r1+"), 0, 0, 0xFFFFFFFF, 0x7FFF, 0x7FFF, 1, 0x3FFF0000, 2},
  };
  for (const MacCase& m : cases) {
    SCOPED_TRACE(m.name);
    a[0] = m.a;
    a[1] = m.b;
    c = run({m.opcode}, [&](Sh4Context* c) {
      c->sr = m.sr;
      c->mach = m.mach;
      c->macl = m.macl;
      c->r[1] = guest::to_guest(a);
      c->r[2] = guest::to_guest(a + 1);
    });
    EXPECT_EQ(c->mach, m.want_mach);
    EXPECT_EQ(c->macl, m.want_macl);
    EXPECT_EQ(c->r[1], guest::to_guest(a) + m.step);
  }
}

// ---- Floating point ------------------------------------------------------------------------------
u32 bits(float f) { return std::bit_cast<u32>(f); }

const u16 FSCHG = A("fschg"), FRCHG = A("frchg");
u16 LDS_FPSCR(u32 m) { return A("lds r%u,fpscr", m); }
u16 FMOV_LD(u32 m, u32 n) { return A("fmov @r%u,fr%u", m, n); }
u16 FMOV_INC(u32 m, u32 n) { return A("fmov @r%u+,fr%u", m, n); }
u16 FMOV(u32 m, u32 n) { return A("fmov fr%u,fr%u", m, n); }

TEST_F(Sh4, PairTransfersFollowSzAndTheDoubleWordOrder) {
  double value = 1.0 / 3.0;
  u32* mem = scratch(4);
  std::memcpy(mem, &value, 8);
  u64 raw = std::bit_cast<u64>(value);
  Sh4Context* c = run({FSCHG, FMOV_LD(1, 2), FMOV_INC(1, 4)}, [&](Sh4Context* c) { c->r[1] = guest::to_guest(mem); });
  EXPECT_EQ(c->fr[2], u32(raw >> 32)) << "FR2 takes the word at R1 + 4";
  EXPECT_EQ(c->fr[3], u32(raw));
  EXPECT_EQ(c->fr[4], u32(raw >> 32));
  EXPECT_EQ(c->r[1], guest::to_guest(mem) + 8);
  EXPECT_EQ(c->fpscr, emu::FPSCR_SZ);

  // PR alone does not make transfers 64-bit
  c = run({FMOV_INC(1, 2)}, [&](Sh4Context* c) {
    c->fpscr = emu::FPSCR_PR;
    c->r[1] = guest::to_guest(mem);
  });
  EXPECT_EQ(c->r[1], guest::to_guest(mem) + 4);
  EXPECT_EQ(c->fr[2], u32(raw));

  // with SZ, fmov FR1,FR4 copies XD0 into DR4
  c = run({FSCHG, FMOV(1, 4)}, [](Sh4Context* c) {
    c->xf[0] = 0x11111111;
    c->xf[1] = 0x22222222;
  });
  EXPECT_EQ(c->fr[4], 0x11111111u);
  EXPECT_EQ(c->fr[5], 0x22222222u);
}

TEST_F(Sh4, FrchgSwapsTheBanks) {
  Sh4Context* c = run({FRCHG}, [](Sh4Context* c) {
    c->fr[0] = bits(1.0f);
    c->xf[0] = bits(2.0f);
  });
  EXPECT_EQ(c->fr[0], bits(2.0f));
  EXPECT_EQ(c->xf[0], bits(1.0f));
  EXPECT_EQ(c->fpscr, emu::FPSCR_FR);
  // lds to FPSCR with FR changed swaps too, and masks to 22 bits
  c = run({LDS_FPSCR(1), A("sts fpscr,r2")}, [](Sh4Context* c) {
    c->r[1] = 0xFFFFFFFF;
    c->fr[3] = 7;
  });
  EXPECT_EQ(c->r[2], 0x003FFFFFu);
  EXPECT_EQ(c->xf[3], 7u);
}

TEST_F(Sh4, FiprAndFtrv) {
  // fipr FV4,FV8: 1*5 + 2*6 + 3*7 + 4*8 = 70 into FR11
  Sh4Context* c = run({A("fipr fv4,fv8")}, [](Sh4Context* c) {
    for (int i = 0; i < 4; ++i) {
      c->fr[4 + i] = bits(float(1 + i));
      c->fr[8 + i] = bits(float(5 + i));
    }
  });
  EXPECT_EQ(c->fr[11], bits(70.0f));
  EXPECT_EQ(c->fr[8], bits(5.0f));

  auto vector = [](Sh4Context* c) {
    for (int i = 0; i < 4; ++i) c->fr[8 + i] = bits(float(10 + i));
  };
  c = run({A("ftrv xmtrx,fv8")}, [&](Sh4Context* c) {  // ftrv XMTRX,FV8 with the identity
    vector(c);
    for (int i = 0; i < 4; ++i) c->xf[5 * i] = bits(1.0f);
  });
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c->fr[8 + i], bits(float(10 + i))) << i;
  c = run({A("ftrv xmtrx,fv8")}, [&](Sh4Context* c) {  // XF4 = 1: FR8 = old FR9
    vector(c);
    c->xf[4] = bits(1.0f);
  });
  EXPECT_EQ(c->fr[8], bits(11.0f));
  EXPECT_EQ(c->fr[9], bits(0.0f));
  // a full matrix, columns XF(4j)..XF(4j+3)
  c = run({A("ftrv xmtrx,fv8")}, [&](Sh4Context* c) {
    vector(c);
    for (int i = 0; i < 16; ++i) c->xf[i] = bits(float(i));
  });
  for (int i = 0; i < 4; ++i) {
    float want = 0;
    for (int j = 0; j < 4; ++j) want += float(4 * j + i) * float(10 + j);
    EXPECT_EQ(c->fr[8 + i], bits(want)) << i;
  }
}

TEST_F(Sh4, ComparisonsAndTruncation) {
  const float nan = std::nanf("");
  struct Trunc {
    float in;
    u32 out;
  } truncs[] = {{3.0e9f, 0x7FFFFFFF}, {-2.5f, 0xFFFFFFFE}, {-3.0e9f, 0x80000000}, {nan, 0x80000000}, {2.9f, 2}};
  for (const Trunc& t : truncs) {
    Sh4Context* c = run({A("ftrc fr1,fpul"), A("sts fpul,r2")}, [&](Sh4Context* c) { c->fr[1] = bits(t.in); });
    EXPECT_EQ(c->r[2], t.out) << t.in;
  }
  Sh4Context* c = run({A("fcmp/eq fr1,fr1"), A("movt r2"), A("fcmp/gt fr3,fr1"), A("movt r3"),
                       A("fcmp/gt fr1,fr3"), A("movt r4")},
                      [&](Sh4Context* c) {
                        c->fr[1] = bits(nan);
                        c->fr[3] = bits(1.0f);
                      });
  EXPECT_EQ(c->r[2], 0u) << "fcmp/eq of NaN with itself";
  EXPECT_EQ(c->r[3], 0u) << "fcmp/gt with a NaN";
  EXPECT_EQ(c->r[4], 0u) << "fcmp/gt with a NaN";
}

TEST_F(Sh4, FnegAndFabsChangeOnlyTheRegisterNamedInBothPrecisions) {
  struct Case {
    const char* text;
    u32 fpscr;
    u32 want6, want7;
  } cases[] = {
      {"fneg fr7", emu::FPSCR_PR, 0x3F800000, 0xC0000000}, {"fabs fr7", emu::FPSCR_PR, 0x3F800000, 0x40000000},
      {"fneg fr6", emu::FPSCR_PR, 0xBF800000, 0x40000000}, {"fabs fr6", emu::FPSCR_PR, 0x3F800000, 0xC0000000},
      {"fneg fr7", 0, 0x3F800000, 0xC0000000},             {"fneg fr6", 0, 0xBF800000, 0x40000000},
  };
  for (const Case& k : cases) {
    // FR6 = 1.0, FR7 = -2.0 for fabs and 2.0 for fneg
    bool negate = std::string(k.text).starts_with("fneg");
    Sh4Context* c = run({A(k.text)}, [&](Sh4Context* c) {
      c->fpscr = k.fpscr;
      c->fr[6] = bits(1.0f);
      c->fr[7] = bits(negate ? 2.0f : -2.0f);
    });
    EXPECT_EQ(c->fr[6], k.want6) << k.text << " with FPSCR " << k.fpscr;
    EXPECT_EQ(c->fr[7], k.want7) << k.text << " with FPSCR " << k.fpscr;
  }
}

TEST_F(Sh4, FschgTogglesOnlyItsBit) {
  Sh4Context* c = run({FSCHG}, [](Sh4Context* c) { c->fpscr = emu::FPSCR_PR | 1; });
  EXPECT_EQ(c->fpscr, emu::FPSCR_PR | emu::FPSCR_SZ | 1);
}

}  // namespace
