/*
 * Checks the accounting meters kept in static RAM, with the logs, audit and credit limit built on
 * them. Each suite name is an alias of one shared fixture, so the tests use the same helpers for
 * setting meters and draining ports. The usual path is to set meters, call an accounting function,
 * inside a critical region where it needs one, and then look at the static RAM words, the
 * monitor's port or the message line for the effect. Tests that count messages empty the port
 * first, because anything left there would be counted too.
 */
#include <gtest/gtest.h>

#include "control/flt_private.h"
#include "control_fixture.h"
#include "control/test_seams.h"
#include "ovx/scene/scene.h"

namespace {

using namespace control;
using controltest::ControlTest;
using Meters = ControlTest;

TEST_F(Meters, NumbersAreMaskedAndBounded) {
  // Bits 24 to 27 are dropped before the range check, so 0x0700000f is meter 15, at word 392 + 15
  // = 407. Bits 28 to 31 survive: 0xf0000005 stays negative and is refused.
  struct Case {
    const char* name;
    i32 number;
    int result;
    i32 word;  // static-RAM word written, -1 none
  } cases[] = {
      {"plain meter", 15, 1, 392 + 15},
      {"bits 24-27 ignored", 0x0700000f, 1, 392 + 15},
      {"last meter", 120001, 1, 120393},
      {"one past the end", 120002, -1, -1},
      {"minus one", -1, -1, -1},
      {"sign bit only", static_cast<i32>(0x80000000u), -1, -1},
      {"negative after the mask", static_cast<i32>(0xf0000005u), -1, -1},
  };
  for (const Case& c : cases) {
    // A copy of the whole static RAM, taken anew for each case, shows a stray write anywhere and
    // not just at the expected word.
    std::vector<u32> before(platform::kSramWords);
    platform::env_read_sram_block(0, before.data(), i32(before.size()));
    CriticalRegion region;
    EXPECT_EQ(acc_write_meter(c.number, 0xABCD1234u), c.result) << c.name;
    u32 out = 0;
    EXPECT_EQ(acc_read_meter(c.number, &out), c.result) << c.name;
    for (u32 w = 0; w < platform::kSramWords; ++w) {
      u32 now = platform::env_read_sram_word(i32(w));
      if (i32(w) == c.word) EXPECT_EQ(now, 0xABCD1234u) << c.name;
      else if (now != before[w]) ADD_FAILURE() << c.name << ": word " << w << " changed";
    }
    // The first two cases share word 407. Without putting the old value back, the second would
    // find 0xABCD1234 already there and pass even if its write did nothing.
    if (c.word >= 0) platform::env_write_sram_word(c.word, before[size_t(c.word)]);
  }
}

TEST_F(Meters, MoneyMetersDriveTheirMechanicalSources) {
  struct Case {
    i32 meter, source;
  } cases[] = {{15, 10}, {16, 11}, {17, 8}, {18, 9}, {19, 5}, {20, 4}, {21, 7}, {22, 6}};
  for (const Case& c : cases) {
    u32 before = meter(c.source);
    {
      CriticalRegion region;
      // The extra bits 24 and 25 must be dropped for the source lookup as well as for the meter
      // itself.
      EXPECT_EQ(acc_increment_meter(c.meter | 0x03000000, 250), 1);
    }
    EXPECT_EQ(meter(c.meter), 250u) << c.meter;
    EXPECT_EQ(meter(c.source), before + 250) << "source of meter " << c.meter;
  }
  // Meter 5 already holds counts from meter 19, so the check compares with its present value and
  // not with zero.
  u32 before = meter(5);
  {
    CriticalRegion region;
    acc_increment_meter(23, 7);
  }
  EXPECT_EQ(meter(5), before) << "meter 23 has no source";
}

TEST_F(Meters, OutsideTheRegionIsReported) {
  u32 v = 0;
  acc_read_meter(0, &v);
  EXPECT_TRUE(panics_.saw("critical region has NOT been entered"));
}

TEST_F(Meters, ExitWithoutEnterIsRefused) {
  EXPECT_EQ(acc_exit_critical_region(), -1);
  EXPECT_EQ(acc_critical_region_depth(), 0);
  EXPECT_EQ(acc_enter_critical_region(), 1);
  // The region belongs to the thread that entered it: an exit from another thread returns -1 and
  // leaves the depth at 1.
  std::thread other([] { EXPECT_EQ(acc_exit_critical_region(), -1) << "not the holder"; });
  other.join();
  EXPECT_EQ(acc_critical_region_depth(), 1);
  EXPECT_EQ(acc_exit_critical_region(), 1);
}

TEST_F(Meters, NestedRegionRestoresPriorityAtOutermostExit) {
  // Set last by the task, so the test reads `seen` only after its three entries are in.
  std::atomic<int> step{0};
  std::vector<int> seen;
  gos::gos_pid pid = gos::gos_create(
      [&] {
        gos::gos_pid self = gos::gos_getpid();
        // The task first takes a priority of its own, so the last entry shows that this priority
        // came back at the outermost exit.
        gos::gos_chprio(self, gos::kPriorityAboveNormal);
        acc_enter_critical_region();
        acc_enter_critical_region();
        seen.push_back(gos::gos_getprio(self));
        acc_exit_critical_region();
        seen.push_back(gos::gos_getprio(self));
        acc_exit_critical_region();
        seen.push_back(gos::gos_getprio(self));
        step = 1;
      },
      "nested");
  gos::gos_resume(pid);
  ASSERT_TRUE(controltest::wait_until([&] { return step == 1; }));
  EXPECT_EQ(seen, (std::vector<int>{gos::kPriorityTimeCritical, gos::kPriorityTimeCritical,
                                    gos::kPriorityAboveNormal}));
}

TEST_F(Meters, ErrorLogWrapsAndReadsBack) {
  CriticalRegion region;
  acc_clear_log(&kErrorLogDescriptor);
  // The log holds 100 records. After 101 appends, position 0 is record 101 and position 99 is
  // record 2; position 100 is already out of range.
  for (u32 i = 1; i <= 101; ++i) {
    u32 record[6] = {i, i, 0, 1, i, 0};
    ASSERT_EQ(acc_write_log(record, &kErrorLogDescriptor), 1);
  }
  u32 out[6] = {};
  ASSERT_EQ(acc_read_log(out, &kErrorLogDescriptor, 0), 1);
  EXPECT_EQ(out[0], 101u) << "newest";
  ASSERT_EQ(acc_read_log(out, &kErrorLogDescriptor, 99), 1);
  EXPECT_EQ(out[0], 2u) << "the 101st append overwrote record 1";
  EXPECT_EQ(acc_read_log(out, &kErrorLogDescriptor, 100), -1);
  EXPECT_EQ(acc_read_log(out, &kErrorLogDescriptor, -1), -1);
  // A corrupt index word refuses both directions until the log is cleared.
  platform::env_write_sram_word(kErrorLogDescriptor.index_word, 100);
  EXPECT_EQ(acc_write_log(out, &kErrorLogDescriptor), -1);
  EXPECT_EQ(acc_read_log(out, &kErrorLogDescriptor, 0), -1);
  platform::env_write_sram_word(kErrorLogDescriptor.index_word, u32(-3));
  EXPECT_EQ(acc_write_log(out, &kErrorLogDescriptor), -1);
  acc_clear_log(&kErrorLogDescriptor);
  EXPECT_EQ(acc_write_log(out, &kErrorLogDescriptor), 1);
}

TEST_F(Meters, PayoutHistogramBins) {
  struct Case {
    u32 cents;
    i32 bin_meter;
  } cases[] = {{1000, 104}, {1099, 104}, {1100, 105}, {10000, 110}, {50099, 113}, {50100, 114}, {0, 104}};
  // Amounts below 1000 cents share bin 104 with 1000 to 1099. Three cases hit that bin, hence the
  // comparison with the count before each call.
  for (const Case& c : cases) {
    u32 before = meter(c.bin_meter);
    acc_count_payout(c.cents);
    EXPECT_EQ(meter(c.bin_meter), before + 1) << c.cents << " cents";
  }
}

TEST_F(Meters, SnapshotNoteTotalSaturatesInsteadOfWrapping) {
  // 500000 x 10000 cents is above 4294967295; a wrapped product would be 705032704, a believable
  // but false total.
  set_meter(42, 500000);  // 500000 notes of 100 units: 5e9 cents
  set_meter(36, 3);
  u32 snap[kSnapWords] = {};
  {
    CriticalRegion region;
    acc_snap_current_meters(snap);
  }
  EXPECT_EQ(snap[18], 0xFFFFFFFFu);
  set_meter(42, 1);
  {
    CriticalRegion region;
    acc_snap_current_meters(snap);
  }
  // One note of 10000 cents plus the 3 x 100 cents still in meter 36.
  EXPECT_EQ(snap[18], 10300u);
}

TEST_F(Meters, SelfAuditBalanceAndLayout) {
  EXPECT_EQ(acc_self_audit(), 1) << "all zero balances";
  set_meter(M_CASH_IN, 500);
  set_meter(M_CREDIT, 500);
  set_meter(M_TURNOVER, 300);
  set_meter(M_TOTAL_WINS, 100);
  // Cash in 500 - turnover 300 + wins 100 = 300, the only credit that balances.
  set_meter(M_CREDIT, 300);
  EXPECT_EQ(acc_self_audit(), 1);
  drain(msg_get_mmc_port());
  set_meter(M_CREDIT, 301);
  EXPECT_EQ(acc_self_audit(), -1);
  auto sent = drain(msg_get_mmc_port());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mtype, STATIC_METER_MTYPE);
  EXPECT_EQ(sent[0].var1, kSelfAuditError);

