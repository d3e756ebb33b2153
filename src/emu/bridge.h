// The system-call bridge: what happens after the game's jsr or jmp leaves its code. A system-call
// stub address runs a row of the system-call table, a native entry runs a host function, game code
// is left to the interpreter, and anything else takes the fault path (R0 = -1, back to PR).
#pragma once

#include "base/types.h"
#include "emu/sh4.h"

namespace emu {

constexpr u32 SYSCALL_STUB_BASE = 0x10000;
constexpr u32 kSyscallRowSize = 12;
constexpr u32 kSyscallStubLast = 0x12000;  // inclusive: every address up to here is a stub
constexpr u32 kFillPattern = 0xCDCDCDCD;   // uninitialised heap memory on the original host
constexpr int kInterfaceSlots = 10;

// Whether a (translated) address is a system-call stub, and the row it names (the row's 12 bytes
// all name it; 289 and up name none).
constexpr bool is_syscall_stub(u32 host) { return host >= SYSCALL_STUB_BASE && host <= kSyscallStubLast; }
constexpr int syscall_stub_row(u32 address) { return static_cast<int>((address - SYSCALL_STUB_BASE) / kSyscallRowSize); }

// Installs the guards in the interpreter; call once before running game code.
void bridge_install();
// The same for command-line tools: also sends the game's printf and the bridge's messages to
// stdout.
void bridge_install_console();

void jsr_guard(Sh4Context* ctx);
void jmp_guard(Sh4Context* ctx);

// Runs the handler of the stub address in ctx->pc (R0 = result, -1 after a fault, 0 for no row);
// leaves PC and the system-call name alone.
void syscall_by_address(Sh4Context* ctx);

// Argument readers for the handlers.
u32 get_reg_param(Sh4Context* ctx, int n);    // Rn; the fill pattern reads as 0, with a warning
u32 get_stack_param(Sh4Context* ctx, int i);  // word i above R15 (checked guest read)
float get_float_param(Sh4Context* ctx, int i);
// A pointer argument: the register or stack word through game_to_host, no fill-pattern test.
u32 get_ptr_param(Sh4Context* ctx, int n);
u32 get_stack_ptr_param(Sh4Context* ctx, int i);
// Argument k of the unpacking rule: R(4 + k) for k < 4, else stack word k - 4.
u32 get_arg(Sh4Context* ctx, int k);
u32 get_ptr_arg(Sh4Context* ctx, int k);

// Records a table FindInterface handed out, so calls to its callback-taking entries are wrapped.
void register_interface(const char* name, i32 version, u32 table);
// The table address recorded in slot i (0 = free), for tests and diagnostics.
u32 interface_slot_table(int i);

}  // namespace emu
