// Lamps, device handler tables, the note acceptor and the collect ways, each driven through the
// device tables by test drivers, with the meters, messages and lamps each event must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include <unistd.h>

#include "control/screens_port.h"
#include "money_fixture.h"
#include "control/test_seams.h"
#include "emu/row_call.h"
#include "emu/warn_log.h"
#include "ovx/kernel/video.h"
#include "ovx/scene/dm.h"
#include "ovx/test_seams.h"
#include "platform/frontend_services.h"
#include "platform/mtouch.h"
#include "video/soft/sw_driver.h"

namespace {

using namespace control;
using controltest::MoneyTest;
using controltest::TestHopper;
using controltest::TestNoteAcceptor;
using controltest::TestPrinter;

// Calls entry s of a handler table with argument a, the way a device driver reports an event.
// Tests use it in place of real hardware, so slot numbers below are driver events. An index
// outside the table, such as 13 or -1 on coin table A, gives 0.
i32 slot(const platform::HandlerTable* t, int s, i32 a = 0) { return platform::call_handler(t, s, a); }
const platform::HandlerTable* table(HandlerTableId id) { return mmc_handler_table(id); }

// Board outputs are active low: a lamp is lit while its bit reads 0. That is why the mask test
// compares with zero, and why a lit lamp 0 of group 0 means bit 0x20 is clear.
bool output_lit(int group, int byte, u8 mask) { return (frontend::iom_get_output(group, byte) & mask) == 0; }

// ---- Lamps ----

TEST_F(MoneyTest, LampControlsDriveTheirBoardOutputs) {
  // Each row pairs a lamp with the output bit it must drive. The bit order differs by group: group
  // 0 counts down from 0x20, so lamp 5 is 0x01. Player-key lamps count down across bytes 3 and 2,
  // so lamp 0 is byte 3 bit 0x80 and lamp 15 is byte 2 bit 0x01. Panel lamps count up, so lamp 9
  // is byte 1 bit 0x02.
  struct Case {
    const char* name;
    int group, lamp, out_group, out_byte;
    u8 mask;
  } cases[] = {
      {"group 0 lamp 0 is panel row 5", 0, 0, 5, 0, 0x20}, {"group 0 lamp 5 is panel row 0", 0, 5, 5, 0, 0x01},
      {"group 1 maps as group 0", 1, 3, 5, 0, 0x08},       {"panel lamp 9", 2, 9, 5, 1, 0x02},
      {"player-key lamp 0", 3, 0, 5, 3, 0x80},            {"player-key lamp 15", 3, 15, 5, 2, 0x01},
      {"tower lamp 0", 4, 0, 2, 1, 0x10},                 {"group 5 lamp 2", 5, 2, 1, 0, 0x04},
  };
  // Control code 0 turns a lamp on and code 1 turns it off. Checking both edges shows that the bit
  // follows the request and did not simply start in the expected state.
  for (const Case& c : cases) {
    EXPECT_EQ(gos::gos_control(gos::DEV_LAMPS, 0, c.group, c.lamp), 1) << c.name;
    EXPECT_TRUE(output_lit(c.out_group, c.out_byte, c.mask)) << c.name << ": on";
    EXPECT_EQ(gos::gos_control(gos::DEV_LAMPS, 1, c.group, c.lamp), 1) << c.name;
    EXPECT_FALSE(output_lit(c.out_group, c.out_byte, c.mask)) << c.name << ": off";
  }
  // Lamp numbers outside their group, a negative lamp and the unknown group 7 must be refused with
  // -1 instead of reaching some other output bit. Group 2 ends at lamp 15, as lamp 9 is good and
  // 16 is not.
  for (auto [group, lamp] : {std::pair{0, 9}, {2, 16}, {3, -1}, {4, 4}, {5, 24}, {7, 0}}) {
    EXPECT_EQ(gos::gos_control(gos::DEV_LAMPS, 0, group, lamp), -1) << "group " << group << " lamp " << lamp;
  }
  // Codes 8 and 13 are refused for a lamp that exists, so here the -1 comes from the code and not
  // from the lamp number.
  EXPECT_EQ(gos::gos_control(gos::DEV_LAMPS, 8, 0, 0), -1);
  EXPECT_EQ(gos::gos_control(gos::DEV_LAMPS, 13, 0, 0), -1);
}

TEST_F(MoneyTest, AllLampsLeaveGroupFiveAlone) {
  // Group 6 stands for all lamps. One lamp of group 5 is lit first, then everything is switched on
  // and off again; the group 5 lamp must still be on afterwards, while the key and tower lamps
  // have gone off.
  gos::gos_control(gos::DEV_LAMPS, 0, 5, 7);
  gos::gos_control(gos::DEV_LAMPS, 0, 6, 0);
  gos::gos_control(gos::DEV_LAMPS, 1, 6, 0);
  // ind_lamp_state gives 0 for a lamp that is on and 1 for one that is off, the same sense as the
  // output bits.
  EXPECT_EQ(ind_lamp_state(5, 7), 0);
  EXPECT_EQ(ind_lamp_state(3, 4), 1);
  EXPECT_EQ(ind_lamp_state(4, 3), 1);
}

TEST_F(MoneyTest, HelpModeHoldsKeyLampRequestsUntilItEnds) {
  // Code 12 with 1 enters help mode and with 0 leaves it. A key lamp request made in between is
  // stored without touching either the lamp state or the output, and is carried out when the mode
  // ends.
  gos::gos_control(gos::DEV_LAMPS, 12, 1, 0);
  gos::gos_control(gos::DEV_LAMPS, 0, 3, 7);
  EXPECT_EQ(ind_lamp_state(3, 7), 1) << "only remembered in help mode";
  EXPECT_FALSE(output_lit(5, 3, 0x01));
  gos::gos_control(gos::DEV_LAMPS, 12, 0, 0);
  EXPECT_EQ(ind_lamp_state(3, 7), 0);
  EXPECT_TRUE(output_lit(5, 3, 0x01));
}

TEST_F(MoneyTest, IndicatorPanelChecksItsCells) {
  // The panel has 4 columns and 2 rows, so columns 0 to 3 and rows 0 to 1 are valid. An item word
  // carries its type in the top byte and its LED number in the next one.
  ASSERT_EQ(ind_panel_configure(4, 2), 1);
  EXPECT_EQ(ind_panel_add_item(4, 0, 128u << 24), -1) << "column equal to the column count";
  EXPECT_EQ(ind_panel_add_item(0, 2, 128u << 24), -1);
  EXPECT_EQ(ind_panel_add_item(0, 0, 127u << 24), -1) << "type below 128";
  // LED number 200 means 201 LEDs counted from zero. Rounded up to whole bytes that is 208 / 8 =
  // 26, and three more bytes make an image length of 29.
  EXPECT_EQ(ind_panel_add_item(1, 1, 128u << 24 | 200u << 16), 1);
  int length = ind_panel_image_length();
  EXPECT_EQ(length, (201 + 7) / 8 + 3);
  // The record form of an item can hold LED numbers that do not fit in the packed word's single
  // byte. 2040 is the first number refused and 2039 the last taken; with 2039 the LED bits fill
  // 2040 / 8 = 255 bytes.
  ind_item_record big{128, 2040, 0, {}, 0, 0};
  EXPECT_EQ(gos::gos_control(gos::DEV_LAMPS, 9, reinterpret_cast<intptr_t>(&big), 0), -1);
  // Checking the length after the refusal shows that the number is tested before the panel is
  // changed, so a bad record cannot leave a half-added item behind.
  EXPECT_EQ(ind_panel_image_length(), length) << "a refused LED changes nothing";
  big.number = 2039;
  EXPECT_EQ(gos::gos_control(gos::DEV_LAMPS, 9, reinterpret_cast<intptr_t>(&big), 0), 1);
  // One colour word for each cell, 4 columns times 2 rows. The update reads as many words as the
  // panel has cells, so a shorter array would be read past its end.
  u32 words[8] = {};
  EXPECT_EQ(gos::gos_control(gos::DEV_LAMPS, 11, 1, 0), 2);
  EXPECT_EQ(ind_panel_update(words, 0), 1);
  // A null word list and a grid without columns are refused with -1.
  EXPECT_EQ(ind_panel_update(nullptr, 1), -1);
  EXPECT_EQ(ind_panel_configure(0, 2), -1);
}

// The panel's controls as the game reaches them (row 94): every word that is a pointer must lie in
// the game's memory, else the call takes the fault path and the panel is as it was.
TEST_F(MoneyTest, IndicatorPanelTakesPointersOnlyInTheGamesMemory) {
  emu::bridge_install();
  ASSERT_EQ(ind_panel_configure(4, 2), 1);
  ASSERT_EQ(ind_panel_add_item(1, 1, 128u << 24 | 3u << 16), 1);
  const int length = ind_panel_image_length();
  // The words come from the game's heap because a game passes 32-bit addresses, and to_guest needs
  // memory in that range to give one. Eight words match the 4 by 2 grid and also serve as the
  // out-words for the grid size.
  u32* words = guest::heap_new_zeroed<u32>(8);
  ASSERT_NE(words, nullptr);
  const u32 game_words = guest::to_guest(words);
  constexpr u32 kNoMemory = 8;  // a small integer: no game memory there
  emu::Sh4Context ctx;
  ctx.bases = emu::current_bases();
  // Calls gos_control through its call row with plain 32-bit words, so pointers go through the
  // same address check as when a game calls. The other panel tests call gos_control directly with
  // host pointers and do not meet this check.
  auto control = [&](u32 code, u32 a, u32 b) {
    return emutest::call_row(ctx, "gos_control", {u32(gos::DEV_LAMPS), code, a, b});
  };
  // Each case has one bad pointer. The second gives a good first out-word, so that a check of the
  // columns pointer alone would not be enough to pass it.
  struct Case {
    const char* name;
    u32 code, a, b;
  } cases[] = {{"the grid's columns out-word", 7, kNoMemory, 0},
               {"the grid's rows out-word", 7, game_words, kNoMemory},
               {"an item record", 9, kNoMemory, 0},
               {"the cells' words", 10, kNoMemory, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(control(c.code, c.a, c.b), u32(-1)) << c.name;
    EXPECT_EQ(ind_panel_image_length(), length) << c.name;
  }
  // The second out-word is a guest address, so the next u32 lies 4 bytes further on, not 1. Code 7
  // writes the column count to the first word and the row count to the second.
  EXPECT_EQ(control(7, game_words, game_words + 4), 1u);
  EXPECT_EQ(words[0], 4u);
  EXPECT_EQ(words[1], 2u);
  EXPECT_EQ(control(10, game_words, 1), 1u) << "eight cells' words in the game's memory";
  guest::heap_free(words);
}

TEST_F(MoneyTest, TheIndicatorPanelsGridAndColoursReachTheFrontEnd) {
  std::vector<std::pair<int, uintptr_t>> events;
  // The port records what the panel code posts to the front end. It holds a reference to the local
  // events list, so it is replaced by an empty port below, before that list goes out of scope.
  frontend::set_frontend_port({.post_event = [&](int code, uintptr_t value) {
    events.emplace_back(code, value);
    return true;
  }});
  ASSERT_EQ(ind_panel_configure(3, 2), 1);
  ASSERT_EQ(ind_panel_add_item(2, 1, 128u << 24 | 5u << 16), 1);
  EXPECT_EQ(ind_panel_add_item(3, 0, 128u << 24), -1) << "a refused cell is not posted";
  // Six words for a 3 by 2 grid. The colour sits in the last word, which belongs to the far corner
  // cell at column 2, row 1, so a copy that stopped short would miss it.
  u32 words[6] = {0, 0, 0, 0, 0, 0xff123456u};
  ASSERT_EQ(ind_panel_update(words, 0), 1);
  frontend::set_frontend_port({});
  // Grid size and cell place are packed with the column part in the low 16 bits and the row part
  // in the high 16 bits: 3 columns by 2 rows is 3 | 2 << 16. The colour event carries 0, as the
  // colours themselves are read with indicator_colours().
  const std::vector<std::pair<int, uintptr_t>> want = {{frontend::kEventCreateIndicatorPanel, 3 | 2 << 16},
                                                        {frontend::kEventAddIndicatorCell, 2 | 1 << 16},
                                                        {frontend::kEventIndicatorColours, 0}};
  EXPECT_EQ(events, want);
  EXPECT_EQ(frontend::indicator_colours(), std::vector<u32>(words, words + 6)) << "the front end reads a copy";
  // Changing the caller's array after the update must not change what the front end reads. Without
  // the copy, a game that reused its buffer would alter colours already handed over.
  words[5] = 0;
  EXPECT_EQ(frontend::indicator_colours()[5], 0xff123456u);
}

// ---- Device handler tables ----

TEST_F(MoneyTest, CoinTablesCreditRouteAndCountDiverts) {
  // A coin is booked in two steps. Slot 0 credits the token value and counts it as cash in; a
  // later slot tells where the coin went, slot 1 to the cash box meter and slot 2 to meter 120.
  // The expected amounts are taken from the loaded options and not fixed here.
  const u32 token = acc_get_cents_per_token();
  const auto* a = table(HandlerTableId::CoinA);
  const auto* b = table(HandlerTableId::CoinB);
  slot(a, 0);
  EXPECT_EQ(meter(M_CREDIT), token);
  EXPECT_EQ(meter(M_CASH_IN), token);
  slot(a, 1);
  EXPECT_EQ(meter(M_CASH_BOX), token);
  EXPECT_EQ(meter(45), token);
  slot(a, 2);
  EXPECT_EQ(meter(120), token);
  // Three events give two messages, codes 0 and 3. Draining empties the queue, so the checks
  // further on see just the messages of their own events.
  auto msgs = drain(msg_get_mmc_port());
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].var1, 0);
  EXPECT_EQ(msgs[1].var1, 3);
  // Slot 8 returns the running count of misrouted coins, 1 to 4 here.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(slot(a, 8), i + 1);
  slot(a, 1);  // a coin routed right starts the count again
  drain(msg_get_mmc_port());
  for (int i = 0; i < 4; ++i) slot(a, 9);
  EXPECT_TRUE(drain(msg_get_mmc_port()).empty()) << "four misrouted coins are no fault";
  // The fifth misrouted coin in a row is the one that is reported, as a coin message with code 10.
  // The four before it are silent.
  slot(a, 9);
  msgs = drain(msg_get_mmc_port());
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].mtype, COIN_MTYPE);
  EXPECT_EQ(msgs[0].var1, 10);
  // Slots 3 and 11 give the same code, as do slots 4 and 10, so different driver events can mean
  // one thing to the monitor. The queue is drained after each event to tie a message to its slot.
  struct Report { int slot; i32 code; } reports[] = {{3, 4}, {11, 4}, {4, 2}, {10, 2}, {5, 1}, {6, 8}};
  for (auto r : reports) {
    slot(a, r.slot);
    msgs = drain(msg_get_mmc_port());
    ASSERT_EQ(msgs.size(), 1u) << "slot " << r.slot;
    EXPECT_EQ(msgs[0].var1, r.code) << "slot " << r.slot;
  }
  // The same slot number means different things in the two tables: slot 9 counts a misrouted coin
  // in table A and reports a cash box coin in table B.
  slot(b, 9);
  EXPECT_EQ(drain(msg_get_mmc_port()).at(0).var1, 3) << "table B routes slot 9 to the cash box";
  EXPECT_EQ(slot(b, 2), 0);
  EXPECT_EQ(slot(a, 13), 0) << "a slot past the table does nothing";
  EXPECT_EQ(slot(a, -1), 0);
  // acc_self_audit gives 1 when the meters agree with one another. Tests that move money end with
  // it, because a single meter can be right while its counterparts are not.
  EXPECT_EQ(acc_self_audit(), 1);
}

