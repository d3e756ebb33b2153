// The factory test on a test clock (stopped by time, by the stop key, by a lockup and by the audit
// key), and the display-unit tests against a display unit that records what it is told to show.
#include <gtest/gtest.h>

#include <array>

#include "control/control_private.h"
#include "control/lamps.h"
#include "machine/machine.h"
#include "platform/gos.h"
#include "screens/tst_screens.h"
#include "screens_fixture.h"

namespace {

using screens::pad;
using screenstest::ScreensTest;

constexpr int N = screenstest::kNext, S = screenstest::kSelect, X = screenstest::kExit, P = screenstest::kPrevious;
constexpr u32 kHighlightFg = 0xFF000000, kHighlightBg = 0xFFFFFF77;
constexpr int kLampOn = 0, kLampOff = 1, kLampSlow = 3, kAnimation = 2, kKeys = 3;
constexpr std::chrono::seconds kLimit{60};

// The machine's clock as the test sets it: device 29's time, in seconds.
std::atomic<u32> g_clock{1'700'000'000};
int test_clock(gos::gos_device*, intptr_t code, intptr_t a, intptr_t) {
  if (code != 0) return 1;
  *reinterpret_cast<u32*>(a) = g_clock.load();
  return 1;
}

// Polling screens are followed by what they draw; a key is sent without waiting for a wait.
void press(int k) {
  control::msg_send(control::msg_get_mmc_port(), control::PLAYER_KEY_MTYPE, k, 1);
  control::msg_send(control::msg_get_mmc_port(), control::PLAYER_KEY_MTYPE, k, 0);
}

class FactoryTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    rtc_ = gos::gos_device_row(gos::DEV_RTC);
    gos::gos_device row = rtc_;
    row.control = test_clock;
    gos::gos_install_device(gos::DEV_RTC, &row);
    g_clock = 1'700'000'000;
    // Test mode as the menu allows it: the main door open and the audit key on.
    control::flt_set_active(2, true);
    control::flt_set_active(28, true);
  }
  void TearDown() override {
    ScreensTest::TearDown();
    control::flt_set_active(2, false);
    control::flt_set_active(28, false);
    gos::gos_install_device(gos::DEV_RTC, &rtc_);
  }
  static bool shows(int r, int column, const std::string& text) { return text_at(r, column, text.size()) == text; }
  static bool running() { return shows(27, 34, "- Press to stop Factory Test"); }
  static std::string result() { return text_at(15, 20, 38); }
  static std::string hours() { return text_at(11, 35, 3); }
  static std::string now(u32 seconds) { return screens::audit_time(seconds); }
  static int lamp(int group, int k) { return control::ind_lamp_state(group, k); }

  gos::gos_device rtc_{};
};

