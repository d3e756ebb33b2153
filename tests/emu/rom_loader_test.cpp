/*
 * Loads ROM sets from chip files, ZIP archives and memory, and compares the resulting image byte
 * for byte with a 16 MiB reference. The emulator holds one current image and size, so most refusal
 * tests first load a good 8 MiB set and then check that a failed load leaves both alone. The
 * fixture reserves emulated memory before each test and frees it afterwards; the RomMerge tests do
 * this themselves. One test blocks the fixed reservation to run the loader on a guest-heap block
 * instead. The last test covers the game name derived from a path.
 */
#include "emu/rom_loader.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/guest_memory.h"
#include "emu/memory_map.h"
#include "fixtures.h"
#include "odd_files.h"
#include "test_folder.h"

namespace {

using namespace emu;

class RomLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    reserve_emulated_memory();
    ASSERT_NE(rom_image_pointer(), nullptr) << "the fixed ROM reservation is taken";
    reference_ = read_fixture("romsets/image16.bin");
    ASSERT_EQ(reference_.size(), 4u * kChipSize) << "fixtures missing";
  }
  void TearDown() override { free_emulated_memory(); }

  // The ROM image equals the first `size` bytes of the reference image.
  ::testing::AssertionResult image_matches(u32 size) {
    // The size is compared first, so a set of the wrong length is reported as such and not as
    // differing bytes. Callers pass at most 16 MiB, the length of reference_; an 8 MiB set is
    // checked against its first half.
    if (get_rom_size() != size) return ::testing::AssertionFailure() << "ROM size " << get_rom_size();
    const u8* image = rom_image_pointer();
    for (u32 i = 0; i < size; ++i) {
      if (image[i] != reference_[i]) {
        return ::testing::AssertionFailure() << "first difference at byte " << i;
      }
    }
    return ::testing::AssertionSuccess();
  }

  std::vector<unsigned char> reference_;
};

struct SetCase {
  const char* name;
  const char* file;
  u32 size;  // 0: refused
};