// A game of the newer interface whose money tables end before the options' indices do.
struct ShortTableGame : GameApi {
  bool has(GameFn fn) override { return fn == GameFn::get_token_credit; }
  u32 call(GameFn fn, u32, u32, u32 index, u32, u32) override {
    static constexpr u32 kValues[] = {1, 5, 10, 100};
    if (fn != GameFn::get_token_credit) return 0;
    // The table has four values, so index 3 gives 100 and index 1 gives 5. Any index from 4 on
    // gives all ones, which would be a huge credit if it were taken as an amount.
    return index < std::size(kValues) ? kValues[index] : 0xFFFFFFFFu;  // -1: past the table's end
  }
};

// A token or base value the game answers outside what a credit can hold is refused: the options
// are in error (the machine-options fault), and a coin books nothing by it.
TEST_F(MoneyTest, AMoneyValueTheGamesTableLacksIsRefusedNeverCredited) {
  ShortTableGame game;
  // The test game and the newer interface are both needed for the options to ask the game for
  // their values. They are global settings and game is a local object, so both are set back at the
  // end of the test.
  control::test_seams().game = &game;
  set_new_game_interface(1);
  // The two values are judged one by one: a bad token index gives token 0 but keeps base 5, and a
  // bad base index gives base 0 but keeps token 100. Either one alone puts the options in error.
  struct Case {
    const char* name;
    i32 token_index, base_index;
    u32 token, base;
    bool refused;
  } cases[] = {{"both in the tables", 3, 1, 100, 5, false},
               {"the token past the table", 9, 1, 0, 5, true},
               {"the base value past the table", 3, 7, 100, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The error flag and the message queue outlive a case, so they are cleared first. Otherwise
    // the good case's check for no fault, or the next case's check for one, could be met by
    // something left over.
    acc_clear_option_error();
    drain(msg_get_mmc_port());
    machine_options o = default_machine_options();
    o.token_index = c.token_index;
    o.base_credit_index = c.base_index;
    acc_load_machine_options(&o, 0);
    EXPECT_EQ(acc_get_cents_per_token(), c.token);
    EXPECT_EQ(acc_get_base_credit_value(), c.base);
    EXPECT_EQ(acc_get_option_error(), c.refused ? 1u : 0u);
    auto msgs = drain(msg_get_mmc_port());
    bool fault = std::any_of(msgs.begin(), msgs.end(), [](const msg_record& m) {
      return m.mtype == STATIC_METER_MTYPE && m.var1 == kMachineOptionsError;
    });
    EXPECT_EQ(fault, c.refused) << "the machine-options fault";
    // The credit meter keeps growing from case to case, so the coin is measured as a difference:
    // 100, then 0 for the refused token, then 100 again.
    const u32 credit = meter(M_CREDIT);
    slot(table(HandlerTableId::CoinA), 0);
    EXPECT_EQ(meter(M_CREDIT) - credit, c.token) << "a coin credits the token value";
    drain(msg_get_mmc_port());
  }
  set_new_game_interface(0);
  control::test_seams().game = nullptr;
  acc_clear_option_error();
}

TEST_F(MoneyTest, MechanicalMetersCountWholePulses) {
  const auto* t = table(HandlerTableId::Mech);
  // One mechanical pulse stands for 100. The three meters hold just under one pulse, exactly one,
  // and two and a half.
  set_meter(4, 99);
  set_meter(7, 100);
  set_meter(11, 250);
  // Slot 0 returns a bit for each meter that owes a pulse, counted from meter 4: meter 7 is bit 3
  // (0x08) and meter 11 is bit 7 (0x80). Meter 4 holds 99, so its bit 0x01 is missing.
  EXPECT_EQ(slot(t, 0), 0x08 | 0x80);
  // Slot 1 takes one pulse of 100 from each meter in the mask: meter 7 goes from 100 to 0 and
  // meter 11 from 250 to 150. The mask also names meter 4, to show that 99 is not taken below
  // zero.
  slot(t, 1, 0x88 | 0x01);
  EXPECT_EQ(meter(4), 99u) << "a meter below one pulse is not taken from";
  EXPECT_EQ(meter(7), 0u);
  EXPECT_EQ(meter(11), 150u);
  slot(t, 2);
  slot(t, 4);
  auto msgs = drain(msg_get_mmc_port());
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].mtype, MECH_METER_MTYPE);
  EXPECT_EQ(msgs[0].var1, 10);
  EXPECT_EQ(msgs[1].var1, 9);
}

TEST_F(MoneyTest, SmallTablesSendTheirMessages) {
  slot(table(HandlerTableId::Battery), 0, 2);
  slot(table(HandlerTableId::Display), 0);
  slot(table(HandlerTableId::Touch), 0, 32770);
  // A touch position is one word with y in the high 16 bits and x in the low 16, so this is x 100,
  // y 200. The message separates them into var1 and var2.
  slot(table(HandlerTableId::Touch), 1, (200 << 16) | 100);
  auto msgs = drain(msg_get_mmc_port());
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[0].mtype, BATTERY_MTYPE);
  EXPECT_EQ(msgs[0].var1, 2);
  EXPECT_EQ(msgs[1].mtype, ALPHA_DISPLAY_MTYPE);
  EXPECT_EQ(msgs[1].var1, 42);
  EXPECT_EQ(msgs[2].var1, 32770);
  EXPECT_EQ(msgs[3].var1, 100);
  EXPECT_EQ(msgs[3].var2, 200);
}

// ---- Touch screen ----

// A screen of the software driver with the display manager on it: a press on the touch screen goes
// through the display manager's hotspots before machine control says what was touched.
class TouchTest : public MoneyTest {
 protected:
  // The base fixture comes first, then any open video is closed so that the lookup below decides
  // the driver for the new mode. The lookup returns the software driver whatever name is asked
  // for. The display manager needs the video mode, so it is started last.
  void SetUp() override {
    MoneyTest::SetUp();
    ovx::video_shutdown();
    ovx::test_seams().driver_lookup = [](std::string_view) { return video::sw::sw_get_driver(); };
    frontend::set_command_line("game.ini SOFTWARE 1");
    ASSERT_EQ(ovx::_setvideomode(2, 0, 0), 0);
    video::sw::sw_stop_timer(0);
    ASSERT_EQ(ovx::_initDM(64), 0);
  }
  // Taken down in the reverse order. The touch driver is stopped first, since a press it still
  // handles would go to the display manager's hotspots; the base fixture goes last.
  void TearDown() override {
    if (platform::mtouch_get_driver()->started()) gos::gos_control(gos::DEV_TOUCH, 1, 0, 0);
    ovx::dm_shutdown();
    ovx::video_shutdown();
    MoneyTest::TearDown();
  }
  // A shown box item; `kind` is the hotspot kind in the mode word's top bits.
  static i32 box(i32 x, i32 y, i32 w, i32 h, u32 kind, i32 hotspot, i32 priority) {
    // The hotspot number travels in the high 16 bits of its word, and a kind of 0 makes the box a
    // plain picture. The item is invalidated straight away so that the display manager treats it
    // as needing to be drawn.
    const i32 item = ovx::dm_add_box(x, y, w, h, 0xff808080, kind, u32(hotspot) << 16, priority);
    EXPECT_GE(item, 0);
    ovx::_invalidateitemDM(item);
    return item;
  }
};

