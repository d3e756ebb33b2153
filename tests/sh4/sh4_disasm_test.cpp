// The opcode list as text: no encoding claimed twice, the disassembly of every one of the 65536
// encodings against binutils' SH-4 disassembler, and the assembler as the disassembler's inverse.
#include <gtest/gtest.h>

#include <cctype>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "emu/sh4_disasm.h"

namespace {

// Checks the opcode table, disassembler and assembler by walking all 65536 encodings instead of
// samples. The table must give each encoding to at most one row; the disassembly is compared with
// objdump's listing after both texts are normalised; and disassembled text must assemble back to
// the same number. A last test covers input the assembler has to reject. Failure reports are
// capped in the two comparison tests, since one wrong row can affect many encodings.
TEST(Sh4OpcodeList, NoTwoRowsClaimOneEncoding) {
  std::vector<int> claims(0x10000);
  for (const emu::Sh4OpcodeRow& row : emu::sh4_opcode_rows()) {
    ASSERT_EQ(std::string(row.pattern).size(), 16u) << row.syntax;
    for (u32 op = 0; op < 0x10000; ++op) {
      if ((op & row.mask) == row.value && ++claims[op] > 1) {
        ADD_FAILURE() << row.syntax << " claims " << std::hex << op << ", already taken by "
                      << emu::sh4_find_row(u16(op))->syntax;
      }
    }
  }
}

// Lower case, single spaces, comments ("! ...") and symbol names ("<f+0x4>") dropped, hex
// numbers without prefix or leading zeros (binutils prints PC-relative targets as bare hex).
std::string normalise(std::string_view text) {
  text = text.substr(0, text.find('!'));
  std::string s;
  bool space = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = char(std::tolower(u8(text[i])));
    if (c == '<') {
      size_t close = text.find('>', i);
      // An unclosed '<' ends the text here, dropping the rest.
      if (close == std::string_view::npos) break;
      i = close;
      continue;
    }
    if (std::isspace(u8(c))) {
      space = !s.empty();
      continue;
    }
    // A space is written only when another character follows, so trailing blanks vanish, as do
    // blanks before a comma.
    if (space && c != ',') s += ' ';
    space = false;
    // Skips the prefix and then zeros while another hex digit follows, so 0x0010 becomes 10 but
    // 0x0 keeps its single 0.
    if (c == '0' && i + 2 < text.size() && text[i + 1] == 'x') {
      i += 2;
      while (i + 1 < text.size() && text[i] == '0' && std::isxdigit(u8(text[i + 1]))) ++i;
      c = char(std::tolower(u8(text[i])));
    }
    s += c;
  }
  return s;
}

// SH-4A additions that binutils decodes in SH-4 mode but the SH-4 does not have.
const std::set<std::string> kNotSh4 = {"fsca", "fsrra", "movco.l", "movli.l", "movua.l", "icbi", "prefi", "synco"};

TEST(Sh4Disassembler, AgreesWithBinutilsOnEveryEncoding) {
  if (std::string(SH4_OBJDUMP_PATH).empty()) GTEST_SKIP() << "sh4-linux-gnu-objdump not found";
  // The process id keeps test processes running at the same time from sharing the file.
  auto path = std::filesystem::temp_directory_path() / ("sh4_every_opcode_" + std::to_string(getpid()) + ".bin");
  {
    // The inner scope closes the stream, so all bytes are on disk before objdump reads them.
    std::ofstream out(path, std::ios::binary);
    for (u32 op = 0; op < 0x10000; ++op) {
      // Low byte first, to match the -EL option below.
      const char bytes[2] = {char(op & 0xFF), char(op >> 8)};
      out.write(bytes, 2);
    }
  }
  std::string command = std::string("'") + SH4_OBJDUMP_PATH + "' -D -b binary -m sh4 -EL --adjust-vma=0x8000000 '" +
                        path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) listing.append(buffer, got);
  pclose(pipe);
  std::filesystem::remove(path);

  // " 8000004:\t02 00       \tstc\tsr,r0"
  std::istringstream lines(listing);
  std::string line;
  int compared = 0, failures = 0;
  while (std::getline(lines, line)) {
    unsigned pc, lo, hi;
    // The text follows the second tab. With no tab at all, npos + 1 wraps to 0 and the search
    // fails again, so the line is skipped.
    size_t tab = line.find('\t', line.find('\t') + 1);
    if (std::sscanf(line.c_str(), " %x:\t%2x %2x", &pc, &lo, &hi) != 3 || tab == std::string::npos) continue;
    // The listing shows bytes in memory order: 02 00 is encoding 0x0002.
    u16 op = u16(lo | (hi << 8));
    std::string_view text = std::string_view(line).substr(tab + 1);
    std::string theirs = normalise(text);
    std::string mnemonic = theirs.substr(0, theirs.find(' '));
    // Treating these as undecoded means our table must have no row for them either.
    if (kNotSh4.count(mnemonic)) theirs = ".word";
    std::string ours = normalise(emu::sh4_disassemble(op, pc));
    if (theirs == ".word" || mnemonic == ".word") {
      if (emu::sh4_find_row(op) && ++failures <= 30) ADD_FAILURE() << std::hex << op << ": we decode " << ours;
      continue;
    }
    ++compared;
    if (ours != theirs && ++failures <= 30) ADD_FAILURE() << std::hex << op << ": binutils '" << theirs << "', ours '" << ours << "'";
  }
  // Without this, an empty listing from a failed objdump run would pass with no mismatches.
  EXPECT_GT(compared, 55000) << "binutils decoded too few encodings";
}

TEST(Sh4Assembler, IsTheInverseOfTheDisassembler) {
  int failures = 0;
  // PC-relative longword loads round the PC down to a multiple of four, so an address that is only
  // 2-byte aligned is tried as well.
  for (u32 pc : {0x08000000u, 0x08000002u}) {
    for (u32 op = 0; op < 0x10000; ++op) {
      if (!emu::sh4_find_row(u16(op))) continue;
      std::string text = emu::sh4_disassemble(u16(op), pc);
      u16 back = 0;
      if ((!emu::sh4_assemble(text, pc, &back) || back != op) && ++failures <= 20)
        ADD_FAILURE() << std::hex << op << " '" << text << "' assembles to " << back;
    }
  }
}

TEST(Sh4Assembler, RefusesWhatNoRowTakes) {
  u16 op;
  // The bad operands include an immediate above 127, a displacement that is not a multiple of 4,
  // an odd double register, a branch target out of reach, and 1024, just past the largest PC
  // displacement of 255 * 4 = 1020.
  for (const char* bad : {"mov #200,r1", "add r16,r1", "mov.l @(3,r1),r2", "fcnvsd fpul,dr3", "bra 0x9000000",
                          "frob r1", "mov r1", "mov.l @(1024,pc),r0"}) {
    EXPECT_FALSE(emu::sh4_assemble(bad, 0x08000000, &op)) << bad;
  }
  EXPECT_TRUE(emu::sh4_assemble("  MOV.L   @( 8 , R4 ) , R1 ", 0, &op));
  // Case and stray blanks are accepted. The digits are opcode 5, r1, r4 and displacement 8 / 4 =
  // 2.
  EXPECT_EQ(op, 0x5142);
}

}  // namespace
