// ROM databases: RC4 against RFC 6229, the reader on files made by tools/make_romdb.py (with and
// without table, plain and enciphered, 1 to 600 records), the order of the list, and broken files.
#include "emu/rom_db.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "emu/memory_map.h"
#include "fixtures.h"
#include "child_cost.h"
#include "odd_files.h"

namespace {

using namespace emu;
namespace fs = std::filesystem;

constexpr const char* kOtherKey = "00112233445566778899aabbccddeeff";

std::vector<u8> hex_bytes(const char* hex) {
  std::vector<u8> out;
  for (const char* p = hex; p[0] && p[1];) {
    if (*p == ' ') { ++p; continue; }
    out.push_back(static_cast<u8>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

std::array<u8, kRc4KeySize> key_of(const char* hex) {
  std::array<u8, kRc4KeySize> key{};
  EXPECT_TRUE(parse_rc4_key(hex, &key)) << hex;
  return key;
}

TEST(Rc4, MatchesTheKeystreamsOfRfc6229) {
  // Keystream bytes from the RFC's section 2 (key, offset, 16 bytes).
  const struct {
    const char* key;
    size_t offset;
    const char* stream;
  } vectors[] = {
      {"0102030405", 0, "b2 39 63 05 f0 3d c0 27 cc c3 52 4a 0a 11 18 a8"},
      {"0102030405", 16, "69 82 94 4f 18 fc 82 d5 89 c4 03 a4 7a 0d 09 19"},
      {"0102030405", 240, "28 cb 11 32 c9 6c e2 86 42 1d ca ad b8 b6 9e ae"},
      {"0102030405", 256, "1c fc f6 2b 03 ed db 64 1d 77 df cf 7f 8d 8c 93"},
      {"0102030405", 4096, "ff 25 b5 89 95 99 67 07 e5 1f bd f0 8b 34 d8 75"},
      {"01020304050607", 0, "29 3f 02 d4 7f 37 c9 b6 33 f2 af 52 85 fe b4 6b"},
      {"0102030405060708", 0, "97 ab 8a 1b f0 af b9 61 32 f2 f6 72 58 da 15 a8"},
      {"0102030405060708090a0b0c0d0e0f10", 0, "9a c7 cc 9a 60 9d 1e f7 b2 93 28 99 cd e4 1b 97"},
      {"0102030405060708090a0b0c0d0e0f10", 16, "52 48 c4 95 90 14 12 6a 6e 8a 84 f1 1d 1a 9e 1c"},
      {"0102030405060708090a0b0c0d0e0f10", 240, "06 59 02 e4 b6 20 f6 cc 36 c8 58 9f 66 43 2f 2b"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(std::string(v.key) + " at " + std::to_string(v.offset));
    std::vector<u8> key = hex_bytes(v.key);
    Rc4State state;
    rc4_init(key.data(), static_cast<u32>(key.size()), &state);
    // Zeros enciphered are the keystream; crossing calls of odd lengths keeps one stream.
    std::vector<u8> data(v.offset + 16, 0);
    size_t at = 0;
    for (size_t step = 7; at < data.size(); step = step * 3 % 61 + 1) {
      size_t n = std::min(step, data.size() - at);
      rc4_crypt(data.data() + at, n, &state);
      at += n;
    }
    EXPECT_EQ(std::vector<u8>(data.begin() + v.offset, data.end()), hex_bytes(v.stream));
  }
}

TEST(RomDbSettingsTest, KeyIsThirtyTwoHexDigitsAndFoldersFollowTheUsersPlaces) {
  std::array<u8, kRc4KeySize> key{};
  EXPECT_TRUE(parse_rc4_key("5E1A90C37BD24F68A0E3C91B76D84F25", &key));
  EXPECT_EQ(key[0], 0x5E);
  EXPECT_EQ(key[15], 0x25);
  for (const char* bad : {"", "5e1a", "5e1a90c37bd24f68a0e3c91b76d84f2", "5e1a90c37bd24f68a0e3c91b76d84f25ff",
                          "5e1a90c37bd24f68a0e3c91b76d84f2g", " e1a90c37bd24f68a0e3c91b76d84f25"}) {
    EXPECT_FALSE(parse_rc4_key(bad, &key)) << '"' << bad << '"';
  }

  setenv("XDG_DATA_HOME", "/data/home", 1);
  setenv("USER", "player", 1);
  RomDbSettings s = rom_db_default_settings();
  EXPECT_EQ(s.key, key_of(kRomDbDefaultKey));
  EXPECT_EQ(s.folders, (std::vector<std::string>{"/data/home/zv5host/roms", "/media/player/*", "/run/media/player/*"}));
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/player", 1);
  EXPECT_EQ(rom_db_default_settings().folders.front(), "/home/player/.local/share/zv5host/roms");
}

TEST(CleanDbText, RemovesQuotesAndControlCharactersInPlace) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain text", "plain text"},
      {"\"quoted\"", "quoted"},
      {"tab\there\r\n", "tabhere"},
      {"\x01\x1f\x20!", " !"},
      {"\"\"\"", ""},
      {"caf\xe9 \x7f", "caf\xe9 \x7f"},  // bytes from 0x20 up stay, whatever the code page
  };
  for (const auto& c : cases) {
    char text[64];
    std::strcpy(text, c.in);
    clean_db_text(text);
    EXPECT_STREQ(text, c.out) << "from \"" << c.in << '"';
  }
}

// ---- database files ----------------------------------------------------------------------------

class RomDb : public ::testing::Test {
 protected:
  void SetUp() override {
    reserve_emulated_memory();
    old_cwd_ = fs::current_path();
    tmp_ = fs::temp_directory_path() / ("romdb_test_" + std::to_string(getpid()));
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    previous_sink_ = base::set_log_sink([](std::string_view) {});
  }
  void TearDown() override {
    base::set_log_sink(previous_sink_);
    fs::current_path(old_cwd_);
    fs::remove_all(tmp_);
    free_database_list();
    free_emulated_memory();
  }

  // Lists the databases of one folder (as the current folder, no other places).
  void list_folder(const fs::path& folder) {
    fs::current_path(folder);
    RomDbSettings settings = rom_db_default_settings();
    settings.folders.clear();
    find_rom_databases(settings);
  }

  // The ROM image and size that loading the ROM set `set` gives.
  std::vector<u8> image_of_set(const std::string& set) {
    std::memset(rom_image_pointer(), 0, ROM_IMAGE_RESERVE);
    {
    std::string load_error;
    EXPECT_TRUE(load_game_path(romdb_path("sets/" + set).string(), &load_error)) << load_error;
  }
    return std::vector<u8>(rom_image_pointer(), rom_image_pointer() + get_rom_size());
  }

  ::testing::AssertionResult record_loads(int index, const std::vector<u8>& expected,
                                          const char* key = kRomDbDefaultKey) {
    std::memset(rom_image_pointer(), 0xCC, ROM_IMAGE_RESERVE);
    std::string error;
    if (!load_database_record(index, key_of(key), &error)) return ::testing::AssertionFailure() << error;
    if (get_rom_size() != expected.size()) return ::testing::AssertionFailure() << "ROM size " << get_rom_size();
    if (std::memcmp(rom_image_pointer(), expected.data(), expected.size()) != 0) {
      size_t i = 0;
      while (rom_image_pointer()[i] == expected[i]) ++i;
      return ::testing::AssertionFailure() << "first difference at byte " << i;
    }
    return ::testing::AssertionSuccess();
  }

  static std::string list_texts() {
    std::string out;
    for (int i = 0; i < rom_db_count(); ++i) out += std::string(i ? " " : "") + rom_db_record(i)->header.list_text;
    return out;
  }

  static std::vector<u8> file_bytes(const fs::path& path, u64 offset, u64 length) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<u8> out(length);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(length));
    return out;
  }

  static void put(const fs::path& path, u64 offset, const void* data, size_t length) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
  }