TEST_F(TouchTest, PressesOnHotspotsAreKeysAndElsewherePlaces) {
  constexpr i32 kStart = 40, kHelp = 41;
  // A hotspot covers its first row and column but not the ones at x + w and y + h. This box runs
  // from 100 to 219 across and 400 to 459 down, so (100, 400) hits it and (220, 460) does not.
  box(100, 400, 120, 60, ovx::kHotspotHidden, kStart, 500);
  box(300, 400, 120, 60, ovx::kHotspotDrawn, kHelp, 500);
  box(180, 380, 60, 40, 0, 0, 600);  // a picture drawn over the start area's right corner
  // This item is hidden after it was added as a drawn hotspot. That differs from the start box,
  // whose hidden kind still answers to a press.
  const i32 hidden_later = box(500, 100, 50, 50, ovx::kHotspotDrawn, 42, 500);
  ovx::_hideitemDM(hidden_later);
  struct Case {
    const char* what;
    i32 x, y;
    i32 mtype, var1, var2;
  } cases[] = {
      {"inside the hidden start hotspot", 110, 450, PLAYER_KEY_MTYPE, kStart, 1},
      {"its last row and column are outside", 220, 460, TOUCH_MTYPE, 220, 460},
      {"its left-top corner is inside", 100, 400, PLAYER_KEY_MTYPE, kStart, 1},
      {"inside the drawn help hotspot", 419, 459, PLAYER_KEY_MTYPE, kHelp, 1},
      {"the picture above hides the hotspot under it", 200, 410, TOUCH_MTYPE, 200, 410},
      {"a hidden item is no hotspot", 520, 120, TOUCH_MTYPE, 520, 120},
      {"the background is no hotspot", 10, 10, TOUCH_MTYPE, 10, 10},
  };
  for (const Case& c : cases) {
    // A hit gives a player key message with the hotspot number and state 1. A miss gives a touch
    // message with the position, so the same event can yield either type and exactly one message
    // in both cases.
    slot(table(HandlerTableId::Touch), 1, (c.y << 16) | c.x);
    auto msgs = drain(msg_get_mmc_port());
    ASSERT_EQ(msgs.size(), 1u) << c.what;
    EXPECT_EQ(msgs[0].mtype, c.mtype) << c.what;
    EXPECT_EQ(msgs[0].var1, c.var1) << c.what;
    EXPECT_EQ(msgs[0].var2, c.var2) << c.what;
  }
  // A game of the newer interface gives no enabled-key list here: it gets the place.
  set_new_game_interface(1);
  // The point (110, 450) lies inside the start hotspot and gave a key in the first case above.
  // With the newer interface on and no key list installed, the same press is passed on as a place.
  slot(table(HandlerTableId::Touch), 1, (450 << 16) | 110);
  set_new_game_interface(0);
  auto msgs = drain(msg_get_mmc_port());
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].mtype, TOUCH_MTYPE);
}

// The whole way of a click on the game window: the touch driver's queue, its task, the table the
// applied options installed, the hotspot lookup and the message to the monitor.
TEST_F(TouchTest, ClickOnTheWindowReachesTheMonitorThroughTheHotspot) {
  constexpr i32 kStart = 40;
  box(100, 400, 120, 60, ovx::kHotspotHidden, kStart, 500);
  // The driver is registered before the device is installed, and the options are applied last.
  // Each step relies on the one before it, and the assertion on started() stops the test early if
  // the chain is broken.
  platform::mtouch_register_driver();
  ASSERT_GE(gos::gos_install_driver(gos::DEV_TOUCH, 1, 1u << 1), 0);
  set_options(0, 10000, 10);  // applying the options starts the driver and installs the table
  ASSERT_TRUE(platform::mtouch_get_driver()->started());
  // A click is a press and a release, yet it yields one message. If releases were reported too,
  // the second message checked below would belong to the first click instead of the one at (20,
  // 30).
  auto click = [](int x, int y) {
    platform::mtouch_put_event(platform::kTouchDown, x, y);
    platform::mtouch_put_event(platform::kTouchRelease, x, y);
  };
  click(150, 420);
  click(20, 30);
  std::vector<control::msg_record> msgs;
  // The driver's own task empties the touch queue, so the messages arrive at some later moment.
  // Each poll adds to the list in arrival order, because the two clicks may come out in different
  // polls.
  ASSERT_TRUE(wait_until([&] {
    for (auto& m : drain(msg_get_mmc_port())) msgs.push_back(m);
    return msgs.size() >= 2;
  }));
  EXPECT_EQ(msgs[0].mtype, PLAYER_KEY_MTYPE);
  EXPECT_EQ(msgs[0].var1, kStart);
  EXPECT_EQ(msgs[1].mtype, TOUCH_MTYPE);
  EXPECT_EQ(msgs[1].var1, 20);
  EXPECT_EQ(msgs[1].var2, 30);
}

TEST_F(MoneyTest, HopperCoinOutPaysOnlyWhatTheCreditHolds) {
  // The first three arguments of set_options are the collect type, the hopper limit and the token
  // value. With a token of 100, a credit of 150 covers one coin and leaves 50.
  set_options(0, 1000, 100);
  give_credit(150);
  const auto* h = table(HandlerTableId::Hopper);
  EXPECT_EQ(slot(h, 2), 0) << "the last coin the credit covers";
  EXPECT_EQ(meter(M_CREDIT), 50u);
  EXPECT_EQ(meter(M_CASH_OUT), 100u);
  EXPECT_EQ(meter(506), 100u);
  drain(msg_get_mmc_port());
  // A coin has already left the hopper when slot 2 is called, so it cannot be held back. With 50
  // of credit and a coin of 100, the meters stay as they are and the coin is reported with var2
  // set to 1.
  EXPECT_EQ(slot(h, 2), 0);
  EXPECT_EQ(meter(M_CREDIT), 50u) << "a coin the credit does not cover is not paid from it";
  auto msgs = drain(msg_get_mmc_port());
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].var1, 0);
  EXPECT_EQ(msgs[0].var2, 1) << "counted as an excess coin";
  // The hopper's other events each send their own code: slot 5 gives 2, slot 1 gives 3 and slot 0
  // gives 4.
  for (int s : {5, 1, 0}) slot(h, s);
  msgs = drain(msg_get_mmc_port());
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].var1, 2);
  EXPECT_EQ(msgs[1].var1, 3);
  EXPECT_EQ(msgs[2].var1, 4);
  // Fault 14 is the one slot 5 leads to. While it is active the slot stays silent, so a driver
  // that repeats the event does not fill the queue.
  flt_set_active(14, true);
  slot(h, 5);
  EXPECT_TRUE(drain(msg_get_mmc_port()).empty()) << "not sent again while its fault is active";
  flt_set_active(14, false);
}

// The game's answer to request 200: 1 says it reports the acceptor state, in the out-word; any
// other answer leaves acceptance to the machine.
TEST_F(MoneyTest, GameReportsTheAcceptorStateOnlyByAnsweringOne) {
  struct AcceptorGame : GameApi {
    u32 answer = 0, state = 0;
    bool has(GameFn fn) override { return fn == GameFn::Get_Data_From_Game_sys2game; }
    u32 call(GameFn, u32, u32, u32, u32, u32) override { return 0; }
    u32 data_request(u32 request, u32* out1, u32*) override {
      // Requests other than 200 are answered with all ones for not supported, so they cannot be
      // mistaken for a report about the acceptor.
      if (request != 200) return 0xFFFFFFFFu;
      if (out1) *out1 = state;
      return answer;
    }
  } game;
  // The out-word counts just when the answer is 1. In that case the machine must also be idle to
  // accept; without a report it accepts even in a game, and a state of 0 is ignored.
  struct Case {
    const char* name;
    u32 answer, state;
    MonitorState monitor;
    bool accepts;
  } cases[] = {
      {"answer 0: not reported", 0, 0, kIdle, true},
      {"answer -1: not supported", 0xFFFFFFFFu, 0, kIdle, true},
      {"reported on", 1, 1, kIdle, true},
      {"reported off", 1, 0, kIdle, false},
      {"reported on, but not idle", 1, 1, kGame, false},
      {"not reported, in a game", 0, 0, kGame, true},
  };
  control::test_seams().game = &game;
  const MonitorState before = MonitorState(mmc_get_state());
  for (const Case& c : cases) {
    game.answer = c.answer, game.state = c.state;
    mmc_enter_state(c.monitor);
    // Going through 0 and then 1 brings each case to the same reject setting by the same steps,
    // whatever the case before it left.
    mmc_set_reject(0);
    mmc_set_reject(1);
    EXPECT_EQ(mmc_accepting(), c.accepts) << c.name;
  }
  mmc_enter_state(before);
  control::test_seams().game = nullptr;
}

// The coin-paid report shows the game the hopper's pay-out of this collect (meter 3).
TEST_F(MoneyTest, CoinPaidShowsTheGameTheHopperPayout) {
  struct PayoutGame : GameApi {
    std::vector<u32> shown;
    bool has(GameFn fn) override { return fn == GameFn::write_hopper_payout_mes; }
    u32 call(GameFn fn, u32 a0, u32, u32, u32, u32) override {
      if (fn == GameFn::write_hopper_payout_mes) shown.push_back(a0);
      return 0;
    }
  } game;
  control::test_seams().game = &game;
  // The coin-paid message itself carries no amount. The 700 shown to the game has to come from
  // meter 3, and it must be shown exactly once.
  set_meter(3, 700);
  flt_process_message({HOPPER_MTYPE, 0, 0});
  control::test_seams().game = nullptr;
  EXPECT_EQ(game.shown, std::vector<u32>{700});
}

TEST_F(MoneyTest, HopperTableOnlyForHopperCollectTypes) {
  set_options(0, 1000, 10);
  mmc_install_hopper_handlers();
  EXPECT_NE(TestHopper::table.load(), nullptr);
  // Collect type 3 has no hopper part. Calling the installer again must take away the table left
  // from type 0, not merely skip installing a new one.
  set_options(3, 1000, 10);
  mmc_install_hopper_handlers();
  EXPECT_EQ(TestHopper::table.load(), nullptr);
}

// ---- Note acceptor ----

