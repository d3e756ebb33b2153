// "DEVICE DRIVER OPTIONS" as the operator drives it: the rows the device list's masks allow, the
// rows credit locks, the configurations refused on leaving, the makes a save then installs in the
// device table, and the device lists whose masks cannot work.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/env.h"
#include "platform/keys_dsd.h"
#include "screens/opt_values.h"
#include "screens_fixture.h"

namespace {

using screenstest::ScreensTest;
using screenstest::kNext, screenstest::kSelect, screenstest::kExit, screenstest::kPrevious;
namespace opt = screens::opt;

// Value texts start here. value() reads twelve characters from this column, so the expected
// strings are padded with blanks to twelve.
constexpr int kValueColumn = 32;
// Value rows: coin 4, hopper 5, communications 6, printer 7, note acceptor 8, touch 9, display 10.
constexpr int kCoinRow = 4, kHopperRow = 5, kCommsRow = 6, kPrinterRow = 7, kNoteRow = 8, kTouchRow = 9;

// A test opens the screen on two inputs, the parsed device list and the working options, and
// changes either before run(). Changes made after run() would race with the screen's own thread.
class DriverScreen : public ScreensTest {
 protected:
  // The record is written first and then loaded, because load_working() fills the working copy
  // from what is stored. A failed assertion here keeps the test body from running on half-prepared
  // options.
  void SetUp() override {
    ScreensTest::SetUp();
    devices(kEveryMake);
    control::machine_options r = control::default_machine_options();
    r.coin_driver = 1;
    r.ccce = 1;
    ASSERT_EQ(control::acc_write_machine_options(&r, 0), 1);
    ASSERT_EQ(opt::load_working(), 1);
  }
  // The parsed list lives outside the fixture, so an empty one is parsed last, after the base
  // class has finished with the screen. Otherwise the next test could start with this one's masks.
  void TearDown() override {
    ScreensTest::TearDown();
    devices("");
  }
  // An entry reads NAME[default,alternate] with hexadecimal masks, where bit n stands for row n of
  // that device's makes. The alternate mask says which rows may be chosen: 0C is binary 1100, so
  // rows 2 and 3.
  static void devices(const std::string& list) {
    std::istringstream in(list);
    platform::env_parse_device_list(in);
  }
  // Every make of every device may be chosen; the defaults are the first makes.
  static constexpr const char* kEveryMake =
      "COIN_ACCEPTOR[02,FF]\nBILL_ACCEPTOR[01,FF]\nPRINTER[01,FF]\nTOUCH_SCREEN[01,FF]\n"
      "ALPHANUMERIC_DISPLAY[01,FF]\nHOPPER[01,FF]\n";
  std::string value(int r) { return text_at(r, kValueColumn, 12); }
  // Finds the first device row whose background is the highlight colour, probing column 5. It
  // gives -1 when no row from 4 to 10 has it, so a lost highlight fails a comparison instead of
  // passing as a row.
  int highlighted() {
    for (int r = 4; r <= 10; ++r) {
      if (colours_at(r, 5).second == screens::kPaleYellow) return r;
    }
    return -1;
  }
};

TEST_F(DriverScreen, ShowsTheChosenMakesAndStepsThemWithinTheAlternateMask) {
  devices("COIN_ACCEPTOR[02,0C]\nBILL_ACCEPTOR[01,FF]\nPRINTER[01,FF]\nTOUCH_SCREEN[01,FF]\nALPHANUMERIC_DISPLAY[01,FF]\n"
          "HOPPER[01,FF]\n");
  opt::working().rec.coin_driver = 1;  // not allowed: the next allowed row (2) stands in
  run(screens::opt_device_drivers_main);
  EXPECT_EQ(text_at(1, 32, 21), "DEVICE DRIVER OPTIONS") << grid();
  EXPECT_EQ(text_at(3, 5, 35), "DEVICE TYPE                PROTOCOL");
  struct Expect {
    int row;
    const char* text;
  } shown[] = {{kCoinRow, "CC-62       "}, {kHopperRow, "None        "}, {kCommsRow, "CCCE        "},
               {kPrinterRow, "None        "}, {kNoteRow, "None        "}, {kTouchRow, "None        "}};
  for (const Expect& e : shown) EXPECT_EQ(value(e.row), e.text) << "row " << e.row << "\n" << grid();
  EXPECT_EQ(highlighted(), kCoinRow);
  key(kSelect);
  EXPECT_EQ(value(kCoinRow), "QL          ") << "row 3, the other allowed one";
  key(kSelect);
  EXPECT_EQ(value(kCoinRow), "CC-62       ") << "past row 3 the mask allows only row 2 again";
  EXPECT_EQ(audit_off(), screens::kAuditOff);
  // The working record holds the row number behind the text shown: 1 was replaced by 2, and two
  // selects went to 3 and back to 2.
  EXPECT_EQ(opt::working().rec.coin_driver, 2);
}

// Mask 83 is binary 10000011, which allows rows 0, 1 and 7. Four selects therefore give row 0 (now
// chosen), 1, 7 and 0 again.
TEST_F(DriverScreen, TheNoteAcceptorsFirstSelectOnlyChoosesIt) {
  devices("COIN_ACCEPTOR[02,FF]\nBILL_ACCEPTOR[01,83]\nPRINTER[01,FF]\nTOUCH_SCREEN[01,FF]\nALPHANUMERIC_DISPLAY[01,FF]\n"
          "HOPPER[01,FF]\n");
  // With these flags clear the screen draws question marks, whatever make the record holds, and
  // the first select sets the flag without stepping. Touch keeps driver 2 underneath, which is why
  // its first select shows that make.
  opt::working().set.bna = opt::working().set.touch = false;
  opt::working().rec.touch_driver = 2;
  run(screens::opt_device_drivers_main);
  EXPECT_EQ(value(kNoteRow), "???         ") << "not chosen yet\n" << grid();
  EXPECT_EQ(value(kTouchRow), "???         ");
  // Four steps from the coin row, 4 to 8. This count holds only with zero credit, since credit
  // makes the highlight skip rows 5 to 7.
  key(kNext, 4);
  EXPECT_EQ(highlighted(), kNoteRow);
  std::vector<std::string> shown;
  for (int i = 0; i < 4; ++i) {
    key(kSelect);
    shown.push_back(value(kNoteRow));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"None        ", "V2.2        ", "Autodetect  ", "None        "}))
      << "chosen, then rows 1 and 7 of the mask, then row 0 again";
  EXPECT_TRUE(opt::working().set.bna);
  EXPECT_EQ(value(kTouchRow), "???         ") << "the touch screen is still to be chosen";
  key(kNext);
  key(kSelect, 2);  // chosen (ELO), then row 3, an empty row: none
  EXPECT_EQ(value(kTouchRow), "None        ");
  EXPECT_EQ(audit_off(), screens::kAuditOff);
  // Stepping from 2 reaches row 3, which has no make, and the record ends up with 0, not 3.
  EXPECT_EQ(opt::working().rec.touch_driver, 0);
}