  // A record header with no chips: only the fields a test looks at are written, the rest stays a hole.
  static void put_empty_record(const fs::path& path, u64 offset, u32 number) {
    put(path, offset, &number, 4);
    std::string text = "record " + std::to_string(number);
    put(path, offset + offsetof(RomDbRecordHeader, list_text), text.c_str(), text.size() + 1);
  }

  static void make_file(const fs::path& path, u64 size) {
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
  }

  // Lists a fresh folder holding gamedb01.bin as `make` writes it between two good databases, 00
  // and 02.
  void list_between_good_files(const std::function<void(const fs::path&)>& make) {
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    fs::copy_file(romdb_path("order/a/gamedb03.bin"), tmp_ / "gamedb00.bin");
    make(tmp_ / "gamedb01.bin");
    fs::copy_file(romdb_path("order/a/gamedb03.bin"), tmp_ / "gamedb02.bin");
    list_folder(tmp_);
  }

  // Fixtures by absolute path: the tests change the current folder.
  fs::path romdb_path(const std::string& relative) const { return old_cwd_ / fixture_path("romdb/" + relative); }

  fs::path old_cwd_;
  fs::path tmp_;
  base::LogSink previous_sink_;
};

TEST_F(RomDb, RecordsWithAndWithoutTableLoadTheChipsOfTheirSetsByteForByte) {
  std::vector<u8> four = image_of_set("four/game.000");
  std::vector<u8> pair = image_of_set("pair/game.u86");
  ASSERT_EQ(four.size(), 16u << 20);
  ASSERT_EQ(pair.size(), 8u << 20);

  list_folder(romdb_path("table"));
  ASSERT_EQ(rom_db_count(), 2) << (rom_db_messages().empty() ? "" : rom_db_messages().front());
  EXPECT_TRUE(record_loads(0, four)) << "plain, four chips";
  EXPECT_TRUE(record_loads(1, pair)) << "enciphered pair: one 8 MiB keystream, then merged";
  EXPECT_FALSE(record_loads(1, pair, kOtherKey)) << "a wrong key gives other bytes";

  list_folder(romdb_path("notable"));
  ASSERT_EQ(rom_db_count(), 2);
  EXPECT_EQ(rom_db_files().front().offsets, (std::vector<u64>{0, kRomDbFixedRecordSize}));
  EXPECT_TRUE(record_loads(0, pair, kOtherKey)) << "plain";
  EXPECT_TRUE(record_loads(1, pair, kOtherKey)) << "enciphered with the key of the settings";
}

