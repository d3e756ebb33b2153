#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

#include "base/guest_memory.h"
#include "base/log.h"
#include "game_folder.h"
#include "odd_files.h"
#include "platform/image_store.h"
#include "platform/env.h"

namespace {

using namespace platform;

class Env : public GameFolder {
 protected:
  void TearDown() override {
    platform::image_store_stop();
    GameFolder::TearDown();
  }
};

TEST_F(Env, StartsWithZeroFilledMemoriesWhenTheirFilesAreMissing) {
  write_minimal_game();
  ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "");
  const u8* eeprom = env_get_eeprom_image();
  ASSERT_NE(eeprom, nullptr);
  EXPECT_TRUE(std::all_of(eeprom, eeprom + kEepromSize, [](u8 b) { return b == 0; }));
  EXPECT_EQ(env_sram_is_blank(), 1);
  EXPECT_EQ(env_get_market_image(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(env_get_rom_graph_start_add()), 11), "OVX primary");
  for (const u8* buffer : {env_get_eeprom_image(), env_get_sram_image(), env_get_rom_graph_start_add()}) {
    EXPECT_TRUE(guest::heap_owns(buffer)) << "image buffers must be guest memory";
  }
  // Nothing is ever written back.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "EEprom.bin"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Sramzv.bin"));
}

TEST_F(Env, ErrorTexts) {
  EXPECT_EQ(env_init("zv5.ini", "OPENGL"), "Could not create primary OVX image file");
  std::filesystem::create_directory(folder_ / "zv5.ovx");
  EXPECT_EQ(env_init("zv5.ini", "OPENGL"), "Could not create primary OVX image file") << "a folder is no file";
  std::filesystem::remove(folder_ / "zv5.ovx");
  write("zv5.ovx", "x");
  EXPECT_EQ(env_init("zv5.ini", "OPENGL"), "Could not get the RizEriz vars from ZV5.CFG file");
  EXPECT_EQ(env_read_device_list(folder_.c_str()), 0);
}

TEST_F(Env, FindsMixedCaseNamesWithoutRegardToCase) {
  write("ZV5.OVX", "primary");
  write("Market.OVX", "market");
  write("ZV5.CFG", "HOPPER[01,02");
  write("eeprom.BIN", "E");
  write("SRAMZV.BIN", "S");
  ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "");
  EXPECT_EQ(env_get_market_image()[0], 'm');
  EXPECT_EQ(env_get_eeprom_image()[0], 'E');
  EXPECT_EQ(env_get_sram_image()[0], 'S');
  EXPECT_EQ(env_get_device_types(27), 1);
}

TEST_F(Env, EepromImageIsAlwaysFullSize) {
  struct Row {
    size_t file_length;
  } rows[] = {{0}, {1}, {511}, {512}, {514}, {4096}};
  for (const Row& row : rows) {
    write_minimal_game();
    write_pattern("EEprom.bin", row.file_length);
    ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "") << row.file_length;
    const u8* image = env_get_eeprom_image();
    ASSERT_TRUE(guest::heap_owns(image));
    EXPECT_GE(guest::heap_block_size(image), kEepromSize) << "file of " << row.file_length;
    for (size_t i = 0; i < kEepromSize; ++i) {
      u8 expected = i < row.file_length ? static_cast<u8>(1 + i % 251) : 0;
      ASSERT_EQ(image[i], expected) << "byte " << i << " of a " << row.file_length << "-byte file";
    }
  }
}

TEST_F(Env, StaticRamImageIsAlwaysFullSize) {
  struct Row {
    const char* name;
    size_t file_length;
  } rows[] = {{"short", 100}, {"exact", kSramSize}, {"long", kSramSize + 10}};
  for (const Row& row : rows) {
    write_minimal_game();
    write_pattern("Sramzv.bin", row.file_length);
    ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "") << row.name;
    EXPECT_GE(guest::heap_block_size(env_get_sram_image()), kSramSize) << row.name;
    EXPECT_EQ(env_sram_is_blank(), 0) << row.name;
    u32 first;
    std::memcpy(&first, "\x01\x02\x03\x04", 4);
    EXPECT_EQ(env_read_sram_word(0), first) << row.name;
    u32 last = row.file_length >= kSramSize ? env_read_sram_word(kSramWords - 1) : 0;
    EXPECT_EQ(env_read_sram_word(kSramWords - 1), last) << row.name;
    env_write_sram_word(kSramWords - 1, 0xcafef00d);
    EXPECT_EQ(env_read_sram_word(kSramWords - 1), 0xcafef00du) << row.name;
  }
}

