// The operator's saves on a disk that does not take the machine's memory: each save is saved only
// when its images are on their files. A refused save says so on its screen's own line, and leaves
// the machine and its files with the old options (and any meters) or the new ones over cleared
// meters, never new options over old meters. Once the cause is gone the images reach their files
// (what the next start loads), and the same save goes through.
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/env.h"
#include "platform/image_store.h"
#include "platform/keys_dsd.h"
#include "platform/meter_layout.h"
#include "screens/opt_values.h"
#include "screens_fixture.h"
#include "../small_disk.h"

namespace {

namespace fs = std::filesystem;
namespace opt = screens::opt;
using screenstest::kNext, screenstest::kSelect, screenstest::kPrevious;

enum class Save { TokenValue, VenueName, Clock, CollectOptions };
enum class Fault {
  SramNewIsAFolder,       // `Sramzv.bin.new` a folder before the save
  EepromNewIsAFolder,     // `EEprom.bin.new` a folder before the save
  SmallDiskFull,          // the machine folder on a small tmpfs, filled but for a little room
  SramNewAtTheClear,      // `Sramzv.bin.new` made a folder as the static RAM is cleared
  EepromNewAtTheRecord,   // `EEprom.bin.new` made a folder as the new options are written
};

struct Row {
  const char* name;
  Save save;
  Fault fault;
  bool meters_cleared;  // the clear reached the disk before the fault: it stands, with the old options
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// "" when the two images are equal, else where they first differ.
std::string difference(const std::vector<u8>& a, const std::vector<u8>& b) {
  if (a == b) return "";
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return "differs from byte " + std::to_string(at) + " (sizes " + std::to_string(a.size()) + ", " + std::to_string(b.size()) + ")";
}

constexpr u32 kCredit = 700, kGamesPlayed = 42;
constexpr int kLogicDoorFault = 5;

// The hooks that raise a fault at a chosen instant of the save, on the devices' own rows.
struct Hooks {
  fs::path folder;
  gos::gos_device sram{}, eeprom{};
};
Hooks g_hooks;
int clear_then_block(gos::gos_device* row, intptr_t code, intptr_t a, intptr_t b) {
  if (code == control::kSramClear) fs::create_directories(g_hooks.folder / (std::string(platform::kDefaultSramFile) + ".new"));
  return g_hooks.sram.control(row, code, a, b);
}
// A write that changes the options block (not the save's proof that the EEPROM takes writes, which
// writes back what it holds).
int record_then_block(gos::gos_device* row, intptr_t source, intptr_t length, intptr_t c) {
  const u8* image = platform::env_get_eeprom_image();
  if (length > 0 && std::memcmp(guest::arg_ptr(source, u32(length)), image, size_t(length)) != 0)
    fs::create_directories(g_hooks.folder / (std::string(platform::kDefaultEepromFile) + ".new"));
  return g_hooks.eeprom.write(row, source, length, c);
}

class SaveOffTheDisk : public screenstest::ScreensTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    if (GetParam().fault == Fault::SmallDiskFull) {
      ASSERT_NO_FATAL_FAILURE(move_to_small_disk());
    }
    if (IsSkipped()) return;
    platform::keys_dsd_register_drivers();
    ASSERT_EQ(gos::gos_install_device(gos::DEV_DSD, &gos::sys_select_device_tables()[gos::DEV_DSD]), 1);
    ASSERT_EQ(gos::gos_init(gos::DEV_DSD), 1);
    // A printer and a hopper (collect type 2), so that the collect options may change a limit.
    control::machine_options r = control::default_machine_options();
    r.token_index = 3;
    r.printer_driver = 1;
    r.hopper_driver = 1;
    r.collect_type = 2;
    r.hopper_limit = 10000;
    r.ticket_limit = 100000;
    ASSERT_EQ(control::acc_write_machine_options(&r, 0), 1);
    ASSERT_EQ(opt::load_working(), 1);
    opt::working().set.set_all(true);
    // The collect options are set only on a machine without credit.
    credit_ = GetParam().save == Save::CollectOptions ? 0 : kCredit;
    set_meter(control::M_CREDIT, credit_);
    set_meter(control::M_GAMES_PLAYED, kGamesPlayed);
    platform::image_store_start(true, 3600 * 1000);  // written when asked, and at the stop
    ASSERT_TRUE(platform::image_store_write_all_now());
    eeprom_before_ = file(platform::kDefaultEepromFile);
    ASSERT_EQ(eeprom_before_.size(), platform::kEepromSize);
    clock_before_ = screens::clock_now();
  }
  void TearDown() override {
    platform::image_store_stop();
    if (g_hooks.sram.control) gos::gos_install_device(gos::DEV_SRAM, &g_hooks.sram);
    if (g_hooks.eeprom.write) gos::gos_install_device(gos::DEV_EEPROM, &g_hooks.eeprom);
    g_hooks = {};
    if (mounted_) {
      if (screen_.joinable()) audit_off();
      small_disk::unmount(folder_);
    }
    ScreensTest::TearDown();
  }