TEST_F(DriverScreen, CreditKeepsTheHighlightOffHopperCommunicationsAndPrinter) {
  set_meter(control::M_CREDIT, 500);
  run(screens::opt_device_drivers_main);
  EXPECT_EQ(text_at(2, 0, 40), "(IMPORTANT: Credit must be zero to chang") << grid();
  std::vector<int> visited;
  for (int i = 0; i < 5; ++i) {
    key(kNext);
    visited.push_back(highlighted());
  }
  EXPECT_EQ(visited, (std::vector<int>{kNoteRow, kTouchRow, 10, kCoinRow, kNoteRow}));
  // The fifth next left the highlight on row 8, so two steps back go to row 4 and then wrap to row
  // 10.
  key(kPrevious, 2);
  EXPECT_EQ(highlighted(), 10) << "backwards the same rows are skipped";
  audit_off();
}

// A hopper without a coin acceptor is accepted only while the host protocol is on. The test turns
// the protocol off, is refused, turns it on again and can then leave.
TEST_F(DriverScreen, AnUnapprovedConfigurationIsRefusedOnLeaving) {
  opt::working().rec.coin_driver = 0;
  opt::working().rec.hopper_driver = 1;
  run(screens::opt_device_drivers_main);
  key(kNext, 2);
  key(kSelect);  // the host protocol off: a hopper alone
  EXPECT_EQ(value(kCommsRow), "None        ");
  key(kExit);
  // result_ keeps -1 until the screen function returns, so this shows that the exit key did not
  // end it.
  EXPECT_EQ(result_, -1) << "the screen stays";
  const std::string refusal = "\"---\" INDICATES UNAPPROVED MACHINE CONFIGURATION";
  EXPECT_EQ(text_at(28, 20, refusal.size()), refusal) << grid();
  EXPECT_EQ(value(kCoinRow), "---         ");
  EXPECT_EQ(value(kCommsRow), "---         ");
  key(kSelect);  // only approves again: the protocol stays off
  EXPECT_EQ(value(kCommsRow), "None        ");
  EXPECT_EQ(text_at(28, 20, 10), "          ");
  key(kSelect);
  EXPECT_EQ(value(kCommsRow), "CCCE        ");
  key(kExit);
  // Waits for the screen's thread before reading its result. This works only because the exit is
  // now accepted; after a refused one the join would not return.
  screen_.join();
  EXPECT_EQ(result_, screens::kExit);
}

