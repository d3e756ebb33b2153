/*
 * Checks the game log kept in static RAM, and the replay, recovery, message waits, autoplay and
 * memory check built around it. Fake games plugged in through the test seams answer the calls the
 * control code makes back into a game, and the fixtures set them up before each test. Log tests
 * write records, select a game by counting back, then read its records in order, so a selection
 * has to come before the reads. Replay and recovery tests first play a game normally, then change
 * the fake game's mode so that the same calls consume the log. The last fixture records which
 * static RAM ranges get checked.
 */
#include <gtest/gtest.h>

#include "control_fixture.h"
#include "control/test_seams.h"

namespace {

using namespace control;
using controltest::ControlTest;

// A game with a mode and an overwrite boundary, nothing else.
class ModeGame : public GameApi {
 public:
  // Written from both sides: tests set it to start a replay or recovery, and the control code
  // changes it through set_game_mode when a recovery is done.
  u32 mode = kNormalPlay;
  u32 boundary = 0;
  int market_recov_calls = 0;
  bool has(GameFn fn) override {
    return fn == GameFn::get_game_mode || fn == GameFn::set_game_mode || fn == GameFn::get_game_log_boundary ||
           fn == GameFn::Market_recov_to_norm;
  }
  u32 call(GameFn fn, u32 a0, u32, u32, u32, u32) override {
    switch (fn) {
      case GameFn::get_game_mode: return mode;
      case GameFn::set_game_mode: mode = a0; return 0;
      case GameFn::get_game_log_boundary: return boundary;
      case GameFn::Market_recov_to_norm: ++market_recov_calls; return 0;
      default: return 0;
    }
  }
};

class GameLog : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    control::test_seams().game = &game_;
    // The log is cleared, written and read inside a critical region throughout these tests, so the
    // helpers below open one for each call.
    CriticalRegion region;
    acc_clear_game_logs();
  }
  // Code 0 opens a game in the next area, 1 closes it with a last record, 2 appends a record and 3
  // appends one that may later be overwritten. The result is 1 when appended, 2 when written over
  // the previous record and -1 when refused.
  int write(i32 code, std::vector<u32> data) {
    CriticalRegion region;
    return acc_write_game_log(code, data.data(), i32(data.size()));
  }
  // Code 2 selects the game that lies argument areas back and returns 2 for open, 1 for complete
  // or 0 for none. Code 0 then returns the selected game's next record, or 0 when there are no
  // more.
  int read(i32 code, i32 argument, std::vector<u32>* out = nullptr) {
    CriticalRegion region;
    u32 buffer[64] = {};
    int r = acc_read_game_log_into(code, argument, buffer, 64);
    // The length is that of the read just made, so it must be fetched before another read. It must
    // not exceed 64, or the copy would run past the buffer.
    if (out) out->assign(buffer, buffer + acc_game_log_last_length());
    return r;
  }
  u32 index() { return platform::env_read_sram_word(kGameLogIndexWord); }
  ModeGame game_;
};

TEST_F(GameLog, AreasRotateAndSelectionCountsBack) {
  // Game n lands in area (n + 1) % 10: game 0 in area 1, game 7 in area 8 and game 9 in area 0.
  for (int game = 0; game < 10; ++game) {
    ASSERT_EQ(write(0, {u32(game)}), 1);
    ASSERT_EQ(write(1, {u32(100 + game)}), 1);
  }
  EXPECT_EQ(index(), 0u) << "after area 9 comes area 0";
  // This eleventh game replaces game 0 in area 1. Its value 7 is also what game 7 wrote, so it is
  // the closing record 107 below that proves area 8 was read; the open game has no such record.
  ASSERT_EQ(write(0, {7}), 1);
  EXPECT_EQ(index(), 1u);
  EXPECT_EQ(read(2, 0), 2) << "current game open";
  EXPECT_EQ(read(2, 3), 1) << "offset 3 from area 1 is area 8, complete";
  std::vector<u32> rec;
  ASSERT_EQ(read(0, 0, &rec), 1);
  EXPECT_EQ(rec, std::vector<u32>{7u}) << "area 8 held the game written eighth";
  ASSERT_EQ(read(3, 0, &rec), 1);
  EXPECT_EQ(rec, std::vector<u32>{107u});
  // Offsets do not wrap: with ten areas 0 to 9 are usable, and 10 is refused rather than taken as
  // the current game again.
  EXPECT_EQ(read(2, 10), 0);
  EXPECT_EQ(read(2, -1), 0);
}