TEST_F(FactoryTest, RunsUntilItsHoursHavePassedAndSaysItCompleted) {
  gos::gos_control(gos::DEV_LAMPS, kLampOff, 6, 0);
  gos::gos_control(gos::DEV_LAMPS, kLampOn, kKeys, 5);
  run(screens::omm_factory_test_main);
  EXPECT_EQ(text_at(3, 28, 24), "TEST MODE - FACTORY TEST") << grid();
  EXPECT_EQ(text_at(7, 35, 24), now(g_clock));
  EXPECT_EQ(text_at(10, 10, 17), "Test Description:");
  EXPECT_EQ(text_at(10, 35, 24), "Coin Entry Diverter Test");
  EXPECT_EQ(hours(), "12 ");
  EXPECT_EQ(text_at(9, 35, 2), "1 ");
  EXPECT_EQ(result(), std::string(38, ' '));
  EXPECT_EQ(control::omm_lamp_test_flag(), 1);
  press(N);
  ASSERT_TRUE(wait_until(running, kLimit)) << grid();
  EXPECT_EQ(lamp(kAnimation, 4), kLampSlow) << "every lamp flashes slowly while it runs";
  EXPECT_EQ(lamp(kKeys, 5), kLampSlow);
  // Half the time: the hours left count down after the next step.
  g_clock += 6 * 3600 + 10;
  ASSERT_TRUE(wait_until([] { return hours() == "6  "; }, kLimit)) << grid();
  // Each step starts on a cleared screen and draws its prompt again: still running is a prompt that
  // comes back, where a finished test would leave the main prompt for good.
  EXPECT_TRUE(wait_until(running, kLimit)) << grid();
  g_clock += 6 * 3600;
  ASSERT_TRUE(wait_until([] { return result() == "*** LAST PROGRAMMED TEST COMPLETED ***"; }, kLimit)) << grid();
  EXPECT_EQ(text_at(16, 20, 32), "      (" + now(g_clock) + ")");
  EXPECT_TRUE(wait_until([] { return shows(23, 34, "- Press to start Factory Test"); }, kLimit)) << "the main prompt again";
  EXPECT_EQ(lamp(kAnimation, 4), kLampOff) << "the lamps stop with the test";
  EXPECT_EQ(audit_off(), screens::kAuditOff);
  EXPECT_EQ(lamp(kKeys, 5), kLampOn) << "the lamps as they were before the test";
  EXPECT_EQ(control::omm_lamp_test_flag(), 0);
  EXPECT_FALSE(screens::g_programmed_test_mode);
}

// The machine stopped while the factory test runs (its task killed wherever it stood) and the
// on-screen keyboard is open: the stop renews the screens' records with the rest of the run's, and
// the next run in the same process starts with neither.
TEST_F(FactoryTest, AMachineStoppedDuringTheTestStartsItsNextRunWithFreshScreens) {
  const int before = waits_;
  const gos::gos_pid task = gos::gos_create([] { screens::omm_factory_test_main(); }, "factory test");
  ASSERT_NE(task, -1);
  gos::gos_resume(task);
  ASSERT_TRUE(wait_until([&] { return waits_ > before; })) << "the test never waited for a key";
  press(N);
  ASSERT_TRUE(wait_until(running, kLimit)) << grid();
  char text[11] = "HOUSE";
  ASSERT_EQ(screens::kbd_open(text, 10, "Enter House Number:"), 1);
  ASSERT_TRUE(screens::kbd_is_open());
  // The stop ends every task first, the lamps' too: the check of a record puts a new one in its
  // place for a moment, which no task may read meanwhile.
  gos::gos_kill_all();

  // What the run left in the screens is among the records the machine's stop renews.
  const std::vector<std::string> screens_left = base::records_not_new(screens::screens_run_records());
  EXPECT_FALSE(screens_left.empty()) << "the keyboard and the factory test left nothing";
  const std::vector<std::string> renewed = machine::record_names();
  for (const std::string& name : screens_left) {
    EXPECT_NE(std::find(renewed.begin(), renewed.end(), name), renewed.end()) << name;
  }
  for (const base::RunRecord& r : screens::screens_run_records()) r.renew();
  EXPECT_EQ(base::records_not_new(screens::screens_run_records()), std::vector<std::string>{});

  // The next run: no keyboard, and a video monitor pattern waits for a key again (a release is not
  // its end, a press is) instead of returning at once as in the factory test.
  EXPECT_FALSE(screens::kbd_is_open()) << "the last run's keyboard";
  const int port = control::msg_get_mmc_port();
  result_ = -1;
  screen_ = std::thread([this] { result_ = screens::monitor_test_main(3); });
  control::msg_send(port, control::PLAYER_KEY_MTYPE, 7, 0);
  control::msg_send(port, control::PLAYER_KEY_MTYPE, 7, 1);
  screen_.join();
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(control::msg_count(port), 0) << "the pattern returned without its key";
  while (control::msg_count(port) > 0) {
    control::msg_record m{};
    control::msg_recv(port, &m);
  }
}

