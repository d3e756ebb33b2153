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

std::mutex g_mutex;
std::vector<int> g_touches;
std::atomic<int> g_status{0};

const DeviceHandler kRecordSlots[] = {
    [](i32 code) -> i32 {
      if (code == kTouchDisconnectedStatus) ++g_status;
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
  void SetUp() override {
    Touch::SetUp();
    {
      std::lock_guard lock(g_mutex);
      g_touches.clear();
    }
    g_status = 0;
    MtouchDrv* d = mtouch_get_driver();
    ASSERT_EQ(d->Control(0, 0, 0), 1);
    ASSERT_EQ(d->Control(2, reinterpret_cast<intptr_t>(&kRecord), 0), 1);
  }
  void TearDown() override {
    mtouch_set_disconnected(0);
    mtouch_get_driver()->Control(1, 0, 0);
    Touch::TearDown();
  }
};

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
    mtouch_put_event(kTouchRelease, 0, 0);
    size_t expected = before + (streaming ? 4 : 1);
    ASSERT_TRUE(wait_until([&] { return touches() >= expected; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(touches(), expected) << (streaming ? "streaming" : "single touch");
  }
  std::lock_guard lock(g_mutex);
  EXPECT_EQ(g_touches.front(), 13107300) << "x + y * 65536";
}

TEST_F(Started, ConcurrentWindowsLoseNoAcceptedEvent) {
  mtouch_get_driver()->Control(5, 0, 0);  // streaming: every touch is passed on
  std::atomic<int> accepted{0};
  std::vector<std::thread> windows;
  for (int w = 0; w < 4; ++w) {
    windows.emplace_back([&, w] {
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
  } cases[] = {{7, 0, 0, -1}, {3, 800, 0, -1}, {3, 0, 600, -1}, {3, 800, 600, 1}, {0, 0, 0, -1}, {2, 0x1000, 0, -1}};
  for (const auto& c : cases) EXPECT_EQ(d->Control(c.code, c.a, c.b), c.result) << "code " << c.code;
}

}  // namespace
