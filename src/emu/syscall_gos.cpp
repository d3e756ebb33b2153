// System-call rows served by the GOS kernel and the platform helpers.
#include <cstring>

#include "emu/bridge_private.h"
#include "emu/callbacks.h"
#include "emu/syscall_private.h"
#include "platform/env.h"
#include "platform/gos.h"
#include "platform/sys_util.h"

namespace emu {
namespace {

// Priorities as the game passes them. The two setters match these values exactly, so a number in
// between, such as 150, is not rounded to a neighbour but ends up as normal.
constexpr int kGosAboveNormal = 120, kGosHighest = 200, kGosTimeCritical = 320;
// Host levels that the game can read back through gos_priority_of but cannot ask for: neither
// create_priority nor chprio_priority returns them.
constexpr int kHostIdle = -15, kHostLowest = -2, kHostBelowNormal = -1;

// Parameter n as a signed number, so that 0xFFFFFFFF reaches the kernel as -1. Parameters count
// from 4, the register that holds the first argument.
i32 reg(Sh4Context* ctx, int n) { return static_cast<i32>(get_reg_param(ctx, n)); }

// A host pointer the game may keep: its guest address, or 0 when it is not in guest memory.
u32 guest_address(const void* p) { return guest::is_guest_pointer(p) ? guest::to_guest(p) : 0; }

int create_priority(int gos_priority) {
  switch (gos_priority) {
    case kGosAboveNormal: return gos::kPriorityAboveNormal;
    case kGosHighest: return gos::kPriorityHighest;
    case kGosTimeCritical: return gos::kPriorityTimeCritical;
    default: return gos::kPriorityNormal;
  }
}

// gos_chprio knows no "highest": 200 sets normal.
int chprio_priority(int gos_priority) {
  switch (gos_priority) {
    case kGosAboveNormal: return gos::kPriorityAboveNormal;
    case kGosTimeCritical: return gos::kPriorityTimeCritical;
    default: return gos::kPriorityNormal;
  }
}

// The way back, from a host level to the number the game sees. Normal has no case of its own: it
// shares the default, 100, with every level not listed.
int gos_priority_of(int host) {
  switch (host) {
    case gos::kPriorityAboveNormal: return kGosAboveNormal;
    case gos::kPriorityHighest: return 200;
    case gos::kPriorityTimeCritical: return 300;
    case kHostIdle: return 60;
    case kHostLowest: return 50;
    case kHostBelowNormal: return 90;
    default: return 100;
  }
}

// Text the game receives a pointer to must live in guest memory; one buffer per thread.
struct NameBuffer {
  // Allocated from the guest heap by the thread's first sc_gos_getname and freed when the thread
  // ends, so a name pointer the game kept is valid no longer than the thread that asked for it.
  char* text = nullptr;
  ~NameBuffer() { guest::heap_free(text); }
};
thread_local NameBuffer t_task_name;

// gos_pdelete's dispose function is a game function: the kernel calls it on this thread, through
// a host function that reaches the thunk.
thread_local GameCallbackThunk t_dispose;
// The kernel hands over only the message, so the thunk to call has to come from t_dispose, which
// sc_gos_pdelete sets on the same thread. The message becomes the game function's first argument
// and the other three are 0.
void dispose_through_thunk(u32 message) {
  if (t_dispose) t_dispose(message, 0, 0, 0);
}

}  // namespace

// The third parameter points to a record in guest memory: stack size at offset 0, priority at 4,
// argument count at 8 and the arguments from 12, four bytes each. With a count of 2 they are read
// from record + 12 and record + 16.
u32 sc_gos_create(Sh4Context* ctx) {
  u32 entry = get_reg_param(ctx, 4);
  std::string name = guest::read_string(get_ptr_param(ctx, 5), gos::kTaskNameSize - 1);
  u32 record = get_ptr_param(ctx, 6);
  gos::gos_task_params params;
  params.stack_size = guest::load<i32>(record);
  params.priority = create_priority(guest::load<i32>(record + 4));
  // The count is clamped while still unsigned: 0xFFFFFFFF becomes kMaxTaskArgs, where a signed
  // comparison would let it through as -1. The clamp also keeps the loop below inside params.args.
  params.nargs = static_cast<int>(std::min<u32>(guest::load<u32>(record + 8), gos::kMaxTaskArgs));
  for (int i = 0; i < params.nargs; ++i) params.args[i] = host_of(ctx, guest::load<u32>(record + 12 + 4 * u32(i)));
  GameCallbackThunk thunk = register_game_callback(name.c_str(), entry);
  // Without a thunk there is no entry point to start, so the game gets -1 and the kernel is never
  // called.
  if (!thunk) return static_cast<u32>(-1);
  return static_cast<u32>(gos::gos_create(thunk, name.c_str(), params));
}

u32 sc_gos_resume(Sh4Context* ctx) { return u32(gos::gos_resume(reg(ctx, 4))); }
u32 sc_gos_suspend(Sh4Context* ctx) { return u32(gos::gos_suspend(reg(ctx, 4))); }
u32 sc_gos_getprio(Sh4Context* ctx) {
  int host = gos::gos_getprio(reg(ctx, 4));
  // A host result of -1 has two meanings: no such task, or a task at kHostBelowNormal. The name
  // decides: for "NonGosThread" the game gets -1, for any other name the level is translated,
  // giving 90.
  return host == -1 && gos::gos_getname(reg(ctx, 4)) == "NonGosThread" ? u32(-1) : u32(gos_priority_of(host));
}
u32 sc_gos_chprio(Sh4Context* ctx) { return u32(gos::gos_chprio(reg(ctx, 4), chprio_priority(reg(ctx, 5)))); }
u32 sc_gos_getpid(Sh4Context* ctx) { return u32(gos::gos_getpid()); }
u32 sc_gos_getname(Sh4Context* ctx) {
  std::string name = gos::gos_getname(reg(ctx, 4));
  if (!t_task_name.text) t_task_name.text = static_cast<char*>(guest::heap_calloc(gos::kTaskNameSize));
  // The pointer stays null after a failed allocation, so the next call tries again.
  if (!t_task_name.text) return 0;
  // The buffer is reused: a second call on the same thread overwrites the name returned by the
  // first, at the same guest address.
  std::snprintf(t_task_name.text, gos::kTaskNameSize, "%s", name.c_str());
  return guest::to_guest(t_task_name.text);
}
u32 sc_gos_kill(Sh4Context* ctx) { return u32(gos::gos_kill(reg(ctx, 4))); }

u32 sc_gos_pcreate(Sh4Context* ctx) { return u32(gos::gos_pcreate(reg(ctx, 4))); }
// Messages stay plain 32-bit values: nothing here turns one into a host pointer, and ppeek and
// preceive return the kernel's value unconverted.
u32 sc_gos_psend(Sh4Context* ctx) { return u32(gos::gos_psend(reg(ctx, 4), get_ptr_param(ctx, 5))); }
u32 sc_gos_ppeek(Sh4Context* ctx) { return gos::gos_ppeek(reg(ctx, 4)); }
u32 sc_gos_preceive(Sh4Context* ctx) { return gos::gos_preceive(reg(ctx, 4)); }
u32 sc_gos_pdelete(Sh4Context* ctx) {
  int port = reg(ctx, 4);
  u32 dispose = get_reg_param(ctx, 5);
  // A dispose function may delete a port of its own: the outer call's function is back after it.
  GameCallbackThunk outer = t_dispose;
  // Must be set before gos_pdelete, which calls dispose_through_thunk while it runs. If
  // registration gives no thunk, the kernel gets a null dispose function instead.
  t_dispose = register_game_callback("pdelete dispose", dispose);
  int result = gos::gos_pdelete(port, t_dispose ? dispose_through_thunk : nullptr);
  t_dispose = outer;
  return u32(result);
}
u32 sc_gos_pcount(Sh4Context* ctx) { return u32(gos::gos_pcount(reg(ctx, 4))); }

u32 sc_gos_screate(Sh4Context* ctx) { return u32(gos::gos_screate(reg(ctx, 4))); }
u32 sc_gos_signal(Sh4Context* ctx) { return u32(gos::gos_signal(reg(ctx, 4))); }
u32 sc_gos_wait(Sh4Context* ctx) { return u32(gos::gos_wait(reg(ctx, 4))); }
u32 sc_gos_sdelete(Sh4Context* ctx) { return u32(gos::gos_sdelete(reg(ctx, 4))); }

u32 sc_gos_getmem(Sh4Context* ctx) { return guest_address(gos::gos_getmem(get_reg_param(ctx, 4))); }
u32 sc_gos_freemem(Sh4Context* ctx) {
  u32 address = get_ptr_param(ctx, 4);
  // Guest address 0 is passed on as a null host pointer instead of being translated like an
  // ordinary address; sc_gos_freebuf does the same.
  return u32(gos::gos_freemem(address ? guest::host_ptr(address) : nullptr, get_reg_param(ctx, 5)));
}
u32 sc_gos_mkpool(Sh4Context* ctx) { return u32(gos::gos_mkpool(reg(ctx, 4), reg(ctx, 5))); }
u32 sc_gos_getbuf(Sh4Context* ctx) { return guest_address(gos::gos_getbuf(reg(ctx, 4))); }
u32 sc_gos_freebuf(Sh4Context* ctx) {
  u32 address = get_ptr_param(ctx, 4);
  return u32(gos::gos_freebuf(address ? guest::host_ptr(address) : nullptr));
}

u32 sc_gos_sleep(Sh4Context* ctx) { return u32(gos::gos_sleep(reg(ctx, 4))); }
u32 sc_gos_sleep10(Sh4Context* ctx) { return u32(gos::gos_sleep10(reg(ctx, 4))); }
u32 sc_gos_sleepms(Sh4Context* ctx) { return u32(gos::gos_sleepms(reg(ctx, 4))); }

// Device arguments may be values or pointers, as the device decides; they pass as they are.
u32 sc_gos_init(Sh4Context* ctx) { return u32(gos::gos_init(reg(ctx, 4))); }
u32 sc_gos_open(Sh4Context* ctx) { return u32(gos::gos_open(reg(ctx, 4), get_ptr_param(ctx, 5), get_ptr_param(ctx, 6))); }
u32 sc_gos_read(Sh4Context* ctx) { return u32(gos::gos_read(reg(ctx, 4), get_ptr_param(ctx, 5), get_ptr_param(ctx, 6))); }
u32 sc_gos_write(Sh4Context* ctx) { return u32(gos::gos_write(reg(ctx, 4), get_ptr_param(ctx, 5), get_ptr_param(ctx, 6))); }
u32 sc_gos_putc(Sh4Context* ctx) { return u32(gos::gos_putc(reg(ctx, 4), reg(ctx, 5))); }
u32 sc_gos_getc(Sh4Context* ctx) { return u32(gos::gos_getc(reg(ctx, 4))); }
u32 sc_gos_control(Sh4Context* ctx) {
  return u32(gos::gos_control(reg(ctx, 4), reg(ctx, 5), get_ptr_param(ctx, 6), get_ptr_param(ctx, 7)));
}
u32 sc_gos_close(Sh4Context* ctx) { return u32(gos::gos_close(reg(ctx, 4))); }

u32 sc_env_get_perf_count(Sh4Context* ctx) { return static_cast<u32>(gos::env_get_perf_count()); }
u32 sc_env_get_elapsed_time(Sh4Context* ctx) { return static_cast<u32>(gos::env_get_elapsed_time(get_reg_param(ctx, 4))); }
u32 sc_snd_get_duration_sample(Sh4Context* ctx) {
  get_reg_param(ctx, 4);
  get_reg_param(ctx, 5);
  return u32(platform::snd_get_duration_sample(0));
}
u32 sc_env_get_rom_graph_start_add(Sh4Context* ctx) { return guest_address(platform::env_get_rom_graph_start_add()); }
u32 sc_get_ovx_media_id(Sh4Context* ctx) { return guest_address(platform::get_ovx_media_id()); }
u32 sc_nrresume(Sh4Context* ctx) { return u32(gos::nrresume(reg(ctx, 4))); }
u32 sc_audit_time(Sh4Context* ctx) {
  // The whole kAuditTimeSize bytes are checked, not just the length of the text, because the
  // helper is given no size of its own.
  char* text = static_cast<char*>(guest::checked_host_ptr(get_ptr_param(ctx, 4), platform::kAuditTimeSize));
  // The seconds are copied out of guest memory first, so the helper gets a pointer to a host
  // variable and not to the game's word.
  const u32 seconds = guest::load<u32>(get_ptr_param(ctx, 5));
  platform::audit_time(text, &seconds);
  return 0;
}

u32 sc_strnrev(Sh4Context* ctx) {
  u32 dst = get_ptr_param(ctx, 4), src = get_ptr_param(ctx, 5), n = get_reg_param(ctx, 6);
  // With n = 0 neither pointer is checked or touched, and the call just returns dst. The result is
  // the guest address as passed in, not the host pointer.
  if (n) platform::strnrev(static_cast<char*>(guest::checked_host_ptr(dst, n)),
                           static_cast<const char*>(guest::checked_host_ptr(src, n)), static_cast<int>(n));
  return dst;
}

}  // namespace emu