class NoteTest : public MoneyTest {
 protected:
  const platform::HandlerTable* one() { return bac_handler_table(1); }
  const platform::HandlerTable* two() { return bac_handler_table(2); }
  std::vector<msg_record> notes() { return drain(msg_get_mmc_port()); }
};

TEST_F(NoteTest, EveryBuiltInDenominationIsCreditedOnce) {
  // Each note code has a value in cents and a meter that counts its notes. Code 7 is missing
  // between 6 and 8, and the end of the test uses that gap as an unknown note.
  struct Case { u32 code, value; i32 count_meter; } cases[] = {
      {3, 500, 38}, {4, 1000, 39}, {5, 2000, 40}, {6, 5000, 41}, {8, 10000, 42}};
  u32 credit = 0;
  for (const Case& c : cases) {
    // A note takes three events: slot 2 while it is held in escrow, slot 1, and slot 0 when it is
    // stacked. The acceptor is told at escrow to stack it (command 29) or give it back (command
    // 30), and credit is booked at slot 0.
    slot(one(), 2, i32(c.code));
    EXPECT_EQ(TestNoteAcceptor::commands.back(), 29) << "code " << c.code << " stacked";
    slot(one(), 1);
    slot(one(), 0, i32(c.code));
    slot(one(), 0, i32(c.code));  // a second stacked event for the same note
    credit += c.value;
    EXPECT_EQ(meter(M_CREDIT), credit) << "code " << c.code;
    EXPECT_EQ(meter(c.count_meter), 1u) << "code " << c.code;
    // Meter 123 holds the newest note's code and the older ones move up. After five notes the
    // first code, 3, has reached meter 127.
    EXPECT_EQ(meter(123), c.code);
    auto m = notes();
    ASSERT_EQ(m.size(), 1u) << "code " << c.code;
    EXPECT_EQ(m[0].var2, i32(c.value));
    slot(one(), 2, i32(c.code));  // the next note's escrow clears the stacked step
  }
  // The total of all five notes, 500 + 1000 + 2000 + 5000 + 10000 = 18500, must be the same in the
  // credit, note value and cash box meters.
  EXPECT_EQ(meter(44), 5u);
  EXPECT_EQ(meter(127), 3u) << "oldest of the last five";
  EXPECT_EQ(meter(M_NOTE_VALUE_IN), credit);
  EXPECT_EQ(meter(M_CASH_BOX), credit);
  EXPECT_EQ(acc_self_audit(), 1);
  slot(one(), 2, 7);
  EXPECT_EQ(TestNoteAcceptor::commands.back(), 30) << "code 7 is not in the table: returned";
  // Even if the acceptor reports the unknown note as stacked, it has no value in the table and the
  // credit stays where it was.
  slot(one(), 0, 7);
  EXPECT_EQ(meter(M_CREDIT), credit) << "and never credited";
}

TEST_F(NoteTest, FixedCodesCreditTheirUnits) {
  constexpr u32 kUnits[] = {1, 2, 5, 10, 20, 50, 100};
  u32 credit = 0;
  for (u32 code = 129; code <= 135; ++code) {
    // The second table works in two steps. Slot 0 puts the note's units in meter 133, and slot 9
    // credits them and clears the meter. Code 131 stands for 5 units, which is 500 in cents.
    slot(two(), 0, i32(code));
    EXPECT_EQ(meter(133), kUnits[code - 129]);
    slot(two(), 9, i32(code));
    credit += kUnits[code - 129] * 100;
    EXPECT_EQ(meter(M_CREDIT), credit);
    // The count meters run in step with the codes, from meter 36 for code 129 to meter 42 for code
    // 135. Unlike the first table, whose message gives cents, the message here gives units.
    EXPECT_EQ(meter(36 + i32(code - 129)), 1u);
    EXPECT_EQ(meter(133), 0u);
    EXPECT_EQ(notes().at(0).var2, i32(kUnits[code - 129]));
  }
  slot(two(), 9, 136);
  slot(two(), 9, 128);
  EXPECT_EQ(meter(M_CREDIT), credit) << "codes outside 129-135 credit nothing";
  // A note that was announced but then gets slot 11 instead of slot 9 is reported with code 9 and
  // its 5 units, taken from the announcement since slot 11 carries no code.
  slot(two(), 0, 131);
  slot(two(), 11);
  auto m = notes();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].var1, 9);
  EXPECT_EQ(m[0].var2, 5);
}

TEST_F(NoteTest, TenRejectsInARowReportOnce) {
  // Nine rejects are one short of a report. The stacked note between the two groups must reset the
  // run, or the first reject of the second group would be the tenth.
  for (int i = 0; i < 9; ++i) slot(one(), 10);
  slot(one(), 0, 3);  // a stacked note starts the count again
  notes();
  for (int i = 0; i < 9; ++i) slot(one(), 11);
  EXPECT_TRUE(notes().empty());
  // Slots 11 and 31 add to the same run: nine of the one and one of the other make ten, which
  // sends code 33.
  slot(one(), 31);
  auto m = notes();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].var1, 33);
  // The total in meter 43 is not reset by a good note: 9 + 9 + 1 = 19.
  EXPECT_EQ(meter(43), 19u);
  EXPECT_EQ(meter(501), 9u);
  EXPECT_EQ(meter(500), 0u);
}

TEST_F(NoteTest, StackerAndJamStatusBits) {
  // The steps run in order on one status word, so each starts from what the last one left. A
  // message of -1 means none is sent. Slot 20 sets its bit on argument 1, while slots 21 and 19
  // set theirs on argument 0. Repeating a state that is already set sends nothing.
  struct Step { int slot; i32 arg; i32 message; u32 status; } steps[] = {
      {20, 1, 3, 0x01},  {20, 1, -1, 0x01}, {20, 0, 32, 0x00}, {21, 0, 4, 0x02}, {21, 1, 5, 0x00},
      {19, 0, 2, 0x04},  {19, 1, -1, 0x00}, {24, 0, 1, 0x80},  {26, 0, -1, 0x80},
  };
  for (const Step& s : steps) {
    slot(one(), s.slot, s.arg);
    auto m = notes();
    if (s.message < 0) EXPECT_TRUE(m.empty()) << "slot " << s.slot;
    else {
      ASSERT_EQ(m.size(), 1u) << "slot " << s.slot;
      EXPECT_EQ(m[0].var1, s.message) << "slot " << s.slot;
    }
    // The low four bits are compared at each step. Bit 0x80 lies outside this mask, so it is
    // checked once after the loop, where it must have outlasted slot 26.
    EXPECT_EQ(meter(kNoteStatusMeter) & 0x0F, s.status & 0x0F) << "slot " << s.slot;
  }
  EXPECT_NE(meter(kNoteStatusMeter) & 0x80, 0u);
  EXPECT_EQ(bac_fault_gone(29), 0);
  EXPECT_EQ(bac_fault_gone(31), 1);
}

TEST_F(NoteTest, SoftwareCheckLearnsPassesRetriesAndFails) {
  // All ones in meter 135 means that no seed exists yet. Slot 29 then makes one from 0 to 65534,
  // stores it, and marks the learned result in meter 136 as empty, since a result belongs to the
  // seed it was made with.
  set_meter(135, 0xFFFFFFFFu);
  i32 seed = slot(one(), 29);
  EXPECT_GE(seed, 0);
  EXPECT_LT(seed, 65535);
  EXPECT_EQ(meter(135), u32(seed));
  EXPECT_EQ(meter(136), 0xFFFFFFFFu);
  EXPECT_EQ(slot(one(), 69), seed) << "the seed stays until the meter is cleared";
  slot(one(), 28, 0x1234);
  EXPECT_EQ(meter(136), 0x1234u) << "the first value after a seed is learned";
  // The same value as the learned one passes and sends code 30.
  slot(one(), 28, 0x1234);
  EXPECT_EQ(notes().at(0).var1, 30);
  // Earlier commands are dropped so that the comparison below sees just the pair that starts
  // another check.
  TestNoteAcceptor::commands.clear();
  slot(one(), 28, 0x9999);
  EXPECT_EQ((std::deque<int>{24, 25}), TestNoteAcceptor::commands) << "a different value is checked again";
  EXPECT_TRUE(notes().empty());
  // One different value could be a bad reading, so the fault needs a second one. Then code 29 is
  // sent, the old value moves to meter 138, the new one takes its place in meter 136, and status
  // bit 0x08 is set.
  slot(one(), 28, 0x9999);
  EXPECT_EQ(notes().at(0).var1, 29);
  EXPECT_EQ(meter(138), 0x1234u);
  EXPECT_EQ(meter(136), 0x9999u);
  EXPECT_NE(meter(kNoteStatusMeter) & 0x08, 0u);
}

TEST_F(NoteTest, IdentityChangesOnlyAgainstAStoredOne) {
  // The handler receives the record as a 32-bit argument, so it has to lie in the game's memory,
  // where to_guest can turn its address into one.
  u8* record = static_cast<u8*>(guest::heap_alloc(12));
  ASSERT_NE(record, nullptr);
  u8 first[12] = {0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11};
  std::memcpy(record, first, 12);
  slot(one(), 30, i32(guest::to_guest(record)));
  // The identity begins at byte 3 and is read with the high byte first: bytes 3 to 6 go to meter
  // 140, bytes 7 to 10 to meter 141, and the last byte alone to meter 142.
  EXPECT_EQ(meter(140), 0x12345678u);
  EXPECT_EQ(meter(141), 0x9ABCDEF0u);
  EXPECT_EQ(meter(142), 0x11u);
  EXPECT_EQ(meter(137), 0u) << "the first identity after a clear is no change";
  // One changed byte is enough to count as a new identity. Meter 137 counts the change, and the
  // old last part, 0x11, is kept in meter 145.
  record[11] = 0x22;
  slot(one(), 30, i32(guest::to_guest(record)));
  EXPECT_EQ(meter(137), 1u);
  EXPECT_EQ(meter(145), 0x11u);
  guest::heap_free(record);
}