  // The machine folder's files moved onto a small tmpfs of the test's own mounted in its place.
  void move_to_small_disk() {
    std::map<fs::path, std::vector<u8>> files;
    for (const fs::directory_entry& e : fs::directory_iterator(folder_)) {
      if (e.is_regular_file()) files[e.path().filename()] = screenstest::read_bytes(e.path().string());
    }
    mounted_ = small_disk::mount(folder_);
    if (!mounted_) GTEST_SKIP() << small_disk::kSkipReason;
    for (const auto& [name, bytes] : files)
      std::ofstream(folder_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void raise(Fault fault) {
    g_hooks.folder = folder_;
    switch (fault) {
      case Fault::SramNewIsAFolder: fs::create_directories(folder_ / "Sramzv.bin.new" / "blocked"); break;
      case Fault::EepromNewIsAFolder: fs::create_directories(folder_ / "EEprom.bin.new" / "blocked"); break;
      case Fault::SmallDiskFull: small_disk::fill(folder_, 64 * 1024); break;  // the EEPROM's image fits, the static RAM's does not
      case Fault::SramNewAtTheClear: {
        g_hooks.sram = gos::gos_device_row(gos::DEV_SRAM);
        gos::gos_device row = g_hooks.sram;
        row.control = clear_then_block;
        ASSERT_EQ(gos::gos_install_device(gos::DEV_SRAM, &row), 1);
        break;
      }
      case Fault::EepromNewAtTheRecord: {
        g_hooks.eeprom = gos::gos_device_row(gos::DEV_EEPROM);
        gos::gos_device row = g_hooks.eeprom;
        row.write = record_then_block;
        ASSERT_EQ(gos::gos_install_device(gos::DEV_EEPROM, &row), 1);
        break;
      }
    }
  }
  void remove_cause() {
    for (const char* name : {"Sramzv.bin.new", "EEprom.bin.new", "filler"}) fs::remove_all(folder_ / name);
    if (g_hooks.sram.control) gos::gos_install_device(gos::DEV_SRAM, &g_hooks.sram);
    if (g_hooks.eeprom.write) gos::gos_install_device(gos::DEV_EEPROM, &g_hooks.eeprom);
    g_hooks.sram = g_hooks.eeprom = {};
  }

  // The logic door as the door device reads it on its next pass.
  void logic_door(bool open) {
    frontend::iom_set_input(kDoorGroup, kDoorByte, u8(kDoorsAtRest | (open ? 1 : 0)));
    ASSERT_TRUE(wait_until([&] { return (gos::gos_control(gos::DEV_DSD, 6, 0, 0) & 1) == (open ? 1 : 0); }));
  }

  // The save's screen opened and led up to its save; the save itself is `save_again`.
  void open(Save save) {
    switch (save) {
      case Save::TokenValue:
      case Save::VenueName: ASSERT_NO_FATAL_FAILURE(logic_door(true)); break;
      case Save::Clock:
        run(screens::opt_real_time_clock_main);
        key(kNext, 5);  // YEAR
        key(kSelect);
        for (int i = 0; i < 100 && text_at(10, 35, 4) != "2040"; ++i) key(kNext);
        ASSERT_EQ(text_at(10, 35, 4), "2040") << grid();
        key(kSelect);
        key(kNext);  // SAVE
        break;
      case Save::CollectOptions:
        run(screens::opt_collect_options_main);
        key(kSelect);       // edit the hopper limit
        key(kPrevious, 2);  // the thousands of cents
        key(kNext);         // 10000 + 1000
        key(kSelect);
        key(kPrevious);  // SAVE
        break;
    }
  }
  void save_again(Save save) {
    switch (save) {
      case Save::TokenValue:
      case Save::VenueName:
        opt::load_working();
        opt::working().set.set_all(true);
        if (save == Save::TokenValue) opt::working().rec.token_index = 5;
        else std::memcpy(opt::working().rec.venue_name, "CLUB", 5);
        opt::save_machine_options();
        break;
      case Save::Clock:
        control::flt_set_active(kLogicDoorFault, true);
        key(kSelect);
        control::flt_set_active(kLogicDoorFault, false);
        break;
      case Save::CollectOptions: key(kSelect); break;
    }
  }
  // The screen's line after the save, without the blanks around it.
  static std::string line(Save save) {
    const int r = save == Save::Clock ? 15 : save == Save::CollectOptions ? 13 : 28;
    std::string text = row(r);
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
  }
  static const char* refused_line(Save save) {
    switch (save) {
      case Save::Clock: return "COULD NOT SAVE NEW CLOCK SETUP";
      case Save::CollectOptions: return "Unable to write machine options - COLLECT OPTIONS NOT SAVED";
      default: return "Unable to write machine options - MACHINE OPTIONS NOT SAVED";
    }
  }
  static const char* saved_line(Save save) {
    switch (save) {
      case Save::Clock: return "NEW REAL TIME CLOCK SETUP SAVED";
      case Save::CollectOptions: return "NEW COLLECT OPTIONS SAVED";
      default: return "SAVING MACHINE OPTIONS ...";  // the options screen writes the saved line itself
    }
  }

  std::vector<u8> file(const char* name) { return screenstest::read_bytes((folder_ / name).string()); }
  u32 sram_file_word(i32 meter) {
    const std::vector<u8> sram = file(platform::kDefaultSramFile);
    u32 v = 0xFFFFFFFFu;
    const size_t at = 4 * size_t(platform::meter_word(u32(meter)));
    if (sram.size() >= at + 4) std::memcpy(&v, sram.data() + at, 4);
    return v;
  }
  std::vector<u8> eeprom_in_memory() {
    const u8* image = platform::env_get_eeprom_image();
    return {image, image + platform::kEepromSize};
  }
  // The old options in force, in memory and on the file, and the meters as the row expects them.
  void expect_old_options(const Row& r, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(difference(eeprom_in_memory(), eeprom_before_), "") << "the old options (and clock) in memory";
    EXPECT_EQ(difference(file(platform::kDefaultEepromFile), eeprom_before_), "") << "the old options (and clock) on the disk";
    EXPECT_EQ(opt::working().loaded.token_index, 3);
    EXPECT_NEAR(double(screens::clock_now()), double(clock_before_), 60) << "the clock as it was";
    const u32 credit = r.meters_cleared ? 0 : credit_, games = r.meters_cleared ? 0 : kGamesPlayed;
    EXPECT_EQ(meter(control::M_CREDIT), credit);
    EXPECT_EQ(meter(control::M_GAMES_PLAYED), games);
    // The static RAM's file holds the old meters or cleared ones; with the old options either is a
    // machine as the operator left it.
    const u32 on_disk = sram_file_word(control::M_CREDIT);
    EXPECT_TRUE(on_disk == credit_ || on_disk == 0) << on_disk;
  }

  std::vector<u8> eeprom_before_;
  u32 clock_before_ = 0, credit_ = 0;
  bool mounted_ = false;
};

TEST_P(SaveOffTheDisk, IsRefusedOnItsLineAndLeavesOldOptionsUntilTheDiskTakesIt) {
  const Row& r = GetParam();
  ASSERT_NO_FATAL_FAILURE(open(r.save));
  ASSERT_NO_FATAL_FAILURE(raise(r.fault));
  save_again(r.save);
  EXPECT_EQ(line(r.save), refused_line(r.save)) << grid();
  expect_old_options(r, "while the fault lasts");

  // The cause removed: what memory holds reaches the disk, and that is what the next start loads.
  remove_cause();
  ASSERT_TRUE(platform::image_store_write_now());
  EXPECT_FALSE(platform::image_store_unwritten()) << "every image on its file again: the disk's fault is over";
  expect_old_options(r, "the fault removed");
  EXPECT_EQ(sram_file_word(control::M_CREDIT), meter(control::M_CREDIT)) << "the credit a restart finds";
  EXPECT_EQ(sram_file_word(control::M_GAMES_PLAYED), meter(control::M_GAMES_PLAYED));

  // The same save again is saved, and on the disk.
  save_again(r.save);
  EXPECT_EQ(line(r.save).rfind(saved_line(r.save), 0), 0u) << grid();
  EXPECT_EQ(difference(file(platform::kDefaultEepromFile), eeprom_in_memory()), "") << "the new options on the disk";
  EXPECT_NE(difference(eeprom_in_memory(), eeprom_before_), "") << "new options";
  if (r.save == Save::TokenValue) {
    EXPECT_EQ(sram_file_word(control::M_GAMES_PLAYED), 0u) << "over cleared meters";
  }
  if (r.save == Save::Clock) {
    EXPECT_GT(screens::clock_now(), clock_before_ + 365u * 86400u) << "the year set";
  }
}

const Row kRows[] = {
    {"TokenValueSramNewIsAFolder", Save::TokenValue, Fault::SramNewIsAFolder, false},
    {"TokenValueEepromNewIsAFolder", Save::TokenValue, Fault::EepromNewIsAFolder, false},
    {"TokenValueSmallDiskFull", Save::TokenValue, Fault::SmallDiskFull, false},
    {"TokenValueSramNewAtTheClear", Save::TokenValue, Fault::SramNewAtTheClear, false},
    {"TokenValueEepromNewAtTheRecord", Save::TokenValue, Fault::EepromNewAtTheRecord, true},
    {"VenueNameSramNewIsAFolder", Save::VenueName, Fault::SramNewIsAFolder, false},
    {"VenueNameEepromNewIsAFolder", Save::VenueName, Fault::EepromNewIsAFolder, false},
    {"VenueNameSmallDiskFull", Save::VenueName, Fault::SmallDiskFull, false},
    {"VenueNameEepromNewAtTheRecord", Save::VenueName, Fault::EepromNewAtTheRecord, false},
    {"ClockSramNewIsAFolder", Save::Clock, Fault::SramNewIsAFolder, false},
    {"ClockEepromNewIsAFolder", Save::Clock, Fault::EepromNewIsAFolder, false},
    {"ClockSmallDiskFull", Save::Clock, Fault::SmallDiskFull, false},
    {"CollectOptionsSramNewIsAFolder", Save::CollectOptions, Fault::SramNewIsAFolder, false},
    {"CollectOptionsEepromNewIsAFolder", Save::CollectOptions, Fault::EepromNewIsAFolder, false},
    {"CollectOptionsSmallDiskFull", Save::CollectOptions, Fault::SmallDiskFull, false},
    {"CollectOptionsEepromNewAtTheRecord", Save::CollectOptions, Fault::EepromNewAtTheRecord, false},
};
INSTANTIATE_TEST_SUITE_P(Rows, SaveOffTheDisk, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
