#include "platform/pcw_drv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <mutex>
#include <thread>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "base/guest_memory.h"
#include "platform/device_handlers.h"
#include "platform/env.h"
#include "platform/image_store.h"
#include "machine_folder.h"
#include "wait.h"

namespace {

using namespace platform;
using Drivers = MachineFolder;

intptr_t host(const void* p) { return reinterpret_cast<intptr_t>(p); }

TEST_F(Drivers, BlankStaticRamIsFailedUntilCleared) {
  load();
  pcw_register_drivers();
  gos::gos_start_devices();
  EXPECT_EQ(gos::gos_control(gos::DEV_SRAM, 8, 0, 0), -1);
  auto* words = guest::heap_new_zeroed<u32>(4);
  words[0] = 11;
  words[1] = 22;
  auto* block = guest::heap_new_zeroed<SramBlock>();
  *block = {100, guest::to_guest(words), 2};
  EXPECT_EQ(gos::gos_control(gos::DEV_SRAM, 1, host(block), 0), -1) << "checked write refused while failed";
  EXPECT_EQ(env_read_sram_word(100), 0u);
  EXPECT_EQ(gos::gos_control(gos::DEV_SRAM, 3, host(block), 0), 1);
  EXPECT_EQ(env_read_sram_word(101), 22u);
  EXPECT_EQ(gos::gos_write(gos::DEV_SRAM, 5, 55), 1);
  EXPECT_EQ(env_read_sram_word(5), 55u);
  u32 word = 0;
  EXPECT_EQ(gos::gos_read(gos::DEV_SRAM, 5, host(&word)), -1) << "read stores but reports the failure";
  EXPECT_EQ(word, 55u);
  EXPECT_EQ(gos::gos_control(gos::DEV_SRAM, 5, 0, 0), 1);
  EXPECT_EQ(gos::gos_control(gos::DEV_SRAM, 8, 0, 0), 1);
  EXPECT_EQ(env_read_sram_word(101), 0u) << "control 5 clears every word";
  words[0] = 7;
  EXPECT_EQ(gos::gos_control(gos::DEV_SRAM, 1, host(block), 0), 1);
  std::memset(words, 0, 16);
  block->count = 3;
  EXPECT_EQ(gos::gos_control(gos::DEV_SRAM, 6, host(block), 0), 1);
  EXPECT_EQ(words[0] + words[1] + words[2], 21u) << "control 6 reads the first word three times";
}

TEST_F(Drivers, StaticRamBlocksFromTheGameAreChecked) {
  load();
  pcw_register_drivers();
  gos::gos_start_devices();
  auto* block = guest::heap_new_zeroed<SramBlock>();
  *block = {0, 0x1000, 4};  // words at an unmapped address
  EXPECT_THROW(gos::gos_control(gos::DEV_SRAM, 0, guest::to_guest(block), 0), guest::GuestFault);
  EXPECT_THROW(gos::gos_control(gos::DEV_SRAM, 0, 0x2000, 0), guest::GuestFault) << "block pointer unmapped";
}

TEST_F(Drivers, EepromLengthsAndCopies) {
  std::string image(512, '\0');
  for (int i = 0; i < 512; ++i) image[i] = static_cast<char>(i * 7);
  write("EEprom.bin", image);
  load();
  pcw_register_drivers();
  gos::gos_start_devices();
  std::vector<u8> buffer(600, 0xAA);
  for (int length : {511, 514, -2, 513}) {
    EXPECT_EQ(gos::gos_read(gos::DEV_EEPROM, host(buffer.data()), length), -1) << length;
  }
  EXPECT_EQ(buffer[0], 0xAA) << "a refused read copies nothing";
  EXPECT_EQ(gos::gos_read(gos::DEV_EEPROM, host(buffer.data()), 512), 1);
  EXPECT_EQ(std::memcmp(buffer.data(), image.data(), 512), 0);
  u8 record[4] = {1, 2, 3, 4};
  EXPECT_EQ(gos::gos_write(gos::DEV_EEPROM, host(record), 4), 1);
  EXPECT_EQ(env_get_eeprom_image()[2], 3);
  EXPECT_EQ(env_get_eeprom_image()[4], static_cast<u8>(4 * 7)) << "bytes past the write stay";
}

TEST_F(Drivers, ClockKeepsValidDatesOnly) {
  load();
  pcw_register_drivers();
  gos::gos_start_devices();
  i32 record[kRtcFields];
  EXPECT_EQ(gos::gos_read(gos::DEV_RTC, host(record), 0), -1) << "unset clock reads as invalid";
  EXPECT_EQ(record[3], 1);
  EXPECT_EQ(record[8], -1);
  i32 y2k[kRtcFields] = {0, 0, 12, 31, 11, 99, 0, 0, 0};
  EXPECT_EQ(gos::gos_write(gos::DEV_RTC, host(y2k), 0), 1);
  EXPECT_EQ(gos::gos_read(gos::DEV_RTC, host(record), 0), 1);
  EXPECT_EQ(std::memcmp(record, y2k, sizeof(i32) * 6), 0);
  const i32 bad[][6] = {{0, 0, 0, 1, 0, 93}, {0, 0, 0, 1, 0, 195}, {60, 0, 0, 1, 0, 100}, {0, 0, 24, 1, 0, 100},
                        {0, 0, 0, 0, 0, 100}, {0, 0, 0, 1, 12, 100}};
  for (const auto& r : bad) {
    i32 full[kRtcFields] = {r[0], r[1], r[2], r[3], r[4], r[5], 0, 0, 0};
    EXPECT_EQ(gos::gos_write(gos::DEV_RTC, host(full), 0), -1) << r[0] << " " << r[2] << " " << r[5];
  }
  EXPECT_EQ(gos::gos_read(gos::DEV_RTC, host(record), 0), 1) << "a refused write leaves the date";
  EXPECT_EQ(record[5], 99);
  for (i32 years : {94, 194}) {
    i32 edge[kRtcFields] = {59, 59, 23, 1, 0, years, 0, 0, 0};
    EXPECT_EQ(gos::gos_write(gos::DEV_RTC, host(edge), 0), 1) << years << " years since 1900 is in range";
    EXPECT_EQ(gos::gos_read(gos::DEV_RTC, host(record), 0), 1);
    EXPECT_EQ(record[5], years);
  }
  i32 now = 0;
  gos::gos_control(gos::DEV_RTC, 0, host(&now), 0);
  EXPECT_GT(now, 1700000000);
}

// The machine's time as the clock's control 0 gives it: seconds since 1970 in a 32-bit word, read
// unsigned as machine control reads it, and the computer's own time.
u32 machine_time() {
  i32 t = 0;
  gos::gos_control(gos::DEV_RTC, 0, host(&t), 0);
  return u32(t);
}
i64 host_time() { return i64(std::time(nullptr)); }

// The machine's clock set by the operator moves the machine's time, not the computer's, and lives
// in the EEPROM image: a new start with that image keeps it. Every year the clock screen offers
// can be set.
TEST_F(Drivers, MachineClockKeepsTheOperatorsSettingInTheEepromImage) {
  const struct {
    const char* name;
    i64 set;
  } cases[] = {{"31 December 1999, 12:00:00 UTC", 946641600},
               {"1 January 2040, 00:00:00 UTC", 2208988800},
               {"1 June 2093, 00:00:00 UTC", 3894652800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load();
    pcw_register_drivers();
    gos::gos_start_devices();
    EXPECT_EQ(gos::gos_control(gos::DEV_RTC, 1, intptr_t(c.set), 0), 1);
    EXPECT_GE(i64(machine_time()), c.set);
    EXPECT_LT(i64(machine_time()), c.set + 60);
    EXPECT_GT(std::time(nullptr), 1700000000) << "the computer's clock is not touched";
    const std::vector<u8> image(env_get_eeprom_image(), env_get_eeprom_image() + kEepromSize);
    EXPECT_EQ(std::vector<u8>(image.begin(), image.begin() + 220), std::vector<u8>(220, 0)) << "the options block is left alone";

    write(kDefaultEepromFile, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
    load();
    gos::gos_start_devices();
    EXPECT_GE(i64(machine_time()), c.set);
    EXPECT_LT(i64(machine_time()), c.set + 60) << "the setting survives a new start";
    gos::gos_kill_all();
  }
}

// Times the clock's date record cannot hold are no settings, and leave the clock as it was (here
// the computer's time): among them what control start-up makes of an unset record, 1 January 1900.
TEST_F(Drivers, TimesOutsideTheClocksYearsAreNoSetting) {
  load();
  pcw_register_drivers();
  gos::gos_start_devices();
  i32 record[kRtcFields];
  ASSERT_EQ(gos::gos_read(gos::DEV_RTC, host(record), 0), -1) << "unset";
  std::tm unset{};
  unset.tm_sec = record[0];
  unset.tm_min = record[1];
  unset.tm_hour = record[2];
  unset.tm_mday = record[3];
  unset.tm_mon = record[4];
  unset.tm_year = record[5];
  unset.tm_isdst = record[8];
  const struct {
    const char* name;
    i64 set;
  } cases[] = {{"the unset record's 1 January 1900", i64(std::mktime(&unset))},
               {"1 January 1900, 00:00:00 UTC", -2208988800},
               {"1970", 12345},
               {"30 December 1993", 757382400 - 2 * 86400},
               {"3 January 2095", 3944678400 + 2 * 86400},
               {"2242, past 32-bit time", i64(1) << 33}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gos::gos_control(gos::DEV_RTC, 1, intptr_t(c.set), 0), -1);
    EXPECT_NEAR(double(machine_time()), double(host_time()), 60) << "the computer's time stays in use";
  }
}

// A clock set a moment before 19 January 2038, 03:14:07 UTC (the last second of signed 32-bit
// time) runs on past it.
TEST_F(Drivers, MachineClockRunsOnPastJanuary2038) {
  load();
  pcw_register_drivers();
  gos::gos_start_devices();
  constexpr i64 kLast32 = 2147483647;
  ASSERT_EQ(gos::gos_control(gos::DEV_RTC, 1, intptr_t(kLast32 - 1), 0), 1);
  EXPECT_TRUE(wait_until([] { return i64(machine_time()) > kLast32 + 1; })) << machine_time();
  EXPECT_LT(i64(machine_time()), kLast32 + 60);
}

// An EEPROM image that carries a clock setting reads as it always did: in its last 16 bytes
// "MCLK", four zero bytes and the correction to the computer's time in seconds (64 bits,
// little-endian). A stray image's correction that no time can take leaves the computer's time.
TEST_F(Drivers, AStoredClockSettingReadsAsBefore) {
  const struct {
    const char* name;
    i64 correction, shown;  // the machine's time less the computer's
  } cases[] = {{"400 days and an hour", 400 * 86400 + 3600, 400 * 86400 + 3600},
               {"near the largest 64-bit value", std::numeric_limits<i64>::max() - 1000000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image(kEepromSize, '\0');
    std::memcpy(&image[kEepromSize - 16], "MCLK", 4);
    std::memcpy(&image[kEepromSize - 8], &c.correction, 8);
    write(kDefaultEepromFile, image);
    load();
    pcw_register_drivers();
    gos::gos_start_devices();
    EXPECT_NEAR(double(machine_time()), double(host_time() + c.shown), 60);
    gos::gos_kill_all();
  }
}

TEST_F(Drivers, QuietHardwareAnswers) {
  load();
  pcw_register_drivers();
  gos::gos_start_devices();
  EXPECT_EQ(gos::gos_read(gos::DEV_COMMS, 0, 0), kCommsReadResult);
  u8 present = 0xFF;
  EXPECT_EQ(gos::gos_control(gos::DEV_COMMS, 1, host(&present), 0), 1);
  EXPECT_EQ(present, 0);
  const int power[][2] = {{0, 0}, {3, 0}, {5, 1}, {1, 1}};
  for (const auto& p : power) EXPECT_EQ(gos::gos_control(gos::DEV_POWER, p[0], 0, 0), p[1]) << p[0];
  ASSERT_EQ(gos::gos_install_driver(gos::DEV_HOPPER, 1, 0x02), 1);
  EXPECT_EQ(gos::gos_control(gos::DEV_HOPPER, 7, 1500, 0), 1);
  EXPECT_EQ(gos::gos_control(gos::DEV_HOPPER, 6, 0, 0), 1500);
}

// The machine's hopper handlers as a test sees them: coin-out asks for `owed` coins.
struct HopperReports {
  static inline std::atomic<int> coins_out{0}, empties{0}, owed{0};
  static i32 coin_out(i32) { return ++coins_out < owed ? 1 : 0; }
  static i32 empty(i32) { return ++empties, 0; }
  static constexpr DeviceHandler kSlots[6] = {nullptr, nullptr, coin_out, nullptr, nullptr, empty};
  static inline const HandlerTable kTable{kSlots, 6};
};

TEST_F(Drivers, SimulatedHopperPaysTheCoinsItHoldsThenReportsEmpty) {
  write("hopper.cfg", "; from the machine folder\nCoins=5\n");
  load();
  pcw_register_drivers();
  gos::gos_start_devices();
  EXPECT_EQ(pcw_hopper_state().coins, 5u);
  pcw_hopper_set_pace(2, 200);
  ASSERT_EQ(gos::gos_install_driver(gos::DEV_HOPPER, 1, 0x02), 1);
  ASSERT_EQ(gos::gos_control(gos::DEV_HOPPER, 8, host(&HopperReports::kTable), 0), 1);
  HopperReports::coins_out = 0, HopperReports::empties = 0, HopperReports::owed = 3;
  ASSERT_EQ(gos::gos_control(gos::DEV_HOPPER, 0, 0, 0), 1);
  EXPECT_TRUE(wait_until([] { return !pcw_hopper_state().motor || HopperReports::coins_out >= 3; }));
  // The machine's handler answered 0 on the third coin: the motor stops there.
  EXPECT_TRUE(wait_until([] { return !pcw_hopper_state().motor; })) << "a motor that stops by itself";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(HopperReports::coins_out, 3);
  EXPECT_EQ(HopperReports::empties, 0);
  EXPECT_EQ(pcw_hopper_state().coins, 2u);
  EXPECT_EQ(pcw_hopper_state().paid, 3u);

  // The next pay-out needs more than is left: the last two coins, then one empty report.
  HopperReports::coins_out = 0, HopperReports::owed = 10;
  ASSERT_EQ(gos::gos_control(gos::DEV_HOPPER, 0, 0, 0), 1);
  EXPECT_TRUE(wait_until([] { return HopperReports::empties == 1; }));
  EXPECT_FALSE(pcw_hopper_state().motor);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(HopperReports::coins_out, 2);
  EXPECT_EQ(HopperReports::empties, 1) << "reported once";

  // A stop ends the pay-out between coins; the deck's switch takes out what is left.
  pcw_hopper_fill(100);
  pcw_hopper_set_pace(20, 200);
  HopperReports::coins_out = 0, HopperReports::empties = 0, HopperReports::owed = 1000;
  ASSERT_EQ(gos::gos_control(gos::DEV_HOPPER, 0, 0, 0), 1);
  EXPECT_TRUE(wait_until([] { return HopperReports::coins_out >= 2; }));
  ASSERT_EQ(gos::gos_control(gos::DEV_HOPPER, 1, 0, 0), 1);
  EXPECT_FALSE(pcw_hopper_state().motor);
  int at_stop = HopperReports::coins_out;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(HopperReports::coins_out, at_stop + 1) << "at most the coin already under way";
  EXPECT_EQ(HopperReports::empties, 0);
  pcw_hopper_empty();
  EXPECT_EQ(pcw_hopper_state().coins, 0u);
  EXPECT_EQ(pcw_hopper_state().paid, u32(HopperReports::coins_out));
  gos::gos_control(gos::DEV_HOPPER, 10, 0, 0);
}

// Handlers whose report of coin `hold_at` waits until the test lets it return; the run asks for
// `owed` coins.
struct HeldReports {
  static inline std::atomic<int> coins_out{0}, hold_at{0}, owed{0};
  static inline std::atomic<bool> held{false}, release{false};
  static i32 coin_out(i32) {
    const int n = ++coins_out;
    if (n == hold_at) {
      held = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return n < owed ? 1 : 0;
  }
  static constexpr DeviceHandler kSlots[3] = {nullptr, nullptr, coin_out};
  static inline const HandlerTable kTable{kSlots, 3};
  static void reset(int hold, int coins) { coins_out = 0, hold_at = hold, owed = coins, held = false, release = false; }
};

// What the machine folder's hopper file says: {coins, unsettled coins}.
std::pair<std::optional<u32>, std::optional<u32>> hopper_file(const std::filesystem::path& folder) {
  std::ifstream in(folder / "hopper.cfg");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream coins(text), unsettled(text);
  return {env_parse_hopper_file(coins), env_parse_hopper_file(unsettled, "Unsettled=")};
}

// The hopper file counts a collect's coins as unsettled from the moment each leaves the hopper until
// every report has returned (the machine's booking of each is then on the disk); the hopper test's
// coins never are. A start reads them from the file, and the machine's settle takes them out.
TEST_F(Drivers, ACollectsCoinsAreUnsettledInTheHopperFileUntilTheirReportsReturn) {
  using Counts = std::pair<std::optional<u32>, std::optional<u32>>;
  // A machine start on a hopper file, the hopper's handlers those of HeldReports; and its end.
  auto start = [this](const char* file) {
    write("hopper.cfg", file);
    load();
    image_store_start(true, 60000);
    pcw_register_drivers();
    gos::gos_start_devices();
    pcw_hopper_set_pace(2, 200);
    return gos::gos_install_driver(gos::DEV_HOPPER, 1, 0x02) == 1 &&
           gos::gos_control(gos::DEV_HOPPER, 8, host(&HeldReports::kTable), 0) == 1;
  };
  auto stop = [] {
    gos::gos_control(gos::DEV_HOPPER, 10, 0, 0);
    gos::gos_kill_all();
    image_store_stop();
  };
  ASSERT_TRUE(start("Coins=5\n"));
  for (const bool collect : {true, false}) {
    SCOPED_TRACE(collect ? "a collect" : "the hopper test");
    const u32 coins = pcw_hopper_state().coins;
    HeldReports::reset(2, 2);
    ASSERT_EQ(gos::gos_control(gos::DEV_HOPPER, 0, collect ? kHopperRunsForCollect : 0, 0), 1);
    ASSERT_TRUE(wait_until([] { return HeldReports::held.load(); }));
    // The second coin is out and its report under way.
    EXPECT_EQ(hopper_file(folder_), Counts(coins - 2, collect ? std::optional<u32>(2) : std::nullopt));
    EXPECT_EQ(gos::gos_control(gos::DEV_HOPPER, kHopperUnsettledControl, 0, 0), collect ? 2 : 0);
    HeldReports::release = true;
    EXPECT_TRUE(wait_until([] { return !pcw_hopper_state().motor; }));
    EXPECT_TRUE(wait_until([] { return gos::gos_control(gos::DEV_HOPPER, kHopperUnsettledControl, 0, 0) == 0; }));
    EXPECT_EQ(hopper_file(folder_), Counts(coins - 2, std::nullopt)) << "settled when the run ended";
  }
  stop();

  // A machine that stopped in a collect finds its coins unsettled at the next start.
  ASSERT_TRUE(start("Coins=3\nUnsettled=1\n"));
  EXPECT_EQ(gos::gos_control(gos::DEV_HOPPER, kHopperUnsettledControl, 0, 0), 1);
  EXPECT_EQ(gos::gos_control(gos::DEV_HOPPER, kHopperSettleControl, 0, 0), 1);
  EXPECT_EQ(gos::gos_control(gos::DEV_HOPPER, kHopperUnsettledControl, 0, 0), 0);
  EXPECT_EQ(hopper_file(folder_), Counts(3, std::nullopt));
  stop();

  // Coins a start found and nobody settled are not the next collect's.
  ASSERT_TRUE(start("Coins=3\nUnsettled=1\n"));
  HeldReports::reset(1, 1);
  ASSERT_EQ(gos::gos_control(gos::DEV_HOPPER, 0, kHopperRunsForCollect, 0), 1);
  ASSERT_TRUE(wait_until([] { return HeldReports::held.load(); }));
  EXPECT_EQ(hopper_file(folder_), Counts(2, 1u));
  HeldReports::release = true;
  EXPECT_TRUE(wait_until([] { return !pcw_hopper_state().motor; }));
  stop();
}

TEST_F(Drivers, HopperWithoutAFileIsEmpty) {
  load();
  pcw_hopper_fill(3);
  pcw_register_drivers();
  EXPECT_EQ(pcw_hopper_state().coins, 0u) << "each start takes the machine folder's count";
}

std::mutex g_coin_mutex;
std::vector<std::thread::id> g_coin_threads;

int coins() {
  std::lock_guard lock(g_coin_mutex);
  return static_cast<int>(g_coin_threads.size());
}

TEST_F(Drivers, CoinSimulationRunsOnceAndCreditsWhileTheButtonIsHeld) {
  load();
  pcw_register_drivers();
  gos::gos_start_devices();
  static constexpr DeviceHandler kSlots[] = {[](i32) {
    std::lock_guard lock(g_coin_mutex);
    g_coin_threads.push_back(std::this_thread::get_id());
    return 0;
  }};
  static constexpr HandlerTable kTable = {kSlots, 1};
  ASSERT_EQ(gos::gos_install_driver(gos::DEV_COIN, 1, 0x02), 1);
  EXPECT_EQ(gos::gos_control(gos::DEV_COIN, kCoinHandlers, reinterpret_cast<intptr_t>(&kTable), 0), 1);
  EXPECT_EQ(gos::gos_control(gos::DEV_COIN, 1, 0, 0), 1);
  EXPECT_EQ(gos::gos_control(gos::DEV_COIN, 1, 0, 0), -1) << "already running";
  frontend::iom_set_coin_key(true);
  EXPECT_TRUE(wait_until([] { return coins() >= 2; }));
  EXPECT_EQ(gos::gos_control(gos::DEV_COIN, 2, 0, 0), 1);
  EXPECT_EQ(gos::gos_control(gos::DEV_COIN, 2, 0, 0), -1) << "not running";
  EXPECT_EQ(gos::gos_control(gos::DEV_COIN, 1, 0, 0), 1) << "can start again after a stop";
  int before = coins();
  EXPECT_TRUE(wait_until([&] { return coins() >= before + 4; }));
  frontend::iom_set_coin_key(false);
  gos::gos_control(gos::DEV_COIN, kCoinHandlers, 0, 0);
  std::lock_guard lock(g_coin_mutex);
  // After the restart every coin comes from one task: the stopped one ended between coins.
  // (A coin already under way when the stop came may still land from the old task; later ones may not.)
  size_t n = g_coin_threads.size();
  for (size_t i = n - 3; i < n; ++i) {
    EXPECT_EQ(g_coin_threads[i], g_coin_threads[n - 4]) << "coin " << i << " from a second task";
  }
}

}  // namespace