TEST_F(NoteTest, DenominationReportFillsTheTable) {
  // These codes fit a leading digit in the high four bits and a power of ten in the low four, in
  // cents. Code 36 is 0x24: 2 times 10000 units, or 2000000. Code 21 is 0x15, a power too high,
  // and code 48 is 0x30, a digit of 3; both give 0.
  EXPECT_EQ(bac_value_of_code(16), 100u);
  EXPECT_EQ(bac_value_of_code(20), 1000000u);
  EXPECT_EQ(bac_value_of_code(36), 2000000u);
  EXPECT_EQ(bac_value_of_code(84), 5000000u);
  EXPECT_EQ(bac_value_of_code(21), 0u);
  EXPECT_EQ(bac_value_of_code(48), 0u);
  u8* block = static_cast<u8*>(guest::heap_alloc(80));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0, 80);
  block[1] = 24;
  const u8 entries[4][5] = {{3, 'A', 'U', 'D', 80}, {4, 'A', 'U', 'D', 17}, {5, 'A', 'U', 'D', 33}, {6, 'N', 'Z', 'D', 99}};
  // A header of four bytes comes first, with the block's length in byte 1. Five-byte entries
  // follow, each with the note code, three currency letters and a value code.
  for (int k = 0; k < 4; ++k) std::memcpy(block + 4 + 5 * k, entries[k], 5);
  // Old values are planted in the sixth place of both meter rows, so that the check of meter 569
  // proves that a new report clears places it does not fill.
  set_meter(549 + 5, 0x41554409);
  set_meter(564 + 5, 123);
  slot(one(), 35, i32(guest::to_guest(block)));
  // Each name meter packs the three currency letters and then the note code, so 0x41554403 is
  // "AUD" with code 3. The value meters start at 564 and run in the same order.
  EXPECT_EQ(meter(549), 0x41554403u);
  EXPECT_EQ(meter(564), 500u);
  EXPECT_EQ(meter(565), 1000u);
  EXPECT_EQ(meter(566), 2000u);
  EXPECT_EQ(meter(552), 0u) << "entry 3 reads past the 24 bytes: no value";
  EXPECT_EQ(meter(569), 0u) << "entries beyond the block are cleared";
  ASSERT_NE(bac_note_table(), nullptr);
  EXPECT_STREQ(bac_note_table()[0].currency, "AUD");
  EXPECT_EQ(bac_note_value(4), 1000u);
  guest::heap_free(block);
  // The note table outlives the test, so the built-in one is put back for the tests after this.
  bac_init_note_table();
}

// ---- Collect ----

TEST_F(MoneyTest, HopperPaysTheWholeTokensAndTheAttendantTheRest) {
  // With tokens of 100, a credit of 250 gives two coins and leaves 50, which is less than a coin.
  // The 50 is booked as cancelled credit and not as cash out, and both must be gone from the
  // credit.
  set_options(0, 1000, 100);
  give_credit(250);
  TestHopper::install(10, -1, false, 2);  // the attendant pays the 50 left: payout, then the lockup
  col_collect();
  EXPECT_EQ(TestHopper::paid, 2);
  EXPECT_EQ(meter(M_CASH_OUT), 200u);
  EXPECT_EQ(meter(M_CANCELLED_CREDITS), 50u);
  EXPECT_EQ(meter(M_CREDIT), 0u);
  EXPECT_EQ(balance(), 0);
  EXPECT_EQ(acc_self_audit(), 1);
}

// A game that asks to collect more than the machine holds.
struct GreedyGame : GameApi {
  bool has(GameFn fn) override { return fn == GameFn::Get_Data_From_Game_sys2game; }
  u32 data_request(u32 request, u32* out1, u32*) override {
    // Request 201 asks for the amount to collect. The game gives 100000 here, far above the 300
    // that the test puts on the machine.
    if (request != 201 || !out1) return 0xFFFFFFFFu;
    *out1 = 100000;
    return 1;
  }
};

TEST_F(MoneyTest, AGamesCollectAboveTheCreditPaysOnlyTheCreditAndIsReported) {
  // The process number in the file name keeps test processes that run side by side from reading
  // each other's warnings. An old file is removed first so that the text found later comes from
  // this collect.
  const std::string warnings = ::testing::TempDir() + "/money_test_warn_" + std::to_string(::getpid()) + ".txt";
  std::remove(warnings.c_str());
  emu::warn_log_set_path(warnings);
  emu::warn_log_reset();
  GreedyGame game;
  control::test_seams().game = &game;
  set_options(0, 1000, 100);
  give_credit(300);
  TestHopper::install(10);
  col_collect();
  control::test_seams().game = nullptr;
  EXPECT_EQ(TestHopper::paid, 3) << "the coins the credit holds";
  EXPECT_EQ(meter(M_CASH_OUT), 300u);
  EXPECT_EQ(meter(M_CREDIT), 0u);
  EXPECT_EQ(meter(M_CANCELLED_CREDITS), 0u) << "nothing more paid by hand";
  EXPECT_EQ(acc_self_audit(), 1);
  std::ifstream in(warnings);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(said.find("Collecting credit amount is larger than total credit amount"), std::string::npos) << said;
  // The warning log's path is global, so the usual name is put back before the file is deleted.
  emu::warn_log_set_path("warn.txt");
  std::remove(warnings.c_str());
}

TEST_F(MoneyTest, CreditAboveTheHopperLimitGoesToTheAttendant) {
  set_options(0, 1000, 100);
  // The credit of 2000 is twice the hopper limit of 1000. The attendant's keys are queued before
  // the collect, because col_collect does not return until the hand pay has been dealt with.
  give_credit(2000);
  TestHopper::install(100);
  jackpot_key(2);
  col_collect();
  EXPECT_EQ(TestHopper::paid, 0) << "the hopper does not start";
  EXPECT_EQ(meter(M_CANCELLED_CREDITS), 2000u);
}

TEST_F(MoneyTest, SplitStopsTheHopperAtTheSplitAmount) {
  // The last two arguments turn the split on and set it to 1000. Ten coins of 100 are paid out of
  // 1600, although the test hopper has 100 coins to give.
  set_options(2, 1000, 100, 100000, true, 1000);
  give_credit(1600);
  TestHopper::install(100);
  col_collect();
  EXPECT_EQ(meter(M_CASH_OUT), 1000u);
  EXPECT_EQ(meter(M_CREDIT), 600u) << "the rest stays for the ticket";
}

// A hopper that stops with a fault leaves what it has not paid on the machine as credit; the
// jackpot key resets the lockup and the machine recovers.
TEST_F(MoneyTest, HopperFaultMidPayKeepsTheRestOfTheCredit) {
  // Both events stop the hopper after three coins, and both have to leave the money in the same
  // state.
  for (int event : {5, 1}) {
    set_options(0, 10000, 100);
    u32 before_out = meter(M_CASH_OUT), before_cancel = meter(M_CANCELLED_CREDITS);
    u32 bin = meter(M_PAYOUT_HISTOGRAM);
    // The first round leaves 500 on the machine, so the credit is filled up to 800 instead of
    // adding 800: 800 is given the first time and 300 the second. The other meters keep growing
    // and are compared as differences.
    give_credit(800 - meter(M_CREDIT));
    TestHopper::install(3, event, false, 1);
    col_collect();
    EXPECT_EQ(meter(M_CASH_OUT) - before_out, 300u) << "event " << event << ": three coins paid";
    EXPECT_EQ(meter(M_CANCELLED_CREDITS) - before_cancel, 0u) << "event " << event << ": nothing cancelled";
    EXPECT_EQ(meter(M_CREDIT), 500u) << "event " << event << ": the rest stays";
    EXPECT_EQ(meter(M_PAYOUT_HISTOGRAM), bin + 1) << "event " << event << ": the coins paid are one pay-out";
    EXPECT_EQ(meter(M_PENDING_PAYOUT), 0u);
    EXPECT_FALSE(flt_is_active(kAnyFault)) << "event " << event;
    EXPECT_EQ(mmc_get_state(), kRecoveryState);
    EXPECT_EQ(acc_self_audit(), 1);
    drain(msg_get_mmc_port());
    drain(msg_get_gam_port());
  }
}

TEST_F(MoneyTest, RunawayHopperIsCountedNeverPaidBelowZero) {
  set_options(0, 10000, 100);
  give_credit(300);
  // The hopper throws six coins on a credit that covers three. The cash out meter stops at 300,
  // and the credit, which is unsigned, must not wrap below zero.
  TestHopper::install(6, -1, true);
  col_collect();
  ASSERT_TRUE(TestHopper::finished());
  EXPECT_EQ(meter(M_CASH_OUT), 300u);
  EXPECT_EQ(meter(M_CREDIT), 0u);
  bool excess = false;
  // Other messages may be queued as well, so the test looks for one coin-paid message with the
  // excess mark and does not count on its position.
  for (auto& m : drain(msg_get_mmc_port())) excess |= m.mtype == HOPPER_MTYPE && m.var1 == 0 && m.var2 == 1;
  EXPECT_TRUE(excess);
}

TEST_F(MoneyTest, HandPayNeverStartsTheHopperAndTakesItsTextAway) {
  // Texts already on the message line are counted first, so that the check at the end sees just
  // what the four collects added. A text left behind by each collect would add four.
  int texts = message_line_handler(kMlhCount, nullptr, 0, 0, nullptr, 0);
  for (int collect = 0; collect < 4; ++collect) {
    // Hand pay by the collect type, or above the hopper limit.
    set_options(collect % 2 ? 3 : 0, 500, 100);
    give_credit(700);
    TestHopper::install(100);
    jackpot_key(2);
    col_collect_key({PLAYER_KEY_MTYPE, 0, 1}, false);
    EXPECT_EQ(TestHopper::paid, 0);
    EXPECT_EQ(meter(M_CANCELLED_CREDITS), 700u * u32(collect + 1));
    EXPECT_EQ(meter(M_CREDIT), 0u);
    drain(msg_get_mmc_port());
  }
  EXPECT_LE(message_line_handler(kMlhCount, nullptr, 0, 0, nullptr, 0), texts + 1)
      << "each payout's text leaves the message line with it (the last collect's total may stay)";
}

TEST_F(MoneyTest, ValidCoinDuringAttendantPayoutEndsItAndKeepsTheCredit) {
  set_options(3, 10000, 100);
  give_credit(700);
  // The coin is booked before the payout starts, which gives 800, and its message is waiting when
  // the wait begins. The payout then ends without cancelling the 700 it was called for.
  mmc_coin_valid(0);
  col_attendant_payout(700);
  EXPECT_EQ(meter(M_CREDIT), 800u);
  EXPECT_EQ(meter(M_CANCELLED_CREDITS), 0u);
}

// A refused note ends the wait with the invalid-note text; the next valid note takes it away.
TEST_F(MoneyTest, InvalidNoteDuringAttendantPayoutShowsItsTextUntilANoteIsTaken) {
  set_options(3, 10000, 100);
  give_credit(700);
  int texts = message_line_handler(kMlhCount, nullptr, 0, 0, nullptr, 0);
  // Both notes are sent as bare messages and not through the acceptor's table, so no money is
  // booked and the credit stays at 700. The test is about the texts on the message line.
  send(BAC_MTYPE, 8, 0);
  col_attendant_payout(700);
  EXPECT_EQ(message_line_handler(kMlhCount, nullptr, 0, 0, nullptr, 0), texts + 1) << "only the invalid-note text";
  send(BAC_MTYPE, 0, 500);
  col_attendant_payout(700);
  EXPECT_EQ(message_line_handler(kMlhCount, nullptr, 0, 0, nullptr, 0), texts);
  EXPECT_EQ(meter(M_CREDIT), 700u);
}

TEST_F(MoneyTest, TicketIsPrintedAndWaitedFor) {
  // The fourth argument is the ticket limit. 1200 is below 5000, so the ticket prints without the
  // attendant.
  set_options(1, 10000, 100, 5000);
  give_credit(1200);
  col_collect_key({PLAYER_KEY_MTYPE, 0, 1}, false);
  EXPECT_EQ(TestPrinter::tickets, 2) << "the ticket and its second request";
  EXPECT_EQ(meter(M_CREDIT), 0u);
  EXPECT_EQ(meter(M_CANCELLED_CREDITS), 1200u);
  // Besides the cancelled credits, the ticket amount is also kept in meter 169.
  EXPECT_EQ(meter(169), 1200u);
  EXPECT_FALSE(flt_is_active(49));
}

