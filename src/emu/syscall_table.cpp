/*
 * Decides which function answers each system call. A list fixed at compile time gives every row
 * its name, result form and argument kind, and a second one names the handlers the core supplies;
 * modules add theirs at run time in the atomic slots of g_emu.rows. syscall_handler picks between
 * the two, except that a wrapped row goes to its core handler, which calls the installed one
 * itself. Installs take turns on install_mutex, while lookups only load a slot and take no lock.
 */
#include "emu/syscall_table.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "base/log.h"

#include "emu/bridge_private.h"
#include "emu/emu_state.h"
#include "emu/interfaces.h"
#include "emu/math_table.h"
#include "emu/native_entry.h"
#include "emu/syscall_private.h"
#include "emu/warn_log.h"

namespace emu {
namespace {

// Lookups go by array index; the number is carried so that rows_in_order can prove index and row
// agree.
struct ListedRow {
  int number;
  SyscallRow row;
};
// X makes the stored name from the row's identifier, while X_NAMED is given the string, which may
// differ from the identifier.
constexpr ListedRow kListed[] = {
#define X(number, name, result, arguments) {number, {#name, SyscallResult::result, SyscallArgs::arguments}},
#define X_NAMED(number, name, stored, result, arguments) \
  {number, {stored, SyscallResult::result, SyscallArgs::arguments}},
#include "emu/syscall_list.inc"
#undef X_NAMED
#undef X
};
static_assert(std::size(kListed) == kSyscallCount, "the row list has one line per row");
constexpr bool rows_in_order() {
  for (int i = 0; i < kSyscallCount; ++i) {
    if (kListed[i].number != i) return false;
  }
  return true;
}
static_assert(rows_in_order(), "the row list is in row order, without gaps");

constexpr SyscallTableState& g_state = g_emu.rows;

// Rows whose core handler does work of its own before the native: the installed handler runs
// inside it, never in its place.
template <int Row>
u32 installed(Sh4Context* ctx) {
  // Loaded on each call, so a handler installed or removed later takes effect at the next call.
  // The acquire pairs with the release store in syscall_install.
  SyscallHandler h = g_state.installed[Row].load(std::memory_order_acquire);
  return h ? h(ctx) : not_available(ctx, Row);
}

u32 sc_initscenesystem(Sh4Context* ctx) {
  get_reg_param(ctx, 5);  // read (fill-pattern test) and dropped
  get_reg_param(ctx, 6);
  return installed<row::_initscenesystem>(ctx);
}

u32 sc_pMath(Sh4Context* ctx) { return host_of(ctx, math_table_address()); }

u32 sc_FindInterface(Sh4Context* ctx) {
  std::string name = guest::read_string(get_ptr_param(ctx, 4), 256);
  i32 version = static_cast<i32>(get_reg_param(ctx, 5));
  u32 table = FindInterface(name.c_str(), version);
  // Recorded under the name and version asked for, before the game receives the address.
  register_interface(name.c_str(), version, table);
  return host_of(ctx, table);
}

u32 sc_gos_setfp(Sh4Context* ctx) {
  // The parameter is read for its fill-pattern test; nothing is set and the answer is fixed.
  get_reg_param(ctx, 4);
  return 1;
}

// gos(target, a, b, c), all on the stack: a platform function the game holds as a native entry
// (the sequence counter, the lamp functions, any other), each taking what it needs of a, b, c; else
// a system-call stub reached through a copy of the context (the handler then reads the same
// registers and stack as the gos call itself). gos aimed at gos is refused with -1.
u32 sc_gos(Sh4Context* ctx) {
  u32 target = get_stack_ptr_param(ctx, 0);
  if (const NativeEntry* entry = native_entry_at(target)) {
    NativeCall call;
    call.ctx = ctx;
    call.count = 3;
    // Stack word 0 held the target, so a, b and c are words 1 to 3.
    for (int k = 0; k < 3; ++k) call.word[k] = get_stack_param(ctx, 1 + k);
    return entry->fn(call);
  }
  // The row reached reads this call's own stack: a target in gos's own row would call gos again
  // with the same target, without end.
  if (is_syscall_stub(target) && syscall_stub_row(target) == row::gos) return static_cast<u32>(-1);
  // Whatever the handler does to the registers stays in the copy; only its r0 comes back, as this
  // call's result. The stub is found by the pc set here.
  Sh4Context copy = *ctx;
  copy.pc = target;
  syscall_by_address(&copy);
  return copy.r[0];
}

u32 sc_controlscene(Sh4Context* ctx) {
  // A zero first parameter is answered here, so it neither reaches the module nor warns when none
  // is installed.
  if (get_reg_param(ctx, 4) == 0) return 0;
  return installed<row::_controlscene>(ctx);
}

u32 sc_acc_read_machine_options(Sh4Context* ctx) {
  warn_log("acc_read_machine_options() is not forwards compatible!");
  return installed<row::acc_read_machine_options>(ctx);
}

// The rows the emulator core serves itself: the standard library, the GOS kernel and platform
// helpers, the math table, the interface registry, and the wrapped rows' own work.
struct CoreRow {
  int number;
  SyscallHandler handler;
};
// The order is free, since make_core_handlers places each entry by its number. One handler may
// serve several rows, as sc_uprintf does for uprintf, iprintf and printf.
constexpr CoreRow kCoreRows[] = {
    {row::addr_errno, sc_addr_errno},
    {row::strlen, sc_strlen},
    {row::strnrev, sc_strnrev},
    {row::strrev, sc_strrev},
    {row::strncmp, sc_strncmp},
    {row::strcmp, sc_strcmp},
    {row::memcmp, sc_memcmp},
    {row::memmove, sc_memmove},
    {row::pMath, sc_pMath},
    {row::FindInterface, sc_FindInterface},
    {row::rand, sc_rand},
    {row::sscanf, sc_sscanf},
    {row::uprintf, sc_uprintf},
    {row::gos_setfp, sc_gos_setfp},
    {row::gos_create, sc_gos_create},
    {row::gos_resume, sc_gos_resume},
    {row::gos_suspend, sc_gos_suspend},
    {row::gos_getprio, sc_gos_getprio},
    {row::gos_chprio, sc_gos_chprio},
    {row::gos_getpid, sc_gos_getpid},
    {row::gos_getname, sc_gos_getname},
    {row::gos_kill, sc_gos_kill},
    {row::gos_pcreate, sc_gos_pcreate},
    {row::gos_psend, sc_gos_psend},
    {row::gos_ppeek, sc_gos_ppeek},
    {row::gos_preceive, sc_gos_preceive},
    {row::gos_pdelete, sc_gos_pdelete},
    {row::gos_pcount, sc_gos_pcount},
    {row::gos_screate, sc_gos_screate},
    {row::gos_signal, sc_gos_signal},
    {row::gos_wait, sc_gos_wait},
    {row::gos_sdelete, sc_gos_sdelete},
    {row::gos_getmem, sc_gos_getmem},
    {row::gos_freemem, sc_gos_freemem},
    {row::gos_mkpool, sc_gos_mkpool},
    {row::gos_getbuf, sc_gos_getbuf},
    {row::gos_freebuf, sc_gos_freebuf},
    {row::gos_sleep, sc_gos_sleep},
    {row::gos_sleep10, sc_gos_sleep10},
    {row::gos_sleepms, sc_gos_sleepms},
    {row::gos_init, sc_gos_init},
    {row::gos_open, sc_gos_open},
    {row::gos_read, sc_gos_read},
    {row::gos_write, sc_gos_write},
    {row::gos_putc, sc_gos_putc},
    {row::gos_getc, sc_gos_getc},
    {row::gos_control, sc_gos_control},
    {row::gos_close, sc_gos_close},
    {row::gos, sc_gos},
    {row::_initscenesystem, sc_initscenesystem},
    {row::_controlscene, sc_controlscene},
    {row::iprintf, sc_uprintf},
    {row::printf, sc_uprintf},
    {row::memcpy, sc_memcpy},
    {row::memset, sc_memset},
    {row::env_get_perf_count, sc_env_get_perf_count},
    {row::env_get_elapsed_time, sc_env_get_elapsed_time},
    {row::sprintf, sc_sprintf},
    {row::snd_get_duration_sample, sc_snd_get_duration_sample},
    {row::strcpy, sc_strcpy},
    {row::strncpy, sc_strncpy},
    {row::env_get_rom_graph_start_add, sc_env_get_rom_graph_start_add},
    {row::get_ovx_media_id, sc_get_ovx_media_id},
    {row::nrresume, sc_nrresume},
    {row::strcat, sc_strcat},
    {row::audit_time, sc_audit_time},
    {row::acc_read_machine_options, sc_acc_read_machine_options},
};

constexpr std::array<SyscallHandler, kSyscallCount> make_core_handlers() {
  // Value-initialised, so a row without a core handler reads as null.
  std::array<SyscallHandler, kSyscallCount> h{};
  for (const CoreRow& c : kCoreRows) h[size_t(c.number)] = c.handler;
  return h;
}
constexpr auto kCoreHandlers = make_core_handlers();

// Evaluated by the compiler. Without it a duplicate entry would silently replace the earlier one
// in make_core_handlers, and a wrapped row with no core handler would look unserved even with a
// module installed.
constexpr bool core_rows_sound() {
  for (size_t i = 0; i < std::size(kCoreRows); ++i) {
    if (kListed[kCoreRows[i].number].row.args == SyscallArgs::none) return false;  // a row that does nothing
    for (size_t j = 0; j < i; ++j) {
      if (kCoreRows[i].number == kCoreRows[j].number) return false;  // two handlers for one row
    }
  }
  for (int i = 0; i < kSyscallCount; ++i) {
    if (kListed[i].row.args == SyscallArgs::wrapped && !kCoreHandlers[size_t(i)]) return false;
  }
  return true;
}
static_assert(core_rows_sound(), "one core handler per row, for rows that act, and one for each wrapped row");

}  // namespace

// The pointer is into the constant list, so it stays valid for the whole run; a number out of
// range gives null.
const SyscallRow* syscall_row(int i) { return i >= 0 && i < kSyscallCount ? &kListed[i].row : nullptr; }

// A linear search by exact name, where the lowest row wins; a null or unknown name gives -1.
int syscall_find(const char* name) {
  for (int i = 0; name && i < kSyscallCount; ++i) {
    if (std::strcmp(kListed[i].row.name, name) == 0) return i;
  }
  return -1;
}

SyscallHandler syscall_handler(int i) {
  if (i < 0 || i >= kSyscallCount) return nullptr;
  // The installed handler must not be returned here: that would skip the core's own work, such as
  // the zero test of _controlscene.
  if (kListed[i].row.args == SyscallArgs::wrapped) return kCoreHandlers[size_t(i)];
  SyscallHandler h = g_state.installed[i].load(std::memory_order_acquire);
  // Null means that neither a module nor the core has a handler for the row.
  return h ? h : kCoreHandlers[size_t(i)];
}

// The first handler keeps the row. Installing the same one again succeeds without change; a
// different one is refused and the row noted as a clash. An out-of-range row is refused without a
// note.
bool syscall_install(int i, SyscallHandler handler) {
  if (i < 0 || i >= kSyscallCount) return false;
  const SyscallRow& row = kListed[i].row;
  // Makes the test of the slot and the store one step, so two modules cannot both find it empty;
  // it also guards the clash list.
  std::lock_guard lock(g_state.install_mutex);
  // Null clears the slot and succeeds on any valid row, even one the core serves, because this
  // comes before the ownership test.
  if (!handler) {
    g_state.installed[i].store(nullptr, std::memory_order_release);
    return true;
  }
  // Rows the core serves alone are closed to modules; a wrapped row is open, as its core handler
  // needs a module behind it.
  if (kCoreHandlers[size_t(i)] && row.args != SyscallArgs::wrapped) {
    base::debug_printf("system-call row %d %s is not a module's to serve\n", i, row.name);
    g_state.clashes.push_back(i);
    return false;
  }
  // Relaxed is enough for the comparison, because the writers in this file hold the mutex.
  SyscallHandler had = g_state.installed[i].load(std::memory_order_relaxed);
  if (had == handler) return true;
  if (had) {
    base::debug_printf("system-call row %d %s is installed twice\n", i, row.name);
    g_state.clashes.push_back(i);
    return false;
  }
  g_state.installed[i].store(handler, std::memory_order_release);
  return true;
}

int syscall_install(std::span<const RowHandler> rows) {
  int installed = 0;
  // A refused row does not stop the rest: three rows with one clash give 2. Rows installed before
  // a refusal stay installed.
  for (const RowHandler& r : rows) installed += syscall_install(r.row, r.handler) ? 1 : 0;
  return installed;
}

SyscallHandler syscall_installed(int i) {
  return i >= 0 && i < kSyscallCount ? g_state.installed[i].load(std::memory_order_acquire) : nullptr;
}

// Returns a copy taken under the lock. A row refused twice is listed twice.
std::vector<int> syscall_install_clashes() {
  std::lock_guard lock(g_state.install_mutex);
  return g_state.clashes;
}

// Core handlers are untouched. A call that has already loaded a handler still runs it, so a
// module's code must remain until such calls have returned.
void syscall_uninstall_all() {
  std::lock_guard lock(g_state.install_mutex);
  for (auto& h : g_state.installed) h.store(nullptr, std::memory_order_release);
  g_state.clashes.clear();
}

bool syscall_served(int i) {
  if (i < 0 || i >= kSyscallCount) return false;
  // A row that does nothing needs no handler, so it counts as served.
  if (kListed[i].row.args == SyscallArgs::none) return true;
  // syscall_handler would give the core wrapper here even with no module behind it, so the slot
  // itself is asked.
  if (kListed[i].row.args == SyscallArgs::wrapped) return syscall_installed(i) != nullptr;
  return syscall_handler(i) != nullptr;
}

SyscallResult syscall_result_form(int i) {
  // A number out of range is treated as a plain value.
  return i >= 0 && i < kSyscallCount ? kListed[i].row.result : SyscallResult::Value;
}

u32 not_available(Sh4Context*, int i) {
  // The row's name is the key of the one-time warning, so each row warns for itself; a number out
  // of range answers 0 in silence.
  if (const SyscallRow* r = syscall_row(i)) {
    warn_log_once(r->name, std::string("system call ") + r->name + " is not available yet");
  }
  return 0;
}

}  // namespace emu