// A stray file under an image's name is read no further than the image: one larger than the
// host would ever read whole still starts the machine with its first bytes.
TEST_F(Env, MachineMemoryImagesReadAtMostTheirSize) {
  const struct {
    const char* file;
    size_t image_size;
    const u8* (*image)();
  } rows[] = {{"EEprom.bin", kEepromSize, [] { return static_cast<const u8*>(env_get_eeprom_image()); }},
              {"Sramzv.bin", kSramSize, [] { return static_cast<const u8*>(env_get_sram_image()); }}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    write_minimal_game();
    write_pattern(row.file, 4096);
    std::filesystem::resize_file(folder_ / row.file, (u64(1) << 31) + 4096);  // a hole after the pattern
    ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "");
    const u8* image = row.image();
    ASSERT_NE(image, nullptr);
    EXPECT_GE(guest::heap_block_size(image), row.image_size);
    for (size_t i = 0; i < row.image_size; ++i) {
      ASSERT_EQ(image[i], i < 4096 ? static_cast<u8>(1 + i % 251) : 0) << "byte " << i;
    }
    std::filesystem::remove(folder_ / row.file);
  }
}

// Whatever stands in a memory image's place, the hopper file's or the INI file's, the whole start
// (env_init, the INI file's write-back key and the image store's first look at the files) returns
// at once, takes no memory the file claims, starts the image zero-filled (the hopper empty, and
// never written over) and says what it found.
TEST_F(Env, OddFilesInTheMachineFolderAreReadNoFurtherThanTheStartNeeds) {
  struct Target {
    const char* file;
    const u8* (*image)();  // null for the text files
    size_t image_size;
  };
  const Target targets[] = {{"EEprom.bin", [] { return static_cast<const u8*>(env_get_eeprom_image()); }, kEepromSize},
                            {"Sramzv.bin", [] { return static_cast<const u8*>(env_get_sram_image()); }, kSramSize},
                            {kDefaultHopperFile, nullptr, 0},
                            {"zv5.ini", nullptr, 0}};
  const std::string ini = (folder_ / "zv5.ini").string();
  std::vector<std::string> lines;
  base::set_log_sink([&lines](std::string_view text) { lines.emplace_back(text); });
  for (const Target& target : targets) {
    for (const odd_files::Row& row : odd_files::kRows) {
      SCOPED_TRACE(std::string(target.file) + ", " + row.name);
      write_minimal_game();
      const std::filesystem::path path = folder_ / target.file;
      odd_files::make(path, row.kind);
      lines.clear();
      const u64 before = odd_files::peak_resident_bytes();
      std::string started = "not yet";
      ASSERT_TRUE(odd_files::returns_within(5, path, [&] {
        started = env_init(ini.c_str(), "OPENGL");
        image_store_start(image_store_write_back_enabled(ini), 60000);
      })) << "the start waited on the file";
      const u64 grown = odd_files::peak_resident_bytes() - before;
      image_store_stop();
      ASSERT_EQ(started, "");
      EXPECT_LT(grown, u64(16) << 20) << "bytes grown";
      if (target.image) {
        const u8* image = target.image();
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(std::all_of(image, image + target.image_size, [](u8 b) { return b == 0; })) << "a fresh image";
      } else if (target.file == kDefaultHopperFile) {
        EXPECT_EQ(env_get_hopper_coins(), 0u);
        EXPECT_EQ(env_hopper_file(), "") << "a hopper file that was not read is not written over";
      }
      const std::string reason = row.kind == odd_files::Kind::kSparse ? (target.image ? "ignored" : "larger than") : row.reason;
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(target.file) != std::string::npos && line.find(reason) != std::string::npos;
      })) << "no line says why the file was not read (wanted \"" << reason << "\")";
      env_free_images();
      std::filesystem::remove(path);
    }
  }
  base::set_log_sink(nullptr);
}

