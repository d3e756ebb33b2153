// The accounting screens against meters written by machine control's own functions, the periodic
// reset's rules, a log viewer over a log that wrapped, and the machine still at work underneath.
#include <gtest/gtest.h>

#include "screens_fixture.h"
#include "control/test_seams.h"
#include "platform/env.h"
#include "platform/error_log.h"

namespace {

using screenstest::ScreensTest;
using MeterScreens = ScreensTest;
using control::CriticalRegion;
using screenstest::kNext, screenstest::kSelect, screenstest::kExit, screenstest::kPrevious;

constexpr u32 kWhite = 0xFFFFFFFF;

// Money as the screens write it, with the loaded language's symbols.
std::string money(u32 cents, int width) { return screens::dollar_string(cents, width); }

// Raises meters through machine control's own functions, then reads the figures off the text grid.
// text_at takes row, column and length; colours_at gives a cell's text colour and background as a
// pair.
TEST_F(MeterScreens, JurisdictionalMetersShowWhatControlCounted) {
  {
    CriticalRegion region;
    control::acc_increment_meter(control::M_TURNOVER, 123456);
    control::acc_increment_meter(control::M_TOTAL_WINS, 5000);
    control::acc_increment_meter(control::M_GAMES_PLAYED, 42);
  }
  control::acc_count_payout(2500);  // a collect of 25.00 counts in the 21-30 band
  // Three 12-column amounts with two blanks between them fill 12 + 2 + 12 + 2 + 12 = 40 columns,
  // the same width as the N/A rows checked below.
  const std::string three = money(123456, 12) + "  " + money(123456, 12) + "  " + money(123456, 12);
  run(screens::omm_jurisdictional_meters_main);
  EXPECT_EQ(text_at(2, 29, 21), "JURISDICTIONAL METERS");
  EXPECT_EQ(text_at(4, 37, 39), "METER SET 1   METER SET 2   METER SET 3");
  EXPECT_EQ(text_at(5, 5, 9), "Turnover:");
  EXPECT_EQ(text_at(5, 35, three.size()), three) << grid();
  EXPECT_EQ(colours_at(5, 35), std::make_pair(kWhite, 0xFF000000u));
  EXPECT_EQ(text_at(6, 35, 12), money(5000, 12));
  EXPECT_EQ(text_at(9, 35, 40), "         N/A           N/A           N/A") << "money out while the host protocol is off";
  EXPECT_EQ(text_at(13, 35, 40), "         N/A           N/A           N/A") << "miscellaneous accrual";
  EXPECT_EQ(text_at(25, 20, 50), "Next          - Press to display next meter screen");
  key(kNext);
  EXPECT_EQ(text_at(5, 35, 38), "       N/A           N/A           N/A") << "occurrence meters of a game without them";
  EXPECT_EQ(text_at(12, 5, 13), "Games Played:");
  EXPECT_EQ(text_at(12, 35, 10), "        42");
  EXPECT_EQ(text_at(25, 20, 54), "Back          - Press to display previous meter screen");
  key(kPrevious);
  EXPECT_EQ(text_at(5, 5, 9), "Turnover:");
  // Ends the running screen by the audit key and gives its result, 101; a screen left with the
  // exit key gives 2001, as checked below.
  EXPECT_EQ(audit_off(), 101);

  run(screens::omm_collect_statistics_main);
  EXPECT_EQ(text_at(7, 5, 11), "21   -   30");
  EXPECT_EQ(text_at(7, 35, 10), "         1") << grid();
  key(kExit);
  // Leaving by the exit key does not go through audit_off, so the test waits for the screen
  // itself; result_ is read after the join, when the screen has returned.
  screen_.join();
  EXPECT_EQ(result_, 2001);
}

// The periodic figure is the running meter less its copy: with turnover 1000 and copy 0 the screen
// shows 1000, and after the reset, with copy 1000, it shows 0. The test follows the copy at meter
// 20 + 31 to tell a real reset from a message that merely says so.
TEST_F(MeterScreens, PeriodicResetIsRefusedWithCreditAndAcceptedWithTheSecondPress) {
  {
    CriticalRegion region;
    control::acc_increment_meter(control::M_TURNOVER, 1000);
    control::acc_write_meter(control::M_CREDIT, 500);
  }
  run(screens::omm_periodic_meters_main);
  EXPECT_EQ(text_at(5, 35, 12), money(1000, 12)) << grid();
  key(kSelect);
  EXPECT_EQ(text_at(17, 20, 33), "CREDITS MUST BE ZERO BEFORE RESET") << grid();
  EXPECT_EQ(colours_at(17, 20), std::make_pair(kWhite, 0xFF000000u));
  EXPECT_EQ(text_at(26, 20, 10), std::string(10, ' ')) << "the reset line is hidden";
  EXPECT_EQ(meter(20 + 31), 0u) << "nothing reset";
  EXPECT_EQ(audit_off(), 101);

  // No credit at entry: the second press resets.
  {
    CriticalRegion region;
    control::acc_write_meter(control::M_CREDIT, 0);
    // Zeroed here so that a nonzero value after the second press can come from the reset's time
    // stamp alone.
    control::acc_write_meter(77, 0);
  }
  run(screens::omm_periodic_meters_main);
  key(kSelect);
  EXPECT_EQ(text_at(17, 20, 42), "Press Select again to confirm RESET action") << grid();
  EXPECT_EQ(text_at(18, 20, 36), "Press any other key to cancel action");
  key(kSelect);
  EXPECT_EQ(meter(20 + 31), 1000u) << "turnover copied into its periodic copy";
  EXPECT_NE(meter(77), 0u) << "the reset time stamped";
  EXPECT_EQ(text_at(17, 17, 34), "   Periodic Meters have been reset") << grid();
  EXPECT_EQ(text_at(5, 35, 12), money(0, 12)) << "periodic turnover is 0 after the reset";
  EXPECT_EQ(text_at(18, 20, 36), std::string(36, ' ')) << "the cancel line hidden again";

  // A confirmation answered with another key cancels; the audit key off while confirming leaves.
  {
    CriticalRegion region;
    // The screen opened above is still running while turnover goes from 1000 to 1300. A reset that
    // slipped through would move the copy to 1300, so the copy staying at 1000 shows that neither
    // the cancel nor the audit key performed one.
    control::acc_increment_meter(control::M_TURNOVER, 300);
  }
  key(kSelect);
  key(kNext);
  EXPECT_EQ(text_at(17, 20, 24), "Canceled RESET Request !") << grid();
  EXPECT_EQ(meter(20 + 31), 1000u) << "meters unchanged";
  key(kSelect);
  EXPECT_EQ(audit_off(), 101);
  EXPECT_EQ(meter(20 + 31), 1000u);
}

TEST_F(MeterScreens, ADoorOpenedInsideAScreenRaisesItsFaultAndTheScreenGoesOn) {
  run(screens::omm_jurisdictional_meters_main);
  // Stops the test if the fault is already up, because the check after the message would then
  // prove nothing.
  ASSERT_FALSE(control::flt_is_active(2));
  send(control::DOOR_MTYPE, 1, 0x1010);  // main door opened, both sensors
  EXPECT_TRUE(control::flt_is_active(2)) << "the fault processor saw the door";
  key(kNext);
  EXPECT_EQ(text_at(5, 5, 19), "Occurrence Meter 1:") << "the screen went on to its second page\n" << grid();
  EXPECT_EQ(audit_off(), 101);
}

TEST_F(MeterScreens, DoorsLogViewerScrollsOverALogThatWrapped) {
  // 130 records into a log of 100: the oldest 30 are overwritten. Unknown door events carry their
  // number in the text.
  constexpr int kWritten = 130, kKept = 100;
  for (int n = 0; n < kWritten; ++n) {
    const control::msg_record m{control::DOOR_MTYPE, 99, n};
    control::acc_log_message(control::msg_get_mmc_port(), &m);
  }
  auto number_in = [](const std::string& line) {
    // The searched text is 13 characters long, hence the offset; stoi stops at the first character
    // that is no digit. A row without such a text gives -1, which no record has.
    const size_t at = line.find("message - 99 ");
    return at == std::string::npos ? -1 : std::stoi(line.substr(at + 13));
  };
  run(screens::omm_doors_log_main);
  EXPECT_EQ(text_at(5, 1, 39), "Event #  Timestamp                 Door") << grid();
  EXPECT_EQ(text_at(7, 1, 5), "    0");
  EXPECT_EQ(number_in(row(7)), kWritten - 1) << "newest first: " << row(7);
  // Rows 7 to 16 hold ten entries, so the last of them shows record 130 - 10 = 120.
  EXPECT_EQ(number_in(row(16)), kWritten - 10) << row(16);
  key(kNext);
  EXPECT_EQ(number_in(row(7)), kWritten - 2) << "line mode moves one entry";
  key(kSelect);  // page mode
  EXPECT_EQ(text_at(23, 34, 37), "- Press to scroll forward by one page") << grid();
  // The top is at entry 1 after the line step. In steps of ten the ninth press would reach 91,
  // past the last full page, so the top stops at 90; the remaining presses must leave it there.
  key(kNext, 12);
  EXPECT_EQ(text_at(7, 1, 5), "   90") << "the last full page: " << grid();
  EXPECT_EQ(number_in(row(16)), kWritten - kKept) << "the oldest record kept";
  key(kSelect);
  key(kNext);
  EXPECT_EQ(text_at(7, 1, 5), "   90") << "no line below the last";
  key(kPrevious);
  EXPECT_EQ(text_at(7, 1, 5), "   89");
  EXPECT_EQ(audit_off(), 101);
}

TEST_F(MeterScreens, CurrentLockupMarksTheActiveLockupsAndShowsTheirHelp) {
  // The list runs down three columns of 18 rows from screen row 3, set 28 columns apart. Its 22nd
  // row is the fourth of the second column, at screen row 6, with the text at column 29 and the
  // marker at 28; the 54th ends the third column, at screen row 20.
  control::flt_set_active(14, true);  // hopper empty: the list's 22nd row
  run(screens::omm_current_lockup_main);
  EXPECT_EQ(text_at(2, 30, 22), "CURRENT ACTIVE LOCKUPS");
  EXPECT_EQ(text_at(6, 29, 12), "Hopper Empty") << grid();
  EXPECT_EQ(colours_at(6, 28), std::make_pair(0xFF000000u, 0xFFFF3333u)) << "its marker";
  EXPECT_EQ(colours_at(7, 28).second, 0xFF000000u) << "a blank, no marker, beside an inactive lockup";
  EXPECT_EQ(colours_at(3, 1), std::make_pair(0xFF000000u, 0xFFFFFF77u)) << "the first row highlighted";
  key(kPrevious);
  EXPECT_EQ(colours_at(20, 57), std::make_pair(0xFF000000u, 0xFFFFFF77u)) << "previous wraps to the 54th row\n" << grid();
  // The highlight is still on the 54th row after the wrap, so the help shown belongs to that row
  // and not to the active hopper lockup.
  key(kSelect);
  EXPECT_EQ(text_at(3, 23, 34), "CURRENT ACTIVE LOCKUPS HELP SCREEN") << grid();
  EXPECT_EQ(text_at(5, 5, 34), "ALPHA-NUMERIC DISPLAY DISCONNECTED");
  key(kExit);
  EXPECT_EQ(text_at(2, 30, 22), "CURRENT ACTIVE LOCKUPS");
  control::flt_set_active(14, false);
  EXPECT_EQ(audit_off(), 101);
}

}  // namespace

