// The fault processor, the fault sets in static RAM, the message line and acceptance, each on
// machine control's records without the monitor.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "control/flt_private.h"
#include "control/money_private.h"
#include "control/test_seams.h"
#include "platform/board.h"
#include "platform/error_log.h"
#include "platform/sys_util.h"
#include "control_fixture.h"

namespace {

using namespace control;
using controltest::ControlTest;

// Lamp numbers and lamp states as flt_tower_state takes and returns them. A third state, 0,
// appears below as a bare number: the door lamp burning steadily after the door has closed, until
// a game is played.
constexpr int kTowerDoor = 0, kTowerMoney = 1, kTowerFault = 3;
constexpr int kFlashing = 3, kOff = 1;

// A game that draws the message line by recording what it is asked to draw.
class LineGame : public GameApi {
 public:
  // Claims the two separate draw and clear calls and nothing else, so display_message_line counts
  // as absent and the message line has to draw through these.
  bool has(GameFn fn) override {
    return fn == GameFn::write_message_handler_mes || fn == GameFn::api_clear_line_image;
  }
  // The line number arrives in a different argument for each call: a2 when a text is written, a0
  // when a line is cleared. The lock is needed because rotation passes draw while the test body
  // reads the list.
  u32 call(GameFn fn, u32 a0, u32 a1, u32 a2, u32, u32) override {
    std::lock_guard lock(m_);
    if (fn == GameFn::write_message_handler_mes) {
      // a0 is a guest address, not a host pointer, so it must be translated before use. strnlen
      // bounds the copy to the text field, since a full page may leave no room for a terminator.
      const auto* node = guest::host_as<mlh_node>(a0);
      draws_.push_back({int(a2), std::string(node->text, strnlen(node->text, sizeof node->text)), a1});
    } else if (fn == GameFn::api_clear_line_image) {
      draws_.push_back({int(a0), "<clear>", 0});
    }
    return 0;
  }
  // The defaulted comparison covers line, text and tag together, so a draw that reaches the wrong
  // line or loses its tag fails the same check as a wrong text.
  struct Draw {
    int line;
    std::string text;
    u32 tag;
    bool operator==(const Draw&) const = default;
  };
  // Empties the list as it returns it, so a second take holds just the draws made since the first.
  // Tests call it once before the step they measure to drop older draws.
  std::vector<Draw> take() {
    std::lock_guard lock(m_);
    return std::exchange(draws_, {});
  }

 private:
  std::mutex m_;
  std::vector<Draw> draws_;
};

// Time for the message line that stands still until a test advances it, which makes the number of
// rotations exact instead of dependent on machine load. The counter is atomic because a test
// advances it while the rotation may be reading it.
class ManualClock : public MlhClock {
 public:
  u64 now_ms() override { return now_.load(); }
  void advance(u64 ms) { now_ += ms; }

 private:
  std::atomic<u64> now_{1000};
};

class Faults : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    // Both seams are filled before mlh_init, so the message line draws into game_ and takes its
    // time from clock_ from its first pass on.
    control::test_seams().game = &game_;
    control::test_seams().message_line_clock = &clock_;
    machine_options o = default_machine_options();
    acc_load_machine_options(&o, 0);
    mlh_init();
    flt_create_access();
    // rotate() recognises its pass by a rising rotation count. A first pass that came late would
    // be taken for the one rotate() asked for, so start-up waits until it is over.
    ASSERT_TRUE(controltest::wait_until([] { return mlh_rotations() >= 1; }));
    // The log is cleared last, so that a test finds no error records from start-up. The region
    // stays held to the end of SetUp.
    CriticalRegion region;
    acc_clear_log(&kErrorLogDescriptor);
  }
  void TearDown() override {
    // Tasks die first because the rotation may still be using clock_, a member of this fixture;
    // taking the clock away under a running task would leave it with a dead pointer. The base
    // TearDown then clears the remaining seams.
    gos::gos_kill_all();
    control::test_seams().message_line_clock = nullptr;
    ControlTest::TearDown();
  }
  // One rotation period on the test clock, and the pass it lets run.
  void rotate() {
    // The count is read before the clock moves. Read afterwards, it could already include the new
    // pass, and the wait would then hang on a further pass that the standing clock never releases.
    u64 seen = mlh_rotations();
    clock_.advance(kRotatePeriodMs);
    ASSERT_TRUE(controltest::wait_until([&] { return mlh_rotations() > seen; }));
  }
  u32 newest_error_record_type() {
    // Record 0 is the newest. Its words are time, sequence number, port, message type and the two
    // message variables, so word 3 is the type. The buffer starts as zeros, and callers read a
    // result of 0 as an empty log.
    CriticalRegion region;
    u32 r[6] = {};
    acc_read_log(r, &kErrorLogDescriptor, 0);
    return r[3];
  }

  LineGame game_;
  ManualClock clock_;
};

