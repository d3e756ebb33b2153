// The machine options as the operator edits them: the stepping rules over the game's money tables
// (a stand-in game's, with entries that may not be chosen, an empty and an endless table), the
// editing rules of digits and characters, the note mask a base value keeps, the save's refusals
// and the static-RAM clear that only an accounting option's change brings.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/image_store.h"
#include "platform/keys_dsd.h"
#include "platform/meter_layout.h"
#include "platform/sys_util.h"
#include "screens/opt_values.h"
#include "screens_fixture.h"

namespace {

using screenstest::ScreensTest;
using Options = ScreensTest;
namespace opt = screens::opt;
using control::GameFn;

constexpr i32 N = screens::kNext, P = screens::kPrevious;

// One denomination list for both tables (as an older game keeps it); `blocked` entries may not be
// chosen. Newer-interface counts come from requests 33 and 34.
class MoneyGame : public screenstest::MenuGame {
 public:
  std::vector<i32> table = {1, 2, 5, 10, 25, 100, 200};
  u32 blocked = 1u << 6;  // 200 may not be chosen
  bool endless = false, has_table = true;
  u32 token_count = 3, base_count = 3;
  u32 base_index_told = 0xFFFFFFFFu;
  bool has(GameFn fn) override {
    if (fn == GameFn::get_token_credit) return has_table;
    return fn == GameFn::Get_Data_From_Game_sys2game || MenuGame::has(fn);
  }
  u32 call(GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) override {
    if (fn != GameFn::get_token_credit) return MenuGame::call(fn, a0, a1, a2, a3, a4);
    if (endless) return a1 == 0 ? 10 * (a2 + 1) : 1;
    if (a2 >= table.size()) return u32(-1);
    return a1 == 0 ? u32(table[a2]) : !(blocked >> a2 & 1);
  }
  u32 data_request(u32 request, u32* out1, u32*) override {
    switch (request) {
      case 8: base_index_told = out1 ? *out1 : 0xFFFFFFFEu; return 0;
      case 33: return token_count;
      case 34: return base_count;
      default: return 0;
    }
  }
};

class OptionValues : public Options {
 protected:
  void SetUp() override {
    Options::SetUp();
    control::set_game_api(&money_);
    opt::working() = opt::Working{};
    opt::working().set.set_all(true);
  }
  void place(i32 base_index, i32 token_index, u8 overlay = 0) {
    auto& r = opt::working().rec;
    r.base_credit_index = base_index;
    r.token_index = token_index;
    r.credit_multiplier = overlay;
  }
  MoneyGame money_;
};

TEST_F(OptionValues, TokenAndBaseStepOverTheTablesChoosableMultiples) {
  struct Case {
    const char* name;
    bool base;  // the base credit steps, else the token
    i32 key, base_index, token_index;
    u8 overlay;
    i32 want_base, want_token;
    u8 want_overlay;
  } cases[] = {
      {"token next: the next multiple of the base", false, N, 2, 2, 0, 2, 3, 0},
      {"token next skips values the base does not divide", false, N, 3, 3, 0, 3, 5, 0},
      {"token next past a blocked last entry wraps to the base index", false, N, 2, 5, 0, 2, 2, 0},
      {"token previous from the base index wraps to the last choosable", false, P, 2, 2, 0, 2, 5, 0},
      {"token next turns the 1000-credit overlay off and steps", false, N, 0, 5, 1, 0, 0, 0},
      {"base next: the next divisor up to the token index", true, N, 0, 5, 0, 1, 5, 0},
      {"base next skips what does not divide the token", true, N, 2, 4, 0, 4, 4, 0},
      {"base next past the token index starts again at 0", true, N, 4, 4, 0, 0, 4, 0},
      {"base previous below 0 starts again at the token index", true, P, 0, 4, 0, 4, 4, 0},
      {"base next with the overlay on only turns it off", true, N, 0, 5, 1, 0, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    place(c.base_index, c.token_index, c.overlay);
    if (c.base) opt::step_base(c.key);
    else opt::step_token(c.key);
    const auto& r = opt::working().rec;
    EXPECT_EQ(r.base_credit_index, c.want_base);
    EXPECT_EQ(r.token_index, c.want_token);
    EXPECT_EQ(r.credit_multiplier, c.want_overlay);
  }
}

TEST_F(OptionValues, ABaseChangeAsksForTheHitRateAgainAndTellsTheGame) {
  place(0, 5);
  opt::step_base(N);
  EXPECT_FALSE(opt::working().set.hit_rate);
  EXPECT_EQ(money_.base_index_told, 1u);
  opt::working().set.hit_rate = true;
  money_.base_index_told = 0xFFFFFFFFu;
  place(0, 0);  // nothing else divides a token of 1: the base stays
  opt::step_base(N);
  EXPECT_TRUE(opt::working().set.hit_rate);
  EXPECT_EQ(money_.base_index_told, 0xFFFFFFFFu);
}

TEST_F(OptionValues, NewerInterfaceStepsIndexesByTheGamesCounts) {
  control::new_game_interface = 1;
  place(0, 2);
  opt::step_token(N);
  EXPECT_EQ(opt::working().rec.token_index, 0) << "wraps at the count of request 33";
  EXPECT_FALSE(opt::working().set.base) << "a new token value asks for the base again";
  opt::step_token(P);
  EXPECT_EQ(opt::working().rec.token_index, 2);
  money_.token_count = 1000;  // a count no index can name is cut to the tables' limit
  place(0, opt::kMaxTableEntries - 1);
  opt::step_token(N);
  EXPECT_EQ(opt::working().rec.token_index, 0);
}

TEST_F(OptionValues, TablesTheGameGetsWrongStepNothingAndShowUnset) {
  struct Case {
    const char* name;
    bool has_table, endless;
    std::vector<i32> table;
    int count;
  } cases[] = {
      {"a game without the function", false, false, {}, 0},
      {"an empty table", true, false, {}, 0},
      {"a table without its end mark is read up to the limit", true, true, {}, opt::kMaxTableEntries},
      {"a negative value ends the table", true, false, {5, 10, -7, 20}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    money_.has_table = c.has_table;
    money_.endless = c.endless;
    money_.table = c.table;
    EXPECT_EQ(opt::table_count(opt::kTokenTable), c.count);
    place(0, 0);
    if (c.count == 0) {
      opt::step_token(N);
      opt::step_base(N);
      EXPECT_EQ(opt::working().rec.token_index, 0);
      EXPECT_EQ(opt::value_text(3), "         ???") << "no value to show";
      EXPECT_EQ(opt::value_text(4), "         ???");
    }
  }
  money_ = MoneyGame{};
  control::set_game_api(&money_);
  place(0, 40);  // a stored index past the table's end
  EXPECT_EQ(opt::value_text(3), "         ???");
  opt::step_token(N);
  EXPECT_EQ(opt::working().rec.token_index, 0) << "stepping starts again inside the table";
}

TEST_F(OptionValues, DigitsCharactersAndTheTicketExpiryStepWithoutCarry) {
  struct Digit {
    u32 value;
    int cursor;
    u32 want;
  } digits[] = {{123456, 0, 223456}, {923456, 0, 23456}, {9, 5, 0}, {199, 3, 299}, {99, 4, 9}, {0, 5, 1}};
  for (const Digit& d : digits) EXPECT_EQ(opt::increment_digit(d.value, d.cursor), d.want) << d.value << " at " << d.cursor;
  struct Char {
    char c, up, down;
  } chars[] = {{' ', 'A', '9'}, {'A', 'B', ' '}, {'Z', '0', 'Y'}, {'0', '1', 'Z'}, {'9', ' ', '8'}};
  for (const Char& c : chars) {
    EXPECT_EQ(opt::increment_char(c.c), c.up) << "'" << c.c << "'";
    EXPECT_EQ(opt::decrement_char(c.c), c.down) << "'" << c.c << "'";
  }
  opt::set_ticket_expiry(9u << 16 | 4);
  opt::increment_expiry(2);
  EXPECT_EQ(opt::ticket_expiry(), 0u << 16 | 4) << "the units digit turns 9 into 0";
  opt::increment_expiry(3);
  EXPECT_EQ(opt::ticket_expiry(), 0u) << "the unit cycles from YEAR(S) to HOUR(S)";
  opt::working().rec.type5_packet = 1;
  opt::set_ticket_expiry(12u << 16 | 1);
  EXPECT_EQ(opt::value_text(16), " 12   DAY(S)");
  opt::working().rec.type5_packet = 0;
  EXPECT_EQ(opt::value_text(16), "      N/A   ");
}

TEST_F(OptionValues, ABaseValueKeepsOnlyTheNotesItDivides) {
  struct Case {
    u32 mask, base, want;
  } cases[] = {
      {0x7F, 5, 0x7F},  {0x05, 5, 0x05}, {0x7F, 300, 0x00}, {0x7F, 200, 0x7A}, {0xFFFFFFFF, 100, 0xFFFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(opt::restrict_note_mask(c.mask, c.base), c.want) << "base " << c.base;
}

TEST_F(OptionValues, ValueColumnShowsMoneyTextsAndUnsetMarks) {
  auto& w = opt::working();
  place(2, 5);
  opt::set_machine_id(4321);
  std::strcpy(w.rec.house_number, "AB");
  struct Case {
    i32 id;
    std::string want;
  } cases[] = {
      {0, "      4321"},
      {1, "16 Buttons"},
      {3, screens::dollar_string(100, 12)},
      {4, screens::dollar_string(5, 12)},
      {5, "         N/A"},
      {7, "\"AB        \""},
      {11, "N/A"},
      {15, "N/A"},
  };
  for (const Case& c : cases) EXPECT_EQ(opt::value_text(c.id), c.want) << "row " << c.id;
  w.set = {};
  EXPECT_EQ(opt::value_text(0), "       ???");
  EXPECT_EQ(opt::value_text(3), "         ???");
  EXPECT_EQ(opt::value_text(6), "???");
}

// ---- The save -----------------------------------------------------------------------------------

class OptionSave : public OptionValues {
 protected:
  void SetUp() override {
    OptionValues::SetUp();
    // The door device, which the save reads the security cage from.
    platform::keys_dsd_register_drivers();
    ASSERT_EQ(gos::gos_install_device(gos::DEV_DSD, &gos::sys_select_device_tables()[gos::DEV_DSD]), 1);
    ASSERT_EQ(gos::gos_init(gos::DEV_DSD), 1);
    control::machine_options r = control::default_machine_options();
    r.token_index = 3;
    r.base_credit_index = 0;
    ASSERT_EQ(control::acc_write_machine_options(&r, 0), 1);
    ASSERT_EQ(opt::load_working(), 1);
    set_meter(control::M_CREDIT, 700);
  }
  // The logic door as the door device reads it on its next pass.
  void logic_door(bool open) {
    frontend::iom_set_input(kDoorGroup, kDoorByte, u8(kDoorsAtRest | (open ? 1 : 0)));
    ASSERT_TRUE(wait_until([&] { return (gos::gos_control(gos::DEV_DSD, 6, 0, 0) & 1) == (open ? 1 : 0); }))
        << "the door device's word " << gos::gos_control(gos::DEV_DSD, 6, 0, 0);
  }
  control::machine_options stored() {
    control::machine_options r{};
    control::acc_read_machine_options(&r);
    return r;
  }
};

TEST_F(OptionSave, RefusesTheFirstUnsetOptionAndAClosedCage) {
  struct Case {
    const char* name;
    bool opt::SetFlags::*unset;
    bool door_open;
    const char* text;
  } cases[] = {
      {"machine id", &opt::SetFlags::machine_id, true, "MACHINE ID OPTION MUST BE SET "},
      {"button panel", &opt::SetFlags::panel, true, "BUTTON PANEL MUST BE SET "},
      {"token", &opt::SetFlags::token, true, "TOKEN VALUE OPTION MUST BE SET "},
      {"base", &opt::SetFlags::base, true, "BASE VALUE OPTION MUST BE SET "},
      {"percentage", &opt::SetFlags::variation, true, "PERCENTAGE RETURN OPTION MUST BE SET "},
      {"language", &opt::SetFlags::language, true, "LANGUAGE OPTION MUST BE SET "},
      {"drivers", &opt::SetFlags::drivers, true, "DEVICE DRIVER OPTIONS MUST BE SET "},
      {"touch screen", &opt::SetFlags::touch, true, "TOUCH SCREEN DEVICE DRIVER OPTION MUST BE SET "},
      {"everything set, cage closed", nullptr, false, "MUST OPEN SECURITY CAGE TO CHANGE MACHINE OPTIONS"},
  };
  const std::vector<u8> before(platform::env_get_eeprom_image(), platform::env_get_eeprom_image() + control::kOptionsBlockSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    opt::load_working();
    opt::working().rec.token_index = 5;
    if (c.unset) opt::working().set.*c.unset = false;
    logic_door(c.door_open);
    EXPECT_FALSE(opt::save_machine_options());
    EXPECT_EQ(text_at(28, 20, strlen(c.text)), c.text) << grid();
    EXPECT_EQ(std::vector<u8>(platform::env_get_eeprom_image(), platform::env_get_eeprom_image() + control::kOptionsBlockSize), before)
        << "nothing written";
    EXPECT_EQ(meter(control::M_CREDIT), 700u) << "nothing cleared";
  }
}

TEST_F(OptionSave, OnlyAnAccountingOptionsChangeClearsStaticRam) {
  logic_door(true);
  struct Case {
    const char* name;
    std::function<void(control::machine_options&)> change;
    bool clears;
  } cases[] = {
      {"venue name", [](control::machine_options& r) { std::memcpy(r.venue_name, "CLUB", 4); }, false},
      {"hopper refill", [](control::machine_options& r) { r.refill_amount = 7000; }, false},
      {"belly door", [](control::machine_options& r) { r.belly_door = 1; }, false},
      {"token value", [](control::machine_options& r) { r.token_index = 5; }, true},
      {"base value", [](control::machine_options& r) { r.base_credit_index = 1; }, true},
      {"machine id", [](control::machine_options& r) { r.machine_id_bcd[2] = 0x42; }, true},
      {"CCCE option", [](control::machine_options& r) { r.ccce = 1; }, true},
      {"gamble", [](control::machine_options& r) { r.double_up = 1; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_meter(control::M_CREDIT, 700);
    opt::load_working();
    c.change(opt::working().rec);
    ASSERT_TRUE(opt::save_machine_options()) << grid();
    EXPECT_EQ(text_at(28, 20, 26), "SAVING MACHINE OPTIONS ...");
    EXPECT_EQ(meter(control::M_CREDIT), c.clears ? 0u : 700u);
    control::machine_options want = opt::working().rec;
    EXPECT_EQ(std::memcmp(&want, &opt::working().loaded, sizeof want), 0) << "the saved values are the loaded ones now";
    control::machine_options got = stored();
    EXPECT_EQ(got.token_index, want.token_index);
    EXPECT_EQ(std::string(got.venue_name), std::string(want.venue_name));
    EXPECT_EQ(got.cents_per_token, money_.table[size_t(got.token_index)]) << "cents per token from the table";
    EXPECT_EQ(platform::sys_bcd2bin(got.base_credit_bcd, 2), u32(money_.table[size_t(got.base_credit_index)]));
    EXPECT_EQ(got.collect_type, 3) << "no printer and no hopper: hand pay";
    EXPECT_EQ(control::acc_get_cents_per_token(), u32(got.cents_per_token)) << "loaded into machine control";
  }
}

// What the machine's files hold at the moment the new options are written to the EEPROM: a
// process killed right then leaves exactly these.
struct FilesAtOptionsWrite {
  std::filesystem::path folder;
  std::vector<u8> eeprom, sram;
  gos::gos_dev_fn write = nullptr;
};
FilesAtOptionsWrite g_files;
int recording_eeprom_write(gos::gos_device* row, intptr_t a, intptr_t b, intptr_t c) {
  g_files.eeprom = screenstest::read_bytes((g_files.folder / platform::kDefaultEepromFile).string());
  g_files.sram = screenstest::read_bytes((g_files.folder / platform::kDefaultSramFile).string());
  return g_files.write(row, a, b, c);
}

TEST_F(OptionSave, ASaveKilledAtTheOptionsWriteLeavesOldOptionsOverClearedMeters) {
  platform::image_store_start(true, 3600 * 1000);  // written when asked, and at the stop
  ASSERT_TRUE(platform::image_store_write_now());
  const std::vector<u8> old_eeprom = screenstest::read_bytes((folder_ / platform::kDefaultEepromFile).string());
  ASSERT_EQ(screenstest::read_bytes((folder_ / platform::kDefaultSramFile).string()).size(), platform::kSramWords * 4);
  gos::gos_device row = gos::gos_device_row(gos::DEV_EEPROM);
  g_files = {folder_, {}, {}, row.write};
  row.write = recording_eeprom_write;
  ASSERT_EQ(gos::gos_install_device(gos::DEV_EEPROM, &row), 1);

  logic_door(true);
  opt::load_working();
  opt::working().rec.token_index = 5;
  EXPECT_TRUE(opt::save_machine_options());
  row.write = g_files.write;
  gos::gos_install_device(gos::DEV_EEPROM, &row);
  platform::image_store_stop();

  EXPECT_EQ(g_files.eeprom, old_eeprom) << "the old options";
  ASSERT_EQ(g_files.sram.size(), platform::kSramWords * 4);
  auto word = [](i32 meter) {
    u32 v = 0;
    std::memcpy(&v, g_files.sram.data() + 4 * size_t(platform::meter_word(meter)), 4);
    return v;
  };
  EXPECT_EQ(word(control::M_CREDIT), 0u) << "the meters the old options counted are gone";
  EXPECT_EQ(word(control::M_MEMORY_INITIALISED), 0u) << "the next start finds memory to be reset";
  EXPECT_NE(word(control::M_RNG_P), 0u) << "the generator's seeds are kept";
}

}  // namespace