// The audit key turned on while the ticket prints: the operator menu runs (here a stand-in that
// hands each message on), and the wait goes on to the printed ticket after the key is off.
TEST_F(MoneyTest, AuditKeyDuringTheTicketWaitRunsTheOperatorMenu) {
  // The counter is static so that the lambda can reach it without capturing anything. It is set to
  // 0 by hand because a static keeps its value if the test is run again in the same process.
  static int menus;
  menus = 0;
  ScreensPort port;
  port.omm_main = [](int) {
    ++menus;
    msg_record m{};
    if (msg_recv(msg_get_mmc_port(), &m) == 1) opm_message_default_handler(m);
  };
  set_screens_port(&port);
  set_options(1, 10000, 100, 5000);
  give_credit(1200);
  msg_send(msg_get_mmc_port(), OPERATOR_KEY_MTYPE, 1, 1);
  msg_send(msg_get_mmc_port(), OPERATOR_KEY_MTYPE, 1, 0);
  col_collect_key({PLAYER_KEY_MTYPE, 0, 1}, false);
  set_screens_port(nullptr);
  EXPECT_GE(menus, 1) << "the operator menu ran inside the ticket wait";
  EXPECT_FALSE(flt_is_active(28)) << "audit mode ended with the key";
  EXPECT_EQ(meter(M_CREDIT), 0u) << "the ticket was paid after the menu";
  EXPECT_EQ(meter(M_CANCELLED_CREDITS), 1200u);
}

TEST_F(MoneyTest, FailedTicketLeavesTheCredit) {
  set_options(1, 10000, 100, 5000);
  give_credit(1200);
  TestPrinter::fails = true;
  TestPrinter::attendant = 1;
  col_ticket_collect(0);
  // The money may stay as credit or be paid by hand, but the two together must still be 1200. A
  // lost or doubled amount would change the sum.
  EXPECT_EQ(meter(M_CREDIT) + meter(M_CANCELLED_CREDITS), 1200u);
  EXPECT_EQ(balance(), i32(meter(M_CREDIT)));
}

// The host's printer takes the ticket into printer.txt and reports it printed: the collect ends
// with the credit booked out as the ticket's cancelled credit, and the report of the ticket's second
// request books nothing more.
TEST_F(MoneyTest, TicketCollectOnTheHostsPrinterEndsWithTheTicketPrintedAndBooked) {
  set_options(1, 10000, 100, 5000);
  give_credit(1200);
  controltest::HostPrinter printer(folder_ / "printer.txt");
  // The collect runs under a guard that returns false if it does not come back, so a wait without
  // end fails the test instead of hanging it.
  ASSERT_TRUE(controltest::collect_returns([] { col_collect_key({PLAYER_KEY_MTYPE, 0, 1}, false); }))
      << "the ticket wait never ended";
  EXPECT_EQ(meter(M_CREDIT), 0u);
  EXPECT_EQ(meter(M_CANCELLED_CREDITS), 1200u);
  EXPECT_FALSE(flt_is_active(49));
  EXPECT_NE(printer.printed().find("CASHOUT TICKET"), std::string::npos) << printer.printed();
  EXPECT_NE(printer.printed().find("Amount: 12.00\n"), std::string::npos) << printer.printed();
  EXPECT_EQ(mmc_get_state(), kRecoveryState);
  // New credit is put on before the leftover messages are handled. With a credit of 0, a second
  // booking of the ticket would have nothing to take and would go unnoticed.
  give_credit(500);
  for (const msg_record& m : drain(msg_get_mmc_port())) flt_process_message(m);
  EXPECT_EQ(meter(M_CREDIT), 500u) << "a later print finished is no second ticket";
  EXPECT_EQ(balance(), 500);
  EXPECT_EQ(acc_self_audit(), 1);
}

// Above the ticket limit the ticket collect locks up for the attendant (the ticket's cancel-credit
// fault); the attendant's jackpot key ends it as the paid hand pay, with the test printer and with
// the host's own.
TEST_F(MoneyTest, HandPayAboveTheTicketLimitIsBookedAtTheAttendantsKey) {
  for (bool host_printer : {false, true}) {
    SCOPED_TRACE(host_printer ? "the host's printer" : "the test printer");
    // An optional lets the second pass create the host's printer and drop it at the end of that
    // pass, while the first pass keeps the fixture's test printer.
    std::optional<controltest::HostPrinter> printer;
    if (host_printer) printer.emplace(folder_ / "printer.txt");
    set_options(1, 10000, 100, 500);
    // The cancelled credits meter carries over from the first pass to the second, so each pass
    // compares the difference.
    const u32 cancelled = meter(M_CANCELLED_CREDITS);
    give_credit(1200);
    jackpot_key(1);
    ASSERT_TRUE(controltest::collect_returns([] { col_ticket_collect(0); })) << "the lockup never ended";
    EXPECT_FALSE(flt_is_active(49));
    EXPECT_EQ(meter(M_CREDIT), 0u) << "the hand pay left the credit";
    EXPECT_EQ(meter(M_CANCELLED_CREDITS) - cancelled, 1200u);
    EXPECT_EQ(meter(481), 0u);
    EXPECT_EQ(balance(), 0);
    EXPECT_EQ(acc_self_audit(), 1);
    if (printer) {
      EXPECT_EQ(printer->printed(), "") << "no ticket";
    }
    drain(msg_get_mmc_port());
    drain(msg_get_gam_port());
  }
}

// A ticket that never printed leaves the credit on the machine and nothing in meter 481: the next
// print of any ticket (an operator's test ticket) books nothing.
TEST_F(MoneyTest, AnUnprintedTicketLeavesNothingForTheNextPrintToBook) {
  set_options(1, 10000, 100, 5000);
  give_credit(1200);
  TestPrinter::fails = true;
  TestPrinter::attendant = 1;
  ASSERT_TRUE(controltest::collect_returns([] { col_ticket_collect(0); }));
  EXPECT_EQ(meter(481), 0u);
  EXPECT_FALSE(flt_is_active(kAnyFault));
  // Printer code 4 reports a finished print. Booking takes its amount from meter 481, so with that
  // meter at 0 the report leaves all 1200 on the machine.
  flt_process_message({PRINTER_MTYPE, 4, 0});
  EXPECT_EQ(meter(M_CREDIT), 1200u);
  EXPECT_EQ(meter(M_CANCELLED_CREDITS), 0u);
  EXPECT_EQ(balance(), 1200);
}

// A machine without a hopper (its device list has none, or the make "None" is installed) pays a
// hopper collect by hand: the attendant's key books it, and no hopper fault is raised.
TEST_F(MoneyTest, CollectWithoutAHopperIsAHandPay) {
  // The two rows are different ways to have no hopper: a device row in its default state, and the
  // first entry in the hopper's driver table.
  struct Case {
    const char* name;
    gos::gos_device row;
  } cases[] = {{"no hopper row", gos::gos_default_row(gos::DEV_HOPPER)},
               {"the make None", gos::gos_driver_table(gos::DEV_HOPPER)[0]}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_options(0, 10000, 100);
    gos::gos_install_device(gos::DEV_HOPPER, &c.row);
    // Meter 89 counts hopper-empty faults. It is compared with its old value to show that a
    // missing hopper is not treated as an empty one.
    const u32 cancelled = meter(M_CANCELLED_CREDITS), empty = meter(89);
    give_credit(700);
    jackpot_key(2);
    ASSERT_TRUE(controltest::collect_returns([] { col_collect_key({PLAYER_KEY_MTYPE, 0, 1}, false); }));
    EXPECT_EQ(meter(M_CREDIT), 0u);
    EXPECT_EQ(meter(M_CANCELLED_CREDITS) - cancelled, 700u);
    EXPECT_EQ(meter(89), empty) << "no hopper-empty fault";
    EXPECT_FALSE(flt_is_active(kAnyFault));
    EXPECT_EQ(acc_self_audit(), 1);
    drain(msg_get_mmc_port());
    drain(msg_get_gam_port());
  }
}

TEST_F(MoneyTest, CreditAboveTheTicketLimitWaitsForTheAttendant) {
  set_options(1, 10000, 100, 500);
  give_credit(1200);
  // The player's key is already queued when the wait above the ticket limit begins. It ends the
  // wait with no ticket and the whole 1200 still on the machine, so the second collect starts from
  // the same credit.
  send(PLAYER_KEY_MTYPE, 3, 1);  // the player plays on instead
  col_collect_key({PLAYER_KEY_MTYPE, 0, 1}, false);
  EXPECT_EQ(TestPrinter::tickets, 0);
  EXPECT_EQ(meter(M_CREDIT), 1200u);
  jackpot_key(1);  // the attendant's key prints the ticket after all
  col_collect_key({PLAYER_KEY_MTYPE, 0, 1}, false);
  EXPECT_EQ(TestPrinter::tickets, 2);
  EXPECT_EQ(meter(M_CREDIT), 0u);
}

// A reserved machine shows "MACHINE RESERVED" with its countdown (also when the game's language
// has no countdown texts) and, while reserved, nothing below the reserve's priority; money in or a
// lockup ends the reserve and gives the message lines their own thresholds back.
TEST_F(MoneyTest, ReserveCountsDownUntilMoneyInOrALockupEndsIt) {
  auto threshold = [](int line) {
    // Setting a threshold returns the old one, and that is the way used here to read it. The line
    // is set to 0 for a moment and the old value is put back at once, so reading leaves it
    // unchanged.
    i32 t = message_line_handler(kMlhSetThreshold, nullptr, 0, 0, nullptr, line);
    message_line_handler(kMlhSetThreshold, nullptr, 0, t, nullptr, line);
    return t;
  };
  // The line steps through its texts' lines: what it shows over a few steps.
  auto shown = [] {
    std::string all;
    for (int step = 0; step < 4; ++step) {
      message_line_handler(kMlhStepAll, nullptr, 0, 0, nullptr, 0);
      // The bar marks the end of each text, so a search that includes it, as for the cancel text
      // below, finds a text that stops right there and not a longer one.
      all += mlh_shown_text(3) + "|";
    }
    return all;
  };
  // Each line's threshold is noted before the first reserve, because the test expects exactly
  // these values back after each way of ending it.
  std::array<i32, kMessageLines> own{};
  for (int line = 0; line < kMessageLines; ++line) own[line] = threshold(line);
  struct Case {
    const char* name;
    void (*ends)();
  } cases[] = {
      {"money in", [] { mmc_credit_in(false); }},
      {"a lockup", [] { flt_lockup_loop({-1, -1, -1}); }},
  };
  for (const Case& c : cases) {
    reserve_control(kReserveStart);
    // The query gives 0 while the machine is reserved and 1 when it is not.
    ASSERT_EQ(reserve_control(kReserveQuery), 0) << c.name;
    for (int line = 0; line < kMessageLines; ++line) EXPECT_EQ(threshold(line), 15) << c.name << " line " << line;
    std::string text = shown();
    EXPECT_NE(text.find("Press RESERVE to cancel|"), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find("MACHINE RESERVED 3 Minutes 0 Seconds"), std::string::npos) << c.name << ": " << text;
    // One tick is one second: 3 minutes are 180 ticks, and after 130 of them 50 seconds are left.
    // Below one minute the text leaves out the minutes.
    for (int tick = 0; tick < 130; ++tick) reserve_control(kReserveTick);
    text = shown();
    EXPECT_NE(text.find("MACHINE RESERVED 50 Seconds"), std::string::npos) << c.name << ": " << text;
    c.ends();
    EXPECT_EQ(reserve_control(kReserveQuery), 1) << c.name << " ends the reserve";
    for (int line = 0; line < kMessageLines; ++line) EXPECT_EQ(threshold(line), own[line]) << c.name << " line " << line;
    EXPECT_EQ(shown().find("MACHINE RESERVED"), std::string::npos) << c.name;
  }
}

