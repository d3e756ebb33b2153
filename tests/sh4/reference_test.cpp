// Differential tests: every case of a freestanding SH-4 program runs under qemu-sh4 and in the
// interpreter, and the words each case writes must agree exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "emu/sh4.h"
#include "sh4_program_runner.h"

namespace {

std::string hex(u32 v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

void expect_matches_qemu(const std::string& bin, const std::string& syms, const std::string& elf, size_t min_cases) {
  if (bin.empty()) GTEST_SKIP() << "no SH-4 cross compiler: program not built";
  if (std::string(QEMU_SH4_PATH).empty()) GTEST_SKIP() << "qemu-sh4 not found";
  sh4test::Program program;
  std::string error;
  ASSERT_TRUE(sh4test::load_program(bin, syms, &program, &error)) << error;
  std::vector<sh4test::CaseOutput> expected;
  ASSERT_TRUE(sh4test::run_qemu(QEMU_SH4_PATH, elf, &expected, &error)) << error;
  ASSERT_GE(expected.size(), min_cases) << "qemu printed too few cases";

  // ROM code runs pre-decoded; the plain decoder must give the same results.
  for (bool predecode : {true, false}) {
    SCOPED_TRACE(predecode ? "pre-decoded" : "plain decoder");
    emu::sh4_set_predecode(predecode);
    int failures = 0;
    for (const auto& want : expected) {
      sh4test::CaseRun got = sh4test::run_case(program, want.name, want.arg);
      std::string label = want.name + "(" + hex(want.arg) + ")";
      EXPECT_FALSE(got.faulted) << label << " faulted";
      EXPECT_EQ(got.words.size(), want.words.size()) << label << ": number of words written";
      for (size_t i = 0; i < std::min(got.words.size(), want.words.size()) && failures <= 40; ++i) {
        if (got.words[i] != want.words[i]) {
          ADD_FAILURE() << label << " word " << i << ": interpreter " << hex(got.words[i]) << ", qemu "
                        << hex(want.words[i]);
          ++failures;
        }
      }
    }
  }
  emu::sh4_set_predecode(true);
}

TEST(Sh4Reference, EveryCaseMatchesQemu) {
  expect_matches_qemu(SH4_REFERENCE_BIN, SH4_REFERENCE_SYMS, SH4_REFERENCE_ELF, 50);
}

// Every FPU instruction over zeros, infinities, NaNs, denormals and ordinary values, in both
// precisions, with even and odd registers (programs/asm_fpu_all.S).
TEST(Sh4Reference, EveryFpuInstructionMatchesQemu) {
  expect_matches_qemu(SH4_FPU_REFERENCE_BIN, SH4_FPU_REFERENCE_SYMS, SH4_FPU_REFERENCE_ELF, 512);
}

}  // namespace
