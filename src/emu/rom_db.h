// ROM databases: files "gamedbNN.bin" holding the chip images of many games, each with its texts and
// a thumbnail, found in a few folders and listed by the ROM selection screen; a chosen record's chips
// (deciphered with RC4 when the record says so) go to load_rom_from_memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "base/types.h"
#include "emu/rom_loader.h"

namespace emu {

constexpr u32 kRomDbTextSize = 1024;
constexpr u32 kRomDbThumbWidth = 256;
constexpr u32 kRomDbThumbHeight = 128;
constexpr u32 kRomDbThumbSize = kRomDbThumbWidth * kRomDbThumbHeight * 4;
constexpr u32 kRomDbMaxTableCount = 600;  // a trailer count above this means the file has no table
constexpr int kRomDbMaxFiles = 100;       // gamedb00.bin .. gamedb99.bin in each folder
// The most records the list keeps from all files and folders together: each costs a header with its
// thumbnail (136,468 bytes), so 1000 are 136 MB.
constexpr u32 kRomDbMaxListed = 1000;
constexpr u32 kRc4KeySize = 16;

// One record as stored: the header, then |chip_count| chip images of 4 MiB. Little-endian.
struct RomDbRecordHeader {
  u32 number;       // shown with the base value
  u32 unused_4;
  u32 base_value;   // base index = value / 1000000; control version = value % 10000
  char list_text[kRomDbTextSize];
  char title[kRomDbTextSize];
  char jurisdiction[kRomDbTextSize];
  char engineer[kRomDbTextSize];
  char approved[kRomDbTextSize];
  i32 chip_count;   // negative: the chips are enciphered
  u8 unused_5136[260];
  u8 thumbnail[kRomDbThumbSize];  // 256 x 128, blue, green, red, alpha, rows from the top
};
static_assert(sizeof(RomDbRecordHeader) == 136468);
static_assert(offsetof(RomDbRecordHeader, base_value) == 8);
static_assert(offsetof(RomDbRecordHeader, list_text) == 12);
static_assert(offsetof(RomDbRecordHeader, approved) == 4108);
static_assert(offsetof(RomDbRecordHeader, chip_count) == 5132);
static_assert(offsetof(RomDbRecordHeader, thumbnail) == 5396);

constexpr u32 kRomDbHeaderSize = sizeof(RomDbRecordHeader);
// The stride of a file without table: a record with four chips.
constexpr u64 kRomDbFixedRecordSize = kRomDbHeaderSize + 4ull * kChipSize;
static_assert(kRomDbFixedRecordSize == 16913684);

struct RomDbRecord {
  RomDbRecordHeader header;
  i32 texture = -1;  // the thumbnail's texture once the selection screen made it
};

// One database file as read.
struct RomDbFile {
  std::string path;
  std::vector<u64> offsets;
  std::vector<RomDbRecord> records;
  std::string note;  // what the reader left out of the file, if anything (for the scan's messages)
};

// The folders searched after the current one, and the key of enciphered records.
struct RomDbSettings {
  std::array<u8, kRc4KeySize> key;
  // A folder, or "FOLDER/*" for every folder inside FOLDER (mounted volumes), in name order.
  std::vector<std::string> folders;
};

constexpr const char* kRomDbDefaultKey = "5e1a90c37bd24f68a0e3c91b76d84f25";
// Default key; folders: $XDG_DATA_HOME/zv5host/roms (or ~/.local/share/zv5host/roms), then the
// volumes mounted under /media/$USER and /run/media/$USER.
RomDbSettings rom_db_default_settings();
// 32 hexadecimal digits into a key; false for anything else.
bool parse_rc4_key(const std::string& hex, std::array<u8, kRc4KeySize>* key);

// RC4: the permutation and the two indices, kept between calls so one keystream runs over several
// buffers.
struct Rc4State {
  u8 s[256];
  u8 i;
  u8 j;
};
static_assert(sizeof(Rc4State) == 258);
void rc4_init(const u8* key, u32 length, Rc4State* state);
void rc4_crypt(u8* buffer, size_t length, Rc4State* state);

// Removes every double quote and every character below 0x20, in place.
void clean_db_text(char* text);

// Reads the trailer and the record headers of an open database file, at most `room` of them (the
// note says when records were left out). A file whose table, offsets or chip counts do not fit it,
// or whose table lists records that overlap (the same offset twice), is refused as a whole, with the
// reason in `error`.
bool read_rom_database(std::FILE* file, const std::string& path, RomDbFile* out, std::string* error,
                       u32 room = kRomDbMaxTableCount);

// The list of databases: files read last come first; records are numbered across the list from 0.
// find_rom_databases clears the list and scans the current folder, then the settings' folders (each
// real folder once), until the list holds kRomDbMaxListed records. Files that cannot be read are
// skipped; rom_db_messages says why, and what the bound left out.
void find_rom_databases(const RomDbSettings& settings);
void scan_rom_databases(const std::string& directory);
void free_database_list();
int rom_db_count();
const std::vector<RomDbFile>& rom_db_files();
// The record at a list index, or null.
RomDbRecord* rom_db_record(int index);
const std::vector<std::string>& rom_db_messages();

// Loads record `index` of the list: its chips read again from its file, deciphered with `key` when
// its chip count is negative, then load_rom_from_memory. False with the reason when it cannot.
bool load_database_record(int index, const std::array<u8, kRc4KeySize>& key, std::string* error);

// Reads the chips of one record of an open file (deciphered when enciphered): what
// load_database_record hands to load_rom_from_memory.
bool read_record_chips(std::FILE* file, u64 offset, i32 chip_count, const std::array<u8, kRc4KeySize>& key,
                       std::vector<u8>* chips, std::string* error);

}  // namespace emu
