// The machine options as the operator edits them: the stepping rules over the game's money tables
// (a stand-in game's, with entries that may not be chosen, an empty and an endless table), the
// editing rules of digits and characters, the note mask a base value keeps, the save's refusals
// and the static-RAM clear that only an accounting option's change brings.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "control/test_seams.h"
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
  // Values in cents by index, so index 5 is 1.00 and index 6 is 2.00; the cases below give
  // indexes, not values.
  std::vector<i32> table = {1, 2, 5, 10, 25, 100, 200};
  u32 blocked = 1u << 6;  // 200 may not be chosen
  bool endless = false, has_table = true;
  u32 token_count = 3, base_count = 3;
  u32 base_index_told = 0xFFFFFFFFu;
  // The linked jackpot's hit-rate values by index (none: no linked jackpot).
  std::vector<u32> hit_rates;
  // The first valid lines and, for each lines index, the first valid bets (none: no such functions).
  std::vector<u8> first_bets;
  u8 first_line = 0;
  // The first-valid functions exist once a test has filled first_bets, and the token table as long
  // as has_table is on, so a test can take a function away without another game class.
  bool has(GameFn fn) override {
    if (fn == GameFn::get_first_valid_line || fn == GameFn::get_first_valid_bet) return !first_bets.empty();
    if (fn == GameFn::get_token_credit) return has_table;
    return fn == GameFn::Get_Data_From_Game_sys2game || MenuGame::has(fn);
  }
  // Answers come back in two ways. The first-valid functions write a byte at a guest address, the
  // line at a0 and the bets at a1, with a0 then holding the lines index. get_token_credit returns
  // its answer: a1 of 0 asks for the value at index a2, and another a1 asks whether that entry may
  // be chosen.
  u32 call(GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) override {
    if (fn == GameFn::get_first_valid_line) {
      *guest::host_as<u8>(a0) = first_line;
      return 1;
    }
    if (fn == GameFn::get_first_valid_bet) {
      *guest::host_as<u8>(a1) = a0 < first_bets.size() ? first_bets[a0] : 0;
      return 1;
    }
    if (fn != GameFn::get_token_credit) return MenuGame::call(fn, a0, a1, a2, a3, a4);
    // An endless table has 10, 20, 30 and so on, with no end mark at any index, so the reader's
    // own limit must end the loop. An ordinary table answers -1 past its last entry.
    if (endless) return a1 == 0 ? 10 * (a2 + 1) : 1;
    if (a2 >= table.size()) return u32(-1);
    // A set bit a2 in blocked means not choosable: for index 6 the mask 0x40 shifted right by 6
    // gives 1, so the answer is 0.
    return a1 == 0 ? u32(table[a2]) : !(blocked >> a2 & 1);
  }
  // Request 9 gives the highest index and not the count, so three hit rates answer 2. Request 10
  // reads the wanted index from out1 and gives 0 for one outside the list.
  u32 data_request(u32 request, u32* out1, u32*) override {
    switch (request) {
      case 8: base_index_told = out1 ? *out1 : 0xFFFFFFFEu; return 0;
      case 33: return token_count;
      case 34: return base_count;
      case 1: return hit_rates.empty() ? 0 : 1;
      case 9: return hit_rates.empty() ? 0 : u32(hit_rates.size() - 1);
      case 10: return out1 && *out1 < hit_rates.size() ? hit_rates[*out1] : 0;
      default: return 0;
    }
  }
};