// The media files a run looked up go with the run's images: nothing of them stays in the guest
// heap, and the next start looks them up afresh.
TEST_F(Env, MediaBuffersGoWithTheImages) {
  write_minimal_game();
  for (int i = 0; i < 5; ++i) write(numbered("m", i), std::string(1000, 'x'));
  const size_t in_use = guest::heap_bytes_in_use();
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "") << run;
    for (int i = 0; i < 5; ++i) ASSERT_NE(env_find_media_file(numbered("m", i).c_str(), nullptr), nullptr);
    env_free_images();
    EXPECT_EQ(guest::heap_bytes_in_use(), in_use) << "after run " << run;
  }
  ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "");
  ASSERT_NE(env_find_media_file("m0", nullptr), nullptr);
  ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "") << "a start without a stop between";
  env_free_images();
  EXPECT_EQ(guest::heap_bytes_in_use(), in_use);
}

TEST_F(Env, StaticRamWordBounds) {
  write_minimal_game();
  ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "");
  env_write_sram_word(-1, 7);
  env_write_sram_word(kSramWords, 7);
  EXPECT_EQ(env_sram_is_blank(), 1);
  EXPECT_EQ(env_read_sram_word(-1), 0u);
  EXPECT_EQ(env_read_sram_word(kSramWords), 0u);
  u32 block[3] = {1, 2, 3};
  env_write_sram_block(kSramWords - 2, block, 3);  // the third word falls outside and is dropped
  u32 back[3] = {9, 9, 9};
  env_read_sram_block(kSramWords - 2, back, 3);
  EXPECT_EQ(back[0], 1u);
  EXPECT_EQ(back[1], 2u);
  EXPECT_EQ(back[2], 0u);
  // A block a game names at the last index: its words past it lie outside, never back at word 0.
  u32 wrapped[2] = {5, 6};
  env_write_sram_block(INT32_MAX, wrapped, 2);
  env_read_sram_block(INT32_MAX, wrapped, 2);
  EXPECT_EQ(wrapped[0], 0u);
  EXPECT_EQ(wrapped[1], 0u);
  env_free_images();
  EXPECT_EQ(env_read_sram_word(0), 0u) << "no image";
}

struct DeviceListRow {
  const char* name;
  const char* text;
  int device;
  int types;
  int flags;
  u32 market_id;
};