TEST_F(RomDb, HeaderFieldsAndThumbnailsAreReadAsStored) {
  list_folder(romdb_path("table"));
  ASSERT_EQ(rom_db_count(), 2);
  const RomDbRecordHeader& four = rom_db_record(0)->header;
  EXPECT_EQ(four.number, 17u);
  EXPECT_EQ(four.base_value, 5001234u);
  EXPECT_EQ(four.chip_count, 4);
  EXPECT_STREQ(four.list_text, "Four chips");
  EXPECT_STREQ(four.title, "Four");
  EXPECT_STREQ(four.jurisdiction, "Somewhere");
  EXPECT_STREQ(four.engineer, "E. Ngineer");
  EXPECT_STREQ(four.approved, "yes");
  EXPECT_EQ(rom_db_record(0)->texture, -1);
  // Blue, green, red, alpha: the red corner, then the gradient (x, 2y, 128).
  const u8* t = four.thumbnail;
  EXPECT_EQ(std::vector<u8>(t, t + 4), (std::vector<u8>{0, 0, 255, 255}));
  const u8* p = t + (10 * 256 + 100) * 4;
  EXPECT_EQ(std::vector<u8>(p, p + 4), (std::vector<u8>{128, 20, 100, 255}));

  const RomDbRecordHeader& pair = rom_db_record(1)->header;
  EXPECT_EQ(pair.chip_count, -2);
  EXPECT_STREQ(pair.list_text, "Pair enciphered") << "quotes and the tab removed";
  EXPECT_STREQ(pair.approved, "no");
  p = pair.thumbnail + (127 * 256 + 255) * 4;
  EXPECT_EQ(std::vector<u8>(p, p + 4), (std::vector<u8>{100, 200, 0, 255})) << "the small PNG scaled";
}