class OptionValues : public Options {
 protected:
  // The base fixture is set up first, then the game is put in its place. The working record starts
  // fresh with its set flags on, so a flag found off in a test was turned off by the step under
  // test.
  void SetUp() override {
    Options::SetUp();
    control::test_seams().game = &money_;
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

// The token must be a multiple of the base. With base 10 at index 3, the step after 10 skips 25
// and lands on 100 at index 5. With 100 chosen, 200 is blocked, so the next step goes back to the
// base index. A base step looks for divisors instead: with a token of 25 it goes from 5 past 10 to
// 25.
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
    // With the overlay on, a token step turns it off and moves on as well, while a base step does
    // no more than turn it off; the overlay is expected to be 0 after each case.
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
  // With a token of 100 the base goes from 1 to 2, which is index 1, and that index is what the
  // game must be told.
  opt::step_base(N);
  EXPECT_FALSE(opt::working().set.hit_rate);
  EXPECT_EQ(money_.base_index_told, 1u);
  opt::working().set.hit_rate = true;
  // Back to the not-told mark, so the second half can show that a step which changes nothing sends
  // nothing to the game and leaves the hit rate set.
  money_.base_index_told = 0xFFFFFFFFu;
  place(0, 0);  // nothing else divides a token of 1: the base stays
  opt::step_base(N);
  EXPECT_TRUE(opt::working().set.hit_rate);
  EXPECT_EQ(money_.base_index_told, 0xFFFFFFFFu);
}

TEST_F(OptionValues, NewerInterfaceStepsIndexesByTheGamesCounts) {
  // With the newer interface the counts bound the indexes: 3 token values mean indexes 0 to 2, so
  // next from 2 gives 0 and previous from 0 gives 2.
  control::set_new_game_interface(1);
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
    // The count stops at the first negative value: 5, 10, -7, 20 counts as 2, and the 20 is not
    // reached.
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
  control::test_seams().game = &money_;
  place(0, 40);  // a stored index past the table's end
  EXPECT_EQ(opt::value_text(3), "         ???");
  opt::step_token(N);
  EXPECT_EQ(opt::working().rec.token_index, 0) << "stepping starts again inside the table";
}

// Cursor 0 is the highest of six digits, so a step at cursor c works on the digit worth 10 to the
// power 5 - c. For 199 at cursor 3 the hundreds digit goes from 1 to 2; for 99 at cursor 4 the
// tens digit goes from 9 to 0 and leaves 9, with nothing carried into the hundreds.
TEST_F(OptionValues, DigitsCharactersAndTheTicketExpiryStepWithoutCarry) {
  struct Digit {
    u32 value;
    int cursor;
    u32 want;
  } digits[] = {{123456, 0, 223456}, {923456, 0, 23456}, {9, 5, 0}, {199, 3, 299}, {99, 4, 9}, {0, 5, 1}};
  for (const Digit& d : digits) EXPECT_EQ(opt::increment_digit(d.value, d.cursor), d.want) << d.value << " at " << d.cursor;
  // Characters go round in a ring of blank, A to Z, then 0 to 9, so up from Z gives 0 and up from
  // 9 gives the blank.
  struct Char {
    char c, up, down;
  } chars[] = {{' ', 'A', '9'}, {'A', 'B', ' '}, {'Z', '0', 'Y'}, {'0', '1', 'Z'}, {'9', ' ', '8'}};
  for (const Char& c : chars) {
    EXPECT_EQ(opt::increment_char(c.c), c.up) << "'" << c.c << "'";
    EXPECT_EQ(opt::decrement_char(c.c), c.down) << "'" << c.c << "'";
  }
  // The expiry packs the number in the high 16 bits and the unit in the low 16. Cursor 2 is the
  // number's units digit and cursor 3 the unit: 9 of unit 4 becomes 0 of unit 4, then 0 of unit 0.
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

// A note stays in the mask if the base value divides it. For 200 the mask 0x7F loses bits 0 and 2
// and leaves 0x7A; for 300 nothing of it remains. The last case shows that bits above the low
// seven are not dropped at a base of 100.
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
  // Turns the set flags off while the values stay in the record: an unset option shows question
  // marks even though a value is stored.
  w.set = {};
  EXPECT_EQ(opt::value_text(0), "       ???");
  EXPECT_EQ(opt::value_text(3), "         ???");
  EXPECT_EQ(opt::value_text(6), "???");
}

// ---- The save -----------------------------------------------------------------------------------

class OptionSave : public OptionValues {
 protected:
  // The drivers are registered before the device's row is taken from the table, and the device is
  // installed before it is initialised. The stored options are then a token of 10 cents over a
  // base of 1, loaded into the working record, with a credit of 700 as the witness: it survives a
  // plain save and is 0 after a clearing one.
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
    // Bit 0 of the door byte is the logic door, set when open, over the bits of the doors at rest.
    // The device reads the input on its own pass, so the helper waits until the device's word
    // agrees; a save made sooner could still see the old state.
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

// Cases with a flag off keep the cage open, so that the missing option is the sole ground for
// refusal. The last case turns this round, with everything set and the cage closed.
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
      {"lines, named by the game-specific screen's label", &opt::SetFlags::lines, true, "NUMBER OF LINES OPTION MUST BE SET "},
      {"bets", &opt::SetFlags::bets, true, "BETS PER LINE OPTION MUST BE SET "},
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
    // Moves the token from index 3 to 5, an accounting change. A save that got through would both
    // rewrite the options and clear the credit, so the two checks below have something to catch.
    opt::working().rec.token_index = 5;
    // The dot binds more tightly than .*, so c.unset is looked up first and the member pointer is
    // then applied to the flags. The null pointer of the last case leaves the flags as loaded.
    if (c.unset) opt::working().set.*c.unset = false;
    logic_door(c.door_open);
    EXPECT_FALSE(opt::save_machine_options());
    EXPECT_EQ(text_at(28, 20, strlen(c.text)), c.text) << grid();
    EXPECT_EQ(std::vector<u8>(platform::env_get_eeprom_image(), platform::env_get_eeprom_image() + control::kOptionsBlockSize), before)
        << "nothing written";
    EXPECT_EQ(meter(control::M_CREDIT), 700u) << "nothing cleared";
  }
}