// The printer stays chosen and the coin driver stays 1, so leaving is allowed. The three ticket
// options start at 1 so that the zeros afterwards must come from the screen.
TEST_F(DriverScreen, NoWayForTicketsTurnsTheTicketOptionsOff) {
  auto& r = opt::working().rec;
  r.printer_driver = 1;
  r.type5_packet = r.collect_option = r.note_setting_a = 1;
  run(screens::opt_device_drivers_main);
  key(kNext, 2);
  key(kSelect);  // the host protocol off: no tickets
  key(kExit);
  // The screen changes the working record from its own thread, so r is read only after that thread
  // has ended.
  screen_.join();
  EXPECT_EQ(r.type5_packet, 0);
  EXPECT_EQ(r.collect_option, 0);
  EXPECT_EQ(r.note_setting_a, 0);
}

// The lowest bit set in the default mask picks the row: 04 gives 2, 08 gives 3, 02 gives 1, and
// 06, with bits 1 and 2 set, gives 1.
TEST_F(DriverScreen, InvalidOptionsStartFromTheDefaultMasks) {
  devices("COIN_ACCEPTOR[04,FF]\nBILL_ACCEPTOR[06,FF]\nPRINTER[08,FF]\nTOUCH_SCREEN[01,FF]\nALPHANUMERIC_DISPLAY[01,FF]\n"
          "HOPPER[02,FF]\n");
  opt::working().options_invalid = true;
  run(screens::opt_device_drivers_main);
  const auto& r = opt::working().rec;
  EXPECT_EQ(r.coin_driver, 2);
  EXPECT_EQ(r.note_driver, 1);
  EXPECT_EQ(r.printer_driver, 3);
  EXPECT_EQ(r.hopper_driver, 1);
  EXPECT_EQ(value(kPrinterRow), "Seiko       ") << grid();
  audit_off();
}