TEST_F(RomDb, FilesReadLastComeFirstAcrossFoldersAndNumbers) {
  fs::path order = romdb_path("order");
  fs::current_path(order / "a");
  RomDbSettings settings;
  settings.key = key_of(kRomDbDefaultKey);
  settings.folders = {(order / "b").string(), (order / "a").string(), (order / "missing").string()};
  find_rom_databases(settings);
  // Read: a/gamedb00 (a0.0 a0.1), a/gamedb03 (a3.0), then b/gamedb00; folder a only once.
  EXPECT_EQ(list_texts(), "b0.0 a3.0 a0.0 a0.1");
  EXPECT_EQ(rom_db_count(), 4);
  EXPECT_EQ(rom_db_record(4), nullptr);
  EXPECT_EQ(rom_db_record(-1), nullptr);

  // "FOLDER/*" stands for every folder inside it, in name order.
  fs::current_path(tmp_);
  settings.folders = {order.string() + "/*"};
  find_rom_databases(settings);
  EXPECT_EQ(list_texts(), "b0.0 a3.0 a0.0 a0.1");
  free_database_list();
  EXPECT_EQ(rom_db_count(), 0);
}

TEST_F(RomDb, SixHundredRecordsWithTableAndWithout) {
  std::vector<u8> four = image_of_set("four/game.000");
  std::vector<u8> pair = image_of_set("pair/game.u86");
  // Records made by the tool: four plain chips, and an enciphered pair.
  fs::path source = romdb_path("table/gamedb00.bin");
  std::vector<u8> four_record = file_bytes(source, 0, kRomDbHeaderSize + 4ull * kChipSize);
  std::vector<u8> pair_record = file_bytes(source, four_record.size(), kRomDbHeaderSize + 2ull * kChipSize);

  // With a table: 598 records without chips around the two, the table in reverse order of the
  // records' places, so every index goes through the table.
  {
    fs::path db = tmp_ / "table" / "gamedb07.bin";
    fs::create_directories(db.parent_path());
    make_file(db, 0);
    std::vector<u32> offsets(kRomDbMaxTableCount);
    u64 at = 0;
    for (u32 k = 0; k < kRomDbMaxTableCount; ++k) {
      u32 slot = kRomDbMaxTableCount - 1 - k;
      offsets[slot] = static_cast<u32>(at);
      if (slot == 0) {
        put(db, at, four_record.data(), four_record.size());
        at += four_record.size();
      } else if (slot == 599) {
        put(db, at, pair_record.data(), pair_record.size());
        at += pair_record.size();
      } else {
        put_empty_record(db, at, slot);
        at += kRomDbHeaderSize;
      }
    }
    fs::resize_file(db, at);
    put(db, at, offsets.data(), offsets.size() * 4);
    u32 count = kRomDbMaxTableCount;
    put(db, at + offsets.size() * 4, &count, 4);

    list_folder(db.parent_path());
    ASSERT_EQ(rom_db_count(), 600) << (rom_db_messages().empty() ? "" : rom_db_messages().front());
    EXPECT_STREQ(rom_db_record(1)->header.list_text, "record 1");
    EXPECT_STREQ(rom_db_record(598)->header.list_text, "record 598");
    EXPECT_TRUE(record_loads(0, four));
    EXPECT_TRUE(record_loads(599, pair));
    std::string error;
    EXPECT_FALSE(load_database_record(300, key_of(kRomDbDefaultKey), &error));
    EXPECT_NE(error.find("no chip images"), std::string::npos) << error;
  }

  // Without: 600 records of 16913684 bytes (about 10 GB, a sparse file: only the headers and the
  // chips of the first, a middle and the last record are written).
  {
    fs::path db = tmp_ / "notable" / "gamedb00.bin";
    fs::create_directories(db.parent_path());
    make_file(db, 600 * kRomDbFixedRecordSize);
    for (u32 k = 0; k < 600; ++k) {
      u64 at = k * kRomDbFixedRecordSize;
      if (k == 0 || k == 599) put(db, at, four_record.data(), four_record.size());
      else if (k == 300) put(db, at, pair_record.data(), pair_record.size());
      else put_empty_record(db, at, k);
    }
    list_folder(db.parent_path());
    ASSERT_EQ(rom_db_count(), 600) << (rom_db_messages().empty() ? "" : rom_db_messages().front());
    EXPECT_EQ(rom_db_files().front().offsets[599], 599 * kRomDbFixedRecordSize);
    EXPECT_STREQ(rom_db_record(42)->header.list_text, "record 42");
    EXPECT_TRUE(record_loads(0, four));
    EXPECT_TRUE(record_loads(300, pair));
    EXPECT_TRUE(record_loads(599, four));
  }
}