// The hit rate shown and checked is the game's value for the chosen index.
TEST_F(OptionSave, TheHitRateShownAndCheckedIsTheValueOfTheChosenIndex) {
  // By index these are 5.00, none and 25.00. A zero means there is no hit rate to set, so index 1
  // shows N/A and its flag being off does not stop the save.
  money_.hit_rates = {500, 0, 2500};
  struct Case {
    u8 index;
    bool set;
    const char* shown;
    const char* refusal;  // the save's, with the cage closed
  } cases[] = {
      {0, true, "       $5.00", "MUST OPEN SECURITY CAGE TO CHANGE MACHINE OPTIONS"},
      {2, true, "      $25.00", "MUST OPEN SECURITY CAGE TO CHANGE MACHINE OPTIONS"},
      {2, false, "         ???", "TANDRIX HIT RATE VALUE OPTION MUST BE SET "},
      {1, false, "         N/A", "MUST OPEN SECURITY CAGE TO CHANGE MACHINE OPTIONS"},
  };
  // The closed cage refuses a save that has passed the option checks, so the cage message tells
  // that the hit rate was accepted.
  logic_door(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.index));
    opt::load_working();
    opt::working().rec.token_index = 5;
    opt::working().rec.tandrix_hitrate_index = c.index;
    opt::working().set.hit_rate = c.set;
    EXPECT_EQ(opt::value_text(5), c.shown);
    EXPECT_FALSE(opt::save_machine_options());
    EXPECT_EQ(text_at(28, 20, strlen(c.refusal)), c.refusal) << grid();
  }
}

// The default options take the game's first valid lines and its first valid bets for them, and
// tell the note acceptor's fault handling its option; a save that changes the display driver clears
// the display's fault.
TEST_F(OptionSave, DefaultsTakeTheGamesFirstLinesAndBetsAndTheFaultHandlingHearsOfTheDrivers) {
  money_.first_line = 1;
  money_.first_bets = {4, 2, 7};
  const control::machine_options defaults = opt::default_record();
  EXPECT_EQ(defaults.lines, 1);
  EXPECT_EQ(defaults.bets, 2) << "the first valid bets for the first valid lines";

  constexpr int kDisplayFault = 65;
  constexpr i32 kNoteAcceptorOff = 36;
  opt::opt_create_default_options();
  control::machine_options stored{};
  ASSERT_EQ(control::acc_read_machine_options(&stored), 1);
  EXPECT_EQ(std::make_pair(stored.lines, stored.bets), std::make_pair(u8(1), u8(2)));
  // Without a note acceptor driver the fault handling marks the acceptor off and says so.
  const std::vector<control::msg_record> sent = drain(control::msg_get_mmc_port());
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const control::msg_record& m) {
    return m.mtype == control::BAC_MTYPE && m.var1 == kNoteAcceptorOff;
  })) << "the note acceptor's option was not applied";

  logic_door(true);
  control::flt_set_active(kDisplayFault, true);
  opt::load_working();
  // Picks a driver different from the loaded one, whatever that is: 0 becomes 1 and another number
  // becomes 0.
  opt::working().rec.display_driver = u8(opt::working().loaded.display_driver == 0 ? 1 : 0);
  ASSERT_TRUE(opt::save_machine_options()) << grid();
  EXPECT_FALSE(control::flt_is_active(kDisplayFault)) << "the display driver changed";
}

// Saves one changed option after another and watches the credit: 700 left means the static RAM was
// kept, and 0 that it was cleared. The passes build on each other, since load_working starts from
// what the previous pass stored; the token set to index 5 is still there when the base becomes
// index 1.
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
    // A memory reset has the door device look at its doors afresh: the cage reads open again once
    // it has.
    logic_door(true);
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
    // The save derives both amounts from the indexes: token index 5 gives 100 cents, and base
    // index 1 is stored as the two-byte BCD form of 2.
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
  // Reads both files before passing the write on, so the copies show the moment just before the
  // new options go in. A further write would replace them with a later state.
  g_files.eeprom = screenstest::read_bytes((g_files.folder / platform::kDefaultEepromFile).string());
  g_files.sram = screenstest::read_bytes((g_files.folder / platform::kDefaultSramFile).string());
  return g_files.write(row, a, b, c);
}

