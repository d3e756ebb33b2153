// The deck's rules, checked against the way the platform reads the matrices: the key word is
// input (4, 2) << 8 | input (4, 1) with key n at bit 15 - n, the key switches are the complement of
// input (6, 2), the doors are input (6, 0) and the security loop is bit 0 of input (6, 1).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "frontend/deck.h"
#include "platform/frontend_services.h"

using namespace frontend;

namespace {

unsigned key_word() { return unsigned(iom_get_input(4, 2)) << 8 | iom_get_input(4, 1); }
unsigned key_switches() { return u8(~iom_get_input(6, 2)); }

TEST(DeckTable, EveryControlHasItsOwnBit) {
  std::set<std::tuple<int, int, int>> inputs, lamps;
  for (const DeckControl& c : kDeckControls) {
    if (c.input.group >= 0) {
      EXPECT_TRUE(inputs.insert({c.input.group, c.input.byte, c.input.mask}).second) << c.id;
      EXPECT_EQ(__builtin_popcount(c.input.mask), 1) << c.id;
    }
    if (c.lamp.group >= 0) {
      EXPECT_TRUE(lamps.insert({c.lamp.group, c.lamp.byte, c.lamp.mask}).second) << c.id;
    }
  }
  EXPECT_EQ(inputs.size(), 16u + 3 + 8 + 1);
  EXPECT_EQ(lamps.size(), 16u + 4);
}

TEST(DeckTable, ControlsDoNotOverlapOnTheGrid) {
  std::set<std::pair<int, int>> cells;
  for (const DeckControl& c : kDeckControls)
    for (int r = c.row; r < c.row + c.row_span; ++r)
      for (int col = c.column; col < c.column + c.column_span; ++col)
        EXPECT_TRUE(cells.insert({r, col}).second) << "control " << c.id << " overlaps at " << r << "," << col;
}

TEST(Deck, EachPlayerButtonReachesItsKeyBit) {
  Deck deck;
  for (int i = 0; i < kPlayerButtons; ++i) {
    deck.player(i).press(false);
    deck.poll();
    EXPECT_EQ(key_word(), 0x8000u >> i) << "button " << i;
    deck.player(i).release();
    deck.poll();  // the pending press
    for (int read = 0; read < 2; ++read) iom_count_key_scan();  // the key driver has read it
    deck.poll();
    EXPECT_EQ(key_word(), 0u) << "button " << i << " still reads as pressed";
  }
}

// The key driver reads the matrix on its own task, which a loaded machine can hold up for several
// polls, and it hears a press only as the key going down after a read saw it up. So a click stays
// down until a read that began after the poll that wrote it has ended (the second read counted
// after it), and a key written up after a click stays up until such a read, before the next click
// goes down. Each script's steps are run in order: d press, u release, P poll, s a read counted by
// the key driver; after each step the key is down (1) or up (0).
TEST(Deck, ClicksReachTheKeyDriverAsItReadsThem) {
  struct Step {
    const char* ops;
    int down;
    const char* why;
  };
  struct Script {
    const char* name;
    int button;
    std::vector<Step> steps;
  };
  const Script scripts[] = {
      {"a click stays in the matrix until the driver has read it", 3,
       {{"duP", 1, "no read yet"}, {"P", 1, "no read yet"}, {"PPP", 1, "no read yet"},
        {"sP", 1, "the first read counted may have begun before the write"}, {"sP", 0, "read: the click is over"},
        {"ssdP", 1, "held"}, {"sP", 1, "held"}, {"sP", 1, "held"},
        {"uP", 1, "the press still pending from the last press"}, {"ssP", 0, "let go"}}},
      {"a second click waits until the driver has read the first one's release", 0,
       {{"duP", 1, "the first click"}, {"ssP", 0, "the first click is read and over"},
        {"duP", 0, "the release is not read yet"}, {"PPP", 0, "the release is not read yet"},
        {"sP", 0, "the first read counted may have begun before the release"},
        {"sP", 1, "the second click, once the release is read"}, {"ssP", 0, "the second click is read and over"},
        {"ssdP", 1, "a press after a read release is written at once"}, {"uPssP", 0, "let go"}}},
      {"a second click before the first is read is a press of its own", 0,
       {{"dP", 1, "the first click"}, {"uP", 1, "no read yet: the press stays"},
        {"duP", 1, "the first press is still unread"},
        {"ssP", 0, "the first press read: the key goes up between the two clicks"},
        {"PPP", 0, "the up is not read yet"}, {"ssP", 1, "the second click, once the up is read"},
        {"ssP", 0, "the second click is read and over"}}},
      {"a held button stays down, whatever the reads and the key's repeats", 0,
       {{"dP", 1, "held"}, {"ssdP", 1, "held"}, {"ssdP", 1, "held"}, {"ssdP", 1, "held"},
        {"uPssP", 0, "released and read"}}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    Deck deck;
    int step = 0;
    for (const Step& s : script.steps) {
      for (const char* op = s.ops; *op; ++op) {
        switch (*op) {
          case 'd': deck.player(script.button).press(false); break;
          case 'u': deck.player(script.button).release(); break;
          case 'P': deck.poll(); break;
          case 's': iom_count_key_scan(); break;
        }
      }
      EXPECT_EQ(key_word(), s.down ? 0x8000u >> script.button : 0u) << "step " << step << " \"" << s.ops << "\": " << s.why;
      ++step;
    }
    deck.player(script.button).release();
    for (int n = 0; n < 4; ++n) {
      deck.poll();
      iom_count_key_scan();
    }
  }
}

TEST(Deck, LampsAreLitWhileTheirOutputBitIsClear) {
  Deck deck;
  deck.poll();
  for (int i = 0; i < kPlayerButtons; ++i) EXPECT_TRUE(deck.player(i).lamp()) << "button " << i;
  for (int i = 0; i < kIndicators; ++i) EXPECT_TRUE(deck.button(deck_row(1200 + i)).lamp()) << "indicator " << i;

  struct Case { const char* name; int group, byte; u8 mask; int control; } cases[] = {
      {"button 0", 5, 3, 0x80, 1100}, {"button 7", 5, 3, 0x01, 1107}, {"button 8", 5, 2, 0x80, 1108},
      {"button 15", 5, 2, 0x01, 1115}, {"indicator 0", 2, 1, 0x10, 1200}, {"indicator 3", 2, 1, 0x02, 1203},
  };
  for (const Case& c : cases) {
    iom_set_output(c.group, c.byte, c.mask);
    deck.poll();
    for (int r = 0; r < kDeckControlCount; ++r) {
      if (kDeckControls[r].lamp.group < 0) continue;
      EXPECT_EQ(deck.button(r).lamp(), kDeckControls[r].id != c.control) << c.name << ": control " << kDeckControls[r].id;
    }
    iom_clear_output(c.group, c.byte, c.mask);
  }
}

TEST(Deck, KeySwitchesReadOpenUntilChecked) {
  Deck deck;
  deck.poll();
  EXPECT_EQ(key_switches() & 0x13, 0u) << "unchecked switches must read as open";
  struct Case { int control; unsigned switch_bit; } cases[] = {{1011, 1u << 0}, {1010, 1u << 1}, {1017, 1u << 4}};
  for (auto c : cases) {
    deck.set_checked(deck_row(c.control), true);
    deck.poll();
    EXPECT_EQ(key_switches() & 0x13, c.switch_bit) << "key switch " << c.control;
    deck.set_checked(deck_row(c.control), false);
  }
}

TEST(Deck, DoorBoxesFillTheDoorByteInOrder) {
  Deck deck;
  deck.poll();
  EXPECT_EQ(iom_get_input(6, 0), 0xC0) << "the last two boxes start checked";
  const int ids[] = {1012, 1021, 1018, 1026, 1014, 1022, 1023, 1024};
  for (int id : ids) deck.set_checked(deck_row(id), false);
  for (int b = 0; b < 8; ++b) {
    deck.set_checked(deck_row(ids[b]), true);
    deck.poll();
    EXPECT_EQ(iom_get_input(6, 0), 1 << b) << "box " << ids[b];
    deck.set_checked(deck_row(ids[b]), false);
  }
}

TEST(Deck, SecurityLoopFollowsTheLampUntilTheBoxBreaksIt) {
  Deck deck;
  int box = deck_row(1013);
  struct Step { const char* name; int lamp; bool broken; u8 loop_input; } steps[] = {
      {"lamp on", 1, false, 1}, {"box checked", -1, true, 0}, {"lamp off, box checked", 0, true, 1},
      {"box unchecked", -1, false, 0}, {"lamp on again", 1, false, 1},
  };
  for (const Step& s : steps) {
    if (s.lamp == 1) iom_lamp_on(0, 7);
    if (s.lamp == 0) iom_lamp_off(0, 7);
    deck.set_checked(box, s.broken);
    deck.poll();
    EXPECT_EQ(iom_get_input(6, 1) & 1, s.loop_input) << s.name;
  }
}

// The main door has two sensors, its switch (door bit 4) and the security loop: its box switches
// both, so the door driver sees the door open or closed, never one sensor without the other.
TEST(Deck, MainDoorBoxSwitchesItsSwitchAndTheLoopTogether) {
  Deck deck;
  iom_lamp_on(0, 7);  // the loop driven: the loop input follows it while unbroken
  struct Step { const char* name; int box; bool checked; u8 doors; u8 loop_input; } steps[] = {
      {"main door opened", 1014, true, 0x10 | 0xC0, 0}, {"main door closed", 1014, false, 0xC0, 1},
      {"cash box door opened", 1026, true, 0x08 | 0xC0, 1}, {"cash box door closed", 1026, false, 0xC0, 1},
  };
  for (const Step& s : steps) {
    deck.set_checked(deck_row(s.box), s.checked);
    deck.poll();
    EXPECT_EQ(iom_get_input(6, 0), s.doors) << s.name;
    EXPECT_EQ(iom_get_input(6, 1) & 1, s.loop_input) << s.name;
  }
}

// The coin acceptor counts a coin at every read that finds the coin key down (every 200 ms); the
// deck's poll runs every 100 ms. A click of the coin button, or a tap on Enter, is one coin whatever
// falls between press and release; a hold (or a latch) is another coin every 200 ms it lasts. Steps:
// M / m the mouse on the coin button down / up (C with Ctrl), K / k Enter down / up (a second K is
// the key's auto-repeat), p a poll 100 ms after the last, a a read of the acceptor.
TEST(Deck, ACoinClickIsOneCoinAndAHoldIsCoinsWhileItLasts) {
  const struct {
    const char* name;
    const char* steps;
    u32 coins;
  } cases[] = {
      {"a click between two polls", "Mmpapapa", 1},
      {"a click the poll sees held, with reads before and after the release", "Mpamapapa", 1},
      {"a click held over a poll, read after it", "Mpmpapapa", 1},
      {"a click held over a poll, read late", "Mpmpppapa", 1},
      {"a click of 150 ms, over two polls", "Mpapmapapa", 1},
      {"a tap on Enter between two polls", "Kkpapapa", 1},
      {"a tap on Enter the poll sees held", "Kpakpapa", 1},
      {"two clicks before a poll", "MmMmpapapapa", 2},
      {"two clicks before a read", "MmpMmpapapa", 2},
      {"a hold of 500 ms", "Mpappappampapa", 3},
      {"Enter held with auto-repeat for 500 ms", "KpaKppaKppakpapa", 3},
      {"a Ctrl-click latches: a coin every 200 ms until a plain click", "CmpappappaMmpapapa", 4},
  };
  const int coin_row = deck_row(1015);
  for (const auto& c : cases) {
    Deck deck;
    ColorButtonState& button = deck.button(coin_row);
    auto now = std::chrono::steady_clock::now();
    u32 coins = 0;
    for (const char* step = c.steps; *step; ++step) {
      switch (*step) {
        case 'M': button.press(false); break;
        case 'C': button.press(true); break;
        case 'm': button.release(); break;
        case 'K': EXPECT_EQ(deck.press_coin_key(true, false), coin_row); break;
        case 'k': deck.press_coin_key(false, false); break;
        case 'p': deck.poll(now += std::chrono::milliseconds(100)); break;
        case 'a': coins += u32(iom_coin_key_down()); break;
      }
    }
    EXPECT_EQ(coins, c.coins) << c.name << " (" << c.steps << ")";
    EXPECT_FALSE(deck.poll(now += std::chrono::milliseconds(100))) << c.name << ": no coin is left";
    EXPECT_EQ(iom_coin_key_down(), 0) << c.name;
  }
}

TEST(Deck, DefaultCaptionsAreDueOnceAfterTheFirstPoll) {
  Deck deck;
  EXPECT_FALSE(deck.take_default_captions());
  deck.poll();
  EXPECT_TRUE(deck.take_default_captions());
  deck.poll();
  EXPECT_FALSE(deck.take_default_captions());
}

TEST(Deck, PlacesOutsideTheMatricesAreIgnored) {
  Deck deck;
  iom_set_output(8, 0, 0xFF);
  iom_set_output(5, 8, 0xFF);
  iom_set_output(-1, 0, 0xFF);
  deck.poll();
  for (int i = 0; i < kPlayerButtons; ++i) EXPECT_TRUE(deck.player(i).lamp()) << "button " << i;
  EXPECT_EQ(iom_get_input(8, 0), 0);
  EXPECT_EQ(iom_get_input(0, 8), 0);
}

TEST(FrontendServices, WithoutAUserInterfaceWorkRunsOnTheCaller) {
  bool ran = false;
  EXPECT_TRUE(app_run_on_ui_thread([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST(DeckKeys, KeyboardReachesTheButtonsItNames) {
  struct Case { int key; const char* caption; int button; } cases[] = {
      {'Q', "Collect\nTake win", 0}, {'Y', "Play 9\nLines\nBLACK", 5}, {' ', "Play 9\nLines\nBLACK", 5},
      {'U', "Feature", 7}, {'I', "SPIN", 6}, {'1', "Reserve\nGamble", 15}, {'8', "", 8}, {'6', "Bet 10\nCredits", 10},
  };
  for (const Case& c : cases) {
    const KeyBinding* k = find_key_binding(c.key);
    ASSERT_NE(k, nullptr) << char(c.key);
    ASSERT_EQ(k->action, KeyAction::PlayerButton);
    Deck deck;
    EXPECT_EQ(deck.press_player_key(k->argument, true, false), c.button) << char(c.key);
    EXPECT_STREQ(kDeckControls[player_button_row(c.button)].caption, c.caption) << char(c.key);
    deck.poll();
    EXPECT_EQ(key_word(), 0x8000u >> c.button) << char(c.key);
  }
  const KeyBinding* f = find_key_binding('F');
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->argument, 1011);
  EXPECT_FALSE(f->handled) << "F also goes on to the focused control";
  EXPECT_EQ(find_key_binding('Z'), nullptr);
}

// The captions name each control's keys: the key that presses a button is the one written on it.
TEST(DeckKeys, EveryPlayerButtonAndTheCoinNameTheirKeys) {
  const struct {
    int control;
    const char* keys;
  } cases[] = {
      {1100, "Q"}, {1101, "W"}, {1105, "Y / Space"}, {1106, "I"}, {1107, "U"}, {1108, "8"}, {1115, "1"},
      {1015, "Enter"}, {1011, "F"}, {1010, ""}, {1200, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(deck_key_names(c.control), c.keys) << c.control;
  for (int i = 0; i < kPlayerButtons; ++i) {
    std::string keys = deck_key_names(1100 + i);
    ASSERT_FALSE(keys.empty()) << "button " << i << " has no key";
    const KeyBinding* k = find_key_binding(keys[0]);
    ASSERT_NE(k, nullptr) << keys;
    Deck deck;
    EXPECT_EQ(deck.press_player_key(k->argument, true, false), i) << "key " << keys << " presses another button";
  }
  for (int i = 0; i < kIndicators; ++i) EXPECT_STRNE(kDeckControls[deck_row(1200 + i)].caption, "") << "lamp " << i;
}

TEST(ColorButtonState, QuickClickIsSeenExactlyOnce) {
  ColorButtonState b;
  b.press(false);
  b.release();
  EXPECT_TRUE(b.is_pressed());
  EXPECT_FALSE(b.is_pressed());
}

// A press the poll sees while it is held has been seen: after the release it is not reported again.
TEST(ColorButtonState, APressSeenHeldIsNotSeenAgainAfterTheRelease) {
  ColorButtonState b;
  b.press(false);
  EXPECT_TRUE(b.is_pressed());
  b.press(false);  // a key's auto-repeat
  EXPECT_TRUE(b.is_pressed());
  b.release();
  EXPECT_FALSE(b.is_pressed());
  EXPECT_EQ(b.take_presses(), 0);
}

TEST(ColorButtonState, CtrlClickLatchesUntilAPlainPress) {
  ColorButtonState b;
  b.press(true);
  b.release();
  for (int poll = 0; poll < 5; ++poll) EXPECT_TRUE(b.is_pressed()) << "poll " << poll;
  b.press(false);
  b.release();
  EXPECT_TRUE(b.is_pressed());
  EXPECT_FALSE(b.is_pressed()) << "a press without Ctrl ends the latch";
}

TEST(ColorButtonState, LampRestoresTheFaceItCoveredFirst) {
  ColorButtonState b;
  b.configure(0x123456, 0x010101, 2);
  EXPECT_FALSE(b.set_lamp(true));
  EXPECT_EQ(b.face(), kLampFaceColour);
  EXPECT_TRUE(b.set_lamp(true));
  EXPECT_TRUE(b.set_lamp(false));
  EXPECT_EQ(b.face(), 0x123456u) << "a second lamp-on must not save yellow as the face";
}

TEST(ColorButtonState, BevelGreys) {
  EXPECT_EQ(bevel_ring(1, 0).highlight, 0xFFFFFFu);
  EXPECT_EQ(bevel_ring(1, 0).shadow, 0x808080u);
  EXPECT_EQ(bevel_ring(2, 0).highlight, 0xFFFFFFu);  // 192 + 63
  EXPECT_EQ(bevel_ring(2, 0).shadow, 0x7F7F7Fu);     // 255 / 2
  EXPECT_EQ(bevel_ring(2, 1).highlight, 0xDFDFDFu);  // 192 + 31
  EXPECT_EQ(bevel_ring(2, 1).shadow, 0x555555u);     // 255 / 3
}

}  // namespace