TEST_F(FactoryTest, TheStopKeyLeavesTheHoursThatAreLeftAndTheTestContinuesFromThem) {
  run(screens::omm_factory_test_main);
  press(N);
  ASSERT_TRUE(wait_until(running, kLimit)) << grid();
  g_clock += 2 * 3600 + 1800;  // 9.5 hours left: ten whole hours, rounded up
  press(P);
  ASSERT_TRUE(wait_until([] { return result() == "***    TEST STOPPED BY OPERATOR    ***"; }, kLimit)) << grid();
  EXPECT_EQ(hours(), "10 ");
  EXPECT_EQ(text_at(16, 20, 32), "      (" + now(g_clock) + ")");
  EXPECT_TRUE(wait_until([] { return shows(25, 34, "- Press to continue Factory Test"); }, kLimit)) << grid();
  EXPECT_EQ(lamp(kAnimation, 0), kLampOff);
  press(N);
  ASSERT_TRUE(wait_until(running, kLimit)) << grid();
  EXPECT_EQ(result(), std::string(38, ' '));
  g_clock += 10 * 3600;
  ASSERT_TRUE(wait_until([] { return result() == "*** LAST PROGRAMMED TEST COMPLETED ***"; }, kLimit)) << grid();
  EXPECT_EQ(audit_off(), screens::kAuditOff);
}

TEST_F(FactoryTest, ALockupStopsItButTheOpenMainDoorDoesNot) {
  run(screens::omm_factory_test_main);
  press(N);
  ASSERT_TRUE(wait_until(running, kLimit)) << grid();
  ASSERT_TRUE(wait_until([] { return shows(10, 35, "Grid Linearity Test"); }, kLimit)) << "one step done, door open" << grid();
  EXPECT_TRUE(wait_until(running, kLimit)) << grid();
  control::flt_set_active(45, true);
  ASSERT_TRUE(wait_until([] { return result() == "***     TEST STOPPED BY LOCKUP     ***"; }, kLimit)) << grid();
  EXPECT_EQ(hours(), "12 ");
  EXPECT_EQ(text_at(25, 20, 46), std::string(46, ' ')) << "no continuing while it lasts";
  const int before = waits_;
  press(N);
  press(S);  // a key after the refused start: the screen has taken both
  ASSERT_TRUE(wait_until([&] { return control::msg_count(control::msg_get_mmc_port()) == 0 && waits_ > before; }));
  EXPECT_FALSE(running());
  control::flt_set_active(45, false);
  press(S);
  ASSERT_TRUE(wait_until([] { return shows(25, 34, "- Press to continue Factory Test"); }, kLimit)) << grid();
  press(N);
  ASSERT_TRUE(wait_until(running, kLimit)) << grid();
  // The audit key turned off in the middle of a run ends the screen at once.
  control::msg_send(control::msg_get_mmc_port(), control::OPERATOR_KEY_MTYPE, 1, 0);
  screen_.join();
  EXPECT_EQ(result_, screens::kAuditOff);
  EXPECT_FALSE(screens::g_programmed_test_mode);
  EXPECT_EQ(lamp(kAnimation, 0), kLampOff);
}

TEST_F(FactoryTest, TheDurationIsEditedWithWrappingAndACancelPutsTwelveBack) {
  run(screens::omm_factory_test_main);
  struct Step {
    std::vector<int> keys;
    const char* hours;
    bool edited;  // drawn as the value being edited
  } steps[] = {
      {{P}, "12 ", false},  // into the edit
      {{P}, "11 ", true},
      {{N, N, N}, "14 ", true},
      {{S}, "14 ", false},   // accepted
      {{P, N}, "15 ", true},
      {{X}, "12 ", false},   // cancelled
      {{P, P, P, P, P, P, P, P, P, P, P, P}, "1  ", true},
      {{P}, "48 ", true},
      {{N}, "1  ", true},
      {{S}, "1  ", false},
  };
  for (const Step& s : steps) {
    for (int k : s.keys) key(k);
    EXPECT_EQ(hours(), s.hours) << grid();
    EXPECT_EQ(colours_at(11, 35) == std::make_pair(kHighlightFg, kHighlightBg), s.edited) << s.hours;
  }
  EXPECT_EQ(text_at(23, 34, 29), "- Press to start Factory Test");
  key(S);
  EXPECT_EQ(text_at(5, 5, 24), "Coin Entry Diverter Test") << grid();
  EXPECT_EQ(text_at(9, 5, 24), "Green Colour Purity Test");
  EXPECT_EQ(text_at(5, 45, 23), "Blue Colour Purity Test") << "the list goes on in the second column";
  EXPECT_EQ(text_at(7, 45, 10), "Sound Test");
  EXPECT_EQ(text_at(8, 45, 27), std::string(27, ' '));
  EXPECT_EQ(text_at(9, 45, 27), std::string(27, ' '));
  key(X);
  EXPECT_EQ(text_at(9, 10, 12), "Cycle Count:") << "back to the data" << grid();
  EXPECT_EQ(audit_off(), screens::kAuditOff);
}

