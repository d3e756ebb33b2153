/*
 * Finds ROM database files in a set of folders, keeps their record headers in one process-wide
 * list, and loads a chosen record's chip images into the emulator. A search empties the list,
 * scans each folder once and checks every table and header against the file's length before the
 * records are listed. Chip data stays on disk until a record is loaded; then the file is opened
 * again, the chips are read at the stored offset and, for a negative chip count, decrypted with
 * RC4. Record indexes run through the files in list order, so a new search can change what an
 * index means.
 */
#include "emu/rom_db.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <set>

#include "base/input_file.h"
#include "base/log.h"

namespace emu {
namespace {

namespace fs = std::filesystem;

struct RomDbState {
  // Newest file first: the records of the file read last come first.
  std::vector<RomDbFile> files;
  // Sum of the record counts in `files`. Scanning works out the room left from it, so the two must
  // change together.
  int total = 0;
  std::vector<std::string> messages;
};

RomDbState& state() {
  static RomDbState s;
  return s;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens a database for reading when it is a regular file, without waiting on a named pipe under its
// name; nullptr with `why` set otherwise.
constexpr const char* kCannotOpen = "cannot be opened";
File open_regular(const std::string& path, std::string* why) {
  base::InputFileError error;
  File file(base::open_input_stream(path, &error));
  if (!file) *why = error.fault == base::InputFault::kNotRegular ? error.text : kCannotOpen;
  return file;
}

// Assembles the word byte by byte, so host byte order and alignment do not matter: 01 02 00 00
// gives 513. The top byte is widened to u32 first because shifting a value of 0x80 or more by 24
// would not fit an int.
u32 le32(const u8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (u32(p[3]) << 24); }

// A short read counts as failure, so callers never work on a partly filled buffer.
bool read_at(std::FILE* file, u64 offset, void* out, size_t length) {
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(out, 1, length, file) == length;
}

// Always returns false, which lets a caller set the message and leave in one statement.
bool fail(std::string* error, std::string text) {
  *error = std::move(text);
  return false;
}

// A stored text is cut at its field's end, whatever the file holds there.
void terminate(char (&text)[kRomDbTextSize]) { text[kRomDbTextSize - 1] = '\0'; }

// The sign of a chip count is a flag, not part of the size: -2 and 2 both mean two chips. Widening
// to 64 bits before abs keeps the lowest i32 value in range.
u64 chip_bytes(i32 chip_count) { return static_cast<u64>(std::abs(static_cast<i64>(chip_count))) * kChipSize; }

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string user_name() {
  std::string user = env_or_empty("USER");
  if (!user.empty()) return user;
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
  return "";
}

std::string home_folder() {
  std::string home = env_or_empty("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir;
  return "";
}

// The folders a settings entry stands for: itself, or every folder inside it for "FOLDER/*".
std::vector<std::string> expand_folder(const std::string& entry) {
  constexpr std::string_view kEach = "/*";
  if (entry.size() < kEach.size() || entry.compare(entry.size() - kEach.size(), kEach.size(), kEach) != 0) {
    return {entry};
  }
  std::vector<std::string> inside;
  std::error_code ec;
  // With the error code, a folder that is missing or cannot be opened gives an empty list instead
  // of an exception.
  for (const auto& e : fs::directory_iterator(entry.substr(0, entry.size() - kEach.size()), ec)) {
    if (e.is_directory(ec)) inside.push_back(e.path().string());
  }
  // Directory order is arbitrary. Sorting keeps the scan order, and with it the record indexes,
  // the same from run to run.
  std::sort(inside.begin(), inside.end());
  return inside;
}

}  // namespace

RomDbSettings rom_db_default_settings() {
  RomDbSettings settings;
  parse_rc4_key(kRomDbDefaultKey, &settings.key);
  std::string data = env_or_empty("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is treated like an unset one, as the base directory specification
  // asks, and the default under the home folder is tried.
  if (data.empty() || data[0] != '/') {
    std::string home = home_folder();
    if (!home.empty()) data = home + "/.local/share";
  }
  if (!data.empty()) settings.folders.push_back(data + "/zv5host/roms");
  std::string user = user_name();
  if (!user.empty()) {
    settings.folders.push_back("/media/" + user + "/*");
    settings.folders.push_back("/run/media/" + user + "/*");
  }
  return settings;
}

// Takes exactly two hex digits per key byte, in either case. The first digit ends up in the high
// half: "3f" goes through 0x03 to 0x3F. The result is built aside, so `key` is unchanged when a
// digit is bad.
bool parse_rc4_key(const std::string& hex, std::array<u8, kRc4KeySize>* key) {
  if (hex.size() != 2 * kRc4KeySize) return false;
  std::array<u8, kRc4KeySize> out{};
  for (size_t i = 0; i < hex.size(); ++i) {
    char c = hex[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    out[i / 2] = static_cast<u8>(out[i / 2] << 4 | digit);
  }
  *key = out;
  return true;
}

// RC4 key schedule: starts from the identity permutation and swaps entries under control of the
// key, which repeats when shorter than 256 bytes. `length` must not be 0, as it is the divisor.
// The u8 casts give the arithmetic modulo 256 that the cipher needs.
void rc4_init(const u8* key, u32 length, Rc4State* st) {
  for (int i = 0; i < 256; ++i) st->s[i] = static_cast<u8>(i);
  u8 j = 0;
  for (int i = 0; i < 256; ++i) {
    j = static_cast<u8>(j + st->s[i] + key[i % length]);
    std::swap(st->s[i], st->s[j]);
  }
  st->i = 0;
  st->j = 0;
}

// XORs the buffer with the keystream, so the same call encrypts and decrypts. The indexes are
// worked on in locals and written back at the end; without that, a following call would not
// continue the stream where this one stopped.
void rc4_crypt(u8* buffer, size_t length, Rc4State* st) {
  u8 i = st->i, j = st->j;
  u8* s = st->s;
  for (size_t n = 0; n < length; ++n) {
    i = static_cast<u8>(i + 1);
    u8 si = s[i];
    j = static_cast<u8>(j + si);
    u8 sj = s[j];
    s[i] = sj;
    s[j] = si;
    buffer[n] ^= s[static_cast<u8>(si + sj)];
  }
  st->i = i;
  st->j = j;
}

// Drops double quotes and control characters in place. The write position never passes the read
// position, so no second buffer is needed. The comparison is unsigned so that bytes from 0x80 up,
// as in non-ASCII text, are kept.
void clean_db_text(char* text) {
  char* out = text;
  for (const char* in = text; *in; ++in) {
    unsigned char c = static_cast<unsigned char>(*in);
    if (c != '"' && c >= 0x20) *out++ = *in;
  }
  *out = '\0';
}

// Works out where the records start, from the trailing table or else at fixed steps, then reads
// and checks each header. At most `room` records are kept, and a note says so when some are
// dropped. Everything is gathered in a local, so `out` is written only on success and one bad
// record rejects the whole file.
bool read_rom_database(std::FILE* file, const std::string& path, RomDbFile* out, std::string* error, u32 room) {
  // The length the file system gives: only a regular file has one to bound the records by. A
  // stream in memory has no descriptor and its end is its length.
  u64 size = 0;
  if (int fd = fileno(file); fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(error, path + ": cannot be read");
    if (!S_ISREG(st.st_mode)) return fail(error, path + ": not a regular file");
    size = static_cast<u64>(st.st_size);
  } else {
    if (fseeko(file, 0, SEEK_END) != 0) return fail(error, path + ": cannot be read");
    off_t end = ftello(file);
    if (end < 0) return fail(error, path + ": cannot be read");
    size = static_cast<u64>(end);
  }

  RomDbFile db;
  db.path = path;
  // Records and their chips must lie before the table (or before the end of a file without one).
  u64 data_end = size;
  u8 word[4];
  u32 count = 0;
  // The last word of a file with a table is its record count, with that many offsets in front of
  // it. For 3 records the trailer is 16 bytes: 12 of offsets, then the count. A last word outside
  // the accepted range means the file is read as having no table.
  if (size >= 4 && read_at(file, size - 4, word, 4)) count = le32(word);
  if (count >= 1 && count <= kRomDbMaxTableCount) {
    u64 table_bytes = 4ull * (count + 1);
    if (table_bytes > size) {
      return fail(error, path + ": its trailer lists " + std::to_string(count) + " records, more than the file holds");
    }
    data_end = size - table_bytes;
    std::vector<u8> table(4ull * count);
    if (!read_at(file, data_end, table.data(), table.size())) return fail(error, path + ": cannot read its table");
    for (u32 k = 0; k < count; ++k) db.offsets.push_back(le32(&table[4ull * k]));
    // Every record has a header of its own: a table that lists one place twice, or places closer
    // than a header, would make a small file cost hundreds of full headers.
    std::vector<u64> sorted = db.offsets;
    // Sorting a copy puts the nearest offsets side by side, so one pass over neighbours finds any
    // overlap, while `db.offsets` keeps the table's own order for the list.
    std::sort(sorted.begin(), sorted.end());
    for (size_t k = 1; k < sorted.size(); ++k) {
      if (sorted[k] - sorted[k - 1] >= kRomDbHeaderSize) continue;
      return fail(error, path + ": its table lists records that overlap, at offsets " + std::to_string(sorted[k - 1]) +
                             " and " + std::to_string(sorted[k]));
    }
    // Cut only after the overlap check, which therefore covers the whole table. With room for 10
    // and 25 listed, the first 10 in table order stay.
    if (count > room) {
      db.note = path + ": " + std::to_string(room) + " of its " + std::to_string(count) +
                " records are listed, the list holds at most " + std::to_string(kRomDbMaxListed);
      db.offsets.resize(room);
    }
  } else {
    // No more records than a table may list: the length of a file without one is only a claim (a
    // sparse file of any length costs no disk), and the list shows a few hundred at most.
    const u64 fits = size / kRomDbFixedRecordSize;
    const u64 records = std::min<u64>({fits, kRomDbMaxTableCount, room});
    if (records < fits) {
      db.note = path + ": no record table, and room for " + std::to_string(fits) + " records; the first " +
                std::to_string(records) + " are listed";
      if (records == room) db.note += ", the list holds at most " + std::to_string(kRomDbMaxListed);
    }
    for (u64 k = 0; k < records; ++k) db.offsets.push_back(k * kRomDbFixedRecordSize);
  }

  db.records.reserve(std::min<size_t>(db.offsets.size(), kRomDbMaxTableCount));
  for (size_t k = 0; k < db.offsets.size(); ++k) {
    u64 offset = db.offsets[k];
    std::string which = path + ": record " + std::to_string(k);
    // Testing `offset > data_end` first keeps the unsigned subtraction from wrapping. Once this
    // passes, the subtraction in the chip check below cannot wrap either.
    if (offset > data_end || data_end - offset < kRomDbHeaderSize) {
      return fail(error, which + " at offset " + std::to_string(offset) + " lies beyond the end of the data (" +
                             std::to_string(data_end) + " bytes)");
    }
    RomDbRecordHeader& h = db.records.emplace_back().header;
    if (!read_at(file, offset, &h, sizeof h)) return fail(error, which + ": cannot be read");
    if (chip_bytes(h.chip_count) > data_end - offset - kRomDbHeaderSize) {
      return fail(error, which + " claims " + std::to_string(h.chip_count) + " chips, more than the file holds");
    }
    terminate(h.list_text);
    terminate(h.title);
    terminate(h.jurisdiction);
    terminate(h.engineer);
    terminate(h.approved);
    clean_db_text(h.list_text);
    clean_db_text(h.title);
    clean_db_text(h.approved);
  }
  *out = std::move(db);
  return true;
}

void scan_rom_databases(const std::string& directory) {
  RomDbState& s = state();
  int left_out = 0;
  std::string first_left_out;
  for (int n = 0; n < kRomDbMaxFiles; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "gamedb%02d.bin", n);
    std::string path = (fs::path(directory) / name).string();
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present and is reported as skipped rather than passed over silently.
    if (!fs::exists(fs::symlink_status(path, ec))) continue;
    // Clamping the total keeps the unsigned subtraction from wrapping below zero.
    const u32 room = kRomDbMaxListed - std::min<u32>(u32(s.total), kRomDbMaxListed);
    if (room == 0) {
      // The loop goes on when the list is full, so that one message can name the first file left
      // out and count the rest.
      if (left_out++ == 0) first_left_out = path;
      continue;
    }
    RomDbFile db;
    std::string error;
    bool read = false;
    try {
      File file = open_regular(path, &error);
      if (file) read = read_rom_database(file.get(), path, &db, &error, std::min(room, kRomDbMaxTableCount));
      else error = path + ": " + error;
    } catch (const std::bad_alloc&) {
      // Every record keeps its header, thumbnail and all: 600 of them are 82 MB.
      error = path + ": too many records to keep in memory";
    }
    if (!read) {
      std::string message = "ROM database skipped: " + error;
      base::debug_printf("%s\n", message.c_str());
      s.messages.push_back(std::move(message));
      continue;
    }
    if (!db.note.empty()) {
      base::debug_printf("ROM database: %s\n", db.note.c_str());
      s.messages.push_back("ROM database: " + db.note);
    }
    s.total += static_cast<int>(db.records.size());
    // Only a file read in full gets here, so a failed one adds neither records nor to the total.
    // Inserting at the front puts later files first: after 00 and 01, the records of 01 start at
    // index 0.
    s.files.insert(s.files.begin(), std::move(db));
  }
  if (left_out > 0) {
    std::string message = "ROM databases left out, the list holds at most " + std::to_string(kRomDbMaxListed) +
                          " records: " + first_left_out;
    if (left_out > 1) message += " and " + std::to_string(left_out - 1) + " more in its folder";
    base::debug_printf("%s\n", message.c_str());
    s.messages.push_back(std::move(message));
  }
}

void find_rom_databases(const RomDbSettings& settings) {
  free_database_list();
  state().messages.clear();
  // A folder reached twice (the current folder is also a listed one) is read once.
  std::set<fs::path> seen;
  auto scan_once = [&](const std::string& folder) {
    std::error_code ec;
    // The canonical path resolves links and "..", so different spellings of one folder compare
    // equal. Folders that do not exist or cannot be resolved are left out without a message.
    fs::path real = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(real, ec)) return;
    if (!seen.insert(real).second) return;
    scan_rom_databases(folder);
  };
  // The current folder is scanned first, so its records end up behind those of folders scanned
  // later.
  scan_once(".");
  for (const std::string& entry : settings.folders) {
    for (const std::string& folder : expand_folder(entry)) scan_once(folder);
  }
}

// Also ends the life of pointers from rom_db_record, which point into this list. Messages are
// kept; a new search clears them itself.
void free_database_list() {
  RomDbState& s = state();
  s.files.clear();
  s.files.shrink_to_fit();
  s.total = 0;
}

int rom_db_count() { return state().total; }
const std::vector<RomDbFile>& rom_db_files() { return state().files; }
const std::vector<std::string>& rom_db_messages() { return state().messages; }

// Walks the files, taking off each one's record count until the index falls inside one. With files
// of 3 and 5 records, index 4 becomes record 1 of the second file. An index past the end gives
// null.
RomDbRecord* rom_db_record(int index) {
  if (index < 0) return nullptr;
  for (RomDbFile& db : state().files) {
    if (static_cast<size_t>(index) < db.records.size()) return &db.records[index];
    index -= static_cast<int>(db.records.size());
  }
  return nullptr;
}

bool read_record_chips(std::FILE* file, u64 offset, i32 chip_count, const std::array<u8, kRc4KeySize>& key,
                       std::vector<u8>* chips, std::string* error) {
  u64 length = chip_bytes(chip_count);
  if (length == 0) return fail(error, "the record holds no chip images");
  // Checked before the buffer is sized, so a header's claim cannot ask for more memory than the
  // ROM area holds.
  if (length > kMaxChips * u64(kChipSize)) {
    return fail(error, "the record's " + std::to_string(length / kChipSize) +
                           " chips do not fit the 56 MiB ROM area");
  }
  chips->resize(length);
  if (!read_at(file, offset + kRomDbHeaderSize, chips->data(), length)) {
    return fail(error, "the record's chip images cannot be read");
  }
  // A negative count marks encrypted chips; with a positive count the bytes are used as read.
  if (chip_count < 0) {
    // One keystream over all chips: the state runs on from chip to chip.
    Rc4State rc4;
    rc4_init(key.data(), kRc4KeySize, &rc4);
    for (u64 at = 0; at < length; at += kChipSize) rc4_crypt(chips->data() + at, kChipSize, &rc4);
  }
  return true;
}

// Finds the record by the same walk as rom_db_record, but also needs the file it came from. The
// chip count and offset are those kept from the scan; only the chips are read now, so a file
// shortened since then fails at the read.
bool load_database_record(int index, const std::array<u8, kRc4KeySize>& key, std::string* error) {
  if (index < 0) return fail(error, "no such record");
  for (const RomDbFile& db : state().files) {
    if (static_cast<size_t>(index) >= db.records.size()) {
      index -= static_cast<int>(db.records.size());
      continue;
    }
    const RomDbRecordHeader& h = db.records[index].header;
    std::string why;
    File file = open_regular(db.path, &why);
    // The general open failure is reworded because the file did open during the scan; the message
    // for a file that is not regular is passed on as it is.
    if (!file) return fail(error, db.path + ": " + (why == kCannotOpen ? "cannot be opened again" : why));
    std::vector<u8> chips;
    if (!read_record_chips(file.get(), db.offsets[index], h.chip_count, key, &chips, error)) {
      *error = db.path + ": record " + std::to_string(index) + ": " + *error;
      return false;
    }
    // The title is set only after the load succeeds, so a failed load does not rename the game. A
    // record with an empty title uses its list text.
    if (!load_rom_from_memory(chips.data(), static_cast<u32>(chips.size() / kChipSize), error)) return false;
    set_game_title(h.title[0] ? h.title : h.list_text);
    return true;
  }
  return fail(error, "no such record");
}

}  // namespace emu
