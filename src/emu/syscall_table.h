// The system-call table: row i answers the stub address 0x10000 + 12 * i. What each row is (name,
// result form, how it reads its arguments) is listed once, in emu/syscall_list.inc; the natives
// are installed by the module that serves the row, from its own folder.
#pragma once

#include <span>
#include <vector>

#include "base/types.h"
#include "emu/sh4.h"

namespace emu {

constexpr int kSyscallCount = 289;

// Row numbers by name: `emu::row::msg_send`.
namespace row {
enum Row : int {
#define X(number, name, result, arguments) name = number,
#include "emu/syscall_list.inc"
#undef X
};
}  // namespace row

// What the bridge makes of a handler's result before it becomes R0.
enum class SyscallResult : u8 {
  Value,    // as it is
  Zero,     // always 0
  Byte,     // low 8 bits, zero-extended
  Half,     // low 16 bits, zero-extended
  Pointer,  // through game_to_host
};
// How a row reads its arguments (see syscall_list.inc).
enum class SyscallArgs : u8 { rule, own, wrapped, none };

struct SyscallRow {
  const char* name;
  SyscallResult result;
  SyscallArgs args;
};

using SyscallHandler = u32 (*)(Sh4Context* ctx);

// Row i, or null for i outside the table.
const SyscallRow* syscall_row(int i);
// Row number of a name, -1 when none (for tools and tests: modules install by row constant).
int syscall_find(const char* name);

// The handler that runs for row i: one installed by a module above the emulator core (OVX, machine
// control, screens, 3D), else the core's own; null for a row nobody serves (the bridge then warns
// once that it is not available yet and answers 0) or one that does nothing. A wrapped row always
// runs the core's handler, which runs the installed one inside it.
SyscallHandler syscall_handler(int i);
// Each module installs the natives of its own rows at start-up (the emulator core cannot call
// upwards): `syscall_install(emu::row::name, emu::by_rule<&native>)`, or a handler of its own where
// the rule cannot express the row. Refused (false, the row keeps what it had) for a row outside the
// table, a row the core serves itself and a row another handler is installed for: two modules
// serving one row is a fault of the build, kept for syscall_install_clashes. Installing the handler
// a row already has changes nothing; null removes it.
bool syscall_install(int i, SyscallHandler handler);
// A module's rows and their handlers, installed in one call: the number installed.
struct RowHandler {
  int row;
  SyscallHandler handler;
};
int syscall_install(std::span<const RowHandler> rows);
// The handler a module installed for row i (null when none).
SyscallHandler syscall_installed(int i);
// The rows a second, different handler was offered for since the last syscall_uninstall_all.
std::vector<int> syscall_install_clashes();
// Forgets every installed handler and clash (the machine's stop), so the next start installs afresh.
void syscall_uninstall_all();

// False for a row that needs a native nobody has installed; true for every other row, those that
// do nothing included.
bool syscall_served(int i);

SyscallResult syscall_result_form(int i);

}  // namespace emu