  // Credit is still 301, so a computed balance would fail as well. The single layout error shows
  // that the layout is checked first and ends the audit.
  platform::env_write_sram_word(kLayoutSignature[5], 77);
  EXPECT_EQ(acc_self_audit(), -1);
  sent = drain(msg_get_mmc_port());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].var1, kThreeWayMemoryError) << "layout failure, balance not computed";
}

TEST_F(Meters, MemoryClearRebuildsLayoutAndSeeds) {
  platform::env_write_sram_word(kLayoutSignature[3], 0);
  set_meter(M_CREDIT, 99);
  acc_clear_memory();
  EXPECT_EQ(acc_check_layout_signature(), 1);
  EXPECT_EQ(meter(M_CREDIT), 0u);
  // One seed may be zero, but not both.
  EXPECT_FALSE(meter(M_RNG_P) == 0 && meter(M_RNG_Q) == 0);
  EXPECT_EQ(acc_self_audit(), 1);
}

TEST_F(Meters, FailedStaticRamRefusesReads) {
  gos::gos_control(gos::DEV_SRAM, 4, 0, 0);  // mark failed
  u32 v = 0;
  CriticalRegion region;
  EXPECT_EQ(acc_read_meter(0, &v), -1);
}

}  // namespace

namespace {

using namespace control;
using controltest::ControlTest;
using SelfAuditTask = ControlTest;

// Empties the port and counts only the self-audit errors. Checking the count first keeps the
// receive from waiting on an empty port, and each buffer is freed only after its fields are read.
int count_audit_errors(int port) {
  int n = 0;
  while (gos::gos_pcount(port) > 0) {
    auto* m = static_cast<msg_record*>(guest::host_ptr(gos::gos_preceive(port)));
    n += m->mtype == STATIC_METER_MTYPE && m->var1 == kSelfAuditError;
    gos::gos_freebuf(m);
  }
  return n;
}

TEST_F(SelfAuditTask, StartSetsTheSceneSoundLevelFromTheVolumeMeter) {
  ASSERT_EQ(acc_write_machine_options(nullptr, 0), 1);
  set_meter(M_SOUND_VOLUME, 9);
  ovx::_setsoundvolume(0);
  acc_start_self_audit();
  // The call returns the previous level, so setting 0 again reads back what the start had set.
  EXPECT_EQ(ovx::_setsoundvolume(0), 9) << "the level scene sounds are played at";
}

TEST_F(SelfAuditTask, ReportsOnceThenWaitsToBeResumed) {
  ASSERT_EQ(acc_write_machine_options(nullptr, 0), 1);
  acc_start_self_audit();
  int port = msg_get_mmc_port();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  count_audit_errors(port);  // whatever the options check reported at start
  set_meter(M_CREDIT, 5);
  ASSERT_TRUE(controltest::wait_until([&] { return gos::gos_pcount(port) > 0; }));
  // Leaves a still running audit time to post a second report.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(count_audit_errors(port), 1) << "one report, then the audit stops";
  // Cash in must match the credit of 5 before the resume, or the audit would report again.
  set_meter(M_CASH_IN, 5);
  acc_resume_self_audit();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(count_audit_errors(port), 0) << "balanced again";
  set_meter(M_CREDIT, 6);
  ASSERT_TRUE(controltest::wait_until([&] { return gos::gos_pcount(port) > 0; }));
  EXPECT_EQ(count_audit_errors(port), 1);
}

}  // namespace

