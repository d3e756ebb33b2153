#include "platform/gos_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "machine_folder.h"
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
