// The command-line runner: output, exit status and refusals.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "sh4_program_runner.h"

namespace {

// What one run left behind. The status stays -1 when no pipe could be opened or the shell was
// ended by a signal, so such a run matches none of the exit codes expected below.
struct Outcome {
  int status = -1;
  std::string output;  // stdout and stderr together
};

Outcome sh4run(const std::string& arguments) {
  Outcome o;
  // Only the program's path is quoted here; the arguments reach the shell as given, so callers
  // quote their own paths.
  std::string command = std::string("'") + SH4RUN_PATH + "' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return o;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) o.output.append(buffer, got);
  int raw = pclose(pipe);
  // pclose gives a wait status, not the exit code: on Linux an exit with 3 arrives as 0x0300, and
  // WEXITSTATUS takes the 3 out.
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return o;
}

class Sh4Run : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before anything is loaded, and gtest then leaves the test body
    // out.
    if (std::string(SH4_REFERENCE_BIN).empty()) GTEST_SKIP() << "no SH-4 cross compiler: reference program not built";
    std::string error;
    ASSERT_TRUE(sh4test::load_program(SH4_REFERENCE_BIN, SH4_REFERENCE_SYMS, &program_, &error)) << error;
  }
  // Eight hex digits without a prefix; a name missing from the symbols throws from at().
  std::string entry(const char* name) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", program_.symbols.at(name));
    return text;
  }
  std::string image() { return std::string("'") + SH4_REFERENCE_BIN + "' "; }
  sh4test::Program program_;
};

TEST_F(Sh4Run, PrintsR0AndExitsZero) {
  // One argument is decimal and one hexadecimal: 5 + 0x10 = 0x15.
  Outcome o = sh4run("--arg 5 --arg 0x10 " + image() + entry("t_add"));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.output, "R0=00000015\n");
  o = sh4run("--arg -1 --arg 0 " + image() + "0x" + entry("t_add"));
  EXPECT_EQ(o.output, "R0=FFFFFFFF\n");
}

TEST_F(Sh4Run, TracePrintsEachInstructionWithTheRegistersItChanged) {
  Outcome o = sh4run("--trace --arg 5 --arg 0x10 " + image() + entry("t_add"));
  EXPECT_EQ(o.status, 0);
  // The expected addresses follow from the symbol, two bytes an instruction, so the test holds
  // wherever the linker puts t_add.
  u32 at = program_.symbols.at("t_add");
  char want[256];
  // t_add: mov r4,r0; rts; add r5,r0 (the slot's line carries what the pair changed)
  std::snprintf(want, sizeof want,
                "%08X  mov r4,r0                        r0=00000005\n"
                "%08X  rts                             \n"
                "%08X  add r5,r0                        r0=00000015\n"
                "R0=00000015\n",
                at, at + 2, at + 4);
  EXPECT_EQ(o.output, want);
}

TEST_F(Sh4Run, InstructionLimitExitsThree) {
  Outcome o = sh4run("--max-insns 1000 " + image() + entry("t_spin"));
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.output, "limit\n");
}

TEST_F(Sh4Run, FaultPrintsTheMessageAndExitsFour) {
  Outcome o = sh4run("--arg 0x300000 " + image() + entry("t_return_to"));
  EXPECT_EQ(o.status, 4);
  // Only fragments of the message are compared, and the whole output is shown on a mismatch.
  EXPECT_NE(o.output.find("WORD read from 00300000 caused an exception"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("Game function sh4run caused an exception"), std::string::npos) << o.output;
}

TEST_F(Sh4Run, RefusesBadUsageAndOversizedImages) {
  EXPECT_EQ(sh4run("").status, 2);
  EXPECT_EQ(sh4run("--arg 1 --arg 2 --arg 3 --arg 4 --arg 5 " + image() + entry("t_add")).status, 2);
  EXPECT_EQ(sh4run("--arg zz " + image() + entry("t_add")).status, 2);
  EXPECT_EQ(sh4run(image() + "nothex").status, 2);

  // Named by the process: the program's whole run and its one-test run may go at the same time.
  auto big = std::filesystem::temp_directory_path() / ("sh4run_oversized_" + std::to_string(::getpid()) + ".bin");
  {
    std::ofstream f(big, std::ios::binary);
  }
  // Growing the empty file gives 58720257 bytes, one more than 56 MiB, without writing them out.
  std::filesystem::resize_file(big, 56u * 1024 * 1024 + 1);
  std::string arguments = "'";
  arguments += big.string();
  arguments += "' 08000000";
  Outcome o = sh4run(arguments);
  std::filesystem::remove(big);
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.output.find("larger than the 56 MiB"), std::string::npos) << o.output;
}

}  // namespace