namespace {

TEST_F(MeterScreens, RecordsOfAnOlderImageAreShownAsTheyAreAndTheViewersGoOn) {
  // Event records as an older static-RAM image may hold them: an unknown port and door event, a
  // type no event has (left out of the list), and a time past any clock.
  const u32 records[][6] = {{0xFFFFFFFFu, 7, 12345, control::DOOR_MTYPE, u32(-7), 0x7FFFFFFF},
                            {100, 8, 0, 77, 1, 2},
                            {200, 9, u32(control::msg_get_mmc_port()), control::DOOR_MTYPE, 1, 0}};
  {
    CriticalRegion region;
    // Written in this order, the third record is the newest and takes row 7. The second, of type
    // 77, gets no row, so the first moves up to row 8 and row 9 stays blank. The words hold the
    // time first and, after one more word, the port, type, event and its data.
    for (const auto& r : records) control::acc_write_log(r, &control::kDoorsLogDescriptor);
  }
  // A ticket whose number holds bytes that are not text.
  const u32 ticket[7] = {2500, 0x01020341u, 0x42434445u, 0xFFFEFDFCu, 0x30313233u, 0, 300};
  {
    CriticalRegion region;
    // Word 0 is the amount in cents, words 1 to 4 the 16 bytes of the number and word 6 the time.
    // Bytes come out lowest first: 0x01020341 reads as A and three bytes that are not text, and
    // 0x42434445 as EDCB.
    control::acc_write_log(ticket, &control::kAcceptedTicketLogDescriptor);
  }
  run(screens::omm_doors_log_main);
  EXPECT_NE(row(7).find("MMC - Main Door Opened"), std::string::npos) << grid();
  // From column 36 to the edge of the 80-column grid there is room for 44 characters, so the text
  // breaks off inside the word message.
  EXPECT_EQ(row(8).substr(36), "PrtId is 12345 - Unknown Door Security messa") << "cut at the grid's edge\n" << grid();
  EXPECT_EQ(row(9).substr(1, 20), std::string(20, ' ')) << "the record of no known type is not listed";
  key(kNext);
  key(kSelect);
  EXPECT_EQ(text_at(23, 34, 37), "- Press to scroll forward by one page") << "the viewer goes on";
  EXPECT_EQ(audit_off(), 101);

  run(screens::omm_accepted_tickets_main);
  EXPECT_EQ(text_at(7, 1, 6), "    0 ") << grid();
  EXPECT_NE(row(7).find("A???EDCB????3210"), std::string::npos) << "bytes that are not text show as '?': " << row(7);
  EXPECT_NE(row(7).find(money(2500, 12)), std::string::npos) << row(7);
  EXPECT_EQ(audit_off(), 101);
}

// The log viewers put each word of a record in its place and show only the slots that were written.
TEST_F(MeterScreens, LogViewersShowEachWordInItsPlaceAndOnlyWrittenSlots) {
  // A panic record: program address, time, description address (outside the ROM), process text.
  constexpr u32 kPanicTime = 1700000000u;
  const platform::LogLayout& panic = platform::kPanicLog;
  // The text is packed with its first character in the lowest byte: 0x6B736174 lies in memory as
  // 74 61 73 6B, which reads task.
  const u32 words[5] = {0x8C001234u, kPanicTime, 0x1000u, 0x6B736174u /* "task" */, 0x656E6F20u /* " one" */};
  for (int w = 0; w < panic.record_words; ++w) platform::env_write_sram_word(panic.first_record + w, w < 5 ? words[w] : 0);
  platform::env_write_sram_word(panic.index_word, 0);
  const std::string time = screens::audit_time(kPanicTime);
  // The expected rows are built from this string, so its year is checked first: 1700000000 seconds
  // after the start of 1970 falls in November 2023. An empty or wrong time would otherwise simply
  // agree with itself.
  ASSERT_NE(time.find("2023"), std::string::npos) << time;

  // Each case opens its screen afresh, presses the keys and expects the text at a row and column.
  // An empty key list checks the first view; kNext takes the panic log to its time and process
  // text.
  struct Case {
    const char* name;
    i32 (*screen)();
    std::vector<int> keys;
    int row, column;
    std::string text;
  } cases[] = {
      {"panic: address and description", screens::omm_panic_log_main, {}, 6, 3, "0 8C001234 Panic string not in EPROM"},
      {"panic: an empty slot shows its index alone", screens::omm_panic_log_main, {}, 7, 3, "1" + std::string(10, ' ')},
      {"panic: the time and the process text", screens::omm_panic_log_main, {kNext}, 6, 3, "0 " + time + " task one"},
      {"panic: an empty slot's time is blank", screens::omm_panic_log_main, {kNext}, 7, 3, "1 " + std::string(24, ' ')},
      {"error log title", screens::omm_error_log_main, {}, 3, 36, "ERROR LOG"},
      {"printer log: no record, no row", screens::omm_printer_log_main, {}, 7, 0, std::string(60, ' ')},
      {"rejected tickets: no record, no row", screens::omm_rejected_tickets_main, {}, 7, 0, std::string(60, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c.screen);
    for (int k : c.keys) key(k);
    EXPECT_EQ(text_at(c.row, c.column, c.text.size()), c.text) << grid();
    EXPECT_EQ(audit_off(), 101);
  }

  // An accepted ticket, logged with the present time; the slots after it stay off the screen.
  screens::tkt_log_accepted(1500, "1234567890123456");
  u32 record[7] = {};
  {
    CriticalRegion region;
    // Entry 0 is the ticket just logged. Its time was taken by the logging call, so the row
    // expected below can be built from this record alone, and the test stops if the read fails.
    ASSERT_EQ(control::acc_read_log(record, &control::kAcceptedTicketLogDescriptor, 0), 1);
  }
  EXPECT_EQ(record[0], 1500u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[1]), 16), "1234567890123456");
  EXPECT_NE(record[6], 0u) << "the time";
  run(screens::omm_accepted_tickets_main);
  // The index takes five columns, then come four blanks, the time, four blanks, the 16-character
  // number and the amount in 12 columns.
  const std::string want = "    0    " + screens::audit_time(record[6]) + "    1234567890123456" + money(1500, 12);
  EXPECT_EQ(text_at(7, 1, want.size()), want) << grid();
  EXPECT_EQ(row(8), std::string(80, ' ')) << grid();
  EXPECT_EQ(audit_off(), 101);
}

