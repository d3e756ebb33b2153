/*
 * Yields lists of 32-bit words per case from two executions of an SH-4 program, so that callers
 * can compare them. load_program has to succeed before run_case, which looks up addresses in the
 * symbol map and executes the bytes copied into the ROM image. That image is global, so loading
 * another program replaces the code behind an earlier Program. run_qemu needs neither: it starts
 * the ELF as a child process and parses its text output.
 */
#include "sh4_program_runner.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/guest_memory.h"
#include "emu/memory_map.h"
#include "emu/sh4.h"

namespace sh4test {

namespace {
// The guest is not passed this limit, so the two constants have to agree.
constexpr u32 kMaxCaseWords = 4096;  // MAX_CASE_WORDS in programs/cases.h
}

bool load_program(const std::string& bin_path, const std::string& syms_path, Program* program, std::string* error) {
  std::ifstream bin(bin_path, std::ios::binary);
  if (!bin) {
    *error = "cannot open " + bin_path;
    return false;
  }
  std::vector<char> image((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
  if (image.empty() || image.size() > emu::ROM_IMAGE_RESERVE) {
    *error = "bad image size for " + bin_path;
    return false;
  }
  if (!emu::rom_image_pointer()) emu::reserve_emulated_memory();
  u8* rom = emu::rom_image_pointer();
  if (!rom) {
    *error = "the ROM image could not be reserved";
    return false;
  }
  std::memcpy(rom, image.data(), image.size());
  // Needed even when the size is unchanged, because it also makes pre-decoded code stale.
  emu::set_rom_size(u32(image.size()));
  program->size = u32(image.size());

  std::ifstream syms(syms_path);
  if (!syms) {
    *error = "cannot open " + syms_path;
    return false;
  }
  std::string line;
  while (std::getline(syms, line)) {
    std::istringstream in(line);
    std::string address, type, name;
    // Undefined symbols have no address column, so they yield two fields and are skipped.
    if (in >> address >> type >> name) program->symbols[name] = u32(std::stoul(address, nullptr, 16));
  }
  return true;
}

bool run_qemu(const std::string& qemu, const std::string& elf, std::vector<CaseOutput>* cases, std::string* error,
              double* seconds) {
  std::string command = "'" + qemu + "' '" + elf + "'";
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *error = "cannot run " + command;
    return false;
  }
  std::string text;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  int status = pclose(pipe);
  // RUSAGE_CHILDREN counts only children already waited for, so this has to follow pclose.
  getrusage(RUSAGE_CHILDREN, &after);
  auto cpu = [](const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
  };
  if (seconds) *seconds = cpu(after) - cpu(before);
  if (status != 0) {
    *error = command + " failed with status " + std::to_string(status);
    return false;
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    CaseOutput c;
    std::string word;
    if (!(in >> c.name >> word)) continue;
    // Numbers are hex: "f 10 1 ff" gives arg 16 and words 1 and 255.
    c.arg = u32(std::stoul(word, nullptr, 16));
    while (in >> word) c.words.push_back(u32(std::stoul(word, nullptr, 16)));
    cases->push_back(std::move(c));
  }
  return true;
}

CaseRun run_case(const Program& program, const std::string& name, u32 arg) {
  CaseRun run;
  auto entry = program.symbols.find("run_case");
  auto fn = program.symbols.find(name);
  if (entry == program.symbols.end() || fn == program.symbols.end()) {
    run.faulted = true;
    return run;
  }
  auto* out = static_cast<u32*>(guest::heap_calloc(4 * kMaxCaseWords));
  u32 out_address = guest::to_guest(out);
  emu::Sh4Context* ctx = emu::sh4_create_context_at(entry->second, name.c_str());
  emu::sh4_set_arg(0, ctx, fn->second);
  emu::sh4_set_arg(1, ctx, arg);
  emu::sh4_set_arg(2, ctx, out_address);
  emu::sh4_run(ctx);
  run.faulted = ctx->faulted;
  run.instructions = ctx->instructions;
  u32 end = ctx->r[0];
  // r0 holds the address just past the last word written: out_address + 12 means three words,
  // out_address itself none. A value outside the buffer or off a word boundary, such as the
  // 0xFFFFFFFF left by the default jump guard, counts as a fault.
  if (end >= out_address && end <= out_address + 4 * kMaxCaseWords && (end - out_address) % 4 == 0) {
    run.words.assign(out, out + (end - out_address) / 4);
  } else {
    run.faulted = true;
  }
  emu::sh4_free_context(ctx);
  guest::heap_free(out);
  return run;
}

}  // namespace sh4test
