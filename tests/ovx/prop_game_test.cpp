// Game code on the interpreter calling the PropInterface table (integer, float, pointer and text
// arguments through native entries, float results in FR0) and the two performance rows (three of
// PerfWatchVar's seven arguments on the stack).
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/guest_memory.h"
#include "base/log.h"
#include "emu/bridge.h"
#include "emu/game_functions.h"
#include "emu/memory_map.h"
#include "ovx/kernel/perf_private.h"
#include "ovx/kernel/prop.h"

namespace {

using namespace ovx;

// Each value is the position of an entry address among the words at the start of the test image,
// so the order must match the image: run() reads the word at byte 0 for kPropTests and at byte 4
// for kPerfTests.
enum Entry { kPropTests, kPerfTests };

// A file that cannot be opened gives an empty vector, not an error, so the caller has to check the
// size.
std::vector<u8> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Loads the game program into the emulated ROM area and installs the property and performance
// calls. run() then executes one entry, which stores its results in out_ for the test to compare.
class PropGame : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("ZV5_TEST_DATA");
    std::vector<u8> image = read_file(std::string(dir ? dir : ".") + "/prop_game.bin");
    ASSERT_GT(image.size(), 0x100u) << "the test program was not built";
    emu::reserve_emulated_memory();
    ASSERT_NE(emu::rom_image_pointer(), nullptr);
    std::memcpy(emu::rom_image_pointer(), image.data(), image.size());
    emu::set_rom_size(u32(image.size()));
    emu::bridge_install();
    ASSERT_EQ(prop_install_syscalls(), 1);
    ASSERT_EQ(perf_install_syscalls(), 2);
    // The sink holds this fixture's address, so TearDown has to replace it before the fixture is
    // destroyed.
    base::set_log_sink([this](std::string_view t) { output_ += t; });
    out_ = guest::heap_new_zeroed<i32>(64);
  }
  void TearDown() override {
    perf_shutdown();
    prop_shutdown();
    base::set_log_sink({});
    guest::heap_free(out_);
  }
  // Passes the guest address of out_ as the one argument and returns the entry's result, which the
  // tests compare with a fixed number before they read out_.
  u32 run(Entry e) {
    u32 entry = *reinterpret_cast<u32*>(emu::rom_image_pointer() + 4 * e);
    u32 arg = guest::to_guest(out_);
    return emu::call_game_function("test", entry, &arg, 1);
  }
  // Float results arrive in the i32 array as raw bits, so they are compared as bit patterns: 2.5f
  // is 0x40200000.
  i32 bits(float f) { return std::bit_cast<i32>(f); }

  // Still null if an assertion stops SetUp early, and TearDown runs even then.
  i32* out_ = nullptr;
  std::string output_;
};

TEST_F(PropGame, TheInterfaceTableFromGameCode) {
  ASSERT_EQ(run(kPropTests), 28u) << output_;
  // The position in this table is the index into out_, so rows must stay in the order in which the
  // game program stores its results. The 25 rows cover out_[0] to out_[24], and the checks after
  // the loop take out_[25] to out_[27].
  struct Case {
    const char* what;
    i32 expected;
  } cases[] = {
      {"pProp gives a table", 1},
      {"SetFloat(2.5, index 1): float in FR4, index in R5", 0},
      {"GetFloat gives 2.5 in FR0", bits(2.5f)},
      {"SetFloat index past the count", -1},
      {"GetFloat of an int property is -1.0", bits(-1.0f)},
      {"SetInt", 0},
      {"slot 15 sets an integer too", 0},
      {"GetInt index 0", 25},
      {"GetInt index 1", -42},
      {"GetInt of a float property", -1},
      {"SetInt on a pointer property", -1},
      {"GetPointer", 0},
      {"SetString of 7 characters into 8", 0},
      {"SetString of 8 characters into 8", -1},
      {"GetString", 0},
      {"the text read back", 0},
      {"GetString into a buffer below the count", -1},
      {"Find by the exact name", 1},
      {"Find with another case", 1},
      {"GetName", 0},
      {"type and count of the string", 308},
      {"count of a pointer that is no property", 0},
      {"size of a pointer that is no property", -1},
      {"slot 2 does nothing", 0},
      {"SetUser", 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(out_[i], cases[i].expected) << "r[" << i << "] " << cases[i].what;
  Prop* lines = PropFind("Game.Lines");
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(u32(out_[25]), guest::to_guest(lines)) << "the game holds the record's guest address";
  EXPECT_EQ(lines->user, 99);
  EXPECT_EQ(out_[26], 1) << "count 0 gives null";
  EXPECT_EQ(out_[27], -1) << "SetFloat on an int property";
  Prop* scale = PropFind("Game.Scale");
  // Read from the host side: the value the game set at index 1 is still there after its refused
  // calls.
  EXPECT_EQ(PropGetFloat(scale, 1), 2.5f);
  EXPECT_EQ(scale->user, 7) << "the user word came in R6";
  EXPECT_EQ(PropGetCount(scale), 3) << "the count came in R7";
}

TEST_F(PropGame, PerformanceRowsFromGameCode) {
  ASSERT_EQ(run(kPerfTests), 6u) << output_;
  EXPECT_EQ(out_[0], 0) << "PerfWatchVar";
  EXPECT_EQ(out_[1], 1) << "PerfPublishVar";
  EXPECT_EQ(out_[2], -1) << "a name of 26 characters";
  EXPECT_EQ(out_[3], -1) << "warn above with total 0";
  // The two refused calls added no row. This check must be fatal because both rows are
  // dereferenced below.
  ASSERT_EQ(PerfGetVarCount(), 2);
  const PerfVar& slots = *PerfGetVar(0);
  EXPECT_STREQ(slots.name, "Game.FreeSlots");
  EXPECT_STREQ(slots.format, "%d slots");
  // The limit is derived from the arguments: 5 percent of 1000 is 50.
  EXPECT_EQ(slots.limit, 50) << "total 1000 and 5 percent, from the stack";
  EXPECT_EQ(slots.watch_kind, PERF_WARN_BELOW);
  EXPECT_EQ(slots.percent, 5);
  // The game reports the address of its own variable in out_[4], and the row must hold that same
  // guest address.
  EXPECT_EQ(slots.guest_variable, u32(out_[4]));
  i32 value = 0;
  ASSERT_TRUE(perf_read_var(slots, &value));
  EXPECT_EQ(value, 3);
  const PerfVar& voices = *PerfGetVar(1);
  EXPECT_EQ(voices.kind, PERF_INT16);
  ASSERT_TRUE(perf_read_var(voices, &value));
  EXPECT_EQ(value, 12);
  EXPECT_NE(perf_monitor_pid(), -1);
}

}  // namespace