// ---- Display unit ----------------------------------------------------------------------------------------

using Character = std::array<i32, 4>;  // display, position, value, decimal point

struct Unit {
  std::mutex mutex;
  std::vector<i32> positions;  // per display
  std::vector<Character> written;
  std::vector<int> modes;  // 1005 on, 1007 off
  std::vector<Character> take() {
    std::lock_guard lock(mutex);
    return std::exchange(written, {});
  }
};
Unit& unit() {
  static Unit u;
  return u;
}
int unit_control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t) {
  Unit& u = unit();
  std::lock_guard lock(u.mutex);
  switch (code) {
    case 1015: return int(u.positions.size());
    case 1014:
      for (size_t d = 0; d < u.positions.size(); ++d) reinterpret_cast<i32*>(a)[d * 3 + 2] = u.positions[d];
      return 1;
    case 1010: {
      Character c;
      std::memcpy(c.data(), reinterpret_cast<const i32*>(a), sizeof c);
      u.written.push_back(c);
      return 1;
    }
    case 1005:
    case 1007: u.modes.push_back(int(code)); return 1;
    default: return 1;
  }
}

class DisplayUnit : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    saved_ = gos::gos_device_row(gos::DEV_DISPLAY);
    gos::gos_device row = gos::gos_default_row(gos::DEV_DISPLAY);
    row.control = unit_control;
    gos::gos_install_device(gos::DEV_DISPLAY, &row);
  }
  void TearDown() override {
    ScreensTest::TearDown();
    gos::gos_install_device(gos::DEV_DISPLAY, &saved_);
  }
  static void displays(std::vector<i32> positions) {
    std::lock_guard lock(unit().mutex);
    unit().positions = std::move(positions);
    unit().written.clear();
    unit().modes.clear();
  }
  static std::vector<int> modes() {
    std::lock_guard lock(unit().mutex);
    return unit().modes;
  }
  gos::gos_device saved_{};
};

