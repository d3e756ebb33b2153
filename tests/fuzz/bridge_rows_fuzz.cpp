// The bridge's system-call rows and math table with any register, stack and pointer values: the
// string, memory, format and platform rows and the math entries either answer or take the fault
// path (R0 = -1, back at PR); the host never crashes and never touches memory the game cannot.
#include <cstring>
#include <vector>

#include "bridge_fuzz.h"
#include "emu/math_table.h"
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
    194, 214, 215,  // snd_get_duration_sample, strcpy, strncpy
    248, 250, 257, 266,  // env_get_rom_graph_start_add, get_ovx_media_id, strcat, audit_time
};
constexpr u32 kRegionSize = FuzzBridge::kRegionSize;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  FuzzBridge bridge;
  u8* region = bridge.region();
  const u32 base = bridge.base();
  emu::Sh4Context* ctx = bridge.ctx();

  auto value = [&] { return guest_word(in, base, kRegionSize); };
  const u8 selector = in.byte();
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
  const u32 target = selector < 0xE0 ? FuzzBridge::row_address(kRows[selector % std::size(kRows)])
                                     : emu::math_entry(selector % emu::kMathTableSize);
  bridge.call(target, selector & 1);
  return 0;
}