// A file without table gives no more records than a table may list, however long it claims to be:
// a sparse file of 200 GB (room for 12,696 records, no disk used) lists its first 600, says so, and
// reads no further than their headers.
TEST_F(RomDb, AFileWithoutTableListsNoMoreRecordsThanATableMay) {
  fs::path db = tmp_ / "gamedb00.bin";
  const u64 claimed = 200'000'000'000ull;
  make_file(db, claimed);
  put_empty_record(db, 0, 0);
  put_empty_record(db, 599 * kRomDbFixedRecordSize, 599);
  const u64 before = odd_files::peak_resident_bytes();
  const auto start = std::chrono::steady_clock::now();
  list_folder(tmp_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "watchdog";
  ASSERT_EQ(rom_db_count(), int(kRomDbMaxTableCount));
  EXPECT_STREQ(rom_db_record(599)->header.list_text, "record 599");
  // The headers kept are the records' whole cost: 600 of 136468 bytes (82 MB), with room for a
  // sanitizer's shadow of them; the 11,824 records of the claimed length took 1.6 GB.
  const u64 kept = kRomDbMaxTableCount * u64(kRomDbHeaderSize);
  EXPECT_LT(odd_files::peak_resident_bytes(), before + 8 * kept + (u64(32) << 20));
  ASSERT_EQ(rom_db_messages().size(), 1u);
  EXPECT_NE(rom_db_messages()[0].find("gamedb00.bin"), std::string::npos) << rom_db_messages()[0];
  EXPECT_NE(rom_db_messages()[0].find(std::to_string(claimed / kRomDbFixedRecordSize)), std::string::npos)
      << rom_db_messages()[0];
  EXPECT_NE(rom_db_messages()[0].find("first 600"), std::string::npos) << rom_db_messages()[0];
}

TEST_F(RomDb, OneRecordFilesAndTheTrailerRule) {
  std::vector<u8> pair = image_of_set("pair/game.u86");
  fs::path source = romdb_path("table/gamedb00.bin");
  std::vector<u8> pair_record = file_bytes(source, kRomDbHeaderSize + 4ull * kChipSize,
                                           kRomDbHeaderSize + 2ull * kChipSize);
  const u32 zero = 0, one = 1, too_many = 601;
  // One record with a table of one entry.
  fs::path db = tmp_ / "gamedb00.bin";
  make_file(db, 0);
  put(db, 0, pair_record.data(), pair_record.size());
  put(db, pair_record.size(), &zero, 4);
  put(db, pair_record.size() + 4, &one, 4);
  list_folder(tmp_);
  ASSERT_EQ(rom_db_count(), 1);
  EXPECT_TRUE(record_loads(0, pair));

  // A trailer count of 0 or above 600 means no table: the file length decides the count.
  for (u32 count : {zero, too_many}) {
    SCOPED_TRACE(count);
    make_file(db, 3 * kRomDbFixedRecordSize);
    put(db, 3 * kRomDbFixedRecordSize - 4, &count, 4);
    list_folder(tmp_);
    EXPECT_EQ(rom_db_files().front().offsets,
              (std::vector<u64>{0, kRomDbFixedRecordSize, 2 * kRomDbFixedRecordSize}));
  }
  // One record without table: a file one byte short of a record holds none.
  make_file(db, kRomDbFixedRecordSize - 1);
  list_folder(tmp_);
  EXPECT_EQ(rom_db_count(), 0);
  make_file(db, kRomDbFixedRecordSize);
  put(db, 0, pair_record.data(), pair_record.size());
  list_folder(tmp_);
  ASSERT_EQ(rom_db_count(), 1);
  EXPECT_TRUE(record_loads(0, pair));
}

TEST_F(RomDb, BrokenFilesAreSkippedByNameAndTheOthersListed) {
  auto table_file = [&](const fs::path& db, std::vector<u32> offsets, i32 chips, u64 data_size) {
    make_file(db, data_size);
    for (u32 offset : offsets) {
      if (u64(offset) + kRomDbHeaderSize <= data_size) {
        put_empty_record(db, offset, offset);
        put(db, offset + offsetof(RomDbRecordHeader, chip_count), &chips, 4);
      }
    }
    u32 count = static_cast<u32>(offsets.size());
    put(db, data_size, offsets.data(), offsets.size() * 4);
    put(db, data_size + offsets.size() * 4, &count, 4);
  };
  const struct {
    const char* name;
    std::vector<u32> offsets;
    i32 chips;
    u64 data_size;  // bytes before the table
    const char* reason;
  } cases[] = {
      {"a record past the end", {0, 2 * kRomDbHeaderSize}, 0, 2 * kRomDbHeaderSize, "beyond the end"},
      {"a header cut by the table", {0, kRomDbHeaderSize + 10}, 0, 2 * kRomDbHeaderSize, "beyond the end"},
      {"an offset near 4 GiB", {0xFFFFFFF0u}, 0, kRomDbHeaderSize, "beyond the end"},
      {"chips the file does not hold", {0}, 1, kRomDbHeaderSize + kChipSize - 1, "claims 1 chips"},
      {"enciphered chips it does not hold", {0}, -3, kRomDbHeaderSize + 2 * kChipSize, "claims -3 chips"},
      {"the lowest chip count", {0}, INT32_MIN, kRomDbHeaderSize, "claims -2147483648 chips"},
      {"one record listed twice", {0, 0}, 0, kRomDbHeaderSize, "overlap, at offsets 0 and 0"},
      {"records closer than a header", {kRomDbHeaderSize + 1, 0, 2}, 0, 2 * kRomDbHeaderSize + 1,
       "overlap, at offsets 0 and 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    list_between_good_files([&](const fs::path& db) { table_file(db, c.offsets, c.chips, c.data_size); });
    EXPECT_EQ(list_texts(), "a3.0 a3.0");
    ASSERT_EQ(rom_db_messages().size(), 1u);
    EXPECT_NE(rom_db_messages()[0].find("gamedb01.bin"), std::string::npos) << rom_db_messages()[0];
    EXPECT_NE(rom_db_messages()[0].find(c.reason), std::string::npos) << rom_db_messages()[0];
  }

  // A trailer that counts more offsets than the file holds, and a file cut inside its one header.
  for (u64 size : {u64(8), u64(kRomDbHeaderSize - 1)}) {
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    make_file(tmp_ / "gamedb05.bin", size);
    u32 count = size == 8 ? 600 : 1;
    put(tmp_ / "gamedb05.bin", size - 4, &count, 4);
    list_folder(tmp_);
    EXPECT_EQ(rom_db_count(), 0);
    ASSERT_EQ(rom_db_messages().size(), 1u);
    EXPECT_NE(rom_db_messages()[0].find("gamedb05.bin"), std::string::npos);
  }
}

// A database of one record without chips whose table lists it 600 times (138,872 bytes): refused.
void repeating_table(const fs::path& db) {
  std::ofstream out(db, std::ios::binary);
  std::vector<char> header(kRomDbHeaderSize, 0);
  std::memcpy(header.data() + offsetof(RomDbRecordHeader, list_text), "repeated", 9);
  out.write(header.data(), std::streamsize(header.size()));
  const std::vector<u32> table(kRomDbMaxTableCount, 0);
  out.write(reinterpret_cast<const char*>(table.data()), std::streamsize(table.size() * 4));
  const u32 count = kRomDbMaxTableCount;
  out.write(reinterpret_cast<const char*>(&count), 4);
}

// An address-space bound for a child that measures a scan, so that a scan without bounds fails
// there instead of taking the machine's memory (a sanitizer's shadow needs the whole space).
void bound_address_space(u64 extra) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  std::ifstream statm("/proc/self/statm");
  u64 pages = 0;
  statm >> pages;
  const rlimit limit{pages * u64(sysconf(_SC_PAGESIZE)) + extra, RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &limit);
#else
  (void)extra;
#endif
}

// 100 databases whose tables list one record 600 times in the current folder (each would keep 600
// headers, 82 MB), and a good one in the next folder: the scan keeps little memory, refuses each
// repeating table by name, and lists the good records.
TEST_F(RomDb, RepeatingTablesAreRefusedAndCostTheScanLittle) {
  const fs::path current = tmp_ / "current", next = tmp_ / "next";
  fs::create_directories(current);
  fs::create_directories(next);
  for (int n = 0; n < kRomDbMaxFiles; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "gamedb%02d.bin", n);
    repeating_table(current / name);
  }
  fs::copy_file(romdb_path("order/a/gamedb03.bin"), next / "gamedb00.bin");
  fs::current_path(current);
  RomDbSettings settings = rom_db_default_settings();
  settings.folders = {next.string()};
  const auto listed_as_expected = [] {
    if (list_texts() != "a3.0") return false;
    if (rom_db_messages().size() != size_t(kRomDbMaxFiles)) return false;
    for (const std::string& m : rom_db_messages())
      if (m.find("gamedb") == std::string::npos || m.find("overlap, at offsets 0 and 0") == std::string::npos) return false;
    return true;
  };
  const child_cost::Cost cost = child_cost::measure([&] {
    bound_address_space(u64(4) << 30);
    find_rom_databases(settings);
    return listed_as_expected();
  });
  ASSERT_TRUE(cost.ran);
  EXPECT_TRUE(cost.result) << "the good records listed, each repeating table refused by name";
  EXPECT_LT(cost.peak_growth_bytes, 64ll << 20);
  std::printf("the scan: %.3f s, %lld KB at the peak\n", cost.seconds, (long long)(cost.peak_growth_bytes >> 10));
  if (!cost.result) return;
  find_rom_databases(settings);
  EXPECT_EQ(list_texts(), "a3.0");
  ASSERT_FALSE(rom_db_messages().empty());
  EXPECT_NE(rom_db_messages()[0].find("gamedb00.bin: its table lists records that overlap"), std::string::npos)
      << rom_db_messages()[0];
}