TEST_F(GameLog, ReadingStopsAtTheNextFreePointer) {
  write(0, {1, 2});
  write(2, {3});
  ASSERT_EQ(read(2, 0), 2);
  std::vector<u32> rec;
  EXPECT_EQ(read(0, 0, &rec), 1);
  EXPECT_EQ(rec, (std::vector<u32>{1, 2}));
  EXPECT_EQ(read(0, 0, &rec), 1);
  EXPECT_EQ(rec, std::vector<u32>{3});
  EXPECT_EQ(read(0, 0), 0);
  EXPECT_EQ(read(4, 0), 0) << "open game";
  // An empty closing record is enough to complete the game: code 4 turns from 0 to 1, and later
  // appends are refused.
  write(1, {});
  EXPECT_EQ(read(4, 0), 1);
  EXPECT_EQ(write(2, {1}), -1);
  EXPECT_TRUE(panics_.saw("Game already complete"));
}

TEST_F(GameLog, RoomChecksAreFatalAndWriteNothing) {
  write(0, {});  // the game's first record, one word from word 1
  // With N words in an area, this record needs N - 4 data words and a length word. Starting at
  // word 2 it ends at word N - 2, which leaves a single word free.
  std::vector<u32> big(kGameLogAreaWords - 4, 9);
  EXPECT_EQ(write(1, big), -1) << "record fits, its two trailer words do not";
  EXPECT_TRUE(panics_.saw("Not enough room in game log"));
  EXPECT_EQ(read(2, 0), 2) << "still open with its first record";
  EXPECT_EQ(write(2, std::vector<u32>(kGameLogAreaWords - 4, 1)), -1);
  // One data word less than the refused size is accepted, so the two lines pin the limit exactly.
  // It also shows that the refused writes used up no room.
  EXPECT_EQ(write(2, std::vector<u32>(kGameLogAreaWords - 5, 1)), 1) << "fits with one trailer word";
}

TEST_F(GameLog, BadLengthsAndIndicesAreRefused) {
  write(0, {1});
  {
    CriticalRegion region;
    u32 x = 0;
    EXPECT_EQ(acc_write_game_log(2, &x, -5), -1);
    EXPECT_EQ(acc_write_game_log(7, &x, 1), -1);
  }
  // A length word that would run past its area is not followed.
  i32 area = kGameLogFirstArea + kGameLogAreaWords * i32(index());
  // Word 1 of an area is the length word of its first record. Selecting the game still works
  // afterwards, because only reading the record has to follow that length.
  platform::env_write_sram_word(area + 1, 0x7FFFFFF0u);
  ASSERT_EQ(read(2, 0), 2);
  EXPECT_EQ(read(0, 0), 0);
  // Area numbers run from 0 to 9, so with 12 there is no current game to select or append to.
  // Opening a game repairs the index by starting at 0 instead of counting on from 12.
  platform::env_write_sram_word(kGameLogIndexWord, 12);
  EXPECT_EQ(read(2, 0), 0);
  EXPECT_EQ(write(2, {1}), -1);
  EXPECT_EQ(write(0, {1}), 1) << "a new game starts over at area 0";
  EXPECT_EQ(index(), 0u);
}

TEST_F(GameLog, OverwritableRecordsReplaceEachOther) {
  game_.boundary = kGameLogOverwriteRoom - 20;  // leaves 20 words for appending
  write(0, {});
  EXPECT_EQ(write(3, {1, 1, 1}), 1);
  EXPECT_EQ(write(3, {2, 2, 2}), 1);
  // A record takes its data plus a length word, so the earlier ones use 1 + 4 + 4 = 9 words. This
  // one needs 11 and would use up the 20, so it goes where {2, 2, 2} stood and that record is
  // lost.
  EXPECT_EQ(write(3, std::vector<u32>(10, 3)), 2) << "past the boundary: written over the previous one";
  ASSERT_EQ(read(2, 0), 2);
  std::vector<u32> rec;
  read(0, 0, &rec);
  EXPECT_TRUE(rec.empty()) << "the game's first record";
  read(0, 0, &rec);
  EXPECT_EQ(rec, (std::vector<u32>{1, 1, 1}));
  read(0, 0, &rec);
  EXPECT_EQ(rec, std::vector<u32>(10, 3));
  EXPECT_EQ(read(0, 0), 0);
}