TEST_F(DisplayUnit, ManualTestWritesTheChosenCharacterAndBlanksThePlaceItLeft) {
  displays({3, 2});
  run(screens::omm_display_unit_manual_test_main);
  EXPECT_EQ(text_at(3, 22, 36), "TEST MODE - DISPLAY UNIT MANUAL TEST") << grid();
  EXPECT_EQ(colours_at(5, 20), std::make_pair(kHighlightFg, kHighlightBg)) << "DISPLAY";
  EXPECT_EQ(text_at(7, 30, 6), "     0");
  EXPECT_EQ(unit().take(), (std::vector<Character>{{0, 0, 0, 0}}));
  EXPECT_EQ(modes(), std::vector<int>{1005});
  struct Step {
    const char* what;
    std::vector<int> keys;
    std::vector<Character> written;
    const char* values;  // display, position, value and decimal as drawn
  } steps[] = {
      {"position: previous wraps to the last of three", {N, S, P}, {{0, 0, 15, 0}, {0, 2, 0, 0}}, "1 3      0  NO"},
      {"value: previous wraps to BLANK", {S, N, S, P}, {{0, 2, 15, 0}}, "1 3  BLANK  NO"},
      {"decimal point", {S, N, S, N}, {{0, 2, 15, 1}}, "1 3  BLANK YES"},
      {"a display with fewer positions lowers the position", {S, N, S, N}, {{0, 2, 15, 0}, {1, 1, 15, 1}}, "2 2  BLANK YES"},
      {"display wraps back to the first", {N}, {{1, 1, 15, 0}, {0, 1, 15, 1}}, "1 2  BLANK YES"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    for (int k : s.keys) key(k);
    EXPECT_EQ(unit().take(), s.written);
    const std::string drawn = text_at(5, 35, 1) + " " + text_at(6, 35, 1) + " " + text_at(7, 30, 6) + " " + text_at(8, 34, 3);
    EXPECT_EQ(drawn, s.values) << grid();
  }
  EXPECT_EQ(text_at(25, 34, 26), "- Press to increment value") << "still editing the display";
  EXPECT_EQ(audit_off(), screens::kAuditOff);
  EXPECT_EQ(modes().back(), 1007);
}

TEST_F(DisplayUnit, AutomaticTestRunsEveryCharacterAtEveryPositionAndOneMore) {
  displays({0});
  run(screens::omm_display_unit_auto_test_main);
  EXPECT_EQ(text_at(7, 38, 13), " Not Started ") << grid();
  EXPECT_EQ(text_at(25, 34, 31), "- Press to start automatic test");
  press(N);
  ASSERT_TRUE(wait_until([] { return text_at(7, 38, 13) == " Finished    "; }, kLimit)) << grid();
  std::vector<Character> want;
  for (int v = 0; v < 16; ++v) want.push_back({0, 0, v, v < 15 ? 1 : 0});
  EXPECT_EQ(unit().take(), want);

  displays({4, 4});
  press(N);
  ASSERT_TRUE(wait_until([] { return text_at(7, 38, 13) == " Testing     "; }, kLimit)) << grid();
  EXPECT_EQ(text_at(26, 34, 30), "- Press to stop automatic Test");
  press(P);
  ASSERT_TRUE(wait_until([] { return text_at(7, 38, 13) == " Stopped     "; }, kLimit)) << grid();
  EXPECT_LT(unit().take().size(), 16u * 10) << "stopped before the end";
  EXPECT_EQ(modes(), (std::vector<int>{1005, 1007}));
  EXPECT_EQ(audit_off(), screens::kAuditOff);
}

TEST_F(DisplayUnit, FullyOnTestLightsEveryPositionOfEveryDisplay) {
  displays({1, 0});
  run(screens::omm_display_unit_full_on_test_main);
  EXPECT_EQ(text_at(3, 21, 38), "TEST MODE - DISPLAY UNIT FULLY ON TEST") << grid();
  press(N);
  ASSERT_TRUE(wait_until([] { return text_at(7, 38, 13) == " Finished    "; }, kLimit)) << grid();
  EXPECT_EQ(unit().take(), (std::vector<Character>{{0, 0, 8, 1}, {0, 1, 8, 1}, {1, 0, 8, 1}}));
  // The exit key stops a run and leaves the screen.
  displays({40});
  press(N);
  ASSERT_TRUE(wait_until([] { return text_at(7, 38, 13) == " Testing     "; }, kLimit)) << grid();
  press(X);
  screen_.join();
  EXPECT_EQ(result_, screens::kExit);
  EXPECT_EQ(modes().back(), 1007) << "the unit leaves its test mode";
}

TEST_F(DisplayUnit, AUnitWithoutDisplaysSaysSoInTheManualTest) {
  displays({});
  run(screens::omm_display_unit_manual_test_main);
  EXPECT_EQ(text_at(10, 20, 37), "The display unit reports no displays.") << grid();
  key(X);
  screen_.join();
  EXPECT_EQ(result_, screens::kExit);
  EXPECT_TRUE(unit().take().empty());
}

}  // namespace
