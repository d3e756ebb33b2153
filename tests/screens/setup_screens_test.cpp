// The collect, attract and clock setup screens as the operator drives them with the keys: their
// refusals, the rules of their values, and what they store.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "ovx/scene/scene.h"
#include "platform/env.h"
#include "platform/frontend_services.h"
#include "screens_fixture.h"

namespace {

using screenstest::ScreensTest;
using SetupScreens = ScreensTest;
using screenstest::kNext, screenstest::kSelect, screenstest::kExit, screenstest::kPrevious;

class CollectScreen : public ScreensTest {
 protected:
  // Options with a printer and a hopper (collect type 2).
  void store(i32 hopper, i32 ticket, u8 type = 2) {
    control::machine_options r = control::default_machine_options();
    r.printer_driver = 1;
    r.hopper_driver = 1;
    r.collect_type = type;
    r.hopper_limit = hopper;
    r.ticket_limit = ticket;
    ASSERT_EQ(control::acc_write_machine_options(&r, 0), 1);
  }
  control::machine_options stored() {
    control::machine_options r{};
    control::acc_read_machine_options(&r);
    return r;
  }
  std::string message() { return row(13); }
};

TEST_F(CollectScreen, TheSplitNeedsAHopperLimitAbove25Dollars) {
  store(2500, 100000);
  run(screens::opt_collect_options_main);
  EXPECT_EQ(text_at(1, 32, 15), "COLLECT OPTIONS");
  EXPECT_EQ(text_at(9, 49, 8), "Disabled") << grid();
  key(kNext, 2);
  key(kSelect);
  EXPECT_NE(message().find("Can Not Enable Unless Hopper Collect Limit Is Set Above"), std::string::npos) << message();
  EXPECT_EQ(text_at(9, 49, 8), "Disabled");
  audit_off();
}

TEST_F(CollectScreen, TheThresholdStepsByTenDollarsUntilItComesNearTheTicketLimit) {
  store(5000, 5000);
  run(screens::opt_collect_options_main);
  key(kNext, 2);
  key(kSelect);  // split on: the threshold starts at 20.00
  EXPECT_EQ(text_at(9, 49, 8), " Enabled") << grid();
  EXPECT_EQ(text_at(7, 49, 8), "     N/A") << "the hopper limit gives way to the split";
  key(kNext);
  const std::string start = text_at(10, 49, 8);
  EXPECT_EQ(start, screens::dollar_string(2000, 8));
  key(kSelect);  // 20.00 + 10.00 + 15.00 < 50.00
  EXPECT_EQ(text_at(10, 49, 8), screens::dollar_string(3000, 8));
  key(kSelect);  // 30.00 + 25.00 is not below 50.00: back to 20.00
  EXPECT_EQ(text_at(10, 49, 8), screens::dollar_string(2000, 8));
  key(kNext);
  key(kSelect);  // save
  EXPECT_NE(message().find("NEW COLLECT OPTIONS SAVED"), std::string::npos) << message();
  EXPECT_EQ(stored().split_on, 1);
  EXPECT_EQ(stored().split_amount, 2000);
  audit_off();
}

TEST_F(CollectScreen, DigitEditingSetsTheHopperLimitAndCreditLocksIt) {
  store(10000, 100000);
  run(screens::opt_collect_options_main);
  key(kSelect);           // edit the hopper limit
  key(kPrevious, 2);      // the thousands of cents
  key(kNext, 2);          // 10000 + 2000
  EXPECT_EQ(text_at(7, 49, 6), " 12000") << grid();
  key(kSelect);
  key(kPrevious);  // wraps to SAVE
  key(kSelect);
  EXPECT_EQ(stored().hopper_limit, 12000);
  audit_off();

  set_meter(control::M_CREDIT, 500);
  run(screens::opt_collect_options_main);
  key(kSelect);
  key(kNext);
  EXPECT_EQ(text_at(7, 49, 8), screens::dollar_string(12000, 8)) << "no edit mode with credit on the meter";
  audit_off();
}

// The editor keeps six digits, so only a stored options block (or a game's defaults) can bring a
// limit the checks refuse: each is refused as the edit ends, and the screen stays in the edit. The
// limits are unsigned cents: one past 2^31 is as far over the limit as it looks.
TEST_F(CollectScreen, ALimitOverItsCeilingIsRefusedAsItsEditEnds) {
  struct Case {
    const char* name;
    u32 hopper, ticket;
    u8 type;
    int big_printer;  // the printer's answer to control 19
    int item;         // 0 the hopper limit, 1 the ticket limit
    const char* message;
  } cases[] = {
      {"a hopper limit of $15000.00", 1500000, 2000000, 0, 1, 0, "Hopper Collect Limit Must Be Less Than $10000.00"},
      {"a hopper limit past 2^31 cents", 0x80000000u, 0, 0, 1, 0, "Hopper Collect Limit Must Be Less Than $10000.00"},
      {"a ticket limit of $15000.00, a big printer", 0, 1500000, 1, 1, 1, "Ticket Collect Limit Must Be Less Than $10000.00"},
      {"a ticket limit of $1500.00, a small printer", 0, 150000, 1, 0, 1, "Ticket Collect Limit Can Not Be Greater Than $1000.00"},
      {"a ticket limit past 2^31 cents, a big printer", 0, 3000000000u, 1, 1, 1, "Ticket Collect Limit Must Be Less Than $10000.00"},
      {"a ticket limit past 2^31 cents, a small printer", 0, 0x80000000u, 1, 0, 1, "Ticket Collect Limit Can Not Be Greater Than $1000.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(i32(c.hopper), i32(c.ticket), c.type);
    screenstest::devices::install(gos::DEV_PRINTER, {{19, c.big_printer}});
    run(screens::opt_collect_options_main);
    key(kNext, c.item);
    key(kSelect);  // edit
    const std::string editing = "- Press to increment highlighted digit";
    ASSERT_EQ(text_at(23, 34, editing.size()), editing) << grid();
    key(kSelect);  // and leave the edit untouched
    EXPECT_NE(message().find(c.message), std::string::npos) << message();
    EXPECT_EQ(text_at(23, 34, editing.size()), editing) << "still editing\n" << grid();
    audit_off();
    EXPECT_EQ(u32(stored().hopper_limit), c.hopper) << "nothing stored";
    EXPECT_EQ(u32(stored().ticket_limit), c.ticket);
  }
}

// A save whose options block cannot be written is not reported as saved, and leaves the stored
// options as they were; the next save, with the EEPROM writing again, stores them.
namespace eeprom {
gos::gos_dev_fn g_write = nullptr;
bool g_refuse = false;
int write(gos::gos_device* row, intptr_t a, intptr_t b, intptr_t c) { return g_refuse ? -1 : g_write(row, a, b, c); }
}  // namespace eeprom

TEST_F(CollectScreen, ASaveTheEepromRefusesIsNotReportedAsSaved) {
  store(10000, 100000);
  gos::gos_device row = gos::gos_device_row(gos::DEV_EEPROM);
  eeprom::g_write = row.write;
  row.write = eeprom::write;
  ASSERT_EQ(gos::gos_install_device(gos::DEV_EEPROM, &row), 1);
  run(screens::opt_collect_options_main);
  key(kSelect);       // edit the hopper limit
  key(kPrevious, 2);  // the thousands of cents
  key(kNext);         // 10000 + 1000
  key(kSelect);
  key(kPrevious);  // SAVE
  eeprom::g_refuse = true;
  key(kSelect);
  eeprom::g_refuse = false;
  EXPECT_EQ(message().find("NEW COLLECT OPTIONS SAVED"), std::string::npos) << message();
  EXPECT_NE(message().find("NOT SAVED"), std::string::npos) << message();
  EXPECT_EQ(stored().hopper_limit, 10000) << "the stored options as they were";
  key(kSelect);
  EXPECT_NE(message().find("NEW COLLECT OPTIONS SAVED"), std::string::npos) << message();
  EXPECT_EQ(stored().hopper_limit, 11000);
  audit_off();
  row.write = eeprom::g_write;
  gos::gos_install_device(gos::DEV_EEPROM, &row);
}

// A game whose longest attract interval (request 13, minutes) is more seconds than a meter holds.
struct LongAttractGame : screenstest::MenuGame {
  bool has(control::GameFn fn) override { return fn == control::GameFn::Get_Data_From_Game_sys2game || MenuGame::has(fn); }
  u32 data_request(u32 request, u32*, u32*) override { return request == 13 ? minutes : u32(-1); }
  u32 minutes = 0;
};

TEST_F(SetupScreens, AGamesLongestAttractIntervalIsHeldInAMeterWhateverItsSize) {
  constexpr u32 kMeterMinutes = 0xFFFFFFFFu / 60;  // whole minutes a meter of seconds holds
  for (const u32 minutes : {kMeterMinutes + 1, 0x7FFFFFFFu}) {
    SCOPED_TRACE(minutes);
    LongAttractGame game;
    game.minutes = minutes;
    control::test_seams().game = &game;
    set_meter(191, 1);
    set_meter(482, 60);
    set_meter(483, 60);
    run(screens::opt_attract_mode_main);
    key(kNext);  // INTERVAL
    key(kSelect);
    key(kNext);  // one minute more: well within the game's maximum
    EXPECT_EQ(text_at(6, 47, 5), "02:00") << grid();
    EXPECT_EQ(audit_off(), screens::kAuditOff);
    EXPECT_EQ(meter(483), 120u);
    // Off with a time of 0:00 takes the game's maximum: the longest whole-minute interval a meter holds.
    set_meter(191, 0);
    set_meter(483, 0);
    run(screens::opt_attract_mode_main);
    EXPECT_EQ(audit_off(), screens::kAuditOff);
    EXPECT_EQ(meter(483), kMeterMinutes * 60);
    control::test_seams().game = &game_;
  }
}

TEST_F(SetupScreens, AttractStepsKeepTheirLimitsAndAreStoredOnLeaving) {
  set_meter(191, 1);
  set_meter(482, 3535);
  set_meter(483, 120);
  run(screens::opt_attract_mode_main);
  EXPECT_EQ(text_at(4, 47, 5), "58:55") << grid();
  key(kSelect);
  key(kNext);  // 59:00
  key(kNext);  // would pass 59:00: undone
  EXPECT_EQ(text_at(4, 47, 5), "59:00");
  key(kSelect);
  key(kNext);
  key(kSelect);
  key(kPrevious);  // 1 minute
  key(kPrevious);  // not below 1 minute
  EXPECT_EQ(text_at(6, 47, 5), "01:00");
  key(kSelect);
  key(kNext);
  key(kSelect);
  key(kNext);  // enabled flips
  EXPECT_EQ(text_at(8, 47, 3), "NO ");
  EXPECT_EQ(audit_off(), screens::kAuditOff);
  EXPECT_EQ(meter(191), 0u);
  EXPECT_EQ(meter(482), 3540u);
  EXPECT_EQ(meter(483), 60u);
}

TEST_F(SetupScreens, ClockDateFollowsTheMonthAndSavingNeedsTheCage) {
  run(screens::opt_real_time_clock_main);
  EXPECT_EQ(text_at(2, 30, 21), "REAL TIME CLOCK SETUP");
  // To 31 January: the month first, then the date up until it reads 31.
  key(kNext, 4);  // MONTH
  key(kSelect);
  for (int i = 0; i < 12 && text_at(9, 35, 7) != "JANUARY"; ++i) key(kNext);
  key(kSelect);
  key(kPrevious);  // DATE
  key(kSelect);
  for (int i = 0; i < 31 && text_at(8, 35, 2) != "31"; ++i) key(kNext);
  key(kSelect);
  key(kNext);  // MONTH
  key(kSelect);
  ASSERT_EQ(text_at(8, 35, 2), "31") << grid();
  key(kNext);  // FEBRUARY
  EXPECT_EQ(text_at(9, 35, 8), "FEBRUARY");
  const std::string year = text_at(10, 35, 4);
  const int y = std::stoi(year);
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  EXPECT_EQ(text_at(8, 35, 2), leap ? "29" : "28") << year;
  key(kSelect);
  key(kNext, 2);  // SAVE
  key(kSelect);
  EXPECT_EQ(text_at(15, 20, 47), "MUST OPEN SECURITY CAGE TO SAVE NEW CLOCK SETUP");
  const u32 before = screens::clock_now();
  control::flt_set_active(5, true);  // the logic door open
  key(kSelect);
  EXPECT_EQ(text_at(15, 20, 32), "NEW REAL TIME CLOCK SETUP SAVED ");
  const std::time_t now = std::time_t(screens::clock_now());
  std::tm tm{};
  localtime_r(&now, &tm);
  EXPECT_EQ(tm.tm_mon, 1) << "the machine's clock is in February now";
  EXPECT_EQ(tm.tm_mday, leap ? 29 : 28);
  EXPECT_NE(u32(now), before);
  control::flt_set_active(5, false);
  audit_off();
}

class ClockScreen : public ScreensTest {
 protected:
  // The year stepped in "5.3 Real Time Clock Setup" until it reads `year` (the screen offers 1994
  // to 2093), and the clock saved with the security cage open.
  void set_year_and_save(const std::string& year) {
    key(kNext, 5);  // YEAR
    key(kSelect);
    for (int i = 0; i < 100 && text_at(10, 35, 4) != year; ++i) key(kNext);
    ASSERT_EQ(text_at(10, 35, 4), year) << grid();
    key(kSelect);
    key(kNext);  // SAVE
    control::flt_set_active(5, true);  // the logic door open
    key(kSelect);
    control::flt_set_active(5, false);
  }
  // The message line of the screen, without the blanks around it.
  static std::string message() {
    const std::string r = row(15);
    const size_t first = r.find_first_not_of(' ');
    return first == std::string::npos ? "" : r.substr(first, r.find_last_not_of(' ') - first + 1);
  }
};

int local_year(u32 seconds) {
  const std::time_t when = std::time_t(seconds);
  std::tm tm{};
  localtime_r(&when, &tm);
  return tm.tm_year + 1900;
}

// Every year the screen offers is saved, and the machine's clock then reads it.
TEST_F(ClockScreen, TheClockSavesEveryYearTheScreenOffers) {
  for (const char* year : {"2040", "2093", "1994"}) {
    SCOPED_TRACE(year);
    run(screens::opt_real_time_clock_main);
    ASSERT_NO_FATAL_FAILURE(set_year_and_save(year));
    EXPECT_EQ(message(), "NEW REAL TIME CLOCK SETUP SAVED");
    EXPECT_EQ(local_year(screens::clock_now()), std::stoi(year)) << "the machine's clock";
    EXPECT_EQ(audit_off(), screens::kAuditOff);
  }
}

// A clock that refuses the new time: the screen says so and never that it was saved.
TEST_F(ClockScreen, AClockThatRefusesTheTimeIsNotReportedSaved) {
  const gos::gos_device clock = gos::gos_device_row(gos::DEV_RTC);
  for (int refused : {1 /* the time */, 0 /* the date record */}) {
    SCOPED_TRACE(refused ? "time refused" : "date record refused");
    gos::gos_device row = clock;
    if (refused == 1) row.control = [](gos::gos_device* r, intptr_t code, intptr_t a, intptr_t b) {
      return code == 1 ? -1 : platform::pcw_rtc_control(r, code, a, b);
    };
    else row.write = [](gos::gos_device*, intptr_t, intptr_t, intptr_t) { return -1; };
    gos::gos_install_device(gos::DEV_RTC, &row);
    const u32 before = screens::clock_now();
    run(screens::opt_real_time_clock_main);
    ASSERT_NO_FATAL_FAILURE(set_year_and_save("2040"));
    EXPECT_EQ(message(), "COULD NOT SAVE NEW CLOCK SETUP") << grid();
    EXPECT_NEAR(double(screens::clock_now()), double(before), 60) << "the clock is as it was";
    EXPECT_EQ(audit_off(), screens::kAuditOff);
    gos::gos_install_device(gos::DEV_RTC, &clock);
  }
}

TEST_F(SetupScreens, MachineIdentificationShowsTheStoredOptionsAndTheDrivers) {
  control::machine_options r = control::default_machine_options();
  r.machine_id_bcd[1] = 0x12;
  r.machine_id_bcd[2] = 0x34;
  r.ccce = 0;
  r.collect_type = 3;
  ASSERT_EQ(control::acc_write_machine_options(&r, 0), 1);
  ASSERT_EQ(control::acc_read_machine_options(&r), 1);
  control::acc_load_machine_options(&r, 0);
  control::acc_clear_option_error();
  struct Case {
    const char* name;
    bool invalid;
    int row, column;
    std::string want;
  } cases[] = {
      {"machine number", false, 3, 30, "1234      "},
      {"a data block version", false, 5, 30, "0102"},
      {"a module data block", false, 7, 30, "5aa5"},
      {"board", false, 14, 65, "ZV5/0.0"},
      {"base credit value", false, 3, 65, screens::dollar_string(10, 0)},
      {"CCCE off", false, 5, 65, "OFF " + screens::dollar_string(0, 0)},
      {"hopper limit of a hand-pay machine", false, 6, 65, "N/A"},
      {"ticket limit of a hand-pay machine", false, 8, 65, "N/A"},
      {"machine number with invalid options", true, 3, 30, "???"},
      {"base credit with invalid options", true, 3, 65, "???"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.invalid) {
      control::machine_options blank{};
      std::memset(platform::env_get_eeprom_image(), 0, control::kOptionsBlockSize);
      control::acc_read_machine_options(&blank);
      ASSERT_NE(control::acc_get_option_error(), 0u);
    }
    run(screens::mchid_main);
    EXPECT_EQ(text_at(1, 30, 22), "MACHINE IDENTIFICATION");
    EXPECT_EQ(text_at(c.row, c.column, c.want.size()), c.want) << grid();
    key(kNext);
    EXPECT_EQ(text_at(1, 33, 16), "Device Driver ID");
    EXPECT_EQ(text_at(5, 28, 4), "None") << "no coin acceptor driver: " << grid();
    key(kPrevious);
    EXPECT_EQ(text_at(1, 30, 22), "MACHINE IDENTIFICATION");
    EXPECT_EQ(audit_off(), screens::kAuditOff);
  }
  control::acc_clear_option_error();
}

// The combination's description from the game's tables: the bet value of the stored bet option and,
// for a game of more than one line, the line value of the stored line option.
class CombinationGame : public screenstest::MenuGame {
 public:
  u32 lines_value = 1;
  bool has(control::GameFn fn) override {
    return fn == control::GameFn::get_valid_bets || fn == control::GameFn::get_valid_lines || MenuGame::has(fn);
  }
  u32 call(control::GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) override {
    if (fn == control::GameFn::get_valid_bets) return a0 == 2 ? 5 : 99;  // the bet option 2 is 5 credits
    if (fn == control::GameFn::get_valid_lines) return a0 == 4 ? lines_value : 99;
    return MenuGame::call(fn, a0, a1, a2, a3, a4);
  }
};

TEST_F(SetupScreens, TheCombinationIsDescribedByTheGamesBetAndLineValues) {
  CombinationGame game;
  control::test_seams().game = &game;
  control::machine_options r = control::default_machine_options();
  r.bets = 2;
  r.lines = 4;
  ASSERT_EQ(control::acc_write_machine_options(&r, 0), 1);
  ASSERT_EQ(control::acc_read_machine_options(&r), 1);
  control::acc_load_machine_options(&r, 0);
  control::acc_clear_option_error();
  struct Case {
    u32 lines;
    std::string want;
  } cases[] = {{1, " 5 Credit Multiplier  "}, {20, " 5 Credit Multiplier/20 Line Multiline"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    game.lines_value = c.lines;
    run(screens::mchid_main);
    EXPECT_EQ(text_at(19, 18, c.want.size()), c.want) << grid();
    EXPECT_EQ(audit_off(), screens::kAuditOff);
  }
  // A row no device has is a fault of the caller's, not a blank value.
  std::string panic;
  frontend::set_frontend_port({.show_panic = [&](const std::string&, const std::string& text) { panic = text; }});
  screens::mchid_device_text(6);
  frontend::set_frontend_port({});
  EXPECT_NE(panic.find("Bad device"), std::string::npos) << panic;
}

TEST_F(SetupScreens, HopperRefillNeedsAnEmptyHopperAndTheMainDoorAndAConfirmation) {
  control::machine_options r = control::default_machine_options();
  r.refill_amount = 4000;
  ASSERT_EQ(control::acc_write_machine_options(&r, 0), 1);
  struct Case {
    const char* name;
    bool empty_fault, door_open;
    u32 level;
    std::vector<int> keys;
    const char* text;
    u32 count;
  } cases[] = {
      {"coins in the hopper", false, true, 500, {kSelect, kSelect}, "Hopper must be empty to perform refill", 0},
      {"main door closed", true, false, 0, {kSelect, kSelect}, "Main door must be open to perform refill", 0},
      {"another key cancels", true, true, 0, {kSelect, kNext}, "Canceled REFILL Request!", 0},
      {"select twice refills", true, true, 0, {kSelect, kSelect}, "Hopper Refill Complete", 1},
      {"an empty level without the fault", false, true, 0, {kSelect, kSelect}, "Hopper Refill Complete", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_meter(120, c.level);
    set_meter(35, 0);
    control::flt_set_active(14, c.empty_fault);
    control::flt_set_active(2, c.door_open);
    run(screens::opt_hopper_refill_main);
    EXPECT_EQ(text_at(1, 32, 13), "HOPPER REFILL");
    EXPECT_EQ(text_at(5, 42, 24), "No recorded refill.     ");
    key(c.keys[0]);
    if (std::string(c.name) == "select twice refills") {
      EXPECT_EQ(text_at(17, 20, 36), "Press any other key to cancel action");
    }
    key(c.keys[1]);
    EXPECT_EQ(text_at(16, 20, strlen(c.text)), c.text) << grid();
    EXPECT_EQ(meter(35), c.count);
    if (c.count) {
      EXPECT_EQ(meter(120), c.level + 4000);
      EXPECT_EQ(meter(122), 4000u);
      EXPECT_EQ(text_at(6, 42, 12), screens::dollar_string(4000, 12)) << "the rows show the refill";
    }
    audit_off();
  }
  control::flt_set_active(14, false);
  control::flt_set_active(2, false);
}

TEST_F(SetupScreens, PowerSaveLastsUntilTheAuditKeyTurnsOnAgain) {
  // Credit on the meter: the audit key simply leaves.
  set_meter(control::M_CREDIT, 100);
  run(screens::opt_power_save_main);
  EXPECT_EQ(text_at(8, 20, 42), "Entry to this mode is not permitted unless") << grid();
  EXPECT_EQ(audit_off(), screens::kAuditOff);
  EXPECT_FALSE(control::flt_is_active(27));

  set_meter(control::M_CREDIT, 0);
  control::flt_set_active(28, true);  // audit mode, as the operator menu runs
  run(screens::opt_power_save_main);
  EXPECT_NE(row(10).find("- Turn off to START Power Save Mode"), std::string::npos) << grid();
  send(control::OPERATOR_KEY_MTYPE, 1, 0);
  EXPECT_TRUE(control::flt_is_active(27)) << "the machine is in power save";
  EXPECT_TRUE(frontend::iom_power_save()) << "the power device switched it";
  EXPECT_EQ(result_.load(), -1) << "it stays until the audit key turns on";
  key(kNext);
  EXPECT_EQ(result_.load(), -1);
  control::msg_send(control::msg_get_mmc_port(), control::OPERATOR_KEY_MTYPE, 1, 1);
  screen_.join();
  EXPECT_EQ(result_.load(), screens::kExit);
  EXPECT_FALSE(control::flt_is_active(27));
  EXPECT_FALSE(frontend::iom_power_save());
  control::flt_set_active(28, false);
}

}  // namespace

namespace {

i32 sound_level() {
  const i32 level = ovx::_setsoundvolume(0);
  ovx::_setsoundvolume(level);
  return level;
}

TEST_F(SetupScreens, TheVolumeStaysWithinFourAndTenAndOnlySetupKeepsIt) {
  struct Case {
    const char* name;
    std::function<i32()> screen;
    const char* title;
    bool keeps;
  } cases[] = {
      {"setup", screens::opt_sound_setup_main, "SOUND SYSTEM SETUP", true},
      {"test", screens::opt_sound_test_main, "TEST MODE - SOUND SYSTEM TESTS", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_meter(control::M_SOUND_VOLUME, 9);
    run(c.screen);
    EXPECT_NE(grid().find(c.title), std::string::npos) << grid();
    EXPECT_EQ(sound_level(), 9) << "the stored volume in force";
    EXPECT_EQ(text_at(27, 20, 32), "Audit Key     - Turn off to exit");
    EXPECT_EQ(text_at(25, 34, 35), "- Press to play machine instruments") << "no sequencer sounds: instruments offered";
    key(kNext, 3);
    EXPECT_EQ(sound_level(), 10) << "never above 10";
    key(kPrevious, 8);
    EXPECT_EQ(sound_level(), 4) << "never below 4";
    EXPECT_EQ(meter(control::M_SOUND_VOLUME), c.keeps ? 4u : 9u);
    key(kSelect);  // the tunes: this machine has none
    EXPECT_EQ(text_at(2, 30, 19), "PLAY MACHINE SOUNDS") << grid();
    EXPECT_EQ(text_at(16, 36, 18), "No Tunes Available");
    key(kExit);
    EXPECT_EQ(text_at(23, 34, 26), "- Press to decrease volume") << grid();
    key(kExit);
    screen_.join();
    EXPECT_EQ(result_, screens::kExit);
    EXPECT_EQ(sound_level(), c.keeps ? 4 : 9) << "leaving the test puts the volume of entry back";
  }
}

}  // namespace
