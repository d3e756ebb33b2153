// Disassembler and single-instruction assembler over the opcode list.
#include "emu/sh4_disasm.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "emu/sh4_private.h"

namespace emu {
namespace {

// Runs at compile time, since the table below is constexpr: parse_pattern turns the pattern into
// the fixed bits and their mask, and the two strings are kept for reading fields and operands
// later.
constexpr Sh4OpcodeRow make_row(const char* pattern, const char* syntax) {
  sh4::Pattern p = sh4::parse_pattern(pattern);
  return {p.value, p.mask, pattern, syntax};
}

// Both macros expand to the same kind of row, so integer and FPU opcodes share one table in list
// order. That order matters: lookup and assembly both prefer the earlier row.
constexpr Sh4OpcodeRow kRows[] = {
#define SH4_INT(kind, pattern, handler, syntax) make_row(pattern, syntax),
#define SH4_FPU(kind, pattern, handler, syntax) make_row(pattern, syntax),
#include "emu/sh4_opcodes.inc"
#undef SH4_INT
#undef SH4_FPU
};

// The row of every encoding (index + 1; 0 for none), made on first use.
const std::array<u16, 0x10000>& row_index() {
  static std::array<u16, 0x10000> index{};
  static std::once_flag once;
  std::call_once(once, [] {
    for (size_t r = 0; r < std::size(kRows); ++r) {
      // Every value of the row's free bits, from all clear to all set.
      u16 free = u16(~kRows[r].mask);
      // Subtracting the mask carries through the fixed bits, so the free bits count up: with free
      // = 0x00F0, bits goes 0, 0x10, 0x20 up to 0xF0. A row without free bits gets one pass.
      for (u32 bits = 0;; bits = (bits - free) & free) {
        u16& slot = index[kRows[r].value | bits];
        // Stored as r + 1 so that 0 can mean no row; an encoding already taken keeps its earlier
        // row.
        if (slot == 0) slot = u16(r + 1);
        // Tested after the entry is filled: the step after the last value would wrap to 0 and loop
        // forever.
        if (bits == free) break;
      }
    }
  });
  return index;
}

// The placeholders of the syntax column, longest first where one begins another.
enum class Kind { Reg, Bank, Fr, Dr, Fv, SImm, Imm, PcDisp, Disp, Label };
struct Placeholder {
  const char* text;
  Kind kind;
  char letter;  // the pattern's field
};
// "@(disp,PC)" is taken whole because its operand is written as the resulting address; a
// displacement in other surroundings matches only "disp", with the characters around it as
// literals.
constexpr Placeholder kPlaceholders[] = {
    {"Rn_BANK", Kind::Bank, 'n'}, {"Rm_BANK", Kind::Bank, 'm'}, {"FRn", Kind::Fr, 'n'},   {"FRm", Kind::Fr, 'm'},
    {"DRn", Kind::Dr, 'n'},       {"DRm", Kind::Dr, 'm'},       {"FVn", Kind::Fv, 'n'},   {"FVm", Kind::Fv, 'm'},
    {"Rn", Kind::Reg, 'n'},       {"Rm", Kind::Reg, 'm'},       {"#simm", Kind::SImm, 'i'}, {"#imm", Kind::Imm, 'i'},
    {"@(disp,PC)", Kind::PcDisp, 'd'}, {"disp", Kind::Disp, 'd'}, {"label", Kind::Label, 'd'},
};

// Null means that the text starts with a literal character, which callers handle one at a time.
const Placeholder* placeholder_at(std::string_view syntax) {
  for (const Placeholder& p : kPlaceholders) {
    if (syntax.starts_with(p.text)) return &p;
  }
  return nullptr;
}

struct Field {
  u32 value = 0;
  int width = 0;
};

// Pattern character 0 stands for bit 15. With pattern 0110nnnnmmmm0011 and op 0x6123, 'n' gives 1
// and 'm' gives 2, each of width 4. A letter the pattern lacks gives width 0.
Field get_field(const Sh4OpcodeRow& row, char letter, u16 op) {
  Field f;
  for (int i = 0; i < 16; ++i) {
    if (row.pattern[i] != letter) continue;
    f.value = (f.value << 1) | ((op >> (15 - i)) & 1u);
    ++f.width;
  }
  return f;
}

int field_width(const Sh4OpcodeRow& row, char letter) { return get_field(row, letter, 0).width; }

// Fills from the lowest bit up, the reverse of get_field. It only sets bits, so the field must be
// clear in *op beforehand; value bits beyond the field's width are dropped.
void put_field(const Sh4OpcodeRow& row, char letter, u32 value, u16* op) {
  for (int i = 15; i >= 0; --i) {
    if (row.pattern[i] != letter) continue;
    if (value & 1) *op = u16(*op | (1u << (15 - i)));
    value >>= 1;
  }
}

std::string_view mnemonic_of(std::string_view syntax) { return syntax.substr(0, syntax.find(' ')); }
std::string_view operands_of(std::string_view syntax) {
  size_t space = syntax.find(' ');
  return space == std::string_view::npos ? std::string_view() : syntax.substr(space + 1);
}

// Bytes per unit of a displacement: the access size (mova addresses longs).
u32 scale_of(std::string_view mnemonic) {
  if (mnemonic.ends_with(".w")) return 2;
  if (mnemonic.ends_with(".l") || mnemonic == "mova") return 4;
  return 1;
}

// A register-like operand's number: a 3-bit DR field counts pairs, a 2-bit FV field fours.
u32 register_number(Kind kind, Field f) { return kind == Kind::Bank ? f.value : f.value << (4 - f.width); }
const char* register_prefix(Kind kind) {
  switch (kind) {
    case Kind::Fr: return "fr";
    case Kind::Dr: return "dr";
    case Kind::Fv: return "fv";
    default: return "r";
  }
}

u32 pc_disp_target(u32 scale, u32 pc, u32 disp) {
  // Long accesses count from PC rounded down to 4. For pc 0x8C010002 and disp 3, scale 4 gives
  // 0x8C010010 and scale 2 gives 0x8C01000C.
  return scale == 4 ? (pc & ~3u) + 4 + disp * 4 : pc + 4 + disp * scale;
}
// The width must be 1 to 32, as a shift by 32 is undefined. An 8-bit 0xFE becomes -2.
i32 sign_extend(u32 value, int width) { return i32(value << (32 - width)) >> (32 - width); }

// ---- Reading operand text -------------------------------------------------------------------
bool read_number(std::string_view& text, i64* out) {
  bool negative = !text.empty() && text[0] == '-';
  std::string_view t = text.substr(negative ? 1 : 0);
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && t[1] == 'x') {
    base = 16;
    t.remove_prefix(2);
  }
  u64 v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
  if (ec != std::errc() || end == t.data() || v > 0xFFFFFFFFu) return false;
  *out = negative ? -i64(v) : i64(v);
  // Consumes the sign and the 0x prefix along with the digits, and leaves what follows for the
  // caller. On failure the text is not advanced.
  text.remove_prefix(size_t(end - text.data()));
  return true;
}

bool eat(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Matches the operand text against one row's operand template; fills the fields into *op.
bool match_operands(const Sh4OpcodeRow& row, std::string_view tmpl, std::string_view text, u32 pc, u16* op) {
  u32 scale = scale_of(mnemonic_of(row.syntax));
  while (!tmpl.empty()) {
    const Placeholder* p = placeholder_at(tmpl);
    if (!p) {
      // Literals compare exactly, against text that sh4_assemble has lower-cased and stripped of
      // spaces.
      if (text.empty() || text[0] != tmpl[0]) return false;
      tmpl.remove_prefix(1);
      text.remove_prefix(1);
      continue;
    }
    tmpl.remove_prefix(std::strlen(p->text));
    int width = field_width(row, p->letter);
    i64 v = 0;
    u32 field = 0;
    switch (p->kind) {
      case Kind::Reg:
      case Kind::Bank:
      case Kind::Fr:
      case Kind::Dr:
      case Kind::Fv: {
        // The digit test keeps out a minus sign, which read_number would accept.
        if (!eat(text, register_prefix(p->kind)) || text.empty() || !std::isdigit(u8(text[0])) ||
            !read_number(text, &v) || v > 15)
          return false;
        if (p->kind == Kind::Bank && (!eat(text, "_bank") || v > 7)) return false;
        u32 shift = p->kind == Kind::Bank ? 0 : u32(4 - width);
        // Refuses numbers the field cannot hold: a 3-bit DR field has shift 1, so dr6 becomes 3
        // and dr5 fails.
        if (u32(v) & ((1u << shift) - 1)) return false;
        field = u32(v) >> shift;
        break;
      }
      case Kind::SImm:
      case Kind::Imm:
        if (!eat(text, "#") || !read_number(text, &v)) return false;
        if (p->kind == Kind::SImm ? (v < -128 || v > 127) : (v < 0 || v > 255)) return false;
        field = u32(v) & 0xFF;
        break;
      case Kind::Disp:
        // The text gives bytes and the field holds units: with scale 4 and a 4-bit field, 8 is
        // stored as 2 and 60 is the largest value.
        if (!read_number(text, &v) || v < 0 || v % scale != 0 || v / scale >= (i64(1) << width)) return false;
        field = u32(v / scale);
        break;
      case Kind::PcDisp: {
        if (!read_number(text, &v)) return false;
        // Measured from the address that displacement 0 reaches; the field is unsigned, so only
        // targets at or after it fit.
        i64 d = i64(u32(v)) - i64(pc_disp_target(scale, pc, 0));
        if (d < 0 || d % scale != 0 || d / scale >= (i64(1) << width)) return false;
        field = u32(d / scale);
        break;
      }
      case Kind::Label: {
        if (!read_number(text, &v)) return false;
        // The 32-bit difference is read as signed, so backward branches come out negative. An
        // 8-bit field reaches from -256 to +254 bytes around pc + 4.
        i64 d = i64(i32(u32(v) - (pc + 4)));
        if (d % 2 != 0 || d / 2 < -(i64(1) << (width - 1)) || d / 2 >= (i64(1) << (width - 1))) return false;
        field = u32(d / 2) & ((1u << width) - 1);
        break;
      }
    }
    put_field(row, p->letter, field, op);
  }
  // Leftover text means the operands belong to another row.
  return text.empty();
}

}  // namespace

std::span<const Sh4OpcodeRow> sh4_opcode_rows() { return kRows; }

const Sh4OpcodeRow* sh4_find_row(u16 op) {
  u16 i = row_index()[op];
  return i ? &kRows[i - 1] : nullptr;
}

// On false, *target is left untouched. A field of 0xFE in 8 bits is -2, so the target is pc + 4 -
// 4, a branch to itself.
bool sh4_static_target(u16 op, u32 pc, u32* target) {
  const Sh4OpcodeRow* row = sh4_find_row(op);
  if (!row || std::string_view(row->syntax).find("label") == std::string_view::npos) return false;
  Field f = get_field(*row, 'd', op);
  *target = pc + 4 + u32(sign_extend(f.value, f.width) * 2);
  return true;
}

std::string sh4_disassemble(u16 op, u32 pc) {
  char text[48];
  const Sh4OpcodeRow* row = sh4_find_row(op);
  if (!row) {
    std::snprintf(text, sizeof text, ".word 0x%04x", op);
    return text;
  }
  std::string_view syntax = row->syntax;
  std::string out(mnemonic_of(syntax));
  std::string_view tmpl = operands_of(syntax);
  if (!tmpl.empty()) out += ' ';
  u32 scale = scale_of(mnemonic_of(syntax));
  while (!tmpl.empty()) {
    const Placeholder* p = placeholder_at(tmpl);
    if (!p) {
      out += tmpl[0];
      tmpl.remove_prefix(1);
      continue;
    }
    tmpl.remove_prefix(std::strlen(p->text));
    Field f = get_field(*row, p->letter, op);
    switch (p->kind) {
      case Kind::Reg:
      case Kind::Fr:
      case Kind::Dr:
      case Kind::Fv:
        std::snprintf(text, sizeof text, "%s%u", register_prefix(p->kind), register_number(p->kind, f));
        break;
      case Kind::Bank: std::snprintf(text, sizeof text, "r%u_bank", f.value); break;
      case Kind::SImm: std::snprintf(text, sizeof text, "#%d", sign_extend(f.value, f.width)); break;
      case Kind::Imm: std::snprintf(text, sizeof text, "#%u", f.value); break;
      // Shown in bytes, the form match_operands reads back.
      case Kind::Disp: std::snprintf(text, sizeof text, "%u", f.value * scale); break;
      case Kind::PcDisp: std::snprintf(text, sizeof text, "0x%08x", pc_disp_target(scale, pc, f.value)); break;
      case Kind::Label: {
        u32 target = 0;
        sh4_static_target(op, pc, &target);
        std::snprintf(text, sizeof text, "0x%08x", target);
        break;
      }
    }
    // Each kind must have written text by here, or the previous operand would be repeated.
    out += text;
  }
  return out;
}

// Tries the rows that share the mnemonic until one accepts the operands; *op changes only on
// success. PC-relative operands are absolute addresses, so pc must be where the instruction will
// sit.
bool sh4_assemble(std::string_view text, u32 pc, u16* op) {
  // Lower case, and no spaces but the one after the mnemonic.
  std::string clean;
  bool in_operands = false, pending_space = false;
  for (char ch : text) {
    if (std::isspace(u8(ch))) {
      pending_space = !clean.empty();
      continue;
    }
    // A space is written only once another character follows, so trailing ones vanish: "  MOV.L
    // @R1, R2 " becomes "mov.l @r1,r2".
    if (pending_space && !in_operands) {
      clean += ' ';
      in_operands = true;
    }
    pending_space = false;
    clean += char(std::tolower(u8(ch)));
  }
  // Both views point into clean, which must stay unchanged from here on.
  std::string_view mnemonic = mnemonic_of(clean), operands = operands_of(clean);
  for (const Sh4OpcodeRow& row : kRows) {
    if (mnemonic_of(row.syntax) != mnemonic) continue;
    // A fresh copy for each row, because a failed match may already have filled some fields.
    u16 value = row.value;
    if (match_operands(row, operands_of(row.syntax), operands, pc, &value)) {
      *op = value;
      return true;
    }
  }
  return false;
}

}  // namespace emu
