// Seeded random sequences along the whole money path (coins, notes, games, collects by the hopper,
// by ticket, by hand and cashless, mechanical-meter pulses, faults), through the test devices and
// the host's simulated hopper: after every event the accounting invariants must hold, and every
// money-out shows in the pay-out histogram and the event log as the meters have it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "accounting_fixture.h"
#include "money_fixture.h"
#include "control/test_seams.h"
#include "platform/pcw_drv.h"

namespace {

using namespace control;
using controltest::MoneyTest;
using controltest::TestHopper;
using controltest::TestPrinter;

using Model = controltest::MoneyModel;

class MoneyAccounting : public controltest::AccountingChecks<MoneyTest> {
 protected:
  void SetUp() override {
    AccountingChecks::SetUp();
    set_options(0, 10000, 10);
    clear_logs();
  }
  void run(u32 seeds, int steps);

  void settle() override {
    drain(msg_get_mmc_port());
    drain(msg_get_gam_port());
  }

  // The mechanical meters' driver: counts a pulse for every pending meter.
  void mech_step() {
    const platform::HandlerTable* t = mmc_handler_table(HandlerTableId::Mech);
    u32 pending = u32(platform::call_handler(t, 0, 0));
    platform::call_handler(t, 1, i32(pending));
    for (int row = 0; row < kMechMeterRows; ++row) pulses[row] += (pending >> row) & 1;
  }

  // Money out by the collect key as the idle machine takes it (the hopper, a ticket or the
  // attendant, by the collect type and the limits), or by a cashless transfer of meter 481. The
  // drivers answer on this task: the hopper pays some coins and then runs dry or jams (or runs
  // away), the printer may fail, the main door may open as the collect starts, and whenever the
  // machine waits on an empty port the attendant answers, as for a lockup or a hand pay.
  void collect_step(std::mt19937& rng, Model& model, const std::string& where) {
    u32 credit = meter(M_CREDIT), out = meter(M_CASH_OUT), cancelled = meter(M_CANCELLED_CREDITS);
    // The collect key reaches the collect only on an idle machine: a locked-up one takes it in
    // the lockup, where the attendant pays.
    const Books before = books();
    if (rng() % 4 != 0 && !flt_is_active(kAnyFault)) {
      Attendant::simulated = rng() % 16 == 0;
      if (Attendant::simulated) {
        // The host's hopper on its own task, paced fast: it pays what it holds and then reports
        // itself empty.
        gos::gos_device row = gos::gos_default_row(gos::DEV_HOPPER);
        row.control = platform::pcw_hopper_control;
        gos::gos_install_device(gos::DEV_HOPPER, &row);
        platform::pcw_hopper_set_pace(1, 15);
        platform::pcw_hopper_fill(rng() % 24);
        gos::gos_control(gos::DEV_HOPPER, 7, TestHopper::limit, 0);
        mmc_install_hopper_handlers();
      } else {
        TestHopper::install(int(rng() % 60), rng() % 2 ? 5 : 1, rng() % 10 == 0);
        mmc_install_hopper_handlers();
      }
      TestPrinter::install();
      TestPrinter::fails = rng() % 5 == 0;
      Attendant::turns = 0;
      // Now and then the main door opens as the collect starts; the attendant closes it first.
      Attendant::door_open = rng() % 5 == 0;
      if (Attendant::door_open) msg_send(msg_get_mmc_port(), DOOR_MTYPE, kMainDoorOpened, kMainDoorSwitches);
      control::test_seams().empty_port_observer = Attendant::answer;
      col_collect_key({PLAYER_KEY_MTYPE, kCollectButton, 1}, false);
      control::test_seams().empty_port_observer = nullptr;
      if (Attendant::simulated) {
        ASSERT_TRUE(controltest::wait_until([] { return !platform::pcw_hopper_state().motor; }));
      }
      ASSERT_LE(Attendant::turns, Attendant::kMostTurns)
          << where << ": the collect waited for what nobody sends; state " << mmc_get_state() << ", faults"
          << active_faults() << ", credit " << credit << ", printer fails " << TestPrinter::fails;
      u32 hopper = meter(M_CASH_OUT) - out;
      u32 by_ticket = TestPrinter::tickets > 0 && !TestPrinter::fails ? meter(M_CANCELLED_CREDITS) - cancelled : 0;
      u32 by_hand = meter(M_CANCELLED_CREDITS) - cancelled - by_ticket;
      ways[kHopper] += hopper > 0;
      ways[kSimulatedHopper] += Attendant::simulated && hopper > 0;
      ways[kTicket] += by_ticket > 0;
      ways[kHand] += by_hand > 0;
    } else {
      set_meter(481, u32(rng() % (credit + credit / 2 + 1)));
      col_cashless_out();
      ++ways[kCashless];
    }
    u32 now = meter(M_CREDIT);
    ASSERT_LE(now, credit) << where << ": money out never adds credit";
    u64 paid = u64(meter(M_CASH_OUT) - out) + u64(meter(M_CANCELLED_CREDITS) - cancelled);
    ASSERT_EQ(paid, u64(credit - now)) << where << ": what left the credit was paid";
    model.out += meter(M_CASH_OUT) - out;
    model.cancelled += meter(M_CANCELLED_CREDITS) - cancelled;
    check_books(before, where);
  }