// A game that shows the collect messages (it answers request 19).
struct CollectMessageGame : GameApi {
  bool has(GameFn fn) override { return fn == GameFn::Get_Data_From_Game_sys2game; }
  u32 call(GameFn, u32, u32, u32, u32, u32) override { return 0; }
  // For request 19 the answer 0 means yes, and all ones means not supported. This is the opposite
  // of the usual reading of 0 as no.
  u32 data_request(u32 request, u32*, u32*) override { return request == 19 ? 0 : 0xFFFFFFFFu; }
};

// The attendant pays a cancelled credit when the jackpot key resets its lockup: it leaves the
// credit as cancelled credits, counts in the pay-out histogram, goes into the event log and is the
// collect messages' "cancel" payment.
TEST_F(MoneyTest, LockupResetBooksTheCancelledCreditAsAPayout) {
  CollectMessageGame game;
  control::test_seams().game = &game;
  give_credit(2500);
  const u32 bin = meter(M_PAYOUT_HISTOGRAM + 2);  // 25 units: the bin up to 30
  // The cancel request raises fault 1 and books nothing yet. The money moves when the operator key
  // message resets the lockup, so both steps are needed here.
  flt_process_message({CANCEL_CREDIT_REQ_MTYPE, 0, 0});
  ASSERT_TRUE(flt_is_active(1));
  flt_process_message({OPERATOR_KEY_MTYPE, 0, 1});
  control::test_seams().game = nullptr;
  EXPECT_FALSE(flt_is_active(1));
  EXPECT_EQ(meter(M_CREDIT), 0u);
  EXPECT_EQ(meter(M_CANCELLED_CREDITS), 2500u);
  EXPECT_EQ(meter(M_PAYOUT_HISTOGRAM + 2), bin + 1);
  EXPECT_EQ(meter(M_PENDING_PAYOUT), 0u);
  EXPECT_EQ(meter(504), 2u) << "the last payment was a cancel";
  EXPECT_EQ(meter(503), 2500u) << "the collect's total";
  bool logged = false;
  {
    CriticalRegion region;
    // Other events can be logged around the payout, so the first four records are searched. Word 3
    // of a record is the message type and word 4 the amount. The critical region lasts just for
    // this block.
    for (i32 n = 0; n < 4 && !logged; ++n) {
      u32 r[6] = {};
      ASSERT_EQ(acc_read_log(r, &kGeneralLogDescriptor, n), 1);
      logged = r[3] == u32(CREDIT_CANCELLED_MTYPE) && r[4] == 2500u;
    }
  }
  EXPECT_TRUE(logged) << "a CREDIT_CANCELLED record of the amount";
  EXPECT_EQ(acc_self_audit(), 1);
}

TEST_F(MoneyTest, CashlessOutBooksMeter481) {
  give_credit(900);
  // Meter 481 holds the amount asked for. The call books it from the credit into meter 116,
  // returns what it booked and clears 481, so the same request cannot be booked twice.
  set_meter(481, 600);
  EXPECT_EQ(col_cashless_out(), 600u);
  EXPECT_EQ(meter(M_CREDIT), 300u);
  EXPECT_EQ(meter(116), 600u);
  EXPECT_EQ(meter(481), 0u);
  // 5000 is asked for but 300 is left after the first booking, so 300 is what gets booked and
  // returned.
  set_meter(481, 5000);
  EXPECT_EQ(col_cashless_out(), 300u) << "never more than the credit";
  EXPECT_EQ(acc_self_audit(), 1);
}

// ---- Options applied to the devices ----

// A device that answers `present` to its presence control and records every other control call.
struct RecordingDevice {
  // A control function is a plain pointer with no object behind it, so the records are static. The
  // template number gives each device its own list and its own presence code, 0 for touch and 1
  // for the display.
  static inline std::vector<std::array<intptr_t, 3>> calls[2];
  static inline int presence_code[2] = {0, 1};
  template <int N>
  static int control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t b) {
    // The presence question is answered but not recorded, so the lists compared in the tests hold
    // just the calls that set the device up.
    if (code == presence_code[N]) return 1;
    calls[N].push_back({code, a, b});
    return 1;
  }
  template <int N>
  static void install(int device) {
    // The old list is cleared, and the device's default row is kept except for its control
    // function.
    calls[N].clear();
    gos::gos_device row = gos::gos_default_row(device);
    row.control = control<N>;
    gos::gos_install_device(device, &row);
  }
};
constexpr int kTouch = 0, kDisplay = 1;

// A game with an alphanumeric display configuration of `rows` rows (-1: none to give) and a
// collect amount for the collect after a comms-port failure.
class DisplayGame : public GameApi {
 public:
  i32 rows = 2;
  // Room for two rows of three words. It lies in the game's memory because the game hands it over
  // as a 32-bit address, and the destructor frees it.
  u32* table = guest::heap_new_zeroed<u32>(6);
  u32 comms_collect = 0;  // the amount for request 201 with -3; 0: the game gives none
  ~DisplayGame() override { guest::heap_free(table); }
  bool has(GameFn fn) override {
    return fn == GameFn::get_and_configuration_size || fn == GameFn::get_and_configuration ||
           (fn == GameFn::Get_Data_From_Game_sys2game && comms_collect);
  }
  u32 call(GameFn fn, u32, u32, u32, u32, u32) override {
    if (fn == GameFn::get_and_configuration_size) return u32(rows);
    if (fn == GameFn::get_and_configuration) return guest::to_guest(table);
    return 0;
  }
  u32 data_request(u32 request, u32* out1, u32*) override {
    // The first out-word also carries a question in: -3 marks the collect after a comms failure.
    // An ordinary collect uses the same request without that mark and gets the not-supported
    // answer.
    if (request == 201 && out1 && *out1 == u32(-3)) {
      *out1 = comms_collect;
      return 1;
    }
    return 0xFFFFFFFFu;
  }
};