TEST_F(GameLog, ReplayTakesInputFromTheLogAndChangesNoMeters) {
  // Normal play: a game with a transaction and a recorded key.
  gmc_initialise_game_meters();
  gmc_enter_critical_region();
  u32 first[2] = {42, 43};
  // The same call writes the record in normal play and takes it from the log in a recovery, so
  // callers need not know the mode.
  gmc_read_write_log(0, first, 2);
  gmc_exit_critical_region();
  msg_send(msg_get_gam_port(), PLAYER_KEY_MTYPE, 5, 1);
  gmc_key_entry keys[kGameKeys] = {};
  gmc_reset_player_keys(keys);
  gmc_assign_key(keys, 5, 1);
  msg_record m{};
  ASSERT_NE(gmc_get_next_key(&m), nullptr);
  EXPECT_EQ(m.var1, 5);
  // The game's first record and the recorded key count as one transaction each.
  EXPECT_EQ(meter(M_TRANSACTIONS), 2u);

  // Replay of that game: the key comes from the log, meters stay.
  game_.mode = kReplay;
  {
    CriticalRegion region;
    ASSERT_EQ(acc_read_game_log_into(2, 0, nullptr, 0), 2);
    u32 skip[2];
    // Steps over the game's first record, so that the recorded key is the next thing the replay
    // finds.
    acc_read_game_log_into(0, 0, skip, 2);
  }
  u32 credit = meter(M_CREDIT);
  {
    CriticalRegion region;
    // The increment still reports success, so game code runs the same way in a replay; only the
    // meter is left alone.
    EXPECT_EQ(gmc_increment_meter(M_CREDIT, 1000), 1);
  }
  EXPECT_EQ(meter(M_CREDIT), credit);
  msg_record replayed{};
  // No key was sent for this call, so the log is the only place it can come from.
  ASSERT_NE(gmc_get_next_key(&replayed), nullptr);
  EXPECT_EQ(replayed.mtype, PLAYER_KEY_MTYPE);
  EXPECT_EQ(replayed.var1, 5);
  EXPECT_EQ(gos::gos_pcount(msg_get_gam_port()), 0) << "nothing waited for";
}

TEST_F(GameLog, RecoveryCatchesUpOnce) {
  gmc_initialise_game_meters();
  gmc_enter_critical_region();
  u32 rec[1] = {1};
  gmc_read_write_log(0, rec, 1);
  gmc_exit_critical_region();
  gmc_at_end_of_game();
  ASSERT_EQ(meter(M_TRANSACTIONS), 2u);
  game_.mode = kRecovery;
  u32 out = 1, mode = kRecovery;
  EXPECT_EQ(gmc_initialise_game_log(&out, &mode), 2);
  EXPECT_EQ(mode, u32(kRecovery));
  gmc_initialise_game_meters();
  gmc_enter_critical_region();
  gmc_read_write_log(0, rec, 1);
  gmc_exit_critical_region();
  // The log holds two transactions, the first record and the end of the game. After one of them
  // the recovery is still behind, and only the second brings it back to normal play.
  EXPECT_EQ(game_.market_recov_calls, 0);
  gmc_at_end_of_game();
  EXPECT_EQ(game_.market_recov_calls, 1);
  EXPECT_EQ(game_.mode, u32(kNormalPlay));
  EXPECT_EQ(gmc_get_recovery_to_normal(), 1);
}