// A game whose grand jackpot is reset with operator key switch 3 (its answer to game-data request 11).
class KeyThreeGame : public screenstest::MenuGame {
 public:
  u32 key_three = 0;
  bool has(control::GameFn fn) override { return fn == control::GameFn::Get_Data_From_Game_sys2game || MenuGame::has(fn); }
  u32 data_request(u32 request, u32*, u32*) override { return request == 11 ? key_three : 0; }
};

TEST_F(MeterScreens, TheJackpotsHelpTellsHowToResetTheGrandJackpotWhenKeySwitchThreeIsInUse) {
  KeyThreeGame game;
  control::test_seams().game = &game;
  struct Case {
    u32 key_three;
    std::vector<std::string> lines;
  } cases[] = {
      {0, {"JACKPOT", "To reset any Jackpot - turn the reset keyswitch on then off."}},
      {1,
       {"JACKPOT", "To reset Grand Jackpot - Turn Operator Key Switch 3 on,", "   turn the reset keyswitch on then off, and then",
        "   turn Operator Key Switch 3 off.", " ", "To reset any other Jackpot - turn the reset keyswitch on then off."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_three);
    game.key_three = c.key_three;
    run(screens::omm_current_lockup_main);
    key(kSelect);  // the first row: Jackpot
    ASSERT_EQ(text_at(3, 23, 34), "CURRENT ACTIVE LOCKUPS HELP SCREEN") << grid();
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(text_at(5 + int(i), 5, c.lines[i].size()), c.lines[i]) << grid();
    // The row after the last expected line must be blank, row 7 in the first case and row 11 in
    // the second, so that leftover or extra lines are caught.
    EXPECT_EQ(row(5 + int(c.lines.size())).substr(5, 30), std::string(30, ' ')) << grid();
    EXPECT_EQ(audit_off(), 101);
  }
}

}  // namespace

