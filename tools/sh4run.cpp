// Runs one function of a raw SH-4 image: loads IMAGE at the ROM base, calls ENTRY with up to four
// integer arguments and prints R0. Exit status: 0 returned, 3 instruction limit, 4 fault, 2 usage.
// --trace prints every instruction run, disassembled, with the registers it changed.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <string>
#include <vector>

#include "base/guest_memory.h"

#include "emu/bridge.h"
#include "emu/memory_map.h"
#include "emu/sh4.h"
#include "emu/sh4_disasm.h"
#include "platform/gos.h"

namespace {

// Returns the exit status, so that main can leave with `return usage()`.
int usage() {
  std::fprintf(stderr, "usage: sh4run [--max-insns N] [--trace] [--arg VALUE]... IMAGE ENTRY\n");
  return 2;
}

// Decimal (optionally negative) or 0x-prefixed hex.
bool parse_number(std::string_view text, int default_base, u64* out) {
  // The sign is taken off here and applied at the end by wrapping in 64 bits: -1 becomes all ones,
  // which main's cast for --arg cuts to FFFFFFFF.
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // The caller's base holds only without a prefix: "100" is 100 after --arg but 256 as ENTRY.
  int base = default_base;
  // At least one digit must follow the prefix. A bare "0x" keeps its prefix, and parsing then
  // stops at the x and fails.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  u64 v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  // Refuses values beyond 64 bits, trailing characters, empty text and a second minus sign, which
  // an unsigned parse does not accept.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  *out = negative ? u64(0) - v : v;
  return true;
}

// The registers that differ between two states, as " name=value" pairs.
std::string changes(const emu::Sh4Context& a, const emu::Sh4Context& b) {
  std::string out;
  char text[32];
  // Appends one changed register, as in " r4=0000000A"; a negative index marks a register whose
  // name has no number.
  auto note = [&](const char* name, int index, u32 before, u32 after) {
    if (before == after) return;
    if (index >= 0) std::snprintf(text, sizeof text, " %s%d=%08X", name, index, after);
    else std::snprintf(text, sizeof text, " %s=%08X", name, after);
    out += text;
  };
  for (int i = 0; i < 16; ++i) note("r", i, a.r[i], b.r[i]);
  for (int i = 0; i < 16; ++i) note("fr", i, a.fr[i], b.fr[i]);
  for (int i = 0; i < 16; ++i) note("xf", i, a.xf[i], b.xf[i]);
  const struct {
    const char* name;
    u32 emu::Sh4Context::*reg;
  } named[] = {{"gbr", &emu::Sh4Context::gbr},   {"mach", &emu::Sh4Context::mach}, {"macl", &emu::Sh4Context::macl},
               {"pr", &emu::Sh4Context::pr},     {"fpscr", &emu::Sh4Context::fpscr}, {"fpul", &emu::Sh4Context::fpul},
               {"vbr", &emu::Sh4Context::vbr},   {"ssr", &emu::Sh4Context::ssr},   {"spc", &emu::Sh4Context::spc},
               {"sgr", &emu::Sh4Context::sgr},   {"dbr", &emu::Sh4Context::dbr}};
  // The status register is read through sh4_get_sr, so it cannot go in the member table with the
  // others.
  note("sr", -1, emu::sh4_get_sr(&a), emu::sh4_get_sr(&b));
  for (const auto& n : named) note(n.name, -1, a.*n.reg, b.*n.reg);
  for (int i = 0; i < 8; ++i) note("r_bank", i, a.r_bank[i], b.r_bank[i]);
  return out;
}

void print_instruction(u32 pc, const std::string& changed) {
  std::string text = "(not mapped)";
  // The program may have jumped anywhere, so the two bytes of the instruction are read only once
  // their address is known to be mapped.
  if (guest::is_mapped(pc, 2)) text = emu::sh4_disassemble(*guest::host_as<u16>(pc), pc);
  std::printf("%08X  %-32s%s\n", pc, text.c_str(), changed.c_str());
}

// Runs one instruction at a time (a delayed branch with its slot), printing each; the result as
// sh4_run_budget's.
bool run_traced(emu::Sh4Context* ctx, u64 max_insns) {
  // The context's counter runs on, so the limit is relative to its present value; 0 means no
  // limit.
  u64 limit = max_insns ? ctx->instructions + max_insns : ~u64(0);
  while (ctx->instructions < limit) {
    emu::Sh4Context before = *ctx;
    // A budget of one still runs a delayed branch together with its slot, so the count can rise by
    // 2 and pass the limit by one.
    bool ended = emu::sh4_run_budget(ctx, 1);
    std::string changed = changes(before, *ctx);
    // No state exists between branch and slot, so the branch prints without changes and the slot's
    // line, two bytes on, carries those of both.
    if (ctx->instructions - before.instructions == 2) {
      print_instruction(before.pc, "");
      print_instruction(before.pc + 2, changed);
    } else if (ctx->instructions != before.instructions) {
      print_instruction(before.pc, changed);
    }
    // Checked after printing, so the instruction that ended the run still appears in the trace.
    if (ended) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  u64 max_insns = 0;
  bool trace = false;
  std::vector<u32> args;
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    u64 v;
    // An option given last, without its value, fails the i + 1 test, falls through to the "--"
    // branch and ends in the usage message.
    if (a == "--max-insns" && i + 1 < argc) {
      // Zero is refused because max_insns uses 0 for "no limit".
      if (!parse_number(argv[++i], 10, &v) || v == 0) return usage();
      max_insns = v;
    } else if (a == "--trace") {
      trace = true;
    } else if (a == "--arg" && i + 1 < argc) {
      if (!parse_number(argv[++i], 10, &v) || args.size() == 4) return usage();
      args.push_back(u32(v));
    } else if (a.starts_with("--")) {
      return usage();
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() != 2) return usage();
  u64 entry;
  // A negative entry such as -4 has wrapped to a huge 64-bit value by now, so the range test
  // refuses it too.
  if (!parse_number(positional[1], 16, &entry) || entry > 0xFFFFFFFFu) return usage();

  std::FILE* f = std::fopen(positional[0], "rb");
  if (!f) {
    std::fprintf(stderr, "sh4run: cannot open %s\n", positional[0]);
    return 2;
  }
  std::vector<u8> image;
  u8 chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    image.insert(image.end(), chunk, chunk + got);
    // Reading stops once the limit is passed, so a huge file is not drawn into memory whole; the
    // test after the loop reports it.
    if (image.size() > emu::ROM_IMAGE_RESERVE) break;
  }
  std::fclose(f);
  if (image.size() > emu::ROM_IMAGE_RESERVE) {
    std::fprintf(stderr, "sh4run: %s is larger than the 56 MiB ROM image\n", positional[0]);
    return 2;
  }

  emu::reserve_emulated_memory();
  // The heap fallback marks the image rebased, so ROM addresses are translated there too.
  u8* rom = image.empty() ? nullptr : emu::prepare_rom_image(u32(image.size()));
  // A null pointer covers both an empty image, for which no memory was requested, and a failed
  // reservation; the message tells them apart.
  if (!rom) {
    std::fprintf(stderr, "sh4run: %s\n", image.empty() ? "the image is empty" : "no memory for the ROM image");
    return 2;
  }
  std::memcpy(rom, image.data(), image.size());
  emu::bridge_install_console();

  emu::Sh4Context* ctx = emu::sh4_create_context_at(u32(entry), "sh4run");
  if (!ctx) return 2;
  // Arguments belong to the context, so they are set after its creation and before the first
  // instruction runs.
  for (size_t i = 0; i < args.size(); ++i) emu::sh4_set_arg(int(i), ctx, args[i]);
  // Stays true for an unlimited sh4_run, which gives no result and comes back only when the run is
  // over.
  bool ended = true;
  if (trace) ended = run_traced(ctx, max_insns);
  else if (max_insns) ended = emu::sh4_run_budget(ctx, max_insns);
  else emu::sh4_run(ctx);
  int status = 0;
  // The limit is tested before the fault flag, so R0 is printed only for a run that finished
  // without a fault.
  if (!ended) {
    std::printf("limit\n");
    status = 3;
  } else if (ctx->faulted) {
    status = 4;
  } else {
    std::printf("R0=%08X\n", ctx->r[0]);
  }
  std::fflush(stdout);
  // Tasks the program started may still run (or have ended): none outlives main.
  gos::gos_kill_all();
  // Freed last: R0 and the fault flag were read from it above, and the tasks have been stopped by
  // now.
  emu::sh4_free_context(ctx);
  return status;
}