TEST_F(GameLog, HotspotAndMessageArraysAreBounded) {
  gmc_hotspot_entry spots[4];
  for (auto& s : spots) s = {-1, 0};
  // The size argument is the highest index, not the count: with 3, four entries fit and the fifth
  // is refused. An entry of -1 marks a free place.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(gmc_assign_hotspot_to_array(spots, 3, 40 + i, 1), 1);
  EXPECT_EQ(gmc_assign_hotspot_to_array(spots, 3, 50, 1), -1);
  EXPECT_TRUE(panics_.saw("out of bounds number of hotspots"));

  gmc_message_entry messages[2];
  for (auto& e : messages) e = {-1, -1, -1, 0};
  // The -1 values match anything, so the message with 4 and 9 sent below satisfies this entry.
  msg_record any_game{GAME_MTYPE, -1, -1};
  ASSERT_EQ(gmc_assign_any_message_to_array(messages, &any_game, 1, 1), 1);
  // The coin message is queued first but is not in the array, so the wait has to pass over it to
  // reach the game message.
  msg_send(msg_get_gam_port(), COIN_MTYPE, 0, 0);
  msg_send(msg_get_gam_port(), GAME_MTYPE, 4, 9);
  // op 9: wait for a message of the array (guest memory, as the game hands it).
  auto* array = guest::heap_new_zeroed<gmc_message_entry>(2);
  auto* out = guest::heap_new_zeroed<msg_record>();
  array[0] = messages[0];
  // The unused entry is copied too, since its -1 marks differ from the zeros the heap block starts
  // with.
  array[1] = messages[1];
  u32 args[5] = {guest::to_guest(out), guest::to_guest(array), 1, 0, 0};
  gmc_initialise_game_meters();
  {
    CriticalRegion region;
    // Opens a game first, because the wait below appends its message to the log.
    acc_write_game_log(0, nullptr, 0);
  }
  EXPECT_EQ(gmc_key_hotspot_wrapper(9, args), guest::to_guest(out));
  EXPECT_EQ(out->mtype, GAME_MTYPE);
  EXPECT_EQ(out->var2, 9);
  ASSERT_EQ(read(2, 0), 2);
  std::vector<u32> rec;
  ASSERT_EQ(read(0, 0, &rec), 1);  // the game's empty first record
  ASSERT_EQ(read(0, 0, &rec), 1);
  EXPECT_EQ(rec, (std::vector<u32>{0, GAME_MTYPE, 4, 9})) << "recorded as its log flag asked";
  guest::heap_free(array);
  guest::heap_free(out);
}

TEST_F(GameLog, DelayTickEndsTheWaitAndIsRecorded) {
  msg_record m{};
  ASSERT_EQ(gmc_1ms_delay(&m, 20), &m);
  EXPECT_EQ(m.mtype, TICK_MTYPE);
  EXPECT_GT(m.var1, 0) << "the delay task's id";

  gmc_initialise_game_meters();
  {
    CriticalRegion region;
    acc_write_game_log(0, nullptr, 0);
  }
  auto* spots = guest::heap_new_zeroed<gmc_hotspot_entry>(2);
  spots[0] = {40, 1};
  spots[1] = {-1, 0};
  auto* out = guest::heap_new_zeroed<msg_record>();
  msg_send(msg_get_gam_port(), PLAYER_KEY_MTYPE, 41, 1);  // a hotspot that is not in the array
  // The key sent above cannot end this wait, so the delay of 30 must; without it the call would
  // have nothing to return for.
  u32 args[5] = {guest::to_guest(out), guest::to_guest(spots), 1, 30, 0};
  EXPECT_EQ(gmc_key_hotspot_wrapper(7, args), guest::to_guest(out));
  EXPECT_EQ(out->mtype, TICK_MTYPE);
  ASSERT_EQ(read(2, 0), 2);
  std::vector<u32> rec;
  read(0, 0, &rec);
  ASSERT_EQ(read(0, 0, &rec), 1);
  // Word 0 comes before the message, so the type is in word 1.
  EXPECT_EQ(rec[1], u32(TICK_MTYPE)) << "a replay ends the wait the same way";
  guest::heap_free(spots);
  guest::heap_free(out);
}

}  // namespace