// Three files without table, room for 600 records each (sparse, 10 GB each, only the headers
// written): the list keeps 1000 records, the first file's 600 and the second's first 400, and says
// what it left out of the second and that the third was not read.
TEST_F(RomDb, TheListKeepsAThousandRecordsFromAllFilesTogether) {
  for (int n = 0; n < 3; ++n) {
    const fs::path db = tmp_ / ("gamedb0" + std::to_string(n) + ".bin");
    make_file(db, kRomDbMaxTableCount * kRomDbFixedRecordSize);
    for (u32 k = 0; k < kRomDbMaxTableCount; ++k) put_empty_record(db, k * kRomDbFixedRecordSize, 1000 * n + k);
  }
  list_folder(tmp_);
  ASSERT_EQ(rom_db_count(), 1000);
  ASSERT_EQ(rom_db_files().size(), 2u);
  EXPECT_STREQ(rom_db_record(0)->header.list_text, "record 1000") << "the file read last comes first";
  EXPECT_STREQ(rom_db_record(399)->header.list_text, "record 1399");
  EXPECT_STREQ(rom_db_record(400)->header.list_text, "record 0");
  EXPECT_STREQ(rom_db_record(999)->header.list_text, "record 599");
  ASSERT_EQ(rom_db_messages().size(), 2u);
  EXPECT_NE(rom_db_messages()[0].find("gamedb01.bin: no record table, and room for 600 records; the first 400 are "
                                      "listed, the list holds at most 1000"),
            std::string::npos)
      << rom_db_messages()[0];
  EXPECT_EQ(rom_db_messages()[1], "ROM databases left out, the list holds at most 1000 records: ./gamedb02.bin")
      << rom_db_messages()[1];
}

