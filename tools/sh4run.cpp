// Runs one function of a raw SH-4 image: loads IMAGE at the ROM base, calls ENTRY with up to four
// integer arguments and prints R0. Exit status: 0 returned, 3 instruction limit, 4 fault, 2 usage.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "emu/bridge.h"
#include "emu/memory_map.h"
#include "emu/sh4.h"
#include "platform/gos.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: sh4run [--max-insns N] [--arg VALUE]... IMAGE ENTRY\n");
  return 2;
}

// Decimal (optionally negative) or 0x-prefixed hex.
bool parse_number(std::string_view text, int default_base, u64* out) {
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  int base = default_base;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  u64 v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  *out = negative ? u64(0) - v : v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  u64 max_insns = 0;
  std::vector<u32> args;
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    u64 v;
    if (a == "--max-insns" && i + 1 < argc) {
      if (!parse_number(argv[++i], 10, &v) || v == 0) return usage();
      max_insns = v;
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
  if (!rom) {
    std::fprintf(stderr, "sh4run: %s\n", image.empty() ? "the image is empty" : "no memory for the ROM image");
    return 2;
  }
  std::memcpy(rom, image.data(), image.size());
  emu::bridge_install_console();

  emu::Sh4Context* ctx = emu::sh4_create_context_at(u32(entry), "sh4run");
  if (!ctx) return 2;
  for (size_t i = 0; i < args.size(); ++i) emu::sh4_set_arg(int(i), ctx, args[i]);
  bool ended = true;
  if (max_insns) ended = emu::sh4_run_budget(ctx, max_insns);
  else emu::sh4_run(ctx);
  int status = 0;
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
  emu::sh4_free_context(ctx);
  return status;
}
