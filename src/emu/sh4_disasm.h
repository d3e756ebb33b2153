// The SH-4 opcode list as text: a disassembler (for traces and tools) and its inverse, an
// assembler of single instructions (for tests and tools), both read from sh4_opcodes.inc, the
// list that also fills the interpreter's handler tables.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/types.h"

namespace emu {

struct Sh4OpcodeRow {
  u16 value = 0, mask = 0;  // op & mask == value
  const char* pattern = "";  // 16 characters, bit 15 first: 0/1 fixed, letters for the fields
  const char* syntax = "";   // as the binutils disassembler prints it, with placeholders
};

// Every row of the list, in its order.
std::span<const Sh4OpcodeRow> sh4_opcode_rows();
// The row naming `op`, or null for an encoding that names no instruction.
const Sh4OpcodeRow* sh4_find_row(u16 op);

// The target of `op` at `pc` when the instruction holds it (bt, bf, bt/s, bf/s, bra, bsr: the rows
// with a label operand); false for anything else.
bool sh4_static_target(u16 op, u32 pc, u32* target);

// `op` at address `pc` as text ("mov.l @(4,r1),r2", "bra 0x08000120"); PC-relative operands are
// printed as the address they resolve to. ".word 0x...." for an encoding that names nothing.
std::string sh4_disassemble(u16 op, u32 pc);

// One instruction in the disassembler's syntax (case and spacing free; numbers decimal or 0x
// hex; a PC-relative operand is the address it resolves to from `pc`). False when no row takes
// the text or an operand is out of range.
bool sh4_assemble(std::string_view text, u32 pc, u16* op);

}  // namespace emu