// The order is what is checked: the cleared meters must reach their file before the options are
// written. The other way round, a stop in between would leave the old credit to be counted with
// the new token value.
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
  // A meter number is turned into its word in the image and then into a byte offset, four bytes to
  // a word. Copying the bytes avoids reading the vector through a u32 pointer.
  auto word = [](i32 meter) {
    u32 v = 0;
    std::memcpy(&v, g_files.sram.data() + 4 * size_t(platform::meter_word(meter)), 4);
    return v;
  };
  EXPECT_EQ(word(control::M_CREDIT), 0u) << "the meters the old options counted are gone";
  EXPECT_EQ(word(control::M_MEMORY_INITIALISED), 0u) << "the next start finds memory to be reset";
  EXPECT_NE(word(control::M_RNG_P), 0u) << "the generator's seeds are kept";
}

gos::gos_dev_fn g_eeprom_write = nullptr;
int refused_eeprom_write(gos::gos_device*, intptr_t, intptr_t, intptr_t) { return -1; }

TEST_F(OptionSave, ASaveTheEepromRefusesSaysSoAndKeepsTheOptionsAndTheCredit) {
  logic_door(true);
  opt::load_working();
  const u32 cents_per_token = control::acc_get_cents_per_token();
  opt::working().rec.token_index = 5;  // an accounting change: a save would clear the static RAM
  gos::gos_device row = gos::gos_device_row(gos::DEV_EEPROM);
  g_eeprom_write = row.write;
  row.write = refused_eeprom_write;
  ASSERT_EQ(gos::gos_install_device(gos::DEV_EEPROM, &row), 1);
  const bool saved = opt::save_machine_options();
  // The ordinary write function goes back before the checks, with the result kept in saved, so the
  // checks and later tests do not meet the refusing one.
  row.write = g_eeprom_write;
  gos::gos_install_device(gos::DEV_EEPROM, &row);

  EXPECT_FALSE(saved) << grid();
  EXPECT_NE(text_at(28, 20, 60).find("NOT SAVED"), std::string::npos) << grid();
  // The refused write has to leave four things as they were: the credit, the stored record, the
  // value in force and the loaded record. A credit of 0 here would mean that the static RAM was
  // cleared and not put back after the refusal.
  EXPECT_EQ(meter(control::M_CREDIT), 700u) << "the credit as before";
  EXPECT_EQ(stored().token_index, 3) << "the stored options as before";
  EXPECT_EQ(control::acc_get_cents_per_token(), cents_per_token) << "the options in force as before";
  EXPECT_EQ(opt::working().loaded.token_index, 3) << "the loaded values as before";
}

}  // namespace