  // The pay-out histogram's counts, the pay-out waiting for its count, and the newest record of
  // the general event log.
  struct Books {
    u32 histogram = 0, pending = 0, cancelled = 0, cash_out = 0, newest_sequence = 0;
  };
  Books books() {
    Books b;
    for (i32 bin = 0; bin < kPayoutBins; ++bin) b.histogram += meter(M_PAYOUT_HISTOGRAM + bin);
    b.pending = meter(M_PENDING_PAYOUT);
    b.cancelled = meter(M_CANCELLED_CREDITS);
    b.cash_out = meter(M_CASH_OUT);
    CriticalRegion region;
    u32 r[6] = {};
    if (acc_read_log(r, &kGeneralLogDescriptor, 0) == 1) b.newest_sequence = r[1];
    return b;
  }
  // Every cancelled credit of the collect is one CREDIT_CANCELLED record of its amount, and every
  // pay-out (the hopper's, each cancel) one count in the histogram.
  void check_books(const Books& before, const std::string& where) {
    const Books after = books();
    u64 logged = 0;
    u32 cancels = 0;
    {
      CriticalRegion region;
      for (i32 n = 0; n < kGeneralLogDescriptor.record_count; ++n) {
        u32 r[6] = {};
        ASSERT_EQ(acc_read_log(r, &kGeneralLogDescriptor, n), 1);
        if (r[1] <= before.newest_sequence || r[3] == 0) break;
        if (r[3] != u32(CREDIT_CANCELLED_MTYPE)) continue;
        logged += r[4];
        cancels += r[4] != 0;
      }
    }
    ASSERT_EQ(logged, u64(after.cancelled - before.cancelled)) << where << ": the event log's cancelled credits";
    ASSERT_EQ(after.pending, 0u) << where << ": a pay-out left uncounted";
    const u32 hopper = after.cash_out != before.cash_out ? 1 : 0, earlier = before.pending != 0 ? 1 : 0;
    ASSERT_EQ(after.histogram - before.histogram, cancels + hopper + earlier) << where << ": the pay-out histogram";
  }
  static constexpr i32 kPayoutBins = 11;

  // The attendant: for each wait on the monitor's empty port, closes the door when it is open, else
  // turns the jackpot key. A collect that still waits after kMostTurns waits for something no key
  // ends: the audit key then breaks it off (the test fails) so the run ends instead of hanging.
  static constexpr i32 kMainDoorOpened = 1, kMainDoorClosed = 2, kMainDoorSwitches = 0x1010;
  struct Attendant {
    static constexpr int kMostTurns = 8;
    static inline int turns = 0;
    static inline bool door_open = false, simulated = false;
    static void answer(int port) {
      if (port != msg_get_mmc_port()) return;
      // A running hopper is still paying: its coins or its empty report are on their way.
      if (simulated && platform::pcw_hopper_state().motor) return;
      if (door_open) {
        door_open = false;
        msg_send(port, DOOR_MTYPE, kMainDoorClosed, 0);
        return;
      }
      if (++turns <= kMostTurns) {
        controltest::jackpot_turns(1);
        return;
      }
      msg_send(port, OPERATOR_KEY_MTYPE, 1, 1);
      msg_send(port, OPERATOR_KEY_MTYPE, 1, 0);
    }
  };
  static std::string active_faults() {
    std::string out;
    for (int n = 0; n < kFaults; ++n) {
      if (flt_is_active(n)) out.append(" ").append(std::to_string(n));
    }
    return out;
  }
  static constexpr i32 kCollectButton = 3;
  enum Way { kHopper, kTicket, kHand, kCashless, kSimulatedHopper, kWays };
  int ways[kWays] = {};

};

void MoneyAccounting::run(u32 seeds, int steps) {
  // Each seed runs with one collect type: hopper, ticket, hopper and ticket, hand pay; a hopper
  // limit and split of a few dozen coins, so a pay-out's reports fit the monitor's port.
  auto start = [&](u32 seed) {
    u32 type = seed % 4;
    set_options(type, 500, 10, 5000, type == 2 && seed % 8 == 2, 300);
  };
  run_seeds(seeds, steps, start, [&](std::mt19937& rng, Model& model, const std::string& where) {
    switch (rng() % 9) {
      case 0:
      case 1:
        coin_in_handler();
        model.in += acc_get_cents_per_token();
        break;
      case 2: {
        // A note through the acceptor's table: stacked (sometimes reported twice), or rejected.
        static constexpr u32 kCodes[] = {3, 4, 5, 6, 8, 7};
        u32 code = kCodes[rng() % std::size(kCodes)];
        const platform::HandlerTable* t = bac_handler_table(1);
        platform::call_handler(t, 2, i32(code));
        if (rng() % 5 == 0) {
          platform::call_handler(t, 10, 0);
        } else {
          platform::call_handler(t, 0, i32(code));
          if (rng() % 3 == 0) platform::call_handler(t, 0, i32(code));
          model.in += bac_note_value(code);
        }
        break;
      }
      case 3:
      case 4: play(rng, model); break;
      case 5: collect_step(rng, model, where); break;
      case 6: mech_step(); break;
      case 7:
      case 8: fault_step(rng, model); break;
    }
  });
  for (int w = 0; w < kWays; ++w) EXPECT_GT(ways[w], 0) << "money-out way " << w;
}

// 10^5 events in every run.
TEST_F(MoneyAccounting, InvariantsHoldOverRandomSequences) { run(40, 2500); }

// 10^6 events: the long run (label slow).
TEST_F(MoneyAccounting, SlowInvariantsHoldOverAMillionEvents) {
  if (!std::getenv("ZV5_SLOW_TESTS")) GTEST_SKIP() << "the long run: ZV5_SLOW_TESTS=1 (ctest -L slow)";
  run(400, 2500);
}

}  // namespace
