// Writes the firmware images of this host's simulated QVB boards as a C++ source file: the modules
// the board library loads, links and starts exactly as it would real firmware, the boot stub and
// the ROM table. Each routine's entry holds the mark and the number the simulated processor reads;
// the modules use every kind of link the loader knows (internal and external relocations, slot
// patches, bindings, sections of both placements) so a start of the board exercises the loader.
//
//   make_firmware OUT.cpp
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "video/qvb/qvb_module.h"

using namespace video::qvb;

namespace {

// A module with one code section of routines (each 16 bytes: mark, number, one data word, 0) and
// one data section.
struct Builder {
  ModuleSpec m;
  Builder(const char* name, u32 data_bytes) {
    m.name = name;
    m.sections.push_back(ModuleSection{kSectionInRegion, 1, {}});
    m.sections.push_back(ModuleSection{kSectionInRegion, 1, std::vector<u8>(data_bytes, 0)});
    m.register_use.push_back({0, 4});
    m.named_registers.push_back({std::string(name) + ".r0", 0, 0});
  }
  // A routine; returns its offset in the code section.
  u32 routine(Routine r, const char* export_name = nullptr) {
    u32 at = static_cast<u32>(m.sections[0].bytes.size());
    std::vector<u8> code = routine_code(r, {0, 0});
    m.sections[0].bytes.insert(m.sections[0].bytes.end(), code.begin(), code.end());
    if (export_name) m.exports.push_back({export_name, 0, at, kSymbolCode});
    return at;
  }
  // The routine's data word points at `data_offset` of the data section.
  void data_link(u32 routine_at, u32 data_offset) { m.internal.push_back({0, routine_at + 8, 1, data_offset, {}, {}, kRelocAbsolute}); }
  void data(const char* export_name, u32 offset) { m.exports.push_back({export_name, 1, offset, kSymbolData}); }
};

std::vector<u8> t0boot() {
  Builder b("BG0", 64);
  u32 init = b.routine(R_BG0_INIT, "BG0.BG0Init");
  b.data_link(init, 0);
  b.routine(R_DELETE_COMIF, "BG0.DeleteComIF");
  u32 ccb = b.routine(R_SETUP_CCB_REGS, "BG0.SetupCCBRegs");
  b.data_link(ccb, 28);
  b.routine(R_STATUS, "BG0.Status");
  b.data("BG0Data.CIFCtl", 0);
  b.data("BG0Data.dwROMAddr", 16);
  b.data("BG0Data.dwDummyWrite", 24);
  b.data("AsyncData.dwWriteOff", 28);
  b.m.bindings.push_back({1, 32, kBindBoardBase});
  b.m.bindings.push_back({1, 36, kBindBoardEnd});
  b.m.bindings.push_back({1, 40, kBindUnit});
  b.m.patches.push_back({1, 44, 0xFFFF00FF, 8});
  return write_module(b.m);
}

std::vector<u8> unit_boot(const char* name, Routine init, const char* init_name, const char* control_name) {
  Builder b(name, 16);
  u32 at = b.routine(init, init_name);
  b.data_link(at, 0);
  b.data(control_name, 0);
  return write_module(b.m);
}

std::vector<u8> t0invalid() {
  Builder b("InvalidateCache", 16);
  u32 at = b.routine(R_INVALIDATE_CACHE, "InvalidateCache.InvalidateCacheStart");
  // Where the main loop keeps its control words: found in another module by name.
  b.m.external.push_back({1, 0, 0, 0, "BG0", "BG0Data.CIFCtl", kRelocAbsolute, 0});
  b.m.internal.push_back({0, at + 12, 1, 4, {}, {}, kRelocPcRelative});
  return write_module(b.m);
}

std::vector<u8> dacout() {
  Builder b("Dac", 64);
  u32 at = b.routine(R_DAC_START, "Dac.DACStart");
  b.data_link(at, 0);
  b.data("DACData.sDisplayCtl", 0);
  b.m.external.push_back({1, 60, 0, 0, "DAC", "DACData.CIFCtl", kRelocAbsolute, 0});
  return write_module(b.m);
}

// A drawing module: `count` entries, those named in `routines` doing their work, the rest nothing.
std::vector<u8> drawing(const char* name, u32 count, std::vector<std::pair<u32, Routine>> routines) {
  Builder b(name, 16);
  // A second code block of its own placement, as the large modules have.
  b.m.sections.push_back(ModuleSection{kSectionOwnBlock, 1, routine_code(R_NOP, {0, 0})});
  for (u32 e = 0; e < count; ++e) {
    Routine r = R_NOP;
    for (auto [n, routine] : routines) {
      if (n == e) r = routine;
    }
    u32 at = b.routine(r);
    b.m.entries.push_back({0, at});
  }
  b.m.internal.push_back({2, 8, 0, 0, {}, {}, kRelocPcRelative});
  return write_module(b.m);
}

std::vector<u8> boot_stub() {
  std::vector<u8> out;
  put_word(out, 0x53425651);  // "QVBS"; words 1-6 are patched in at boot
  out.resize(300, 0);
  return out;
}

std::vector<u8> rom_table() {
  std::vector<u8> out;
  for (u32 i = 0; i < 616 / 4; ++i) put_word(out, i * 0x9E3779B9u);
  return out;
}

void emit(std::ofstream& out, const char* name, const std::vector<u8>& bytes) {
  out << "const u8 " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n   ";
    out << ' ' << unsigned(bytes[i]) << ',';
  }
  out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_firmware OUT.cpp\n");
    return 2;
  }
  std::ofstream out(argv[1]);
  out << "// Written by make_firmware: the firmware images of the simulated QVB boards.\n"
         "#include \"video/qvb/qvb_board.h\"\n\nnamespace video::qvb {\nnamespace {\n";
  emit(out, "kT3Boot", unit_boot("DAC", R_DAC_INIT, "DACCode.DACInit", "DACData.CIFCtl"));
  emit(out, "kT1Boot", unit_boot("VIN", R_VIN_INIT, "VINCode.VINInit", "VINData.CIFCtl"));
  emit(out, "kT0Boot", t0boot());
  emit(out, "kT0Invalid", t0invalid());
  emit(out, "kBootStub", boot_stub());
  emit(out, "kRomTable", rom_table());
  emit(out, "kDisp32", drawing("Disp32", 50, {{11, R_FILL}, {27, R_GLYPHS}, {43, R_LINE}, {49, R_BATCH}}));
  emit(out, "kQvb12dpc",
       drawing("qvb12dpc", 10, {{1, R_COPY}, {4, R_SCALE}, {5, R_CONVERT}, {6, R_SCALE_YUV}, {8, R_BLEND}, {9, R_FLIP}}));
  emit(out, "kQvb3dpc", drawing("qvb3dpc", 8, {}));
  emit(out, "kDacOut", dacout());
  out << "}  // namespace\n\nconst FirmwareImages& firmware() {\n"
         "  static const FirmwareImages images{kT3Boot, kT1Boot, kT0Boot, kT0Invalid, kBootStub, kRomTable,\n"
         "                                     kDisp32, kQvb12dpc, kQvb3dpc, kDacOut};\n"
         "  return images;\n}\n\n}  // namespace video::qvb\n";
  return out.good() ? 0 : 1;
}