// In the first case default 02 names row 1 while alternate 04 allows only row 2. The zero default
// mask is tried with the options marked invalid, the state in which makes are taken from the
// default masks.
TEST_F(DriverScreen, MasksThatCannotWorkArePanics) {
  struct Case {
    const char* list;
    bool invalid;
    const char* panic;
  } cases[] = {
      {"COIN_ACCEPTOR[02,04]\nBILL_ACCEPTOR[01,FF]\nPRINTER[01,FF]\nTOUCH_SCREEN[01,FF]\nALPHANUMERIC_DISPLAY[01,FF]\nHOPPER[01,FF]\n",
       false, "Coin entry default driver not available"},
      {"COIN_ACCEPTOR[02,FF]\nBILL_ACCEPTOR[01,FF]\nPRINTER[01,FF]\nTOUCH_SCREEN[01,FF]\nALPHANUMERIC_DISPLAY[01,FF]\nHOPPER[00,FF]\n",
       true, "The default device driver mask can't be zero!"},
      {"COIN_ACCEPTOR[02,FF]\nBILL_ACCEPTOR[01,FF]\nPRINTER[01,00]\nTOUCH_SCREEN[01,FF]\nALPHANUMERIC_DISPLAY[01,FF]\nHOPPER[01,FF]\n",
       false, "The alternate device driver mask can't be zero!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panic);
    devices(c.list);
    // The working options are loaded afresh, because the previous case left its own changes in
    // them.
    opt::load_working();
    opt::working().options_invalid = c.invalid;
    // Drops panics recorded so far, so that the check below can only be met by this case's run.
    panics_.take();
    run(screens::opt_device_drivers_main);
    EXPECT_TRUE(panics_.saw(c.panic)) << "panics: " << panics_.take().size();
    EXPECT_EQ(audit_off(), screens::kAuditOff) << "the screen goes on after the panic";
  }
}

// Through the machine options: the driver screen counts as set, and the save installs the chosen
// makes in the device table.
TEST_F(DriverScreen, ASavedChoiceIsTheInstalledMake) {
  // The drivers are registered before the device's row is installed, and the row is installed
  // before the device is initialised, as each step uses the one before.
  platform::keys_dsd_register_drivers();
  ASSERT_EQ(gos::gos_install_device(gos::DEV_DSD, &gos::sys_select_device_tables()[gos::DEV_DSD]), 1);
  ASSERT_EQ(gos::gos_init(gos::DEV_DSD), 1);
  frontend::iom_set_input(kDoorGroup, kDoorByte, u8(kDoorsAtRest | 1));  // the security cage open
  // The door input reaches the device some time after it is set, so the test waits until bit 0 is
  // reported before opening the menu.
  ASSERT_TRUE(wait_until([] { return (gos::gos_control(gos::DEV_DSD, 6, 0, 0) & 1) == 1; }));
  run(screens::opt_machine_options_main);
  key(kPrevious, 2);  // "DEVICE DRIVER OPTIONS"
  key(kSelect);
  ASSERT_EQ(text_at(1, 32, 21), "DEVICE DRIVER OPTIONS") << grid();
  key(kNext, 3);  // printer
  // The printer starts at row 0 and its mask FF allows every row, so three selects go through 1
  // and 2 to 3.
  key(kSelect, 3);  // Seiko
  key(kExit);
  ASSERT_EQ(text_at(1, 32, 15), "MACHINE OPTIONS") << grid();
  EXPECT_EQ(text_at(11, 71, 3), "   ") << "the drivers count as set";
  key(kNext);  // save
  key(kSelect);
  EXPECT_EQ(text_at(28, 20, 25), "NEW MACHINE OPTIONS SAVED") << grid();
  EXPECT_EQ(gos::gos_device_row(gos::DEV_PRINTER).kind, 3);
  // The coin make was not touched on the screen, so the table must show the 1 that SetUp stored.
  EXPECT_EQ(gos::gos_device_row(gos::DEV_COIN).kind, 1);
  // Read back from the stored options, not from the working copy, so the check fails if the save
  // changed only the copy.
  control::machine_options stored{};
  control::acc_read_machine_options(&stored);
  EXPECT_EQ(stored.printer_driver, 3);
  EXPECT_EQ(stored.collect_type, 1) << "a printer alone: tickets";
  audit_off();
}

}  // namespace