// Each message from a fresh machine: what it must raise, count, log, light and flag.
TEST_F(Faults, ProcessorTurnsEachMessageIntoItsFault) {
  // One row for each message. The variables select the fault: both sensor bits, 0x1010, give the
  // main door fault 2, while 0x0010 alone gives the mismatch 61. Comms ports count from 0 in the
  // message, so variable 4 becomes fault 25 and the text "P5".
  struct Case {
    const char* name;
    msg_record message;
    // The number used for the active sets and for flt_row. Rows with -1 must leave the loop before
    // it is used as an index.
    int fault;  // -1: none
    i32 meter;  // counted once, -1 none
    // Whether the message also goes to the error log. The door rows and the memory rows expect no
    // record there.
    bool logged;
    int host_flag;
    int tower_lamp;
    const char* text;
  } cases[] = {
      {"main door, both sensors", {DOOR_MTYPE, 1, 0x1010}, 2, 83, false, 13, kTowerDoor, "FLT Main Door Opened"},
      {"main door, one sensor", {DOOR_MTYPE, 1, 0x0010}, 61, 526, false, 13, kTowerDoor, "FLT Main Door Mismatch"},
      {"cash box door", {DOOR_MTYPE, 5, 0}, 3, 84, false, 13, kTowerDoor, "FLT Cash Box Door Opened"},
      {"logic door", {DOOR_MTYPE, 7, 0}, 5, 85, false, 14, kTowerDoor, "FLT Logic Door Opened"},
      {"hopper empty", {HOPPER_MTYPE, 2, 0}, 14, 89, true, 19, kTowerFault, "FLT Hopper Empty"},
      {"coin yoyo", {COIN_MTYPE, 1, 0}, 17, 82, true, 18, kTowerFault, "FLT Coin Acc Yoyo"},
      {"memory error", {STATIC_METER_MTYPE, 21, 0}, 9, -1, false, 17, kTowerFault, "FLT Memory Error"},
      {"self audit", {STATIC_METER_MTYPE, 23, 0}, 11, -1, false, 16, kTowerFault, "FLT Self Audit"},
      {"battery 2", {BATTERY_MTYPE, 2, 0}, 41, 533, true, 25, kTowerFault, "FLT Battery 2 Low"},
      {"paper depleted", {PRINTER_MTYPE, 1, 0}, 47, 185, true, 27, kTowerFault, "FLT Printer Ppr Depleted"},
      {"main board fan", {FAN_MTYPE, 0, 1200}, 62, 545, true, 25, kTowerFault, "FLT Fan Failed"},
      {"comms port 5", {COMMS_MTYPE, 0, 4}, 25, 102, true, 23, kTowerFault, "FLT Comms Suspended P5"},
      {"jackpot level 2", {GAME_MTYPE, 38, 2}, 57, 25, false, 9, kTowerMoney, "GAM Jackpot Level 2"},
      {"touch screen", {TOUCH_MTYPE, 32770, 0}, 44, 537, true, 26, kTowerFault, "FLT Touch Screen"},
      {"spare switch", {DOOR_MTYPE, 34, 0}, -1, -1, false, -1, -1, nullptr},
      {"valid coin", {COIN_MTYPE, 0, 0}, -1, -1, false, -1, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one machine, so faults, host flags and the error log are reset before each.
    // Without that, the count of one active fault and the newest log record would still reflect
    // the previous row.
    flt_clear_all();
    egm_reset_after_clear();
    {
      CriticalRegion region;
      acc_clear_log(&kErrorLogDescriptor);
    }
    // Meters are not reset between rows, so the check is on the difference. A meter of -1 means
    // none and must not be read.
    u32 before = c.meter >= 0 ? acc_meter(c.meter) : 0;
    int alarms = flt_alarms_started();
    flt_process_message(c.message);
    if (c.fault < 0) {
      EXPECT_FALSE(flt_is_active(kAnyFault));
      EXPECT_EQ(flt_alarms_started(), alarms);
      continue;
    }
    EXPECT_TRUE(flt_is_active(c.fault));
    EXPECT_EQ(flt_count_active(), 1);
    EXPECT_EQ(flt_entry_text(c.fault), c.text);
    if (c.meter >= 0) { EXPECT_EQ(acc_meter(c.meter), before + 1) << "meter " << c.meter; }
    // With the log emptied above, an unlogged fault has to read back type 0, so the same line
    // proves both that a record was written and that none was.
    EXPECT_EQ(newest_error_record_type(), c.logged ? u32(c.message.mtype) : 0u) << "error log";
    EXPECT_TRUE(com_status_flag(c.host_flag)) << "host flag " << c.host_flag;
    EXPECT_EQ(flt_tower_state(c.tower_lamp), kFlashing) << "tower lamp " << c.tower_lamp;
    // The expected alarm comes from the fault's own table row rather than from the case, so
    // changing a row's alarm setting needs no change here.
    EXPECT_EQ(flt_alarms_started(), alarms + (flt_row(c.fault).alarm ? 1 : 0)) << "alarm";
  }
}

// The disk refusing the machine's memory locks the machine up as a fault of its own, not as a memory
// error, and its end report ends it.
TEST_F(Faults, TheDiskFaultIsNoMemoryFaultAndEndsWithItsReport) {
  // The last variable tells the start of the disk fault from its end: 1 raises it, 0 further down
  // ends it. Fault, text and lamp must all follow the second message without a key press.
  flt_process_message({STATIC_METER_MTYPE, kDiskWriteError, 1});
  EXPECT_TRUE(flt_is_active(kDiskFault));
  EXPECT_EQ(flt_count_active(), 1) << "no memory fault beside it";
  // Flag 17 is the one the memory error message raises in the table test above, so finding it
  // clear shows the two faults are kept apart for the host as well.
  EXPECT_FALSE(com_status_flag(17)) << "no memory error for the host";
  EXPECT_EQ(flt_entry_text(kDiskFault), "FLT Disk Write Error");
  EXPECT_EQ(flt_tower_state(kTowerFault), kFlashing);
  flt_process_message({STATIC_METER_MTYPE, kDiskWriteError, 0});
  EXPECT_FALSE(flt_is_active(kAnyFault));
  EXPECT_EQ(flt_entry_text(kDiskFault), "");
  EXPECT_EQ(flt_tower_state(kTowerFault), kOff);
}

TEST_F(Faults, RaisedOnceCountsOnceAndClosingShowsTheClearedText) {
  // The second hopper message arrives while fault 14 is already active. Meter, text count and
  // alarm count must each move by one in total, not by one for each message.
  u32 empty = acc_meter(89);
  flt_process_message({HOPPER_MTYPE, 2, 0});
  flt_process_message({HOPPER_MTYPE, 2, 0});
  EXPECT_EQ(acc_meter(89), empty + 1) << "hopper empty is raised once";
  EXPECT_EQ(message_line_handler(kMlhCount, nullptr, 0, 0, nullptr, 0), 1) << "one text for the fault";
  EXPECT_EQ(flt_alarms_started(), 1);

  flt_process_message({DOOR_MTYPE, 5, 0});
  EXPECT_EQ(flt_tower_state(kTowerDoor), kFlashing);
  EXPECT_EQ(flt_door_lamp_state(), 0);
  flt_process_message({DOOR_MTYPE, 6, 0});
  EXPECT_FALSE(flt_is_active(3));
  // Closing replaces the lockup text with the fault's cleared text. The entry stays occupied
  // although the fault is no longer active, which is why flt_Fault_messages_off has something to
  // remove at the end.
  EXPECT_EQ(flt_entry_text(3), "FLT Cash Box Door Closed");
  EXPECT_FALSE(com_status_flag(13)) << "no door fault left";
  EXPECT_EQ(flt_tower_state(kTowerDoor), 0) << "door lamp on until a game is played";
  // Setting the mark does not by itself change the lamp here; flt_update_tower_lights has to run
  // afterwards to work the state out again, from 0 to off.
  flt_set_game_played_since_door_closed(1);
  flt_update_tower_lights();
  EXPECT_EQ(flt_tower_state(kTowerDoor), kOff);
  EXPECT_TRUE(flt_is_active(kAnyFault)) << "the hopper fault remains";

  flt_Fault_messages_off();
  EXPECT_EQ(flt_entry_text(3), "") << "cleared texts go";
  EXPECT_EQ(flt_entry_text(14), "FLT Hopper Empty") << "lockup texts stay";
}

// Turning the fault messages off also takes the collect message away (games that show them).
TEST_F(Faults, FaultMessagesOffTakesTheCollectMessageAway) {
  // Answers data request 19 with 0 and every other request with 0xFFFFFFFF, and passes drawing on
  // to LineGame. With this game in place, the collect calls below put one message on the line.
  class CollectMessages : public LineGame {
   public:
    bool has(GameFn fn) override { return fn == GameFn::Get_Data_From_Game_sys2game || LineGame::has(fn); }
    u32 data_request(u32 request, u32*, u32*) override { return request == 19 ? 0 : 0xFFFFFFFFu; }
  } game;
  control::test_seams().game = &game;
  col_mess_access(0, 0, 0);
  set_meter(506, 500);
  col_mess_access(2, 1, 500);
  col_mess_access(3, 0, 0);
  ASSERT_EQ(message_line_handler(kMlhCount, nullptr, 0, 0, nullptr, 0), 1) << "the collect message";
  flt_Fault_messages_off();
  EXPECT_EQ(message_line_handler(kMlhCount, nullptr, 0, 0, nullptr, 0), 0);
  // The local game is about to leave scope while the rotation still runs until TearDown, so the
  // seam must point back to the fixture's game first.
  control::test_seams().game = &game_;
}

// The closing message carries the sensors that are still open. 0x1000 leaves one, so fault 2 turns
// into the mismatch 61 instead of clearing; 0 leaves none, and both faults are gone.
TEST_F(Faults, MainDoorClosingWithOneSensorOpenShowsTheMismatch) {
  flt_process_message({DOOR_MTYPE, 1, 0x1010});
  flt_process_message({DOOR_MTYPE, 2, 0x1000});
  EXPECT_FALSE(flt_is_active(2));
  EXPECT_TRUE(flt_is_active(61));
  EXPECT_EQ(flt_entry_text(61), "FLT Main Door Mismatch");
  flt_process_message({DOOR_MTYPE, 2, 0});
  EXPECT_FALSE(flt_is_active(kAnyFault));
}

TEST_F(Faults, JackpotKeyResetsTheLockupsWhoseCauseHasGone) {
  set_meter(M_CREDIT, 5000);
  // Cash in matches the credit so the books balance from the start. After the payout, 5000 in
  // stands against 5000 cancelled and no credit, which is what the self audit at the end checks.
  set_meter(M_CASH_IN, 5000);
  flt_process_message({COIN_MTYPE, 1, 0});
  flt_process_message({CANCEL_CREDIT_REQ_MTYPE, 0, 0});
  EXPECT_EQ(flt_entry_text(1), "$50.00 Cancel Credit");
  EXPECT_EQ(flt_tower_state(kTowerMoney), kFlashing);
  // Raises fault 11, which blocks the key as a whole: the coin fault 17 was resettable and must
  // survive the first key press.
  flt_process_message({STATIC_METER_MTYPE, 23, 0});
  flt_process_message({OPERATOR_KEY_MTYPE, 0, 1});
  EXPECT_TRUE(flt_is_active(17)) << "nothing is reset while a memory fault is active";
  // Drops the fault by writing its bit directly, with no message processed, so the next key press
  // differs from the first in nothing but the missing memory fault.
  flt_set_active(11, false);
  flt_process_message({OPERATOR_KEY_MTYPE, 0, 1});
  EXPECT_FALSE(flt_is_active(kAnyFault));
  EXPECT_EQ(acc_meter(M_CREDIT), 0u) << "the attendant paid the cancelled credit";
  EXPECT_EQ(acc_meter(M_CANCELLED_CREDITS), 5000u);
  EXPECT_EQ(acc_self_audit(), 1);
  EXPECT_EQ(flt_entry_text(1), "$50.00 Credits Payout");
  EXPECT_FALSE(com_status_flag(8));
  EXPECT_FALSE(com_status_flag(18));
}

// What the attendant pays by hand at the jackpot key is a payout: held, as every payout, while the
// disk does not take the machine's memory, and paid once it does.
TEST_F(Faults, JackpotKeyPaysNothingByHandWhileTheDiskFaultLasts) {
  // The same key press is sent twice, once during the disk fault and once after it. The first must
  // move neither credit nor cancelled credits and must leave fault 1 standing, so that the debt of
  // 5000 is still there for the second to pay.
  set_meter(M_CREDIT, 5000);
  set_meter(M_CASH_IN, 5000);
  flt_process_message({CANCEL_CREDIT_REQ_MTYPE, 0, 0});
  flt_process_message({STATIC_METER_MTYPE, kDiskWriteError, 1});
  flt_process_message({OPERATOR_KEY_MTYPE, 0, 1});
  EXPECT_TRUE(flt_is_active(1)) << "the cancelled credit still owed";
  EXPECT_EQ(acc_meter(M_CREDIT), 5000u);
  EXPECT_EQ(acc_meter(M_CANCELLED_CREDITS), 0u);
  flt_process_message({STATIC_METER_MTYPE, kDiskWriteError, 0});
  flt_process_message({OPERATOR_KEY_MTYPE, 0, 1});
  EXPECT_FALSE(flt_is_active(kAnyFault));
  EXPECT_EQ(acc_meter(M_CREDIT), 0u) << "the attendant paid the cancelled credit";
  EXPECT_EQ(acc_meter(M_CANCELLED_CREDITS), 5000u);
  EXPECT_EQ(acc_self_audit(), 1);
}

// A note acceptor that is fitted (its status answers) and takes every command.
int fitted_note_acceptor(gos::gos_device*, intptr_t code, intptr_t, intptr_t) { return code == 7 ? 0 : 1; }

TEST_F(Faults, LogicDoorClosingEndsTheSignatureFaultAndRenewsTheDoorCode) {
  // The default row is copied and just its control function replaced, so the device keeps its
  // default behaviour for everything else. It must be installed before the messages that depend on
  // a fitted acceptor.
  gos::gos_device row = gos::gos_default_row(gos::DEV_NOTE);
  row.control = fitted_note_acceptor;
  gos::gos_install_device(gos::DEV_NOTE, &row);
  // Bits 0 to 8 are set. Closing the logic door must take away bit 8 alone: 0x1FF less 0x100
  // leaves 0xFF, so the other eight status bits are shown to survive.
  set_meter(134, 0x1FF);
  set_meter(135, 5);
  // The start value lies outside 0 to 127, so the range check at the end can pass only if a new
  // code was written.
  set_meter(M_DOOR_CODE, 1000);  // no code of seven bits
  // Two faults are raised, the signature fault 50 and the open logic door. The single closing
  // message must end both.
  flt_process_message({BAC_MTYPE, 29, 0});
  flt_process_message({DOOR_MTYPE, 7, 0});
  ASSERT_TRUE(flt_is_active(50));
  flt_process_message({DOOR_MTYPE, 8, 0});
  EXPECT_FALSE(flt_is_active(kAnyFault));
  EXPECT_EQ(meter(134), 0xFFu) << "the signature status bit goes";
  EXPECT_EQ(meter(135), 0xFFFFFFFFu);
  EXPECT_FALSE(com_status_flag(18));
  EXPECT_LT(meter(M_DOOR_CODE), 128u) << "a new door code";
  EXPECT_EQ(platform::pcw_last_door_code(), meter(M_DOOR_CODE)) << "handed to the door-code outputs";
}

// The jackpot key clears a removed stacker only on a machine whose options have no note acceptor.
TEST_F(Faults, JackpotKeyClearsTheStackerFaultWithoutANoteAcceptor) {
  for (u8 driver : {u8(0), u8(1)}) {
    SCOPED_TRACE("note driver " + std::to_string(driver));
    flt_clear_all();
    // The options are changed in place, so the next key press already sees the new driver. Driver
    // 0 lets the key clear fault 37; driver 1 must leave it active.
    acc_working_options()->note_driver = driver;
    flt_process_message({BAC_MTYPE, 4, 0});
    ASSERT_TRUE(flt_is_active(37));
    flt_process_message({OPERATOR_KEY_MTYPE, 0, 1});
    EXPECT_EQ(flt_is_active(37), driver != 0);
  }
}

TEST_F(Faults, AnyFaultIsTheOrOfAllFourWords) {
  EXPECT_FALSE(flt_is_active(kAnyFault));
  // The numbers sit at the edges of the 32-bit words: 0 and 31 in the first, 32 and 63 in the
  // second, 64 and 67 in the third. An error in the word index or the shift shows up here first.
  for (int fault : {0, 31, 32, 63, 64, 67}) {
    flt_clear_all();
    flt_set_active(fault, true);
    EXPECT_TRUE(flt_is_active(kAnyFault)) << fault;
    EXPECT_TRUE(flt_none_active_except(fault)) << fault;
    // 129 divided by 32 gives word 4, one past the four words of the set, so the query has to
    // check its range before indexing.
    EXPECT_FALSE(flt_is_active(128 + 1)) << "past the sets";
    EXPECT_FALSE(flt_is_active(-1));
  }
}

TEST_F(Faults, SetsFromACorruptStaticRamNameOnlyFaultsOfTheTable) {
  {
    CriticalRegion region;
    // Each set in static RAM is two words long, so four writes of all ones fill the active and the
    // cleared sets completely, including bits that belong to no fault.
    u32 all[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    acc_write_fault_set(194, all);
    acc_write_fault_set(494, all);
    acc_write_fault_set(196, all);
    acc_write_fault_set(496, all);
  }
  FaultSets s = flt_sets();
  // Word 2 starts at fault 64, and 68 is the last fault of the table, so bits 0 to 4 remain: 0x1F.
  // The reader masks the rest, which keeps later table lookups within bounds.
  EXPECT_EQ(s.active[2], 0x1Fu) << "faults 64 to 68 only";
  EXPECT_EQ(s.active[3], 0u);
  EXPECT_EQ(flt_count_active(), kFaults);
  EXPECT_FALSE(flt_is_active(69)) << "the end row is no fault";
  EXPECT_FALSE(flt_is_active(100));
  for (int n = 0; n < kFaults; ++n) {
    // A cleared bit is kept only where the fault has a cleared text to show. Fault 40, for
    // example, is bit 8 of word 1.
    EXPECT_EQ((s.cleared[n / 32] >> (n % 32)) & 1u, flt_row(n).cleared_text ? 1u : 0u) << n;
  }
  flt_raise_fault(200, 0, {});
  flt_clear_fault(-3);
  EXPECT_EQ(flt_count_active(), kFaults) << "fault numbers outside the table change nothing";
}

TEST_F(Faults, PowerUpShowsTheLockupTextsOfTheFaultsThatSurvived) {
  // The bits are set directly, without messages, to stand for faults that were active when the
  // power went. Fault 3 then needs its door closed and fault 40 the jackpot key.
  flt_set_active(3, true);
  flt_set_active(40, true);
  flt_mark_power_up();
  EXPECT_TRUE(flt_power_up_fault_active());
  // The lockup loop runs until the faults are gone: the messages wait on the port.
  msg_send(msg_get_mmc_port(), DOOR_MTYPE, 6, 0);
  // Both messages must be queued before flt_power_up, because it does not return while a fault is
  // active and nothing else here would send them.
  msg_send(msg_get_mmc_port(), OPERATOR_KEY_MTYPE, 0, 1);
  flt_power_up();
  EXPECT_FALSE(flt_is_active(kAnyFault));
  EXPECT_EQ(flt_entry_text(32), "FLT Power Up");
  EXPECT_EQ(flt_entry_text(3), "FLT Cash Box Door Closed");
  EXPECT_EQ(flt_entry_text(40), "");
}

TEST_F(Faults, AStartWithoutAPowerFailShowsTheWatchdogReset) {
  // flt_mark_power_up is not called first, and that is the whole difference from the test above:
  // the text then appears under entry 33 instead of 32.
  flt_power_up();
  EXPECT_EQ(flt_entry_text(33), "FLT Watchdog Reset");
  EXPECT_FALSE(flt_is_active(kAnyFault));
}

// ---- Message line ----

class MessageLine : public Faults {
 protected:
  // Puts the arguments into the handler's order, which takes the tag before the priority. The
  // entry must hold 0 on the call; on success it receives the address of the text's first node.
  int post(const char* text, i32 priority, int* entry, int line = 3, int tag = 0) {
    return message_line_handler(kMlhPost, text, tag, priority, entry, line);
  }
  // Element k is the text shown after k + 1 passes from now. The rotation continues from wherever
  // the line stood, so successive calls follow on from each other.
  std::vector<std::string> shown_over(int rotations, int line = 3) {
    std::vector<std::string> out;
    for (int k = 0; k < rotations; ++k) {
      rotate();
      out.push_back(mlh_shown_text(line));
    }
    return out;
  }
};

TEST_F(MessageLine, TextsRotateByPriorityEveryPeriodAboveTheThreshold) {
  int a = 0, b = 0, c = 0, low = 0;
  ASSERT_EQ(post("fault A", 20, &a), 1);
  ASSERT_EQ(post("fault B", 20, &b), 1);
  ASSERT_EQ(post("credit", 15, &c), 1);
  ASSERT_EQ(post("quiet", 9, &low), 1);
  game_.take();
  // The threshold is 10 here. The line steps through the two texts of priority 20, then the one of
  // 15, then wraps to the first.
  EXPECT_EQ(shown_over(4), (std::vector<std::string>{"fault A", "fault B", "credit", "fault A"}))
      << "equal priorities keep their order; 9 is kept but below the threshold";
  auto draws = game_.take();
  ASSERT_EQ(draws.size(), 4u);
  EXPECT_EQ(draws[0], (LineGame::Draw{3, "fault A", 0}));

  // The call returns the threshold in force until now, 10. With 5 in its place "quiet" at priority
  // 9 joins the round, and since "fault A" was shown last the round resumes at "fault B".
  EXPECT_EQ(message_line_handler(kMlhSetEffective, nullptr, 0, 5, nullptr, 3), 10);
  EXPECT_EQ(shown_over(4), (std::vector<std::string>{"fault B", "credit", "quiet", "fault A"}));
  message_line_handler(kMlhRestore, nullptr, 0, 0, nullptr, 0);
  EXPECT_EQ(mlh_shown_text(3), "fault B") << "the restore steps at once";
  EXPECT_EQ(message_line_handler(kMlhSetThreshold, nullptr, 0, 20, nullptr, 3), 10);
  EXPECT_EQ(shown_over(3), (std::vector<std::string>{"fault A", "fault B", "fault A"})) << "a lockup shows 20 only";

  // Removal needs the line the text was posted on. On a mismatch it returns 0 and leaves the entry
  // untouched, so the caller can still remove the text properly; a successful removal sets the
  // entry to 0.
  EXPECT_EQ(message_line_handler(kMlhRemove, nullptr, 0, 0, &a, 2), 0) << "not in line 2's list";
  EXPECT_NE(a, 0) << "the entry is kept";
  EXPECT_EQ(message_line_handler(kMlhRemove, nullptr, 0, 0, &a, 3), 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(message_line_handler(kMlhRemove, nullptr, 0, 0, &b, 3), 1);
  // The texts of priority 15 and 9 are still in the list, but the threshold of 20 hides them, so
  // the line has to be cleared rather than fall back to them.
  EXPECT_EQ(shown_over(1), (std::vector<std::string>{""}));
  EXPECT_EQ(game_.take().back(), (LineGame::Draw{3, "<clear>", 0})) << "nothing left above 20: the line is cleared";
}

TEST_F(MessageLine, ALongTextTakesAPageANode) {
  // A page holds 60 characters, so 130 make pages of 60, 60 and 10. The letters at positions 60
  // and 120 mark the first character of the second and third page and would expose a split that is
  // off by one.
  std::string text(130, 'x');
  text[60] = 'y';
  text[120] = 'z';
  int entry = 0;
  ASSERT_EQ(post(text.c_str(), 20, &entry), 1);
  EXPECT_EQ(message_line_handler(kMlhCount, nullptr, 0, 0, nullptr, 0), 3);
  auto shown = shown_over(4);
  EXPECT_EQ(shown[0], std::string(60, 'x'));
  EXPECT_EQ(shown[1], std::string(1, 'y').append(59, 'x'));
  EXPECT_EQ(shown[2], std::string(1, 'z').append(9, 'x'));
  EXPECT_EQ(shown[3], std::string(60, 'x'));
  int second = 0;
  ASSERT_EQ(post("one\ntwo", 20, &second), 1) << "a newline ends a page";
  // The count is of nodes, not of posts: three pages from the long text and two from the split
  // one. Removing the long text through its single entry must return all three of its nodes.
  EXPECT_EQ(message_line_handler(kMlhCount, nullptr, 0, 0, nullptr, 0), 5);
  ASSERT_EQ(message_line_handler(kMlhRemove, nullptr, 0, 0, &entry, 3), 1);
  EXPECT_EQ(message_line_handler(kMlhCount, nullptr, 0, 0, nullptr, 0), 2) << "its pages are freed with it";
}

TEST_F(MessageLine, PoolAndEntriesRefuseWhatDoesNotFit) {
  int entry = 0;
  ASSERT_EQ(post("first", 12, &entry), 1);
  int kept = entry;
  EXPECT_EQ(post("second", 12, &entry), 0) << "a full entry blocks a second post";
  EXPECT_EQ(entry, kept);
  // One node is already taken by "first", so of kMessageNodes single-page posts the last must
  // fail. Posts to different lines draw on the same pool.
  std::vector<int> entries(kMessageNodes);
  int posted = 0;
  for (int& e : entries) posted += post("filler", 11, &e, 1);
  EXPECT_EQ(posted, kMessageNodes - 1);
  int last = 0;
  EXPECT_EQ(post("no room", 11, &last, 2), 0);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(message_line_handler(kMlhPost, "bad line", 0, 20, &last, 4), 0);
  EXPECT_EQ(message_line_handler(kMlhPost, "bad line", 0, 20, &last, -1), 0);
  EXPECT_EQ(message_line_handler(kMlhPost, "no entry", 0, 20, nullptr, 1), 0);
  EXPECT_EQ(message_line_handler(99, nullptr, 0, 0, nullptr, 0), 0);
  // Reset frees the nodes of all lines at once, without going through the callers' entries.
  EXPECT_EQ(message_line_handler(kMlhReset, nullptr, 0, 0, nullptr, 0), 1);
  EXPECT_EQ(message_line_handler(kMlhCount, nullptr, 0, 0, nullptr, 0), 0);
}

TEST_F(MessageLine, PostAndShowDrawsAtOnce) {
  int entry = 0;
  game_.take();
  ASSERT_EQ(message_line_handler(kMlhPostShow, "now", 7, 30, &entry, 0), 1);
  auto draws = game_.take();
  ASSERT_FALSE(draws.empty());
  EXPECT_EQ(draws.back(), (LineGame::Draw{0, "now", 7}));
}

// ---- Acceptance ----

TEST_F(Faults, AcceptanceFollowsTheFaults) {
  // An argument of 1 asks for acceptance and 0 for refusal, and an active fault overrides the 1.
  // The tests call it again after each door message so that the decision is made afresh against
  // the current faults.
  mmc_set_reject(1);
  EXPECT_TRUE(mmc_accepting());
  flt_process_message({DOOR_MTYPE, 3, 0});
  mmc_set_reject(1);
  EXPECT_FALSE(mmc_accepting()) << "no acceptance while a fault is active";
  flt_process_message({DOOR_MTYPE, 4, 0});
  mmc_set_reject(1);
  EXPECT_TRUE(mmc_accepting());
  mmc_set_reject(0);
  EXPECT_FALSE(mmc_accepting());
}

// ---- Event-log lines ----

TEST_F(Faults, LogLinesNameTheEventTheErrorOrThePanic) {
  const u32 mmc = u32(msg_get_mmc_port()), time = 86400 * 365;
  // The expected stamp is cut from the same function that formats audit times, so the cases test
  // the layout around the time and not the date format itself.
  std::string stamp = platform::audit_time_text(time).substr(0, 24);
  // The entry's first number is its kind: 1 panic, 2 error, 3 event. Errors and events keep the
  // time in word 0, a panic in word 2. In the "failed read" case the top bit of the type adds the
  // "!!" mark, and the remaining bits still name the coin error.
  struct Case {
    const char* name;
    LogEntry entry;
    u32 number;
    std::string line;
  } cases[] = {
      {"door event", {3, {time, 7, mmc, DOOR_MTYPE, 1, 0x1010}}, 3, "    3    " + stamp + "  MMC - Main Door Opened"},
      {"optic only", {3, {time, 7, mmc, DOOR_MTYPE, 1, 0x1000}}, 0, "    0    " + stamp + "  MMC - Main Door Mismatch - Optic (O)"},
      {"other port", {3, {time, 7, 77, COMMS_MTYPE, 0, 2}}, 12, "   12    " + stamp + "  PrtId is 77 - COM Port 3 Fail"},
      {"type without a text", {3, {time, 7, mmc, ACCEPTOR_MTYPE, 0, 0}}, 1, "    1    " + stamp + "  MMC - Unknown Message Type 32"},
      {"type past the texts", {3, {time, 7, mmc, 40, 0, 0}}, 1, "    1    " + stamp + "  MMC - "},
      {"fan error", {2, {time, 7, 0, FAN_MTYPE, 0, 1234}}, 2, "    2    " + stamp + "  Main board fan failed at 1234 RPM"},
      {"hopper error", {2, {time, 7, 0, HOPPER_MTYPE, 0, 2}}, 2, "    2    " + stamp + "  Hopper empty"},
      {"no error text", {2, {time, 7, 0, GAME_END_MTYPE, 0, 0}}, 2, "    2    " + stamp + "  "},
      {"failed read", {2, {time, 7, 0, 0x80000000u | COIN_MTYPE, 1, 0}}, 4, "!!  4    " + stamp + "  Yoyo attempt"},
      {"panic", {1, {0, 0, time, 0, 0, 0}, 2}, 5, "    5    " + stamp + "  PANIC - Entry No. 2"},
      {"empty", {0, {}}, 9, "    9    "},
  };
  for (const Case& c : cases) EXPECT_EQ(acc_format_log_entry(c.entry, c.number), c.line) << c.name;
}

// ---- Coin routing ----

std::atomic<int> g_hopper_limit{0};
// Guards the list of control codes. The device functions have a fixed signature with no room for
// test data, so what they answer and record has to live in globals.
std::mutex g_coin_mutex;
std::vector<int> g_coin_controls;
// Code 6 asks for the hopper limit, which each case sets beforehand; other codes get 0.
int hopper_control(gos::gos_device*, intptr_t code, intptr_t, intptr_t) { return code == 6 ? g_hopper_limit.load() : 0; }
int coin_control(gos::gos_device*, intptr_t code, intptr_t, intptr_t) {
  std::lock_guard lock(g_coin_mutex);
  g_coin_controls.push_back(int(code));
  return 1;
}

TEST_F(Faults, CoinsGoToTheHopperOnlyWhileItCanTakeThem) {
  gos::gos_device hopper = gos::gos_default_row(gos::DEV_HOPPER);
  hopper.control = hopper_control;
  gos::gos_install_device(gos::DEV_HOPPER, &hopper);
  gos::gos_device coins = gos::gos_default_row(gos::DEV_COIN);
  coins.control = coin_control;
  gos::gos_install_device(gos::DEV_COIN, &coins);
  // With a limit of 0 the coins go to the cash box, control 1005, whatever the argument. With room
  // in the hopper, argument 1 selects control 1004 and argument 2 sends no control at all.
  struct Case {
    const char* name;
    int hopper_limit, argument;
    std::vector<int> controls;
  } cases[] = {
      {"hopper limit 0: cash box", 0, 1, {1005}},
      {"hopper limit 0, argument 2: cash box", 0, 2, {1005}},
      {"hopper with room: hopper", 500, 1, {1004}},
      {"argument 2 leaves the routing", 500, 2, {}},
  };
  for (const Case& c : cases) {
    g_hopper_limit = c.hopper_limit;
    {
      // The lock must be released before mmc_set_coin_routing, since that call reaches
      // coin_control, which takes the same mutex; holding it here would deadlock.
      std::lock_guard lock(g_coin_mutex);
      g_coin_controls.clear();
    }
    mmc_set_coin_routing(c.argument);
    std::lock_guard lock(g_coin_mutex);
    EXPECT_EQ(g_coin_controls, c.controls) << c.name;
  }
}

// ---- The newer game interface draws through display_message_line ----

class NewerLineGame : public GameApi {
 public:
  bool has(GameFn fn) override { return fn == GameFn::display_message_line; }
  // Here a0 is the line, a1 the mode and a2 the node's guest address. An address of 0 means there
  // is no text to show, so it must be tested before it is translated.
  u32 call(GameFn fn, u32 a0, u32 a1, u32 a2, u32, u32) override {
    std::lock_guard lock(m_);
    std::string text = a2 ? std::string(guest::host_as<mlh_node>(a2)->text) : "<null>";
    calls_.push_back(std::to_string(a0) + "," + std::to_string(a1) + "," + text);
    return 0;
  }
  std::vector<std::string> take() {
    std::lock_guard lock(m_);
    return std::exchange(calls_, {});
  }

 private:
  std::mutex m_;
  std::vector<std::string> calls_;
};

TEST_F(MessageLine, NewerGamesGetTheLineTheModeAndTheNode) {
  NewerLineGame newer;
  // The interface is a start-up fact: the rotation is frozen while this test changes it.
  message_line_handler(kMlhFreeze, nullptr, 0, 0, nullptr, 0);
  control::test_seams().game = &newer;
  set_new_game_interface(1);
  int entry = 0;
  ASSERT_EQ(message_line_handler(kMlhPostShow, "shown", 0, 20, &entry, 2), 1);
  // Showing arrives as mode 0 with the node. Removing the last text arrives as mode 1 without one,
  // which gives the expected "2,1,<null>".
  ASSERT_EQ(message_line_handler(kMlhRemoveRedraw, nullptr, 0, 0, &entry, 2), 1);
  set_new_game_interface(0);
  // `newer` ends with this test body while the fixture's tasks still run, so the seam returns to
  // game_ first.
  control::test_seams().game = &game_;
  EXPECT_EQ(newer.take(), (std::vector<std::string>{"2,0,shown", "2,1,<null>"}));
}

// ---- Comms ports, the collect indicator, the event-log writer ----

u8 g_comms_status = 0;
int comms_control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t) {
  // Code 1 asks for the port status, and the argument carries the address of the byte to fill.
  // Each bit stands for one port: 0x01 is port 1, 0x04 is port 3.
  if (code == 1) *reinterpret_cast<u8*>(a) = g_comms_status;
  return 1;
}

TEST_F(Faults, CommsPortScansRaiseAndClearThePortFaults) {
  gos::gos_device comms = gos::gos_default_row(gos::DEV_COMMS);
  comms.control = comms_control;
  gos::gos_install_device(gos::DEV_COMMS, &comms);
  g_comms_status = 0x01;
  mmc_scan_comms_ports(0);
  EXPECT_TRUE(flt_is_active(21)) << "port 1 failed at power-up";
  EXPECT_EQ(flt_entry_text(21), "FLT Comms Suspended P1");
  g_comms_status = 0;
  mmc_scan_comms_ports(0);
  EXPECT_FALSE(flt_is_active(21));
  EXPECT_FALSE(com_status_flag(23));

  machine_options o = default_machine_options();
  o.collect_type = 1;  // tickets
  acc_load_machine_options(&o, 0);
  g_comms_status = 0x04;  // only the printer port
  // Argument 1 selects the end-of-game scan, which just remembers the failure of port 3. The later
  // scan with argument 0 finds the port well again and takes that mark back.
  mmc_scan_comms_ports(1);
  EXPECT_FALSE(flt_is_active(kAnyFault)) << "the end-of-game scan neither locks up nor raises a fault";
  EXPECT_EQ(mmc_p3_failed(), 1);
  g_comms_status = 0;
  mmc_scan_comms_ports(0);
  EXPECT_EQ(mmc_p3_failed(), 0);
}

TEST_F(Faults, CollectIsOfferedWhileOnlyPrinterFaultsAreActive) {
  set_meter(M_CREDIT, 1000);
  set_meter(M_CASH_IN, 1000);
  flt_process_message({PRINTER_MTYPE, 1, 0});
  ASSERT_TRUE(flt_is_active(47));
  EXPECT_TRUE(flt_collect_allowed()) << "paper depleted with credit: the collect key pays";
  flt_process_message({HOPPER_MTYPE, 2, 0});
  EXPECT_FALSE(flt_collect_allowed()) << "not with a hopper fault";
}

TEST_F(Faults, KeyPressesAreNotLoggedInAuditMode) {
  // Writing a record moves the log's index word, so comparing it before and after tells whether a
  // message was logged without reading the records.
  auto general_index = [] { return platform::env_read_sram_word(kGeneralLogDescriptor.index_word); };
  {
    CriticalRegion region;
    acc_clear_log(&kGeneralLogDescriptor);
  }
  msg_record key{PLAYER_KEY_MTYPE, 3, 1};
  u32 before = general_index();
  acc_log_message(msg_get_mmc_port(), &key);
  EXPECT_NE(general_index(), before) << "logged in idle";
  flt_set_active(28, true);
  before = general_index();
  acc_log_message(msg_get_mmc_port(), &key);
  EXPECT_EQ(general_index(), before) << "not in audit mode";
  msg_record coin_paid{HOPPER_MTYPE, 0, 1};
  // Audit mode is switched off again before the coin message, so that an unmoved index can be due
  // only to the kind of message. `before` still holds the index from the key press above.
  flt_set_active(28, false);
  acc_log_message(msg_get_mmc_port(), &coin_paid);
  EXPECT_EQ(general_index(), before) << "an excess coin goes to the error log only";
}

// ---- Viewer lists ----

TEST_F(Faults, ViewerListsHoldTheirLogsRecordsNewestFirst) {
  {
    CriticalRegion region;
    for (auto* d : {&kGeneralLogDescriptor, &kDoorsLogDescriptor, &kNoteAcceptorLogDescriptor,
                    &kPowerStateLogDescriptor, &kErrorLogDescriptor}) {
      acc_clear_log(d);
    }
  }
  platform::sys_clear_panic_log();
  const u32 mmc = u32(msg_get_mmc_port());
  // The record is taken by value because acc_write_log gets a pointer to it that is not const.
  // Each write holds the critical region for itself.
  auto write = [](const log_descriptor& log, std::array<u32, 6> r) {
    CriticalRegion region;
    acc_write_log(r.data(), &log);
  };
  // The second word is the sequence number. Three records share the time 200, with numbers 4 and 5
  // here and 3 in the panic below, so the merged list has to fall back on the sequence number to
  // order them.
  write(kGeneralLogDescriptor, {100, 1, mmc, GAME_END_MTYPE, 0, 0});
  write(kGeneralLogDescriptor, {200, 4, mmc, GAME_STOPPED_MTYPE, 0, 0});
  write(kGeneralLogDescriptor, {300, 6, mmc, OPERATOR_KEY_MTYPE, 0, 1});
  write(kDoorsLogDescriptor, {200, 5, mmc, DOOR_MTYPE, 5, 0});
  write(kErrorLogDescriptor, {250, 2, 0, COIN_MTYPE, 1, 0});
  // A panic record at the time of the door event with an older sequence number.
  u32 panic[15] = {0, 3, 200};
  // The panic record is written word by word into static RAM, so no real panic is needed. Its
  // sequence number is in word 1 and its time in word 2, unlike the other logs.
  platform::env_write_sram_word(platform::kPanicLog.index_word, 0);
  for (int w = 0; w < 15; ++w) platform::env_write_sram_word(platform::kPanicLog.first_record + w, panic[w]);

  std::vector<LogEntry> general = acc_collect_log(EventLog::General);
  ASSERT_EQ(general.size(), 3u);
  // The two numbers are added to find the entry: 0 and 0 give the newest, 0 and 2 the oldest of
  // three. In the master list below, 4 and 0 reach the fifth entry, the panic.
  EXPECT_NE(acc_format_log_line(general, 0, 0).find("MMC - Jackpot Key On"), std::string::npos);
  EXPECT_NE(acc_format_log_line(general, 0, 2).find("MMC - Game End"), std::string::npos);
  EXPECT_EQ(acc_format_log_line(general, 0, 3), "") << "past the list";
  EXPECT_EQ(acc_format_log_line(general, 0xFFFFFFFFu, 9), "") << "no overflow past the list";

  std::vector<LogEntry> master = acc_collect_log(EventLog::Master);
  std::vector<std::string> order;
  for (const LogEntry& e : master) order.push_back(std::to_string(e.kind) + ":" + std::to_string(e.record[1]));
  EXPECT_EQ(order, (std::vector<std::string>{"3:6", "2:2", "3:5", "3:4", "1:3", "3:1"}))
      << "by time, then by sequence number";
  EXPECT_NE(acc_format_log_line(master, 4, 0).find("PANIC - Entry No. 0"), std::string::npos);
}

// The note/ticket status bits travel to the host link as requests {mask, 3, on, byte}; the link
// applies them to its status bytes. The requests queued so far, applied as the link would.
void apply_queued_status_requests(int slot) {
  while (u8* request = lab_peek_bac(slot)) {
    // The request is applied before its buffer is freed, because the pointer leads into that
    // buffer.
    com_apply_bac_request(request);
    lab_free(slot, request);
    com_take_bac_changes();  // as a meters packet does, so the next change is not lost
  }
}

TEST_F(Faults, NoteAcceptorOptionClearsItsFaults) {
  lab_init();
  ASSERT_EQ(lab_open(0, 0, 1, 0), 0);
  lab_set_application_slot(0);
  const int slot = lab_application_slot();
  flt_process_message({BAC_MTYPE, 1, 0});
  flt_process_message({DOOR_MTYPE, 15, 0});
  ASSERT_TRUE(flt_is_active(29));
  // Processing the faults merely queues the status changes, so the status byte is not up to date
  // until the queue has been applied. The same holds after each change of the option below.
  apply_queued_status_requests(slot);
  ASSERT_TRUE(com_bac_status_byte(0) & 0x01) << "status bit 0";
  flt_apply_bna_option(0);
  EXPECT_FALSE(flt_is_active(kAnyFault));
  EXPECT_FALSE(com_status_flag(13));
  EXPECT_FALSE(com_status_flag(18));
  apply_queued_status_requests(slot);
  EXPECT_TRUE(com_bac_status_byte(0) & 0x20) << "status bit 5: disabled";
  // flt_process_message was called directly and queued nothing on the port, so the single message
  // found here comes from switching the option off.
  std::vector<msg_record> sent = drain(msg_get_mmc_port());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mtype, BAC_MTYPE);
  EXPECT_EQ(sent[0].var1, 36);
  flt_apply_bna_option(1);
  apply_queued_status_requests(slot);
  EXPECT_FALSE(com_bac_status_byte(0) & 0x20);
  lab_shutdown();
}

TEST_F(MessageLine, JackpotLevelShowsItsOccurrenceMeterOnTheTopLine) {
  flt_process_message({GAME_MTYPE, 38, 2});
  EXPECT_TRUE(flt_is_active(57));
  rotate();
  EXPECT_EQ(mlh_shown_text(0), "Occurrence Meter - 1");
  EXPECT_EQ(acc_meter(487), 2u);
  // Message 37 with the same level undoes message 38: the fault, the host flag and the text on the
  // top line all go. The text is seen to vanish only after the next rotation.
  flt_process_message({GAME_MTYPE, 37, 2});
  EXPECT_FALSE(flt_is_active(57));
  EXPECT_FALSE(com_status_flag(9));
  rotate();
  EXPECT_EQ(mlh_shown_text(0), "");
}

TEST_F(MessageLine, NodesTheGameOverwritesLeadNowhere) {
  int a = 0, b = 0;
  ASSERT_EQ(post("first", 20, &a), 1);
  ASSERT_EQ(post("second", 20, &b), 1);
  // An entry is the guest address of its node, so the test can reach and damage the very memory a
  // game can write to.
  auto* node = guest::host_as<mlh_node>(u32(a));
  EXPECT_EQ(node->next, u32(b)) << "the game sees the links";
  // Links, continuation and priority are all overwritten, yet order, threshold and removal must
  // stay as posted. The message line therefore may not follow what it reads back from a node; the
  // count of 0 at the end shows that no node was lost.
  node->next = 0xDEADBEEF;  // what a faulty game might leave there
  node->previous = 0x10;
  node->continuation = u32(a);
  node->priority = -5;
  EXPECT_EQ(shown_over(3), (std::vector<std::string>{"first", "second", "first"}));
  EXPECT_EQ(message_line_handler(kMlhRemove, nullptr, 0, 0, &a, 3), 1);
  EXPECT_EQ(message_line_handler(kMlhRemove, nullptr, 0, 0, &b, 3), 1);
  EXPECT_EQ(message_line_handler(kMlhCount, nullptr, 0, 0, nullptr, 0), 0);
  int bogus = 0x12345678;
  EXPECT_EQ(message_line_handler(kMlhRemove, nullptr, 0, 0, &bogus, 3), 0) << "an entry that names no node";
}

}  // namespace