namespace {

using control::GameFn;

// A game of three line choices and two bets, its lists in game memory.
class LinesGame : public screenstest::MenuGame {
 public:
  LinesGame() {
    lines_ = make({"L1", "L5", "L9"});
    bets_ = make({"1", "2"});
  }
  ~LinesGame() override {
    // blocks_ holds host pointers to both the word arrays and the texts, so one loop frees
    // everything make allocated.
    for (void* p : blocks_) guest::heap_free(p);
  }
  bool has(GameFn fn) override {
    return fn == GameFn::get_game_lines || fn == GameFn::get_game_bets || MenuGame::has(fn);
  }
  u32 call(GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) override {
    if (fn == GameFn::get_game_lines) return lines_;
    if (fn == GameFn::get_game_bets) return bets_;
    return MenuGame::call(fn, a0, a1, a2, a3, a4);
  }

 private:
  // Builds a list in guest memory and returns its guest address: word 0 is the count, the
  // following words are the guest addresses of the texts. For L1, L5 and L9 that is 16 bytes
  // holding 3 and three addresses.
  u32 make(std::initializer_list<const char*> texts) {
    auto* words = static_cast<u32*>(guest::heap_calloc(4 * (texts.size() + 1)));
    blocks_.push_back(words);
    words[0] = u32(texts.size());
    size_t k = 1;
    for (const char* t : texts) {
      // The extra byte stays zero from heap_calloc and ends the text, as the copy below leaves the
      // terminator out.
      char* copy = static_cast<char*>(guest::heap_calloc(strlen(t) + 1));
      std::memcpy(copy, t, strlen(t));
      blocks_.push_back(copy);
      words[k++] = guest::to_guest(copy);
    }
    return guest::to_guest(words);
  }
  std::vector<void*> blocks_;
  u32 lines_ = 0, bets_ = 0;
};

TEST_F(MeterScreens, GameTypeStatisticsSplitTheLinesBetweenTheTwoHalves) {
  LinesGame game;
  control::test_seams().game = &game;
  {
    CriticalRegion region;
    // The meter number is a base plus the line index plus ten times the bet index, both counted
    // from 0: 198 + 2 + 10 = 210 for games played and 298 + 2 + 10 = 310 for money won.
    control::acc_write_meter(198 + 2 + 10 * 1, 7);     // third line, second bet: games played
    control::acc_write_meter(298 + 2 + 10 * 1, 1234);  // and money won
    control::acc_write_meter(198, 3);                  // first line, first bet
    control::acc_write_meter(401, 5);
  }
  run(screens::omm_game_type_statistics_main);
  EXPECT_EQ(text_at(1, 24, 29), "GAME TYPE SPECIFIC STATISTICS");
  EXPECT_EQ(text_at(3, 0, 5), "Lines");
  EXPECT_EQ(text_at(3, 42, 5), "Lines") << "the right half's headings\n" << grid();
  // Left half: lines 1 and 2, each with its two bets and a blank row between.
  EXPECT_EQ(text_at(5, 1, 2), "L1");
  EXPECT_EQ(text_at(5, 10, 10), "         3");
  EXPECT_EQ(text_at(8, 1, 2), "L5") << "after a blank row";
  // Right half from row 5: the third line.
  EXPECT_EQ(text_at(6, 43, 2), "L9") << grid();
  // The right half repeats the left half's columns shifted by 42: the line name moves from 1 to 43
  // and the games played from 10 to 52. Row 6 is the line's second bet.
  EXPECT_EQ(text_at(6, 49, 1), "2");
  EXPECT_EQ(text_at(6, 52, 10), "         7");
  EXPECT_EQ(text_at(6, 63, 12), money(1234, 12));
  key(kNext);
  EXPECT_EQ(text_at(6, 20, 9), "  Lines :");
  EXPECT_EQ(text_at(6, 46, 10), "         5");
  EXPECT_EQ(audit_off(), 101);
}

}  // namespace
