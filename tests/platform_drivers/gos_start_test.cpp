#include "platform/gos_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "machine_folder.h"
#include "platform/image_store.h"
#include "wait.h"
#include "platform/frontend_services.h"

namespace {

using namespace platform;
using Startup = MachineFolder;

TEST_F(Startup, CycleLeavesNoTaskAndNoBlockBehind) {
  int threads_before = thread_count();
  static std::atomic<bool> ran_on_task{false};
  ASSERT_EQ(GosInit("zv5.ini", "OPENGL"), "");
  EXPECT_FALSE(GosIsStarted()) << "until the start task has returned";
  ASSERT_EQ(gos_run_start_task([] {
              ran_on_task = gos::gos_getname(gos::gos_getpid()) == "ge_start";
              gos::gos_getmem(100);  // leaked on purpose: shut-down frees it
              gos::gos_pcreate(10);
              gos::gos_create([] { for (;;) gos::gos_sleepms(10); }, "busy");
            }),
            "");
  EXPECT_TRUE(ran_on_task);
  EXPECT_TRUE(GosIsStarted());
  DeckKeyTexts keys;
  keys.button[0] = "MAX BET";
  keys.button[3] = "Not Used";
  keys.button[5] = "Take.Win";
  pcw_make_deck_labels(keys);
  EXPECT_EQ(frontend::button_label(0), "Max\nBet");
  EXPECT_EQ(frontend::button_label(3), "");
  EXPECT_EQ(frontend::button_label(5), "Take.\nWin");
  EXPECT_EQ(gos::gos_memory_budget(), gos::kBudgetLarge);
  EXPECT_GT(thread_count(), threads_before) << "device tasks run";

  GosTerimate();
  EXPECT_EQ(GosIsTerminating(), 1);
  EXPECT_EQ(gos::gos_mem_blocks_in_use(), 0u);
  EXPECT_EQ(gos::gos_mem_bytes_in_use(), 0u);
  EXPECT_FALSE(GosIsStarted());
#ifndef __SANITIZE_THREAD__  // ThreadSanitizer starts a background thread of its own meanwhile
  EXPECT_EQ(thread_count(), threads_before) << "every task thread has ended";
#endif
}

// The two halves of the stop: between them (where the libraries release their records) every task
// has ended and tracked memory is still live; the budget is fixed when GosInit returns, before the
// libraries publish their counters.
TEST_F(Startup, TasksEndBeforeTrackedMemoryIsFreed) {
  static gos::gos_pid task = -1;
  ASSERT_EQ(GosInit("zv5.ini", "SOFTWARE"), "");
  EXPECT_EQ(gos::gos_memory_budget(), gos::kBudgetLarge) << "the budget is fixed before publication";
  ASSERT_EQ(gos_run_start_task([] {
              gos::gos_getmem(64);
              task = gos::gos_create([] { for (;;) gos::gos_sleepms(10); }, "watcher");
              gos::gos_resume(task);
            }),
            "");
  gos_end_tasks();
  EXPECT_EQ(GosIsTerminating(), 1);
  EXPECT_GE(gos::gos_mem_blocks_in_use(), 1u) << "tracked memory is freed after the library's shut-down";
  EXPECT_EQ(gos::gos_getname(task), "NonGosThread") << "tasks have ended before it";
  GosTerimate();
  EXPECT_EQ(gos::gos_mem_blocks_in_use(), 0u);
}

TEST_F(Startup, ErrorsComeBackAsText) {
  std::filesystem::remove(folder_ / "zv5.cfg");
  EXPECT_EQ(GosInit("zv5.ini", "OPENGL"), "Could not get the RizEriz vars from ZV5.CFG file");
  GosTerimate();  // after a failed start only the images are freed

  write("zv5.cfg", "");
  ASSERT_EQ(GosInit("zv5.ini", "SOFTWARE"), "");
  EXPECT_EQ(gos_run_start_task([] { throw std::runtime_error("no game"); }), "Control start-up failed")
      << "instead of waiting for ever";
  EXPECT_FALSE(GosIsStarted());
  GosTerimate();
}

TEST_F(Startup, SmallBudgetForTheBoardDrivers) {
  ASSERT_EQ(GosInit("zv5.ini", "QVB1LC"), "");
  EXPECT_EQ(gos::gos_memory_budget(), gos::kBudgetSmall);
  GosTerimate();
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
u32 file_word(const std::filesystem::path& path, size_t index) {
  std::string bytes = file_text(path);
  u32 word = 0;
  if (bytes.size() >= (index + 1) * 4) std::memcpy(&word, bytes.data() + index * 4, 4);
  return word;
}

// The EEPROM and static RAM are non-volatile: what the machine wrote is in their files after an
// orderly stop (also when the files were missing at start), unless the INI file keeps them read-only.
TEST_F(Startup, MachineMemoryIsWrittenBackAtTheOrderlyStop) {
  struct Case {
    const char* name;
    const char* ini;
    bool written;
  } cases[] = {
      {"no setting", "[General]\n", true},
      {"read-only", "; reproducible starts\n[General]\nWriteBackImages = 0\n", false},
      {"written back", "[General]\nWriteBackImages=1\n", true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(folder_ / "Sramzv.bin");
    std::filesystem::remove(folder_ / "EEprom.bin");
    write("zv5.ini", c.ini);
    ASSERT_EQ(GosInit((folder_ / "zv5.ini").c_str(), "OPENGL"), "") << c.name;
    ASSERT_EQ(gos_run_start_task([] {
                env_write_sram_word(5, 0x12345678);
                env_get_eeprom_image()[3] = 0x5A;
              }),
              "");
    GosTerimate();
    EXPECT_EQ(std::filesystem::exists(folder_ / "Sramzv.bin"), c.written) << c.name;
    if (!c.written) continue;
    EXPECT_EQ(std::filesystem::file_size(folder_ / "Sramzv.bin"), kSramSize) << c.name;
    EXPECT_EQ(file_word(folder_ / "Sramzv.bin", 5), 0x12345678u) << c.name;
    std::string eeprom = file_text(folder_ / "EEprom.bin");
    ASSERT_EQ(eeprom.size(), kEepromSize) << c.name;
    EXPECT_EQ(eeprom[3], 0x5A) << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Sramzv.bin.new")) << c.name;
  }
}

// While the machine runs, changed images reach their files within the period, each as a whole new
// file; a write that fails is reported once, keeps the old file and is tried again.
TEST_F(Startup, ChangedImagesAreWrittenBackWhileTheMachineRuns) {
  write("Sramzv.bin", std::string(kSramSize, '\0'));
  load();
  std::string log;
  base::set_log_sink([&](std::string_view t) { log += t; });
  image_store_start(true, 20);
  env_write_sram_word(7, 42);
  EXPECT_TRUE(wait_until([&] { return file_word(folder_ / "Sramzv.bin", 7) == 42; }));
  image_store_stop_periodic();

  std::filesystem::create_directory(folder_ / "Sramzv.bin.new");  // in the way of the new file
  env_write_sram_word(7, 43);
  EXPECT_FALSE(image_store_flush());
  EXPECT_FALSE(image_store_flush());
  EXPECT_EQ(file_word(folder_ / "Sramzv.bin", 7), 42u) << "the old image stays whole";
  EXPECT_EQ(std::filesystem::file_size(folder_ / "Sramzv.bin"), kSramSize);
  EXPECT_NE(log.find("cannot write the machine memory to " + (folder_ / "Sramzv.bin").string() + ": Is a directory"),
            std::string::npos) << log;
  EXPECT_EQ(log.find("cannot write", log.find("cannot write") + 1), std::string::npos) << "reported once: " << log;
  std::filesystem::remove(folder_ / "Sramzv.bin.new");
  EXPECT_TRUE(image_store_flush());
  EXPECT_EQ(file_word(folder_ / "Sramzv.bin", 7), 43u);
  image_store_stop();
  base::set_log_sink({});
}

TEST(DeckLabels, KeyTextsBecomeCaptions) {
  const struct {
    const char* text;
    bool space_after_dot;
    const char* label;
  } cases[] = {
      {"MAX BET", true, "MAX\nBET"},  // lower-casing happens later, over the whole label
      {"Not Used", true, ""},
      {"Not Used  ", true, ""},
      {"BET/LINE", true, "BET\nLINE"},
      {"No.1", true, "No.\n1"},
      {"No.1", false, "No.1"},
      {"END.", true, "END."},
  };
  for (const auto& c : cases) EXPECT_EQ(deck_label_text(c.text, c.space_after_dot), c.label) << c.text;
}

TEST(DeckLabels, SecondaryKeysJoinTheirButton) {
  DeckKeyTexts keys;
  keys.button[2] = "GAMBLE";
  keys.secondary[17 - kFirstSecondaryKey] = std::make_pair(std::string("TAKE WIN"), 2);
  keys.secondary[18 - kFirstSecondaryKey] = std::make_pair(std::string("IGNORED"), 16);
  pcw_make_deck_labels(keys);
  // "GAMBLE\nTAKE\nWIN": two breaks, so no joining; "Gamble" is at the start, so nothing is cut.
  EXPECT_EQ(frontend::button_label(2), "Gamble\nTake\nWin");
}

}  // namespace
