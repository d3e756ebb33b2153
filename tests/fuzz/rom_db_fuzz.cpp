// ROM database files: the trailer, the offset table and the record headers of any file; the chips
// of every record the reader accepts are read (and deciphered) as a load would.
#include <stdio.h>

#include <cstring>
#include <string>
#include <vector>

#include "emu/rom_db.h"

namespace {

void check_text(const char* text, bool cleaned) {
  size_t length = strnlen(text, emu::kRomDbTextSize);
  if (length >= emu::kRomDbTextSize) __builtin_trap();  // not terminated inside its field
  for (size_t i = 0; cleaned && i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c < 0x20) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // fmemopen needs a buffer
  std::vector<uint8_t> copy(data, data + size);
  FILE* file = fmemopen(copy.data(), copy.size(), "rb");
  if (!file) return 0;
  emu::RomDbFile db;
  std::string error;
  if (emu::read_rom_database(file, "fuzz.bin", &db, &error)) {
    if (db.records.size() != db.offsets.size()) __builtin_trap();
    std::array<u8, emu::kRc4KeySize> key{};
    emu::parse_rc4_key(emu::kRomDbDefaultKey, &key);
    for (size_t k = 0; k < db.records.size(); ++k) {
      const emu::RomDbRecordHeader& h = db.records[k].header;
      check_text(h.list_text, true);
      check_text(h.title, true);
      check_text(h.approved, true);
      check_text(h.jurisdiction, false);
      check_text(h.engineer, false);
      std::vector<u8> chips;
      std::string chip_error;
      if (emu::read_record_chips(file, db.offsets[k], h.chip_count, key, &chips, &chip_error) &&
          chips.size() != static_cast<size_t>(std::abs(static_cast<long long>(h.chip_count))) * emu::kChipSize) {
        __builtin_trap();
      }
    }
  } else if (error.find("fuzz.bin") == std::string::npos) {
    __builtin_trap();  // a refusal names the file
  }
  fclose(file);
  return 0;
}