TEST_F(RomLoader, LoadsEverySetKindByteForByte) {
  const SetCase cases[] = {
      {"numbered set of four", "numbered4/game.002", 16u << 20},
      {"numbered set of two", "numbered2/game.000", 8u << 20},
      {"numbered set of five loads four", "numbered5/game.000", 16u << 20},
      {"position set in board order", "position4/GAME.U72", 16u << 20},
      {"merged 8 MiB images", "merged/game.bi1", 16u << 20},
      {"zip of numbered members", "zip/game.zip", 16u << 20},
      {"zip with stored members", "zipstored/game.zip", 16u << 20},
      {"zip of position members", "zipposition/game.zip", 16u << 20},
      {"zip with both kinds takes the numbered members", "zipboth/game.zip", 16u << 20},
      {"zip made on macOS passes over its sidecars", "zipmacos/game.zip", 16u << 20},
      {"zip with ._ sidecars beside the chips", "zipdotunderscore/game.zip", 16u << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row loaded. Most rows give the same 16 MiB image, so without this a
    // load that copied nothing could still match.
    std::memset(rom_image_pointer(), 0, ROM_IMAGE_RESERVE);
    std::string error;
    ASSERT_TRUE(load_game_path(fixture_path(std::string("romsets/") + c.file), &error)) << error;
    EXPECT_TRUE(image_matches(c.size));
    EXPECT_FALSE(rom_rebased());
  }
}

TEST_F(RomLoader, RefusesBadSetsWithAReasonAndKeepsTheLoadedImage) {
  const struct {
    const char* name;
    const char* file;
    const char* reason;
  } cases[] = {
      {"position set of three", "position3/game.u86", "pairs"},
      {"numbered set of three", "numbered3/game.000", "missing"},
      {"numbered set of one", "numbered1/game.000", "missing"},
      {"neither 4 nor 8 MiB", "oddlength/game.000", "1000 bytes; it is not a ZV5 ROM set (4 MiB chip files"},
      {"short second chip", "shortchip/game.000", "must be 4 MiB"},
      {"missing file", "nothere/game.000", "cannot be opened: No such file or directory"},
      {"no extension", "numbered4", "no extension"},
      {"truncated zip", "ziptruncated/game.zip", "truncated"},
      {"corrupt deflate data", "zipcorrupt/game.zip", "game.000"},
      {"zip without chips", "zipnochips/game.zip", "no chip images"},
      {"zip member not a chip", "zipsmallmember/game.zip", "must be 4 MiB"},
      {"zip header past the end", "zipbadheader/game.zip", "truncated"},
  };
  // The good set is 8 MiB, so image_matches(8u << 20) below notices a refused load that changed
  // only the size as well as one that wrote bytes.
  ASSERT_TRUE(load_game_path(fixture_path("romsets/numbered2/game.000"), nullptr));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(load_game_path(fixture_path(std::string("romsets/") + c.file), &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_TRUE(image_matches(8u << 20)) << "the image loaded before must be untouched";
  }
}

// Whatever stands in a ROM set's place, the load returns at once, takes no memory the file claims,
// says what it found and leaves the image loaded before as it was. An archive is read whole, so it
// is bounded by what a set that fits the ROM area can need, far below what a length field may claim.
TEST_F(RomLoader, OddFilesInASetsPlaceAreRefusedWithoutTheirClaimedMemory) {
  const std::filesystem::path folder = test_folder("zv5_romset");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  struct Row {
    std::string name;
    const char* file;
    odd_files::Kind kind;
    u64 sparse_length;  // for a sparse file: its length
    const char* reason;
  };
  std::vector<Row> rows;
  for (const char* file : {"game.zip", "game.000"}) {
    for (const odd_files::Row& odd : odd_files::kRows) {
      const bool zip = file[5] == 'z';
      // A sparse file is refused for its length, and the wording depends on the path taken: the
      // archive limit for game.zip, the chip length message for game.000. Other kinds bring their
      // own reason. Character 5 of the file name tells the two apart, 'z' against '0'.
      rows.push_back({std::string(file) + ", " + odd.name, file, odd.kind, odd_files::kSparseLength,
                      odd.kind != odd_files::Kind::kSparse ? odd.reason : zip ? "archive too large" : "this one has"});
    }
  }
  rows.push_back({"an archive of 1 GiB, all hole", "game.zip", odd_files::Kind::kSparse, u64(1) << 30, "archive too large"});
  ASSERT_TRUE(load_game_path(fixture_path("romsets/numbered2/game.000"), nullptr));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::filesystem::path path = folder / row.file;
    odd_files::make(path, row.kind);
    // Gives the file the row's own length after it is made, which is how the 1 GiB row differs
    // from the other sparse archive.
    if (row.kind == odd_files::Kind::kSparse) std::filesystem::resize_file(path, row.sparse_length);
    // Taken after the 8 MiB set is loaded and anew for each row, so only growth of the peak during
    // this one load counts towards the 16 MiB allowance.
    const u64 before = odd_files::peak_resident_bytes();
    std::string error;
    // Starts as true so that EXPECT_FALSE passes only if the load really returned and stored
    // false.
    bool loaded = true;
    ASSERT_TRUE(odd_files::returns_within(5, path, [&] { loaded = load_game_path(path.string(), &error); }));
    EXPECT_LT(odd_files::peak_resident_bytes(), before + (u64(16) << 20)) << "bytes grown";
    EXPECT_FALSE(loaded);
    EXPECT_NE(error.find(row.reason), std::string::npos) << error;
    EXPECT_TRUE(image_matches(8u << 20)) << "the image loaded before must be untouched";
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(folder);
}

// While it lives, the process can open no more files (the lowest free descriptor is past the limit).
class NoFilesCanBeOpened {
 public:
  // open() returns the lowest free descriptor, so the probe finds the number that the next open
  // would get. It must be closed again, and the limit set afterwards.
  NoFilesCanBeOpened() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int lowest_free = open("/dev/null", O_RDONLY);
    close(lowest_free);
    rlimit none = saved_;
    // The soft limit is one more than the highest descriptor allowed. If the probe got 5, then 0
    // to 4 are in use and a limit of 5 makes the next open fail, while files already open keep
    // working. The hard limit is left alone, so the destructor may raise the soft one again.
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    setrlimit(RLIMIT_NOFILE, &none);
  }
  ~NoFilesCanBeOpened() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// Chip files that are there, of the right length, but cannot be read: the set is refused and the
// image loaded before stays as it was, its bytes and its size.
TEST_F(RomLoader, ChipFilesThatCannotBeReadLeaveTheLoadedImage) {
  const SetCase cases[] = {{"numbered set of four", "numbered4/game.000", 0},
                           {"merged 8 MiB images", "merged/game.bi1", 0}};
  ASSERT_TRUE(load_game_path(fixture_path("romsets/numbered2/game.000"), nullptr));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    {
      // The inner block restores the limit before the next row, whose guard needs its probe open
      // to succeed.
      NoFilesCanBeOpened no_files;
      EXPECT_FALSE(load_game_path(fixture_path(std::string("romsets/") + c.file), &error));
    }
    // A missing file is reported as "cannot be opened"; this other text shows that the set was
    // found and failed only when its bytes were wanted.
    EXPECT_NE(error.find("read error"), std::string::npos) << error;
    EXPECT_TRUE(image_matches(8u << 20)) << "the image loaded before must be untouched";
  }
}

// Without the fixed reservation the image lives in a guest-heap block: every later set, larger or
// smaller, chip files or ZIP, must get a block that holds it and keep ROM addresses translated.
TEST_F(RomLoader, HeapFallbackHoldsEverySetLoadedAfterAnother) {
  // The fixture has already reserved the range, so it is given back first. One page taken 32 MiB
  // into it is then enough to make the second reservation fail.
  free_emulated_memory();
  OccupiedPage taken(ROM_IMAGE_BASE + 0x2000000);
  ASSERT_TRUE(taken);
  reserve_emulated_memory();
  ASSERT_EQ(rom_image_pointer(), nullptr) << "the fixed reservation should have failed";
  const SetCase cases[] = {
      {"8 MiB set first", "numbered2/game.000", 8u << 20},
      {"16 MiB set after it", "numbered4/game.002", 16u << 20},
      {"8 MiB set again", "numbered2/game.000", 8u << 20},
      {"16 MiB merged images", "merged/game.bi1", 16u << 20},
      {"8 MiB set, then a zip of 16 MiB", "numbered2/game.000", 8u << 20},
      {"zip of 16 MiB", "zip/game.zip", 16u << 20},
      {"a refused set keeps the last one", "numbered3/game.000", 0},
  };
  // Size of the last set accepted. The refused row has size 0 and leaves it at 16 MiB, so the
  // checks below then apply to the image loaded before.
  u32 loaded = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(load_game_path(fixture_path(std::string("romsets/") + c.file), &error), c.size != 0) << error;
    if (c.size) loaded = c.size;
    const u8* image = rom_image_pointer();
    ASSERT_NE(image, nullptr);
    EXPECT_GE(guest::heap_block_size(image), loaded) << "the set does not fit its block";
    EXPECT_TRUE(image_matches(loaded));
    EXPECT_TRUE(rom_rebased());
    // Checks the last word of the image, where a block or mapping left from a smaller set would
    // show. For 8 MiB, ROM_IMAGE_BASE + 0x7FFFFC must give image + 0x7FFFFC.
    EXPECT_EQ(game_to_host(nullptr, ROM_IMAGE_BASE + loaded - 4), reinterpret_cast<uintptr_t>(image) + loaded - 4);
  }
}