TEST_F(Env, DeviceList) {
  const std::string long_line = std::string(190, ' ') + "X" + std::string(10, ' ') + "HOPPER[05,05";
  const std::string cut_line = std::string(190, ' ') + "HOPPER[05,05";  // 198 characters end inside the key
  const DeviceListRow rows[] = {
      {"hopper with a comment", "HOPPER[03,81 ; two makes\n", 27, 0x03, 0x81, 0},
      {"comment only", "   \t; COIN_ACCEPTOR[01,01\n", 40, 0, 0, 0},
      {"blank lines", "\n\n   \nBILL_ACCEPTOR[1,80\n", 41, 0x01, 0x80, 0},
      {"later lines override", "PRINTER[01,02\nPRINTER[04,08\n", 43, 0x04, 0x08, 0},
      {"unreadable numbers stay 0", "TOUCH_SCREEN[zz,01\n", 42, 0, 0, 0},
      {"missing second number", "TOUCH_SCREEN[05;06\n", 42, 0x05, 0, 0},
      {"three digits read two", "ALPHANUMERIC_DISPLAY[123,4\n", 44, 0x12, 0, 0},
      {"blank before numbers", "COIN_ACCEPTOR[ 2, 6\n", 40, 0x02, 0x06, 0},
      {"key anywhere in the line", "set COIN_ACCEPTOR[02,06 now\n", 40, 0x02, 0x06, 0},
      {"key case matters", "hopper[03,03\n", 27, 0, 0, 0},
      {"market id", "MARKET_ID[1a\n", 12, 0, 0, 0x1a},
      {"market id with prefix", "MARKET_ID[0x1F ; id\n", 12, 0, 0, 0x1f},
      {"market id unreadable", "MARKET_ID[1a\nMARKET_ID[q\n", 12, 0, 0, 0},
      {"windows line ends", "HOPPER[81,80\r\nMARKET_ID[2\r\n", 27, 0x81, 0x80, 2},
      {"the rest of a long line is read as the next line", long_line.c_str(), 27, 0x05, 0x05, 0},
      {"a key cut at the line length is not read", cut_line.c_str(), 27, 0, 0, 0},
      {"other devices", "COIN_ACCEPTOR[02,06\n", 12, 0, 0, 0},
  };
  for (const DeviceListRow& row : rows) {
    write_minimal_game(row.text);
    ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "") << row.name;
    EXPECT_EQ(env_get_device_types(row.device), row.types) << row.name;
    EXPECT_EQ(env_get_device_flags(row.device), row.flags) << row.name;
    EXPECT_EQ(env_get_market_id(), row.market_id) << row.name;
  }
  EXPECT_EQ(env_read_device_list(""), 0);
  EXPECT_EQ(env_read_device_list("no-such.cfg"), 0);
}

TEST(EnvReadLine, CleansLines) {
  std::istringstream in("  key ; note\n;comment\n\t\n" + std::string(300, 'a') + "\nlast");
  EXPECT_EQ(env_read_line(in), "key ");
  EXPECT_EQ(env_read_line(in), "");
  EXPECT_EQ(env_read_line(in), "");
  EXPECT_EQ(env_read_line(in), std::string(kDeviceListLineLength, 'a'));
  EXPECT_EQ(env_read_line(in), std::string(300 - kDeviceListLineLength, 'a')) << "the rest, as the next line";
  EXPECT_EQ(env_read_line(in), "last");
  EXPECT_EQ(env_read_line(in), std::nullopt);
}

TEST_F(Env, MediaFilesLoadOnceAndStayInTheGameFolder) {
  write_minimal_game();
  write("Sounds/Bell.BIN", "ding");
  write("../secret.bin", "outside");
  ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "");

  i32 size = 123;
  u8* bell = env_find_media_file("sounds\\bell.bin", &size);
  ASSERT_NE(bell, nullptr);
  EXPECT_EQ(size, 4);
  EXPECT_TRUE(guest::heap_owns(bell));
  write("Sounds/Bell.BIN", "changed");
  EXPECT_EQ(env_find_media_file("SOUNDS\\BELL.BIN", &size), bell) << "a second look-up must not load again";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bell), 4), "ding");
  EXPECT_EQ(env_find_media_file("./sounds//bell.bin", nullptr) != nullptr, true);

  EXPECT_EQ(env_find_media_file("ZV5.OVX", &size), env_get_rom_graph_start_add());
  EXPECT_EQ(size, 0);

  const std::string outside = (root_ / "secret.bin").string();
  const char* refused[] = {"../secret.bin", "..\\secret.bin", "sounds/../../secret.bin", outside.c_str(), "/etc/passwd", "\\etc\\passwd",
                           "C:\\secret.bin", "", "missing.bin"};
  for (const char* name : refused) {
    size = 123;
    EXPECT_EQ(env_find_media_file(name, &size), nullptr) << name;
    EXPECT_EQ(size, 0) << name;
  }
  EXPECT_EQ(env_find_media_file(nullptr, nullptr), nullptr);
}

TEST_F(Env, MediaTableHoldsAHundredAndTwentyEightFiles) {
  write_minimal_game();
  for (int i = 0; i <= kMediaRecords; ++i) write(numbered("m", i), "x");
  ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "");
  for (int i = 0; i < kMediaRecords; ++i) {
    ASSERT_NE(env_find_media_file((numbered("m", i)).c_str(), nullptr), nullptr) << i;
  }
  EXPECT_EQ(env_find_media_file(numbered("m", kMediaRecords).c_str(), nullptr), nullptr);
  EXPECT_NE(env_find_media_file("m0", nullptr), nullptr);
}