// Only regular files are databases: a folder, a FIFO or a link to a folder under a database's
// name is passed over with a message, without waiting for a writer or reading a folder's length as
// records, and the files beside it are listed. A file without table that was cut short lists the
// records it holds whole.
TEST_F(RomDb, OnlyRegularFilesAreReadAsDatabases) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* listed;    // the list texts, with the good files on both sides
    const char* message;   // what the skipped entry is told, "" for none
  } cases[] = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "a3.0 a3.0", "not a regular file"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "a3.0 a3.0", "not a regular file"},
      {"a link to a folder",
       [this](const fs::path& p) {
         fs::create_directory(tmp_ / "elsewhere");
         fs::create_directory_symlink(tmp_ / "elsewhere", p);
       },
       "a3.0 a3.0", "not a regular file"},
      {"a file cut inside its second record",
       [](const fs::path& p) {
         make_file(p, kRomDbFixedRecordSize + kRomDbHeaderSize + 100);
         put_empty_record(p, 0, 1);
         put_empty_record(p, kRomDbFixedRecordSize, 2);
       },
       "a3.0 record 1 a3.0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    list_between_good_files(c.make);
    EXPECT_EQ(list_texts(), c.listed);
    if (*c.message) {
      ASSERT_EQ(rom_db_messages().size(), 1u);
      EXPECT_NE(rom_db_messages()[0].find("gamedb01.bin"), std::string::npos) << rom_db_messages()[0];
      EXPECT_NE(rom_db_messages()[0].find(c.message), std::string::npos) << rom_db_messages()[0];
    } else {
      EXPECT_EQ(rom_db_messages(), std::vector<std::string>{});
    }
  }
}