namespace {

using namespace control;
using controltest::ControlTest;
using CreditLimit = ControlTest;

// A game that reports an amount about to be added to the credit (request 19), and on the newer
// interface whether its current game is complete.
class PendingAmountGame : public GameApi {
 public:
  // All ones means that no amount is pending: with it, a credit of 988999 stays below the limit.
  u32 pending = 0xFFFFFFFFu;
  bool complete = true;
  int complete_queries = 0;
  bool has(GameFn fn) override { return fn == GameFn::Get_Data_From_Game_sys2game || fn == GameFn::game_log_ctrl; }
  u32 data_request(u32 request, u32*, u32*) override { return request == 19 ? pending : 0xFFFFFFFFu; }
  u32 call(GameFn fn, u32 a0, u32, u32, u32, u32) override {
    if (fn != GameFn::game_log_ctrl || a0 != kGameLogComplete) return 0;
    ++complete_queries;
    // Zero is the answer for a complete game, 1 for one still playing.
    return complete ? 0 : 1;
  }
};

TEST_F(CreditLimit, LimitIsReachedAt989000CentsWithThePendingAmountAddedWithoutWrapping) {
  PendingAmountGame game;
  control::test_seams().game = &game;
  mlh_init();
  // The interface is a start-up fact: the rotation is frozen while the cases change it.
  message_line_handler(kMlhFreeze, nullptr, 0, 0, nullptr, 0);
  flt_create_access();
  struct Case {
    const char* name;
    int newer;
    u32 credit, pending;
    bool complete;
    int result;
  } cases[] = {
      {"one cent below", 0, 988999, 0xFFFFFFFFu, true, 0},
      {"at the limit", 0, 989000, 0xFFFFFFFFu, true, 1},
      {"one cent above", 0, 989001, 0xFFFFFFFFu, true, 1},
      {"pending amount below the limit", 0, 900000, 88999, true, 0},
      {"pending amount at the limit", 0, 900000, 89000, true, 1},
      {"sum past 32 bits", 0, 0x200, 0xFFFFFF00u, true, 1},
      {"newer game still playing", 1, 900000, 89000, false, 1},
      {"newer game complete: its amount is paid already", 1, 900000, 89000, true, 0},
      {"newer game reports nothing", 1, 988999, 0, false, 0},
  };
  // 900000 + 88999 is one cent short of the limit. 0x200 + 0xFFFFFF00 would wrap to 0x100 in 32
  // bits and look far below it. The neighbouring cases at the limit also show that a repeated
  // check does not post the text twice.
  for (const Case& c : cases) {
    set_new_game_interface(c.newer);
    set_meter(M_CREDIT, c.credit);
    set_meter(M_CASH_IN, c.credit);
    game.pending = c.pending;
    game.complete = c.complete;
    game.complete_queries = 0;
    EXPECT_EQ(mmc_check_credit_increment_limit(), c.result) << c.name;
    // The older interface has no completeness query, and with nothing pending the answer would not
    // matter.
    if (c.newer && c.pending) {
      EXPECT_EQ(game.complete_queries, 1) << c.name << ": the game is asked";
    }
    // The limit text is posted once, and removed again below the limit.
    EXPECT_EQ(message_line_handler(kMlhCount, nullptr, 0, 0, nullptr, 0), c.result) << c.name;
    // An argument of 1 asks for acceptance, which takes effect only below the limit.
    mmc_set_reject(1);
    EXPECT_EQ(mmc_accepting(), c.result == 0) << c.name << ": acceptance stays off at the limit";
  }
  set_new_game_interface(0);
  // `game` lives on this test's stack, so the seam must let go of it before the test returns.
  control::test_seams().game = nullptr;
}

}  // namespace