const u8 kRomOvx[] = "ROM OVX";
const u8* rom_lookup(const char* name) {
  return std::strcmp(name, "zv5.ovx") == 0 || std::strcmp(name, "extra.ovx") == 0 ||
                 std::strcmp(name, "market.ovx") == 0
             ? kRomOvx
             : nullptr;
}

TEST_F(Env, OvxFilesComeFromTheRomFileSystemFirst) {
  const HostPort port{rom_lookup};
  set_host_port(&port);
  write("zv5.cfg", "");
  write("market.ovx", "disk market");
  write("extra.ovx", "disk extra");
  ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "");
  EXPECT_EQ(env_get_rom_graph_start_add(), kRomOvx);
  EXPECT_EQ(env_get_market_image()[0], 'd') << "the market file is never taken from the ROM";
  i32 size = 0;
  EXPECT_EQ(env_find_media_file("extra.ovx", &size), kRomOvx);
  EXPECT_EQ(size, -1);
  env_free_images();  // must not free ROM data
  set_host_port(nullptr);
}

TEST(EnvSettings, FixedValues) {
  struct Row {
    const char* key;
    const char* value;
  } rows[] = {{"VgrFile", "zv5.ovx"},       {"VgrFile2", "market.ovx"}, {"EEpromFile", "EEprom.bin"},
              {"SramFile", "Sramzv.bin"},   {"RizErizCfg", "zv5.cfg"},  {"RfsRoot", ""}};
  for (const Row& row : rows) {
    char out[64] = "unchanged";
    EXPECT_EQ(env_get_setting("General", row.key, out, sizeof out), 1);
    EXPECT_STREQ(out, row.value) << row.key;
  }
  char out[64] = "unchanged";
  env_get_setting("General", "NoSuchKey", out, sizeof out);
  EXPECT_STREQ(out, "unchanged");
  char small[4] = "abc";
  env_get_setting("General", "EEpromFile", small, sizeof small);
  EXPECT_STREQ(small, "EEp") << "the buffer size bounds the copy";
  EXPECT_EQ(pcw_options_id_a(), 0x1234);
  EXPECT_EQ(pcw_options_id_b(), 0x1234);
  EXPECT_EQ(pcw_options_id_c(), 0x1234);
}

TEST(EnvHopperFile, CoinCount) {
  struct Row {
    const char* text;
    std::optional<u32> coins;
  } rows[] = {
      {"Coins=1000\n", 1000u},
      {"; a comment\r\n  Coins= 25 ; a comment\r\n", 25u},
      {"Coins=7\nCoins=9\n", 9u},                      // the last line says
      {"Coins=99999999999999999999\n", kMaxHopperCoins},  // never past a full hopper
      {"Coins=-3\nCoins=\ncoins=4\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    std::istringstream in(row.text);
    EXPECT_EQ(env_parse_hopper_file(in), row.coins) << row.text;
  }
}

TEST_F(Env, VideoDriverChoice) {
  write_minimal_game();
  struct Row {
    const char* name;
    VideoDriverKind kind;
  } rows[] = {{"QVB1LC", VideoDriverKind::kQvb},       {"SOFTWARE", VideoDriverKind::kSoftware},
              {"OPENGL", VideoDriverKind::kOpenGL},    {"OPENGLQVB", VideoDriverKind::kOpenGL},
              {"software", VideoDriverKind::kOpenGL},  {"", VideoDriverKind::kOpenGL}};
  for (const Row& row : rows) {
    ASSERT_EQ(env_init("zv5.ini", row.name), "");
    EXPECT_EQ(env_get_video_driver_kind(), row.kind) << row.name;
    EXPECT_EQ(env_get_video_driver_name(), row.name);
  }
}

}  // namespace
