// The game-rules help as a timeline: a stand-in game answers help_func and records what it is asked
// to draw; the control entry is called as the machine monitor calls it, and the two help tasks do
// the rest on their own clocks (one timeout unit is about a second).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/guest_memory.h"
#include "control/test_seams.h"
#include "screens/help_scr.h"
#include "screens_fixture.h"

namespace {

using control::GameFn;
using screenstest::ScreensTest;
using std::chrono::milliseconds;

// Codes for help_scr_control(). The value -1 has two uses: passed in it closes help, and as an
// answer it means that help is closed or absent. Code 0 asks for the state.
constexpr int kOpen = 1, kNext = 2, kInit = 3, kToken = 5, kClose = -1, kState = 0;
// The drawing requests the game receives as help_func's first argument; the tests compare their
// sequence.
constexpr u32 kShow = 1, kTurn = 2, kHide = 3;

// The help tasks call this object while the test thread changes its settings, so the settings are
// atomic and the drawing record has a mutex. Functions that are not about help go on to MenuGame.
class HelpGame : public screenstest::MenuGame {
 public:
  // Sixty timeout units are about a minute, long enough that help does not time out in tests that
  // leave this value alone.
  std::atomic<u32> timeout{60}, version{150}, allowed{1}, pages{3};
  std::atomic<bool> with_help{true}, with_table{true};
  u32 table = 0;

  // The answer for help_func follows with_help at the moment of asking, so a test or TearDown can
  // take help away from a running game.
  bool has(GameFn fn) override {
    if (fn == GameFn::help_func) return with_help;
    return fn == GameFn::help_scr_is_allowed || fn == GameFn::gTok || MenuGame::has(fn);
  }
  // For help_func the first argument is a sub-code. Codes 1 to 3 are recorded as drawing, while
  // the others are questions answered from the settings and left out of the record.
  u32 call(GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) override {
    if (fn == GameFn::help_scr_is_allowed) return allowed;
    if (fn == GameFn::gTok) return a0 == 1010 ? 3 : u32(-1);
    if (fn != GameFn::help_func) return MenuGame::call(fn, a0, a1, a2, a3, a4);
    switch (a0) {
      case kShow:
      case kTurn:
      case kHide: {
        std::lock_guard lock(m_);
        drawn_.push_back(a0);
        return 0;
      }
      // The same token comes back from help_scr_control(kToken), and gTok above knows no other.
      case 4: return 1010;
      case 6: return timeout;
      case 7:
      case 13: return pages;
      case 8: return version;
      case 9: return with_table ? table : 0;
      default: return 0;
    }
  }
  // Returns a copy made under the lock, so a comparison is not disturbed by a task that draws
  // meanwhile.
  std::vector<u32> drawn() {
    std::lock_guard lock(m_);
    return drawn_;
  }

 private:
  std::mutex m_;
  std::vector<u32> drawn_;
};

class HelpTest : public ScreensTest {
 protected:
  // Tasks remembered from an earlier test are forgotten first. The game is put in place last, once
  // its table points at finished texts.
  void SetUp() override {
    ScreensTest::SetUp();
    screens::help_scr_forget_tasks();
    // Three pages of line-one and line-two texts; the last page has no line one.
    texts_ = static_cast<char*>(guest::heap_calloc(256));
    std::strcpy(texts_, "More rules");
    std::strcpy(texts_ + 64, "Any other button returns");
    // Two words a page for three pages. They hold guest addresses, not host pointers, and 0 stands
    // for a line that is missing.
    words_ = static_cast<u32*>(guest::heap_calloc(6 * 4));
    const u32 one = guest::to_guest(texts_), two = guest::to_guest(texts_ + 64);
    const u32 w[6] = {one, two, one, two, 0, two};
    std::memcpy(words_, w, sizeof w);
    help_.table = guest::to_guest(words_);
    control::test_seams().game = &help_;
  }
  void TearDown() override {
    // The game's texts go while the guest heap they came from is still there.
    help_.with_help = false;
    // Freed before the base class tears down, and only after with_help is off, so that has() no
    // longer offers help_func while its texts disappear.
    guest::heap_free(texts_);
    guest::heap_free(words_);
    ScreensTest::TearDown();
    screens::help_scr_forget_tasks();
  }
  // Polls for the exact sequence. A surplus request seen before the match fails the wait, but one
  // that arrives after the match goes unnoticed here.
  bool drawn_becomes(std::vector<u32> want, int ms = 5000) {
    return wait_until([&] { return help_.drawn() == want; }, milliseconds(ms));
  }
  static int state() { return screens::help_scr_control(kState); }

