/*
 * Carries out the game's C library calls on guest memory. A handler takes its arguments from the
 * registers and the stack, reaches strings through text() and raw ranges through bytes(), and
 * answers with one word. Handlers that write a string build it in host memory first and store it
 * afterwards. The printf and scanf rows collect their value words with read_variadic_words before
 * the format is interpreted. Two things outlive a call: the errno word of each thread and the
 * shared random seed.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "emu/bridge_format.h"
#include "emu/bridge_private.h"
#include "base/run_record.h"
#include "emu/emu_state.h"
#include "emu/run_records.h"
#include "emu/syscall_private.h"
#include "platform/gos.h"

namespace emu {
namespace {

// 16 MiB, the bound on a string whose caller gives no length of its own.
constexpr size_t kMaxGuestString = size_t(1) << 24;

// The check covers all n bytes at once, so callers pass the full length they will touch.
u8* bytes(u32 address, u32 n) { return static_cast<u8*>(guest::checked_host_ptr(address, n)); }
std::string text(u32 address, size_t max = kMaxGuestString) { return guest::read_string(address, max); }
// The C comparisons promise only a sign; this settles it to -1, 0 or 1, so -3 gives 0 - 1 = -1.
int sign(int v) { return (v > 0) - (v < 0); }

// The game's errno lives in guest memory (the host's is thread-local storage the game cannot
// reach); one word per thread, freed with the thread.
struct ErrnoWord {
  u32* word = nullptr;
  ~ErrnoWord() { guest::heap_free(word); }
};
thread_local ErrnoWord t_errno;

constexpr StdlibState& g_state = g_emu.stdlib;

}  // namespace

void read_variadic_words(Sh4Context* ctx, int first_stack_word, u32* words, int count) {
  int i = 0;
  for (; i < count; ++i) {
    // With first_stack_word 1, the third value (i = 2) is at r15 + 12.
    u32 at = ctx->r[15] + 4 * u32(first_stack_word + i);
    if (!guest::is_mapped(at, 4)) break;
    words[i] = host_of(ctx, guest::load<u32>(at));
  }
  // Carries on from where the first loop stopped, so the caller's uninitialised array is filled to
  // the end.
  for (; i < count; ++i) words[i] = 0;
}

u32 sc_addr_errno(Sh4Context* ctx) {
  // Allocated on a thread's first call; later calls on that thread answer the same address.
  if (!t_errno.word) t_errno.word = guest::heap_new_zeroed<u32>();
  return t_errno.word ? guest::to_guest(t_errno.word) : 0;
}

u32 sc_strlen(Sh4Context* ctx) { return static_cast<u32>(text(get_ptr_param(ctx, 4)).size()); }

u32 sc_strrev(Sh4Context* ctx) {
  u32 s = get_ptr_param(ctx, 4);
  std::string t = text(s);
  std::reverse(t.begin(), t.end());
  // Only the characters are written back, so the terminator stays in place: "abc" rewrites three
  // bytes as "cba".
  std::memcpy(bytes(s, u32(t.size())), t.data(), t.size());
  return s;
}

u32 sc_strncmp(Sh4Context* ctx) {
  u32 n = get_reg_param(ctx, 6);
  std::string a = text(get_ptr_param(ctx, 4), n), b = text(get_ptr_param(ctx, 5), n);
  return static_cast<u32>(sign(std::strncmp(a.c_str(), b.c_str(), n)));
}

u32 sc_strcmp(Sh4Context* ctx) {
  std::string a = text(get_ptr_param(ctx, 4)), b = text(get_ptr_param(ctx, 5));
  return static_cast<u32>(sign(std::strcmp(a.c_str(), b.c_str())));  // strcmp compares as unsigned char
}

u32 sc_memcmp(Sh4Context* ctx) {
  u32 n = get_reg_param(ctx, 6);
  // Leaves before the pointers are read, so a zero length compares equal whatever the addresses
  // are.
  if (!n) return 0;
  return static_cast<u32>(sign(std::memcmp(bytes(get_ptr_param(ctx, 4), n), bytes(get_ptr_param(ctx, 5), n), n)));
}

u32 sc_memmove(Sh4Context* ctx) {
  u32 dst = get_ptr_param(ctx, 4), src = get_ptr_param(ctx, 5), n = get_reg_param(ctx, 6);
  if (n) std::memmove(bytes(dst, n), bytes(src, n), n);
  return dst;
}

// The C runtime's generator: seed * 214013 + 2531011, bits 16-30.
u32 sc_rand(Sh4Context* ctx) {
  u32 old = g_state.rand_state.load(std::memory_order_relaxed), next;
  do {
    // A failed exchange reloads old, so next is worked out again and concurrent callers each take
    // their own step of the sequence. From seed 1, next is 2745024 and the answer 41.
    next = old * 214013u + 2531011u;
  } while (!g_state.rand_state.compare_exchange_weak(old, next, std::memory_order_relaxed));
  return (next >> 16) & 0x7FFF;
}

u32 sc_sscanf(Sh4Context* ctx) {
  u32 words[kVariadicWords];
  u32 input = get_ptr_param(ctx, 4), format = get_stack_ptr_param(ctx, 0);
  read_variadic_words(ctx, 1, words, kVariadicWords);
  return static_cast<u32>(scan_guest(input, format, words, kVariadicWords));
}

u32 sc_memcpy(Sh4Context* ctx) {
  u32 dst = get_ptr_param(ctx, 4), src = get_ptr_param(ctx, 5), n = get_reg_param(ctx, 6);
  // Overlapping copies behave as a move: a game relying on memcpy's undefined overlap gets the
  // sensible result rather than torn bytes.
  if (n) std::memmove(bytes(dst, n), bytes(src, n), n);
  return dst;
}

u32 sc_memset(Sh4Context* ctx) {
  u32 dst = get_ptr_param(ctx, 4), fill = get_reg_param(ctx, 5), n = get_reg_param(ctx, 6);
  if (n) std::memset(bytes(dst, n), static_cast<int>(fill & 0xFF), n);
  return dst;
}

u32 sc_sprintf(Sh4Context* ctx) {
  u32 words[kVariadicWords];
  u32 buffer = get_ptr_param(ctx, 4), format = get_stack_ptr_param(ctx, 0);
  read_variadic_words(ctx, 1, words, kVariadicWords);
  // The text is complete before the buffer is written, so an argument that points into the buffer
  // is still read whole.
  std::string out = format_guest(format, words, kVariadicWords);
  write_guest_string(buffer, out);
  return static_cast<u32>(out.size());
}

u32 sc_strcpy(Sh4Context* ctx) {
  u32 dst = get_ptr_param(ctx, 4);
  write_guest_string(dst, text(get_ptr_param(ctx, 5)));
  return dst;
}

u32 sc_strncpy(Sh4Context* ctx) {
  u32 dst = get_ptr_param(ctx, 4), src = get_ptr_param(ctx, 5), n = get_reg_param(ctx, 6);
  if (!n) return dst;
  // Must not exceed n bytes, or the padding length below would wrap. With n = 8, "abc" is followed
  // by five zeros; with n = 3 it gets no terminator.
  std::string s = text(src, n);
  u8* d = bytes(dst, n);
  std::memcpy(d, s.data(), s.size());
  std::memset(d + s.size(), 0, n - s.size());
  return dst;
}

u32 sc_strcat(Sh4Context* ctx) {
  u32 dst = get_ptr_param(ctx, 4);
  std::string head = text(dst);
  // Both strings are read before the write, so appending a string to itself ends properly. The
  // write starts on the old terminator.
  write_guest_string(dst + u32(head.size()), text(get_ptr_param(ctx, 5)));
  return dst;
}

u32 sc_uprintf(Sh4Context* ctx) {
  u32 words[kVariadicWords];
  u32 format = get_stack_ptr_param(ctx, 0);
  read_variadic_words(ctx, 1, words, kVariadicWords);
  gos::uprint_text(format_guest(format, words, kVariadicWords));
  return 0;
}

// The game's generator starts each run at the seed the program started with: a second run in one
// process draws what the first drew.
base::RunRecord stdlib_run_record() {
  return {"emu: the game's rand", [] { base::renew(g_state); }, [] { return base::is_new(g_state); }};
}

}  // namespace emu
