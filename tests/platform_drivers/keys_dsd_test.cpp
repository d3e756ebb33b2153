#include "platform/keys_dsd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "machine_folder.h"
#include "platform/board.h"
#include "wait.h"

namespace {

using namespace platform;
using Switches = MachineFolder;

std::mutex g_mutex;
std::vector<std::string> g_events;

void record(const std::string& e) {
  std::lock_guard lock(g_mutex);
  g_events.push_back(e);
}
std::vector<std::string> events() {
  std::lock_guard lock(g_mutex);
  return g_events;
}
size_t count() { return events().size(); }
void clear() {
  std::lock_guard lock(g_mutex);
  g_events.clear();
}

const keys_callbacks kRecordKeys = {
    [](int k) { record("down " + std::to_string(k)); },
    [](int k) { record("up " + std::to_string(k)); },
    [](int s) { record("on " + std::to_string(s)); },
    [](int s) { record("off " + std::to_string(s)); },
};

void start_keys() {
  frontend::iom_set_input(6, 2, 0xFF);  // key switches are active low: all off
  keys_dsd_register_drivers();
  gos::gos_start_devices();
  ASSERT_EQ(gos::gos_control(gos::DEV_KEYS, 0, reinterpret_cast<intptr_t>(&kRecordKeys), 0), 1);
}

TEST_F(Switches, KeysAreReportedInKeyOrder) {
  clear();
  start_keys();
  frontend::iom_set_input(4, 2, 0x80);  // key 0
  ASSERT_TRUE(wait_until([] { return count() >= 1; }));
  frontend::iom_set_input(4, 2, 0x00);
  ASSERT_TRUE(wait_until([] { return count() >= 2; }));
  frontend::iom_set_input(4, 1, 0x81);  // keys 8 and 15 together
  frontend::iom_set_input(4, 2, 0x01);  // key 7
  ASSERT_TRUE(wait_until([] { return count() >= 5; }));
  EXPECT_EQ(events(), (std::vector<std::string>{"down 0", "up 0", "down 7", "down 8", "down 15"}));
  EXPECT_TRUE(wait_until([] { return keys_reported() == 0x0181; })) << "the word of the keys reported down: " << keys_reported();
  frontend::iom_set_input(4, 1, 0x00);
  frontend::iom_set_input(4, 2, 0x00);
  EXPECT_TRUE(wait_until([] { return keys_reported() == 0; })) << "all reported up again";
  EXPECT_EQ(events().back(), "up 15");
}

TEST_F(Switches, PollingPauseKeepsTheLastKeyWord) {
  clear();
  start_keys();
  frontend::iom_set_input(6, 2, 0xFE);  // switch 0 on: proves the task has started polling
  ASSERT_TRUE(wait_until([] { return count() >= 1; }));
  clear();
  EXPECT_EQ(gos::gos_control(gos::DEV_KEYS, 2, 0, 0), 1);
  frontend::iom_set_input(4, 2, 0x40);  // key 1 held while polling is off
  frontend::iom_set_input(6, 2, 0xFC);  // switch 1 on as well
  ASSERT_TRUE(wait_until([] { return count() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(events(), (std::vector<std::string>{"on 1"})) << "switches are still polled, keys are not";
  EXPECT_EQ(gos::gos_control(gos::DEV_KEYS, 3, 0, 0), 1);
  ASSERT_TRUE(wait_until([] { return count() >= 2; }));
  EXPECT_EQ(events().back(), "down 1");
  // Control 1 forgets a held key, so it is reported again.
  EXPECT_EQ(gos::gos_control(gos::DEV_KEYS, 1, 0x4000, 0), 1);
  ASSERT_TRUE(wait_until([] { return count() >= 3; }));
  EXPECT_EQ(events().back(), "down 1");
  EXPECT_EQ(gos::gos_control(gos::DEV_KEYS, 77, 0, 0), 1) << "unknown keys code";
  EXPECT_EQ(gos::gos_control(gos::DEV_KEYS, 0, 0x12345678, 0), -1) << "a table from game memory is refused";
}

dsd_handlers make_recording_handlers() {
  dsd_handlers h{};
  // Each entry records its own number.
  static void (*const fns[kDsdHandlers])(int) = {
#define E(n) [](int) { record("entry " #n); }
      E(0),  E(1),  E(2),  E(3),  E(4),  E(5),  E(6),  E(7),  E(8),  E(9),  E(10), E(11), E(12), E(13), E(14), E(15),
      E(16), E(17), E(18), E(19), E(20), E(21), E(22), E(23), E(24), E(25), E(26), E(27), E(28), E(29), E(30), E(31),
#undef E
  };
  for (int i = 0; i < kDsdHandlers; ++i) h.entry[i] = fns[i];
  return h;
}

TEST_F(Switches, DoorEdgesAndTheResetReport) {
  clear();
  keys_dsd_register_drivers();
  gos::gos_start_devices();
  static const dsd_handlers handlers = make_recording_handlers();
  ASSERT_EQ(gos::gos_control(gos::DEV_DSD, 5, reinterpret_cast<intptr_t>(&handlers), 0), 1);
  // The first pass reports the whole state: door bits 0-7 fell (all 0), loop bits 0-7 except 4 broke,
  // bit 4 restored.
  ASSERT_TRUE(wait_until([] { return count() >= 16; }));
  clear();
  frontend::iom_set_input(6, 0, 0x04);  // door bit 2 opens
  ASSERT_TRUE(wait_until([] { return count() >= 1; }));
  EXPECT_EQ(events().front(), "entry 2");
  frontend::iom_set_input(6, 0, 0x00);
  ASSERT_TRUE(wait_until([] { return count() >= 2; }));
  EXPECT_EQ(events()[1], "entry 18");
  EXPECT_EQ(gos::gos_control(gos::DEV_DSD, 6, 0, 0) & 0xFF, 0);
  EXPECT_EQ(gos::gos_control(gos::DEV_DSD, 6, 0, 0) >> 8, 0xEF) << "only loop bit 4 is wired";
  clear();
  EXPECT_EQ(gos::gos_control(gos::DEV_DSD, 4, 0x02, 0), 1);
  ASSERT_TRUE(wait_until([] { return count() >= 8; }));
  auto e = events();
  EXPECT_NE(std::find(e.begin(), e.end(), "entry 1"), e.end()) << "pending bit 1 reported as risen";
  EXPECT_EQ(std::find(e.begin(), e.end(), "entry 17"), e.end()) << "and not as fallen";
  EXPECT_EQ(e.front(), "entry 16") << "bit 0 first: door bit 0 is reported as fallen";
  EXPECT_EQ(gos::gos_control(gos::DEV_DSD, 55, 0, 0), -1) << "unknown door code";
}

// A machine started again in the same process: the door driver's first pass reports the whole
// state as fresh edges each time, whatever the last pass of the run before saw.
TEST_F(Switches, EachStartReportsTheWholeDoorStateAgain) {
  static const dsd_handlers handlers = make_recording_handlers();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    clear();
    frontend::iom_set_input(6, 0, 0x00);
    keys_dsd_register_drivers();
    gos::gos_start_devices();
    ASSERT_EQ(gos::gos_control(gos::DEV_DSD, 5, reinterpret_cast<intptr_t>(&handlers), 0), 1);
    // Door bits 0-7 fell, loop bits 0-7 but 4 broke, loop bit 4 restored.
    ASSERT_TRUE(wait_until([] { return count() >= 16; })) << count();
    EXPECT_EQ(events().front(), "entry 16");
    // The run ends with a door open and the loop seen.
    frontend::iom_set_input(6, 0, 0x04);
    ASSERT_TRUE(wait_until([] { return count() >= 17; }));
    EXPECT_EQ(events().back(), "entry 2");
    gos::gos_kill_all();
  }
}

TEST_F(Switches, FirstDoorIsRememberedBeforeHandlersAreInstalled) {
  keys_dsd_register_drivers();
  frontend::iom_set_input(6, 0, 0x01);
  gos::gos_start_devices();
  ASSERT_TRUE(wait_until([] { return gos::gos_control(gos::DEV_DSD, 6, 0, 0) != 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(gos::gos_control(gos::DEV_DSD, 7, 0, 0), 1);
  EXPECT_EQ(gos::gos_control(gos::DEV_DSD, 7, 0, 0), 0) << "read clears the flag";
}

}  // namespace