namespace {

// ---- The language and note acceptance sub-screens ---------------------------------------------------

using OptionChoices = OptionValues;
using screenstest::kNext, screenstest::kSelect, screenstest::kExit, screenstest::kPrevious;

TEST_F(OptionChoices, TheLanguageScreenMarksTheChosenLanguage) {
  // The resource file's version block selects its second language, FRA.
  run(screens::opt_language_main);
  EXPECT_EQ(text_at(1, 30, 16), "LANGUAGE OPTIONS") << grid();
  EXPECT_EQ(text_at(5, 25, 30), "NUMBER   CODE      DESCRIPTION");
  EXPECT_EQ(text_at(6, 21, 42), "     1       ENG       AUSTRALIA (English)") << "ENG is named for its market";
  EXPECT_EQ(text_at(7, 21, 31), "***  2       FRA       Francais");
  EXPECT_EQ(colours_at(7, 21).second, screens::kPaleYellow) << "the cursor starts on the marked language";
  // The list has two languages and the cursor starts on the second, so next has nowhere to go. Of
  // the two previous presses, the first moves to row 6 and the second must stay there; neither end
  // wraps.
  key(kNext);
  EXPECT_EQ(colours_at(7, 21).second, screens::kPaleYellow) << "no move past the last";
  key(kPrevious, 2);
  EXPECT_EQ(colours_at(6, 21).second, screens::kPaleYellow) << "no move before the first";
  EXPECT_EQ(opt::working().rec.language_code, 0) << "nothing chosen yet";
  key(kSelect);
  EXPECT_EQ(text_at(6, 21, 42), "***  1       ENG       AUSTRALIA (English)");
  EXPECT_EQ(text_at(7, 21, 8), "     2  ");
  EXPECT_EQ(audit_off(), screens::kAuditOff);
  u32 eng = 0;
  std::memcpy(&eng, "@ENG", 4);
  EXPECT_EQ(u32(opt::working().rec.language_code), eng);
  EXPECT_EQ(opt::working().rec.language_index, 0);
}

TEST_F(OptionChoices, TheNoteScreenReachesOnlyNotesTheBaseValueDivides) {
  auto& w = opt::working();
  w.rec.note_driver = w.loaded.note_driver = 2;
  w.rec.note_mask = 0;
  place(6, 6);  // a base value of 2.00: not the 5.00 note
  run(screens::opt_note_acceptance_main);
  EXPECT_EQ(text_at(1, 30, 23), "NOTE ACCEPTANCE OPTIONS") << grid();
  // The currency sign stands at column 42 (the language's own).
  EXPECT_EQ(text_at(6, 27, 15), "AUD            ") << grid();
  EXPECT_EQ(text_at(6, 43, 15), "     5         ");
  EXPECT_EQ(text_at(6, 58, 3), " NO");
  EXPECT_EQ(colours_at(7, 27).second, screens::kPaleYellow) << "the cursor starts on the 10.00 note";
  std::vector<int> rows;
  for (int i = 0; i < 4; ++i) {
    key(kNext);
    // Records each highlighted row after a press. Two highlighted rows at once would lengthen the
    // list, so the comparison also proves that one row at a time is lit.
    for (int r = 6; r <= 10; ++r) {
      if (colours_at(r, 27).second == screens::kPaleYellow) rows.push_back(r);
    }
  }
  // Row 6, the 5.00 note, is missing because 500 is no multiple of 200.
  EXPECT_EQ(rows, (std::vector<int>{8, 9, 10, 7})) << "20, 50, 100, then around to 10";
  key(kPrevious);
  EXPECT_EQ(colours_at(10, 27).second, screens::kPaleYellow) << "back around to 100, past the 5.00 note";
  key(kSelect);
  EXPECT_EQ(text_at(10, 58, 3), "YES");
  EXPECT_EQ(w.rec.note_mask, 128u) << "the 100.00 note's bit";
  key(kSelect);
  EXPECT_EQ(w.rec.note_mask, 0u);
  audit_off();
}

TEST_F(OptionChoices, TheNoteScreenNeedsTheLoadedWorkingAcceptor) {
  auto& w = opt::working();
  struct Case {
    const char* name;
    u8 driver, loaded;
    bool comms_fault;
  } cases[] = {
      {"no acceptor", 0, 0, false},
      {"no choice yet", 255, 255, false},
      {"chosen but not saved", 2, 0, false},
      {"its communications failed", 2, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.rec.note_driver = c.driver;
    w.loaded.note_driver = c.loaded;
    control::flt_set_active(29, c.comms_fault);
    // Called directly and not through run, because without a usable acceptor the screen is
    // expected to return at once instead of waiting for keys.
    EXPECT_EQ(screens::opt_note_acceptance_main(), screens::kExit);
  }
  control::flt_set_active(29, false);
}

}  // namespace

namespace {

// ---- Lines, bets and the percentage variation of an older game ----------------------------------

using screenstest::kNext, screenstest::kSelect, screenstest::kExit, screenstest::kPrevious;

// Line indexes 0-2 (1, 5 and 9 lines); line i allows bet indexes 0 to i + 1; three variations.
// The index functions step a byte at the address they are given and answer 0 at the end.
class LinesGame : public MoneyGame {
 public:
  static constexpr u32 kLines[] = {1, 5, 9};
  u32 comb_record = 0, percent_text = 0;
  bool has(GameFn fn) override {
    switch (fn) {
      case GameFn::get_next_valid_line: case GameFn::get_previous_valid_line: case GameFn::get_first_valid_line:
      case GameFn::get_last_valid_line: case GameFn::get_next_valid_bet: case GameFn::get_previous_valid_bet:
      case GameFn::get_first_valid_bet: case GameFn::get_last_valid_bet: case GameFn::get_valid_lines:
      case GameFn::get_valid_bets: case GameFn::get_comb_info: case GameFn::gam_validate_perc:
      case GameFn::combination_perc: case GameFn::isvalid_line_bet: case GameFn::prvrn_init: case GameFn::set_base_credit:
        return true;
      default: return MoneyGame::has(fn);
    }
  }
  u32 call(GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) override {
    auto cell = [](u32 at) { return static_cast<u8*>(guest::host_ptr(at)); };
    switch (fn) {
      // At the end the byte stays as it is and the answer is 0, which leaves the wrap to the
      // caller: from index 2 it has to ask for the first line itself.
      case GameFn::get_next_valid_line: return *cell(a0) < 2 ? (++*cell(a0), 1u) : 0u;
      case GameFn::get_previous_valid_line: return *cell(a0) > 0 ? (--*cell(a0), 1u) : 0u;
      case GameFn::get_first_valid_line: *cell(a0) = 0; return 0;
      case GameFn::get_last_valid_line: *cell(a0) = 2; return 0;
      case GameFn::get_next_valid_bet: return *cell(a1) < a0 + 1 ? (++*cell(a1), 1u) : 0u;
      case GameFn::get_previous_valid_bet: return *cell(a1) > 0 ? (--*cell(a1), 1u) : 0u;
      case GameFn::get_first_valid_bet: *cell(a1) = 0; return 0;
      case GameFn::get_last_valid_bet: *cell(a1) = u8(a0 + 1); return 0;
      case GameFn::get_valid_lines: return a0 < 3 ? kLines[a0] : 0;
      case GameFn::get_valid_bets: return a0 + 1;
      case GameFn::isvalid_line_bet: return a1 <= a0 + 1;
      case GameFn::get_comb_info: return comb_record;
      // Variation 1 is asked for as 0, since the screen shows 90 for the first variation and 91
      // for the second.
      case GameFn::gam_validate_perc: return 90 + a0;
      case GameFn::combination_perc: return percent_text;
      default: return MoneyGame::call(fn, a0, a1, a2, a3, a4);
    }
  }
};

class GameOptions : public Options {
 protected:
  void SetUp() override {
    Options::SetUp();
    // Eight words, of which word 2 is the count of variations. This block and the text lie in
    // guest memory because the game answers with guest addresses.
    record_ = static_cast<u32*>(guest::heap_calloc(32));
    record_[2] = 3;  // variations
    text_ = static_cast<char*>(guest::heap_calloc(8));
    std::strcpy(text_, "92.50");
    lines_.comb_record = guest::to_guest(record_);
    lines_.percent_text = guest::to_guest(text_);
    control::test_seams().game = &lines_;
    opt::working() = opt::Working{};
    opt::working().set.set_all(true);
  }
  void TearDown() override {
    Options::TearDown();
    guest::heap_free(record_);
    guest::heap_free(text_);
  }
  LinesGame lines_;
  u32* record_ = nullptr;
  char* text_ = nullptr;
};

TEST_F(GameOptions, LinesBetsAndVariationStepAsTheGameAllowsAndWrap) {
  auto& w = opt::working();
  struct Case {
    const char* name;
    void (*step)(i32);
    i32 key;
    u8 lines, bets, variation;
    u8 want_lines, want_bets, want_variation;
    bool unsets_bets, unsets_base;
  } cases[] = {
      {"lines next", opt::step_lines, N, 0, 0, 1, 1, 0, 1, true, true},
      {"lines next past the last wraps to the first", opt::step_lines, N, 2, 0, 1, 0, 0, 1, true, true},
      {"lines previous from the first wraps to the last", opt::step_lines, P, 0, 0, 1, 2, 0, 1, true, true},
      {"bets next within the line's bets", opt::step_bets, N, 1, 1, 1, 1, 2, 1, false, true},
      {"bets next past the line's last wraps to the first", opt::step_bets, N, 0, 1, 1, 0, 0, 1, false, true},
      {"bets previous from the first wraps to the line's last", opt::step_bets, P, 2, 0, 1, 2, 3, 1, false, true},
      {"variation next wraps from the count to 1", opt::step_variation, N, 0, 0, 3, 0, 0, 1, false, false},
      {"variation previous wraps from 1 to the count", opt::step_variation, P, 0, 0, 1, 0, 0, 3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.set.set_all(true);
    w.rec.lines = c.lines;
    w.rec.bets = c.bets;
    w.rec.variation_index = c.variation;
    c.step(c.key);
    EXPECT_EQ(w.rec.lines, c.want_lines);
    EXPECT_EQ(w.rec.bets, c.want_bets);
    EXPECT_EQ(w.rec.variation_index, c.want_variation);
    EXPECT_EQ(!w.set.bets, c.unsets_bets);
    EXPECT_EQ(!w.set.variation, c.unsets_bets) << "a new line asks for the variation again";
    EXPECT_EQ(!w.set.base, c.unsets_base);
  }
  // A count the game gives that no option byte holds, and none at all.
  record_[2] = 100000;
  // The variation index is kept in one byte, so a count of 100000 is cut to 255.
  EXPECT_EQ(opt::variation_count(), 255);
  lines_.comb_record = 0;
  w.rec.variation_index = 2;
  opt::step_variation(N);
  EXPECT_EQ(w.rec.variation_index, 2) << "no record: nothing to step over";
}

// Walks through the screen as an operator would. Select starts and ends the editing of a numeric
// row; next and previous change the value while editing and move between the rows otherwise, so
// what a key does depends on the presses before it.
TEST_F(GameOptions, TheGameSpecificScreenEditsLinesBetsVariationAndGamble) {
  auto& w = opt::working();
  w.set.lines = w.set.bets = w.set.variation = false;
  w.rec.lines = 0;
  w.rec.bets = 0;
  w.rec.variation_index = 1;
  w.rec.double_up = 0;
  run(screens::opt_game_specific_main);
  EXPECT_EQ(text_at(1, 29, 21), "GAME SPECIFIC OPTIONS") << grid();
  EXPECT_EQ(text_at(5, 5, 15), "NUMBER OF LINES");
  EXPECT_EQ(text_at(5, 28, 12), "         ???");
  EXPECT_EQ(text_at(7, 27, 13), "          ???");
  EXPECT_EQ(text_at(8, 37, 3), " NO");
  key(kSelect);  // edit the lines
  EXPECT_TRUE(w.set.lines);
  EXPECT_EQ(text_at(5, 28, 12), "           1") << grid();
  EXPECT_EQ(colours_at(5, 28).second, screens::kPaleYellow) << "the edited value";
  EXPECT_EQ(text_at(23, 34, 26), "- Press to increment value");
  key(kNext, 2);
  EXPECT_EQ(text_at(5, 28, 12), "           9");
  // The lines are still being edited here: next wraps from index 2 to 0 and previous wraps back,
  // so 9 lines stay chosen when select ends the edit.
  key(kNext);  // select the bets first: 3 is too many for one line
  key(kPrevious);
  key(kSelect);
  key(kNext);  // the bets
  key(kSelect);
  key(kPrevious);  // from bet index 0 to the last for 9 lines
  EXPECT_EQ(text_at(6, 28, 12), "           4") << grid();
  key(kSelect);
  key(kPrevious);  // back to the lines
  key(kSelect);
  key(kNext);  // 9 lines to 1: bet index 3 is not allowed
  // By the end of this edit the bets must have been fitted to the new line: index 3 is above the 1
  // that line index 0 allows and comes down to it.
  key(kSelect);
  EXPECT_EQ(w.rec.bets, 1) << "the last bet one line allows";
  EXPECT_EQ(text_at(6, 28, 12), "         ???") << "new lines ask for the bets again";
  EXPECT_EQ(text_at(7, 27, 13), "          ???") << "and for the variation";
  key(kNext);
  // Opening and closing the edit without a change is enough to confirm the value and set its flag
  // again.
  key(kSelect, 2);  // the bets, as they are
  EXPECT_EQ(text_at(6, 28, 12), "           2");
  key(kNext);  // the variation
  key(kSelect);
  EXPECT_EQ(text_at(7, 27, 13), "90  ( 92.50%)") << grid();
  key(kNext);
  EXPECT_EQ(text_at(7, 27, 13), "91  ( 92.50%)");
  key(kSelect);
  key(kNext);  // gamble
  EXPECT_EQ(text_at(25, 34, 32), "- Press to change gamble setting");
  key(kSelect);
  EXPECT_EQ(text_at(8, 37, 3), "YES");
  key(kExit);
  screen_.join();
  EXPECT_EQ(result_, screens::kExit);
  EXPECT_EQ(w.rec.lines, 0);
  EXPECT_EQ(w.rec.bets, 1);
  EXPECT_EQ(w.rec.variation_index, 2);
  EXPECT_EQ(w.rec.double_up, 1);
  EXPECT_TRUE(w.set.bets && w.set.variation);
  EXPECT_TRUE(w.game_specific_changed) << "the save clears static RAM for it";
}

}  // namespace

namespace {

// ---- The on-screen keyboard ---------------------------------------------------------------------

using screenstest::kNext, screenstest::kSelect, screenstest::kExit, screenstest::kPrevious;

class Keyboard : public OptionSave {
 protected:
  void type(std::initializer_list<i32> codes) {
    for (i32 code : codes) {
      send(control::PLAYER_KEY_MTYPE, code, 1);
      send(control::PLAYER_KEY_MTYPE, code, 0);
    }
  }
};

TEST_F(Keyboard, TextTypedOnItIsTheSavedHouseNumber) {
  logic_door(true);
  set_meter(control::M_CREDIT, 0);
  run(screens::opt_machine_options_main);
  key(kNext, 7);  // HOUSE NUMBER:
  key(kSelect);
  ASSERT_TRUE(screens::kbd_is_open());
  // Character codes are 1000 plus the character: 1097 is a and 1053 is 5. Between the two caps
  // lock presses b becomes B, and 5 becomes a pair of percent characters.
  type({1097, screens::kKeyCapsLock, 1098, 1053, screens::kKeyCapsLock, 1049});  // a, B, %% (caps 5), 1
  EXPECT_EQ(screens::kbd_text(), "aB%%1");
  // Two steps left from the end of the five characters reach index 3, and z replaces what is
  // there, so the length stays 5.
  type({screens::kKeyLeft, screens::kKeyLeft, 1122});  // z over the second percent character
  EXPECT_EQ(screens::kbd_text(), "aB%z1");
  EXPECT_EQ(screens::kbd_cursor(), -1);
  type({screens::kKeyCapsLock, 1053, screens::kKeyCapsLock});  // inside the text: nothing
  EXPECT_EQ(screens::kbd_text(), "aB%z1");
  type({screens::kKeyBackspace});  // the last character, wherever the cursor is
  EXPECT_EQ(screens::kbd_text(), "aB%z");
  key(kExit);  // an operator key is the keyboard's: exit closes it as Enter does
  EXPECT_FALSE(screens::kbd_is_open());
  EXPECT_EQ(text_at(11, 26, 12), "\"aB%z      \"") << grid();
  // The house number is seven rows below the first, so seven presses return to the first row and
  // the eighth wraps to the last.
  key(kPrevious, 8);  // wraps back to SAVE MACHINE OPTIONS
  key(kSelect);
  EXPECT_EQ(text_at(28, 20, 25), "NEW MACHINE OPTIONS SAVED") << grid();
  EXPECT_EQ(std::string(stored().house_number), "aB%z      ");
  audit_off();
}

TEST_F(Keyboard, TheTextNeverPassesItsLengthAndEscClearsIt) {
  char buffer[11] = "ABCDEFGHI";
  ASSERT_EQ(screens::kbd_open(buffer, 10, "Enter House Number:"), 1);
  char other[11] = "XYZ";
  screens::kbd_open(other, 10, "again");
  EXPECT_EQ(screens::kbd_text(), "ABCDEFGHI") << "opening twice keeps the first buffer";
  screens::kbd_press(1106);
  screens::kbd_press(1107);  // past the maximum: nothing
  EXPECT_EQ(screens::kbd_text(), "ABCDEFGHIj");
  screens::kbd_press(screens::kKeyCapsLock);
  screens::kbd_press(1053);  // two percent characters do not fit either
  EXPECT_EQ(screens::kbd_text(), "ABCDEFGHIj");
  screens::kbd_press(screens::kKeyEsc);
  EXPECT_EQ(screens::kbd_text(), "");
  screens::kbd_press(screens::kKeyBackspace);
  EXPECT_EQ(screens::kbd_text(), "") << "backspace on an empty text";
  screens::kbd_press(screens::kKeySpace);
  // Caps lock is still on from before Esc, so the code for q gives Q.
  screens::kbd_press(1113);
  screens::kbd_press(screens::kKeyEnter);
  EXPECT_FALSE(screens::kbd_is_open());
  // The buffer given to the first kbd_open holds the text once Enter has closed the keyboard; the
  // second one was never taken over and keeps its own.
  EXPECT_STREQ(buffer, " Q");
  EXPECT_STREQ(other, "XYZ");
}

// The keys stand in rows starting at 0, 14, 28 and 41, with 14, 14, 13 and 13 keys. Up and down
// keep the position in the row, cut to the last key of a shorter one: down from 27 gives 40, and
// up from 40, position 12, gives 26. Left and right run on from row to row, so left from 14 gives
// 13.
TEST_F(Keyboard, TheHighlightMovesOverTheRowsAsTheKeysStand) {
  char buffer[11] = "";
  screens::kbd_open(buffer, 10, "");
  using M = screens::KbdMove;
  struct Step {
    M move;
    int want;
  } steps[] = {{M::kUp, 0},    {M::kDown, 14}, {M::kDown, 28},  {M::kDown, 41},  {M::kDown, 41}, {M::kUp, 28},
               {M::kUp, 14},   {M::kLeft, 13}, {M::kDown, 27},  {M::kDown, 40},  {M::kUp, 26},  {M::kRight, 27},
               {M::kUp, 13}};
  for (const Step& s : steps) {
    screens::kbd_move(s.move);
    EXPECT_EQ(screens::kbd_highlight(), s.want);
  }
  // More presses than there are keys, so the highlight must stop at the last one, 53, and not
  // wrap.
  for (int i = 0; i < 60; ++i) screens::kbd_move(M::kRight);
  EXPECT_EQ(screens::kbd_highlight(), 53);
  EXPECT_EQ(screens::kbd_press_highlighted(), screens::kKeySpace);
  EXPECT_EQ(screens::kbd_text(), " ");
  screens::kbd_close();
}

}  // namespace