namespace {

using namespace control;
using controltest::ControlTest;

// Autoplay is switched off where a game hands out a fresh key table and where a recovery has
// caught up; the recovery also forgets the key autoplay saved.
class AutoplayGame : public ModeGame {
 public:
  int autoplay_messages_removed = 0;
  bool has(GameFn fn) override { return fn == GameFn::remove_autoplay_message || ModeGame::has(fn); }
  u32 call(GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) override {
    // Counts the call and still passes it on; the base class answers functions it does not know
    // with 0.
    if (fn == GameFn::remove_autoplay_message) ++autoplay_messages_removed;
    return ModeGame::call(fn, a0, a1, a2, a3, a4);
  }
};

class Autoplay : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    control::test_seams().game = &game_;
    initialize_autoplay_record();
  }
  void TearDown() override {
    // Autoplay state is global and outlives the fixture, so it is reset after a test as well as
    // before it.
    initialize_autoplay_record();
    ControlTest::TearDown();
  }
  AutoplayGame game_;
};

TEST_F(Autoplay, ResettingThePlayerKeysSwitchesItOff) {
  set_autoplay_active(1);
  gmc_key_entry keys[kGameKeys];
  // Starts with every key enabled, so that checking the last one shows the reset reached the end
  // of the table.
  for (auto& k : keys) k = {1, 1};
  gmc_reset_player_keys(keys);
  EXPECT_EQ(get_autoplay_active(), 0);
  EXPECT_EQ(game_.autoplay_messages_removed, 1) << "the game takes its autoplay message away";
  EXPECT_EQ(keys[kGameKeys - 1].enabled, 0);
  gmc_reset_player_keys(keys);
  EXPECT_EQ(game_.autoplay_messages_removed, 1) << "only an active autoplay is switched off";
}

TEST_F(Autoplay, AKeyPressSwitchesItOff) {
  set_new_game_interface(0);
  set_autoplay_active(1);
  mmc_press_key(0);
  EXPECT_EQ(get_autoplay_active(), 0);
  EXPECT_EQ(game_.autoplay_messages_removed, 1);
}

TEST_F(Autoplay, RecoveryCatchingUpSwitchesItOffAndForgetsTheSavedKey) {
  {
    CriticalRegion region;
    acc_clear_game_logs();
  }
  gmc_initialise_game_meters();
  u32 rec[1] = {1};
  gmc_enter_critical_region();
  gmc_read_write_log(0, rec, 1);
  gmc_exit_critical_region();
  game_.mode = kRecovery;
  u32 out = 1, mode = kRecovery;
  ASSERT_EQ(gmc_initialise_game_log(&out, &mode), 2);
  gmc_initialise_game_meters();
  // Set only after the log and meters are initialised, so that the catch-up is what clears it.
  // With one transaction in the log, the first replayed record already catches up.
  set_autoplay_active(1);
  set_autoplay_old_key(3);
  gmc_enter_critical_region();
  gmc_read_write_log(0, rec, 1);
  gmc_exit_critical_region();
  ASSERT_EQ(gmc_get_recovery_to_normal(), 1) << "the recovery caught up";
  EXPECT_EQ(get_autoplay_active(), 0);
  EXPECT_EQ(get_autoplay_old_key(), -1);
}

// The ranges the static-RAM device was asked to check (control 12), recorded by a stand-in row.
std::vector<std::pair<i32, i32>> g_checked;
// Notes the range, then hands the request to the real driver, so the caller gets a genuine result.
int recording_sram_control(gos::gos_device* row, intptr_t code, intptr_t a, intptr_t b) {
  if (code == kSramCheckRange) g_checked.emplace_back(i32(a), i32(b));
  return platform::pcw_sram_control(row, code, a, b);
}

