// Runs the cases of a freestanding SH-4 test program (tests/sh4/programs) in the interpreter and
// under qemu-sh4, for the differential tests and the benchmarks.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/types.h"

namespace sh4test {

struct Program {
  std::map<std::string, u32> symbols;
  u32 size = 0;
};

// Loads a raw image at the ROM base (reserving the emulated memory on first use) and reads the
// program's nm listing.
bool load_program(const std::string& bin_path, const std::string& syms_path, Program* program, std::string* error);

struct CaseOutput {
  std::string name;
  u32 arg = 0;
  std::vector<u32> words;
};

// Runs the ELF under qemu-sh4 and parses one CaseOutput per printed line. `seconds` gets the CPU
// time (user + system) of the qemu process.
bool run_qemu(const std::string& qemu, const std::string& elf, std::vector<CaseOutput>* cases, std::string* error,
              double* seconds = nullptr);

struct CaseRun {
  std::vector<u32> words;
  u64 instructions = 0;
  bool faulted = false;
};

// Runs case function `name` with `arg` through the program's run_case entry in a fresh context.
CaseRun run_case(const Program& program, const std::string& name, u32 arg);

}  // namespace sh4test