  HelpGame help_;
  char* texts_ = nullptr;
  u32* words_ = nullptr;
};

// With three pages, open shows the first and two presses turn to the second and third. The third
// press has no page left, so it answers -1 and the game is told to hide.
TEST_F(HelpTest, PressesWalkThePagesAndThePressAfterTheLastCloses) {
  ASSERT_EQ(screens::help_scr_control(kInit), -1) << "initialised closed";
  EXPECT_EQ(screens::help_page_count(), 3);
  EXPECT_EQ(screens::help_scr_control(kToken), 1010);
  EXPECT_EQ(screens::help_scr_control(kOpen), 1);
  ASSERT_TRUE(drawn_becomes({kShow}));
  EXPECT_EQ(screens::help_scr_control(kOpen), 1) << "a second open while open changes nothing";
  EXPECT_EQ(screens::help_scr_control(kNext), 1);
  EXPECT_EQ(screens::help_scr_control(kNext), 1);
  ASSERT_TRUE(drawn_becomes({kShow, kTurn, kTurn}));
  EXPECT_EQ(screens::help_scr_control(kNext), -1) << "past the last page";
  ASSERT_TRUE(drawn_becomes({kShow, kTurn, kTurn, kHide}));
  EXPECT_FALSE(panics_.saw("hlp"));
  EXPECT_FALSE(panics_.saw("help"));
}

TEST_F(HelpTest, OnePageClosesOnTheFirstTurn) {
  help_.pages = 1;
  screens::help_scr_control(kInit);
  screens::help_scr_control(kOpen);
  ASSERT_TRUE(drawn_becomes({kShow}));
  EXPECT_EQ(screens::help_scr_control(kNext), -1);
  ASSERT_TRUE(drawn_becomes({kShow, kHide}));
}

// Opened at 0 ms and pressed at about 500 ms, help should close near 1500 ms. Without the restart
// it would close near 1000 ms, so the 1300 ms bound tells the two apart with some slack.
TEST_F(HelpTest, UntouchedHelpTimesOutAfterItsUnitsAndAPressRestartsTheCount) {
  help_.timeout = 1;  // about one second
  screens::help_scr_control(kInit);
  const auto opened = std::chrono::steady_clock::now();
  screens::help_scr_control(kOpen);
  ASSERT_TRUE(drawn_becomes({kShow}));
  std::this_thread::sleep_for(milliseconds(500));
  screens::help_scr_control(kNext);  // the count starts again
  ASSERT_TRUE(drawn_becomes({kShow, kTurn, kHide}, 10000)) << "help never timed out";
  const auto open_for = std::chrono::steady_clock::now() - opened;
  EXPECT_GE(open_for, milliseconds(1300)) << "closed before a whole unit after the last press";
  EXPECT_EQ(state(), -1);
}

TEST_F(HelpTest, TheGamesRefusalClosesHelp) {
  screens::help_scr_control(kInit);
  screens::help_scr_control(kOpen);
  ASSERT_TRUE(drawn_becomes({kShow}));
  // No control call follows: the open help has to notice the changed answer by itself and close.
  help_.allowed = 0;
  ASSERT_TRUE(drawn_becomes({kShow, kHide}));
  EXPECT_EQ(state(), -1);
}

TEST_F(HelpTest, ACloseBeforeTheTaskRanDropsTheQueuedRequests) {
  screens::help_scr_control(kInit);
  // Open, close and open again at once: whatever the task had not yet read is dropped with the
  // close, so the game is never left drawing with help closed.
  screens::help_scr_control(kOpen);
  screens::help_scr_control(kClose);
  ASSERT_TRUE(wait_until([&] { return control::msg_count(control::msg_get_hlp_port()) == 0; }, milliseconds(5000)));
  // An empty port shows only that the requests were taken, so the task gets a moment to act on
  // them.
  std::this_thread::sleep_for(milliseconds(200));
  const std::vector<u32> drawn = help_.drawn();
  // Two outcomes are right, depending on whether the task ran before the close: nothing drawn, or
  // a show followed by its hide. A show alone would leave the game drawing.
  EXPECT_TRUE(drawn.empty() || drawn == std::vector<u32>({kShow, kHide})) << drawn.size();
  EXPECT_EQ(state(), -1);
}

TEST_F(HelpTest, WithoutHelpFuncEveryCodeAnswersMinusOneAndNothingIsSent) {
  help_.with_help = false;
  for (int code : {kInit, kOpen, kNext, kToken, 10, kClose, kState}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(screens::help_scr_control(code), -1);
  }
  EXPECT_EQ(screens::help_page_count(), 0);
  EXPECT_EQ(control::msg_count(control::msg_get_hlp_port()), 0);
}

TEST_F(HelpTest, ANewerStyleGameWithoutItsTextsTableIsAFatalError) {
  help_.with_table = false;
  screens::help_scr_control(kInit);
  screens::help_scr_control(kOpen);
  // The panic may come from a help task after the open call has returned, so it is waited for.
  EXPECT_TRUE(wait_until([&] { return panics_.saw("No help message line strings array set in game code"); }, milliseconds(5000)));
  EXPECT_TRUE(help_.drawn().empty()) << "the game is not asked to draw";
}

}  // namespace