TEST_F(RomDb, TextsAreCutAtTheEndOfTheirFields) {
  std::vector<u8> header(kRomDbHeaderSize, 'x');
  i32 chips = 0;
  std::memcpy(&header[offsetof(RomDbRecordHeader, chip_count)], &chips, 4);
  fs::path db = tmp_ / "gamedb00.bin";
  make_file(db, kRomDbFixedRecordSize);
  put(db, 0, header.data(), header.size());
  list_folder(tmp_);
  ASSERT_EQ(rom_db_count(), 1);
  const RomDbRecordHeader& h = rom_db_record(0)->header;
  for (const char* text : {h.list_text, h.title, h.jurisdiction, h.engineer, h.approved}) {
    EXPECT_EQ(std::strlen(text), kRomDbTextSize - 1);
  }
}

TEST_F(RomDb, RecordsThatCannotBeLoadedLeaveTheImageAsItWas) {
  // Fifteen chips are more than the ROM area holds (stored sparse: only the header is written).
  fs::path db = tmp_ / "gamedb00.bin";
  make_file(db, kRomDbHeaderSize + 15ull * kChipSize);
  put_empty_record(db, 0, 1);
  i32 chips = 15;
  put(db, offsetof(RomDbRecordHeader, chip_count), &chips, 4);
  u32 table[2] = {0, 1};
  put(db, kRomDbHeaderSize + 15ull * kChipSize, table, sizeof table);
  list_folder(tmp_);
  ASSERT_EQ(rom_db_count(), 1);

  std::memset(rom_image_pointer(), 0x5A, ROM_IMAGE_RESERVE);
  set_rom_size(0x123456);
  std::string error;
  EXPECT_FALSE(load_database_record(0, key_of(kRomDbDefaultKey), &error));
  EXPECT_NE(error.find("do not fit"), std::string::npos) << error;

  // The file went away after it was listed.
  fs::remove(db);
  EXPECT_FALSE(load_database_record(0, key_of(kRomDbDefaultKey), &error));
  EXPECT_NE(error.find("cannot be opened again"), std::string::npos) << error;
  EXPECT_FALSE(load_database_record(1, key_of(kRomDbDefaultKey), &error));

  EXPECT_EQ(get_rom_size(), 0x123456u);
  EXPECT_EQ(rom_image_pointer()[0], 0x5A);
  EXPECT_EQ(rom_image_pointer()[ROM_IMAGE_RESERVE - 1], 0x5A);
}

}  // namespace
