/*
 * Tests the touch-screen driver through its two entrances: mtouch_put_event feeds presses in as a
 * window would, and Control starts, stops and configures the driver. Results come back through a
 * table of two recording handlers, one for status codes and one for packed positions. They arrive
 * some time after the event was put, so tests wait for a count before they compare values. Driver
 * and records are global: the Started fixture empties the records, starts the driver and installs
 * the table, and afterwards clears calibration and stops it.
 */
#include "platform/mtouch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "base/guest_memory.h"
#include "machine_folder.h"
#include "wait.h"

namespace {

using namespace platform;
using Touch = MachineFolder;

// Guards g_touches and g_statuses, which the handlers fill while a test reads them; g_status is
// atomic and needs no lock.
std::mutex g_mutex;
std::vector<int> g_touches;
std::atomic<int> g_status{0};
std::vector<int> g_statuses;

// The position in the table decides the use: slot 0 gets status codes, slot 1 gets touches packed
// as x + y * 65536.
const DeviceHandler kRecordSlots[] = {
    [](i32 code) -> i32 {
      if (code == kTouchDisconnectedStatus) ++g_status;
      std::lock_guard lock(g_mutex);
      g_statuses.push_back(code);
      return 0;
    },
    [](i32 packed) -> i32 {
      std::lock_guard lock(g_mutex);
      g_touches.push_back(packed);
      return 0;
    },
};
const HandlerTable kRecord = {kRecordSlots, 2};

size_t touches() {
  std::lock_guard lock(g_mutex);
  return g_touches.size();
}

// Starts a fresh driver with the recording callbacks; the driver object is global, so each test
// stops it again.
class Started : public Touch {
 protected:
  // The records are emptied before the driver starts, so nothing of this run is lost, and the lock
  // is dropped first because the handlers take the same mutex.
  void SetUp() override {
    Touch::SetUp();
    {
      std::lock_guard lock(g_mutex);
      g_touches.clear();
      g_statuses.clear();
    }
    g_status = 0;
    MtouchDrv* d = mtouch_get_driver();
    ASSERT_EQ(d->Control(0, 0, 0), 1);
    ASSERT_EQ(d->Control(2, reinterpret_cast<intptr_t>(&kRecord), 0), 1);
  }
  // Calibration and the disconnected flag would otherwise reach the next test. The driver is
  // stopped before the base class kills the tasks and removes the folder.
  void TearDown() override {
    mtouch_get_driver()->ClearCalibration();
    mtouch_set_disconnected(0);
    mtouch_get_driver()->Control(1, 0, 0);
    Touch::TearDown();
  }
};

// Uses the plain folder fixture, so the driver is not running; this relies on each Started test
// having stopped it.
TEST_F(Touch, EventsBeforeStartAreRefused) {
  EXPECT_EQ(mtouch_put_event(kTouchDown, 1, 1), 0);
  EXPECT_EQ(mtouch_get_driver()->Control(1, 0, 0), -1) << "stop when not started";
}

TEST_F(Started, OneTouchPerPressUnlessStreaming) {
  for (int streaming : {0, 1}) {
    mtouch_get_driver()->Control(streaming ? 5 : 6, 0, 0);
    size_t before = touches();
    mtouch_put_event(kTouchDown, 100, 200);
    for (int i = 0; i < 3; ++i) mtouch_put_event(kTouchDown, 101 + i, 200);
    // The release ends the press. Without it the next round's first down would belong to the same
    // press.
    mtouch_put_event(kTouchRelease, 0, 0);
    // Each round puts four downs: streaming passes on all 4, single touch just the first.
    size_t expected = before + (streaming ? 4 : 1);
    ASSERT_TRUE(wait_until([&] { return touches() >= expected; }));
    // Reaching the count is not enough; the pause lets a surplus touch arrive and fail the
    // comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(touches(), expected) << (streaming ? "streaming" : "single touch");
  }
  std::lock_guard lock(g_mutex);
  // The first touch is (100, 200), and 100 + 200 * 65536 is 13107300.
  EXPECT_EQ(g_touches.front(), 13107300) << "x + y * 65536";
}

TEST_F(Started, ConcurrentWindowsLoseNoAcceptedEvent) {
  mtouch_get_driver()->Control(5, 0, 0);  // streaming: every touch is passed on
  std::atomic<int> accepted{0};
  std::vector<std::thread> windows;
  for (int w = 0; w < 4; ++w) {
    windows.emplace_back([&, w] {
      // The put returns 1 when the event is taken and 0 when it is refused, so the sum counts
      // accepted events. Up to 800 are possible, but refusals are allowed; the rule tested is that
      // accepted and delivered counts agree.
      for (int i = 0; i < 200; ++i) accepted += mtouch_put_event(kTouchDown, w, i);
    });
  }
  for (auto& t : windows) t.join();
  EXPECT_GT(accepted, 0);
  ASSERT_TRUE(wait_until([&] { return touches() >= static_cast<size_t>(accepted.load()); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(touches(), static_cast<size_t>(accepted.load())) << "every accepted event arrives exactly once";
}

TEST_F(Started, DisconnectedScreenIsReportedAndGetsNoTouches) {
  mtouch_set_disconnected(1);
  mtouch_put_event(kTouchDown, 5, 5);
  EXPECT_EQ(mtouch_get_driver()->Control(10, 0, 0), 1);
  ASSERT_TRUE(wait_until([] { return g_status >= 1; }));
  EXPECT_EQ(touches(), 0u);
  auto* info = guest::heap_new_zeroed<MtouchInfo>();
  // The 7 is a marker: for a disconnected screen the query fills in the make and leaves this field
  // alone, and once connected it becomes 1.
  info->connected = 7;
  EXPECT_EQ(mtouch_get_driver()->Control(4, guest::to_guest(info), 0), 1);
  EXPECT_STREQ(info->make, "Microtouch");
  EXPECT_STREQ(info->link, "");
  EXPECT_EQ(info->connected, 7);
  mtouch_set_disconnected(0);
  EXPECT_EQ(mtouch_get_driver()->Control(4, guest::to_guest(info), 0), 1);
  EXPECT_EQ(info->connected, 1);
  EXPECT_STREQ(info->link, "Win32");
  EXPECT_EQ(mtouch_get_driver()->Control(9, 0, 0), 1);
}

TEST_F(Started, ControlCodes) {
  MtouchDrv* d = mtouch_get_driver();
  const struct {
    int code;
    intptr_t a, b;
    int result;
  } cases[] = {{8, 0, 0, -1}, {3, 800, 0, -1}, {3, 0, 600, -1}, {3, 800, 600, 1}, {0, 0, 0, -1}, {2, 0x1000, 0, -1}};
  for (const auto& c : cases) EXPECT_EQ(d->Control(c.code, c.a, c.b), c.result) << "code " << c.code;
}

std::vector<int> statuses() {
  std::lock_guard lock(g_mutex);
  return g_statuses;
}

int last_touch() {
  std::lock_guard lock(g_mutex);
  // No touch gives -1, which cannot be mistaken for a packed place with the small positive
  // coordinates used here.
  return g_touches.empty() ? -1 : g_touches.back();
}

// One press: down (a drag of `downs` places from x, y) and up.
void tap(int x, int y, int downs = 1) {
  // The drag moves right one place at a time: tap(100, 400, 3) puts x = 100, 101 and 102 before
  // the single release.
  for (int i = 0; i < downs; ++i) mtouch_put_event(kTouchDown, x + i, y);
  mtouch_put_event(kTouchRelease, 0, 0);
}

TEST_F(Started, TwoTouchesCalibrateAndLaterTouchesAreMappedThroughTheSavedCalibration) {
  MtouchDrv* d = mtouch_get_driver();
  ASSERT_EQ(d->Control(3, 640, 480), 1);
  ASSERT_EQ(d->Control(7, 0, 0), 1);
  // The targets lie an eighth in from the edges of the 640 by 480 screen set above: 80 = 640 / 8
  // and 420 = 480 - 60.
  tap(100, 400, 3);  // the lower-left target (80, 420), touched off its middle; a drag is one point
  ASSERT_TRUE(wait_until([] { return statuses().size() == 1; }));
  tap(500, 100);  // the upper-right target (560, 60)
  ASSERT_TRUE(wait_until([] { return statuses().size() == 2; }));
  EXPECT_EQ(statuses(), (std::vector<int>{kTouchFirstPoint, kTouchSecondPoint}));
  EXPECT_EQ(touches(), 0u) << "calibration touches are no places";
  tap(300, 250);
  ASSERT_TRUE(wait_until([] { return touches() == 1; }));
  EXPECT_EQ(last_touch(), 300 + 250 * 65536) << "nothing is used before it is saved";
  ASSERT_EQ(d->Control(8, 0, 0), 1);
  EXPECT_EQ(d->Control(8, 0, 0), -1) << "saved once";
  const struct {
    int x, y;
    int mapped_x, mapped_y;
  } cases[] = {{100, 400, 80, 420}, {500, 100, 560, 60}, {300, 250, 320, 240}, {0, 479, 0, 479}, {639, 0, 639, 0}};
  for (const auto& c : cases) {
    const size_t before = touches();
    tap(c.x, c.y);
    ASSERT_TRUE(wait_until([&] { return touches() == before + 1; }));
    EXPECT_EQ(last_touch(), c.mapped_x + c.mapped_y * 65536) << c.x << "," << c.y;
  }
}

TEST_F(Started, TwoTouchesInOneLineAreACalibrationErrorAndNothingIsSaved) {
  MtouchDrv* d = mtouch_get_driver();
  ASSERT_EQ(d->Control(7, 0, 0), 1);
  tap(100, 400);
  // Same x as the first point, so there is no horizontal distance from which a scale could be
  // worked out. The second status is then the error code in place of the second-point code.
  tap(100, 100);
  ASSERT_TRUE(wait_until([] { return statuses().size() == 2; }));
  EXPECT_EQ(statuses().back(), kTouchCalibrationError);
  EXPECT_EQ(d->Control(8, 0, 0), -1);
  tap(50, 60);
  ASSERT_TRUE(wait_until([] { return touches() == 1; }));
  EXPECT_EQ(last_touch(), 50 + 60 * 65536) << "touches are taken as they come again";
  mtouch_set_disconnected(1);
  EXPECT_EQ(d->Control(7, 0, 0), -1) << "a screen that does not answer cannot be calibrated";
}

// A calibration ended before its second point (control 8 with one point taken) leaves calibration
// mode: the next touch is a place again, mapped through the calibration saved before.
TEST_F(Started, ACalibrationEndedEarlyKeepsTheOneBefore) {
  MtouchDrv* d = mtouch_get_driver();
  ASSERT_EQ(d->Control(3, 640, 480), 1);
  ASSERT_EQ(d->Control(7, 0, 0), 1);
  tap(100, 400);
  tap(500, 100);
  ASSERT_TRUE(wait_until([] { return statuses().size() == 2; }));
  ASSERT_EQ(d->Control(8, 0, 0), 1);
  const struct {
    const char* name;
    int points;  // taken before the end
  } cases[] = {{"no point", 0}, {"one point", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(d->Control(7, 0, 0), 1);
    const size_t statuses_before = statuses().size();
    if (c.points) {
      tap(200, 300);
      ASSERT_TRUE(wait_until([&] { return statuses().size() == statuses_before + 1; }));
    }
    EXPECT_EQ(d->Control(8, 0, 0), -1) << "nothing to save";
    const size_t before = touches();
    tap(300, 250);
    // Waits for either outcome, so a touch wrongly taken as a calibration point ends the wait at
    // once and the next check names the cause.
    ASSERT_TRUE(wait_until([&] { return touches() == before + 1 || statuses().size() > statuses_before + c.points; }));
    EXPECT_EQ(statuses().size(), statuses_before + c.points) << "the touch was taken as a calibration point";
    // The calibration from (100, 400) and (500, 100) is still in force: 1.2 * 300 - 40 is 320 and
    // 1.2 * 250 - 60 is 240.
    EXPECT_EQ(last_touch(), 320 + 240 * 65536) << "mapped through the calibration saved before";
  }
}

// A machine's stop renews the driver's record: the next run finds it stopped, with a fresh screen
// and no streaming, as the first run did, while the emulation window stays as the front end left it.
TEST_F(Started, TheNextRunStartsAsTheFirstDid) {
  MtouchDrv* d = mtouch_get_driver();
  ASSERT_EQ(d->Control(7, 0, 0), 1);
  tap(100, 400);
  tap(500, 100);
  ASSERT_TRUE(wait_until([] { return statuses().size() == 2; }));
  ASSERT_EQ(d->Control(8, 0, 0), 1);
  // Streaming is switched on so that the end of the test can show that the renewal switched it
  // off.
  ASSERT_EQ(d->Control(5, 0, 0), 1);
  ASSERT_FALSE(d->calibration().identity);
  mtouch_set_disconnected(1);
  ASSERT_EQ(d->Control(1, 0, 0), 1);  // the run's tasks end before its records are read or renewed
  const base::RunRecord record = mtouch_run_record();
  EXPECT_FALSE(record.is_new()) << "a stop alone keeps the calibration";
  record.renew();
  EXPECT_TRUE(record.is_new());
  EXPECT_FALSE(d->started());
  EXPECT_TRUE(d->calibration().identity) << "a fresh screen";
  auto* info = guest::heap_new_zeroed<MtouchInfo>();
  ASSERT_EQ(d->Control(4, guest::to_guest(info), 0), 1);
  EXPECT_EQ(info->link[0], 0) << "still disconnected: the window is the front end's";
  mtouch_set_disconnected(0);
  ASSERT_EQ(d->Control(0, 0, 0), 1) << "the next run starts it";
  ASSERT_EQ(d->Control(2, reinterpret_cast<intptr_t>(&kRecord), 0), 1);
  // Three downs in one press: a streaming mode left over from the run before would deliver three
  // touches here instead of one.
  tap(300, 250, 3);
  ASSERT_TRUE(wait_until([] { return touches() == 1; }));
  tap(310, 260);
  ASSERT_TRUE(wait_until([] { return touches() == 2; }));
  // The old calibration would have turned (310, 260) into (332, 252).
  EXPECT_EQ(last_touch(), 310 + 260 * 65536) << "unmapped";
  EXPECT_EQ(touches(), 2u) << "one touch a press: streaming is off";
}

}  // namespace