// A game of the newer interface that keeps its log in words 30000 to 30999 of static RAM.
class OwnLogGame : public GameApi {
 public:
  u32 start = 0, start_otherwise = 0, end = 0;
  int complete_queries = 0;
  bool has(GameFn fn) override {
    return fn == GameFn::game_log_ctrl || fn == GameFn::get_game_log_buffer ||
           fn == GameFn::get_end_of_game_log_buffer;
  }
  u32 call(GameFn fn, u32 a0, u32 a1, u32, u32, u32) override {
    switch (fn) {
      case GameFn::get_game_log_buffer: return 30000;
      case GameFn::get_end_of_game_log_buffer: return 30999;
      case GameFn::game_log_ctrl:
        if (a0 == kGameLogComplete) ++complete_queries;
        // Any control request other than a position, including whether the log is complete, is
        // answered with 1.
        if (a0 != kGameLogPosition) return 1;
        return a1 == kGameLogStart ? start : a1 == kGameLogStartOtherwise ? start_otherwise : end;
      default: return 0;
    }
  }
};

class OwnGameLog : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    // Works on a copy of the installed row and replaces only its control entry, so the device's
    // other operations stay as they were.
    gos::gos_device row = gos::gos_device_row(gos::DEV_SRAM);
    row.control = recording_sram_control;
    ASSERT_EQ(gos::gos_install_device(gos::DEV_SRAM, &row), 1);
    control::test_seams().game = &game_;
    set_new_game_interface(1);
  }
  void TearDown() override {
    // The interface choice is global, so it is put back for tests that expect the older one.
    set_new_game_interface(0);
    ControlTest::TearDown();
  }
  // Every word of [first, last] was in a checked range, and no word of the game's buffer outside it.
  ::testing::AssertionResult checked_exactly(std::vector<std::pair<i32, i32>> want) {
    // Comparing word by word makes the order and splitting of ranges irrelevant. Wanted ranges
    // must lie within 30000 to 30999, as they index these vectors unclamped.
    std::vector<bool> expected(1000), seen(1000);
    for (auto [a, b] : want) {
      for (i32 w = a; w <= b; ++w) expected[size_t(w - 30000)] = true;
    }
    for (auto [a, b] : g_checked) {
      // Clamping drops ranges outside the buffer: for the meters at 392 to 423 the loop would run
      // from 30000 to 423, so not at all.
      for (i32 w = std::max(a, 30000); w <= std::min(b, 30999); ++w) seen[size_t(w - 30000)] = true;
    }
    for (size_t i = 0; i < 1000; ++i) {
      if (expected[i] != seen[i]) {
        return ::testing::AssertionFailure() << "word " << 30000 + i << (seen[i] ? " checked" : " not checked");
      }
    }
    return ::testing::AssertionSuccess();
  }
  OwnLogGame game_;
};

TEST_F(OwnGameLog, MemoryCheckCoversTheGamesOwnLog) {
  struct Case {
    const char* name;
    u32 start, start_otherwise, end;
    std::vector<std::pair<i32, i32>> checked;
  } cases[] = {
      {"start to end", 30100, 30050, 30400, {{30100, 30400}}},
      {"wraps at the end of the buffer", 30900, 0, 30100, {{30900, 30999}, {30000, 30100}}},
      {"start outside the buffer: the other start", 0, 30200, 30300, {{30200, 30300}}},
      {"positions outside the buffer: nothing", 0, 0, 31500, {}},
  };
  // A start above the end means the log wraps: 30900 to 30100 is checked as 30900 to 30999 and
  // then 30000 to 30100. A start of 0 lies outside the buffer and brings in the other start.
  for (const Case& c : cases) {
    game_.start = c.start;
    game_.start_otherwise = c.start_otherwise;
    game_.end = c.end;
    g_checked.clear();
    EXPECT_EQ(acc_check_game_memory(), 1) << c.name;
    EXPECT_TRUE(checked_exactly(c.checked)) << c.name;
    ASSERT_FALSE(g_checked.empty()) << c.name;
    EXPECT_EQ(g_checked.front(), (std::pair<i32, i32>{392, 423})) << "the meters come first";
  }
}

TEST_F(OwnGameLog, AGameWithoutItsLogFunctionsHasNothingChecked) {
  control::test_seams().game = nullptr;
  g_checked.clear();
  EXPECT_EQ(acc_check_game_memory(), 1);
  // A range passes if it ends before word 20394 or begins after word 120393, so even a partial
  // overlap with the log fails.
  for (auto [a, b] : g_checked) EXPECT_TRUE(b < 20394 || a > 120393) << a << ".." << b << " lies in the game log";
}

}  // namespace
