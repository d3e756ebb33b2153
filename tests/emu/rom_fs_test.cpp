/*
 * Looks files up by name in a directory stored inside a ROM image. The fixture builds it by hand:
 * the word at 0x30 holds the ROM address of an area, the word at 0x10 in the area links to the
 * header, and entries of 120 bytes start 128 bytes after the header. Tests add entries or damage
 * fields, then compare the returned pointer with header plus data offset, or with null.
 */
#include "emu/rom_fs.h"

#include <gtest/gtest.h>

#include <cstring>

#include "emu/memory_map.h"
#include "emu/rom_loader.h"

namespace {

using namespace emu;

constexpr u32 kArea = 0x1000;
constexpr u32 kDirectory = 0x2000;  // offset of the directory header from the area

// Writes a directory with the given entries into a fresh 8 MiB image; each file's data is its name.
class RomFs : public ::testing::Test {
 public:
  void SetUp() override {
    reserve_emulated_memory();
    image_ = rom_image_pointer();
    set_rom_size(kMergedImageSize);
    put32(0x30, ROM_IMAGE_BASE + kArea);
    put32(kArea + 0x10, kDirectory);
    std::memcpy(image_ + header(), "ZV5ROMF", 7);
  }
  void TearDown() override { free_emulated_memory(); }

  u32 header() const { return kArea + kDirectory; }
  void put32(u32 offset, u32 value) { std::memcpy(image_ + offset, &value, 4); }
  // The count at header + 16 must read 0 after SetUp, which does not write it. With one entry
  // present, the next goes to 0x3000 + 128 + 120 = 0x30F8.
  void add(const char* name, u32 data_offset) {
    u32 n;
    std::memcpy(&n, image_ + header() + 16, 4);
    u32 entry = header() + 128 + n * 120;
    put32(entry, data_offset);
    std::strcpy(reinterpret_cast<char*>(image_ + entry + 8), name);
    put32(header() + 16, n + 1);
  }

  u8* image_ = nullptr;
};

TEST_F(RomFs, FindsNamesWithoutRegardToCase) {
  add("zv5.ovx", 0x10000);
  add("Market.OVX", 0x20000);
  EXPECT_EQ(rom_find_file("ZV5.OVX"), image_ + header() + 0x10000);
  EXPECT_EQ(rom_find_file("market.ovx"), image_ + header() + 0x20000);
  EXPECT_EQ(rom_find_file("zv5.ov"), nullptr);
  EXPECT_EQ(rom_find_file("missing.bin"), nullptr);
}

TEST_F(RomFs, EmptyOrUnmarkedDirectoryHasNoFiles) {
  EXPECT_EQ(rom_find_file("zv5.ovx"), nullptr) << "no entries";
  add("zv5.ovx", 0x10000);
  image_[header() + 6] = 'X';
  EXPECT_EQ(rom_find_file("zv5.ovx"), nullptr) << "bad magic";
}

TEST_F(RomFs, DamagedDirectoriesYieldNothingInsteadOfReadingPastTheImage) {
  add("zv5.ovx", 0x10000);
  // The link 0xFFFFFFF0 added to the area at 0x1000 wraps in 32 bits to 0xFF0, back inside the
  // image, so checking only the sum would accept it.
  const struct {
    const char* name;
    void (*damage)(RomFs*);
  } cases[] = {
      {"area pointer past the image", [](RomFs* t) { t->put32(0x30, ROM_IMAGE_BASE + 0xFFFFF0); }},
      {"directory link past the image", [](RomFs* t) { t->put32(kArea + 0x10, 0xFFFFFFF0); }},
      {"data offset past the image", [](RomFs* t) { t->put32(t->header() + 128, kMergedImageSize); }},
      {"unterminated name", [](RomFs* t) { std::memset(t->image_ + t->header() + 128 + 8, 'a', 112); }},
  };
  for (const auto& c : cases) {
    SetUp();
    add("zv5.ovx", 0x10000);
    c.damage(this);
    EXPECT_EQ(rom_find_file("zv5.ovx"), nullptr) << c.name;
    TearDown();
  }
  // The loop ends with TearDown, so memory is reserved again for the check below and for gtest's
  // own TearDown.
  SetUp();
  put32(header() + 16, 0xFFFFFFFF);  // a huge count is cut to what the image holds
  EXPECT_EQ(rom_find_file("nothing"), nullptr);
}

}  // namespace