TEST_F(MoneyTest, OptionsInstallTheTouchAndDisplayHandlersAndTheDisplayRows) {
  DisplayGame game;
  const u32 rows[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(game.table, rows, sizeof rows);
  control::test_seams().game = &game;
  RecordingDevice::install<kTouch>(gos::DEV_TOUCH);
  RecordingDevice::install<kDisplay>(gos::DEV_DISPLAY);
  set_options(0, 10000, 10);
  const auto& touch = RecordingDevice::calls[kTouch];
  ASSERT_EQ(touch.size(), 3u);
  EXPECT_EQ(touch[0], (std::array<intptr_t, 3>{3, 640, 480})) << "the screen's size";
  EXPECT_EQ(touch[1][0], 2);
  EXPECT_EQ(reinterpret_cast<const platform::HandlerTable*>(touch[1][1]), table(HandlerTableId::Touch));
  EXPECT_EQ(touch[2][0], 10);
  // The handlers are installed with 1018 and the configuration begins with 1017. Each row then
  // takes three calls: its first word with 1016, its other two with 1013, and 1000 to end it. The
  // row {4, 5, 6} gives 1016 with 4 and 1013 with 5 and 6.
  const std::vector<std::array<intptr_t, 3>> want = {
      {1018, intptr_t(table(HandlerTableId::Display)), 0}, {1017, 0, 0}, {1016, 1, 0}, {1013, 2, 3}, {1000, 0, 0},
      {1016, 4, 0}, {1013, 5, 6}, {1000, 0, 0}};
  EXPECT_EQ(RecordingDevice::calls[kDisplay], want);

  // Without a configuration the display still gets its handlers, and the game is sent a message
  // with code 17 instead.
  game.rows = -1;
  RecordingDevice::calls[kDisplay].clear();
  drain(msg_get_gam_port());
  set_options(0, 10000, 10);
  ASSERT_EQ(RecordingDevice::calls[kDisplay].size(), 1u) << "only the handlers";
  auto to_game = drain(msg_get_gam_port());
  ASSERT_EQ(to_game.size(), 1u);
  EXPECT_EQ(to_game[0].mtype, GAME_MTYPE);
  EXPECT_EQ(to_game[0].var1, 17);

  // At 12 bytes a row, this many rows need 0x180000000 bytes, more than 32 bits can hold. A size
  // worked out in 32 bits would wrap and could look as if it fitted.
  game.rows = 0x20000000;  // a table past the end of game memory configures nothing
  RecordingDevice::calls[kDisplay].clear();
  set_options(0, 10000, 10);
  EXPECT_EQ(RecordingDevice::calls[kDisplay].size(), 2u) << "the handlers and the start of a configuration";
  control::test_seams().game = nullptr;
}

// A game of the newer interface as its answer to the button request gives it: a record whose word 1
// is its physical button table and word 2 its audit-mode button map.
struct ButtonGame : GameApi {
  // Both the table and the record that points to it must lie in the game's memory, since they are
  // linked by 32-bit addresses. The record is zeroed, so the audit-mode map stays 0.
  explicit ButtonGame(std::vector<physical_button_row> table) {
    rows = guest::heap_new_zeroed<physical_button_row>(table.size());
    std::copy(table.begin(), table.end(), rows);
    record = guest::heap_new_zeroed<physical_button_record>(1);
    record->table = guest::to_guest(rows);
  }
  ~ButtonGame() override {
    guest::heap_free(rows);
    guest::heap_free(record);
  }
  bool has(GameFn fn) override { return fn == GameFn::Get_Data_From_Game_sys2game; }
  u32 data_request(u32 request, u32*, u32*) override { return request == 31 ? guest::to_guest(record) : 0xFFFFFFFFu; }
  physical_button_row* rows;
  physical_button_record* record;
};

TEST_F(MoneyTest, KeysReachANewerGameThroughItsMapEntriesInTheMapsOrder) {
  // Driver key 5 carries two actions, 11 and then 12; driver key 2 one, action 7.
  ButtonGame game({{7, 0, 0, 2}, {11, 0, 0, 5}, {12, 0, 0, 5}, {-100, 0, 0, 0}});
  control::test_seams().game = &game;
  const int interface_before = new_game_interface();
  set_new_game_interface(1);
  struct Case {
    const char* name;
    // The second number of a map entry says which edges are heard: 1 for the press, 2 for the
    // release and 3 for both. With {11, 2} before {12, 1}, pressing key 5 skips 11 and sends 12,
    // and releasing it sends 11.
    std::vector<button_map_entry> map;  // empty: no map installed
    int driver_key;
    std::vector<std::array<i32, 2>> heard;  // {action, state} of each message, press then release
  } cases[] = {
      {"a key with two actions is heard as the one the map enables", {{12, 3}}, 5, {{12, 1}, {12, 0}}},
      {"the map's order decides between two actions of one key", {{12, 1}, {11, 1}}, 5, {{12, 1}}},
      {"an entry that does not enable the edge is passed over", {{11, 2}, {12, 1}}, 5, {{12, 1}, {11, 0}}},
      {"a key with one action", {{7, 3}}, 2, {{7, 1}, {7, 0}}},
      {"a key whose actions the map leaves out is not heard", {{7, 3}}, 5, {}},
      {"a key without a physical row is not heard", {{7, 3}}, 9, {}},
      {"with no map installed nothing is heard", {}, 2, {}},
  };
  for (const Case& c : cases) {
    std::vector<button_map_entry> map = c.map;
    // An entry of -1 ends the list, which carries no length of its own.
    map.push_back({-1, 0});
    auto* list = guest::heap_new_zeroed<button_map_entry>(map.size());
    std::copy(map.begin(), map.end(), list);
    enable_button_map(c.map.empty() ? 0 : guest::to_guest(list));
    drain(msg_get_mmc_port());
    mmc_press_key(c.driver_key);
    mmc_release_key(c.driver_key);
    std::vector<std::array<i32, 2>> heard;
    for (const msg_record& m : drain(msg_get_mmc_port())) {
      EXPECT_EQ(m.mtype, PLAYER_KEY_MTYPE) << c.name;
      heard.push_back({m.var1, m.var2});
    }
    EXPECT_EQ(heard, c.heard) << c.name;
    // The map is taken out before its memory is freed, because the key handling reads the list
    // through its address.
    enable_button_map(0);
    guest::heap_free(list);
  }
  // The lookups work without a map. From driver key to action the first matching row wins, so key
  // 5 gives 11; from action to driver key each action has its own row, so 12 leads back to 5.
  EXPECT_EQ(get_action_id(5), 11) << "the first row of the key";
  EXPECT_EQ(get_driver_id(12), 5);
  set_new_game_interface(interface_before);
  control::test_seams().game = nullptr;
}

TEST_F(MoneyTest, EnabledKeyListChoosesTheKeysAndEdgesANewerGameHears) {
  auto* list = guest::heap_new_zeroed<button_map_entry>(3);
  list[0] = {7, 1};
  list[1] = {9, 2};
  list[2] = {-1, 0};
  // With no list the flags are -1, which differs from the 0 for a key that a list leaves out. The
  // old interface lets keys through in the first case.
  EXPECT_EQ(button_map_flags(7), -1) << "no list";
  EXPECT_EQ(enable_button_map(guest::to_guest(list)), 0u);
  EXPECT_EQ(button_map_flags(7), 1);
  EXPECT_EQ(button_map_flags(9), 2);
  EXPECT_EQ(button_map_flags(8), 0) << "a key the list leaves out";

  // A newer game hears the driver's keys under its own numbers, only on the edges its list enables.
  ButtonGame game({{7, 0, 0, 2}, {9, 0, 0, 3}, {-100, 0, 0, 0}});
  control::test_seams().game = &game;
  int interface_before = new_game_interface();
  set_new_game_interface(1);
  drain(msg_get_mmc_port());
  // Keys 2, 3 and 4 are pressed and released, six edges in all. Key 2 is action 7, heard on the
  // press; key 3 is action 9, heard on the release; key 4 has no row. Two messages remain.
  for (int driver_key : {2, 3, 4}) {
    mmc_press_key(driver_key);
    mmc_release_key(driver_key);
  }
  auto keys = drain(msg_get_mmc_port());
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ((std::array<i32, 3>{keys[0].mtype, keys[0].var1, keys[0].var2}), (std::array<i32, 3>{PLAYER_KEY_MTYPE, 7, 1}));
  EXPECT_EQ((std::array<i32, 3>{keys[1].mtype, keys[1].var1, keys[1].var2}), (std::array<i32, 3>{PLAYER_KEY_MTYPE, 9, 0}));
  set_new_game_interface(interface_before);
  control::test_seams().game = nullptr;

  // Installing a list returns the one before it, so a caller can put it back later. An address
  // that cannot be read still counts as a list, so the flags are 0 and not -1.
  EXPECT_EQ(enable_button_map(0x7FFFFFF0u), guest::to_guest(list)) << "the previous list comes back";
  EXPECT_EQ(button_map_flags(7), 0) << "a list outside game memory enables nothing";
  enable_button_map(0);
  guest::heap_free(list);
  mmc_press_key(4);
  EXPECT_EQ(drain(msg_get_mmc_port()).size(), 1u) << "without a list every key goes";
}

TEST_F(MoneyTest, OptionsChooseTheNoteTableAndThePrinterPort) {
  // A report from an acceptor that tells its notes: a 20-dollar note under code 9.
  u8* block = static_cast<u8*>(guest::heap_calloc(12));
  // The length of 9 is the four header bytes plus one entry of five. Value code 33 is 0x21, 2
  // times 10 units, which is 2000 in cents.
  block[1] = 9;
  const u8 entry[5] = {9, 'N', 'Z', 'D', 33};
  std::memcpy(block + 4, entry, 5);
  platform::call_handler(bac_handler_table(1), 35, i32(guest::to_guest(block)));
  guest::heap_free(block);
  struct Case {
    const char* name;
    u8 note_driver;
    u32 value_of_code_9;
  } cases[] = {{"an acceptor that reports its notes keeps them", 1, 2000}, {"any other gets the built-in table", 0, 0}};
  for (const Case& c : cases) {
    control::machine_options o = default_machine_options();
    o.note_driver = c.note_driver;
    *acc_working_options() = o;
    // The working options are filled in before this call. With note driver 1 the reported value of
    // 2000 has to survive both the table's start and the options being applied; with driver 0 the
    // built-in table, which has no code 9, takes over.
    bac_init_note_table();
    acc_apply_machine_options(&o);
    EXPECT_EQ(bac_note_value(9), c.value_of_code_9) << c.name;
  }
  bac_init_note_table();
  EXPECT_EQ(bac_note_value(3), 500u) << "the built-in table again";

  // The comms message raises fault 23. The failed mark is cleared before the options are applied,
  // so that finding it set afterwards shows that applying them set it.
  flt_process_message({COMMS_MTYPE, 0, 2});
  ASSERT_TRUE(flt_is_active(23));
  mmc_clear_p3_failed();
  control::machine_options o = default_machine_options();
  acc_apply_machine_options(&o);
  EXPECT_FALSE(flt_is_active(23)) << "the printer's port counts as working";
  EXPECT_EQ(mmc_p3_failed(), 1) << "and tickets know it has failed";
  mmc_clear_p3_failed();
  drain(msg_get_mmc_port());
}

// ---- The collect owed after a comms-port failure ----

// Port 0 reads failed `g_failed_reads` more times, then works again (by the time a ticket has
// printed, so the end-of-collect port scan finds nothing to lock up for).
int g_failed_reads = 0;
int comms_control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t) {
  // Code 1 asks for a port's state through a byte pointer. The answer is written before the count
  // goes down, so a count of 1 gives exactly one failed read and the next read is good.
  if (code == 1) *reinterpret_cast<u8*>(a) = g_failed_reads > 0 ? 1 : 0;
  if (code == 1 && g_failed_reads > 0) --g_failed_reads;
  return 1;
}

TEST_F(MoneyTest, CollectOwedAfterACommsFailureGoesByHandOrByTicket) {
  gos::gos_device row = gos::gos_default_row(gos::DEV_COMMS);
  row.control = comms_control;
  gos::gos_install_device(gos::DEV_COMMS, &row);
  DisplayGame game;
  // No display rows are given, so applying the options in each case does not set up the display
  // from this game's table.
  game.rows = 0;
  mmc_clear_p3_failed();
  // Whether the money goes by hand or by ticket depends on the collect type, and for type 2 on the
  // amount against the hopper limit. 1200 under 10000 goes by hand and above 1000 by ticket; a
  // game amount of 800 goes by hand again.
  struct Case {
    const char* name;
    u32 type;
    i32 hopper_limit;
    u32 game_amount;  // 0: the game gives none
    bool by_hand;
    u32 ticket;
  } cases[] = {
      {"hopper", 0, 10000, 0, true, 0},
      {"hand pay", 3, 10000, 0, true, 0},
      {"ticket", 1, 10000, 0, false, 1200},
      {"hopper and ticket, the hopper limit covers it", 2, 10000, 0, true, 0},
      {"hopper and ticket above the hopper limit", 2, 1000, 0, false, 1200},
      {"the game's amount under the hopper limit", 2, 1000, 800, true, 0},
      {"the game's amount above it: the ticket pays what the game owes a cancel", 2, 1000, 1100, false, 1200},
  };
  for (const Case& c : cases) {
    // The whole credit is asked for as a cashless amount. Setting the credit meter to 0 directly
    // would leave the other meters out of step with it.
    set_meter(481, meter(M_CREDIT));
    col_cashless_out();  // what the last case left, paid so the books balance
    set_options(c.type, c.hopper_limit, 100, 5000);
    game.comms_collect = c.game_amount;
    control::test_seams().game = &game;
    TestPrinter::install();
    drain(msg_get_mmc_port());
    drain(msg_get_gam_port());
    give_credit(1200);
    u32 cancelled = meter(M_CANCELLED_CREDITS);
    // One failed read is enough for the owed collect to find the failure. The next read is good,
    // so the port check at the end of the ticket collect does not lock the machine up.
    g_failed_reads = 1;
    mmc_set_port_failure_collect(1);
    mmc_collect_after_comms_failure();
    EXPECT_EQ(mmc_port_status(), 0) << c.name << ": owed no more";
    auto msgs = drain(msg_get_mmc_port());
    // A hand pay is not carried out here but asked for with a cancel-credit message. The test
    // therefore looks for that message, and for the ticket cases looks at the printer and the
    // cancelled credits.
    bool cancel = std::any_of(msgs.begin(), msgs.end(), [](const msg_record& m) { return m.mtype == CANCEL_CREDIT_REQ_MTYPE; });
    EXPECT_EQ(cancel, c.by_hand) << c.name;
    EXPECT_EQ(TestPrinter::tickets > 0, c.ticket > 0) << c.name;
    EXPECT_EQ(meter(M_CANCELLED_CREDITS) - cancelled, c.ticket) << c.name;
    control::test_seams().game = nullptr;
    // Faults raised in one case would still be active in the next, so all of them are cleared.
    flt_clear_all();
  }
  // No port failed any more: nothing is owed.
  g_failed_reads = 0;
  // The collect is marked as owed, but the port now reads as working. The mark has to be dropped
  // without any message, as no failure is left to pay for.
  mmc_set_port_failure_collect(1);
  mmc_collect_after_comms_failure();
  EXPECT_EQ(mmc_port_status(), 0);
  EXPECT_TRUE(drain(msg_get_mmc_port()).empty());
}

}  // namespace
