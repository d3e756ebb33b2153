// The bridge's system-call rows and math table with any register, stack and pointer values: the
// string, memory, format and platform rows and the math entries either answer or take the fault
// path (R0 = -1, back at PR); the host never crashes and never touches memory the game cannot.
#include <cstring>
#include <vector>

#include "base/guest_memory.h"
#include "base/log.h"
#include "emu/bridge.h"
#include "emu/math_table.h"
#include "emu/memory_map.h"
#include "emu/sh4.h"
#include "emu/syscall_table.h"
#include "emu/warn_log.h"
#include "fuzz_input.h"

namespace {

// Rows that neither block nor keep state beyond the call.
constexpr int kRows[] = {
    6,   // addr_errno
    9,   10, 11, 12, 13, 14, 15,  // strlen, strnrev, strrev, strncmp, strcmp, memcmp, memmove
    21,  // pMath
    26,  // FindInterface
    29, 30, 42,  // rand, sscanf, uprintf
    53, 55, 56,  // gos_getprio, gos_getpid, gos_getname
    119, 120, 121, 122, 126,  // iprintf, printf, memcpy, memset, sprintf
    194, 214, 215, 248, 250, 257, 266,  // snd_get_duration_sample, strcpy, strncpy, rom graph, media id, strcat, audit_time
};
constexpr u32 kRegionSize = 4096;
constexpr u32 kReturnAddress = emu::ROM_IMAGE_BASE + 0x800;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  emu::reserve_emulated_memory();
  emu::set_rom_size(0x1000);
  emu::bridge_install();
  emu::warn_log_set_path("/dev/null");
  base::set_log_sink([](std::string_view) {});

  // The region the game's pointers mostly point into, holding the tail of the input (strings,
  // formats, numbers). It is the start of a larger block, so a row that runs past it with a count
  // of up to a region's length still writes only memory that belongs to this input.
  auto* region = static_cast<u8*>(guest::heap_calloc(kRegionSize * 4));
  const u32 base = guest::to_guest(region);

  auto value = [&] { return guest_word(in, base, kRegionSize); };
  const u8 selector = in.byte();
  emu::Sh4Context* ctx = emu::sh4_create_context_at(kReturnAddress, "fuzz");
  for (int r = 4; r <= 7; ++r) ctx->r[r] = value();
  // R15 anywhere in the region's upper half, on any byte boundary, with stack words above it.
  const u32 stack = base + kRegionSize / 2 + in.byte() * 7 % (kRegionSize / 4);
  std::vector<u32> words(8);
  for (u32& w : words) w = value();
  for (int i = 0; i < 4; ++i) ctx->fr[4 + i] = in.word();
  std::basic_string_view<uint8_t> text = in.rest();
  std::memcpy(region, text.data(), std::min<size_t>(text.size(), kRegionSize / 2 - 1));
  for (size_t i = 0; i < words.size(); ++i) std::memcpy(region + (stack - base) + 4 * i, &words[i], 4);
  ctx->r[15] = stack;
  ctx->pr = kReturnAddress;

  if (selector < 0xE0) {
    ctx->pc = emu::SYSCALL_STUB_BASE + emu::kSyscallRowSize * u32(kRows[selector % std::size(kRows)]);
  } else {
    ctx->pc = emu::math_entry(selector % emu::kMathTableSize);
  }
  if (selector & 1) emu::jsr_guard(ctx);
  else emu::jmp_guard(ctx);
  if (ctx->pc != kReturnAddress) __builtin_trap();  // every row and entry returns to PR

  emu::sh4_free_context(ctx);
  guest::heap_free(region);
  base::set_log_sink({});
  emu::free_emulated_memory();
  return 0;
}
