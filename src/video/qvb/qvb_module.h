// The image format of the board's firmware modules, and a writer for it. The board library reads
// images with the loader (qvb_board.cpp); the writer serves the build step that makes this host's
// firmware images and the tests that make images with particular faults.
//
// An image is a run of little-endian 32-bit words:
//   header        version, 0, flag, 0
//   strings       byte count, then NUL-terminated names (a name is its offset in this block)
//   register use  count, then {class 0-3, registers} rows
//   named regs    count, then 16-byte rows {name, class, index, 0}
//   sections      count, 0, then 20-byte rows {index, type, memory class, 0, size}, then each
//                 section's bytes padded to a word
//   internal rel. count, then 28-byte rows {section, offset, target section, target offset, kind, 0, 0}
//   external rel. count, then 28-byte rows {section, offset, module name, symbol name, kind, addend, 0}
//   exports       count, then 16-byte rows {name, section, offset, kind}
//   slot patches  count, then 16-byte rows {section, offset, mask, shift}
//   bindings      count, then 36-byte rows {section, offset, kind, 0 x 6}
//   entries       count, then 8-byte rows {section, offset}
//   name          the module's name
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"

namespace video::qvb {

constexpr u32 kLoaderVersion = 1;
constexpr u32 kSectionInRegion = 1;  // placed in the module's region of its memory class
constexpr u32 kSectionOwnBlock = 2;  // placed in a block of its own
constexpr u32 kClassUnsupported = 0x10000;
constexpr u32 kRelocAbsolute = 0;     // the target's board address
constexpr u32 kRelocPcRelative = 1;   // the target's distance from the word after the patched one
constexpr u32 kSymbolCode = 0x10000000;
constexpr u32 kSymbolData = 0x20000000;
constexpr u32 kBindBoardBase = 1;     // the board address of the start of board memory
constexpr u32 kBindBoardEnd = 2;      // the board address just past board memory
constexpr u32 kBindUnit = 3;          // the unit the module is loaded for

// The word at a firmware routine's entry that this host's simulated processor reads to know what
// the routine does (the real board runs code there). The routine's number follows it.
constexpr u32 kRoutineMark = 0x52425651;  // "QVBR"

// Routines of this host's firmware images.
enum Routine : u32 {
  R_NOP = 0,
  R_BG0_INIT,
  R_VIN_INIT,
  R_TV_INIT,
  R_DAC_INIT,
  R_DELETE_COMIF,
  R_SETUP_CCB_REGS,
  R_STATUS,
  R_INVALIDATE_CACHE,
  R_DAC_START,
  R_COPY,
  R_BLEND,
  R_CONVERT,
  R_SCALE,
  R_SCALE_YUV,
  R_FLIP,
  R_FILL,
  R_LINE,
  R_GLYPHS,
  R_BATCH,
};

struct ModuleSection {
  u32 type = kSectionInRegion;
  u32 memory_class = 1;  // 1 heap 0, 2 heap 1, 3 heap 2
  std::vector<u8> bytes;
};
struct ModuleReloc {
  u32 section = 0, offset = 0;
  u32 target_section = 0, target_offset = 0;  // internal
  std::string module, symbol;                 // external
  u32 kind = kRelocAbsolute;
  u32 addend = 0;
};
struct ModuleExport {
  std::string name;
  u32 section = 0, offset = 0, kind = kSymbolCode;
};
struct ModulePatch {
  u32 section = 0, offset = 0, mask = 0, shift = 0;
};
struct ModuleBinding {
  u32 section = 0, offset = 0, kind = 0;
};
struct ModuleRegisterUse {
  u32 reg_class = 0, count = 0;
};
struct ModuleNamedRegister {
  std::string name;
  u32 reg_class = 0, index = 0;
};

// A module as the writer takes it.
struct ModuleSpec {
  std::string name;
  u32 version = kLoaderVersion;
  u32 flag = 0;
  std::vector<ModuleRegisterUse> register_use;
  std::vector<ModuleNamedRegister> named_registers;
  std::vector<ModuleSection> sections;
  std::vector<ModuleReloc> internal;
  std::vector<ModuleReloc> external;
  std::vector<ModuleExport> exports;
  std::vector<ModulePatch> patches;
  std::vector<ModuleBinding> bindings;
  std::vector<std::pair<u32, u32>> entries;  // {section, offset}
};

inline void put_word(std::vector<u8>& out, u32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
}
inline void set_word(std::vector<u8>& out, size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<u8>(v >> (8 * i));
}
inline void write_word(u8* at, u32 v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<u8>(v >> (8 * i));
}
inline u32 get_word(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// The bytes of a routine's entry: the mark, the routine number, then `data` words.
inline std::vector<u8> routine_code(Routine r, std::initializer_list<u32> data = {}) {
  std::vector<u8> out;
  put_word(out, kRoutineMark);
  put_word(out, r);
  for (u32 w : data) put_word(out, w);
  return out;
}

// The image of a module.
inline std::vector<u8> write_module(const ModuleSpec& m) {
  std::vector<u8> strings;
  auto name_of = [&](std::string_view s) {
    u32 at = static_cast<u32>(strings.size());
    strings.insert(strings.end(), s.begin(), s.end());
    strings.push_back(0);
    return at;
  };
  // Names first, so every table below can refer to them.
  std::vector<u32> named(m.named_registers.size()), ext_module(m.external.size()), ext_symbol(m.external.size()),
      exported(m.exports.size());
  for (size_t i = 0; i < m.named_registers.size(); ++i) named[i] = name_of(m.named_registers[i].name);
  for (size_t i = 0; i < m.external.size(); ++i) {
    ext_module[i] = name_of(m.external[i].module);
    ext_symbol[i] = name_of(m.external[i].symbol);
  }
  for (size_t i = 0; i < m.exports.size(); ++i) exported[i] = name_of(m.exports[i].name);
  u32 module_name = name_of(m.name);
  while (strings.size() % 4) strings.push_back(0);

  std::vector<u8> out;
  for (u32 w : {m.version, 0u, m.flag, 0u}) put_word(out, w);
  put_word(out, static_cast<u32>(strings.size()));
  out.insert(out.end(), strings.begin(), strings.end());
  put_word(out, static_cast<u32>(m.register_use.size()));
  for (const auto& r : m.register_use) {
    put_word(out, r.reg_class);
    put_word(out, r.count);
  }
  put_word(out, static_cast<u32>(m.named_registers.size()));
  for (size_t i = 0; i < m.named_registers.size(); ++i) {
    for (u32 w : {named[i], m.named_registers[i].reg_class, m.named_registers[i].index, 0u}) put_word(out, w);
  }
  put_word(out, static_cast<u32>(m.sections.size()));
  put_word(out, 0);
  for (size_t i = 0; i < m.sections.size(); ++i) {
    const ModuleSection& s = m.sections[i];
    u32 size = static_cast<u32>((s.bytes.size() + 3) & ~size_t(3));
    for (u32 w : {u32(i), s.type, s.memory_class, 0u, size}) put_word(out, w);
  }
  for (const ModuleSection& s : m.sections) {
    out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    while (out.size() % 4) out.push_back(0);
  }
  put_word(out, static_cast<u32>(m.internal.size()));
  for (const auto& r : m.internal) {
    for (u32 w : {r.section, r.offset, r.target_section, r.target_offset, r.kind, 0u, 0u}) put_word(out, w);
  }
  put_word(out, static_cast<u32>(m.external.size()));
  for (size_t i = 0; i < m.external.size(); ++i) {
    const ModuleReloc& r = m.external[i];
    for (u32 w : {r.section, r.offset, ext_module[i], ext_symbol[i], r.kind, r.addend, 0u}) put_word(out, w);
  }
  put_word(out, static_cast<u32>(m.exports.size()));
  for (size_t i = 0; i < m.exports.size(); ++i) {
    for (u32 w : {exported[i], m.exports[i].section, m.exports[i].offset, m.exports[i].kind}) put_word(out, w);
  }
  put_word(out, static_cast<u32>(m.patches.size()));
  for (const auto& p : m.patches) {
    for (u32 w : {p.section, p.offset, p.mask, p.shift}) put_word(out, w);
  }
  put_word(out, static_cast<u32>(m.bindings.size()));
  for (const auto& b : m.bindings) {
    for (u32 w : {b.section, b.offset, b.kind, 0u, 0u, 0u, 0u, 0u, 0u}) put_word(out, w);
  }
  put_word(out, static_cast<u32>(m.entries.size()));
  for (const auto& [section, offset] : m.entries) {
    put_word(out, section);
    put_word(out, offset);
  }
  put_word(out, module_name);
  return out;
}

}  // namespace video::qvb