TEST(RomMerge, ChipPairBecomesInterleavedHalfWords) {
  reserve_emulated_memory();
  std::vector<u8> chips(2 * kChipSize);
  std::memset(chips.data(), 0x11, kChipSize);
  std::memset(chips.data() + kChipSize, 0x22, kChipSize);
  ASSERT_TRUE(load_rom_from_memory(chips.data(), 2, nullptr));
  const u8* image = rom_image_pointer();
  // Each group of four bytes takes two from the first chip, then two from the second. Byte 6 has 6
  // % 4 = 2, so it must be 0x22.
  const u8 pattern[4] = {0x11, 0x11, 0x22, 0x22};
  for (u32 i = 0; i < 2 * kChipSize; ++i) ASSERT_EQ(image[i], pattern[i % 4]) << "byte " << i;
  free_emulated_memory();
}

TEST(RomMerge, OddLastChipStaysAsItIs) {
  reserve_emulated_memory();
  std::vector<u8> chips(3 * kChipSize);
  // 13 times the chip size is a multiple of 256, so the chips would all be alike without the added
  // chip number. With it their first bytes are 0, 1 and 2, and a copy from the wrong chip is
  // noticed.
  for (size_t i = 0; i < chips.size(); ++i) chips[i] = static_cast<u8>(i * 13 + i / kChipSize);
  ASSERT_TRUE(load_rom_from_memory(chips.data(), 3, nullptr));
  EXPECT_EQ(get_rom_size(), 3 * kChipSize);
  EXPECT_EQ(std::memcmp(rom_image_pointer() + 2 * kChipSize, chips.data() + 2 * kChipSize, kChipSize), 0);
  std::string error;
  // The buffer holds only 3 chips, so the count has to be refused before any data is read: 15 x 4
  // MiB = 60 MiB, while 14 chips would fill the 56 MiB exactly.
  EXPECT_FALSE(load_rom_from_memory(chips.data(), 15, &error)) << "15 chips overflow the 56 MiB area";
  EXPECT_NE(error.find("do not fit"), std::string::npos) << error;
  free_emulated_memory();
}

// A chip file is named after its folder, since the file itself is often just "game". Folders of
// seven digits are passed over for the one above, but 1234567a has a letter and counts as a name.
// A ZIP uses its own name without the extension, whatever its folder, and a bare chip file does
// the same.
TEST(GameName, FromThePathAsTheSelectionScreenShowsIt) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"", "No Game"},
      {"dragon.000", "dragon"},
      {"/Games/Dragon/1234567/game.000", "Dragon"},
      {"/1234567a/7654321/game.000", "1234567a"},
      {"C:\\Games\\Dragon\\1234567\\game.000", "Dragon"},
      {"/Games/Downloads/dragon.zip", "dragon"},
      {"/Games/Dragon/Dragon v2.ZIP", "Dragon v2"},
      {"123456/game.000", "123456"},
  };
  for (const auto& c : cases) {
    choose_game_file(c.path);
    EXPECT_EQ(get_game_name(), c.name) << c.path;
  }
  // A ROM database record names its game; choosing a file again goes back to the file's name.
  set_game_title("Dragon Deluxe");
  EXPECT_EQ(get_game_name(), "Dragon Deluxe");
  choose_game_file("/Games/Dragon/1234567/game.000");
  EXPECT_EQ(get_game_name(), "Dragon");
}

}  // namespace
